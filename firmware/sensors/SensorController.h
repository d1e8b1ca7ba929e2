#pragma once

// The sensor controller core ("sensor_ctrl_multi"): its static device record, registered at start-up, the
// register access, the control RAM with its control packets, the exact frame-rate timer and the dynamic
// registers. No lock: the register road and the interrupt thread call these, and must not overlap.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"
#include "firmware/sensors/SensorUserData.h"

typedef void (*SensorCtrlRegWrite)(std::uint32_t base, std::uint32_t wordIndex, std::uint32_t value);

// The record's fields that the core side reads; the sensor layer's fields follow the generics.
struct SensorCtrlDevice {
    FpgaCoreDevice head;
    std::uint8_t generics[20];  // core parameters from the FPGA description
    std::uint8_t symbolsPerBeat;
    std::uint8_t efrtCounterBits;
    std::uint8_t efrtRounds;
    std::uint8_t further[2];
    std::uint8_t writeMode;            // 0: packet data in one burst; else word by word through writeFunction
    SensorCtrlRegWrite writeFunction;  // null until the sensor layer sets it
    std::uint16_t nrOfIos;
    std::uint16_t ramHeight;
    std::uint16_t ramWidth;
    std::uint32_t ramPixels;
    std::uint8_t userDataCount;
    SensorCtrlUserDataElement* userData;
    std::uint16_t frameSizeIndex;
};

// Positions of the generics the core side reads.
namespace fw::sctrl {
inline constexpr std::size_t kPixelsPerBeat = 1;
inline constexpr std::size_t kGeneric2 = 2;
inline constexpr std::size_t kConnectedLanes = 9;
inline constexpr std::size_t kProductRecordByte = 10;  // copied into the FPGA info record
}  // namespace fw::sctrl

// Register byte offsets of the core.
namespace fw::sctrl {
inline constexpr std::uint32_t kControl = 0x0, kStartStrobe = 0x4, kSensorIo = 0x8,
                               kAcquisitionEndMode = 0x18, kBlockCounter = 0x40, kAcquisitionCount = 0x48,
                               kEfrtPeriod = 0x70, kEfrtFraction = 0x74, kEfrtDestination = 0x78,
                               kStatus = 0x80, kFrameIdLow = 0x84, kFrameIdHigh = 0x88,
                               kSequencePacketIndex = 0x98, kResetValue64 = 0x100, kDataWidth = 0x140,
                               kUntouched = 0x144, kBlockScan = 0x40C, kReset1024 = 0x1000,
                               kReset1536 = 0x1800, kDynamicRegisters = 0x1BC0, kDynamicRegistersEnd = 0x1BE0,
                               kClockShift = 0xC0, kOutputClockShift = 0xC4;
inline constexpr std::uint32_t kControlReset = 0x80000000;
inline constexpr std::uint32_t kDynamicRegisterCount = 8;
// Control RAM word indices.
inline constexpr std::uint32_t kRamStart = 2048, kFirstPacket = 2052, kClearedEnd = 2306;
inline constexpr std::uint32_t kPacketMark = 0x100;
inline constexpr std::uint8_t kDimensionsPacket = 15, kSequencePacket = 5, kIoPacket = 6;
inline constexpr std::uint32_t kDimensionsLength = 9, kSequenceLength = 33;
}  // namespace fw::sctrl

KZ_FW_API alt_llist sensor_ctrl_multi_dev_list;
KZ_FW_API std::int32_t sctrl_multi_init(SensorCtrlDevice* device);
KZ_FW_API SensorCtrlDevice* sctrl_multi_open(const char* name);
KZ_FW_API SensorCtrlDevice* sensor_handle_init(const char* name);
KZ_FW_API std::int32_t dualctrlmachine_write(SensorCtrlDevice* device, std::uint32_t offset,
                                             std::uint32_t value);
