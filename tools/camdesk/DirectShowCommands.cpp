// DirectShow friendly name; the module loads nothing on this platform yet.
#include "tools/camdesk/DeviceConfigureFrame.h"

int DeviceConfigureFrame::setDirectShowFriendlyName(long) {
    return 0;
}
