#include "tools/camdesk/handlers/DeviceHandler.h"

#include "tools/camdesk/DeviceConfigureFrame.h"

int DeviceHandler::getFirmwareDownloadFolder(wxString& folder) {
    folder.clear();
    return kNotSupported;
}

int DeviceHandler::selectFirmwareFile(VersionNumber&, const std::vector<FirmwareFileEntry>&, size_t&) {
    return kNotSupported;
}

int DeviceHandler::getLatestFirmwareVersion(VersionNumber&) {
    return kNotSupported;
}

int DeviceHandler::getLatestArchiveFirmwareVersion(VersionNumber&, ArchiveVersionCache&) {
    return kNotSupported;
}

wxString DeviceHandler::formatFirmwareVersion(const VersionNumber& version) const {
    return wxString::Format("%ld.%ld.%ld.%ld", static_cast<long>(version.major),
                            static_cast<long>(version.minor), static_cast<long>(version.build),
                            static_cast<long>(version.revision));
}

bool DeviceHandler::setID(int&, int, int) {
    return false;
}

int DeviceHandler::updateFirmware(bool, bool, bool) {
    if (frame)
        frame->appendLogError(wxString::Format("Device %s doesn't implement firmware updates\n",
                                               wxString::FromUTF8(device->serial.readS())));
    return kNotSupported;
}

void addHandlerFactory(HandlerFactories& factories, const wxString& family, HandlerFactory factory) {
    factories.emplace(family, std::move(factory));
}

namespace {
// The families' handlers come with their own work; until then a factory makes none.
std::unique_ptr<DeviceHandler> noHandler(kzKESTO::acquire::Device*) {
    return nullptr;
}
}  // namespace

HandlerFactories makeHandlerFactories() {
    HandlerFactories factories;
    for (const char* family : {"GigEVisionDevice", "USB3VisionDevice", "kzOrbaRIDGE", "kzOrbaTARN",
                               "kzOrbaTARN3", "kzOrbaQUILL", "kzOrbaCEDAR", "kzBASALT"})
        addHandlerFactory(factories, family, &noHandler);
    addHandlerFactory(factories, "ZNQ CA",
                      [](kzKESTO::acquire::Device* device) -> std::unique_ptr<DeviceHandler> {
                          if (isOrbaRIDGEXDevice(device) || isOrbaTARN3Device(device))
                              return noHandler(device);
                          return nullptr;
                      });
    return factories;
}

std::unique_ptr<DeviceHandler> createDeviceHandler(const HandlerFactories& factories, const wxString& family,
                                                   kzKESTO::acquire::Device* device) {
    const auto found = factories.find(family);
    return found == factories.end() ? nullptr : found->second(device);
}

bool isOrbaRIDGEXDevice(kzKESTO::acquire::Device*) {
    return false;
}
bool isOrbaTARN3Device(kzKESTO::acquire::Device*) {
    return false;
}
bool isZNQCAGT1Device(kzKESTO::acquire::Device*) {
    return false;
}
