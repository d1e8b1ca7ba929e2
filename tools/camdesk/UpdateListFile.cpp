// The update list file of the command line; read with its own work.
#include "tools/camdesk/DeviceConfigureFrame.h"

void DeviceConfigureFrame::readUpdateListFile(const wxString&, camdesk::CommandLine&) {}
