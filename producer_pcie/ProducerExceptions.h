#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "foundation/ErrorCodes.h"
#include "foundation/Exceptions.h"
#include "platform/gentl/GenTLApi.h"

// The producer's branches of the exception family. The export frame turns a kz::ETransportLayer into its
// own GenTL code and every other kz::Ekz into GC_ERR_ERROR, so a thrower picks the class whose code the
// consumer must see. The root, kz::EDriver and kz::EExportedSymbolNotFound are the foundation's.
namespace kz {

// Base of the GenTL error classes: its code is a GenTL code.
class ETransportLayer : public Ekz {
public:
    ETransportLayer(std::string message, int32_t code) : Ekz(std::move(message), code) {}
};

#define KZ_TL_EXCEPTION(Name, Code)                                                    \
    class Name : public ETransportLayer {                                              \
    public:                                                                            \
        static constexpr int32_t errorCode = (Code);                                   \
        explicit Name(std::string message) : ETransportLayer(std::move(message), errorCode) {} \
    }

KZ_TL_EXCEPTION(ETLGeneralError, GC_ERR_ERROR);
KZ_TL_EXCEPTION(ETLModuleNotInitialised, GC_ERR_NOT_INITIALIZED);
KZ_TL_EXCEPTION(ETLNotImplemented, GC_ERR_NOT_IMPLEMENTED);
KZ_TL_EXCEPTION(ETLResourceAlreadyInUse, GC_ERR_RESOURCE_IN_USE);
KZ_TL_EXCEPTION(ETLAccessDenied, GC_ERR_ACCESS_DENIED);
KZ_TL_EXCEPTION(ETLInvalidHandle, GC_ERR_INVALID_HANDLE);
KZ_TL_EXCEPTION(ETLInvalidID, GC_ERR_INVALID_ID);
KZ_TL_EXCEPTION(ETLNoData, GC_ERR_NO_DATA);
KZ_TL_EXCEPTION(ETLInvalidParameter, GC_ERR_INVALID_PARAMETER);
KZ_TL_EXCEPTION(ETLIOError, GC_ERR_IO);
KZ_TL_EXCEPTION(ETLTimeout, GC_ERR_TIMEOUT);
KZ_TL_EXCEPTION(ETLInvalidBuffer, GC_ERR_INVALID_BUFFER);
KZ_TL_EXCEPTION(ETLResourceOrDataNotAvailable, GC_ERR_NOT_AVAILABLE);
KZ_TL_EXCEPTION(ETLInvalidAddress, GC_ERR_INVALID_ADDRESS);
KZ_TL_EXCEPTION(ETLBufferTooSmall, GC_ERR_BUFFER_TOO_SMALL);
KZ_TL_EXCEPTION(ETLInvalidIndex, GC_ERR_INVALID_INDEX);
KZ_TL_EXCEPTION(ETLParsingChunkData, GC_ERR_PARSING_CHUNK_DATA);
KZ_TL_EXCEPTION(ETLBusy, GC_ERR_BUSY);

#undef KZ_TL_EXCEPTION

// Failures of the producer's handle and registration tables.
class EHandleManager : public Ekz {
public:
    EHandleManager(std::string message, int32_t code) : Ekz(std::move(message), code) {}
};

// A slot table that already holds its 65535 slots.
class EContainerFull : public EHandleManager {
public:
    static constexpr int32_t errorCode = -1;
    EContainerFull() : EHandleManager("Can't store any more data", errorCode) {}
    explicit EContainerFull(std::string message) : EHandleManager(std::move(message), errorCode) {}
};

// An object to unregister or look up that is not in its table.
class EInvalidInputData : public EHandleManager {
public:
    static constexpr int32_t errorCode = -1;
    EInvalidInputData() : EHandleManager("object is not registered", errorCode) {}
    explicit EInvalidInputData(std::string message) : EHandleManager(std::move(message), errorCode) {}
};

// Failures of a camera's firmware library; the thrower passes the code.
class EFWLib : public Ekz {
public:
    EFWLib(std::string message, int32_t code) : Ekz(std::move(message), code) {}
};

class ENewerFirmwareRequired : public EFWLib {
public:
    static constexpr int32_t errorCode = errc::libraryFeaturesUnsupported;
    explicit ENewerFirmwareRequired(const std::string& component)
        : EFWLib("A newer version of " + component +
                     " is required to work with this version of the device manager.",
                 errorCode) {}
};

}  // namespace kz
