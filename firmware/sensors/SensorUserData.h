#pragma once

// The user-data elements of the sensor controller's control RAM: packets the controller plays out with
// every frame (window and sequencer set, binning, white balance, the micro-sequencer's stream packet).

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct SensorCtrlUserDataElement {
    std::uint8_t packetId;
    std::uint8_t length;  // data bytes
    std::uint8_t reserved0[6];
    std::uint8_t* data;         // a static buffer of the library
    std::uint16_t ramPosition;  // word position after control-RAM word 2048, set by each RAM build
    std::uint8_t reserved1[6];
};
static_assert(sizeof(SensorCtrlUserDataElement) == 24);
