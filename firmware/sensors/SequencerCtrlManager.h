#pragma once

// The sequencer control manager, as far as the sensor manager uses it; the rest comes with its own issue.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Held from the stop's SEQM_SetStopped until after SEQM_LoadLastSet; created at registration.
KZ_FW_API void* g_SequencerRunningMutex;

KZ_FW_API void SEQM_SetStopped(void);
KZ_FW_API void SEQM_LoadLastSet(void);
KZ_FW_API void SEQM_SetIOEventsDirty(void);
KZ_FW_API void SEQM_CleanUpIOEvents(void);
KZ_FW_API void SEQM_SetStartSet(void);

// Stand-ins until the sequencer sets exist: every value is accepted and recorded (the last few, oldest
// first) for the custom command tests.
struct SeqmRecordedValue {
    std::uint32_t set;
    std::int32_t feature, index;
    std::uint32_t value;
};
KZ_FW_API std::int32_t SEQM_ValidateValueForSequencerSet(std::uint32_t set, std::int32_t feature,
                                                         std::int32_t index, std::uint32_t value);
KZ_FW_API std::int32_t SEQM_UpdateValueInSequencerSet(std::uint32_t set, std::int32_t feature, std::int32_t index,
                                                      std::uint32_t value);
// Copies up to `capacity` of the recorded updates; their number.
KZ_FW_API std::uint32_t SEQM_RecordedValues(SeqmRecordedValue* values, std::uint32_t capacity);
KZ_FW_API void SEQM_ClearRecordedValues(void);
