#pragma once

// The firmware update: an FPGA image (the one the library carries, the file "quill_production.bin" of the
// working directory, or none, which makes the camera boot its golden image) written into the firmware
// partition, noted in the identity record. Each update holds the register lock for its whole run, so that no
// road's FLASH transfer interleaves with its own.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::uint32_t UpdateFirmware(void);
KZ_FW_API std::uint32_t UpdateToProductionFirmware(void);
KZ_FW_API std::uint32_t UpdateToGoldenImageFirmware(void);
KZ_FW_API std::uint32_t UpdateFirmwarePartition(std::uint32_t partitionType, std::uint32_t mode);
KZ_FW_API std::uint64_t TimeStampToSeconds(const char* text);
KZ_FW_API std::int32_t SecondsToTimeStamp(std::uint64_t seconds, char* text);

namespace fw {
inline constexpr const char* kProductionImageFile = "quill_production.bin";
}  // namespace fw
