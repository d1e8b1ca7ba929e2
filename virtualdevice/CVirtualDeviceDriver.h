#pragma once

#include "driver/CDriver.h"

#include <memory>

namespace kz {

// The driver object of one opened virtual camera. Its constructor runs the device's whole start-up: the
// framework's lists, the device function object, the processing chain, the request template and array,
// the setting "Base", the stored system settings, the worker thread, the automatic setting load and the
// Update of every stage; the device is "Present" when it returns.
//
// Threads: constructed and destroyed on the thread of DriverInit and DriverClose.
class CVirtualDeviceDriver : public CDriver {
public:
    static constexpr int kCaptureBufferAlignment = 4096;

    // Raises the exception that stopped the start-up, after stopping what had started.
    explicit CVirtualDeviceDriver(DeviceBase& device);
    ~CVirtualDeviceDriver() override;

    // "FrameID" and "Gain_dB".
    bool IsRequestInfoFeatureSupported(int position) const override;
    std::unique_ptr<CProcHead> CreateProcHead(int listHandle) override;
    // "UserData" at position 10 of every request's "Info".
    void RegisterAdditionalRequestProperties(int requestTemplate, RequestInfoSwitches& switches) override;
    // The tap-sort stage, directly behind the flat-field correction.
    int CreateDeviceSpecificFuncObjects(std::vector<FuncObjInsertion>& insertions) override;
};

// DriverInit's way to open a virtual camera.
std::unique_ptr<CDriver> createVirtualDeviceDriver(DeviceBase& device);

}  // namespace kz
