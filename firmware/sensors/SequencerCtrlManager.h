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