KZ_FW_API void sctrl_multi_set_reg_write_functions(SensorCtrlDevice* device, SensorCtrlRegWrite function,
                                                   std::uint8_t mode);
KZ_FW_API void switch_to_macro_writing(void);
KZ_FW_API void sctrl_multi_reset_logic(SensorCtrlDevice* device);
KZ_FW_API std::int32_t sctrl_multi_hold_lvds_in_reset(SensorCtrlDevice* device, std::uint32_t value);
KZ_FW_API std::int32_t set_SensCtrlMulti_LvdsReset(SensorCtrlDevice* device, std::uint32_t value);
KZ_FW_API std::uint32_t sctrl_multi_set_BlockscanAndLineToCut(SensorCtrlDevice* device, std::uint32_t blocks,
                                                              std::uint32_t lines);

KZ_FW_API void init_SensCtrlMulti_CtrlRam(SensorCtrlDevice* device, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t pixels);
KZ_FW_API void sctrl_multi_init_ctrl_ram(SensorCtrlDevice* device);
// The word index after the packet; 0xFFFFFFFF without a write function; `index` for an element without data.
KZ_FW_API std::uint32_t sctrl_multi_write_ctrl_packet(SensorCtrlDevice* device,
                                                      SensorCtrlUserDataElement* element,
                                                      std::uint32_t index);
KZ_FW_API std::uint32_t sctrl_multi_update_chunk(SensorCtrlDevice* device,
                                                 SensorCtrlUserDataElement* element);
KZ_FW_API void sctrl_multi_dyn_set_dimensions(SensorCtrlDevice* device, std::uint32_t width,
                                              std::uint32_t height, std::uint32_t pixels);
KZ_FW_API void set_SensCtrlMulti_dyndimensions(SensorCtrlDevice* device, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t pixels);
KZ_FW_API void sctrl_multi_set_dim_for_ctrl_ram(SensorCtrlDevice* device, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t pixels);
KZ_FW_API void sctrl_multi_set_symbols_per_beat(SensorCtrlDevice* device, std::uint8_t symbols);
KZ_FW_API void sctrl_multi_set_nr_of_ios(SensorCtrlDevice* device, std::uint16_t ios);
KZ_FW_API void sctrl_multi_set_tapsorter(SensorCtrlDevice* device, std::uint16_t value);
KZ_FW_API void set_SensCtrlMulti_tapsorter(SensorCtrlDevice* device, std::uint16_t value);
KZ_FW_API std::uint32_t sctrl_multi_get_ctrl_packet_layouts(SensorCtrlDevice* device, std::uint32_t* ids,
                                                            std::uint32_t* lengths);

// `rate` in thousandths of a frame per second; 0 or less switches the timer off.
KZ_FW_API void sctrl_multi_set_efrt(SensorCtrlDevice* device, std::int32_t rate,
                                    std::uint32_t destinationBit);
KZ_FW_API void set_SensCtrlMulti_exactFrameRate(SensorCtrlDevice* device, std::int32_t rate,
                                                std::uint32_t destinationBit);
KZ_FW_API std::uint32_t sctrl_multi_get_efrt_counter_dimension(SensorCtrlDevice* device);
KZ_FW_API std::uint32_t sctrl_multi_get_efrt_rounds_dimension(SensorCtrlDevice* device);
KZ_FW_API std::uint32_t sctrl_multi_get_nr_of_dyn_regs(SensorCtrlDevice* device);
KZ_FW_API std::uint32_t sctrl_multi_set_dyn_regs(SensorCtrlDevice* device, std::uint32_t count,
                                                 const std::uint32_t* values);
KZ_FW_API std::uint32_t SCW_WriteRemainingDynRegistersAndActivateAll(SensorCtrlDevice* device,
                                                                     std::uint32_t written);

namespace fw {
// The static record of "/dev/sensor_ctrl_2_0", whether registered or not.
const SensorCtrlDevice& sensorControllerRecord();
SensorCtrlDevice& sensorController();
}  // namespace fw
