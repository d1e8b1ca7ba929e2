// Set device ID from the menu; the handlers' ID dialogs come with them.
#include "tools/camdesk/DeviceConfigureFrame.h"

int DeviceConfigureFrame::setDeviceIDInteractive(long) {
    return 0;
}
