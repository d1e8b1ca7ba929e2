/*
 * Carries out the plug-in's entry operations: enumerating devices, opening and closing drivers,
 * and passing on driver parameters. They share one PluginState on the heap, reached through
 * state(), which creates it when absent. DriverEnum must come before DriverInit, which looks its
 * device up in the enumerator; DriverInit hands out the handle of the driver's data list, and
 * DriverClose finds the driver again from that handle. Enumeration, opening and the parameter
 * calls log a raised Ekz and turn it into a return value.
 */
#include "virtualdevice/PluginExports.h"

#include "driver/CDriver.h"
#include "foundation/Component.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "virtualdevice/VirtualDeviceEnumerator.h"

#include <exception>
#include <set>

namespace kz {

namespace {

// Process-wide state of the plug-in, built when the library loads.
struct PluginState {
    // Declared first and so destroyed last: the enumerator is given a pointer to this writer.
    LogMsgWriter writer{"phantomcam", "kzDebugFlags.kzd"};
    std::unique_ptr<VirtualDeviceEnumerator> enumerator;
    std::set<CDriver*> openDrivers;  // owned: created by DriverInit, deleted by DriverClose
    plugin::DriverFactory factory =
        nullptr;  // the plug-in puts the virtual camera's driver here when it loads
};

// Made on first use (the plug-in's load installs its driver factory). The library's unload frees it unless
// drivers are still open: their threads may still log, so it then stays for the rest of the process.
// A plain pointer: nothing frees it behind the open drivers' back when the process ends.
PluginState*& stateSlot() {
    // Handed out by reference, so that state() can fill the pointer and unload() can set it back
    // to null.
    static PluginState* s = nullptr;
    return s;
}

PluginState& state() {
    PluginState*& s = stateSlot();
    if (s == nullptr)
        s = new PluginState;
    return *s;
}

// The object registered as user data of "GetInstance@p" (entry 4 of "Methods", entry 2 of "DriverData").
void* driverOfDriverData(int32_t driverData) {
    // Goes from a list to its first child and from there to the entry at position. A failed step
    // gives FEAT_NO_HANDLE, which the lambda also accepts as input, so the two lookups below nest
    // without a check in between.
    auto entry = [](int32_t list, uint16_t position) -> int32_t {
        if (list == FEAT_NO_HANDLE || !Component(list).isValidHandle())
            return FEAT_NO_HANDLE;
        const int32_t first = Component(list).firstChild();
        if (first == FEAT_NO_HANDLE)
            return FEAT_NO_HANDLE;
        const int32_t h = Component(first).listEntry(position);
        return Component(h).isValidHandle() ? h : FEAT_NO_HANDLE;
    };
    const int32_t getInstance = entry(entry(driverData, ddeMethods), dmGetInstance);
    if (getInstance == FEAT_NO_HANDLE)
        return nullptr;
    FeatInfoRecord out{};
    // The value is read as an address only when the call succeeded and the record really holds a
    // pointer.
    if (FeatGetObjectPointer(getInstance, 0, 0, &out, FEAT_ACCESS_OWNER) != FEAT_OK ||
        out.kind != FEAT_TYPE_PTR) {
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<intptr_t>(out.value));
}

}  // namespace

int32_t DriverConfigurator::GetParam(int32_t a, int32_t b, void* c, void* d, void* e, void* f) {
    try {
        return DoGetParam(a, b, c, d, e, f);
    } catch (const Ekz& x) {
        m_logWriter->logError("%s(%d): Exception: %s(%d)\n", "kz::DriverConfigurator::GetParam", __LINE__,
                              x.getErrorString().c_str(), x.getErrorCode());
        return x.getErrorCode();
    }
}

int32_t DriverConfigurator::SetParam(int32_t a, int32_t b, const void* c, void* d) {
    if (c == nullptr)
        return errc::parameterMissing;
    try {
        return DoSetParam(a, b, c, d);
    } catch (const Ekz& x) {
        m_logWriter->logError("%s(%d): Exception: %s(%d)\n", "kz::DriverConfigurator::SetParam", __LINE__,
                              x.getErrorString().c_str(), x.getErrorCode());
        return x.getErrorCode();
    }
}

namespace plugin {

LogMsgWriter& logWriter() {
    return state().writer;
}

DriverFactory setDriverFactory(DriverFactory factory) {
    // Creates the state if there is none yet. The factory matters only to later DriverInit calls;
    // drivers already open are not touched.
    DriverFactory previous = state().factory;
    state().factory = factory;
    return previous;
}

size_t openDriverCount() {
    return state().openDrivers.size();
}

void unload() {
    PluginState*& s = stateSlot();
    if (s == nullptr || !s->openDrivers.empty())
        return;
    // A later call of state() would build a new PluginState, whose factory is null until
    // setDriverFactory is called again.
    delete s;
    s = nullptr;
}

int32_t DriverEnum(int32_t hostList) {
    PluginState& s = state();
    try {
        // hostList counts only when the enumerator is made; later calls reuse the existing one
        // until DriverEnumClose drops it. If the constructor throws, the pointer stays null and
        // the next call tries again.
        if (!s.enumerator)
            s.enumerator = std::make_unique<VirtualDeviceEnumerator>(hostList, &s.writer);
        return s.enumerator->Enumerate();
    } catch (const Ekz& e) {
        s.writer.logError("%s(%s): Exception: %s(%d)\n", "DriverEnum", "VirtualDeviceEnumerator",
                          e.getErrorString().c_str(), e.getErrorCode());
        return 0;
    } catch (const std::exception& e) {
        s.writer.logError("%s(%s): Exception: %s(%d)\n", "DriverEnum", "VirtualDeviceEnumerator", e.what(),
                          EInternalError::errorCode);
        return 0;
    }
}

int32_t DriverInit(int32_t deviceList, int32_t* driverData) {
    if (driverData == nullptr)
        return errc::missingArgument;
    PluginState& s = state();
    try {
        const std::string serial = Component(deviceList).name();
        DeviceBase* device = s.enumerator ? s.enumerator->FindDevice(serial) : nullptr;
        // A matching name is not enough: the handle must also be the device's own list, so another
        // list of the same name does not open it.
        if (device == nullptr || device->GetDeviceList() != deviceList) {
            s.writer.logError("%s(%s): Exception: %s(%d)\n", "DriverInit", "phantomcam",
                              s.enumerator ? "The device list belongs to no enumerated device"
                                           : "No device has been enumerated yet",
                              errc::unknownDevice);
            return errc::unknownDevice;
        }
        if (s.factory == nullptr)
            throw EInternalError("No driver can be made for this device");
        std::unique_ptr<CDriver> driver = s.factory(*device);
        const int32_t data = driver->GetDriverDataList();
        // Inserted while the unique_ptr still owns the driver: if the insertion throws, the driver
        // is deleted and *driverData stays as it was. After release() the set is the owner.
        s.openDrivers.insert(driver.get());
        driver.release();
        *driverData = data;
        return 0;
    } catch (const Ekz& e) {
        s.writer.logError("%s(%s): Exception: %s(%d)\n", "DriverInit", "phantomcam",
                          e.getErrorString().c_str(), e.getErrorCode());
        return e.getErrorCode();
    } catch (const std::exception& e) {
        s.writer.logError("%s(%s): Exception: %s(%d)\n", "DriverInit", "phantomcam", e.what(),
                          EInternalError::errorCode);
        return EInternalError::errorCode;
    }
}

int32_t DriverClose(int32_t driverData) {
    PluginState& s = state();
    // Only a pointer this plug-in handed out is deleted, and only through the list it was opened with.
    auto* candidate = static_cast<CDriver*>(driverOfDriverData(driverData));
    // The lookup compares addresses only. The candidate is dereferenced after it was found among
    // the open drivers, so the order of these conditions must stay.
    const auto it = s.openDrivers.find(candidate);
    if (candidate == nullptr || it == s.openDrivers.end() || (*it)->GetDriverDataList() != driverData) {
        s.writer.logError("%s: %s(%d)\n", "DriverClose",
                          "The handle is not the \"DriverData\" list of an open driver",
                          errc::notAnOpenDriver);
        return errc::notAnOpenDriver;
    }
    // Erased before the deletion, so the set holds no dangling pointer while the destructor runs.
    s.openDrivers.erase(it);
    delete candidate;
    return 0;
}

int32_t DriverEnumClose() {
    PluginState& s = state();
    if (!s.openDrivers.empty()) {
        // The drivers use the device objects that go with the enumerator.
        s.writer.logWarning("%s: %zu driver(s) still open; closing them first.\n", "DriverEnumClose",
                            s.openDrivers.size());
        // Deleting the objects leaves the set's elements in place, so the loop stays valid;
        // clear() then drops the dangling pointers.
        for (CDriver* driver : s.openDrivers)
            delete driver;
        s.openDrivers.clear();
    }
    // The next DriverEnum makes a new enumerator from the hostList it is given.
    s.enumerator.reset();
    return 0;
}

int32_t DriverGetParam(int32_t a, int32_t b, void* c, void* d, void* e, void* f) {
    // Made anew for each call, as it holds nothing but the pointer to the writer.
    DriverConfigurator configurator(&state().writer);
    return configurator.GetParam(a, b, c, d, e, f);
}

int32_t DriverSetParam(int32_t a, int32_t b, const void* c, void* d) {
    DriverConfigurator configurator(&state().writer);
    return configurator.SetParam(a, b, c, d);
}

}  // namespace plugin
}  // namespace kz
