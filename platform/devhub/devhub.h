#pragma once
/* Client interface of the device manager.
 *
 * The device manager loads device plug-ins (shared libraries with the six exports of devhubPlugin.h)
 * from the plug-in folders, keeps the device list that the plug-ins fill, opens and closes their devices
 * and gives clients access to the component tree of the property store that the plug-ins publish.
 *
 * Every operation returns 0 or a negative error code (TDevhubResult). Handles are property-store
 * component handles (list number in the high 16 bits, entry index in the low 16 bits); -1 means none.
 * A device handle is the handle of the device's list in the device list, a driver handle the handle
 * of the list "DriverData" of an open device.
 *
 * Thread safety: every operation may be called from any thread. Opening, closing and enumerating are
 * serialised inside the library (the plug-ins rely on it); component access goes straight to the store.
 * The last error (devhubErrorText) is kept per thread.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEVHUB_API __attribute__((visibility("default")))

typedef int32_t HOBJ;
#define DEVHUB_INVALID_HANDLE ((HOBJ)-1)

/* Environment variable with the plug-in folders (':'-separated); the build tree's folder by default. */
#define DEVHUB_PLUGIN_PATH_VARIABLE "DEVHUB_PLUGIN_PATH"

/* Result codes. The codes from -2000 to -2038 are the property store's and pass through unchanged. */
typedef enum TDevhubResult {
    DEVHUB_OK = 0,
    DEVHUB_INPUT_BUFFER_TOO_SMALL = -2031, /* the text did not fit; the size tells what is needed */
    DEVHUB_NOT_INITIALISED = -2100,        /* no devhubInit is active */
    DEVHUB_INVALID_DEVICE = -2101,         /* the handle is not an entry of the device list */
    DEVHUB_DEVICE_NOT_FOUND = -2102,       /* devhubFindDevice found no match */
    DEVHUB_DEVICE_NOT_OPEN = -2103,        /* the driver handle is not the open driver of the device */
    DEVHUB_LIST_NOT_FOUND = -2104,         /* devhubFindList found no such list */
    DEVHUB_INVALID_ARGUMENT = -2105,       /* an argument is out of its range */
    DEVHUB_MISSING_ARGUMENT = -2108,       /* a required pointer argument is null */
    DEVHUB_SYMBOL_NOT_FOUND = -2109,       /* a plug-in lacks one of the six exports */
    DEVHUB_INTERNAL_ERROR = -2124,
    DEVHUB_LIBRARY_NOT_FOUND = -2125,
    DEVHUB_NOT_SUPPORTED = -2127
} TDevhubResult;

/* Search modes of devhubFindDevice. */
typedef enum TDeviceSearchMode { dmdsmSerial = 1, dmdsmFamily = 2, dmdsmProduct = 3 } TDeviceSearchMode;

/* Lists of an open device for devhubFindList. */
typedef enum TDevhubListType {
    dmltSetting = 0,            /* "ImagingSubsystem/Setting", or the setting of the given name in it */
    dmltRequest = 1,            /* "ImagingSubsystem/Requests" */
    dmltRequestCtrl = 2,        /* "ImagingSubsystem/ImageRequestCtrl" */
    dmltInfo = 3,               /* "Info" */
    dmltStatistics = 4,         /* "Statistics" */
    dmltSystemSettings = 5,     /* "System" */
    dmltMethods = 6,            /* "Methods" */
    dmltDeviceSpecificData = 7, /* "ImagingSubsystem/DeviceSpecificData" */
    dmltDeviceDriverLib = 13    /* lists of the device manager itself (driver handle -1) */
} TDevhubListType;

/* Bits of the component type word (devhubComponentType); a property's low 16 bits hold its value type. */
#define DEVHUB_CT_PROPERTY 0x10000
#define DEVHUB_CT_LIST 0x20000
#define DEVHUB_CT_METHOD 0x40000
enum { ctPropInt = 1, ctPropFloat = 2, ctPropPtr = 3, ctPropString = 4, ctPropInt64 = 5 };

