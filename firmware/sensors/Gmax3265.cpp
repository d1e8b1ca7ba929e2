/*
 * Drives a GMAX3265 sensor over a simple SPI device, one packed register descriptor at a time,
 * with reset, initialisation and debug access built on that. A register call checks the
 * descriptor, takes the layer's lock, builds a frame from address and data, and sends it with the
 * bits of each byte reversed. GMAX3265Init opens the device before its first access, because a
 * transfer without it returns -1, and then replays the tables through read-modify-write. The data
 * mode and address width stored at opening shape the frames that follow. GPixelCommonUpdate finds
 * debug requests by comparing the requested words with their mirrors.
 */
#include "firmware/sensors/Gmax3265.h"

#include <cstring>
#include <mutex>

#include "firmware/core/OsLayer.h"
#include "firmware/core/SpiSimple.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/SensorFamilies.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorManagerState.h"
#include "firmware/sensors/SensorManagerUpdate.h"

namespace {

namespace dbgreg = fw::sensor::debugreg;

constexpr char kSpiName[] = "/dev/spi_simple_0";
constexpr std::uint32_t kType = 100;
constexpr std::uint32_t kSpiMode = 0, kSpiDelayA = 5, kSpiDelayB = 10, kSpiClockMHz = 10;
constexpr std::uint32_t kPinsHeld = 0x47, kPinsReleased = 0x57;  // bit 4 releases the reset
constexpr std::uint32_t kWriteBit = 0x80;
constexpr std::uint32_t kMaxDataBytes = 3, kMaxFrameBytes = 5;
constexpr std::uint32_t kBitDepth = 10;
// Both are descriptors: 0x00D00404 is address 0xD0, position 4, width 4, so a value of 4 lands in
// the register as 0x40; 0x00000101 is bit 1 of address 0.
constexpr std::uint32_t kClockControl = 0x00D00404, kStart = 0x00000101;

// These decide the frame layout and also which descriptors validSpec accepts, so they must match
// the sensor before the first access.
std::uint32_t dataMode = 1, addressBits = 8;
SpiSimpleDevice* spi = nullptr;

std::recursive_mutex& layerLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::uint32_t addressOf(std::uint32_t desc) {
    return desc >> 16;
}
std::uint32_t positionOf(std::uint32_t desc) {
    return desc >> 8 & 0xFF;
}
std::uint32_t widthOf(std::uint32_t desc) {
    return desc & 0xFF;
}
// Mode 1 rounds position plus width up to whole bytes and mode 2 sends one byte more: position 4
// with width 4 gives 15 / 8 = 1 in mode 1 and 23 / 8 = 2 in mode 2.
std::uint32_t dataBytes(std::uint32_t desc) {
    return (positionOf(desc) + dataMode * 8 + widthOf(desc) - 1) / 8;
}
// Either mode tops out at three bytes: 24 bits in mode 1, or 16 bits plus the extra byte in mode
// 2. The byte test keeps a larger dataMode from overrunning the frame and receive buffers.
bool validSpec(std::uint32_t desc) {
    const std::uint32_t limit = dataMode == 1 ? 24 : 16;
    return positionOf(desc) + widthOf(desc) <= limit && dataBytes(desc) <= kMaxDataBytes;
}

// Swaps nibbles, then bit pairs, then single bits: 0xE8 becomes 0x8E, 0x2B and finally 0x17.
std::uint8_t reversed(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The command bytes of a frame and its header length in bits (read frames: one more, the turnaround).
struct Frame {
    // The two spare bytes cover the longest read: 16 header bits, the turnaround and 24 data bits
    // make 41 bits, which need six bytes.
    std::uint8_t bytes[kMaxFrameBytes + 2] = {};
    std::uint32_t headerBits = 0;
};
Frame command(std::uint32_t address, bool write) {
    Frame f;
    const std::uint8_t flag = write ? kWriteBit : 0;
    switch (addressBits) {
        case 7:
            f.bytes[0] = static_cast<std::uint8_t>(flag | (address & 0x7F));
            f.headerBits = 8;
            break;
        case 15:
            f.bytes[0] = static_cast<std::uint8_t>(flag | (address >> 8 & 0x7F));
            f.bytes[1] = static_cast<std::uint8_t>(address & 0xFF);
            f.headerBits = 16;
            break;
        default:
            // The flag and eight address bits make nine, so the last address bit opens the second
            // byte: writing to 0xD1 gives 0xE8, 0x80.
            f.bytes[0] = static_cast<std::uint8_t>(flag | (address >> 1 & 0x7F));
            f.bytes[1] = static_cast<std::uint8_t>((address & 1) << 7);
            f.headerBits = 9;
            break;
    }
    return f;
}

std::int32_t transfer(Frame& f, std::uint32_t bits, std::uint32_t receiveBits, std::uint8_t* receive) {
    if (!spi)
        return -1;
    // The reversal happens in place, so a Frame can be sent only once.
    for (std::uint8_t& b : f.bytes)
        b = reversed(b);
    return spi_simple_command(spi, bits, f.bytes, receiveBits, receive);
}

// Sends whole bytes, lowest first. The value is shifted but not masked, and bits below the
// position go out as 0, so changing part of a register needs GPixelRegisterReadModifyWrite.
std::int32_t write(std::uint32_t desc, std::uint32_t value) {
    const std::uint32_t n = dataBytes(desc);
    const std::uint32_t data = value << positionOf(desc);
    Frame f = command(addressOf(desc), true);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto d = static_cast<std::uint8_t>(data >> (8 * i));
        if (addressBits == 8) {
            // One address bit more than a byte: every data byte straddles two frame bytes.
            f.bytes[i + 1] = static_cast<std::uint8_t>(f.bytes[i + 1] | d >> 1);
            // Data 0x41 leaves 0x20 in one byte and 0x80 in the next. Assigning is enough here,
            // because the next round ORs its upper seven bits into the same byte.
            f.bytes[i + 2] = static_cast<std::uint8_t>((d & 1) << 7);
        } else {
            f.bytes[f.headerBits / 8 + i] = d;
        }
    }
    return transfer(f, f.headerBits + 8 * n, 0, nullptr);
}

std::int32_t read(std::uint32_t desc, std::uint32_t* out) {
    const std::uint32_t n = dataBytes(desc);
    Frame f = command(addressOf(desc), false);
    std::uint8_t received[kMaxDataBytes + 1] = {};
    // The frame length counts the reply's bits as well as the header and the turnaround. The reply
    // arrives lowest byte first, each byte bit-reversed.
    const std::int32_t status = transfer(f, f.headerBits + 1 + 8 * n, 8 * n, received);
    if (status != 0)
        return status;
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        value |= std::uint32_t{reversed(received[i])} << (8 * i);
    *out = value;
    return 0;
}

std::uint32_t commonRw(std::uint32_t offset) {
    return fw::sensor::segmentValue(&SensorCtrlStruct::commonRw, offset);
}
// Reads 0 while there is no act copy; setMirror then drops its write.
std::uint32_t mirror(std::uint32_t offset) {
    std::uint32_t v = 0;
    if (const std::uint8_t* act = sensorGetActCommonRWReg())
        std::memcpy(&v, act + offset, 4);
    return v;
}
void setMirror(std::uint32_t offset, std::uint32_t value) {
    if (std::uint8_t* act = sensorGetActCommonRWReg())
        std::memcpy(act + offset, &value, 4);
}

}  // namespace

