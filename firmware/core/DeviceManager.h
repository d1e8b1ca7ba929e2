#pragma once

// The device manager: the camera's GenICam register space emulated in 28 segments of host memory, the
// registry of the managers' functions and the read and write roads that run them. Thread-safe: each road runs
// under the instance's recursive register lock (LockRegisterAccess), which managers' follow-up writes and
// hooks re-enter; the registry has its own lock, never held while a manager's function runs.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// One segment of the register space: register address, size in bytes, host storage (null until first use).
struct RegisterSegment {
    std::uint32_t address;
    std::uint32_t size;
    void* storage;
};

struct RegisterRange {
    std::uint32_t address;
    std::uint32_t length;
};

// Shared with every Update and PostUpdate call (the sensor layer's scaling record).
struct DmUpdateContext {
    std::uint32_t values[5];
};

typedef std::uint32_t (*DmInitFunction)(void);
// reason: kDmReasonAcquisitionCommand (address = the command), kDmReasonWrite, kDmReasonRead.
typedef std::uint32_t (*DmUpdateFunction)(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                          DmUpdateContext* context);
// Non-zero vetoes the write.
typedef std::uint32_t (*DmPreWriteFunction)(std::uint32_t address, const void* data, std::uint32_t length);
typedef std::uint32_t (*DmPropertyMapperHook)(std::uint32_t address, std::uint32_t length, const void* data);
typedef std::uint32_t (*DmCustomReadFunction)(std::uint32_t address, void* buffer, std::uint32_t length);
typedef std::uint32_t (*DmCustomWriteFunction)(std::uint32_t address, const void* data, std::uint32_t length);
typedef void (*DmPostInitializeCallback)(void);

inline constexpr std::uint32_t kDmReasonAcquisitionCommand = 0;
inline constexpr std::uint32_t kDmReasonWrite = 1;
inline constexpr std::uint32_t kDmReasonRead = 2;

// GenCP status codes of register accesses.
inline constexpr std::uint32_t kGenCpInvalidParameter = 0x8002;
inline constexpr std::uint32_t kGenCpInvalidAddress = 0x8003;
inline constexpr std::uint32_t kGenCpAccessDenied = 0x8006;
inline constexpr std::uint32_t kGenCpGenericError = 0x8FFF;

// One manager's functions, created on its first registration and never freed; the name is the caller's text.
struct DmManagerEntry {
    DmManagerEntry* next;
    DmManagerEntry* previous;
    DmInitFunction postInitialize;
    DmInitFunction initialize;
    DmUpdateFunction update;
    DmPreWriteFunction preWrite;
    DmUpdateFunction postUpdate;
    DmInitFunction uninitialize;
    const char* name;
};

// Segment addresses.
namespace fw::seg {
inline constexpr std::uint32_t kCommonReadOnly = 0x1000000;
inline constexpr std::uint32_t kIfcRw = 0x1010000;
inline constexpr std::uint32_t kAcRw = 0x1020000;
inline constexpr std::uint32_t kCommonRw = 0x1070000;
inline constexpr std::uint32_t kCntTimRw = 0x10E0000;
inline constexpr std::uint32_t kBitField = 0x80000000;
inline constexpr std::uint32_t kSegmentCount = 28;
}  // namespace fw::seg

KZ_FW_API RegisterSegment g_segmentTable_kzOrbaQUILL[28];
KZ_FW_API const RegisterRange g_payloadSizeAffectingSegments[3];
KZ_FW_API const std::uint32_t g_payloadSizeAffectingSegmentsCnt;
KZ_FW_API const RegisterRange UpdateOnReadSegments[6];

// Run-order flags; bits of ordering errors in g_RunTimeErrorDetection.
KZ_FW_API std::uint8_t g_bDMInitialized;
KZ_FW_API std::uint8_t g_FpgaLoaded;
KZ_FW_API std::uint8_t g_InitializeDone;
KZ_FW_API std::uint8_t g_PostInitializeDone;
KZ_FW_API std::uint32_t g_RunTimeErrorDetection;

