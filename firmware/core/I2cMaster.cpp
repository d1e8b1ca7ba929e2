/*
 * Drives the FPGA's I2C controller byte by byte through its 32-bit registers. Calls enter at
 * I2C_Init, I2C_Read or I2C_Write, go through the function pointers that I2C_OC_FPGA_Open stored
 * in the driver object, and end in the oim_i2c functions, which load a byte, issue a command and
 * poll until it is finished. One controller serves both buses, so each transfer first selects its
 * bus and sets that bus's speed again. Nothing here takes a lock: callers must let only one
 * transfer run at a time.
 */
#include "firmware/core/I2cMaster.h"

#include <cstring>

#include "firmware/core/FpgaAccess.h"
#include "firmware/core/OsLayer.h"
#include "platform/win32/Clock.h"

// A base of 0 stands for no controller and makes init, read and write return -2.
std::uint32_t baseaddresses[1] = {0x50000};

namespace {

constexpr std::uint32_t kBuses = 2;
constexpr std::uint32_t kBusClockHz = 125000000;
constexpr std::uint32_t kDefaultSpeedHz = 100000;
constexpr std::int32_t kPrescalerLow = 0, kPrescalerHigh = 4, kControl = 8, kData = 12, kCommand = 16,
                       kBusSelect = 28;
constexpr std::uint32_t kEnable = 0x80;
// Commands are sums of bits: 0x90 is the write bit 0x10 with a start (0x80), 0x50 a write with a
// stop (0x40), and 0x68 a read (0x20) with a stop and a refused acknowledge (0x08).
constexpr std::uint32_t kStartWrite = 0x90, kWrite = 0x10, kStopWrite = 0x50, kRead = 0x20,
                        kStopReadNack = 0x68;
constexpr std::uint32_t kStatusNoAck = 0x80, kStatusBusy = 0x02;
constexpr std::uint32_t kNoRegister = 0xFFFFFFFF;
// Flag above a 16-bit register address: widthFlag adds it and sendRegister tests it, so the width
// travels inside the one number.
constexpr std::uint32_t kTwoByteRegister = 0x10000;
constexpr std::uint32_t kThreeByteRegister = 0x1000000;
constexpr std::uint32_t kFirstPauseUs = 105, kPollUs = 20;
constexpr std::int64_t kPollLimitNs = 10 * 1000000;  // a bus that never finishes a byte counts as failed

std::uint32_t busSpeed[kBuses] = {kDefaultSpeedHz, kDefaultSpeedHz};

std::int32_t coreBase() {
    return static_cast<std::int32_t>(baseaddresses[0]);
}

void applyPrescaler(std::uint32_t bus) {
    // At 100000 Hz this gives 125000000 / 500000 = 250, at 400000 Hz 62 after rounding down. The
    // value is split over two registers, low byte first. The speed must not be 0, which
    // oim_i2c_init ensures by storing the default instead.
    const std::uint32_t p = kBusClockHz / (5 * busSpeed[bus]);
    IoWrite32(coreBase(), kPrescalerLow, p & 0xFF);
    IoWrite32(coreBase(), kPrescalerHigh, p >> 8);
    IoWrite32(coreBase(), kControl, kEnable);
}

// The byte transfer's end: false when the transfer-in-progress bit outlives the bound.
bool waitDone(std::uint32_t* status) {
    // Eight bits and the acknowledge take 90 us at 100 kHz, so a byte is normally finished at the
    // first look.
    fw::usleep(kFirstPauseUs);
    const std::int64_t until = win32::queryPerformanceCounter() + kPollLimitNs;
    for (;;) {
        *status = IoRead32(coreBase(), kCommand);
        if (!(*status & kStatusBusy))
            return true;
        // Tested after the status, so a byte that finished during the last pause still counts. On
        // a time-out the status keeps its busy bit.
        if (win32::queryPerformanceCounter() >= until)
            return false;
        fw::usleep(kPollUs);
    }
}

// Sends one command (with a byte already in the data register); false on a missing acknowledge or time-out.
bool step(std::uint32_t command, bool checkAck = true) {
    IoWrite32(coreBase(), kCommand, command);
    std::uint32_t status = 0;
    if (!waitDone(&status))
        return false;
    // Reading steps pass checkAck as false, because there the master gives the acknowledge and the
    // bit says nothing about the chip.
    return !checkAck || !(status & kStatusNoAck);
}

// Ends a broken transfer with a stop so that the chips see the bus released. The outcome of the
// wait is ignored, since the transfer is reported as failed either way.
std::int32_t stopAndFail() {
    IoWrite32(coreBase(), kCommand, kStopWrite);
    std::uint32_t status = 0;
    waitDone(&status);
    return -1;
}

bool sendByte(std::uint32_t byte, std::uint32_t command) {
    // The data register has to be loaded before the command, which sends whatever it holds.
    IoWrite32(coreBase(), kData, byte & 0xFF);
    return step(command);
}

bool sendRegister(std::uint32_t registerAddress, bool lastIsStop) {
    // The high byte goes first: 0x10123 sends 0x01 and then 0x23, while 0x23 without the flag
    // sends a single byte. The stop is attached to the low byte when no data follows.
    if ((registerAddress & kTwoByteRegister) && !sendByte(registerAddress >> 8, kWrite))
        return false;
    return sendByte(registerAddress, lastIsStop ? kStopWrite : kWrite);
}

// A transfer without a register must use width 0 or 1: adding the flag to 0xFFFFFFFF would wrap to
// 0xFFFF and no longer match kNoRegister.
std::uint32_t widthFlag(std::uint32_t registerAddress, std::uint32_t width) {
    if (width == 2)
        return registerAddress + kTwoByteRegister;
    if (width == 3)
        return registerAddress + kThreeByteRegister;
    return registerAddress;
}

// Selects the bus and its speed; -2 without a core, -1 for a bus the speed table has no place for.
std::int32_t beginTransfer(std::uint32_t bus, std::uint32_t count, const std::uint8_t* buffer) {
    if (coreBase() == 0)
        return -2;
    // A null buffer is accepted when count is 0.
    if (bus >= kBuses || (count > 0 && !buffer))
        return -1;
    // Repeated for each transfer, because the previous one may have used the other bus at another
    // speed.
    IoWrite32(coreBase(), kBusSelect, bus);
    applyPrescaler(bus);
    return 0;
}

}  // namespace

