#pragma once

// The sequencer control manager: 32 stored sets (exposure, counter duration, window with binning and
// decimation, 17 gains, a user-output pattern) and two paths per set that say which set follows and on what
// (end of exposure, end of counter 1, an edge or level of user outputs 0 to 3). While SequencerMode is On the
// sensor is switched from set to set on the sensor controller's frame interrupt.
//
// Threads and locks, in the order they nest: the register lock (the roads hold it; the frame callback takes
// it first), g_SequencerRunningMutex (the run state, the set switch, set-value writes, the stop sequence),
// then the IO event lock (the event bytes, shared with the user-output callback, which runs inside
// Iopg_SetUserOutput on its caller's thread) and the action lock; the user-data lock is innermost.

#include <cstdint>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/FirmwareExport.h"

namespace fw::seq {
// SEQC_RW offsets; s is the set, p the path.
inline constexpr std::uint32_t kMode = 0x0, kConfigurationMode = 0x4, kFeatureEnable = 0x8, kSetStart = 0x44,
                               kSetSelector = 0x48, kSetLoad = 0x4C, kSetSave = 0x50, kSetNext = 0x54,
                               kTriggerSource = 0x154, kTriggerActivation = 0x254;
inline constexpr std::uint32_t kPathTableBytes = 0x100, kFeatureEnableBytes = 0x3C;
// The set store: one word per set, except the gains (17 words per set).
inline constexpr std::uint32_t kExposureTime = 0x354, kCounterDuration = 0x3D4, kWidth = 0x454,
                               kHeight = 0x4D4, kOffsetX = 0x554, kOffsetY = 0x5D4,
                               kBinningHorizontal = 0x654, kBinningVertical = 0x6D4,
                               kDecimationHorizontal = 0x754, kDecimationVertical = 0x7D4, kGain = 0x854,
                               kOutputs = 0x10D4, kOutputsMask = 0x1154;
inline constexpr std::uint32_t kSets = 32, kPaths = 2, kGains = 17, kGainSetBytes = 4 * kGains;
// SequencerFeatureSelector values (and the kinds of the set-value operations up to kOffsetYFeature).
enum Feature : std::uint32_t {
    kExposureTimeFeature,
    kCounterDurationFeature,
    kWidthFeature,
    kHeightFeature,
    kBinningHorizontalFeature,
    kBinningVerticalFeature,
    kDecimationHorizontalFeature,
    kDecimationVerticalFeature,
    kGainFeature,
    kOffsetXFeature,
    kOffsetYFeature,
    kImagePositionAndSizeFeature,
    kUserOutputValueAllFeature,
    kUserOutputValueAllMaskFeature,
    kUserOutputFeature,
    kFeatures
};
// SequencerTriggerSource values.
inline constexpr std::uint32_t kSourceOff = 0, kExposureEnd = 1, kCounter1End = 2, kUserOutput0 = 3,
                               kUserOutput3 = 6, kAction1 = 7, kAction4 = 10;
// GenCP statuses.
inline constexpr std::uint32_t kInvalidParameter = 0x8002, kWrongConfiguration = 0x800F;
// Capability groups.
inline constexpr std::uint32_t kCapsConfigurationModeEntries = 268, kCapsFeatures = 272,
                               kCapsFeatureEntries = 276, kCapsModeEntries = 280,
                               kCapsActivationEntries = 284, kCapsSourceEntries = 288, kCapsChunkEntries = 52,
                               kChunkSequencerSetActive = 13;
}  // namespace fw::seq

// Created by the initialisation, held from the stop's SEQM_SetStopped until after SEQM_LoadLastSet.
KZ_FW_API void* g_SequencerRunningMutex;

KZ_FW_API std::uint32_t SequencerCtrlManagerInitialize(void);
KZ_FW_API std::uint32_t SEQM_Update(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                    DmUpdateContext* context);
KZ_FW_API void SEQM_SetStopped(void);
KZ_FW_API void SEQM_LoadLastSet(void);
KZ_FW_API void SEQM_SetIOEventsDirty(void);
KZ_FW_API void SEQM_CleanUpIOEvents(void);
KZ_FW_API void SEQM_SetStartSet(void);
KZ_FW_API void SEQM_UpdateSet(void);
KZ_FW_API void SEQM_FrameCallback(void* context, std::int32_t argument);
KZ_FW_API void SEQM_UserOutputCallback(std::uint32_t state);
KZ_FW_API void SEQM_UpdatePivShutterParameter(std::uint8_t sequenced);
KZ_FW_API void SEQM_SortPaths(void);
// 0 or 0x8002.
KZ_FW_API std::int32_t SEQM_ValidateValueForSequencerSet(std::uint32_t set, std::int32_t kind,
                                                         std::int32_t index, std::uint32_t value);
KZ_FW_API std::int32_t SEQM_UpdateValueInSequencerSet(std::uint32_t set, std::int32_t kind,
                                                      std::int32_t gainIndex, std::uint32_t value);

// The run state, for the tests: upcoming, applied and previously applied set, frame counter.
struct SeqmRunState {
    std::int32_t upcoming, applied, previous;
    std::uint64_t frame;
};
KZ_FW_API void SEQM_GetRunState(SeqmRunState* state);
