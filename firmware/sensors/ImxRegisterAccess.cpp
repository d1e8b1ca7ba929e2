/*
 * Reads and writes sensor registers over SPI or I2C, as chosen by IMXInitRegisterAccess and kept
 * in accessType. A 32-bit descriptor names address, bit position and width, and small helpers turn
 * it into a byte count, a mask and a shifted value. Writes pass through IMXRegisterWrite, which
 * checks the span before a transport function packs the bytes low byte first; the
 * read-modify-write functions and the initial-value loop build on it. Bus transfers run inside one
 * critical section. IMXInitRegisterAccess has to come first, since the SPI path uses the device it
 * opens.
 */
#include "firmware/sensors/ImxRegisterAccess.h"

#include <algorithm>
#include <mutex>

#include "firmware/core/AtUnload.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/I2cDevices.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/SpiSimple.h"

namespace {

constexpr const char* kSpiName = "/dev/spi_simple_0";
constexpr std::uint8_t kSensorI2cAddress = 0x34;
constexpr std::uint8_t kWideWriteByte = 0x81, kWideReadByte = 0x80, kChipReadBit = 0x80;
// A write carries three data bytes at most, an SPI read four. With the longest header of 3 bytes
// that makes 7, which fits the 8-byte frames.
constexpr std::uint32_t kMaxWriteBits = 24, kMaxReadBytes = 4, kMaxI2cBytes = 3;
constexpr std::uint32_t kSpiMode = 0, kSpiClock = 12, kChipDelay = 30, kWideDelay = 10;
constexpr std::uint32_t kI2cSettleMs = 1;

std::uint32_t accessType = kImxAccessChip;
SpiSimpleDevice* spi = nullptr;
std::uint8_t activeI2cAddress = 0;
void* s_pSynchronizedSensorAccessCriticalSection = nullptr;
std::once_flag sectionOnce;
fw::AtUnload sectionAtUnload{[] { osCriticalSectionDestroy(&s_pSynchronizedSensorAccessCriticalSection); }};

void* section() {
    std::call_once(sectionOnce, [] { s_pSynchronizedSensorAccessCriticalSection = osCriticalSectionCreate(); });
    return s_pSynchronizedSensorAccessCriticalSection;
}

// Holds the section for a scope, so an early return also gives it back. A copy would leave the
// section twice, hence no copying.
class SensorAccess {
public:
    SensorAccess() { osCriticalSectionEnter(section()); }
    ~SensorAccess() { osCriticalSectionLeave(section()); }
    SensorAccess(const SensorAccess&) = delete;
    SensorAccess& operator=(const SensorAccess&) = delete;
};

// The address is in the upper 16 bits, then the position, then the width in the low byte:
// 0x300C0402 is register 0x300C, two bits from bit 4.
constexpr std::uint32_t addressOf(std::uint32_t desc) {
    return desc >> 16;
}
constexpr std::uint32_t positionOf(std::uint32_t desc) {
    return (desc >> 8) & 0xFF;
}
constexpr std::uint32_t widthOf(std::uint32_t desc) {
    return desc & 0xFF;
}
// Counts from bit 0 to the end of the field, not just the field's own bits: width 2 at position 4
// gives (2 + 4 + 7) / 8 = 1, at position 7 it gives 2.
constexpr std::uint32_t bytesOf(std::uint32_t desc) {
    return (widthOf(desc) + positionOf(desc) + 7) / 8;
}
// The same register as whole bytes from bit 0, so 0x300C0402 becomes 0x300C0008. Merged values are
// written through it because they already contain the neighbouring bits.
constexpr std::uint32_t alignedOf(std::uint32_t desc) {
    return (desc & 0xFFFF0000u) | 8 * bytesOf(desc);
}
// Widths reach 255 in a descriptor from outside: the products stay in 64 bits.
constexpr std::uint64_t fieldMask(std::uint32_t desc) {
    const std::uint32_t width = std::min<std::uint32_t>(widthOf(desc), 32);
    return (width == 32 ? 0xFFFFFFFFull : (1ull << width) - 1) << positionOf(desc);
}
constexpr std::uint64_t fieldOf(std::uint32_t desc, std::uint32_t value) {
    return (std::uint64_t{value} << positionOf(desc)) & fieldMask(desc);
}

void i2cWriteFailed(std::uint32_t desc, std::uint32_t value, std::uint32_t shifted, std::int32_t status) {
    fw::dbgError("%s I2C reg = 0x%02x data = 0x%04x ret = %x\n", "IMXset_I2C_reg",
                 static_cast<unsigned>(addressOf(desc)), static_cast<unsigned>(shifted),
                 static_cast<unsigned>(status));
    fw::dbgError("SPI-W: reg_desc=0x%08x val=0x%08x ret=%d=%x\n", static_cast<unsigned>(desc),
                 static_cast<unsigned>(value), static_cast<int>(status), static_cast<unsigned>(status));
}

// The ready signal follows the break whether or not the transfer worked, so the two stay paired. A
// failed transfer is tried once more, and the last attempt's status is returned. The 3-byte buffer
// is enough because IMXRegisterWrite refuses longer fields.
std::uint32_t writeI2c(std::uint32_t desc, std::uint32_t value, std::uint64_t shifted) {
    const std::uint32_t n = bytesOf(desc);
    std::uint8_t buffer[kMaxI2cBytes] = {};
    for (std::uint32_t i = 0; i < n; ++i)
        buffer[i] = static_cast<std::uint8_t>(shifted >> (8 * i));
    // The sequencer's signals take the register lock: it comes before the sensor's, as on every register write
    // that reaches the sensor, so that no two threads take the two in opposite orders.
    const fw::RegisterLockHold registers;
    SensorAccess access;
    IOM_GenerateSequencerBreak();
    osSleep(kI2cSettleMs);
    std::int32_t status = sensori2c_write(kSensorI2cAddress, addressOf(desc), n, buffer);
    if (status != 0) {
        i2cWriteFailed(desc, value, static_cast<std::uint32_t>(shifted), status);
        status = sensori2c_write(kSensorI2cAddress, addressOf(desc), n, buffer);
        if (status != 0)
            i2cWriteFailed(desc, value, static_cast<std::uint32_t>(shifted), status);
    }
    IOM_GenerateSequencerReady();
    return static_cast<std::uint32_t>(status);
}

std::uint32_t readI2c(std::uint32_t desc, std::uint32_t* out) {
    const std::uint32_t n = bytesOf(desc);
    if (n > kMaxI2cBytes) {
        fw::dbgError("%s I2C len error = %d\n", "IMXget_I2C_reg", static_cast<int>(n));
        return 0;
    }
    std::uint8_t buffer[kMaxI2cBytes] = {};
    const fw::RegisterLockHold registers;  // before the sensor's, as in writeI2c
    SensorAccess access;
    IOM_GenerateSequencerBreak();
    osSleep(kI2cSettleMs);
    const std::int32_t status = sensori2c_read(kSensorI2cAddress, addressOf(desc), n, buffer);
    IOM_GenerateSequencerReady();
    if (status != 0) {
        fw::dbgError("%s I2C ret = %x\n", "IMXget_I2C_reg", static_cast<unsigned>(status));
        fw::dbgError("I2C-R: reg_desc=0x%08x ret=%d=%x\n", static_cast<unsigned>(desc), static_cast<int>(status),
                     static_cast<unsigned>(status));
        *out = 0;
        return static_cast<std::uint32_t>(-1);
    }
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        word |= std::uint32_t{buffer[i]} << (8 * i);
    *out = word;
    return 0;
}

// The chip byte (type 1) or the address's high byte (type 3) leads, as the sensor expects.
std::uint32_t spiHeader(std::uint32_t desc, bool read, std::uint8_t* frame) {
    std::uint32_t i = 0;
    // A read of register 0x020D starts with 0x82, 0x0D in chip mode, where the read flag shares
    // the first address byte, and with 0x80, 0x02, 0x0D in wide mode, where a leading byte carries
    // the direction.
    if (accessType == kImxAccessWide)
        frame[i++] = read ? kWideReadByte : kWideWriteByte;
    frame[i++] = static_cast<std::uint8_t>((desc >> 24) | (read && accessType != kImxAccessWide ? kChipReadBit : 0));
    frame[i++] = static_cast<std::uint8_t>(desc >> 16);
    return i;
}

std::uint32_t writeSpi(std::uint32_t desc, std::uint64_t shifted) {
    std::uint8_t frame[8] = {};
    std::uint32_t length = spiHeader(desc, false, frame);
    // Low byte first: 0x1234 leaves as 0x34, 0x12, the order in which readSpi puts the bytes
    // together again.
    for (std::uint32_t i = 0; i < bytesOf(desc); ++i)
        frame[length++] = static_cast<std::uint8_t>(shifted >> (8 * i));
    SensorAccess access;
    spi_simple_command(spi, 8 * length, frame, 0, nullptr);
    return 0;
}

std::uint32_t readSpi(std::uint32_t desc, std::uint32_t* out) {
    std::uint8_t frame[8] = {};
    const std::uint32_t header = spiHeader(desc, true, frame);
    const std::uint32_t n = bytesOf(desc);
    std::uint8_t received[kMaxReadBytes] = {};
    {
        SensorAccess access;
        spi_simple_command(spi, 8 * (header + n), frame, 8 * n, received);
    }
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        word |= std::uint32_t{received[i]} << (8 * i);
    *out = word;
    return 0;
}

template <class Operation>
std::uint32_t cachedWrite(std::uint32_t desc, std::uint32_t value, std::uint64_t old, std::uint32_t* cacheReg,
                          Operation isChange) {
    // Neighbouring bits come from old: 0x0F with 3 in the two bits at position 4 gives 0x3F. The
    // cache takes the result even when isChange finds nothing to write.
    const auto merged = static_cast<std::uint32_t>((old & ~fieldMask(desc)) | fieldOf(desc, value));
    *cacheReg = merged;
    return isChange(merged) ? IMXRegisterWrite(alignedOf(desc), merged) : 0;
}

}  // namespace

