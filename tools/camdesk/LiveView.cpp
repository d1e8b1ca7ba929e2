// Starting the viewer for a device of the list; the viewer comes with its own work, until then nothing
// starts.
#include "tools/camdesk/DeviceConfigureFrame.h"

void DeviceConfigureFrame::startLiveView(long) {}
