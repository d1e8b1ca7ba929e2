// The online update check; it comes with its own work.
#include "tools/camdesk/DeviceConfigureFrame.h"

void DeviceConfigureFrame::checkForOnlineUpdates(bool) {}
