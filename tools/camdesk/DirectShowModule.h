#pragma once
// The DirectShow module "dshowbridge.ax", loaded at run time and driven through its six functions: which
// devices are registered under which friendly names, registering all or one, unregistering all. Missing
// module or entry points are reported in the owner's log at each call. Thread-bound to the GUI thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <wx/dynlib.h>

class DeviceConfigureFrame;

class DirectShowModule {
public:
    static constexpr const char* kModuleName = "dshowbridge.ax";

    explicit DirectShowModule(DeviceConfigureFrame* owner) : owner_(owner) {}
    DirectShowModule(const DirectShowModule&) = delete;
    DirectShowModule& operator=(const DirectShowModule&) = delete;
    ~DirectShowModule();

    // From camdesk's own folder when the file is there, else by name through the loader's standard search,
    // never from the working directory; a failed load is the toolkit's to report. A path loads that file.
    void load(const wxString& path = wxString());
    bool isLoaded() const { return library_ && library_->IsLoaded(); }
    void unload();

    // Serial numbers to friendly names (a serial registered twice keeps its first name); the entry count.
    size_t getRegisteredDevices(std::map<std::string, std::string>& registrations);
    // Type 1 the serial number, 2 the friendly name; empty after a failure.
    std::string getDeviceInfo(uint32_t index, uint32_t type);
    int registerAllDevices();
    int unregisterAllDevices();
    // -1 without the entry point.
    int registerDevice(int32_t deviceID, const std::string& product, const std::string& friendlyName,
                       const std::string& serial, const std::string& family);

private:
    using GetDeviceCount = int32_t (*)(uint32_t*);
    using GetDeviceInfo = int32_t (*)(uint32_t, uint32_t, char*, int64_t*, int32_t);
    using RegisterDevice = int32_t (*)(int32_t, const char*, const char*, const char*, const char*);
    using UnregisterDevice = int32_t (*)(const char*);
    using AllDevices = int32_t (*)(int32_t);

    DeviceConfigureFrame* owner_;  // not owned; receives every message
    std::unique_ptr<wxDynamicLibrary> library_;
    GetDeviceCount getDeviceCount_ = nullptr;
    GetDeviceInfo getDeviceInfo_ = nullptr;
    RegisterDevice registerDevice_ = nullptr;
    UnregisterDevice unregisterDevice_ = nullptr;  // resolved, called by no command
    AllDevices registerAllDevices_ = nullptr;
    AllDevices unregisterAllDevices_ = nullptr;
};
