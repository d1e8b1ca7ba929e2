#pragma once
// The device list's scan: makes the device manager look again for drivers, interfaces and devices on a
// joinable worker thread. The thread writes only `failure`, which the GUI thread reads after the join.
#include <cstdint>
#include <optional>
#include <string>

#include <wx/thread.h>

#include "tools/common/DeviceManager.h"

// What made a scan fail: the exception's message and code, and the device manager's text for the code.
struct ScanFailure {
    std::string message;
    int32_t code = 0;
    std::string codeText;
};

class UpdateDeviceListThread : public wxThread {
public:
    explicit UpdateDeviceListThread(kzKESTO::acquire::DeviceManager& manager);
    ~UpdateDeviceListThread() override;

    kzKESTO::acquire::DeviceManager* deviceManager;  // not owned
    std::optional<ScanFailure> failure;

protected:
    ExitCode Entry() override;
};

// The log line of a failed scan.
std::string describeScanFailure(const ScanFailure& failure);
