/*
 * Lets a client run I2C transfers on bus 1 by writing registers: it fills in device address,
 * sub-address, byte count and buffer, then writes 0 to a command register.
 * RegisterI2cInterfaceManager hands the initialize and update functions to the device manager; the
 * update function takes the values from the register segments, runs the transfer and returns its
 * status. The I2cCustom functions do the bus work under the I2C lock and also accept direct calls.
 * Ranges are checked on the register side, not in those functions.
 */
#include "firmware/core/I2cInterfaceManager.h"

#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/I2cBuses.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/Utilities.h"

namespace {

namespace reg = fw::reg;

using namespace fw::i2c;

constexpr std::uint32_t kUserBus = 1;
constexpr std::uint32_t kTraceMask = 0x800000;

std::uint32_t rememberedAddress = 2;  // under the register lock

std::uint32_t* word(std::uint32_t address) {
    // An address that no segment holds goes to osFatalError, so callers use the result without a
    // check of their own.
    auto* p = static_cast<std::uint32_t*>(DM_GetSegmentAddress(address));
    if (!p)
        osFatalError("I2cInterfaceManager", __LINE__);
    return p;
}
std::uint32_t& rw(std::uint32_t offset) {
    return *word(reg::kCommonRw + offset);
}
std::uint8_t* buffer() {
    // The 32 bytes run from offset 0xD0 to 0xEF, right up to kBytesToWrite at 0xF0, so a longer
    // copy would overwrite the counts.
    return reinterpret_cast<std::uint8_t*>(word(reg::kCommonRw + kBuffer));
}

// Device address and sub-address as the bus takes them; false when out of range.
bool target(std::uint8_t* device, std::int32_t* subAddress) {
    const std::uint32_t address = rw(kDeviceAddress), sub = rw(kSubAddress);
    // Checked before the cast to eight bits, which would turn device address 0x1A0 into 0xA0.
    if (address > 0xFF || (sub > 0xFFFF && sub != reg::kNone))
        return false;
    *device = static_cast<std::uint8_t>(address);
    *subAddress = static_cast<std::int32_t>(sub);
    return true;
}

std::int32_t transfer(bool write, std::uint8_t device, std::int32_t subAddress, std::uint8_t* bytes,
                      std::uint32_t count) {
    // The width follows from the value alone: -1 sends no sub-address, 0x10 one byte and 0x100
    // two.
    const std::uint32_t width = subAddress < 0 ? 0 : subAddress < 256 ? 1 : 2;
    fw::i2cLock();
    I2cDriver* bus = fw::i2cBus(kUserBus);
    const auto registerAddress = width == 0 ? reg::kNone : static_cast<std::uint32_t>(subAddress);
    const std::int32_t result = !bus    ? -1
                                : write ? I2C_Write(bus, device, registerAddress, width, bytes, count)
                                        : I2C_Read(bus, device, registerAddress, width, bytes, count);
    fw::i2cUnlock();
    // Driver failures of whatever kind are reported as the one generic error code.
    return result == 0 ? 0 : static_cast<std::int32_t>(kGenCpGenericError);
}

std::uint32_t readCommand() {
    const std::uint32_t count = rw(kBytesToRead);
    std::uint8_t device = 0;
    std::int32_t subAddress = 0;
    // The count is checked: the buffer holds 32 bytes.
    if (count > kBufferSize || !target(&device, &subAddress))
        return kGenCpInvalidParameter;
    std::uint8_t bytes[kBufferSize] = {};
    const auto status = static_cast<std::uint32_t>(I2cCustomReceive(device, subAddress, bytes, count));
    // The whole buffer is replaced, even after a failed transfer. A read of 4 bytes leaves bytes 4
    // to 31 at 0, so no data of an earlier read remains; a refused parameter returns above and
    // leaves the buffer as it was.
    std::memcpy(buffer(), bytes, kBufferSize);
    return status;
}

std::uint32_t writeCommand() {
    const std::uint32_t count = rw(kBytesToWrite);
    std::uint8_t device = 0;
    std::int32_t subAddress = 0;
    if (count > kBufferSize || !target(&device, &subAddress))
        return kGenCpInvalidParameter;
    std::uint8_t bytes[kBufferSize];
    // The transfer runs from a local copy of all 32 bytes, of which only the first count are sent.
    std::memcpy(bytes, buffer(), kBufferSize);
    return static_cast<std::uint32_t>(I2cCustomTransmit(device, subAddress, bytes, count));
}

bool written(std::uint32_t address, std::uint32_t bytes, std::uint32_t at, std::uint32_t length) {
    return doesOverlap(address, bytes, at, length);
}

template <class Run>
std::uint32_t command(std::uint32_t address, std::uint32_t at, std::uint32_t length, Run run) {
    std::uint32_t& value = *word(address);
    // A command runs when the write touched its register and left 0 there; another value is no
    // command and counts as success.
    if (!written(address, 4, at, length) || value != 0)
        return 0;
    const std::uint32_t status = run();
    // Marks the command as done whether it succeeded or not. The client starts the next one by
    // writing 0 again.
    value = reg::kNone;
    return status;
}

std::uint32_t I2cInterfaceManagerInitialize(void) {
    FW_DBG(kTraceMask, "+%s\n", "I2cInterfaceManagerInitialize");
    const std::uint32_t options = GetProductOptions();
    if (options & 0x300) {
        static const std::uint32_t word484[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, word488[] = {0};
        CAPS_SetBits(&g_DeviceCapsStore, 484, word484, 10);
        CAPS_SetBits(&g_DeviceCapsStore, 488, word488, 1);
        // IsI2cSwitchAvailable returns 0 here, so either option bit leads to 1. With neither bit
        // set the register is left alone.
        rw(kEnable) = (options & 0x200) ? (IsI2cSwitchAvailable() ? 0 : 1) : 1;
    }
    // Only the register is set. It agrees with the 100000 Hz that I2CDriverInit selects by passing
    // speed 0.
    rw(kSpeed) = 100;
    rw(kDeviceAddress) = 2;
    rememberedAddress = 2;
    rw(kSubAddress) = 0;
    rw(kBytesToWrite) = 0;
    rw(kBytesToRead) = 0;
    // Both command registers start away from 0, the value that command() takes as a request.
    rw(kReadCommand) = reg::kNone;
    *word(reg::kKzW + kWriteCommand) = reg::kNone;
    std::memset(buffer(), 0, kBufferSize);
    FW_DBG(kTraceMask, "-%s\n", "I2cInterfaceManagerInitialize");
    return 0;
}

std::uint32_t I2cInterfaceManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                        DmUpdateContext*) {
    if (reason != kDmReasonWrite)
        return 0;
    std::uint32_t status = 0;
    // The speed comes first, so a single block write can change it and start a transfer that
    // already uses it, although kSpeed lies behind kReadCommand. A later failure replaces an
    // earlier status, but a later success does not clear it. A refused speed leaves the bus at its
    // former one.
    if (written(reg::kCommonRw + kSpeed, 4, address, length)) {
        const std::uint32_t speed = rw(kSpeed);
        status = speed == 100 || speed == 400 ? static_cast<std::uint32_t>(I2cCustomConfig(speed))
                                              : kGenCpInvalidParameter;
    }
    if (written(reg::kCommonRw + kDeviceAddress, 4, address, length))
        rememberedAddress = rw(kDeviceAddress);
    if (const std::uint32_t r = command(reg::kCommonRw + kReadCommand, address, length, readCommand))
        status = r;
    if (const std::uint32_t w = command(reg::kKzW + kWriteCommand, address, length, writeCommand))
        status = w;
    return status;
}

}  // namespace

