#pragma once
// The DirectShow module, loaded at run time. No module is found on this platform yet: nothing registers.
#include <map>

#include <wx/string.h>

class DirectShowModule {
public:
    DirectShowModule() = default;
    DirectShowModule(const DirectShowModule&) = delete;
    DirectShowModule& operator=(const DirectShowModule&) = delete;
    bool isLoaded() const { return false; }
    void unload() {}
    void registerAllDevices() {}
    void unregisterAllDevices() {}
    // Serial numbers of the registered devices with their friendly names.
    std::map<wxString, wxString> getRegisteredDevices() const { return {}; }
};