KZ_FW_API void DM_Init(DmPostInitializeCallback postInitialize);
KZ_FW_API void* DM_GetSegmentAddressAndIndex(std::uint32_t address, std::int32_t* index);
KZ_FW_API void* DM_GetSegmentAddress(std::uint32_t address);
KZ_FW_API std::uint32_t DM_ReadMemory(std::uint32_t address, void* buffer, std::uint32_t length);
KZ_FW_API std::uint32_t DM_ReadRegister(std::uint32_t address, void* buffer);
KZ_FW_API std::uint32_t DM_WriteMemory(std::uint32_t address, const void* data, std::uint32_t length,
                                       std::uint32_t* written);
KZ_FW_API std::uint32_t DM_WriteRegister(std::uint32_t address, const void* data);
KZ_FW_API void DM_QueueWriteRegisterCommand(std::uint32_t address, std::uint32_t value);

KZ_FW_API std::int32_t DM_RegisterInitializeFunction(const char* manager, DmInitFunction function);
KZ_FW_API std::int32_t DM_RegisterPostInitializeFunction(const char* manager, DmInitFunction function);
KZ_FW_API std::int32_t DM_RegisterUpdateFunction(const char* manager, DmUpdateFunction function);
KZ_FW_API std::int32_t DM_RegisterPostUpdateFunction(const char* manager, DmUpdateFunction function);
KZ_FW_API std::int32_t DM_RegisterPreWriteFunction(const char* manager, DmPreWriteFunction function);
KZ_FW_API std::int32_t DM_RegisterUninitializeFunction(const char* manager, DmInitFunction function);
KZ_FW_API std::int32_t DM_UnregisterInitializeFunction(const char* manager);
KZ_FW_API std::int32_t DM_UnregisterPostInitializeFunction(const char* manager);
KZ_FW_API std::int32_t DM_UnregisterUpdateFunction(const char* manager);
KZ_FW_API std::int32_t DM_UnregisterPostUpdateFunction(const char* manager);
KZ_FW_API std::int32_t DM_UnregisterPreWriteFunction(const char* manager);
KZ_FW_API std::int32_t DM_UnregisterUninitializeFunction(const char* manager);
KZ_FW_API std::int32_t DM_RegisterPropertyMapper(DmPropertyMapperHook preWrite,
                                                 DmPropertyMapperHook postWrite);
KZ_FW_API std::int32_t DM_RegisterCustomReadFunction(std::uint32_t address, DmCustomReadFunction function);
KZ_FW_API std::int32_t DM_RegisterCustomWriteFunction(std::uint32_t address, DmCustomWriteFunction function);

// direction 0: registration order; any other value: the reverse.
KZ_FW_API std::uint32_t DM_CallAllInitializeFunctions(std::int32_t direction);
KZ_FW_API std::uint32_t DM_CallAllPostInitializeFunctions(std::int32_t direction);
KZ_FW_API std::uint32_t DM_CallAllUninitializeFunctions(std::int32_t direction);
KZ_FW_API std::uint32_t DM_CallAllUpdateFunctions(std::int32_t direction, std::uint32_t reason,
                                                  std::uint32_t address, std::uint32_t length);
KZ_FW_API std::uint32_t DM_CallAllPreWriteFunctions(std::int32_t direction, std::uint32_t address,
                                                    const void* data, std::uint32_t length);

// mode 1 reads the blocks into the buffer in list order, any other mode writes them from it.
KZ_FW_API std::int32_t SettingBlockRW(std::int32_t mode, const RegisterRange* blocks, std::int32_t count,
                                      void* buffer);
KZ_FW_API std::int32_t OnUnhandledEnumValue(const char* name, std::uint32_t value);

// Around each read and write road; recursive for the thread that holds it.
KZ_FW_API void LockRegisterAccess(void);
KZ_FW_API void UnlockRegisterAccess(void);

namespace fw {
// Takes the register lock only when no road holds it: for the interrupt thread, which must not wait on one.
bool tryLockRegisterAccess();
// The scaling record every Update call is handed, for the managers' own start-up passes; guarded by the
// register lock.
DmUpdateContext* dmUpdateContext();
// Holds the register lock for a scope: the roads, and the entry points that run beside them.
struct RegisterLockHold {
    RegisterLockHold() { LockRegisterAccess(); }
    ~RegisterLockHold() { UnlockRegisterAccess(); }
    RegisterLockHold(const RegisterLockHold&) = delete;
    RegisterLockHold& operator=(const RegisterLockHold&) = delete;
};
}  // namespace fw
