#pragma once

#include <cstdint>

// The values that differ between the builds of the firmware library for the two board families. The common
// code is compiled once and reads them as plain constants; each deliverable links exactly one definition file
// with its column (board family 4: BoardVariantT.cpp beside this header; board family 1:
// firmware/variant_g/BoardVariantG.cpp). Nothing at run time changes them, and no source tests which build it
// is part of.
namespace fw {

struct FlashLayout {
    std::uint32_t goldenFirmwareOffset;
    std::uint32_t firmwareOffset;
    std::uint32_t userFileOffset;
    std::uint32_t userSetsOffset;
    std::uint32_t userDataOffset;
    std::uint32_t reservedOffset;
};

// Identity and acceptance.
extern const std::uint8_t VARIANT_BOARD_FAMILY;  // the only PCI revision id the build accepts
extern const char* const VARIANT_BOARD_NAME;
extern const char* const VARIANT_FPGA_NAME;
extern const std::uint32_t VARIANT_DEVICE_TYPE;      // of the camera information record
extern const std::uint32_t VARIANT_FPGA_IDENTIFIER;  // the device type's bytes in the opposite order

// Firmware image and FLASH layout. The image and its length are generated with the deliverable (the one
// length its CMake call names), so that the two cannot disagree.
extern const unsigned char* const VARIANT_FPGA_IMAGE;
extern const std::uint32_t VARIANT_FPGA_IMAGE_LENGTH;
extern const FlashLayout VARIANT_FLASH_LAYOUT;
extern const char* const VARIANT_DEFAULT_PRODUCT_NAME;

// FPGA core description records.
extern const std::uint32_t VARIANT_IO_CLOCK_HZ;                   // "/dev/io_machinery_0"
extern const std::uint8_t VARIANT_SENSOR_PIXELS_PER_CLOCK;        // "/dev/sensor_ctrl_2_0", system parameter 0
extern const std::uint8_t VARIANT_SENSOR_LANES;                   // "/dev/sensor_ctrl_2_0", system parameter 1
extern const std::uint8_t VARIANT_SENSOR_SYMBOLS_PER_BEAT;        // "/dev/sensor_ctrl_2_0", initial value
extern const std::uint8_t VARIANT_STATISTIC_PIXELS_PER_BEAT;      // "/dev/vs_statistic_0"
extern const std::uint8_t VARIANT_WHITEBALANCE_PIXELS_PER_BEAT;   // "/dev/video_stream_whitebalance_0"

// Constants in code.
extern const std::uint32_t VARIANT_IO_TICKS_PER_US;
extern const std::uint8_t VARIANT_CTRL_SYMBOLS_PER_BEAT;
extern const std::uint32_t VARIANT_SCALING_PIXELS_PER_BEAT;
extern const std::int32_t VARIANT_MAX_FRAME_BYTES;
extern const std::uint8_t VARIANT_SCALING_ELEMENT_LENGTH;

// Switched behaviours.
extern const bool VARIANT_CLOCK_CHIP_AT_INIT;
extern const bool VARIANT_REVERSE_UPDATE_ON_STOP;
extern const bool VARIANT_KEEP_EXPOSURE_ACTIVE_SHIFT;
extern const bool VARIANT_KEEP_SEQUENCER_SUPPORT;
extern const bool VARIANT_SM1_TIMING_ON_FRAME_RATE;

}  // namespace fw