// Returns -1 when an SPI type finds no device and -2 for an unknown type; I2C succeeds even if the
// SPI device did not open.
std::int32_t IMXInitRegisterAccess(std::uint32_t type) {
    accessType = type;
    spi = spi_simple_open(kSpiName);
    section();
    switch (type) {
        case kImxAccessChip:
        case kImxAccessWide: {
            if (!spi)
                return -1;
            const std::uint32_t delay = type == kImxAccessChip ? kChipDelay : kWideDelay;
            spi_simple_configure(spi, kSpiMode, delay, delay, kSpiClock, 1, 1, 1, 0);
            return 0;
        }
        case kImxAccessI2c:
            activeI2cAddress = kSensorI2cAddress;
            return 0;
        default:
            return -2;
    }
}

std::uint32_t IMXRegisterWrite(std::uint32_t desc, std::uint32_t value) {
    // A descriptor is also written from outside (kzSensorRegister): a field beyond three bytes would overrun
    // the frame.
    if (widthOf(desc) + positionOf(desc) > kMaxWriteBits) {
        fw::dbgError("%s: reg_desc=0x%08x spans more than %u bits\n", "IMXRegisterWrite",
                     static_cast<unsigned>(desc), static_cast<unsigned>(kMaxWriteBits));
        return static_cast<std::uint32_t>(-1);
    }
    // Bits of the same bytes outside the field go out as 0, so a field that shares its byte needs
    // one of the read-modify-write functions.
    const std::uint64_t shifted = fieldOf(desc, value);
    if (accessType == kImxAccessI2c)
        return writeI2c(desc, value, shifted);
    return writeSpi(desc, shifted);
}

