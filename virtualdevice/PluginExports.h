#pragma once

#include "foundation/ErrorCodes.h"

#include <cstdint>
#include <memory>

class LogMsgWriter;

namespace kz {

class CDriver;
class DeviceBase;

// Driver parameters of the plug-in. The virtual camera supports none: both operations answer -2120.
class DriverConfigurator {
public:
    explicit DriverConfigurator(LogMsgWriter* logWriter) : m_logWriter(logWriter) {}
    DriverConfigurator(const DriverConfigurator&) = delete;
    DriverConfigurator& operator=(const DriverConfigurator&) = delete;
    virtual ~DriverConfigurator() = default;

    // Guard the operations below: a raised exception is logged and becomes its code.
    int32_t GetParam(int32_t a, int32_t b, void* c, void* d, void* e, void* f);
    // A null value pointer c gives -2112 without asking the operation.
    int32_t SetParam(int32_t a, int32_t b, const void* c, void* d);

protected:
    virtual int32_t DoGetParam(int32_t, int32_t, void*, void*, void*, void*) {
        return errc::unknownDriverParameter;
    }
    virtual int32_t DoSetParam(int32_t, int32_t, const void*, void*) { return errc::unknownDriverParameter; }

private:
    LogMsgWriter* m_logWriter;  // the plug-in's; not owned
};

// The six operations behind the plug-in's exports, with the plug-in's process-wide state: the enumerator
// (from the first DriverEnum to DriverEnumClose) and the open drivers. The host calls DriverEnum,
// DriverInit and DriverEnumClose one at a time and DriverEnumClose after the last DriverClose; the plug-in
// takes no lock of its own.
namespace plugin {

int32_t DriverEnum(int32_t hostList);
// errc::unknownDevice when the device matches no enumerated serial or DriverEnum has not come first;
// errc::missingArgument without a place for the handle.
int32_t DriverInit(int32_t deviceList, int32_t* driverData);
// errc::notAnOpenDriver for a handle that is not the "DriverData" list of a driver this plug-in opened.
int32_t DriverClose(int32_t driverData);
int32_t DriverEnumClose();
int32_t DriverGetParam(int32_t a, int32_t b, void* c, void* d, void* e, void* f);
int32_t DriverSetParam(int32_t a, int32_t b, const void* c, void* d);

// The plug-in log writer "phantomcam".
LogMsgWriter& logWriter();

// How DriverInit opens a device: the plug-in installs the virtual camera's driver when it loads; tests put
// a driver of their own in its place. Returns the factory installed before.
using DriverFactory = std::unique_ptr<CDriver> (*)(DeviceBase& device);
DriverFactory setDriverFactory(DriverFactory factory);

// Number of drivers open now.
size_t openDriverCount();

// The library unloads: the enumerator and the log writer go, unless a driver is still open.
void unload();

}  // namespace plugin
}  // namespace kz
