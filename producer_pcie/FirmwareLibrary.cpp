/*
 * Loads a firmware library and forwards typed calls to its entry points. A descriptor found by
 * base name feeds the constructor, which loads the file, checks its version and fills slots_ with
 * the resolved addresses; each forwarding method then casts one slot to its function type and
 * returns the library's result unchanged. The name list, slotOfTableIndex and the Slot values must
 * agree, since the cast cannot notice a wrong address. After a failed load the slots stay null, so
 * isLoaded must be checked before any call is forwarded.
 */
#include "producer_pcie/FirmwareLibrary.h"

#include "foundation/Exceptions.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {

// Table order; the slots hold "ConstructInfoChunk" at 13 and "GenTLInterfaceDeviceReset" at 14.
#define KZ_FIRMWARE_ENTRY_POINTS                                                                           \
    {                                                                                                      \
        "GenTLInterfaceKzEmbeddedInit", "GenTLInterfaceKzEmbeddedCreate",                                  \
            "GenTLInterfaceKzEmbeddedDisconnect", "GenTLInterfaceKzEmbeddedDestroy", "GenTLInterfaceRead", \
            "GenTLInterfaceWrite", "GenTLInterfaceKzEmbeddedStreamChannelConfigure",                       \
            "StreamingManagerMSeq_Start", "StreamingManagerMSeq_Stop", "GenTLInterfaceFetchEvent",         \
            "GetDescriptionFile", "GetCameraInfo", "UpdateFirmware", "GenTLInterfaceDeviceReset",          \
            "ConstructInfoChunk", "GenTLInterfaceKzEmbeddedDestroyWithoutAccess"                           \
    }

// Both libraries must export the same names, as they share one list. Raising a minimumVersion
// makes the constructor refuse older files of that library.
const FirmwareLibraryDescriptor firmwareLibraryTable[] = {
    {"kzOrbaQUILL.G", KZ_FIRMWARE_ENTRY_POINTS, VersionInfo(0, 0, 0, 0)},
    {"kzOrbaQUILL.T", KZ_FIRMWARE_ENTRY_POINTS, VersionInfo(0, 0, 0, 0)},
};

#undef KZ_FIRMWARE_ENTRY_POINTS

// The name at index 13, GenTLInterfaceDeviceReset, goes to slot 14, and ConstructInfoChunk at
// index 14 goes to slot 13. Without the swap a device reset would call the chunk function with no
// arguments.
constexpr size_t slotOfTableIndex(size_t index) {
    return index == 13 ? 14 : index == 14 ? 13 : index;
}

enum Slot : size_t {
    init = 0,
    create = 1,
    disconnect = 2,
    destroy = 3,
    // readEntryPoint in the header uses the literal index 4, so this value cannot change alone.
    read = 4,
    write = 5,
    streamChannelConfigure = 6,
    mseqStart = 7,
    mseqStop = 8,
    fetchEvent = 9,
    descriptionFile = 10,
    cameraInfo = 11,
    updateFirmware = 12,
    infoChunk = 13,
    deviceReset = 14,
    destroyWithoutAccess = 15,
};

// Function must match the library's real signature, because nothing checks it; a mismatch is
// undefined behaviour at the call.
template <class Function>
Function slotAs(void* const* slots, Slot slot) {
    return reinterpret_cast<Function>(slots[slot]);
}

using VoidCall = int32_t (*)();
using DeviceCall = int32_t (*)(uint32_t, const char*);
using RecordCall = int32_t (*)(void*);

}  // namespace

// The match is exact and case-sensitive. The result points into the static table, so the caller
// must not free it.
const FirmwareLibraryDescriptor* findFirmwareLibraryDescriptor(const std::string& baseName) {
    for (const FirmwareLibraryDescriptor& descriptor : firmwareLibraryTable) {
        if (descriptor.libraryName == baseName) {
            return &descriptor;
        }
    }
    return nullptr;
}

