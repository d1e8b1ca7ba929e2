/* The interface header as a C consumer compiles it: the sizes and offsets of the records in C. */
#include "platform/gentl/GenTLApi.h"

size_t kzGenTLLayoutFromC(int which);

size_t kzGenTLLayoutFromC(int which) {
    static const size_t layout[] = {
        sizeof(PORT_REGISTER_STACK_ENTRY),
        offsetof(PORT_REGISTER_STACK_ENTRY, Size),
        sizeof(SINGLE_CHUNK_DATA),
        offsetof(SINGLE_CHUNK_DATA, ChunkLength),
        sizeof(EVENT_NEW_BUFFER_DATA),
        sizeof(DS_BUFFER_INFO_STACKED),
        offsetof(DS_BUFFER_INFO_STACKED, iResult),
        sizeof(DS_BUFFER_PART_INFO_STACKED),
        offsetof(DS_BUFFER_PART_INFO_STACKED, iType),
        sizeof(GC_ERROR),
        sizeof(bool8_t),
    };
    return which >= 0 && (size_t)which < sizeof layout / sizeof layout[0] ? layout[which] : 0;
}
