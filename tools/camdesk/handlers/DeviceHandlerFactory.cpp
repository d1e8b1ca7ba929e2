// The frame's table of families and their handlers, and the handlers' own constant answers.
#include "tools/camdesk/handlers/DeviceHandler.h"
#include "tools/camdesk/handlers/DeviceHandler3rdParty.h"
#include "tools/camdesk/handlers/DeviceHandlerBASALT.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaDevice.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaQUILL.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaTARN.h"
#include "tools/camdesk/handlers/FamilyRecognition.h"

namespace {

// Gives each handler class a plain function of the same signature, so its address can be stored in
// the table as a HandlerFactory.
template <typename Handler>
std::unique_ptr<DeviceHandler> make(kzKESTO::acquire::Device* device) {
    return std::make_unique<Handler>(device);
}

// The second brand's devices: the RIDGE-X test first, the TARN3 test only when it fails.
std::unique_ptr<DeviceHandler> makeZNQ(kzKESTO::acquire::Device* device) {
    if (isOrbaRIDGEXDevice(device))
        return std::make_unique<DeviceHandlerOrbaRIDGE>(device);
    if (isOrbaTARN3Device(device))
        return std::make_unique<DeviceHandlerOrbaTARN3>(device);
    // A device that passes neither test gets no handler, and createDeviceHandler hands this null
    // on to its caller.
    return nullptr;
}

}  // namespace

// The keys must equal the device's family text exactly, including case and the blank in "ZNQ CA".
// Several families can share a class: kzOrbaCEDAR uses the RIDGE handler, whose constructor then
// picks the archive from the product name.
HandlerFactories makeHandlerFactories() {
    HandlerFactories factories;
    addHandlerFactory(factories, "GigEVisionDevice", &make<DeviceHandler3rdParty>);
    addHandlerFactory(factories, "USB3VisionDevice", &make<DeviceHandler3rdParty>);
    addHandlerFactory(factories, "kzOrbaRIDGE", &make<DeviceHandlerOrbaRIDGE>);
    addHandlerFactory(factories, "kzOrbaTARN", &make<DeviceHandlerOrbaTARN>);
    addHandlerFactory(factories, "kzOrbaTARN3", &make<DeviceHandlerOrbaTARN3>);
    addHandlerFactory(factories, "kzOrbaQUILL", &make<DeviceHandlerOrbaQUILL>);
    addHandlerFactory(factories, "kzOrbaCEDAR", &make<DeviceHandlerOrbaRIDGE>);
    addHandlerFactory(factories, "kzBASALT", &make<DeviceHandlerBASALT>);
    // Here the family alone does not settle the class, so makeZNQ examines the device itself.
    addHandlerFactory(factories, "ZNQ CA", &makeZNQ);
    return factories;
}

DeviceHandlerOrbaTARN::DeviceHandlerOrbaTARN(kzKESTO::acquire::Device* device)
    : DeviceHandler3rdParty(device) {
    // Set in the body because a member of the base class cannot be named in this initializer list.
    setIdSupported = true;
}

wxString DeviceHandlerOrbaTARN::getFirmwareUpdateHint() const {
    return "Firmware updates are part of the installed driver library. So updating the driver might also "
           "present a more recent firmware relase here!";
}

// Only the major part is shown for this family: version 35.0.0 reads "35".
wxString DeviceHandlerOrbaTARN::formatFirmwareVersion(const VersionNumber& version) const {
    return wxString::Format("%ld", static_cast<long>(version.major));
}

int DeviceHandlerOrbaQUILL::getLatestFirmwareVersion(VersionNumber& version) {
    const VersionNumber running = parseVersionNumber(wxString::FromUTF8(device->firmwareVersion.readS()));
    const kzKESTO::acquire::ComponentLocator locator(device->hDev());
    const kzKESTO::acquire::HOBJ latest = locator.findComponent("FirmwareVersionLatest");
    // A device without this property leaves version untouched.
    if (!kzKESTO::acquire::isValidHandle(latest))
        return kNotSupported;
    // Version is filled in before the comparison, so the caller also has it when the result is
    // kCanceled.
    version = parseVersionNumber(wxString::FromUTF8(kzKESTO::acquire::Property(latest).readS()));
    // Any difference counts as an update, a lower version too.
    return version == running ? kCanceled : kDone;
}