std::int32_t oim_i2c_init(std::uint32_t bus, std::uint32_t speedHz) {
    if (coreBase() == 0)
        return -2;
    if (bus >= kBuses)
        return -1;
    // The speed is kept per bus and applied again by beginTransfer; 0 selects 100000 Hz.
    busSpeed[bus] = speedHz == 0 ? kDefaultSpeedHz : speedHz;
    applyPrescaler(bus);
    return 0;
}

// Returns the last status read; after a time-out the busy bit 0x02 is still set in it.
std::uint32_t oim_wait_for_transaction_to_finish(std::uint32_t base) {
    (void)base;
    std::uint32_t status = 0;
    waitDone(&status);
    return status;
}

std::int32_t oim_i2c_write(std::uint32_t bus, std::uint8_t deviceAddress, std::uint32_t registerAddress,
                           std::uint32_t count, const std::uint8_t* buffer) {
    if (const std::int32_t refused = beginTransfer(bus, count, buffer))
        return refused;
    if (!sendByte(deviceAddress, kStartWrite))
        return stopAndFail();
    if (registerAddress != kNoRegister && !sendRegister(registerAddress, count == 0))
        return stopAndFail();
    for (std::uint32_t i = 0; i < count; ++i) {
        // The last byte carries the stop. Writing 0x55 to register 0x10 of device 0xA4 issues 0xA4
        // with 0x90, 0x10 with 0x10 and 0x55 with 0x50.
        if (!sendByte(buffer[i], i + 1 == count ? kStopWrite : kWrite))
            return stopAndFail();
    }
    return 0;
}

std::int32_t oim_i2c_read(std::uint32_t bus, std::uint8_t deviceAddress, std::uint32_t registerAddress,
                          std::uint32_t count, std::uint8_t* buffer) {
    if (const std::int32_t refused = beginTransfer(bus, count, buffer))
        return refused;
    if (registerAddress != kNoRegister) {
        // Here the chip must acknowledge its address, which is what lets the device probe tell a
        // present chip from an absent one.
        if (!sendByte(deviceAddress, kStartWrite))
            return stopAndFail();
        if (!sendRegister(registerAddress, false))
            return stopAndFail();
    }
    // The repeated start's acknowledge is not looked at: a missing chip reads as whatever the bus holds.
    IoWrite32(coreBase(), kData, static_cast<std::uint32_t>(deviceAddress + 1) & 0xFF);
    if (!step(kStartWrite, false))
        return stopAndFail();
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each byte but the last is acknowledged to ask for more; the last is refused and followed
        // by the stop. Three bytes take the commands 0x20, 0x20 and 0x68. After a failure the
        // buffer keeps the bytes read so far.
        if (!step(i + 1 == count ? kStopReadNack : kRead, false))
            return stopAndFail();
        buffer[i] = static_cast<std::uint8_t>(IoRead32(coreBase(), kData));
    }
    return 0;
}

