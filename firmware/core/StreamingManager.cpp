#include "firmware/core/StreamingManager.h"

#include "firmware/core/OsLayer.h"

// The payload computation comes with the streaming channel; until then the call is only noted.
std::uint32_t StreamingSetPayloadSize(void) {
    FW_DBG(fw::dbg::kInfo, "%s(%d): payload size recomputed\n", "StreamingSetPayloadSize", __LINE__);
    return 0;
}

std::int32_t StreamingChannelGetMicroSequencerStatus(void) { return 0; }
