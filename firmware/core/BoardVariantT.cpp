// The values of the build for board family 4 ("Tibb" boards, FPGA "artix100"). The FPGA image and its length
// (2682408 bytes) come with the deliverable's CMake call.

#include "firmware/core/BoardVariant.h"

namespace fw {

const std::uint8_t VARIANT_BOARD_FAMILY = 4;
const char* const VARIANT_BOARD_NAME = "Tibb";
const char* const VARIANT_FPGA_NAME = "artix100";
const std::uint32_t VARIANT_DEVICE_TYPE = 0x3080001;
// Same four bytes as VARIANT_DEVICE_TYPE, reversed: 03 08 00 01 becomes 01 00 08 03. Change both
// together.
const std::uint32_t VARIANT_FPGA_IDENTIFIER = 0x1000803;

// Ascending offsets, where a region ends at the next one's start. The firmware region runs from
// 0x200000 to 0x600000, which is 4 MiB and holds the 2682408-byte image; the user sets have 1 MiB
// and the user data 64 KiB. Moving one offset resizes the region before it.
const FlashLayout VARIANT_FLASH_LAYOUT{.goldenFirmwareOffset = 0,
                                       .firmwareOffset = 0x200000,
                                       .userFileOffset = 0x600000,
                                       .userSetsOffset = 0x640000,
                                       .userDataOffset = 0x740000,
                                       .reservedOffset = 0x750000};
const char* const VARIANT_DEFAULT_PRODUCT_NAME = "kzOrbaQUILL-T";

const std::uint32_t VARIANT_IO_CLOCK_HZ = 125000000;
const std::uint8_t VARIANT_SENSOR_PIXELS_PER_CLOCK = 16;
const std::uint8_t VARIANT_SENSOR_LANES = 4;
const std::uint8_t VARIANT_SENSOR_SYMBOLS_PER_BEAT = 16;
const std::uint8_t VARIANT_STATISTIC_PIXELS_PER_BEAT = 16;
const std::uint8_t VARIANT_WHITEBALANCE_PIXELS_PER_BEAT = 16;

// Must follow VARIANT_IO_CLOCK_HZ: 125000000 ticks per second / 1000000 = 125 per microsecond.
const std::uint32_t VARIANT_IO_TICKS_PER_US = 125;
const std::uint8_t VARIANT_CTRL_SYMBOLS_PER_BEAT = 16;
const std::uint32_t VARIANT_SCALING_PIXELS_PER_BEAT = 16;
// 2^28 - 16, a multiple of 16 that still fits the signed type.
const std::int32_t VARIANT_MAX_FRAME_BYTES = 0xffffff0;
const std::uint8_t VARIANT_SCALING_ELEMENT_LENGTH = 32;

const bool VARIANT_CLOCK_CHIP_AT_INIT = true;
const bool VARIANT_REVERSE_UPDATE_ON_STOP = false;
const bool VARIANT_KEEP_EXPOSURE_ACTIVE_SHIFT = false;
const bool VARIANT_KEEP_SEQUENCER_SUPPORT = false;
const bool VARIANT_SM1_TIMING_ON_FRAME_RATE = true;

}  // namespace fw