std::int32_t I2cCustomDeviceAddressCheck(void) {
    return 0;
}
std::int32_t I2cSetExternalI2cEnable(void) {
    return 0;
}

std::int32_t IsI2cSwitchAvailable(void) {
    return 0;
}

// The limit to 100 and 400 is kept by the update function; a direct call may pass other speeds,
// and 0 selects the default.
std::int32_t I2cCustomConfig(std::uint32_t speedKHz) {
    fw::i2cLock();
    I2cDriver* bus = fw::i2cBus(kUserBus);
    const std::int32_t result = bus ? I2C_Init(bus, speedKHz * 1000) : -1;
    fw::i2cUnlock();
    return result == 0 ? 0 : static_cast<std::int32_t>(kGenCpGenericError);
}

// The caller must keep count within the size of bytes; only a null pointer is refused here.
std::int32_t I2cCustomReceive(std::uint8_t device, std::int32_t subAddress, std::uint8_t* bytes,
                              std::uint32_t count) {
    return bytes ? transfer(false, device, subAddress, bytes, count)
                 : static_cast<std::int32_t>(kGenCpInvalidParameter);
}

std::int32_t I2cCustomTransmit(std::uint8_t device, std::int32_t subAddress, std::uint8_t* bytes,
                               std::uint32_t count) {
    return bytes ? transfer(true, device, subAddress, bytes, count)
                 : static_cast<std::int32_t>(kGenCpInvalidParameter);
}

std::int32_t RegisterI2cInterfaceManager(void) {
    // Both registrations are attempted even if the first fails, and one failure is enough for -1.
    std::int32_t result = DM_RegisterInitializeFunction("I2cInterfaceManager", I2cInterfaceManagerInitialize);
    result |= DM_RegisterUpdateFunction("I2cInterfaceManager", I2cInterfaceManagerUpdate);
    return result ? -1 : 0;
}
