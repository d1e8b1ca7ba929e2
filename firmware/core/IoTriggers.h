#pragma once

// The IO manager's counters, timers, trigger lines, AND/OR logic gates and the software trigger on the IO
// programming generator. Every GenICam enumeration value reaches the generator through the fixed source
// tables below. Runs on the register roads; the calls of the sensor layer and the sequencer take the
// register lock themselves.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/IoSignals.h"

namespace fw::ctr {
// CNTTIM_RW offsets; counter c = 0..7, timer t = 0..1, 4 bytes each.
inline constexpr std::uint32_t kCounterEventSource = 0x0, kCounterEventActivation = 0x20,
                               kCounterResetSource = 0x40, kCounterResetActivation = 0x60,
                               kCounterTriggerSource = 0x80, kCounterTriggerActivation = 0xA0,
                               kCounterDuration = 0xC0, kCounterValue = 0xE0, kCounterReset = 0x100,
                               kTimerTriggerSource = 0x120, kTimerTriggerActivation = 0x128,
                               kTimerDuration = 0x130, kTimerDelay = 0x138, kTimerValue = 0x140,
                               kTimerReset = 0x148;
inline constexpr std::uint32_t kCounterRegisters = 8, kTimerRegisters = 2;
// COMMONREADONLY offset of CounterValueAtReset.
inline constexpr std::uint32_t kCroCounterValueAtReset = 0x2B0;
// ADV_RW offsets, gate g = 0..3.
inline constexpr std::uint32_t kAndSource1 = 0x0, kAndSource1Inverter = 0x10, kAndSource2 = 0x20,
                               kAndSource2Inverter = 0x30, kOrSource1 = 0x40, kOrSourceStride = 0x10;
inline constexpr std::uint32_t kGates = 4, kOrSources = 4, kOrSourceOff = 4;
// AC_RW trigger tables (16 words, by TriggerSelector) and KZ_W's TriggerSoftware.
inline constexpr std::uint32_t kTriggerMode = 0x6C, kTriggerSource = 0xAC, kTriggerActivation = 0xEC,
                               kTriggerDelay = 0x16C, kAcquisitionMemoryMode = 0x1C0, kTriggerSoftware = 0x4;
inline constexpr std::uint32_t kTriggerSelectors = 16;
inline constexpr std::uint32_t kSelFrameStart = 0, kSelAcquisitionStart = 1, kSelAcquisitionEnd = 2,
                               kSelTimestampReset = 10, kSelFrameBurstStart = 13;
// GenICam values.
inline constexpr std::int32_t kTriggerSourceSoftware = 60, kTriggerSourceOff = 61;
inline constexpr std::int32_t kRisingEdge = 0, kFallingEdge = 1, kAnyEdge = 2, kLevelHigh = 3, kLevelLow = 4;
inline constexpr std::int32_t kCounterSourceOff = 0, kCounter1End = 29, kTimer1End = 38;
// Destination signals.
inline constexpr std::int32_t kDstTimeStampReset = 1, kDstTriggerFrameStart = 2,
                              kDstTriggerAcquisitionStart = 3, kDstTriggerAcquisitionEnd = 4,
                              kDstSequencerReady = 5, kDstTriggerFrameBuffer0 = 6;
// Register defaults of the initialisation.
inline constexpr std::uint32_t kDefaultCounterDuration = 10000, kDefaultTimerDuration = 20000;
// The busy status a software trigger answers while the sensor is not ready for one.
inline constexpr std::uint32_t kGenCpBusy = 0x8007;
// Capability groups the logic-gate tables fill, and their copies.
inline constexpr std::uint32_t kCapsLogicGateAndSource2 = 528, kCapsLogicGateOrSource1 = 556,
                               kCapsLogicGateOrSource2 = 560, kCapsLogicGateOrSource3 = 564,
                               kCapsLogicGateOrSource4 = 568;

// A GenICam source table; the capability group its values go to.
struct SourceTable {
    const GenICamSourceMapEntry* entries;
    std::int32_t count;
    std::uint32_t capsGroup;
};
// The tables in the order their capability bits are set.
enum class Table { Trigger, TimerTrigger, CounterTrigger, CounterEvent, CounterReset, AndSource, OrSource };
SourceTable sourceTable(Table table);

// The counter, timer, logic-gate and trigger registers' defaults and shadows; the trigger selectors'
// destinations. Called by the IO manager's initialisation once its segments are resolved.
void initializeTriggerRegisters();
}  // namespace fw::ctr

