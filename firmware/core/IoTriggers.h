#pragma once

// The IO manager's counters, timers and triggers; they come with the IO issue.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Where the chunk's line status, counters or timers lie; -1 while no layout exists.
KZ_FW_API std::int32_t GetChunkDataLayout(std::int32_t kind, std::int32_t* position, std::int32_t* count,
                                          std::int32_t* width);

// Routes a trigger source (61: Off) to a destination signal of the IO generator with an activation (-1 from
// the acquisition start and end routing) and a delay in µs. Until the IO side exists the routing is only
// kept, per destination, and logged under debug mask 0x2, so that free run works and triggered frames wait
// for it. 0.
KZ_FW_API std::int32_t ConnectTriggerLine(std::int32_t destination, std::int32_t source,
                                          std::int32_t activation, std::int32_t delay);
// The frame start (destination 2); with ExposureMode TriggerWidth (3) a FallingEdge activation becomes
// LevelLow, any other LevelHigh.
KZ_FW_API std::int32_t ConnectFrameStartTriggerLine(std::int32_t source, std::int32_t activation,
                                                    std::int32_t delay, std::int32_t exposureMode);

// The counter, timer, trigger and logic-gate steps of the IO manager's update; without effect so far
// (each answers 0).
KZ_FW_API std::int32_t CounterTimerRead(void);
KZ_FW_API std::int32_t CounterTimerUpdate(void);
KZ_FW_API std::int32_t CounterResetUpdate(void);
KZ_FW_API std::int32_t TimerResetUpdate(void);
KZ_FW_API std::int32_t CounterUpdate(void);
KZ_FW_API std::int32_t TimerUpdate(void);
KZ_FW_API std::int32_t ANDORMatrixUpdate(void);
KZ_FW_API std::int32_t SoftwareTriggerUpdate(void);
KZ_FW_API std::int32_t SetCounterDurationAndReset(void);
// The sequencer break and ready signals around a sensor I2C transfer. Until the IO side drives destination 5
// with them they only count their calls, so that the order can be followed. 0.
KZ_FW_API std::int32_t IOM_GenerateSequencerBreak(void);
KZ_FW_API std::int32_t IOM_GenerateSequencerReady(void);
KZ_FW_API std::uint32_t g_IomSequencerBreaks;
KZ_FW_API std::uint32_t g_IomSequencerReadies;

