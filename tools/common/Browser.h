#pragma once
// Every address the tools open goes to the default browser through here. Tests record the addresses
// instead, with whether the busy cursor was up.
#include <vector>

#include <wx/string.h>

// Opens the address in the default browser; no failure report (the toolkit's log output is off for it).
void launchBrowser(const wxString& address);
// The online manual's base address, under the busy cursor: the help menu's "Online Documentation...".
void openOnlineDocumentation();

struct OpenedAddress {
    wxString address;
    bool busyCursor;
};
// Test seam: from now on addresses are recorded, not opened; false opens them again and forgets them.
void recordBrowserAddresses(bool record);
const std::vector<OpenedAddress>& openedAddresses();