// Where the image-information chunk's line status (kind 0, 1), counters (2) or timers (3) lie: position,
// count and width; 0, or -1 for another kind.
KZ_FW_API std::int32_t GetChunkDataLayout(std::int32_t kind, std::int32_t* position, std::int32_t* count,
                                          std::int32_t* width);

// GenICam RisingEdge .. LevelLow to the generator's activation code; 0 for any other value.
KZ_FW_API std::int32_t ConvertTriggerActivation(std::int32_t activation);
// Routes a GenICam TriggerSource value (unknown ones: static low) with a GenICam activation to the
// destination signal, through the trigger delay when `delay` (us) > 0. 0, or -1 for an unknown destination.
KZ_FW_API std::int32_t ConnectTriggerLine(std::int32_t destination, std::int32_t source,
                                          std::int32_t activation, std::int32_t delay);
// The frame start; with ExposureMode TriggerWidth (3) a FallingEdge activation becomes LevelLow, any other
// LevelHigh.
KZ_FW_API std::int32_t ConnectFrameStartTriggerLine(std::int32_t source, std::int32_t activation,
                                                    std::int32_t delay, std::int32_t exposureMode);
// CounterDuration of `counter` applied; reset 1 resets and arms it.
KZ_FW_API std::int32_t SetCounterDurationAndReset(std::int32_t counter, std::uint32_t duration,
                                                  std::int32_t reset);
KZ_FW_API std::uint32_t GetCounterValue(void);
// The destination driven low, high, low.
KZ_FW_API std::int32_t FrameBufferTrigger(std::int32_t destination);
// "dstSigSequencerReady" static high (break) or low (ready).
KZ_FW_API std::int32_t IOM_GenerateSequencerBreak(void);
KZ_FW_API std::int32_t IOM_GenerateSequencerReady(void);
// How often each was called.
KZ_FW_API std::uint32_t g_IomSequencerBreaks;
KZ_FW_API std::uint32_t g_IomSequencerReadies;
// The machine time of each, the n-th call's at [n % 4096], so that a transfer's distance from the break
// before it can be measured.
inline constexpr std::uint32_t kIomSequencerSignalTimes = 4096;
KZ_FW_API std::int64_t g_IomSequencerBreakNs[kIomSequencerSignalTimes];
KZ_FW_API std::int64_t g_IomSequencerReadyNs[kIomSequencerSignalTimes];

// The steps of the IO manager's update.
KZ_FW_API std::int32_t CounterTimerRead(void);
KZ_FW_API std::int32_t CounterTimerUpdate(std::uint32_t address, std::uint32_t length);
KZ_FW_API std::int32_t CounterResetUpdate(void);
KZ_FW_API std::int32_t TimerResetUpdate(void);
KZ_FW_API std::int32_t CounterUpdate(void);
// -1 when a TimerTriggerSource is unknown: the timers after it keep their routing.
KZ_FW_API std::int32_t TimerUpdate(void);
KZ_FW_API std::int32_t ANDORMatrixUpdate(void);
// 0, or 0x8007 when a frame trigger found the sensor not ready (the trigger is pulsed all the same).
KZ_FW_API std::int32_t SoftwareTriggerUpdate(void);
// Wraps Iopg_ConfigureOutput with its debug lines.
KZ_FW_API std::int32_t ConfigureOutput(std::uint32_t destinationType, std::uint32_t destinationNumber,
                                       IopgSource* source);
