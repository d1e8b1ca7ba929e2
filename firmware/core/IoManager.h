#pragma once

// The IO manager ("IOManager"): the digital lines, their sources, inverters, debouncers and levels, the user
// outputs and the software signals on the IO programming generator, and the dispatch of the counter, timer,
// trigger and logic-gate registers. Runs on the register roads, which never overlap.

#include <cstdint>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/FirmwareExport.h"

namespace fw::dio {
// Segments.
inline constexpr std::uint32_t kDioRw = 0x1050000, kDioRwSize = 616;
inline constexpr std::uint32_t kDioRo = 0x1100000, kDioRoSize = 196;
inline constexpr std::uint32_t kSsRw = 0x11A0000;
inline constexpr std::uint32_t kCntTimRw = 0x10E0000, kCntTimRwSize = 336;
inline constexpr std::uint32_t kCounterValueAtReset = 0x10002B0, kCounterValueAtResetSize = 32;
inline constexpr std::uint32_t kAcRwSize = 1736, kKzWSize = 80, kAdvRwSize = 420;
inline constexpr std::uint32_t kLines = 24, kUserOutputs = 8, kCounters = 4, kTimers = 2;
// DIO_RW offsets, 4 bytes per line or user output.
inline constexpr std::uint32_t kLineMode = 0x0, kLineSource = 0x60, kLineFormat = 0xC0, kLineInverter = 0x120,
                               kDebounceRising = 0x180, kDebounceFalling = 0x1E0, kUserOutputValue = 0x240,
                               kUserOutputValueAll = 0x260, kUserOutputValueAllMask = 0x264;
// DIO_RO offsets.
inline constexpr std::uint32_t kLineCapabilities = 0x0, kLineStatus = 0x60, kLineStatusAll = 0xC0;
// SS_RW offsets.
inline constexpr std::uint32_t kSoftwareSignalSelector = 0x0, kSoftwareSignalPulse = 0x4;
// COMMONREADONLY: the maximum of the delays, durations and counter values.
inline constexpr std::uint32_t kCroCounterMaximum = 0x90;

inline constexpr std::uint32_t kModeInput = 1, kModeOutput = 2;
inline constexpr std::uint32_t kCapsInput = 0x1, kCapsOutput = 0x2, kCapsInputLine = 0x101,
                               kCapsOutputLine = 0x20002;
// The debouncers: ticks of the IO clock (the board variant's) in a 19-bit field, two words per input from the
// IO stream converter's 512. The description both builds share limits the times to what the slower IO
// clock's field holds (4194 us at 125 ticks per us); the faster one's field ends sooner, where the longest
// count is written instead.
inline constexpr std::uint32_t kDebounceMaxTicks = 0x7FFFF, kDebounceMaxUs = 4194, kDebouncerRegisters = 512;

// LineSource values.
inline constexpr std::int32_t kLsOff = 0, kLsExposureActive = 1, kLsExposureSensor2Active = 2,
                              kLsUserOutput0 = 3, kLsTimer1Active = 11, kLsCounter1Active = 13,
                              kLsAcquisitionActive = 21, kLsFrameActive = 22, kLsReadOutActive = 23,
                              kLsLineActive = 24, kLsExposureAndAcquisitionActive = 25, kLsFrameTriggerWait = 26,
                              kLsTemperatureOutOfRange = 27, kLsLogicGateOr1Output = 28,
                              kLsExposureSensorActive = 33;

// Capability groups (byte offsets in the bit field).
inline constexpr std::uint32_t kCapsCounterEventSource = 68, kCapsCounterResetSource = 76,
                               kCapsCounterSelector = 84, kCapsCounterTriggerSource = 88,
                               kCapsLineFormatImplemented = 132, kCapsLineFormats = 236, kCapsLineSelector = 240,
                               kCapsLineSource = 244, kCapsSoftwareSignalSelector = 292,
                               kCapsSoftwareSignals = 296, kCapsTimerSelector = 304,
                               kCapsTimerTriggerSource = 308, kCapsTriggerSource = 332,
                               kCapsUserOutputSelector = 340, kCapsLogicGateAndSelector = 516,
                               kCapsLogicGateAndSource1 = 520, kCapsLogicGateOrSelector = 552;
}  // namespace fw::dio

// Without effect in this build: no IO extension board, no xenon lamp.
KZ_FW_API std::int32_t hasIOExtensionBoard(void);
KZ_FW_API std::int32_t hasXLamp(void);

// Registers the initialise and update functions; -1 when either registration failed.
KZ_FW_API std::int32_t RegisterIOManager(std::uint8_t option);
KZ_FW_API std::int32_t UnregisterIOManager(void);
KZ_FW_API std::uint32_t IOManagerInitialize(void);
KZ_FW_API std::uint32_t IOManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                        DmUpdateContext* context);
KZ_FW_API std::uint32_t IOM_DigIOWriteUpdate(std::uint32_t address, std::uint32_t length);
// The input lines' mask | the output lines' mask.
KZ_FW_API std::uint32_t GetLineMask(void);
KZ_FW_API void IOM_SetUserOutputsFromGenICamRegs(void);
// The sequencer's user-output bits: each masked output whose bit changed is stored and driven.
KZ_FW_API void IOM_SetUserOutputsFromSequencer(std::uint32_t oldBits, std::uint32_t newBits, std::uint32_t mask);
KZ_FW_API void IOM_GenerateHighForDebugging(std::uint32_t line);
KZ_FW_API void IOM_GenerateLowForDebugging(std::uint32_t line);
