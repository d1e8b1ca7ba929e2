#include "tools/camdesk/Administrator.h"

#include <cstdlib>

#include "platform/win32/Security.h"
#include "producer_pcie/CallerElevation.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/common/MessageDialogs.h"

bool isRunningAsAdministrator() {
    const char* forced = std::getenv(kz::forceNotElevatedVariable);
    if (forced != nullptr && *forced != '\0')
        return false;
    return win32::isCallerAdministrator();
}

bool getProcessorIdleStatesEnabled(bool&) {
    return false;
}

bool setProcessorIdleStatesEnabled(bool) {
    return false;
}

void DeviceConfigureFrame::askRestartAsAdministrator() {
    // OK ends the program without starting it again; Cancel leaves it running.
    if (messageBox(
            "In order for this operation to succeed the application needs to be restarted with elevated "
            "privileges. On Windows you will need to restart it either 'as Administrator' or when being "
            "logged on with a user that is part of the local administrators. If you want to terminate this "
            "application now press 'Ok'!",
            "Administrator Rights Needed", wxOK | wxCANCEL | wxICON_INFORMATION, nullptr) == wxOK)
        Close(true);
}
