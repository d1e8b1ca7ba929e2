/* The GenTL C interface shared by our producer and our consumers: error codes, info data types, the
 * command numbers of the info queries, the handle types, the packed records that cross the interface,
 * and the prototype and pointer type of every export of GenTL 1.6. Compiles as C (C11) and as C++.
 * Enumerations are 32-bit integer types with their values listed beside them, so that their width in
 * the records does not depend on the compiler's choice for an enum. */
#ifndef KZ_PLATFORM_GENTL_GENTLAPI_H
#define KZ_PLATFORM_GENTL_GENTLAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* Both spellings take the same arguments, so the layout checks further down work in either
   language. The C++ branch also opens extern "C", which keeps the export names unmangled and lets
   a consumer look them up by name. */
#define KZ_GENTL_STATIC_ASSERT(condition, text) static_assert(condition, text)
extern "C" {
#else
/* The C11 keyword itself, so that no further header is needed for it. */
#define KZ_GENTL_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* Exports are seen from outside the producer, whatever its default visibility. */
#define KZ_GENTL_API __attribute__((visibility("default")))

/* A fixed one-byte type, checked below. Neither C's _Bool nor C++'s bool promises that size, so
   neither should replace it where a pointer to it crosses the interface. */
typedef uint8_t bool8_t;

/* The return type of every export. Success is zero and the listed errors are negative, so a plain
   truth test on the result is true on failure. */
typedef int32_t GC_ERROR;
/* The enum only supplies the constants. Variables, parameters and record fields use the 32-bit
   typedef above it, a pairing that the other lists here repeat. */
enum GC_ERROR_LIST {
    GC_ERR_SUCCESS = 0,
    GC_ERR_ERROR = -1001,
    GC_ERR_NOT_INITIALIZED = -1002,
    GC_ERR_NOT_IMPLEMENTED = -1003,
    GC_ERR_RESOURCE_IN_USE = -1004,
    GC_ERR_ACCESS_DENIED = -1005,
    GC_ERR_INVALID_HANDLE = -1006,
    /* Concerns an ID string, such as the one given to IFOpenDevice; a bad position in a list has
       its own code, GC_ERR_INVALID_INDEX. */
    GC_ERR_INVALID_ID = -1007,
    GC_ERR_NO_DATA = -1008,
    GC_ERR_INVALID_PARAMETER = -1009,
    GC_ERR_IO = -1010,
    GC_ERR_TIMEOUT = -1011,
    GC_ERR_ABORT = -1012,
    GC_ERR_INVALID_BUFFER = -1013,
    GC_ERR_NOT_AVAILABLE = -1014,
    GC_ERR_INVALID_ADDRESS = -1015,
    GC_ERR_BUFFER_TOO_SMALL = -1016,
    GC_ERR_INVALID_INDEX = -1017,
    GC_ERR_PARSING_CHUNK_DATA = -1018,
    /* The numbering jumps from -1018 to -1022. A consumer's switch needs a default branch, since a
       producer may return a code that has no name in this list. */
    GC_ERR_BUSY = -1022
};

/* The tag that an info query writes through piType. It tells the caller how to read the untyped
   bytes in pBuffer, and the numbers are not contiguous. */
typedef int32_t INFO_DATATYPE;
enum INFO_DATATYPE_LIST {
    INFO_DATATYPE_STRING = 1,
    /* Strings are laid end to end, each with its terminator, and one more zero ends the list: "ab"
       and "c" take 3 + 2 + 1 = 6 bytes. */
    INFO_DATATYPE_STRINGLIST = 2,
    INFO_DATATYPE_INT32 = 5,
    INFO_DATATYPE_UINT32 = 6,
    INFO_DATATYPE_UINT64 = 8,
    INFO_DATATYPE_PTR = 10,
    INFO_DATATYPE_BOOL8 = 11,
    /* The width follows the platform's size_t, which is 8 bytes wherever the record checks below
       pass. Use the fixed-width tags for values that must not vary. */
    INFO_DATATYPE_SIZET = 12,
    INFO_DATATYPE_BUFFER = 13
};

typedef int32_t TL_CHAR_ENCODING;
/* ASCII is the one encoding named here, as an answer to TL_INFO_CHAR_ENCODING. */
enum TL_CHAR_ENCODING_LIST { TL_CHAR_ENCODING_ASCII = 0 };

/* Shared by GCGetInfo, which needs no handle and so can be asked before TLOpen, and by TLGetInfo,
   which asks an open system. */
typedef int32_t TL_INFO_CMD;
enum TL_INFO_CMD_LIST {
    TL_INFO_ID = 0,
    TL_INFO_VENDOR = 1,
    TL_INFO_MODEL = 2,
    TL_INFO_VERSION = 3,
    TL_INFO_TLTYPE = 4,
    TL_INFO_NAME = 5,
    TL_INFO_PATHNAME = 6,
    TL_INFO_DISPLAYNAME = 7,
    TL_INFO_CHAR_ENCODING = 8,
    TL_INFO_GENTL_VER_MAJOR = 9,
    TL_INFO_GENTL_VER_MINOR = 10
};

/* Serves TLGetInterfaceInfo, which names an interface by its ID before it is opened, and
   IFGetInfo, which takes the open handle. */
typedef int32_t INTERFACE_INFO_CMD;
enum INTERFACE_INFO_CMD_LIST {
    INTERFACE_INFO_ID = 0,
    INTERFACE_INFO_DISPLAYNAME = 1,
    INTERFACE_INFO_TLTYPE = 2
};

/* Serves IFGetDeviceInfo by device ID and DevGetInfo by open handle, so a device can be described
   to a user without being opened. */
typedef int32_t DEVICE_INFO_CMD;
enum DEVICE_INFO_CMD_LIST {
    DEVICE_INFO_ID = 0,
    DEVICE_INFO_VENDOR = 1,
    DEVICE_INFO_MODEL = 2,
    DEVICE_INFO_TLTYPE = 3,
    DEVICE_INFO_DISPLAYNAME = 4,
    /* Answers with a DEVICE_ACCESS_STATUS value, not with one of the DEVICE_ACCESS_FLAGS. */
    DEVICE_INFO_ACCESS_STATUS = 5,
    DEVICE_INFO_USER_DEFINED_NAME = 6,
    DEVICE_INFO_SERIAL_NUMBER = 7,
    DEVICE_INFO_VERSION = 8,
    /* Ticks per second for BUFFER_INFO_TIMESTAMP. At 125000000, a difference of 250 ticks is 2000
       ns. */
    DEVICE_INFO_TIMESTAMP_FREQUENCY = 9
};

/* The access asked for in IFOpenDevice. Despite the name these are consecutive numbers, not bits:
   NONE | READONLY is 1 | 2 = 3, which is CONTROL. */
typedef int32_t DEVICE_ACCESS_FLAGS;
enum DEVICE_ACCESS_FLAGS_LIST {
    DEVICE_ACCESS_NONE = 1,
    DEVICE_ACCESS_READONLY = 2,
    DEVICE_ACCESS_CONTROL = 3,
    DEVICE_ACCESS_EXCLUSIVE = 4
};

/* The access that a device currently offers. Its numbers must not be mixed with the flags above: 1
   is READWRITE here but NONE there, and 4 is BUSY here but EXCLUSIVE there. */
typedef int32_t DEVICE_ACCESS_STATUS;
enum DEVICE_ACCESS_STATUS_LIST {
    DEVICE_ACCESS_STATUS_UNKNOWN = 0,
    DEVICE_ACCESS_STATUS_READWRITE = 1,
    DEVICE_ACCESS_STATUS_READONLY = 2,
    DEVICE_ACCESS_STATUS_NOACCESS = 3,
    DEVICE_ACCESS_STATUS_BUSY = 4,
    DEVICE_ACCESS_STATUS_OPEN_READWRITE = 5,
    DEVICE_ACCESS_STATUS_OPEN_READONLY = 6
};

/* The operations of DSFlushQueue, named by where buffers come from and where they go. Discarding
   takes buffers out of a queue but leaves them announced; DSRevokeBuffer is what ends the
   announcement. */
typedef int32_t ACQ_QUEUE_TYPE;
enum ACQ_QUEUE_TYPE_LIST {
    ACQ_QUEUE_INPUT_TO_OUTPUT = 0,
    ACQ_QUEUE_OUTPUT_DISCARD = 1,
    ACQ_QUEUE_ALL_TO_INPUT = 2,
    ACQ_QUEUE_UNQUEUED_TO_INPUT = 3,
    ACQ_QUEUE_ALL_DISCARD = 4
};

typedef int32_t ACQ_START_FLAGS;
enum ACQ_START_FLAGS_LIST { ACQ_START_FLAGS_DEFAULT = 0 };

/* DEFAULT lets the stop take its normal course, while KILL asks for an immediate one. */
typedef int32_t ACQ_STOP_FLAGS;
enum ACQ_STOP_FLAGS_LIST { ACQ_STOP_FLAGS_DEFAULT = 0, ACQ_STOP_FLAGS_KILL = 1 };

/* Used as a parameter of DSGetBufferInfo and as the first field of DS_BUFFER_INFO_STACKED, where
   its 4 bytes fix the offset of iType. */
typedef int32_t BUFFER_INFO_CMD;
enum BUFFER_INFO_CMD_LIST {
    BUFFER_INFO_BASE = 0,
    /* The capacity of the buffer. Compare BUFFER_INFO_SIZE_FILLED, which tells how many bytes the
       last transfer wrote and can be smaller. */
    BUFFER_INFO_SIZE = 1,
    BUFFER_INFO_USER_PTR = 2,
    /* Counted in device ticks; BUFFER_INFO_TIMESTAMP_NS carries the time in nanoseconds. */
    BUFFER_INFO_TIMESTAMP = 3,
    BUFFER_INFO_NEW_DATA = 4,
    BUFFER_INFO_IS_QUEUED = 5,
    BUFFER_INFO_IS_ACQUIRING = 6,
    BUFFER_INFO_IS_INCOMPLETE = 7,
    BUFFER_INFO_TLTYPE = 8,
    BUFFER_INFO_SIZE_FILLED = 9,
    BUFFER_INFO_WIDTH = 10,
    BUFFER_INFO_HEIGHT = 11,
    BUFFER_INFO_XOFFSET = 12,
    BUFFER_INFO_YOFFSET = 13,
    BUFFER_INFO_XPADDING = 14,
    BUFFER_INFO_YPADDING = 15,
    BUFFER_INFO_FRAMEID = 16,
    BUFFER_INFO_IMAGEPRESENT = 17,
    /* Counted in bytes from BUFFER_INFO_BASE, so the image starts at base plus this offset. */
    BUFFER_INFO_IMAGEOFFSET = 18,
    BUFFER_INFO_PAYLOADTYPE = 19,
    BUFFER_INFO_PIXELFORMAT = 20,
    /* Tells which numbering BUFFER_INFO_PIXELFORMAT uses; the format number has no fixed meaning
       without it. */
    BUFFER_INFO_PIXELFORMAT_NAMESPACE = 21,
    BUFFER_INFO_DELIVERED_IMAGEHEIGHT = 22,
    BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE = 23,
    BUFFER_INFO_CHUNKLAYOUTID = 24,
    BUFFER_INFO_FILENAME = 25,
    BUFFER_INFO_PIXEL_ENDIANNESS = 26,
    BUFFER_INFO_DATA_SIZE = 27,
    BUFFER_INFO_TIMESTAMP_NS = 28,
    BUFFER_INFO_DATA_LARGER_THAN_BUFFER = 29,
    BUFFER_INFO_CONTAINS_CHUNKDATA = 30,
    BUFFER_INFO_IS_COMPOSITE = 31
};

/* Numbered apart from BUFFER_INFO_CMD, and the integer typedefs let the compiler accept a mix-up:
   WIDTH is 5 here and 10 there, where 5 means IS_QUEUED. */
typedef int32_t BUFFER_PART_INFO_CMD;
enum BUFFER_PART_INFO_CMD_LIST {
    BUFFER_PART_INFO_BASE = 0,
    BUFFER_PART_INFO_DATA_SIZE = 1,
    BUFFER_PART_INFO_DATA_TYPE = 2,
    BUFFER_PART_INFO_DATA_FORMAT = 3,
    BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE = 4,
    BUFFER_PART_INFO_WIDTH = 5,
    BUFFER_PART_INFO_HEIGHT = 6,
    BUFFER_PART_INFO_XOFFSET = 7,
    BUFFER_PART_INFO_YOFFSET = 8,
    BUFFER_PART_INFO_XPADDING = 9,
    BUFFER_PART_INFO_SOURCE_ID = 10,
    BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT = 11,
    BUFFER_PART_INFO_REGION_ID = 12,
    BUFFER_PART_INFO_DATA_PURPOSE_ID = 13
};

/* Queries on one segment of a composite buffer, again with numbers of their own: SIZE_FILLED is 3
   here and 9 for a whole buffer. */
typedef int32_t SEGMENT_INFO_CMD;
enum SEGMENT_INFO_CMD_LIST {
    SEGMENT_INFO_BASE = 0,
    SEGMENT_INFO_SIZE = 1,
    SEGMENT_INFO_IS_INCOMPLETE = 2,
    SEGMENT_INFO_SIZE_FILLED = 3,
    SEGMENT_INFO_DATA_SIZE = 4
};

typedef int32_t FLOW_INFO_CMD;
enum FLOW_INFO_CMD_LIST { FLOW_INFO_SIZE = 0 };

/* The values that BUFFER_INFO_PAYLOADTYPE answers with. They decide which other queries make sense
   for the buffer. */
typedef int32_t PAYLOADTYPE_INFO_ID;
enum PAYLOADTYPE_INFO_ID_LIST {
    PAYLOAD_TYPE_UNKNOWN = 0,
    PAYLOAD_TYPE_IMAGE = 1,
    PAYLOAD_TYPE_RAW_DATA = 2,
    PAYLOAD_TYPE_FILE = 3,
    PAYLOAD_TYPE_CHUNK_DATA = 4,
    PAYLOAD_TYPE_JPEG = 5,
    PAYLOAD_TYPE_JPEG2000 = 6,
    PAYLOAD_TYPE_H264 = 7,
    PAYLOAD_TYPE_CHUNK_ONLY = 8,
    PAYLOAD_TYPE_DEVICE_SPECIFIC = 9,
    /* The layout is described part by part: take the count from DSGetNumBufferParts, then ask
       DSGetBufferPartInfo for each index. */
    PAYLOAD_TYPE_MULTI_PART = 10,
    PAYLOAD_TYPE_GENDC = 11
};

typedef int32_t STREAM_INFO_CMD;
enum STREAM_INFO_CMD_LIST {
    STREAM_INFO_ID = 0,
    STREAM_INFO_NUM_DELIVERED = 1,
    STREAM_INFO_NUM_UNDERRUN = 2,
    STREAM_INFO_NUM_ANNOUNCED = 3,
    /* Buffers waiting to be filled, whereas NUM_AWAIT_DELIVERY counts filled ones that the
       consumer has not fetched yet. */
    STREAM_INFO_NUM_QUEUED = 4,
    STREAM_INFO_NUM_AWAIT_DELIVERY = 5,
    STREAM_INFO_NUM_STARTED = 6,
    STREAM_INFO_PAYLOAD_SIZE = 7,
    STREAM_INFO_IS_GRABBING = 8,
    /* Tells whether STREAM_INFO_PAYLOAD_SIZE is the size to allocate by; otherwise the consumer
       takes the payload size from the remote device's features. */
    STREAM_INFO_DEFINES_PAYLOADSIZE = 9,
    STREAM_INFO_TLTYPE = 10,
    STREAM_INFO_NUM_CHUNKS_MAX = 11,
    STREAM_INFO_BUF_ANNOUNCE_MIN = 12,
    STREAM_INFO_BUF_ALIGNMENT = 13,
    STREAM_INFO_FLOW_TABLE = 14,
    STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR = 15
};

/* Queries for GCGetPortInfo. They describe the port and the module behind it, not the registers
   reached through it. */
typedef int32_t PORT_INFO_CMD;
enum PORT_INFO_CMD_LIST {
    PORT_INFO_ID = 0,
    PORT_INFO_VENDOR = 1,
    PORT_INFO_MODEL = 2,
    PORT_INFO_TLTYPE = 3,
    PORT_INFO_MODULE = 4,
    PORT_INFO_LITTLE_ENDIAN = 5,
    PORT_INFO_BIG_ENDIAN = 6,
    PORT_INFO_ACCESS_READ = 7,
    PORT_INFO_ACCESS_WRITE = 8,
    PORT_INFO_ACCESS_NA = 9,
    PORT_INFO_ACCESS_NI = 10,
    PORT_INFO_VERSION = 11,
    PORT_INFO_PORTNAME = 12
};

/* Gives the pieces of one port URL separately, so that a consumer need not parse the text. For a
   local URL, FILE_REGISTER_ADDRESS and FILE_SIZE are the two numbers that follow the file name. */
typedef int32_t URL_INFO_CMD;
enum URL_INFO_CMD_LIST {
    URL_INFO_URL = 0,
    URL_INFO_SCHEMA_VER_MAJOR = 1,
    URL_INFO_SCHEMA_VER_MINOR = 2,
    URL_INFO_FILE_VER_MAJOR = 3,
    URL_INFO_FILE_VER_MINOR = 4,
    URL_INFO_FILE_VER_SUBMINOR = 5,
    URL_INFO_FILE_SHA1_HASH = 6,
    URL_INFO_FILE_REGISTER_ADDRESS = 7,
    URL_INFO_FILE_SIZE = 8,
    URL_INFO_SCHEME = 9,
    URL_INFO_FILENAME = 10
};

typedef int32_t URL_SCHEME_ID;
enum URL_SCHEME_ID_LIST { URL_SCHEME_LOCAL = 0 };

/* GCUnregisterEvent takes the source and this type, not an event handle, so the pair is what
   identifies a registration. */
typedef int32_t EVENT_TYPE;
enum EVENT_TYPE_LIST {
    EVENT_ERROR = 0,
    EVENT_NEW_BUFFER = 1,
    EVENT_FEATURE_INVALIDATE = 2,
    EVENT_FEATURE_CHANGE = 3,
    EVENT_REMOTE_DEVICE = 4,
    EVENT_MODULE = 5
};

typedef int32_t EVENT_INFO_CMD;
enum EVENT_INFO_CMD_LIST {
    EVENT_EVENT_TYPE = 0,
    EVENT_NUM_IN_QUEUE = 1,
    EVENT_NUM_FIRED = 2,
    /* The largest data an event can deliver, which is the size to allocate for EventGetData. */
    EVENT_SIZE_MAX = 3,
    EVENT_INFO_DATA_SIZE_MAX = 4
};

/* Queries for EventGetDataInfo, which interprets bytes that EventGetData has delivered earlier. */
typedef int32_t EVENT_DATA_INFO_CMD;
enum EVENT_DATA_INFO_CMD_LIST {
    EVENT_DATA_ID = 0,
    EVENT_DATA_VALUE = 1,
    EVENT_DATA_NUMID = 2
};

/* Handles are the addresses of the producer's objects; an event handle is a number in pointer form. */
typedef void* TL_HANDLE;
/* As each handle type is the same void pointer, the compiler does not notice a device handle
   passed where a stream handle belongs. */
typedef void* IF_HANDLE;
typedef void* DEV_HANDLE;
typedef void* DS_HANDLE;
/* Module handles convert to this without a cast, which is how a system, interface, device or
   stream handle is given to the GCReadPort family. */
typedef void* PORT_HANDLE;
typedef void* BUFFER_HANDLE;
typedef void* EVENT_HANDLE;
/* Stands for whichever module raises the event, for example a stream handle for EVENT_NEW_BUFFER. */
typedef void* EVENTSRC_HANDLE;

#pragma pack(push, 1)

/* One access of GCReadPortStacked / GCWritePortStacked; Size is updated by a short transfer. */
typedef struct PORT_REGISTER_STACK_ENTRY {
    /* Three 8-byte fields make 24 bytes without gaps, so packing changes nothing here on a 64-bit
       target. */
    uint64_t Address;
    void* pBuffer;
    size_t Size;
} PORT_REGISTER_STACK_ENTRY;

/* One chunk of DSGetBufferChunkData: ChunkOffset counts from the buffer's base. */
typedef struct SINGLE_CHUNK_DATA {
    uint64_t ChunkID;
    /* Signed, unlike the length beside it, so mind the conversion when comparing it with a buffer
       size. */
    ptrdiff_t ChunkOffset;
    size_t ChunkLength;
} SINGLE_CHUNK_DATA;

/* The data of an EVENT_NEW_BUFFER event. */
typedef struct EVENT_NEW_BUFFER_DATA {
    BUFFER_HANDLE BufferHandle;
    /* The pPrivate value given when the buffer was announced. It lets a consumer find its own
       object without a lookup by handle. */
    void* pUserPointer;
} EVENT_NEW_BUFFER_DATA;

/* One query of DSGetBufferInfoStacked; iResult is left as the caller set it. */
typedef struct DS_BUFFER_INFO_STACKED {
    /* The fields add up to 4 + 4 + 8 + 8 + 4 = 28 bytes. Without packing, tail padding would make
       it 32 and the second array element would be read from the wrong place. Packed, that element
       starts at 28 and its pBuffer lies at 36, which is not a multiple of 8, so do not keep
       ordinary pointers to these fields. */
    BUFFER_INFO_CMD iInfoCmd;
    INFO_DATATYPE iType;
    void* pBuffer;
    size_t iSize;
    GC_ERROR iResult;
} DS_BUFFER_INFO_STACKED;

/* One query of DSGetBufferPartInfoStacked. The four bytes at 8 are neither read nor written; the data
 * type is at 12. */
typedef struct DS_BUFFER_PART_INFO_STACKED {
    uint32_t iPartIndex;
    BUFFER_PART_INFO_CMD iInfoCmd;
    /* Holds iType at 12. Were it removed, iType would move to 8 and, with packing, pBuffer from 16
       to 12. */
    int32_t iUnused;
    INFO_DATATYPE iType;
    void* pBuffer;
    size_t iSize;
} DS_BUFFER_PART_INFO_STACKED;

#pragma pack(pop)

/* These checks run in each translation unit that includes the header, so a layout change stops the
   build instead of corrupting calls between separately built modules. */
KZ_GENTL_STATIC_ASSERT(sizeof(bool8_t) == 1, "bool8_t is one byte");
/* Needs 8-byte pointers and size_t: with 4-byte ones the entry would be 8 + 4 + 4 = 16 bytes, so a
   32-bit target does not compile. */
KZ_GENTL_STATIC_ASSERT(sizeof(PORT_REGISTER_STACK_ENTRY) == 24, "port stack entry size");
KZ_GENTL_STATIC_ASSERT(offsetof(PORT_REGISTER_STACK_ENTRY, Address) == 0, "port stack entry Address");
KZ_GENTL_STATIC_ASSERT(offsetof(PORT_REGISTER_STACK_ENTRY, pBuffer) == 8, "port stack entry pBuffer");
KZ_GENTL_STATIC_ASSERT(offsetof(PORT_REGISTER_STACK_ENTRY, Size) == 16, "port stack entry Size");
KZ_GENTL_STATIC_ASSERT(sizeof(SINGLE_CHUNK_DATA) == 24, "chunk descriptor size");
KZ_GENTL_STATIC_ASSERT(offsetof(SINGLE_CHUNK_DATA, ChunkID) == 0, "chunk descriptor ChunkID");
KZ_GENTL_STATIC_ASSERT(offsetof(SINGLE_CHUNK_DATA, ChunkOffset) == 8, "chunk descriptor ChunkOffset");
KZ_GENTL_STATIC_ASSERT(offsetof(SINGLE_CHUNK_DATA, ChunkLength) == 16, "chunk descriptor ChunkLength");
KZ_GENTL_STATIC_ASSERT(sizeof(EVENT_NEW_BUFFER_DATA) == 16, "new-buffer event data size");
KZ_GENTL_STATIC_ASSERT(offsetof(EVENT_NEW_BUFFER_DATA, BufferHandle) == 0, "new-buffer BufferHandle");
KZ_GENTL_STATIC_ASSERT(offsetof(EVENT_NEW_BUFFER_DATA, pUserPointer) == 8, "new-buffer pUserPointer");
/* The check that proves packing took effect, since the same fields unpacked would give 32. */
KZ_GENTL_STATIC_ASSERT(sizeof(DS_BUFFER_INFO_STACKED) == 28, "stacked buffer info size");
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_INFO_STACKED, iInfoCmd) == 0, "stacked buffer info iInfoCmd");
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_INFO_STACKED, iType) == 4, "stacked buffer info iType");
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_INFO_STACKED, pBuffer) == 8, "stacked buffer info pBuffer");
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_INFO_STACKED, iSize) == 16, "stacked buffer info iSize");
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_INFO_STACKED, iResult) == 24, "stacked buffer info iResult");
KZ_GENTL_STATIC_ASSERT(sizeof(DS_BUFFER_PART_INFO_STACKED) == 32, "stacked part info size");
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_PART_INFO_STACKED, iPartIndex) == 0, "stacked part info iPartIndex");
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_PART_INFO_STACKED, iInfoCmd) == 4, "stacked part info iInfoCmd");
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_PART_INFO_STACKED, iUnused) == 8, "stacked part info iUnused");
/* Guards the gap left by iUnused; the size check alone would not catch iUnused and iType changing
   places. */
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_PART_INFO_STACKED, iType) == 12, "stacked part info iType");
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_PART_INFO_STACKED, pBuffer) == 16, "stacked part info pBuffer");
KZ_GENTL_STATIC_ASSERT(offsetof(DS_BUFFER_PART_INFO_STACKED, iSize) == 24, "stacked part info iSize");

