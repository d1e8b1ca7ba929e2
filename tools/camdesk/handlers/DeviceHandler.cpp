/*
 * Supplies the default answers of a device handler and the helpers every handler shares. The query
 * and update defaults report kNotSupported, so a family overrides just the operations it can carry
 * out. A command begins in createDeviceHandler, which looks the family up in the table filled by
 * addHandlerFactory and lets the stored factory build the handler. The caller then sets the
 * handler's frame, and log output goes through that pointer, so each use here tests it first.
 */
#include "tools/camdesk/handlers/DeviceHandler.h"

#include <wx/defs.h>

#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"

namespace {

wxString text(const kzKESTO::acquire::PropertyS& property) {
    return wxString::FromUTF8(property.readS());
}

}  // namespace

// Clearing the folder keeps a caller from going on with a path left by an earlier query.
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

bool DeviceHandler::setID(int& newID, int minimum, int maximum) {
    const wxString serial = text(device->serial);
    const wxString product = text(device->product);
    const wxString family = text(device->family);
    if (frame)
        frame->appendLogText(wxString::Format("Trying to set new ID for %s(%s). Current ID: %d\n", serial,
                                              product, device->deviceID.read()),
                             makeLogColourAttr());
    // The entry starts at 0, not at the current ID, which appears only in the log line above. A
    // cancelled dialog still leads to true, so the caller has to look at newID before applying it.
    newID = static_cast<int>(showNumberEntryDialog(
        frame,
        wxString::Format("Enter the new ID for device %s(%s).\nMake sure that no other device of the same "
                         "family already owns this new ID.\n",
                         serial, product),
        "New ID:", wxString::Format("Set New ID For %s(%s)", serial, family), 0, minimum, maximum));
    return true;
}

int DeviceHandler::updateFirmware(bool, bool, bool) {
    if (frame)
        frame->appendLogError(
            wxString::Format("Device %s doesn't implement firmware updates\n", text(device->serial)));
    return kNotSupported;
}

std::unique_ptr<wxProgressDialog> DeviceHandler::makeProgressDialog(const wxString& title,
                                                                    const wxString& message, int maximum,
                                                                    long style) const {
    // Callers have to test the result, since null is the normal answer with progress dialogs
    // switched off.
    if (!showProgressDialogs)
        return nullptr;
    auto dialog = std::make_unique<wxProgressDialog>(title, message, maximum, frame, style);
    progressDialogShown(*dialog, title);
    return dialog;
}

bool reportMessage(DeviceConfigureFrame* frame, const wxString& caption, const wxString& text,
                   bool unattended, long style, bool error) {
    if (unattended) {
        if (frame) {
            const wxString line = wxString::Format("%s: %s\n", caption, text);
            if (error)
                frame->appendLogError(line);
            else
                frame->appendLogText(line, makeLogColourAttr());
        }
        // Counts as confirmed even without a frame, when the message is shown nowhere.
        return true;
    }
    switch (showMessageDialog(frame, text, caption, style)) {
        case wxID_OK:
        case wxID_APPLY:
        case wxID_YES:
        case wxID_YESTOALL:
            return true;
        // Cancel, No and a closed box all end here and count as refusal.
        default:
            return false;
    }
}

ArchiveMessageSink logTo(DeviceConfigureFrame* frame) {
    if (!frame)
        return {};
    // The sink holds the bare frame pointer and must not be called after the frame is gone.
    return [frame](const wxString& line) { frame->appendLogError(line); };
}

void addHandlerFactory(HandlerFactories& factories, const wxString& family, HandlerFactory factory) {
    factories.emplace(family, std::move(factory));
}

std::unique_ptr<DeviceHandler> createDeviceHandler(const HandlerFactories& factories, const wxString& family,
                                                   kzKESTO::acquire::Device* device) {
    const auto found = factories.find(family);
    return found == factories.end() ? nullptr : found->second(device);
}
