#pragma once

// Where a file-access read or write of the user file lands in its partition: the registers' offset and length
// as a consumer wrote them, checked against the access buffer and the partition.

#include <cstdint>

namespace fw {

inline constexpr std::uint32_t kFileAccessBufferBytes = 536;
inline constexpr std::uint32_t kFileLengthPrefixBytes = 4;  // the stored length comes first

// The partition offset and the length cut at the partition's end; false when nothing may move (a length
// beyond the buffer, an offset at or past the end). Offsets are added without wrap.
bool fileTransferRange(std::uint32_t accessOffset, std::uint32_t accessLength, std::uint32_t partitionSize,
                       std::uint32_t* offset, std::uint32_t* length);

}  // namespace fw
