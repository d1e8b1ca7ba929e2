/*
 * Sends SPI frames of up to 56 bits, each packed with its bit count into one or two command words.
 * Frames that only transmit are written at once or, in queued mode, collected until
 * spi_simple_flush sends them together. A frame that also receives flushes the queue first, so the
 * order of commands is kept. Most register writes go through a function the user installs with
 * spi_simple_set_reg_write_functions, which has to happen before spi_simple_configure for the
 * settings to reach the core.
 */
#include "firmware/core/SpiSimple.h"

#include "firmware/core/FpgaAccess.h"

alt_llist spi_simple_dev_list = FW_EMPTY_LIST(spi_simple_dev_list);

namespace {

constexpr std::uint32_t kCoreClockHz = 100000000;
constexpr std::uint32_t kMaxBits = 56;
constexpr std::uint32_t kOneWordBits = 24;
// A command adds at most two words, so the queue peaks at 37 + 2 = 39; its array must hold that
// many.
constexpr std::uint32_t kFlushAbove = 37;  // a queue holding more words is flushed before the next command
constexpr std::uint32_t kChipSelect = 1u << 23;
// Register indices (byte offset = 4 x index).
constexpr std::uint32_t kControl = 0, kTiming = 1, kReceiveLow = 3, kCommand0 = 4, kCommand1 = 5;
constexpr std::uint32_t kBurstChunkBytes = 32, kBurstPauseUs = 100;

SpiSimpleDevice device0{
    {{nullptr, nullptr}, "/dev/spi_simple_0", 0x10000}, kCoreClockHz, {}, 0, 0, 0, 0, 0, nullptr};

// Without an installed function the write is silently dropped, and callers still report success.
void regWrite(SpiSimpleDevice* d, std::uint32_t index, std::uint32_t value) {
    if (d->regWrite)
        d->regWrite(d->head.base, index, value);
}

}  // namespace

std::int32_t spi_simple_init(void) {
    // The write function and writeWordByWord are not reset here, so an earlier installation
    // survives.
    device0.queued = 0;
    device0.control = 0;
    device0.reverseBytes = 0;
    device0.queuedMode = 0;
    return alt_dev_llist_insert(&device0.head, &spi_simple_dev_list);
}

SpiSimpleDevice* spi_simple_open(const char* name) {
    return reinterpret_cast<SpiSimpleDevice*>(alt_find_dev(name, &spi_simple_dev_list));
}

void spi_simple_set_reg_write_functions(SpiSimpleDevice* device, SpiSimpleRegWrite write,
                                        std::uint8_t writeWordByWord) {
    if (!device)
        return;
    device->regWrite = write;
    device->writeWordByWord = writeWordByWord;
}

std::int32_t spi_simple_configure(SpiSimpleDevice* device, std::uint32_t mode, std::uint32_t timing1,
                                  std::uint32_t timing2, std::uint32_t clockMHz, std::uint32_t flag0,
                                  std::uint32_t flag1, std::uint32_t flag2, std::uint32_t flag3) {
    if (!device)
        return -1;
    const std::uint32_t perMHz = clockMHz * 2000000u;
    // The divider counts half periods: 10 MHz gives 100000000 / 20000000 = 5, stored as 4. The
    // division rounds down, so 30 MHz gives 1, stored as 0, the same as 50 MHz.
    const std::uint32_t d = perMHz ? device->coreClockHz / perMHz : 0;
    device->control = (device->control & kChipSelect) | (flag0 & 1) << 25 | (flag1 & 1) << 26 |
                      (flag2 & 1) << 27 | (flag3 & 1) << 28 | mode << 29 | ((d > 0 ? d - 1 : 0) & 0xFF);
    regWrite(device, kControl, device->control);
    regWrite(device, kTiming, timing1 << 16 | timing2);
    return 0;
}

void spi_simple_set_cs_directly(SpiSimpleDevice* device, std::uint32_t level) {
    if (!device)
        return;
    // Takes effect at once and doesn't flush, so frames still queued go out under the new level.
    device->control = (device->control & ~kChipSelect) | (level ? kChipSelect : 0);
    regWrite(device, kControl, device->control);
}

void spi_simple_flush(SpiSimpleDevice* device) {
    if (!device || device->queued == 0)
        return;
    // Both ways start at kCommand0; word by word, queue entry i goes to register 4 + i.
    if (device->writeWordByWord) {
        for (std::uint32_t i = 0; i < device->queued; ++i)
            regWrite(device, kCommand0 + i, device->queue[i]);
    } else {
        IoBurstWriteWithThrottle32(device->head.base, static_cast<std::int32_t>(4 * kCommand0), device->queue,
                                   device->queued, kBurstChunkBytes, kBurstPauseUs);
    }
    device->queued = 0;
}

std::int32_t spi_simple_command(SpiSimpleDevice* device, std::uint32_t bitCount, const std::uint8_t* transmit,
                                std::uint32_t receiveBits, std::uint8_t* receive) {
    if (!device || bitCount > kMaxBits)
        return -1;
    std::uint8_t bytes[7] = {};
    const std::uint32_t count = bitCount / 8;
    // A frame that ends inside a byte sends that byte's leading bits too.
    const std::uint32_t given = device->reverseBytes ? count : (bitCount + 7) / 8;
    for (std::uint32_t i = 0; i < given && transmit; ++i) {
        bytes[i] = device->reverseBytes ? transmit[count - 1 - i] : transmit[i];
    }
    // The two bytes 12 34 give 0x10003412, or 0x10001234 with reverseBytes. A null transmit sends
    // zeros.
    const std::uint32_t word0 =
        bitCount << 24 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[1]} << 8 | bytes[0];
    const std::uint32_t word1 = std::uint32_t{bytes[6]} << 24 | std::uint32_t{bytes[5]} << 16 |
                                std::uint32_t{bytes[4]} << 8 | bytes[3];
    const bool twoWords = bitCount > kOneWordBits;
    if (receiveBits == 0) {
        if (!device->queuedMode) {
            // Frames queued before the mode was switched off must go out first.
            spi_simple_flush(device);
            regWrite(device, kCommand0, word0);
            if (twoWords)
                regWrite(device, kCommand1, word1);
        } else {
            if (device->queued > kFlushAbove)
                spi_simple_flush(device);
            device->queue[device->queued++] = word0;
            if (twoWords)
                device->queue[device->queued++] = word1;
        }
        return 0;
    }
    spi_simple_flush(device);
    const auto base = static_cast<std::int32_t>(device->head.base);
    IoWrite32(base, 4 * kCommand0, word0);
    if (twoWords)
        IoWrite32(base, 4 * kCommand1, word1);
    const std::uint32_t r0 = IoRead32(base, 4 * kReceiveLow);
    // Register 4 takes a command word when written but returns received bits from 32 upwards when
    // read.
    const std::uint32_t r1 = bitCount > 32 ? IoRead32(base, 4 * kCommand0) : 0;
    if (!receive)
        return 0;
    for (std::uint32_t k = 0; k < (receiveBits + 7) / 8; ++k) {
        // The answer is the last receiveBits of the frame, so receiveBits must not exceed
        // bitCount. For 40 bits with 16 received, s is 24 and then 32: the top byte of r0, then
        // the low byte of r1.
        const std::uint32_t s = bitCount - receiveBits + 8 * k;
        receive[k] = static_cast<std::uint8_t>((s < 32 ? r0 : r1) >> (s % 32));
    }
    return 0;
}
