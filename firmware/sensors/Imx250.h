#pragma once

// The IMX250 family driver (types 46, 50, 51, 52, 53, 59, 68: global shutter on the SPI core), and the parts of
// it the IMX253 family shares: the window of the second-generation global shutter sensors, their height
// update and the slots bound alike. Runs on the thread that initialises or updates the sensor.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "firmware/core/FirmwareExport.h"
#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/SensorFunctions.h"

KZ_FW_API std::uint32_t IMX250GetHMaxSetting(void);
KZ_FW_API std::uint32_t IMX250GetVMaxSetting(void);
KZ_FW_API std::uint32_t IMX250InitializeStandardRegisters(std::uint32_t bitDepth);
KZ_FW_API std::uint32_t IMX250UpdateScalingAndWindow(void);
KZ_FW_API std::uint32_t IMX250UpdateHeight(std::uint32_t height);
KZ_FW_API std::uint32_t IMX250UpdateDualCtrlMachine(std::uint32_t value, std::uint32_t flag);

namespace fw::imx25x {

// Registers both families address alike (chip << 8 | address).
inline constexpr std::uint32_t kHmaxAddress = 0x0214, kVmaxAddress = 0x0210, kScalingAddress = 0x020D,
                               kDirectionAddress = 0x020E, kOutputSelectAddress = 0x0205,
                               kLaneSelectAddress = 0x021C, kAreaEnableAddress = 0x0500;
// Values of the scaling register both families write alike.
inline constexpr std::uint32_t kScalingHorizontalDiscard = 16, kScalingVerticalSum = 2,
                               kScalingVerticalDiscard = 1;
inline constexpr std::uint32_t kInputClockKHz = 74250;

// A member row completed with what every row of both families has alike: the lanes by controller, the
// window's minima and height step, the black rows and the input clock.
constexpr ImxMember memberRow(ImxMember m) {
    constexpr std::uint8_t lanes[kImxLaneBrackets] = {4, 8, 8, 8, 16};
    for (std::size_t i = 0; i < kImxLaneBrackets; ++i)
        m.lanesByController[i] = lanes[i];
    m.widthMin = 256;
    m.heightMin = 8;
    m.heightIncrement = 4;
    m.blackRows = 11;
    m.inputClockKHz = kInputClockKHz;
    return m;
}
// The types that run at 12 bits with one area.
constexpr void twelveBitsOneArea(ImxMember& m) {
    m.adcBitDepth = 12;
    m.digitizationBitDepth = 3;
    m.maxAreas = 1;
}

SensorParameter& parameter();
std::uint32_t readOnly(std::uint32_t offset);
void putReadOnly(std::uint32_t offset, std::uint32_t value);
void setCaps(std::uint32_t group, std::initializer_list<std::uint32_t> bits);
bool colour();

// What both families set alike: the record's flags, the capability bits of every type, the bit-depth choice.
void setCommonRecord(SensorParameter& p);
void setCommonCapabilities();
void offerBitDepths();
void offerReverse();  // ReverseX and ReverseY, and the lock of ReverseX
// Factor 2 for discarding decimation (horizontal, vertical, both) or summing binning.
void allowDecimation(SensorParameter& p);
void allowSummingBinning(SensorParameter& p, bool verticalOnly);
void bindSharedSlots(SensorFunctions& table);

// The window of the global shutter sensors with their registers. `burst` queues the writes (IMX253),
// `directRestore` writes the two enable registers without their shadows when single-area operation returns
// in mode 0 (IMX253), `scaling` is the value of the scaling register, `afterFrameLength` (may be null) writes
// what follows the frame length inside the same burst.
void updateWindow(bool burst, bool directRestore, std::uint32_t scaling, void (*afterFrameLength)());
// The area-enable shadows, loaded by the standard registers.
void loadAreaShadows();
// The lane fields of chip 0x02 addresses 0x05 and 0x1C.
void writeLaneFields(std::uint32_t outputSelect, std::uint32_t laneSelect);
// The first window update after an initialisation restores single-area operation.
void forgetAreaMode();
// HMAX to the sensor (chip 0x02 address 0x14), remembered so that the window update rewrites only a new one.
void writeLineLength(std::uint32_t hmax);
// The standard registers: the initial-value tables (common, 8-, 10- and 12-bit; null: none), HMAX, the lane
// fields (on 8 lanes the output select `outputSelectOnEight`), the area shadows and the shared registers.
void initializeStandardRegisters(const ImxInitEntry* const (&tables)[4], std::uint32_t bitDepth,
                                 std::uint32_t outputSelectOnEight);
// The scaling register's vertical bits: summing binning, else discarding decimation, by 2.
std::uint32_t verticalScaling(const SensorParameter& p);
// VMAX from the type's base frame length (kImxNoVMax where it has none).
std::uint32_t vmaxSetting();

}  // namespace fw::imx25x
