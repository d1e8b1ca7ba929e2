/*
 * Finds the board's I2C chips by trying candidate addresses and gives other code locked byte
 * access to them. The first GetI2cDevice call probes the table once and keeps the outcome, so
 * I2CDriverInit has to run before it: without open buses the probe reads fail and the devices stay
 * marked absent. Transfers meet in transfer(), which holds the I2C lock for one transfer at a
 * time. The sensori2c calls take their bus from the module chosen with setSensorI2CModul, while
 * the Eprom calls take bus, address and size from the device descriptor.
 */
#include "firmware/core/I2cDevices.h"

#include <cstring>
#include <mutex>

#include "firmware/core/I2cBuses.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/SystemInfo.h"

std::uint32_t i2cDeviceCount = 4;

namespace {

constexpr std::uint32_t kFromSystemParameter = 0xFFFFFFFF;
constexpr std::int32_t kSensorBusParameter = 9;
constexpr std::uint32_t kWideRegisters = 256;  // sensor registers from here on take two address bytes
constexpr int kWriteAttempts = 10, kReadBackAttempts = 50;
constexpr std::uint32_t kWriteSettleMs = 5;
constexpr std::uint32_t kOffsetMeasure = 0xFFFF;

I2cDeviceDescriptor devList[] = {
    {0, "I2C_MBD_EPR_BOOT", 0, 0, 0, 256, 1, {0xA0}},
    {2, "I2C_MBD_EPR_BOOT_REG", 0, 0, 0, 0, 1, {0x30}},
    {4, "I2C_MBD_EPR_SENSORDATA", 0, 0, 0, 256, 1, {0xA4, 0xA6, 0xAE}},
    {5, "I2C_MBD_EPR_SENSOR_REG", kFromSystemParameter, 0, 0, 0, 1, {0x34, 0x36, 0x3E}},
};
I2cDeviceDescriptor scratch;
bool probed = false;

std::mutex sensorModuleMutex;
std::uint32_t sensorModule = 0;  // guarded by sensorModuleMutex
bool sensorModuleSelected = false;

// Tries a device's candidates in order and keeps the first that answers a one-byte read of
// register 0. For id 4 that means 0xA4, 0xA6, 0xAE; if 0xA4 is silent and 0xA6 answers, the
// address becomes 0xA6 and 0xAE is not tried.
void probe() {
    for (I2cDeviceDescriptor& d : devList) {
        if (d.bus == kFromSystemParameter)
            d.bus = static_cast<std::uint32_t>(GetAdditionalSystemParameter(kSensorBusParameter));
        d.address = 0;
        for (std::uint32_t candidate : d.candidates) {
            if (candidate == 0)
                break;
            std::uint8_t byte = 0;
            // The full 32-bit bus number is compared before the cast to eight bits, which would
            // turn 0x100 into bus 0.
            if (d.bus < fw::kI2cBuses &&
                safe_oim_i2c_read(static_cast<std::uint8_t>(d.bus), static_cast<std::uint8_t>(candidate), 0,
                                  d.addressWidth, 1, &byte) == 0) {
                d.address = candidate;
                break;
            }
        }
        if (d.address) {
            FW_DBG(fw::dbg::kFlow, "%s, %s(%d) found at address 0x%02x size %d\r\n", "GetI2cDevice", d.name,
                   static_cast<int>(d.id), d.address, static_cast<int>(d.size));
        } else {
            fw::dbgError("%s, %s(%d) not found\r\n", "GetI2cDevice", d.name, static_cast<int>(d.id));
        }
    }
}

// The register address with the width flag the I2C master honours.
std::int32_t transfer(bool write, std::uint8_t bus, std::uint8_t address, std::uint32_t registerAddress,
                      std::uint32_t width, std::uint32_t count, std::uint8_t* buffer) {
    // The lock spans the bus lookup and the whole transfer, because both buses go through one
    // controller and another thread's bytes would otherwise land in the middle of this transfer.
    fw::i2cLock();
    I2cDriver* driver = fw::i2cBus(bus);
    const std::int32_t result = !driver ? -1
                                : write ? I2C_Write(driver, address, registerAddress, width, buffer, count)
                                        : I2C_Read(driver, address, registerAddress, width, buffer, count);
    fw::i2cUnlock();
    return result;
}

bool selectedSensorModule(std::uint32_t* module) {
    // Copies the choice under the mutex and lets go on return, so this mutex is not held while
    // waiting for the I2C lock.
    std::lock_guard lock(sensorModuleMutex);
    *module = sensorModule;
    return sensorModuleSelected;
}

// The length the device's size leaves from the offset on; false when the offset is at or past the end, where
// the cut would wrap.
bool cutToSize(const I2cDeviceDescriptor& d, std::uint32_t offset, std::uint32_t* length) {
    if (d.size == 0)
        return true;
    // Only the low 16 bits of the offset are measured, so 0x10005 counts as 5, though the callers
    // add the full offset to the register address. With size 256, offset 250 and length 10, the
    // length becomes 6.
    const std::uint32_t at = offset & kOffsetMeasure;
    if (at >= d.size)
        return false;
    if (*length > d.size - at)
        *length = d.size - at;
    return true;
}

}  // namespace

