#pragma once

// Binning, decimation and multi-area geometry of the sensor manager: each requested factor split between the
// sensor (factor 2 steps its capability masks allow) and the FPGA's scaling unit (2, 4, 8, 16, one kind per
// direction), the limits that follow, and the area tables of the sensor's multi-area readout. Runs on the
// register road's thread only.

#include <cstdint>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/FirmwareExport.h"
#include "firmware/sensors/SensorFunctions.h"

// Factors in the order sum H, sum V, average H, average V, discard H, discard V; 1 = no scaling.
struct SensorScalingFactors {
    std::uint32_t sumH, sumV, averageH, averageV, discardH, discardV;
};
// Capability masks, in the order sum H, sum V, sum H+V, average H, V, H+V, discard H, V, H+V; bit n set =
// factor 2^n.
enum SensorScalingMask : std::uint32_t {
    kSumH,
    kSumV,
    kSumHV,
    kAverageH,
    kAverageV,
    kAverageHV,
    kDiscardH,
    kDiscardV,
    kDiscardHV
};

struct SensorManagerScaling {
    SensorScalingFactors remaining;
    SensorScalingFactors sensor;
    SensorScalingFactors fpga;
    std::uint32_t fpgaMasks[9];
    std::uint32_t savedGeometry[5];   // Width, Height, OffsetX, OffsetY, kzBlockscanLinesPerBlock
    std::uint32_t savedMultiArea[4];  // width, height, x, y of the combined image; kSensorUnset: unknown
    std::uint32_t readableAreas;
    std::uint32_t appliedMultiAreaMode;
};
// The manager's scaling state; the register road's thread alone changes it.
KZ_FW_API SensorManagerScaling g_SensorManagerScaling;

KZ_FW_API void SM_DistributeScaling(std::uint32_t binH, std::uint32_t binV, std::uint32_t decH,
                                    std::uint32_t decV, std::uint32_t binHMode, std::uint32_t binVMode,
                                    std::uint32_t decHMode, std::uint32_t decVMode);
KZ_FW_API void SM_SplitScalingSensor(const SensorParameter* parameter);
KZ_FW_API void SM_SplitScalingFpga(void);
KZ_FW_API void SM_InitScalingCaps(void);
KZ_FW_API void SM_InitMultiAreaCaps(void);
KZ_FW_API void SM_SaveImageGeometry(void);
KZ_FW_API void SM_RestoreImageGeometry(void);
KZ_FW_API void SM_MergeAreaTables(void);
KZ_FW_API void SM_UpdateMultiAoiPacket(void);
// Limits, the image kept in place and the window sent after a change of the scaling or geometry registers.
KZ_FW_API std::uint32_t SM_UpdateScaling(DmUpdateContext* context);
// The sequencer's per-set geometry: split and sent without touching a register.
KZ_FW_API void SM_SetScaling(std::uint32_t binH, std::uint32_t binV, std::uint32_t decH, std::uint32_t decV,
                             std::uint32_t binHMode, std::uint32_t binVMode, std::uint32_t decHMode,
                             std::uint32_t decVMode, std::uint32_t offsetX, std::uint32_t offsetY,
                             std::uint32_t width, std::uint32_t height);
KZ_FW_API std::uint32_t SM_UpdateMultiAreas(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                            DmUpdateContext* context);

namespace fw::sensor {
// The split of the registers' request: status 6 set when the product of the sensor and FPGA factors differs
// from the request in a direction, else cleared.
void splitRequested();
}  // namespace fw::sensor