// Delivers the raw bytes, not shifted down to the field: width 2 at position 4 still returns the
// whole byte, and the merges depend on that. Four bytes can be read but only three written, so a
// field ending past bit 24 cannot be modified.
std::uint32_t IMXRegisterRead(std::uint32_t desc, std::uint32_t* out) {
    if (bytesOf(desc) > kMaxReadBytes) {
        fw::dbgError("%s: reg_desc=0x%08x spans more than %u bytes\n", "IMXRegisterRead",
                     static_cast<unsigned>(desc), static_cast<unsigned>(kMaxReadBytes));
        return static_cast<std::uint32_t>(-1);
    }
    if (accessType == kImxAccessI2c)
        return readI2c(desc, out);
    return readSpi(desc, out);
}

std::uint32_t IMXRegisterReadModifyWriteUncached(std::uint32_t desc, std::uint32_t value) {
    std::uint32_t old = 0;
    if (IMXRegisterRead(desc, &old) != 0)
        old = 0;
    const auto merged = static_cast<std::uint32_t>((old & ~fieldMask(desc)) | fieldOf(desc, value));
    return merged == old ? 0 : IMXRegisterWrite(alignedOf(desc), merged);
}

// Mode 1 only fills the cache from the sensor. Mode 2 writes the bare field and caches that. Mode
// 3 merges with the cache and saves the bus read, so the cache must match the sensor. Mode 4 reads
// the sensor before merging.
std::uint32_t IMXRegisterReadModifyWriteCached(std::uint32_t desc, std::uint32_t value, std::uint32_t* cacheReg,
                                               std::uint32_t mode) {
    if (!cacheReg) {
        fw::dbgError("%s(%d): Wrong call of '%s' with no cacheReg\n", "IMXRegisterReadModifyWriteCached",
                     __LINE__, "IMXRegisterReadModifyWriteCached");
        return static_cast<std::uint32_t>(-1);
    }
    switch (mode) {
        case 1: {
            // Starts at zero because a refused descriptor leaves the output untouched; the cache
            // then becomes 0.
            std::uint32_t bytes = 0;
            IMXRegisterRead(desc, &bytes);
            *cacheReg = bytes;
            return 0;
        }
        case 2:
            *cacheReg = static_cast<std::uint32_t>(fieldOf(desc, value));
            return IMXRegisterWrite(desc, value);
        case 3: {
            const std::uint32_t old = *cacheReg;
            return cachedWrite(desc, value, old, cacheReg, [old](std::uint32_t merged) { return merged != old; });
        }
        case 4: {
            std::uint32_t old = 0;
            if (IMXRegisterRead(desc, &old) != 0)
                old = 0;
            return cachedWrite(desc, value, old, cacheReg, [old](std::uint32_t merged) { return merged != old; });
        }
        default:
            // The register is taken to hold 0, so a merged 0 counts as no change and is not sent.
            return cachedWrite(desc, value, 0, cacheReg, [](std::uint32_t merged) { return merged != 0; });
    }
}

