#pragma once
// C interface of the property store: lists, properties and methods addressed by 32-bit component handles.
//
// One store per process, thread-safe. Every operation returns 0 or a negative result code (-2000..-2038) and
// leaves a text for it that FeatGetLastErrorText hands out (per thread).
//
// The trailing `access` argument of most operations tells who asks: FEAT_ACCESS_OWNER (1) is the plug-in that
// built the tree (its writes bypass the write flag, limits and dictionary); FEAT_ACCESS_CLIENT (0) is an
// application through the device manager (reads need flag 0x1, writes flag 0x2, limits and dictionary hold).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t FeatHandle;  // list number << 16 | entry index; -1 none; 0 the root list

// Result codes of the store.
enum {
    FEAT_OK = 0,
    FEAT_E_NOT_A_LIST = -2000,
    FEAT_E_NOT_A_PROPERTY = -2001,
    FEAT_E_NOT_A_METHOD = -2002,
    FEAT_E_NO_READ_RIGHTS = -2003,
    FEAT_E_NO_WRITE_RIGHTS = -2004,
    FEAT_E_NO_MODIFY_SIZE_RIGHTS = -2005,
    FEAT_E_INCOMPATIBLE_COMPONENTS = -2006,
    FEAT_E_UNSUPPORTED_PARAMETER = -2008,
    FEAT_E_INVALID_VALUE = -2012,
    FEAT_E_VAL_ID_OUT_OF_BOUNDS = -2014,
    FEAT_E_TRANSLATION_TABLE_NOT_DEFINED = -2015,
    FEAT_E_INVALID_VALUE_TYPE = -2016,
    FEAT_E_VAL_TOO_LARGE = -2017,
    FEAT_E_VAL_TOO_SMALL = -2018,
    FEAT_E_COMPONENT_NOT_FOUND = -2019,
    FEAT_E_INVALID_LIST_ID = -2020,
    FEAT_E_COMPONENT_ID_INVALID = -2021,
    FEAT_E_LIST_ENTRY_OCCUPIED = -2022,
    FEAT_E_COMPONENT_HAS_OWNER_ALREADY = -2023,
    FEAT_E_COMPONENT_ALREADY_REGISTERED = -2024,
    FEAT_E_CANT_ACCESS_DATA = -2025,
    FEAT_E_METHOD_PTR_INVALID = -2026,
    FEAT_E_INVALID_PARAMETER_LIST = -2027,
    FEAT_E_INVALID_INPUT_PARAMETER = -2029,
    FEAT_E_INPUT_BUFFER_TOO_SMALL = -2031,
    FEAT_E_WRONG_PARAM_COUNT = -2032,
    FEAT_E_UNSUPPORTED_OPERATION = -2033,
    FEAT_E_INVALID_FILE_CONTENT = -2035,
    FEAT_E_CANT_ALLOCATE_NEW_LIST = -2036,
    FEAT_E_CANT_REGISTER_COMPONENT = -2037,
};

enum {
    FEAT_ACCESS_CLIENT = 0,
    FEAT_ACCESS_OWNER = 1,
};

enum {
    FEAT_NO_HANDLE = -1,
    FEAT_POS_ANY = 0xFFFF,     // entry slot in: the lowest free position
    FEAT_POS_APPEND = 0xFFFE,  // entry slot in: after the last entry
};

// Value types of properties and value records.
enum {
    FEAT_TYPE_INT = 1,
    FEAT_TYPE_DOUBLE = 2,
    FEAT_TYPE_PTR = 3,
    FEAT_TYPE_TEXT = 4,
    FEAT_TYPE_INT64 = 5,
};

// Value indexes below 0 address a property's limits.
enum {
    FEAT_INDEX_MAX = -1,
    FEAT_INDEX_MIN = -2,
    FEAT_INDEX_STEP = -3,
    FEAT_INDEX_EXTRA = -4,  // one more slot kept as given
};

// Component flag bits.
enum {
    FEAT_FLAG_READ = 0x1,
    FEAT_FLAG_WRITE = 0x2,
    FEAT_FLAG_HIDDEN = 0x10,
    FEAT_FLAG_BITSET = 0x20,      // values combine dictionary values as bits
    FEAT_FLAG_RESIZABLE = 0x40,   // clients may change the value count
    FEAT_FLAG_BINARY = 0x800,     // text property holding a binary block
};

// Component types (attribute 21).
enum {
    FEAT_KIND_PROPERTY = 0x10000,  // | value type
    FEAT_KIND_LIST = 0x20000,
    FEAT_KIND_METHOD = 0x30000,
};