std::int32_t GPixelInitRegisterAccess(std::uint32_t mode, std::uint32_t bits) {
    std::lock_guard lock(layerLock());
    dataMode = mode;
    addressBits = bits;
    spi = spi_simple_open(kSpiName);
    if (!spi)
        return -1;
    spi_simple_configure(spi, kSpiMode, kSpiDelayA, kSpiDelayB, kSpiClockMHz, 1, 1, 1, 0);
    return 0;
}

std::int32_t GPixelRegisterRead(std::uint32_t desc, std::uint32_t* out) {
    if (!out || !validSpec(desc))
        return -1;
    std::lock_guard lock(layerLock());
    return read(desc, out);
}

std::int32_t GPixelRegisterWrite(std::uint32_t desc, std::uint32_t value) {
    if (!validSpec(desc))
        return -1;
    std::lock_guard lock(layerLock());
    return write(desc, value);
}

std::int32_t GPixelRegisterReadModifyWrite(std::uint32_t desc, std::uint32_t value) {
    if (!validSpec(desc))
        return -1;
    std::lock_guard lock(layerLock());
    std::uint32_t old = 0;
    if (const std::int32_t status = read(desc, &old); status != 0)
        return status;
    const std::uint32_t position = positionOf(desc), width = widthOf(desc);
    const std::uint32_t field = width >= 32 ? 0xFFFFFFFF : (1u << width) - 1;
    // The value is held to its field, so that it never reaches the register's other bits.
    const std::uint32_t updated = (old & ~(field << position)) | (value & field) << position;
    if (updated == old)
        return 0;
    // The merged word already sits at position 0, so the descriptor is widened to whole bytes from
    // bit 0. Writing 4 to 0x00D00404 over an old 0x03 sends 0x43 with descriptor 0x00D00008.
    return write((desc & 0xFFFF0000) | ((position + width + 7) / 8 * 8), updated);
}

