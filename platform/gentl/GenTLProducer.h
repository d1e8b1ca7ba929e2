#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gentl/GenTLApi.h"

// A GenTL consumer's view of a producer: the .cti found through "GENICAM_GENTL64_PATH", every export of
// GenTLApi.h resolved by name, and RAII owners of what a consumer opens. Not thread-safe itself; the
// producer's exports are.
namespace gentl {

// Every export of GenTLApi.h.
#define KZ_GENTL_EXPORT_NAMES(X)  \
    X(GCInitLib)                  \
    X(GCCloseLib)                 \
    X(GCGetInfo)                  \
    X(GCGetLastError)             \
    X(GCReadPort)                 \
    X(GCWritePort)                \
    X(GCReadPortStacked)          \
    X(GCWritePortStacked)         \
    X(GCGetPortURL)               \
    X(GCGetPortInfo)              \
    X(GCGetNumPortURLs)           \
    X(GCGetPortURLInfo)           \
    X(GCRegisterEvent)            \
    X(GCUnregisterEvent)          \
    X(EventGetData)               \
    X(EventGetDataInfo)           \
    X(EventGetInfo)               \
    X(EventFlush)                 \
    X(EventKill)                  \
    X(TLOpen)                     \
    X(TLClose)                    \
    X(TLGetInfo)                  \
    X(TLGetNumInterfaces)         \
    X(TLGetInterfaceID)           \
    X(TLGetInterfaceInfo)         \
    X(TLOpenInterface)            \
    X(TLUpdateInterfaceList)      \
    X(IFClose)                    \
    X(IFGetInfo)                  \
    X(IFGetNumDevices)            \
    X(IFGetDeviceID)              \
    X(IFUpdateDeviceList)         \
    X(IFGetDeviceInfo)            \
    X(IFOpenDevice)               \
    X(IFGetParentTL)              \
    X(DevGetPort)                 \
    X(DevGetNumDataStreams)       \
    X(DevGetDataStreamID)         \
    X(DevOpenDataStream)          \
    X(DevGetInfo)                 \
    X(DevClose)                   \
    X(DevGetParentIF)             \
    X(DSAnnounceBuffer)           \
    X(DSAllocAndAnnounceBuffer)   \
    X(DSAnnounceCompositeBuffer)  \
    X(DSFlushQueue)               \
    X(DSStartAcquisition)         \
    X(DSStopAcquisition)          \
    X(DSGetInfo)                  \
    X(DSGetBufferID)              \
    X(DSClose)                    \
    X(DSRevokeBuffer)             \
    X(DSQueueBuffer)              \
    X(DSGetBufferInfo)            \
    X(DSGetBufferInfoStacked)     \
    X(DSGetBufferChunkData)       \
    X(DSGetParentDev)             \
    X(DSGetNumBufferParts)        \
    X(DSGetBufferPartInfo)        \
    X(DSGetBufferPartInfoStacked) \
    X(DSGetNumFlows)              \
    X(DSGetFlowInfo)              \
    X(DSGetNumBufferSegments)     \
    X(DSGetBufferSegmentInfo)

struct GenTLFunctions {
#define KZ_GENTL_FUNCTION_POINTER(name) P##name name = nullptr;
    KZ_GENTL_EXPORT_NAMES(KZ_GENTL_FUNCTION_POINTER)
#undef KZ_GENTL_FUNCTION_POINTER
};

// The first file of that name in the entries of "GENICAM_GENTL64_PATH" (split at ':'): an entry is a
// directory holding it or the file itself. Empty when none.
std::string findInGenTLPath(const std::string& fileName);

class Producer {
public:
    // Loads the file with its own symbols (RTLD_LOCAL) and resolves every export; std::runtime_error names
    // the loader's reason or every missing export.
    explicit Producer(const std::string& path);
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    ~Producer();

    const GenTLFunctions& api() const { return api_; }
    const GenTLFunctions* operator->() const { return &api_; }
    // A further export by name (the maker's), null when missing.
    void* resolve(const char* name) const;
    const std::string& path() const { return path_; }

private:
    void* handle_;
    std::string path_;
    GenTLFunctions api_;
};

// GCInitLib for its lifetime: GCCloseLib when it goes.
class Library {
public:
    explicit Library(const Producer& producer);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();
    GC_ERROR initResult() const { return result_; }

private:
    const Producer& producer_;
    GC_ERROR result_;
};

// An open system: TLClose when it goes (unless released).
class System {
public:
    explicit System(const Producer& producer);
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    ~System();
    TL_HANDLE handle() const { return handle_; }
    GC_ERROR openResult() const { return result_; }
    // Closes now; the code of TLClose.
    GC_ERROR close();

private:
    const Producer& producer_;
    TL_HANDLE handle_ = nullptr;
    GC_ERROR result_;
};

// The thread's last error of the producer, code and text.
struct LastError {
    GC_ERROR code = 0;
    std::string text;
};
LastError lastError(const Producer& producer);

}  // namespace gentl
