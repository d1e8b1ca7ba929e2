#pragma once
// The DirectShow module, loaded at run time. No module is found on this platform yet: nothing registers.
class DirectShowModule {
public:
    DirectShowModule() = default;
    DirectShowModule(const DirectShowModule&) = delete;
    DirectShowModule& operator=(const DirectShowModule&) = delete;
    bool isLoaded() const { return false; }
    void unload() {}
    void registerAllDevices() {}
    void unregisterAllDevices() {}
};
