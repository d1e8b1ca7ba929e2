#pragma once

// The sensor controller core ("sensor_ctrl_multi"): its static device record, registered at start-up.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

// The record's fields that the core side reads; the sensor layer's fields follow the generics.
struct SensorCtrlDevice {
    FpgaCoreDevice head;
    std::uint8_t generics[20];  // core parameters from the FPGA description
    std::uint8_t symbolsPerBeat;
    std::uint8_t efrtCounterBits;
    std::uint8_t efrtRounds;
    std::uint8_t further[2];
    std::uint8_t writeMode;
    void (*writeFunction)(std::uint32_t base, std::uint32_t wordIndex, std::uint32_t value);
    std::uint16_t nrOfIos;
    std::uint16_t ramHeight;
    std::uint16_t ramWidth;
    std::uint32_t ramPixels;
    std::uint8_t userDataCount;
    void* userData;
    std::uint16_t frameSizeIndex;
};

// Positions of the generics the core side reads.
namespace fw::sctrl {
inline constexpr std::size_t kPixelsPerBeat = 1;
inline constexpr std::size_t kGeneric2 = 2;
inline constexpr std::size_t kConnectedLanes = 9;
inline constexpr std::size_t kProductRecordByte = 10;  // copied into the FPGA info record
}  // namespace fw::sctrl

KZ_FW_API alt_llist sensor_ctrl_multi_dev_list;
KZ_FW_API std::int32_t sctrl_multi_init(void);

namespace fw {
// The static record of "/dev/sensor_ctrl_2_0", whether registered or not.
const SensorCtrlDevice& sensorControllerRecord();
}  // namespace fw