// Attributes of FeatGetInfo (read) and FeatSetInfo (written by the owner).
enum {
    FEAT_ATTR_LIST = 1,             // the list a list entry stands for
    FEAT_ATTR_OWNER = 3,            // the list entry that holds the component's list
    FEAT_ATTR_VALUE_COUNT = 6,      // values of a property (read and written)
    FEAT_ATTR_BY_NAME = 8,          // in: a name; the entry of that name in the component's list
    FEAT_ATTR_VALID = 9,            // non-zero while the handle names a component; never fails
    FEAT_ATTR_NAME = 11,            // text
    FEAT_ATTR_ENTRY_COUNT = 12,     // entries of the list a list entry stands for
    FEAT_ATTR_NEXT = 13,            // next entry of the same list, -1 after the last
    FEAT_ATTR_FIRST_SIBLING = 14,   // first entry of the component's list
    FEAT_ATTR_STAMP = 15,           // rises whenever the component or anything below it changes
    FEAT_ATTR_18 = 18,              // kept as written
    FEAT_ATTR_FLAGS = 20,           // read: the flags; written: (state, flag mask) sets or clears bits
    FEAT_ATTR_TYPE = 21,            // FEAT_KIND_*
    FEAT_ATTR_HAS_CHILD = 22,       // in: a name; whether the list (or the component's list) holds it
    FEAT_ATTR_23 = 23,              // kept as written (-1 until then)
    FEAT_ATTR_DOC = 24,             // documentation text
    FEAT_ATTR_DISPLAY_TEXT = 25,    // text
    FEAT_ATTR_MARK = 26,            // kept as written; writing it counts as a change of the component
    FEAT_ATTR_DICT_COUNT = 27,      // dictionary entries of a property
    FEAT_ATTR_DICT_TEXT = 28,       // in: entry index; its text
    FEAT_ATTR_DICT_VALUE = 29,      // in: entry index; its value
    FEAT_ATTR_DISPLAY_FORMAT = 30,  // text
    FEAT_ATTR_31 = 31,              // text, kept as written
    FEAT_ATTR_FIRST_CHILD = 34,     // first entry of the list a list entry stands for, -1 when empty
    FEAT_ATTR_BYTE_LENGTH = 36,     // in: value index; byte length of a text or binary value
    FEAT_ATTR_40 = 40,              // kept as written
    FEAT_ATTR_41 = 41,              // kept as written
    FEAT_ATTR_USER_POINTER = 42,
    FEAT_ATTR_LAST_SIBLING = 43,    // last entry of the component's list
    FEAT_ATTR_CHILD_COUNT = 44,     // entries of the list a list entry stands for (in-records accepted)
    FEAT_ATTR_LEVEL = 45,
    FEAT_ATTR_DISPLAY_NAME = 48,
    FEAT_ATTR_MAX_BINARY_SIZE = 49, // bytes a client may write as a binary value; 0 no limit
    FEAT_ATTR_REPRESENTATION = 52,
};

// Kinds of info records.
enum {
    FEAT_REC_INTEGER = 1,
    FEAT_REC_POINTER = 3,
    FEAT_REC_TEXT = 4,  // value: const char*
    FEAT_REC_INT64 = 5,
    FEAT_REC_HANDLE = 6,
    FEAT_REC_SELECTOR = 8,
    FEAT_REC_LEVEL = 11,
    FEAT_REC_REPRESENTATION = 12,
};

// Write modes of FeatWriteValues.
enum {
    FEAT_WRITE_VALUES = 1,
    FEAT_WRITE_BINARY = 2,  // slot 0 points at the data, extra record 0 (kind 5) holds its length
};

// 16 bytes: the kind, then the value at offset 8. Text kinds hold a `const char*` in the value.
typedef struct FeatInfoRecord {
    int32_t kind;
    int32_t reserved;
    int64_t value;
} FeatInfoRecord;

// type, count, then `count` 8-byte slots that the caller owns. A 32-bit integer uses the low 4 bytes of its slot;
// a text slot holds a `const char*` (on reads it points into the store and stays valid under FeatLockTree).
typedef struct FeatValueRecord {
    int32_t type;
    int32_t reserved;
    int64_t count;
    void* values;
} FeatValueRecord;

// Handed to a method callback. paramCount: number of parameter records; result: where a method returns a value
// that does not fit its int result (a pointer result, for example).
typedef struct FeatCallContext {
    int32_t paramCount;
    int32_t reserved;
    FeatInfoRecord result;
} FeatCallContext;

