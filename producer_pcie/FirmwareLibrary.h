#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Library.h"

// The loaded copy of a camera's firmware library with its sixteen entry points: the only road from the
// producer into the library. Not thread-safe by itself: the device that owns it guards every call.
namespace kz {

constexpr size_t firmwareEntryPointCount = 16;

// One entry of the table of known libraries.
struct FirmwareLibraryDescriptor {
    std::string libraryName;  // the base name in the table; the found path once bound
    const char* entryPointNames[firmwareEntryPointCount];
    VersionInfo minimumVersion;
};

// "kzOrbaQUILL.G" (board family 1) and "kzOrbaQUILL.T" (family 4); null when the name is neither.
const FirmwareLibraryDescriptor* findFirmwareLibraryDescriptor(const std::string& baseName);

class FirmwareLibrary {
public:
    // Loads the descriptor's library, checks its file version and binds every entry point by name; throws
    // ENewerFirmwareRequired or EExportedSymbolNotFound. isLoaded() is false when the file did not load.
    explicit FirmwareLibrary(const FirmwareLibraryDescriptor& descriptor);
    FirmwareLibrary(const FirmwareLibrary&) = delete;
    FirmwareLibrary& operator=(const FirmwareLibrary&) = delete;

    bool isLoaded() const { return library_.isLoaded(); }
    std::string path() const { return library_.path(); }
    // The entry point's address; throws EExportedSymbolNotFound naming libraryText (or the path when empty).
    void* resolveSymbol(const char* name, const std::string& libraryText) const;

    int32_t GenTLInterfaceKzEmbeddedInit(uint32_t deviceNumber, const char* instanceId) const;
    int32_t GenTLInterfaceKzEmbeddedCreate(uint32_t deviceNumber, const char* instanceId) const;
    int32_t GenTLInterfaceKzEmbeddedDisconnect() const;
    int32_t GenTLInterfaceKzEmbeddedDestroy() const;
    int32_t GenTLInterfaceKzEmbeddedDestroyWithoutAccess() const;
    int32_t GenTLInterfaceRead(uint32_t address, void* buffer, uint32_t length) const;
    int32_t GenTLInterfaceWrite(uint32_t address, const void* data, uint32_t length) const;
    int32_t GenTLInterfaceKzEmbeddedStreamChannelConfigure() const;
    int32_t StreamingManagerMSeq_Start() const;
    int32_t StreamingManagerMSeq_Stop(uint32_t timeout) const;
    int32_t GenTLInterfaceFetchEvent(void* event) const;
    int32_t GetDescriptionFile(void* record) const;
    int32_t GetCameraInfo(void* record) const;
    int32_t UpdateFirmware() const;
    int32_t GenTLInterfaceDeviceReset() const;
    int32_t ConstructInfoChunk(void* chunk, const void* trailer, void* info) const;

    // The resolved read entry point, for a caller that measures the frame around it.
    using ReadFunction = int32_t (*)(uint32_t, void*, uint32_t);
    ReadFunction readEntryPoint() const { return reinterpret_cast<ReadFunction>(slots_[4]); }

private:
    CLibrary library_;
    void* slots_[firmwareEntryPointCount] = {};
};

}  // namespace kz
