#pragma once

// The camera's GenICam description, zipped at build time and embedded: segment 27 (0xC0000000) serves it, and
// the description record names it for the producer.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::description {
inline constexpr const char* kFileName = "HOLVENT_kzOrbaQUILL_1_0_0.xml";
inline constexpr std::uint32_t kAddress = 0xC0000000;
inline constexpr std::uint32_t kSegmentSize = 131071;
inline constexpr std::uint32_t kSchemaMajor = 1, kSchemaMinor = 1;
// The embedded zip.
const std::uint8_t* zip();
std::uint32_t zipSize();
}  // namespace fw::description

struct GenCPEventData;

// Fills the description record (unless it is valid already) and the segment's storage; -1 without the
// segment.
KZ_FW_API std::int32_t DescriptionFileInitialize(std::uint32_t deviceIndex);

// The event through which the event control manager wakes the producer's event thread.
KZ_FW_API void CreateGenCPEvents(void);
KZ_FW_API void DestroyGenCPEvents(void);
KZ_FW_API void GenCPEventPendingCallback(void);
// Waits up to 1000 ms for an event and takes one entry of the ring (copied under the event lock); 0, or -1
// without one.
KZ_FW_API std::int32_t FetchGenCPEventData(GenCPEventData* out);