FirmwareLibrary::FirmwareLibrary(const FirmwareLibraryDescriptor& descriptor)
    : library_(descriptor.libraryName, true) {
    // A file that does not load is no exception here: the object exists with null slots, and the
    // caller finds out through isLoaded.
    if (!library_.isLoaded()) {
        return;
    }
    if (library_.version() < descriptor.minimumVersion) {
        throw ENewerFirmwareRequired(library_.path());
    }
    for (size_t index = 0; index < firmwareEntryPointCount; ++index) {
        // A single missing name throws, which abandons the object and destroys library_; a loaded
        // object therefore has every slot filled. The empty text makes the error name the
        // library's path.
        slots_[slotOfTableIndex(index)] = resolveSymbol(descriptor.entryPointNames[index], std::string());
    }
}

void* FirmwareLibrary::resolveSymbol(const char* name, const std::string& libraryText) const {
    void* address = library_.resolve(name);
    if (address == nullptr) {
        throw EExportedSymbolNotFound(name, libraryText.empty() ? library_.path() : libraryText);
    }
    return address;
}

int32_t FirmwareLibrary::GenTLInterfaceKzEmbeddedInit(uint32_t deviceNumber, const char* instanceId) const {
    return slotAs<DeviceCall>(slots_, init)(deviceNumber, instanceId);
}
int32_t FirmwareLibrary::GenTLInterfaceKzEmbeddedCreate(uint32_t deviceNumber, const char* instanceId) const {
    return slotAs<DeviceCall>(slots_, create)(deviceNumber, instanceId);
}
int32_t FirmwareLibrary::GenTLInterfaceKzEmbeddedDisconnect() const {
    return slotAs<VoidCall>(slots_, disconnect)();
}
int32_t FirmwareLibrary::GenTLInterfaceKzEmbeddedDestroy() const {
    return slotAs<VoidCall>(slots_, destroy)();
}
int32_t FirmwareLibrary::GenTLInterfaceKzEmbeddedDestroyWithoutAccess() const {
    return slotAs<VoidCall>(slots_, destroyWithoutAccess)();
}
int32_t FirmwareLibrary::GenTLInterfaceRead(uint32_t address, void* buffer, uint32_t length) const {
    // Uses the same ReadFunction type as readEntryPoint, so both ways into the read function stay
    // in step.
    return slotAs<ReadFunction>(slots_, read)(address, buffer, length);
}
int32_t FirmwareLibrary::GenTLInterfaceWrite(uint32_t address, const void* data, uint32_t length) const {
    return slotAs<int32_t (*)(uint32_t, const void*, uint32_t)>(slots_, write)(address, data, length);
}
int32_t FirmwareLibrary::GenTLInterfaceKzEmbeddedStreamChannelConfigure() const {
    return slotAs<VoidCall>(slots_, streamChannelConfigure)();
}
int32_t FirmwareLibrary::StreamingManagerMSeq_Start() const {
    return slotAs<VoidCall>(slots_, mseqStart)();
}
int32_t FirmwareLibrary::StreamingManagerMSeq_Stop(uint32_t timeout) const {
    // The timeout is passed on as it is; its unit is the library's matter.
    return slotAs<int32_t (*)(uint32_t)>(slots_, mseqStop)(timeout);
}
int32_t FirmwareLibrary::GenTLInterfaceFetchEvent(void* event) const {
    return slotAs<RecordCall>(slots_, fetchEvent)(event);
}
int32_t FirmwareLibrary::GetDescriptionFile(void* record) const {
    return slotAs<RecordCall>(slots_, descriptionFile)(record);
}
int32_t FirmwareLibrary::GetCameraInfo(void* record) const {
    return slotAs<RecordCall>(slots_, cameraInfo)(record);
}
int32_t FirmwareLibrary::UpdateFirmware() const {
    return slotAs<VoidCall>(slots_, updateFirmware)();
}
int32_t FirmwareLibrary::GenTLInterfaceDeviceReset() const {
    return slotAs<VoidCall>(slots_, deviceReset)();
}
int32_t FirmwareLibrary::ConstructInfoChunk(void* chunk, const void* trailer, void* info) const {
    // Slot 13 was filled from table index 14. The three pointers go through unchecked, so the
    // caller must supply what the library expects.
    return slotAs<int32_t (*)(void*, const void*, void*)>(slots_, infoChunk)(chunk, trailer, info);
}

}  // namespace kz
