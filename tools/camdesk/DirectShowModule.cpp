/*
 * Loads a library at run time, looks its entry points up by name and keeps them as function
 * pointers that are null when absent. The public calls test their own pointer first, so a call
 * before load, after unload or against a module lacking that function logs a message and returns a
 * fallback value. The module's functions answer 0 for success; other values are logged through the
 * owner. Listing registrations asks for the count, then queries serial and name for each index.
 */
#include "tools/camdesk/DirectShowModule.h"

#include <vector>

#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/ProgramStart.h"

namespace {

constexpr uint32_t kInfoSerial = 1;
constexpr uint32_t kInfoFriendlyName = 2;

// The cast is unchecked: Function has to match the signature the module really exports, or the
// call through it is undefined.
template <typename Function>
Function resolve(wxDynamicLibrary& library, const char* name) {
    // The module may lack any of them: a missing one is no error worth a box.
    return library.HasSymbol(name) ? reinterpret_cast<Function>(library.GetSymbol(name)) : nullptr;
}

}  // namespace

DirectShowModule::~DirectShowModule() {
    if (isLoaded())
        unload();
}

void DirectShowModule::load(const wxString& path) {
    wxString file = path;
    if (file.empty()) {
        // From the own folder, else by name through the loader's search: never the working directory.
        const wxString own = ownFolderFile(kModuleName);
        file = own.empty() ? wxString(kModuleName) : own;
    }
    library_ = std::make_unique<wxDynamicLibrary>();
    // The verbatim flag stops the toolkit from appending the platform's usual library extension to
    // a name that already ends in ".ax".
    if (!library_->Load(file, wxDL_NOW | wxDL_VERBATIM)) {
        // Dropping the object makes isLoaded answer false, and the lookups below are skipped.
        library_.reset();
        return;
    }
    // The lookups are independent, so one missing function disables its own call and leaves the
    // others usable.
    getDeviceCount_ = resolve<GetDeviceCount>(*library_, "DSA_GetDeviceCount");
    getDeviceInfo_ = resolve<GetDeviceInfo>(*library_, "DSA_GetDeviceInfo");
    registerDevice_ = resolve<RegisterDevice>(*library_, "DSA_RegisterDevice");
    unregisterDevice_ = resolve<UnregisterDevice>(*library_, "DSA_UnregisterDevice");
    registerAllDevices_ = resolve<AllDevices>(*library_, "DSA_RegisterAllDevices");
    unregisterAllDevices_ = resolve<AllDevices>(*library_, "DSA_UnregisterAllDevices");
}

void DirectShowModule::unload() {
    // The pointers lead into the library's code and would dangle once it is released, so they are
    // cleared before the reset. Calling this with nothing loaded changes nothing.
    getDeviceCount_ = nullptr;
    getDeviceInfo_ = nullptr;
    registerDevice_ = nullptr;
    unregisterDevice_ = nullptr;
    registerAllDevices_ = nullptr;
    unregisterAllDevices_ = nullptr;
    library_.reset();
}

size_t DirectShowModule::getRegisteredDevices(std::map<std::string, std::string>& registrations) {
    // Cleared before the first check, so the caller gets an empty map rather than old entries when
    // the function is missing.
    registrations.clear();
    if (!getDeviceCount_) {
        owner_->appendLogError("DSA_GetDeviceCount function not available.\n");
        return 0;
    }
    // Starts at 0, so the loop does not run if a failing call leaves it untouched.
    uint32_t count = 0;
    if (const int32_t status = getDeviceCount_(&count))
        owner_->appendLogError(
            wxString::Format("DSA_GetDeviceCount function returned an error: %d.\n", status));
    for (uint32_t i = 0; i < count; ++i) {
        const std::string serial = getDeviceInfo(i, kInfoSerial);
        const std::string name = getDeviceInfo(i, kInfoFriendlyName);
        // A failed query comes back as an empty string and drops just that device: of three
        // devices, one without a name, two are entered.
        if (!serial.empty() && !name.empty())
            registrations.emplace(serial, name);
    }
    return registrations.size();
}

std::string DirectShowModule::getDeviceInfo(uint32_t index, uint32_t type) {
    if (!getDeviceInfo_) {
        owner_->appendLogError("DSA_GetDeviceInfo function not available.\n");
        return std::string();
    }
    int64_t size = 0;
    // The first call passes no buffer and asks for the size alone. An answer of 5 leads to a
    // buffer of 6 bytes, and the second call receives the same size variable again.
    int32_t status = getDeviceInfo_(index, type, nullptr, &size, 0);
    if (status == 0 && size > 0) {
        // One zero byte beyond the size: an answer without its own ends there instead of past the buffer.
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
        status = getDeviceInfo_(index, type, buffer.data(), &size, 0);
        // Built from the pointer, so the text ends at the first zero byte and the padding is not
        // part of it.
        if (status == 0)
            return std::string(buffer.data());
    }
    // A status of 0 with a size of 0 also arrives here: the value is empty, and nothing is logged.
    if (status != 0)
        owner_->appendLogError(
            wxString::Format("DSA_GetDeviceInfo function returned an error: %d.\n", status));
    return std::string();
}

int DirectShowModule::registerAllDevices() {
    // A missing function is logged but answers 0, the same value as success; registerDevice
    // answers -1 in that case.
    if (!registerAllDevices_) {
        owner_->appendLogError("DSA_RegisterAllDevices function not available.\n");
        return 0;
    }
    const int32_t status = registerAllDevices_(0);
    if (status != 0)
        owner_->appendLogError(
            wxString::Format("DSA_RegisterAllDevices function returned an error: %d.\n", status));
    return status;
}

int DirectShowModule::unregisterAllDevices() {
    if (!unregisterAllDevices_) {
        owner_->appendLogError("DSA_UnregisterAllDevices function not available.\n");
        return 0;
    }
    const int32_t status = unregisterAllDevices_(0);
    if (status != 0)
        owner_->appendLogError(
            wxString::Format("DSA_UnregisterAllDevices function returned an error: %d.\n", status));
    return status;
}

int DirectShowModule::registerDevice(int32_t deviceID, const std::string& product,
                                     const std::string& friendlyName, const std::string& serial,
                                     const std::string& family) {
    if (!registerDevice_) {
        owner_->appendLogError("DSA_RegisterDevice function not available.\n");
        return -1;
    }
    // The friendly name is expected in multibyte form already. The pointers are valid while the
    // argument strings live, and a zero byte inside a string would end it early.
    const int32_t status =
        registerDevice_(deviceID, product.c_str(), friendlyName.c_str(), serial.c_str(), family.c_str());
    if (status != 0)
        owner_->appendLogError(
            wxString::Format("DSA_RegisterDevice function returned an error: %d.\n", status));
    return status;
}
