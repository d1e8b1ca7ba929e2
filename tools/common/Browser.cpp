/*
 * Sends addresses to the default browser or, while a recording list exists, into that list;
 * whether the optional holds a list is the switch itself.
 */
#include "tools/common/Browser.h"

#include <optional>

#include <wx/log.h>
#include <wx/utils.h>

#include "tools/common/BuildInfo.h"

namespace {
std::optional<std::vector<OpenedAddress>>& recorded() {
    static std::optional<std::vector<OpenedAddress>> addresses;
    return addresses;
}
}  // namespace

void launchBrowser(const wxString& address) {
    if (recorded()) {
        recorded()->push_back({address, wxIsBusy()});
        return;
    }
    wxLogNull quiet;
    wxLaunchDefaultBrowser(address);
}

void openOnlineDocumentation() {
    wxBusyCursor busy;
    launchBrowser(kToolsManualAddress);
}

void recordBrowserAddresses(bool record) {
    // A repeated start replaces the list, so addresses recorded before it are gone.
    if (record)
        recorded().emplace();
    else
        recorded().reset();
}

const std::vector<OpenedAddress>& openedAddresses() {
    static const std::vector<OpenedAddress> none;
    return recorded() ? *recorded() : none;
}