std::int32_t I2C_OC_FPGA_Open(std::uint32_t bus, I2cDriver* driver) {
    if (!driver)
        return -1;
    // Clearing first leaves the option functions null, so the I2C_ option calls return -1 for this
    // driver. The hardware is not touched until I2C_Init.
    std::memset(driver, 0, sizeof *driver);
    driver->bus = bus;
    driver->Init = I2C_OC_FPGA_Init;
    driver->DeInit = I2C_OC_FPGA_DeInit;
    driver->Read = I2C_OC_FPGA_Read;
    driver->Write = I2C_OC_FPGA_Write;
    return 0;
}

std::int32_t I2C_OC_FPGA_Init(I2cDriver* driver, std::uint32_t speedHz) {
    return driver ? oim_i2c_init(driver->bus, speedHz) : -1;
}

std::int32_t I2C_OC_FPGA_DeInit(I2cDriver*) {
    return -1;
}

std::int32_t I2C_OC_FPGA_Read(I2cDriver* driver, std::uint8_t deviceAddress, std::uint32_t registerAddress,
                              std::uint32_t addressWidth, std::uint8_t* buffer, std::uint32_t count) {
    if (!driver)
        return -1;
    return oim_i2c_read(driver->bus, deviceAddress, widthFlag(registerAddress, addressWidth), count, buffer);
}

std::int32_t I2C_OC_FPGA_Write(I2cDriver* driver, std::uint8_t deviceAddress, std::uint32_t registerAddress,
                               std::uint32_t addressWidth, std::uint8_t* buffer, std::uint32_t count) {
    if (!driver)
        return -1;
    return oim_i2c_write(driver->bus, deviceAddress, widthFlag(registerAddress, addressWidth), count, buffer);
}

// Like the wrappers below, answers -1 for a null driver or an empty function pointer, and
// otherwise passes the driver's own result on.
std::int32_t I2C_Init(I2cDriver* driver, std::uint32_t speedHz) {
    return driver && driver->Init ? driver->Init(driver, speedHz) : -1;
}
std::int32_t I2C_DeInit(I2cDriver* driver) {
    return driver && driver->DeInit ? driver->DeInit(driver) : -1;
}
std::int32_t I2C_Write(I2cDriver* driver, std::uint8_t deviceAddress, std::uint32_t registerAddress,
                       std::uint32_t addressWidth, std::uint8_t* buffer, std::uint32_t count) {
    return driver && driver->Write
               ? driver->Write(driver, deviceAddress, registerAddress, addressWidth, buffer, count)
               : -1;
}
std::int32_t I2C_Read(I2cDriver* driver, std::uint8_t deviceAddress, std::uint32_t registerAddress,
                      std::uint32_t addressWidth, std::uint8_t* buffer, std::uint32_t count) {
    return driver && driver->Read
               ? driver->Read(driver, deviceAddress, registerAddress, addressWidth, buffer, count)
               : -1;
}
std::int32_t I2C_QueryDriverOptionInfoByIndex(I2cDriver* driver, void* a, void* b, void* c) {
    return driver && driver->QueryDriverOptionInfoByIndex
               ? driver->QueryDriverOptionInfoByIndex(driver, a, b, c)
               : -1;
}
std::int32_t I2C_QueryDriverOptionInfoByName(I2cDriver* driver, void* a, void* b, void* c) {
    return driver && driver->QueryDriverOptionInfoByName
               ? driver->QueryDriverOptionInfoByName(driver, a, b, c)
               : -1;
}
std::int32_t I2C_GetDriverOption(I2cDriver* driver, void* a, void* b, void* c) {
    return driver && driver->GetDriverOption ? driver->GetDriverOption(driver, a, b, c) : -1;
}
std::int32_t I2C_SetDriverOption(I2cDriver* driver, void* a, void* b, void* c) {
    return driver && driver->SetDriverOption ? driver->SetDriverOption(driver, a, b, c) : -1;
}
