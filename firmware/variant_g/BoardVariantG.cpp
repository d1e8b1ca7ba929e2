// The values of the build for board family 1 ("Gorund" boards, FPGA "artix50"). The FPGA image and its length
// (1598276 bytes) come with the deliverable's CMake call.

#include "firmware/core/BoardVariant.h"

namespace fw {

const std::uint8_t VARIANT_BOARD_FAMILY = 1;
const char* const VARIANT_BOARD_NAME = "Gorund";
const char* const VARIANT_FPGA_NAME = "artix50";
const std::uint32_t VARIANT_DEVICE_TYPE = 0x3010008;
const std::uint32_t VARIANT_FPGA_IDENTIFIER = 0x8000103;

// The offsets ascend, and each one caps the area before it: 0x200000 (2 MiB) for the golden
// firmware and again for the firmware, 0x40000 (256 KiB) for the user file, 0x100000 (1 MiB) for
// the user sets and 0x10000 (64 KiB) for the user data. Moving one offset changes the room of the
// area in front of it.
const FlashLayout VARIANT_FLASH_LAYOUT{.goldenFirmwareOffset = 0,
                                       .firmwareOffset = 0x200000,
                                       .userFileOffset = 0x400000,
                                       .userSetsOffset = 0x440000,
                                       .userDataOffset = 0x540000,
                                       .reservedOffset = 0x550000};
const char* const VARIANT_DEFAULT_PRODUCT_NAME = "kzOrbaQUILL-G";

const std::uint32_t VARIANT_IO_CLOCK_HZ = 150000000;
const std::uint8_t VARIANT_SENSOR_PIXELS_PER_CLOCK = 8;
const std::uint8_t VARIANT_SENSOR_LANES = 16;
const std::uint8_t VARIANT_SENSOR_SYMBOLS_PER_BEAT = 8;
const std::uint8_t VARIANT_STATISTIC_PIXELS_PER_BEAT = 8;
const std::uint8_t VARIANT_WHITEBALANCE_PIXELS_PER_BEAT = 8;

// Equals VARIANT_IO_CLOCK_HZ / 1000000, here 150000000 / 1000000 = 150. Both are written out by
// hand, so change them together.
const std::uint32_t VARIANT_IO_TICKS_PER_US = 150;
const std::uint8_t VARIANT_CTRL_SYMBOLS_PER_BEAT = 8;
const std::uint32_t VARIANT_SCALING_PIXELS_PER_BEAT = 8;
// 134217720, which is 128 MiB less 8 bytes and still a multiple of 8.
const std::int32_t VARIANT_MAX_FRAME_BYTES = 0x7fffff8;
const std::uint8_t VARIANT_SCALING_ELEMENT_LENGTH = 24;

const bool VARIANT_CLOCK_CHIP_AT_INIT = false;
const bool VARIANT_REVERSE_UPDATE_ON_STOP = true;
const bool VARIANT_KEEP_EXPOSURE_ACTIVE_SHIFT = true;
const bool VARIANT_KEEP_SEQUENCER_SUPPORT = true;
const bool VARIANT_SM1_TIMING_ON_FRAME_RATE = false;

}  // namespace fw