I2cDeviceDescriptor* GetI2cDevice(std::uint32_t id, I2cDeviceDescriptor* copy) {
    if (!probed) {
        // Set before probing and not cleared again, so the search is not repeated even when
        // nothing was found.
        probed = true;
        probe();
    }
    I2cDeviceDescriptor* found = nullptr;
    for (I2cDeviceDescriptor& d : devList)
        if (d.id == id)
            found = &d;
    if (!found) {
        // An id outside the table describes a device by itself: bits 0 to 15 give the bus, bits 16
        // to 23 the address. 0x00A00001 means bus 1, address 0xA0, one address byte and no size
        // limit. Such ids share scratch, so the next one overwrites what the returned pointer
        // shows; pass copy to keep the data.
        scratch = I2cDeviceDescriptor{id, "", id & 0xFFFF, (id >> 16) & 0xFF, 0, 0, 1, {}};
        found = &scratch;
    }
    if (copy)
        *copy = *found;
    return found;
}

std::int32_t IsI2cDevicePresent(std::uint32_t id) {
    I2cDeviceDescriptor d;
    GetI2cDevice(id, &d);
    return d.address != 0 ? 1 : 0;
}

std::int32_t safe_oim_i2c_read(std::uint8_t bus, std::uint8_t address, std::uint32_t registerAddress,
                               std::uint32_t addressWidth, std::uint32_t count, std::uint8_t* buffer) {
    return transfer(false, bus, address, registerAddress, addressWidth, count, buffer);
}

std::int32_t safe_oim_i2c_write(std::uint8_t bus, std::uint8_t address, std::uint32_t registerAddress,
                                std::uint32_t addressWidth, std::uint32_t count, std::uint8_t* buffer) {
    return transfer(true, bus, address, registerAddress, addressWidth, count, buffer);
}

std::int32_t setSensorI2CModul(std::uint32_t module) {
    std::lock_guard lock(sensorModuleMutex);
    // Modules 0 and 1 are accepted. Any other value also drops the earlier choice, so later sensor
    // transfers return -1 instead of reaching the former bus.
    sensorModuleSelected = module < fw::kI2cBuses;
    sensorModule = sensorModuleSelected ? module : 0;
    return sensorModuleSelected ? 0 : -1;
}

void unsetSensorI2CModul(void) {
    std::lock_guard lock(sensorModuleMutex);
    sensorModuleSelected = false;
}

// The register's value picks its width: 0xFF goes out as one byte, 0x100 as two. Without a chosen
// module nothing is sent and the result is -1.
std::int32_t sensori2c_read(std::uint8_t address, std::uint32_t registerAddress, std::uint32_t count,
                            std::uint8_t* buffer) {
    std::uint32_t module = 0;
    if (!selectedSensorModule(&module))
        return -1;
    return safe_oim_i2c_read(static_cast<std::uint8_t>(module), address, registerAddress,
                             registerAddress < kWideRegisters ? 1 : 2, count, buffer);
}

std::int32_t sensori2c_write(std::uint8_t address, std::uint32_t registerAddress, std::uint32_t count,
                             std::uint8_t* buffer) {
    std::uint32_t module = 0;
    if (!selectedSensorModule(&module))
        return -1;
    return safe_oim_i2c_write(static_cast<std::uint8_t>(module), address, registerAddress,
                              registerAddress < kWideRegisters ? 1 : 2, count, buffer);
}

