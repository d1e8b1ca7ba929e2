#include "GigEVision/capture/ReceivePath.h"

namespace netgrab {

// Every frame goes up the stack until stream packets are placed into block requests here.
bool InspectReceivedFrame(NETGRAB_ADAPTER_CONTEXT*, const FrameReader&) { return false; }

}  // namespace netgrab