/* Bits of the component flag word (devhubComponentFlags). */
#define DEVHUB_CF_READABLE 0x1
#define DEVHUB_CF_WRITABLE 0x2
#define DEVHUB_CF_INVISIBLE 0x10

/* Search modes of devhubFindComponent (bits; 0 finds every kind of component). The name may be a
 * '/'-separated path: its first element is searched with the depth given, the others are direct children. */
#define DEVHUB_SEARCH_SKIP_LISTS 0x2
#define DEVHUB_SEARCH_SKIP_PROPERTIES 0x4
#define DEVHUB_SEARCH_SKIP_METHODS 0x8
#define DEVHUB_SEARCH_LISTS_ONLY (DEVHUB_SEARCH_SKIP_PROPERTIES | DEVHUB_SEARCH_SKIP_METHODS)

/* Modes of devhubCheckHandle. */
#define DEVHUB_CHECK 1 /* an invalid handle is an error with a last-error text */
#define DEVHUB_TEST 2  /* an invalid handle only answers non-zero */

/* Selectors of devhubGetStringParam. */
enum {
    dmspName = 0,          /* the component's name */
    dmspDocString = 1,     /* its documentation text */
    dmspDisplayName = 2,   /* its display name (the name when it has none) */
    dmspValueAsString = 3, /* value number <second integer> as text */
    dmspTypeName = 4       /* "list", "method", "int", "int64", "double", "pointer" or "string" */
};

/* Image-buffer record of devhubAllocImageBuffer. Owner: the caller, until devhubFreeImageBuffer. */
typedef struct TDevhubChannelData {
    int32_t channelOffset;
    int32_t linePitch;
    int32_t pixelPitch;
    char description[32];
} TDevhubChannelData;

typedef struct TDevhubImageBuffer {
    int32_t bytesPerPixel;
    int32_t height;
    int32_t width;
    int32_t pixelFormat;
    void* data;
    int32_t size;
    int32_t channelCount;
    TDevhubChannelData* channels; /* channelCount records */
} TDevhubImageBuffer;

/* Receives a text of the library and its size including the terminating zero; allocates a buffer of that
 * size, copies the text into it and returns it. The caller of devhubGetStringParam owns the buffer. */
typedef char* (*devhubStringAllocator)(const char* text, size_t size);

/* Session and devices. */
DEVHUB_API int32_t devhubInit(HOBJ* deviceList);
DEVHUB_API int32_t devhubClose(void);
DEVHUB_API int32_t devhubOpenDevice(HOBJ device, HOBJ* driver);
DEVHUB_API int32_t devhubCloseDevice(HOBJ driver, HOBJ device);
DEVHUB_API int32_t devhubFindDevice(HOBJ* device, int32_t mode, const char* text, int32_t index,
                                    char wildcard);
DEVHUB_API int32_t devhubDeviceCount(uint32_t* count);
DEVHUB_API int32_t devhubGetDriverHandle(HOBJ device, HOBJ* driver);
DEVHUB_API int32_t devhubUpdateDeviceList(int32_t reserved1, int32_t reserved2);
DEVHUB_API int32_t devhubSetDeviceID(HOBJ device, int32_t id);
DEVHUB_API int32_t devhubUpdateFirmware(HOBJ device);

/* Errors. devhubErrorText copies the calling thread's last error; with a null buffer it only tells the
 * size needed (including the zero). */
DEVHUB_API int32_t devhubErrorText(int32_t* code, char* buffer, size_t* size);
DEVHUB_API const char* devhubErrorCodeText(int32_t code);

/* Lists and settings of an open device. */
DEVHUB_API int32_t devhubFindList(HOBJ driver, const char* name, int32_t listType, int32_t reserved,
                                  HOBJ* list);
