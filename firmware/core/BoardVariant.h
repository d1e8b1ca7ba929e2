#pragma once

#include <cstdint>

// The values that differ between the builds of the firmware library for the two board families. The common
// code is compiled once; each deliverable links exactly one definition of these values.
namespace fw {

struct FlashLayout {
    std::uint32_t goldenFirmwareOffset;
    std::uint32_t firmwareOffset;
    std::uint32_t userFileOffset;
    std::uint32_t userSetsOffset;
    std::uint32_t userDataOffset;
    std::uint32_t reservedOffset;
};

struct BoardVariant {
    // Identity and acceptance.
    std::uint8_t boardFamily;  // the only PCI revision id the build accepts
    const char* boardName;
    const char* fpgaName;
    std::uint32_t deviceType;      // of the camera information record
    std::uint32_t fpgaIdentifier;  // the device type's bytes in the opposite order
    // Firmware image and FLASH layout.
    std::uint32_t fpgaImageLength;
    FlashLayout flashLayout;
    const char* defaultProductName;
    // FPGA core parameters.
    std::uint32_t ioClockHz;               // "/dev/io_machinery_0"
    std::uint8_t sensorPixelsPerBeat;      // "/dev/sensor_ctrl_2_0", system parameter 0
    std::uint8_t sensorLanes;              // "/dev/sensor_ctrl_2_0", system parameter 1
    std::uint8_t sensorSymbolsPerBeat;     // "/dev/sensor_ctrl_2_0", initial value
    std::uint8_t statisticPixelsPerBeat;   // "/dev/vs_statistic_0"
    std::uint8_t whitebalancePixelsPerBeat;  // "/dev/video_stream_whitebalance_0"
    // Constants in code.
    std::uint32_t ioTicksPerUs;
    std::uint32_t ctrlSymbolsPerBeat;
    std::uint32_t scalingPixelsPerBeat;
    std::uint32_t maxFrameBytes;
    std::uint32_t scalingElementLength;
    // Switched behaviours.
    bool clockChipAtInit;
    bool reverseUpdateOnStop;
    bool keepExposureActiveShift;
    bool keepSequencerSupport;
    bool sm1TimingOnFrameRate;
};

// The build's values (defined once per deliverable).
const BoardVariant& boardVariant();

}  // namespace fw
