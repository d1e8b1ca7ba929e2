#pragma once
// The device handlers' long device steps, each in a joinable worker thread that the GUI thread polls under a
// pulsing progress dialog (runDeviceWorker). A worker uses only what it was given, which the creator keeps
// alive and leaves alone until the join; results are written before the entry returns and read after the
// join, so no lock is taken.
//
// What a step raises is kept by the worker and raised again by runDeviceWorker on the creator's thread right
// after the join, so that a failed flash write or erase reaches the caller as if the step had run in place.
#include <exception>
#include <memory>

#include <wx/progdlg.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "tools/common/Component.h"
#include "tools/common/DevFileStream.h"
#include "tools/common/Device.h"
#include "tools/common/FunctionInterface.h"
#include "tools/common/GenICamFeatures.h"

class DeviceWorkerThread : public wxThread {
public:
    DeviceWorkerThread() : wxThread(wxTHREAD_JOINABLE) {}
    // Raises what the step raised; nothing when it ended normally.
    void rethrowFailure() const;

protected:
    virtual void run() = 0;

private:
    ExitCode Entry() final;
    std::exception_ptr failure_;
};

// Starts the worker, polls it every 100 ms (pulsing the dialog when there is one), joins it, sets the dialog
// to finalValue and raises what the worker raised.
void runDeviceWorker(DeviceWorkerThread& thread, wxProgressDialog* dialog, int finalValue);

// Deletes the "DeviceFirmware" file; the file operation's result goes to *result.
class EraseFlashThread : public DeviceWorkerThread {
public:
    EraseFlashThread(const kzKESTO::acquire::GenICam::FileAccessFeatures& fileAccess, int* result)
        : fileAccess_(fileAccess), result_(result) {}

protected:
    void run() override;

private:
    kzKESTO::acquire::GenICam::FileAccessFeatures fileAccess_;
    int* result_;  // the creator's
};

// Loads or saves the setting of that name through the device manager; its result code goes to *result.
class SettingThread : public DeviceWorkerThread {
public:
    SettingThread(const kzKESTO::acquire::FunctionInterface& functionInterface, const wxString& name,
                  int* result)
        : functionInterface_(functionInterface), name_(name), result_(result) {}

protected:
    kzKESTO::acquire::FunctionInterface functionInterface_;  // shares the creator's block
    wxString name_;
    int* result_;  // the creator's
};

class LoadSettingThread : public SettingThread {
public:
    using SettingThread::SettingThread;

protected:
    void run() override;
};

// A save that the device refuses with the storage flag 0x40000 is tried once more without it.
class SaveSettingThread : public SettingThread {
public:
    using SettingThread::SettingThread;

protected:
    void run() override;
};

// Rescans the device list every `step` seconds (on the platform clock) through a device manager of its own
// until the device's "State" reads present or `total` seconds are used up; the creator reads "State" after.
class RebootDeviceThread : public DeviceWorkerThread {
public:
    RebootDeviceThread(kzKESTO::acquire::Device* device, int totalSeconds, int stepSeconds)
        : device_(device), total_(totalSeconds), step_(stepSeconds) {}

protected:
    void run() override;

private:
    kzKESTO::acquire::Device* device_;  // the creator's
    int total_;
    int step_;
};

// Programs the uploaded "DeviceFirmware" into flash; the file operation's result stays in `result`.
class StoreToFlashThread : public DeviceWorkerThread {
public:
    explicit StoreToFlashThread(const kzKESTO::acquire::GenICam::FileAccessFeatures* fileAccess)
        : fileAccess_(fileAccess) {}

    int result = 0;

protected:
    void run() override;

private:
    const kzKESTO::acquire::GenICam::FileAccessFeatures* fileAccess_;  // the creator's
};

class UpdateBootProgrammerThread : public DeviceWorkerThread {
public:
    explicit UpdateBootProgrammerThread(const kzKESTO::acquire::Method& method) : method_(method) {}

    int result = 0;

protected:
    void run() override;

private:
    kzKESTO::acquire::Method method_;
};

// Closes the written device file, which makes the device check it; the stream's state tells the outcome.
class WaitForCloseThread : public DeviceWorkerThread {
public:
    explicit WaitForCloseThread(kzKESTO::acquire::GenICam::ODevFileStreamBase* stream) : stream_(stream) {}

protected:
    void run() override;

private:
    kzKESTO::acquire::GenICam::ODevFileStreamBase* stream_;  // the creator's
};