/* Each export as a prototype and as the pointer type that a consumer resolves it into. */
#define KZ_GENTL_EXPORT(name, parameters)          \
    KZ_GENTL_API GC_ERROR name parameters;         \
    typedef GC_ERROR(*P##name) parameters

/* The parameter list carries its own parentheses, so its commas do not split the macro's
   arguments. This line yields the prototype of GCInitLib and the pointer type PGCInitLib. The
   explicit void matters in C11, where empty parentheses would leave the parameters unchecked. */
KZ_GENTL_EXPORT(GCInitLib, (void));
KZ_GENTL_EXPORT(GCCloseLib, (void));
/* The pattern of the info queries: piSize brings in the buffer's capacity and takes out the size
   of the answer. With a null pBuffer only the size is asked for, so callers usually call twice. */
KZ_GENTL_EXPORT(GCGetInfo, (TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize));
/* The returned code is about this call itself; the earlier error goes to piErrorCode. */
KZ_GENTL_EXPORT(GCGetLastError, (GC_ERROR * piErrorCode, char* sErrText, size_t* piSize));
/* The size counts bytes, requested on entry and transferred on return. A caller that needs all of
   them compares the two, as AravisPort does for the description. */
KZ_GENTL_EXPORT(GCReadPort, (PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize));
KZ_GENTL_EXPORT(GCWritePort, (PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize));
/* Here the count is in entries, not bytes. On return it tells how many were handled, which locates
   the entry that stopped a partly done batch. */
KZ_GENTL_EXPORT(GCReadPortStacked,
                (PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries));
KZ_GENTL_EXPORT(GCWritePortStacked,
                (PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries));
/* Gives a single URL. Ports with several are walked with GCGetNumPortURLs and GCGetPortURLInfo, by
   index from zero. */
KZ_GENTL_EXPORT(GCGetPortURL, (PORT_HANDLE hPort, char* sURL, size_t* piSize));
KZ_GENTL_EXPORT(GCGetPortInfo, (PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                void* pBuffer, size_t* piSize));
KZ_GENTL_EXPORT(GCGetNumPortURLs, (PORT_HANDLE hPort, uint32_t* piNumURLs));
KZ_GENTL_EXPORT(GCGetPortURLInfo, (PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                   INFO_DATATYPE* piType, void* pBuffer, size_t* piSize));
/* Registration comes first: the handle it returns is what the Event functions take, and it is dead
   after GCUnregisterEvent. */
KZ_GENTL_EXPORT(GCRegisterEvent, (EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent));
KZ_GENTL_EXPORT(GCUnregisterEvent, (EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID));

/* Blocks for up to iTimeout milliseconds and removes the event it delivers from the queue. */
KZ_GENTL_EXPORT(EventGetData, (EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout));
/* Takes the delivered bytes as input with their size by value; only the output size is in and out. */
KZ_GENTL_EXPORT(EventGetDataInfo, (EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                   EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                                   size_t* piOutSize));
KZ_GENTL_EXPORT(EventGetInfo, (EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                               void* pBuffer, size_t* piSize));
KZ_GENTL_EXPORT(EventFlush, (EVENT_HANDLE hEvent));
/* Releases a thread waiting in EventGetData, which then returns GC_ERR_ABORT. Useful for ending a
   consumer's thread without waiting for its timeout. */
KZ_GENTL_EXPORT(EventKill, (EVENT_HANDLE hEvent));

/* Modules open from the top down: GCInitLib, TLOpen, TLOpenInterface, IFOpenDevice,
   DevOpenDataStream. They are closed in the reverse order, ending with GCCloseLib. */
KZ_GENTL_EXPORT(TLOpen, (TL_HANDLE * phSystem));
KZ_GENTL_EXPORT(TLClose, (TL_HANDLE hSystem));
KZ_GENTL_EXPORT(TLGetInfo, (TL_HANDLE hSystem, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize));
/* Counts the list made by the last TLUpdateInterfaceList, so update first. The indexes of
   TLGetInterfaceID refer to that same list. */
KZ_GENTL_EXPORT(TLGetNumInterfaces, (TL_HANDLE hSystem, uint32_t* piNumIfaces));
KZ_GENTL_EXPORT(TLGetInterfaceID, (TL_HANDLE hSystem, uint32_t iIndex, char* sID, size_t* piSize));
KZ_GENTL_EXPORT(TLGetInterfaceInfo, (TL_HANDLE hSystem, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE* piType, void* pBuffer, size_t* piSize));
KZ_GENTL_EXPORT(TLOpenInterface, (TL_HANDLE hSystem, const char* sIfaceID, IF_HANDLE* phIface));
KZ_GENTL_EXPORT(TLUpdateInterfaceList, (TL_HANDLE hSystem, bool8_t* pbChanged, uint64_t iTimeout));

KZ_GENTL_EXPORT(IFClose, (IF_HANDLE hIface));
KZ_GENTL_EXPORT(IFGetInfo, (IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                            void* pBuffer, size_t* piSize));
KZ_GENTL_EXPORT(IFGetNumDevices, (IF_HANDLE hIface, uint32_t* piNumDevices));
KZ_GENTL_EXPORT(IFGetDeviceID, (IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize));
/* The device counterpart of TLUpdateInterfaceList: IFGetNumDevices and IFGetDeviceID read what it
   found. */
KZ_GENTL_EXPORT(IFUpdateDeviceList, (IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout));
KZ_GENTL_EXPORT(IFGetDeviceInfo, (IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE* piType, void* pBuffer, size_t* piSize));
KZ_GENTL_EXPORT(IFOpenDevice,
                (IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag, DEV_HANDLE* phDevice));
KZ_GENTL_EXPORT(IFGetParentTL, (IF_HANDLE hIface, TL_HANDLE* phSystem));

/* Gives the port of the remote device, the camera itself. The DEV_HANDLE used as a port reaches
   the producer's own device module instead. */
KZ_GENTL_EXPORT(DevGetPort, (DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice));
KZ_GENTL_EXPORT(DevGetNumDataStreams, (DEV_HANDLE hDevice, uint32_t* piNumDataStreams));
KZ_GENTL_EXPORT(DevGetDataStreamID, (DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize));
KZ_GENTL_EXPORT(DevOpenDataStream, (DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream));
KZ_GENTL_EXPORT(DevGetInfo, (DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                             void* pBuffer, size_t* piSize));
KZ_GENTL_EXPORT(DevClose, (DEV_HANDLE hDevice));
KZ_GENTL_EXPORT(DevGetParentIF, (DEV_HANDLE hDevice, IF_HANDLE* phIface));

/* The memory stays the caller's and must live until DSRevokeBuffer. With DSAllocAndAnnounceBuffer
   the producer provides it. */
KZ_GENTL_EXPORT(DSAnnounceBuffer, (DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                                   BUFFER_HANDLE* phBuffer));
KZ_GENTL_EXPORT(DSAllocAndAnnounceBuffer,
                (DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer));
/* Here ppSegments and piSizes are parallel arrays of iNumSegments entries; piSizes is not an
   in-and-out size as it is elsewhere. */
KZ_GENTL_EXPORT(DSAnnounceCompositeBuffer, (DS_HANDLE hDataStream, size_t iNumSegments, void** ppSegments,
                                            size_t* piSizes, void* pPrivate, BUFFER_HANDLE* phBuffer));
KZ_GENTL_EXPORT(DSFlushQueue, (DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation));
/* Buffers are announced and queued beforehand, as the stream can fill only queued ones. */
KZ_GENTL_EXPORT(DSStartAcquisition,
                (DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire));
KZ_GENTL_EXPORT(DSStopAcquisition, (DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags));
KZ_GENTL_EXPORT(DSGetInfo, (DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                            void* pBuffer, size_t* piSize));
KZ_GENTL_EXPORT(DSGetBufferID, (DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer));
KZ_GENTL_EXPORT(DSClose, (DS_HANDLE hDataStream));
/* Hands back the buffer and private pointers of the announcement, so the caller can free what it
   owns. */
KZ_GENTL_EXPORT(DSRevokeBuffer,
                (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate));
/* Also returns a delivered buffer for refilling. Read its data and infos before this call, since
   the next frame may overwrite them. */
KZ_GENTL_EXPORT(DSQueueBuffer, (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer));
KZ_GENTL_EXPORT(DSGetBufferInfo, (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                  INFO_DATATYPE* piType, void* pBuffer, size_t* piSize));
/* Takes the record count by value, and the array must hold that many packed records. */
KZ_GENTL_EXPORT(DSGetBufferInfoStacked, (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                         DS_BUFFER_INFO_STACKED* pInfoStacked, size_t iNumInfos));
/* Counts chunk records, not bytes, in piNumChunks. */
KZ_GENTL_EXPORT(DSGetBufferChunkData, (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                       SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks));
KZ_GENTL_EXPORT(DSGetParentDev, (DS_HANDLE hDataStream, DEV_HANDLE* phDevice));
KZ_GENTL_EXPORT(DSGetNumBufferParts, (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts));
KZ_GENTL_EXPORT(DSGetBufferPartInfo, (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                      BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                      size_t* piSize));
/* Each record names its own part, so one call can gather infos from several parts. */
KZ_GENTL_EXPORT(DSGetBufferPartInfoStacked, (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                             DS_BUFFER_PART_INFO_STACKED* pInfoStacked, size_t iNumInfos));
KZ_GENTL_EXPORT(DSGetNumFlows, (DS_HANDLE hDataStream, uint32_t* piNumFlows));
KZ_GENTL_EXPORT(DSGetFlowInfo, (DS_HANDLE hDataStream, uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd,
                                INFO_DATATYPE* piType, void* pBuffer, size_t* piSize));
/* The count bounds iSegmentIndex in DSGetBufferSegmentInfo, whose indexes start at zero. */
KZ_GENTL_EXPORT(DSGetNumBufferSegments,
                (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumSegments));
KZ_GENTL_EXPORT(DSGetBufferSegmentInfo, (DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                                         SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                         size_t* piSize));

#ifdef __cplusplus
}
#endif

#endif /* KZ_PLATFORM_GENTL_GENTLAPI_H */