std::int32_t sensorI2cIoExpanderRead(std::uint8_t address, std::int32_t registerAddress, std::uint8_t* buffer,
                                     std::uint32_t count) {
    return sensori2c_read(address, static_cast<std::uint32_t>(registerAddress), count, buffer);
}

std::int32_t sensorI2cIoExpanderWrite(std::uint8_t address, std::int32_t registerAddress,
                                      std::uint8_t* buffer, std::uint32_t count) {
    return sensori2c_write(address, static_cast<std::uint32_t>(registerAddress), count, buffer);
}

// A read reaching past the device's end is shortened and can still return 0, so the caller must
// look at bytesRead for the true length. It is zeroed first and stays 0 on failure.
std::int32_t EpromRead(std::uint32_t id, std::uint32_t offset, std::uint8_t* buffer, std::uint32_t length,
                       std::uint32_t* bytesRead) {
    if (bytesRead)
        *bytesRead = 0;
    if (!buffer)
        return -3;
    I2cDeviceDescriptor d;
    GetI2cDevice(id, &d);
    if (!d.address || !cutToSize(d, offset, &length))
        return -1;
    const std::int32_t result =
        safe_oim_i2c_read(static_cast<std::uint8_t>(d.bus), static_cast<std::uint8_t>(d.address),
                          d.baseRegister + offset, d.addressWidth, length, buffer);
    FW_DBG(fw::dbg::kInfo, "%s, %s(%d) found at address 0x%02x, Result '%s'\n", __func__, d.name,
           static_cast<int>(d.id), d.address, result == 0 ? "OK" : "failed");
    if (result == 0 && bytesRead)
        *bytesRead = length;
    return result;
}

// Writes byte by byte, each with its own read-back. Returns -3 for null data, -1 for an absent
// device or a bad length or offset, the last write status when ten attempts at a byte failed, and
// -2 when a byte did not read back as written.
std::int32_t EpromWrite(std::uint32_t id, std::uint32_t offset, const std::uint8_t* data,
                        std::int32_t length) {
    if (!data)
        return -3;
    I2cDeviceDescriptor d;
    GetI2cDevice(id, &d);
    if (!d.address || length < 1)
        return -1;
    std::uint32_t n = static_cast<std::uint32_t>(length);
    if (!cutToSize(d, offset, &n))
        return -1;
    const auto bus = static_cast<std::uint8_t>(d.bus);
    const auto address = static_cast<std::uint8_t>(d.address);
    std::int32_t result = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t registerAddress = d.baseRegister + offset + i;
        std::uint8_t byte = data[i];
        std::int32_t status = -1;
        int attempt = 0;
        while (attempt < kWriteAttempts) {
            ++attempt;
            status = safe_oim_i2c_write(bus, address, registerAddress, d.addressWidth, 1, &byte);
            // The pause follows a successful write too, since an EEPROM needs time to store a byte
            // before it answers again. Writing 256 bytes therefore asks for at least 256 x 5 =
            // 1280 ms of sleep.
            osSleep(kWriteSettleMs);
            if (status == 0)
                break;
        }
        FW_DBG(fw::dbg::kInfo, "%s, Write Retries = %d\n", __func__, attempt - 1);
        // A byte that cannot be written ends the call; the bytes before it have already been sent
        // and the later ones are not.
        if (status != 0)
            return status;
        int reads = 0;
        bool same = false;
        while (!same && reads < kReadBackAttempts) {
            ++reads;
            // Starting from the inverse means that a read which stores nothing cannot pass as a
            // match.
            std::uint8_t back = static_cast<std::uint8_t>(~byte);
            same = safe_oim_i2c_read(bus, address, registerAddress, d.addressWidth, 1, &back) == 0 &&
                   back == byte;
        }
        FW_DBG(fw::dbg::kInfo, "%s, \tRead Retries = %d\n", __func__, reads - 1);
        // A mismatch is remembered while the remaining bytes are still written, so -2 does not
        // tell which byte differs.
        if (!same)
            result = -2;
    }
    return result;
}

std::int32_t UserDataAccess(std::uint8_t* buffer, std::uint32_t length, std::int32_t write) {
    // A length above 0x7FFFFFFF turns negative in the cast, and EpromWrite refuses it with -1.
    if (write)
        return EpromWrite(fw::i2cdev::kUserDataEeprom, 0, buffer, static_cast<std::int32_t>(length));
    return EpromRead(fw::i2cdev::kUserDataEeprom, 0, buffer, length, nullptr);
}
