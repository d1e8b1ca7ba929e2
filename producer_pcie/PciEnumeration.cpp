/*
 * Turns hardware ID strings of the bus into numeric records and filters them by vendor and device.
 * EnumeratePciDevices takes the first hardware ID of each listed device, recordOfHardwareId cuts
 * it into fields through hardwareIdField, and the filters are applied to the finished record. No
 * state is kept between calls.
 */
#include "producer_pcie/PciEnumeration.h"

#include "foundation/StringHelpers.h"
#include "platform/pcibus/PciDevices.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {

constexpr uint32_t cameraDeviceIdBase = 0x7014;
constexpr uint32_t cameraDeviceIdVariantBit = 0x10;

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool isCameraDeviceId(uint32_t deviceId) {
    // The subtraction leaves 0 for 0x7014 and 0x10 for 0x7024, and the mask drops that bit. A
    // lower ID wraps around to a large unsigned value and fails.
    return ((deviceId - cameraDeviceIdBase) & ~cameraDeviceIdVariantBit) == 0;
}

uint32_t hardwareIdField(const std::string& hardwareId, const char* key, size_t maxDigits) {
    const size_t position = hardwareId.find(key);
    if (position == std::string::npos) {
        return pciAnyId;
    }
    const size_t begin = position + std::char_traits<char>::length(key);
    const size_t end = std::min(hardwareId.size(), begin + maxDigits);
    if (begin >= end) {
        return pciAnyId;
    }
    if (hexDigit(hardwareId[begin]) < 0) {
        throw ETLInvalidParameter(formatString("The hardware ID '%s' has no hexadecimal number after '%s'",
                                               hardwareId.c_str(), key));
    }
    uint32_t value = 0;
    // Stops at the first non-digit, so "DEV_7014&" gives 0x7014. Eight digits, the largest
    // maxDigits used here, just fill the 32 bits.
    for (size_t i = begin; i < end && hexDigit(hardwareId[i]) >= 0; ++i) {
        value = value << 4 | static_cast<uint32_t>(hexDigit(hardwareId[i]));
    }
    return value;
}

PciDeviceRecord recordOfHardwareId(const std::string& hardwareId, const std::string& instanceId) {
    PciDeviceRecord record;
    record.vendorId = hardwareIdField(hardwareId, "VEN_", 4);
    record.deviceId = hardwareIdField(hardwareId, "DEV_", 4);
    record.subsystemId = hardwareIdField(hardwareId, "SUBSYS_", 8);
    record.revisionId = hardwareIdField(hardwareId, "REV_", 2);
    // deviceNumber is not part of either ID and keeps its default 0.
    record.instanceId = instanceId.substr(0, instanceIdMaxChars);
    return record;
}

uint32_t EnumeratePciDevices(std::vector<PciDeviceRecord>& records, uint32_t vendorId, uint32_t deviceId) {
    records.clear();
    for (const pcibus::PciDevice& device : pcibus::listPciDevices()) {
        const std::string hardwareId =
            device.hardwareIds.empty() ? std::string() : device.hardwareIds.front();
        PciDeviceRecord record = recordOfHardwareId(hardwareId, device.instanceId);
        // A device without a hardware ID has pciAnyId in its fields, so it passes just those
        // filters that are pciAnyId themselves.
        if ((vendorId == pciAnyId || vendorId == record.vendorId) &&
            (deviceId == pciAnyId || deviceId == record.deviceId)) {
            records.push_back(std::move(record));
        }
    }
    return static_cast<uint32_t>(records.size());
}

bool HasDriverInterface(const std::string& instanceId, const kernel::Guid& interfaceClass) {
    return pcibus::hasDeviceInterface(instanceId, interfaceClass);
}

}  // namespace kz
