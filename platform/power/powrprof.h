#pragma once
/* The power-management library's eight functions in shapes of our own: the legacy interface knows power
 * schemes by index and returns non-zero on success (the reason of a failure in the calling thread's last
 * error, platform/win32/LastError.h); the newer one knows them by GUID and returns 0 or an error code. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWRPROF_API __attribute__((visibility("default")))

typedef struct PowerGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} PowerGuid;

/* One processor idle policy entry; flags bit 0 allows demotion, bit 1 promotion. */
typedef struct ProcessorPowerPolicyInfo {
    uint32_t timeCheck;
    uint32_t demoteLimit;
    uint32_t promoteLimit;
    uint8_t demotePercent;
    uint8_t promotePercent;
    uint8_t spare[2];
    uint32_t flags;
} ProcessorPowerPolicyInfo;

#define POWER_POLICY_ENTRY_COUNT 3
#define POWER_ALLOW_DEMOTION 0x1u
#define POWER_ALLOW_PROMOTION 0x2u

typedef struct ProcessorPowerPolicy {
    uint32_t revision;
    uint8_t dynamicThrottle;
    uint8_t spare[3];
    uint32_t disableCStates;
    uint32_t policyCount;
    ProcessorPowerPolicyInfo policy[POWER_POLICY_ENTRY_COUNT];
} ProcessorPowerPolicy;

/* Mains power (AC) and battery (DC). */
typedef struct MachineProcessorPowerPolicy {
    uint32_t revision;
    ProcessorPowerPolicy processorPolicyAc;
    ProcessorPowerPolicy processorPolicyDc;
} MachineProcessorPowerPolicy;

/* The last error of a legacy read in the "not supported" mode. */
#define POWER_ERROR_NOT_SUPPORTED 50
/* The last error and code of a scripted failure. */
#define POWER_ERROR_GEN_FAILURE 31

POWRPROF_API int32_t GetActivePwrScheme(uint32_t* index);
POWRPROF_API int32_t SetActivePwrScheme(uint32_t index, const void* globalPolicy, const void* powerPolicy);
POWRPROF_API int32_t ReadProcessorPwrScheme(uint32_t index, MachineProcessorPowerPolicy* policy);
POWRPROF_API int32_t WriteProcessorPwrScheme(uint32_t index, const MachineProcessorPowerPolicy* policy);
POWRPROF_API uint32_t PowerGetActiveScheme(const void* rootKey, PowerGuid* scheme);
POWRPROF_API uint32_t PowerSetActiveScheme(const void* rootKey, const PowerGuid* scheme);
POWRPROF_API uint32_t PowerReadACValueIndex(const void* rootKey, const PowerGuid* scheme,
                                            const PowerGuid* subgroup, const PowerGuid* setting,
                                            uint32_t* value);
POWRPROF_API uint32_t PowerWriteACValueIndex(const void* rootKey, const PowerGuid* scheme,
                                             const PowerGuid* subgroup, const PowerGuid* setting,
                                             uint32_t value);

/* The state, below HKLM "SYSTEM\PowerStandIn": the dword "ActiveScheme" (default 0); per scheme index a key
 * "Schemes\<index>" with the string "Guid" (by default the balanced scheme's for index 0), the binary
 * "ProcessorPolicy" (a MachineProcessorPowerPolicy; by default every entry allows demotion and promotion) and
 * for each setting a key "<subgroup>\<setting>" with the dword "ACValueIndex" (default 0). The dword
 * "LegacyNotSupported" makes every legacy read fail with POWER_ERROR_NOT_SUPPORTED.
 * Test seam: POWER_FAULTS_VARIABLE "Function#k;..." makes the k-th call (1 first) of that function in this
 * library copy fail with POWER_ERROR_GEN_FAILURE. A test build (POWER_WITHOUT_NEWER_INTERFACE) leaves out the
 * four newer functions. */
#define POWER_STATE_KEY "SYSTEM\\PowerStandIn"
#define POWER_FAULTS_VARIABLE "KZ_POWER_FAULTS"

#ifdef __cplusplus
}
#endif