void IMXRegisterBurst(std::uint8_t on) {
    // The queue mode is read by every SPI command, which runs inside the section.
    SensorAccess access;
    if (spi)
        spi->queuedMode = on;
}

std::uint32_t IMXRegisterFlush(void) {
    SensorAccess access;
    spi_simple_flush(spi);
    return 0;
}

// Adjacent entries with the same address go out as one write: 5 in bits 0 to 3 and 0xA in bits 4
// to 7 become 0xA5 with width 8. Entries that share a byte must therefore be adjacent, or the
// later write clears the earlier bits.
void IMXRegisterInitializationLoop(const ImxInitEntry* commonTable, const ImxInitEntry* table8Bit,
                                   const ImxInitEntry* table10Bit, const ImxInitEntry* table12Bit,
                                   std::uint32_t bitDepth) {
    const ImxInitEntry* entry = commonTable;
    if (!entry || entry->reg_desc == kImxTableEnd)
        return;
    std::uint64_t accumulator = 0;
    std::int32_t extent = 0;
    while (entry) {
        accumulator |= std::uint64_t{entry->value} << positionOf(entry->reg_desc);
        // Becomes the width of the combined write, counted from bit 0; past 24 IMXRegisterWrite
        // refuses it.
        extent = std::max<std::int32_t>(extent, static_cast<std::int32_t>(widthOf(entry->reg_desc) +
                                                                          positionOf(entry->reg_desc)));
        const ImxInitEntry* next = entry + 1;
        const bool ends = next->reg_desc == kImxTableEnd || next->reg_desc == kImxBitDepthMarker;
        // The walk's end writes what is pending, also for a register at address 0.
        if (ends || addressOf(next->reg_desc) != addressOf(entry->reg_desc)) {
            IMXRegisterWrite(addressOf(entry->reg_desc) << 16 | static_cast<std::uint32_t>(extent),
                             static_cast<std::uint32_t>(accumulator));
            accumulator = 0;
            extent = 0;
        }
        if (next->reg_desc == kImxTableEnd)
            break;
        // The common table hands over to the table of the bit depth here. That table must end with
        // kImxTableEnd, because a marker in it would start the same table again. A null or empty
        // table ends the walk.
        if (next->reg_desc == kImxBitDepthMarker) {
            // Another depth takes the marker as an entry of address 0 that its terminator ends unwritten.
            next = bitDepth == 8 ? table8Bit : bitDepth == 10 ? table10Bit : bitDepth == 12 ? table12Bit : nullptr;
            if (next && next->reg_desc == kImxTableEnd)
                next = nullptr;
        }
        entry = next;
    }
}
