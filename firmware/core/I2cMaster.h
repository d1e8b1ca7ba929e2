/*
 * Offers register reads and writes on I2C devices at two levels. The oim_ functions take a bus
 * number, while the I2C_ functions take an I2cDriver, a record that carries the bus number beside
 * a table of function pointers. The I2C_OC_FPGA_ functions for init, deinit, read and write have
 * the signatures of that table's first four entries, so they can be stored in it.
 */
#pragma once

// The OpenCores I2C master core with its two buses, and the generic I2C driver object over it. No lock: every
// caller holds the one I2C critical section (I2cBuses.h).

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct I2cDriver;
typedef std::int32_t (*I2cInitFunction)(I2cDriver* driver, std::uint32_t speedHz);
typedef std::int32_t (*I2cDeInitFunction)(I2cDriver* driver);
typedef std::int32_t (*I2cTransferFunction)(I2cDriver* driver, std::uint8_t deviceAddress,
                                            std::uint32_t registerAddress, std::uint32_t addressWidth,
                                            std::uint8_t* buffer, std::uint32_t count);
typedef std::int32_t (*I2cOptionFunction)(I2cDriver* driver, void* a, void* b, void* c);

// Each function takes the driver itself as its first argument, so one implementation can serve
// several records and tell them apart by bus. The pointers have no default, so they must be filled
// in before a call goes through them.
struct I2cDriver {
    std::uint32_t bus;
    std::uint32_t reserved[3];
    I2cInitFunction Init;
    I2cDeInitFunction DeInit;
    I2cTransferFunction Write;
    I2cTransferFunction Read;
    I2cOptionFunction QueryDriverOptionInfoByIndex;
    I2cOptionFunction QueryDriverOptionInfoByName;
    I2cOptionFunction GetDriverOption;
    I2cOptionFunction SetDriverOption;
};

// Holds one element, so 0 is its one valid index; a bus number must not be used to index it.
KZ_FW_API std::uint32_t baseaddresses[1];  // the I2C master's base; 0: no core

KZ_FW_API std::int32_t oim_i2c_init(std::uint32_t bus, std::uint32_t speedHz);
// Count comes before buffer here, while the driver functions take buffer before count, and there
// is no address width to pass. Code that joins the two levels has to reorder the arguments.
KZ_FW_API std::int32_t oim_i2c_read(std::uint32_t bus, std::uint8_t deviceAddress,
                                    std::uint32_t registerAddress, std::uint32_t count, std::uint8_t* buffer);
KZ_FW_API std::int32_t oim_i2c_write(std::uint32_t bus, std::uint8_t deviceAddress,
                                     std::uint32_t registerAddress, std::uint32_t count,
                                     const std::uint8_t* buffer);
KZ_FW_API std::uint32_t oim_wait_for_transaction_to_finish(std::uint32_t base);

KZ_FW_API std::int32_t I2C_OC_FPGA_Open(std::uint32_t bus, I2cDriver* driver);
KZ_FW_API std::int32_t I2C_OC_FPGA_Init(I2cDriver* driver, std::uint32_t speedHz);
KZ_FW_API std::int32_t I2C_OC_FPGA_DeInit(I2cDriver* driver);
KZ_FW_API std::int32_t I2C_OC_FPGA_Read(I2cDriver* driver, std::uint8_t deviceAddress,
                                        std::uint32_t registerAddress, std::uint32_t addressWidth,
                                        std::uint8_t* buffer, std::uint32_t count);
// The buffer is not const, unlike that of oim_i2c_write, because the table's Write and Read
// entries share one function type.
KZ_FW_API std::int32_t I2C_OC_FPGA_Write(I2cDriver* driver, std::uint8_t deviceAddress,
                                         std::uint32_t registerAddress, std::uint32_t addressWidth,
                                         std::uint8_t* buffer, std::uint32_t count);

KZ_FW_API std::int32_t I2C_Init(I2cDriver* driver, std::uint32_t speedHz);
KZ_FW_API std::int32_t I2C_DeInit(I2cDriver* driver);
KZ_FW_API std::int32_t I2C_Write(I2cDriver* driver, std::uint8_t deviceAddress, std::uint32_t registerAddress,
                                 std::uint32_t addressWidth, std::uint8_t* buffer, std::uint32_t count);
KZ_FW_API std::int32_t I2C_Read(I2cDriver* driver, std::uint8_t deviceAddress, std::uint32_t registerAddress,
                                std::uint32_t addressWidth, std::uint8_t* buffer, std::uint32_t count);
KZ_FW_API std::int32_t I2C_QueryDriverOptionInfoByIndex(I2cDriver* driver, void* a, void* b, void* c);
KZ_FW_API std::int32_t I2C_QueryDriverOptionInfoByName(I2cDriver* driver, void* a, void* b, void* c);
KZ_FW_API std::int32_t I2C_GetDriverOption(I2cDriver* driver, void* a, void* b, void* c);
KZ_FW_API std::int32_t I2C_SetDriverOption(I2cDriver* driver, void* a, void* b, void* c);
