#pragma once

// The sixteen entry points the producer binds by name in each loaded copy, the records that cross to it, and
// the instance's binding to its camera.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/InfoChunk.h"

// Filled at init, copied out by GetCameraInfo.
struct CameraInfoRecord {
    std::uint32_t valid;
    char serialNumber[20];
    char productName[32];
    char cameraFirmwareVersion[32];
    char libraryFirmwareVersion[32];
    char deviceVersion[8];
    std::uint32_t deviceType;
    char typeSuffix[24];
    std::uint8_t zero[4];
    std::uint64_t addressCount;
    std::uint64_t acquisitionCommandAddress;
    std::uint64_t deviceResetAddress;
    std::uint64_t trailerSizeAddress;
    std::uint64_t payloadSizeAddress;
    std::uint64_t rawImageSizeAddress;
    char userDefinedName[16];
};
static_assert(sizeof(CameraInfoRecord) == 224);

struct DescriptionFileInfo {
    std::uint32_t valid;
    std::uint8_t zero0[4];
    std::uint64_t data;  // host address of the zipped description
    char fileName[255];
    char url[510];
    std::uint8_t zero1[3];
    std::uint32_t zipSize;
    std::uint32_t schemaMajor;
    std::uint32_t schemaMinor;
    std::uint8_t zero2[4];
};
static_assert(sizeof(DescriptionFileInfo) == 800);

struct GenCPEventData {
    std::uint16_t reserved0;
    std::uint16_t eventId;
    std::uint16_t marker;
    std::uint16_t reserved1;
    std::uint32_t frameIdHigh;
    std::uint32_t frameIdLow;
    std::uint32_t timestampHigh;
    std::uint32_t timestampLow;
};
static_assert(sizeof(GenCPEventData) == 24);

KZ_FW_API std::uint32_t g_pcieDeviceID;  // (bus << 8) | device; 0xFFFF: none
KZ_FW_API char g_devInstanceID[201];
KZ_FW_API std::uint8_t g_DeviceBeingReset;
KZ_FW_API std::uint8_t HalStarted;

KZ_FW_API std::int32_t GenTLInterfaceKzEmbeddedInit(std::uint32_t deviceIndex, const char* instancePath);
KZ_FW_API std::int32_t GetCameraInfo(CameraInfoRecord* info);
KZ_FW_API std::int32_t GenTLInterfaceKzEmbeddedCreate(std::uint32_t deviceIndex, const char* instancePath);
KZ_FW_API std::int32_t GenTLInterfaceRead(std::uint32_t address, void* buffer, std::uint32_t length);
KZ_FW_API std::uint32_t GenTLInterfaceWrite(std::uint32_t address, const void* data, std::uint32_t length);
KZ_FW_API std::int32_t GetDescriptionFile(DescriptionFileInfo* info);
KZ_FW_API std::int32_t GenTLInterfaceKzEmbeddedStreamChannelConfigure(void);
KZ_FW_API std::int32_t GenTLInterfaceFetchEvent(GenCPEventData* event);
KZ_FW_API std::int32_t GenTLInterfaceDeviceReset(void);
KZ_FW_API std::int32_t GenTLInterfaceKzEmbeddedDisconnect(void);
KZ_FW_API std::int32_t GenTLInterfaceKzEmbeddedDestroy(void);
KZ_FW_API std::int32_t GenTLInterfaceKzEmbeddedDestroyWithoutAccess(void);

namespace fw {
inline constexpr const char* kOverrideEeprom = "KZORBAQUILL_OVERRIDE_EEPROM";
inline constexpr const char* kOverrideFirmwareVersion = "KZORBAQUILL_OVERRIDE_FWVER_CHECK";
// The description record, filled by the description file's start-up.
DescriptionFileInfo& descriptionFileInfo();
// The event lock, created by create (null before it); it guards the event ring.
void* eventLock();
}  // namespace fw
