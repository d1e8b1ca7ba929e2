/*
 * Runs slow device operations on worker threads and brings their failures back to the thread that
 * started them. runDeviceWorker starts and joins a worker; in between, Entry calls the run() of
 * the concrete class and keeps whatever it throws. Result codes travel separately, through a
 * pointer or a public member, so a step can end without an exception and still report an error
 * code. The file operations set their selectors first, because the execute command acts on what is
 * selected at that moment.
 */
#include "tools/camdesk/handlers/WorkerThreads.h"

#include "platform/devhub/devhub.h"
#include "platform/win32/Clock.h"
#include "tools/camdesk/ThreadWithProgress.h"
#include "tools/common/DeviceManager.h"

namespace {

constexpr int kPollMs = 100;
constexpr const char* kDeviceFirmwareFile = "DeviceFirmware";
// Storage flags of the device manager's setting calls: the name is a file; the save first asks for more.
constexpr int32_t kSettingFileFlags = 0x1000;
constexpr int32_t kSaveFirstFlags = 0xC1000;
// The first flags less 0x40000: 0xC1000 - 0x40000 = 0x81000.
constexpr int32_t kSaveRetryFlags = 0x81000;
constexpr int32_t kSettingScope = 1;

// The driver handle of the interface's device, asked of the device manager when the object holds none yet.
HOBJ driverOf(const kzKESTO::acquire::FunctionInterface& functionInterface) {
    const kzKESTO::acquire::Device* device = functionInterface.interfaceData().device;
    HOBJ driver = device->hDrv();
    // A handle the device object already holds is used as it is; the device manager is asked only
    // for INVALID_ID.
    if (driver == kzKESTO::acquire::INVALID_ID)
        devhubGetDriverHandle(device->hDev(), &driver);
    return driver;
}

}  // namespace

wxThread::ExitCode DeviceWorkerThread::Entry() {
    try {
        run();
    } catch (...) {
        // Kept here because the creator's try blocks cannot catch what is thrown on another
        // thread.
        failure_ = std::current_exception();
    }
    return nullptr;
}

void DeviceWorkerThread::rethrowFailure() const {
    if (failure_)
        std::rethrow_exception(failure_);
}

void runDeviceWorker(DeviceWorkerThread& thread, wxProgressDialog* dialog, int finalValue) {
    runThreadWithProgress(thread, dialog, kPollMs, finalValue);
    // Must follow the join: failure_ is written by the worker without a lock.
    thread.rethrowFailure();
}

void EraseFlashThread::run() {
    fileAccess_.fileSelector.writeS(kDeviceFirmwareFile);
    fileAccess_.fileOperationSelector.writeS("Delete");
    *result_ = fileAccess_.fileOperationExecute.call();
}

void LoadSettingThread::run() {
    const std::string name(name_.mb_str(wxConvLibc));
    *result_ =
        devhubLoadSetting(driverOf(functionInterface_), name.c_str(), kSettingFileFlags, kSettingScope);
}

void SaveSettingThread::run() {
    // The converted name is a local object, so the pointer from c_str() stays valid for both save
    // attempts.
    const std::string name(name_.mb_str(wxConvLibc));
    const HOBJ driver = driverOf(functionInterface_);
    *result_ = devhubSaveSetting(driver, name.c_str(), kSaveFirstFlags, kSettingScope);
    if (*result_ != 0)
        *result_ = devhubSaveSetting(driver, name.c_str(), kSaveRetryFlags, kSettingScope);
}

void RebootDeviceThread::run() {
    kzKESTO::acquire::DeviceManager manager;
    // The wait in clock ticks: seconds times ticks per second.
    const int64_t stepCounts = static_cast<int64_t>(step_) * win32::queryPerformanceFrequency();
    // Each round waits first and scans afterwards, so a total of 60 with a step of 5 gives at most
    // 12 scans, the first after 5 seconds. Only the waits are counted, not the time the scans
    // take. step_ must be above 0, or elapsed would never reach total_.
    for (int elapsed = 0; elapsed < total_; elapsed += step_) {
        win32::sleepUntil(win32::queryPerformanceCounter() + stepCounts);
        manager.updateDeviceList();
        if (device_->state.read() == kzKESTO::acquire::dsPresent)
            return;
    }
}

void StoreToFlashThread::run() {
    // Only the operation is selected here; the file selector stays as the creator left it and must
    // already name the uploaded file.
    fileAccess_->fileOperationSelector.writeS("KzFlashWrite");
    result = fileAccess_->fileOperationExecute.call();
}

void UpdateBootProgrammerThread::run() {
    result = method_.call();
}

void WaitForCloseThread::run() {
    stream_->close();
}