DEVHUB_API int32_t devhubLoadSetting(HOBJ driver, const char* name, int32_t storageFlags, int32_t scope);
DEVHUB_API int32_t devhubSaveSetting(HOBJ driver, const char* name, int32_t storageFlags, int32_t scope);
DEVHUB_API int32_t devhubDeleteList(const char* name, int32_t storageFlags, int32_t scope);

/* Image-buffer records. */
DEVHUB_API int32_t devhubAllocImageBuffer(TDevhubImageBuffer** buffer, int32_t channelCount);
DEVHUB_API int32_t devhubFreeImageBuffer(TDevhubImageBuffer** buffer);
DEVHUB_API int32_t devhubReleaseImageBuffer(TDevhubImageBuffer** buffer);

/* Components. */
DEVHUB_API int32_t devhubCheckHandle(HOBJ component, int32_t mode);
DEVHUB_API int32_t devhubChangedCounter(HOBJ component, uint32_t* counter);
DEVHUB_API int32_t devhubComponentFlags(HOBJ component, int32_t* flags);
DEVHUB_API int32_t devhubComponentType(HOBJ component, int32_t* type);
DEVHUB_API int32_t devhubNextSibling(HOBJ component, HOBJ* next);
DEVHUB_API int32_t devhubFirstChild(HOBJ list, HOBJ* first);
DEVHUB_API int32_t devhubParent(HOBJ component, HOBJ* parent);
DEVHUB_API int32_t devhubListSize(HOBJ list, uint32_t* count);
DEVHUB_API int32_t devhubFindComponent(HOBJ base, const char* name, HOBJ* found, int32_t mode, int32_t depth);
DEVHUB_API int32_t devhubGetStringParam(HOBJ component, int32_t selector, char** text,
                                        devhubStringAllocator allocator, int32_t param1, int32_t param2);

/* Property values; index -2 is the minimum, -1 the maximum, -3 the step width. */
DEVHUB_API int32_t devhubWriteInts(HOBJ property, int32_t value, int32_t index);
DEVHUB_API int32_t devhubReadInts(HOBJ property, int32_t* value, int32_t index);
DEVHUB_API int32_t devhubWriteInt64s(HOBJ property, int64_t value, int32_t index);
/* Also reads pointer properties: the address as an integer. */
DEVHUB_API int32_t devhubReadInt64s(HOBJ property, int64_t* value, int32_t index);
DEVHUB_API int32_t devhubWriteStrings(HOBJ property, const char* text, int32_t index);
DEVHUB_API int32_t devhubReadStrings(HOBJ property, char* buffer, size_t* size, const char* format,
                                     int32_t index);
DEVHUB_API int32_t devhubIsConstDefined(HOBJ property, int32_t which, int32_t* defined);
DEVHUB_API int32_t devhubDictSize(HOBJ property, uint32_t* count);
/* Dictionary of an integer property: texts (count buffers of textSize bytes) and values, either may be null.
 */
DEVHUB_API int32_t devhubDictIntValues(HOBJ property, char** texts, size_t textSize, int32_t* values,
                                       size_t count);
DEVHUB_API int32_t devhubDictStrings(HOBJ property, char** texts, size_t textSize, int64_t* values,
                                     size_t count);
DEVHUB_API int32_t devhubWriteBinary(HOBJ property, const void* data, size_t length, int32_t index);
/* A size that holds every value of the property: its largest value or its size limit, whichever is more. */
DEVHUB_API int32_t devhubBinaryBufferMaxSize(HOBJ property, size_t* size);
DEVHUB_API int32_t devhubReadBinary(HOBJ property, void* buffer, size_t* count, int32_t index);

/* Calls a method with its parameters as text, split at any character of delimiters (" " when null) and
 * converted by the method's signature; result receives the method's own result. */
DEVHUB_API int32_t devhubCallMethod(HOBJ method, const char* parameters, const char* delimiters,
                                    int32_t* result);

#ifdef __cplusplus
}
#endif
