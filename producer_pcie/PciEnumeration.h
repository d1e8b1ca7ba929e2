#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/Guid.h"

// The PCI devices of the bus as the PCIe interface reads them from their hardware and instance IDs.
// Reentrant.
namespace kz {

constexpr uint32_t pciAnyId = 0xFFFFFFFF;
constexpr uint32_t cameraVendorId = 0x4B5A;
constexpr size_t instanceIdMaxChars = 199;

struct PciDeviceRecord {
    uint32_t vendorId = pciAnyId;
    uint32_t deviceId = pciAnyId;
    uint32_t subsystemId = pciAnyId;  // subsystem device ID in the high half, subsystem vendor ID in the low
    uint32_t revisionId = pciAnyId;   // the camera's board family
    uint32_t deviceNumber = 0;
    std::string instanceId;
};

// Whether the device ID is one of the cameras' (0x7014, 0x7024).
bool isCameraDeviceId(uint32_t deviceId);

// The number in the hexadecimal digits right after the first key in the hardware ID, at most maxDigits of
// them: pciAnyId when the key is missing or nothing follows it. Throws ETLInvalidParameter when what
// follows does not start with a hexadecimal digit.
uint32_t hardwareIdField(const std::string& hardwareId, const char* key, size_t maxDigits);

// The record of one hardware ID ("VEN_", "DEV_", "SUBSYS_", "REV_").
PciDeviceRecord recordOfHardwareId(const std::string& hardwareId, const std::string& instanceId);

// The present PCI devices that match the filters (pciAnyId: any), in bus order.
uint32_t EnumeratePciDevices(std::vector<PciDeviceRecord>& records, uint32_t vendorId, uint32_t deviceId);

bool HasDriverInterface(const std::string& instanceId, const kernel::Guid& interfaceClass);

}  // namespace kz