// A method: (its handle, 0, its binding record, the call context, the parameter records). Change handlers get one
// parameter record of kind 1 holding the changed component (the list's entry for a handler attached to a list).
typedef int32_t (*FeatMethodCallback)(FeatHandle method, int32_t reserved, FeatInfoRecord* userData,
                                      FeatCallContext* context, FeatInfoRecord* params);

int32_t FeatGetInfo(FeatHandle h, int32_t attribute, const FeatInfoRecord* in, int32_t inCount,
                    FeatInfoRecord* out, int32_t outCount, int32_t access);
int32_t FeatSetInfo(FeatHandle h, int32_t attribute, const FeatInfoRecord* records, int32_t count,
                    int32_t access);
int32_t FeatSetChangeHandler(FeatHandle h, FeatHandle method, int32_t value, int32_t access);
int32_t FeatReleaseComponent(FeatHandle h, int32_t access);

int32_t FeatCreateList(int32_t* list, const char* name, int32_t reserved, int32_t kind, int32_t access);
int32_t FeatCreateListCopy(int32_t* list, int32_t source, const char* name, int32_t access);
int32_t FeatCreateListCopyEx(int32_t* list, int32_t source, const char* name, int32_t access);
int32_t FeatDeleteList(int32_t list, int32_t access);
int32_t FeatDeriveList(int32_t parent, int32_t list, int32_t* entrySlot, int32_t access);
int32_t FeatCreateProperty(int32_t list, const char* name, int32_t type, int64_t count, int32_t flags,
                           const char* displayFormat, int32_t* entrySlot, int32_t access);
int32_t FeatRegisterMethod(int32_t list, const char* name, FeatMethodCallback callback,
                           const FeatInfoRecord* userData, int32_t userDataCount, int32_t flags,
                           int32_t* entrySlot, int32_t access);
int32_t FeatImportList(int32_t parent, int32_t* entrySlot, const char* path, int32_t mode, int32_t reserved,
                       int32_t access);

int32_t FeatAddDictEntry(FeatHandle h, const char* text, const FeatValueRecord* value, int32_t access);
int32_t FeatReadValues(FeatHandle h, FeatValueRecord* values, int32_t index, int32_t access);
int32_t FeatWriteValues(FeatHandle h, const FeatValueRecord* values, int32_t index, int32_t mode,
                        const FeatInfoRecord* extra, int32_t extraCount, int32_t access);
int32_t FeatReadBlock(FeatHandle h, void* buffer, int64_t size, int32_t index, int32_t access);
int32_t FeatCheckValues(FeatHandle h, const FeatValueRecord* values, int32_t index, int32_t mode,
                        const FeatInfoRecord* extra, int32_t extraCount, int32_t access);
int32_t FeatGetValueAsString(FeatHandle h, const char* format, char* buffer, int64_t* size, int32_t index,
                             int32_t access);
int32_t FeatGetObjectPointer(FeatHandle h, int32_t reserved1, int32_t reserved2, FeatInfoRecord* out,
                             int32_t access);
// Calls a method with `paramCount` records; *result receives the method's own result.
int32_t FeatCallMethod(FeatHandle method, FeatInfoRecord* params, int32_t paramCount, int32_t* result,
                       FeatInfoRecord* resultRecord, int32_t access);

int32_t FeatSaveList(int32_t list, const char* name, int32_t flags, int32_t scope, int32_t access);
int32_t FeatLoadList(int32_t list, const char* name, int32_t flags, int32_t scope, int32_t access);
int32_t FeatDeleteSetting(const char* name, int32_t flags, int32_t scope, int32_t access);
int32_t FeatLoadSettings(const char* name, int32_t flags, int32_t scope, int32_t access);
int32_t FeatReadNamedData(const char* name, void* buffer, int64_t* size, int32_t reserved, int32_t access);
int32_t FeatWriteNamedData(const char* name, const void* data, int64_t size, int32_t reserved, int32_t access);

// The tree lock (reentrant on one thread): text handed out by the store stays valid until the matching unlock.
int32_t FeatLockTree(int32_t exclusive);
int32_t FeatUnlockTree(void);
// The look-up guard around save, load and import; timeoutMs -1 waits without limit.
int32_t FeatLockLookup(int32_t timeoutMs);
int32_t FeatUnlockLookup(void);

// The calling thread's last error. With a null buffer *size receives the bytes needed (with the zero); a short
// buffer gives -2031 and the same size.
int32_t FeatGetLastErrorText(int32_t* code, char* buffer, int64_t* size);
// Sets the error of the running method call (and the calling thread's last error).
int32_t FeatSetErrorText(int32_t code, const char* text);

#ifdef __cplusplus
}
#endif
