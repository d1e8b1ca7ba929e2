/*
 * Declares the descriptor that ties a device id to its bus and address, and the calls that
 * transfer bytes by id, by bus and address, or through the chosen sensor module. Transfers return
 * 0 for success and another value for failure. Device addresses are in the 8-bit form with the
 * lowest bit clear; the I2C master adds 1 for reading.
 */
#pragma once

// The board's I2C devices (probed once per loaded instance), the accessors that hold the I2C lock, the
// sensor board's I2C module selection and the EEPROM byte access with its retries.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// A list that fills all five places needs no closing 0, as the probe loop stops at the array's
// end.
inline constexpr std::uint32_t kI2cCandidates = 5;

struct I2cDeviceDescriptor {
    std::uint32_t id;
    const char* name;
    std::uint32_t bus;      // 0xFFFFFFFF: system parameter 9
    std::uint32_t address;  // found by probing; 0: not present
    // Added to the caller's offset by EpromRead and EpromWrite.
    std::uint32_t baseRegister;
    std::uint32_t size;  // bytes; 0: unlimited
    std::uint32_t addressWidth;
    std::uint32_t candidates[kI2cCandidates];  // 0 ends the list
};
// Holds with 8-byte pointers: 4 bytes of id, 4 of padding, 8 of name and ten 4-byte words make 56.
static_assert(sizeof(I2cDeviceDescriptor) == 56);

namespace fw::i2cdev {
// Values to pass as id. GetI2cDevice searches its table first and splits an id it does not find
// there into bus and address.
inline constexpr std::uint32_t kBootEeprom = 0, kUserDataEeprom = 1, kTemperature = 2, kSensorEeprom = 4,
                               kSensorTemperature = 5, kBackupEeprom = 7;
}  // namespace fw::i2cdev

KZ_FW_API std::uint32_t i2cDeviceCount;
// The result points into the library's own storage and must not be freed; copy may be null.
KZ_FW_API I2cDeviceDescriptor* GetI2cDevice(std::uint32_t id, I2cDeviceDescriptor* copy);
KZ_FW_API std::int32_t IsI2cDevicePresent(std::uint32_t id);
KZ_FW_API std::int32_t safe_oim_i2c_read(std::uint8_t bus, std::uint8_t address,
                                         std::uint32_t registerAddress, std::uint32_t addressWidth,
                                         std::uint32_t count, std::uint8_t* buffer);
KZ_FW_API std::int32_t safe_oim_i2c_write(std::uint8_t bus, std::uint8_t address,
                                          std::uint32_t registerAddress, std::uint32_t addressWidth,
                                          std::uint32_t count, std::uint8_t* buffer);
KZ_FW_API std::int32_t setSensorI2CModul(std::uint32_t module);
KZ_FW_API void unsetSensorI2CModul(void);
KZ_FW_API std::int32_t sensori2c_read(std::uint8_t address, std::uint32_t registerAddress,
                                      std::uint32_t count, std::uint8_t* buffer);
KZ_FW_API std::int32_t sensori2c_write(std::uint8_t address, std::uint32_t registerAddress,
                                       std::uint32_t count, std::uint8_t* buffer);
KZ_FW_API std::int32_t sensorI2cIoExpanderRead(std::uint8_t address, std::int32_t registerAddress,
                                               std::uint8_t* buffer, std::uint32_t count);
KZ_FW_API std::int32_t sensorI2cIoExpanderWrite(std::uint8_t address, std::int32_t registerAddress,
                                                std::uint8_t* buffer, std::uint32_t count);
KZ_FW_API std::int32_t EpromRead(std::uint32_t id, std::uint32_t offset, std::uint8_t* buffer,
                                 std::uint32_t length, std::uint32_t* bytesRead);
KZ_FW_API std::int32_t EpromWrite(std::uint32_t id, std::uint32_t offset, const std::uint8_t* data,
                                  std::int32_t length);
KZ_FW_API std::int32_t UserDataAccess(std::uint8_t* buffer, std::uint32_t length, std::int32_t write);