// Runs an entry first and looks for the markers only in the one after it, so a table's first entry
// is executed whatever its descriptor. A failed entry does not stop the run; the result is that of
// the last entry executed.
std::int32_t GPixelRegisterInitializationLoop(const GPixelInitEntry* commonTable, const GPixelInitEntry* table8Bit,
                                              const GPixelInitEntry* table10Bit,
                                              const GPixelInitEntry* table12Bit, std::uint32_t bitDepth) {
    const GPixelInitEntry* depthTable = bitDepth == 8    ? table8Bit
                                        : bitDepth == 10 ? table10Bit
                                        : bitDepth == 12 ? table12Bit
                                                         : nullptr;
    const bool knownDepth = bitDepth == 8 || bitDepth == 10 || bitDepth == 12;
    std::int32_t result = 0;
    bool switched = false;
    for (const GPixelInitEntry* entry = commonTable; entry;) {
        result = GPixelRegisterReadModifyWrite(entry->desc, entry->value);
        const GPixelInitEntry* next = entry + 1;
        if (next->desc == kGPixelTableEnd)
            break;
        if (next->desc == kGPixelBitDepthSwitch && !switched) {
            switched = true;
            if (knownDepth) {
                // A null depth table ends the loop here, with the result of the last common entry.
                entry = depthTable;
                continue;
            }
            // Another depth runs the switch entry as an ordinary one; nothing follows it in the common table.
            result = GPixelRegisterReadModifyWrite(next->desc, next->value);
            break;
        }
        entry = next;
    }
    return result;
}

std::uint32_t GPixelCommonConfig(void) {
    FW_DBG(fw::dbg::kSensor, "+%s\n", "GPixelCommonConfig");
    fw::imx::controllerWrite(fw::imx::kPinState, kPinsHeld);
    // Keeps the reset held for a moment; the two pin words differ only in bit 4.
    osSleep(1);
    fw::imx::controllerWrite(fw::imx::kPinState, kPinsReleased);
    FW_DBG(fw::dbg::kSensor, "-%s\n", "GPixelCommonConfig");
    return 0;
}

std::uint32_t GPixelCommonInit(void) {
    fw::sensor::allocateRecords().parameter->registerAccessForDebugging = 1;
    return 0;
}

std::uint32_t GPixelCommonUpdate(void) {
    FW_DBG(fw::dbg::kSensor, "+%s\n", "GPixelCommonUpdate");
    // Only while the debug unlock is in effect does a change reach the sensor; otherwise the mirrors take the
    // requested words, so that nothing stored while locked is applied later.
    const bool unlocked = fw::sensor::manager().debugUnlocked;
    const std::uint32_t desc = commonRw(dbgreg::kSensorRegister);
    if (desc != mirror(dbgreg::kSensorRegister)) {
        if (unlocked) {
            std::uint32_t value = 0xFFFFFFFF;
            if (GPixelRegisterRead(desc, &value) != 0)
                value = 0xFFFFFFFF;
            if (std::uint32_t* w = fw::sensor::segmentWord(&SensorCtrlStruct::commonRw, dbgreg::kSensorRegisterValue))
                *w = value;
        }
        setMirror(dbgreg::kSensorRegister, desc);
        // The value word now holds what was read, or the value requested along with the new
        // descriptor while locked. Mirroring it at once keeps the next comparison from writing it
        // to the sensor.
        setMirror(dbgreg::kSensorRegisterValue, commonRw(dbgreg::kSensorRegisterValue));
    }
    const std::uint32_t value = commonRw(dbgreg::kSensorRegisterValue);
    if (value != mirror(dbgreg::kSensorRegisterValue)) {
        if (unlocked)
            GPixelRegisterReadModifyWrite(desc, value);
        setMirror(dbgreg::kSensorRegisterValue, value);
    }
    FW_DBG(fw::dbg::kSensor, "-%s\n", "GPixelCommonUpdate");
    return fw::sensor::kNotImplemented;
}

std::uint32_t GMAX3265Update(void) {
    return GPixelCommonUpdate();
}

std::uint32_t GMAX3265Init(void) {
    GPixelCommonInit();
    fw::sensor::allocateRecords().table->sensorUpdateSensor = GMAX3265Update;
    osSleep(1);
    GPixelInitRegisterAccess(1, 8);
    GPixelRegisterReadModifyWrite(kClockControl, 4);
    const auto table = [](std::uint32_t kind) {
        return static_cast<const GPixelInitEntry*>(SensorLoadInitValue(kType, kind));
    };
    // Kind 0 is the common table and kinds 1 to 3 are those for 8, 10 and 12 bits; kBitDepth picks
    // kind 2.
    GPixelRegisterInitializationLoop(table(0), table(1), table(2), table(3), kBitDepth);
    osSleep(1);
    GPixelRegisterReadModifyWrite(kClockControl, 0);
    osSleep(6);
    // Without an open SPI device this access returns -1 too, so a failed open shows up here as
    // 0xFFFFFFFF.
    return static_cast<std::uint32_t>(GPixelRegisterReadModifyWrite(kStart, 1));
}
