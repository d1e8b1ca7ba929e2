// The values of the build for board family 4 ("Tibb" boards, FPGA "artix100").

#include "firmware/core/BoardVariant.h"

namespace fw {

const BoardVariant& boardVariant() {
    static constexpr BoardVariant variant{
        .boardFamily = 4,
        .boardName = "Tibb",
        .fpgaName = "artix100",
        .deviceType = 0x3080001,
        .fpgaIdentifier = 0x1000803,
        .fpgaImageLength = 2682408,
        .flashLayout = {.goldenFirmwareOffset = 0,
                        .firmwareOffset = 0x200000,
                        .userFileOffset = 0x600000,
                        .userSetsOffset = 0x640000,
                        .userDataOffset = 0x740000,
                        .reservedOffset = 0x750000},
        .defaultProductName = "kzOrbaQUILL-T",
        .ioClockHz = 125000000,
        .sensorPixelsPerBeat = 16,
        .sensorLanes = 4,
        .sensorSymbolsPerBeat = 16,
        .statisticPixelsPerBeat = 16,
        .whitebalancePixelsPerBeat = 16,
        .ioTicksPerUs = 125,
        .ctrlSymbolsPerBeat = 16,
        .scalingPixelsPerBeat = 16,
        .maxFrameBytes = 0xffffff0,
        .scalingElementLength = 32,
        .clockChipAtInit = true,
        .reverseUpdateOnStop = false,
        .keepExposureActiveShift = false,
        .keepSequencerSupport = false,
        .sm1TimingOnFrameRate = true,
    };
    return variant;
}

}  // namespace fw
