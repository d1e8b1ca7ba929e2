/*
 * Drives a byte-wise SPI master through memory-mapped registers, where the offset of an access
 * tells the core how many bytes are valid and whether the transfer goes on. spi_byte_wise_init
 * puts the device on the list and spi_byte_wise_open finds it there by name, so init must run
 * first. spi_byte_wise_command then splits a transfer into 32-bit words, low byte first. Open and
 * configure rewrite the control word but keep its chip select bit.
 */
#include "firmware/core/SpiByteWise.h"

#include "firmware/core/FpgaAccess.h"

alt_llist spi_byte_wise_dev_list = FW_EMPTY_LIST(spi_byte_wise_dev_list);

namespace {

constexpr std::uint32_t kChipSelect = 1u << 23;
constexpr std::int32_t kControl = 0, kClock = 4, kConfigAccess = 12;
constexpr std::int32_t kLastWordBase = 60;  // + 4 x valid bytes: the last word, the transfer ends
constexpr std::int32_t kContinues = 16;     // added: the transfer goes on
// Equals 60 + 16 + 4 x 4: four valid bytes, and the transfer goes on.
constexpr std::int32_t kFullWord = 92;
constexpr std::uint32_t kDefaultClock = 0x000A000A;
constexpr std::uint32_t kIprog[] = {0xFFFFFFFF, 0xAA995566, 0x20000000, 0x30020001};  // then the address
constexpr std::uint32_t kIprogTail[] = {0x30008001, 0x0000000F};

SpiByteWiseDevice device0{{{nullptr, nullptr}, "/dev/spi_byte_wise_0", 0x80000}, 0};

std::int32_t base(const SpiByteWiseDevice* d) {
    return static_cast<std::int32_t>(d->head.base);
}

std::uint32_t pack(const std::uint8_t* bytes, std::uint32_t n) {
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        word |= std::uint32_t{bytes[i]} << (8 * i);
    return word;
}

void unpack(std::uint32_t word, std::uint8_t* bytes, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

}  // namespace

std::int32_t spi_byte_wise_init(void) {
    device0.control = 0;
    return alt_dev_llist_insert(&device0.head, &spi_byte_wise_dev_list);
}

SpiByteWiseDevice* spi_byte_wise_open(const char* name) {
    // The cast relies on head being the first member of SpiByteWiseDevice.
    auto* device = reinterpret_cast<SpiByteWiseDevice*>(alt_find_dev(name, &spi_byte_wise_dev_list));
    if (!device)
        return nullptr;
    device->control &= kChipSelect;
    IoWrite32(base(device), kControl, device->control);
    IoWrite32(base(device), kClock, kDefaultClock);
    return device;
}

void spi_byte_wise_configure(SpiByteWiseDevice* device, std::uint32_t, std::uint32_t low,
                             std::uint32_t high) {
    if (!device)
        return;
    device->control &= kChipSelect;
    IoWrite32(base(device), kControl, device->control);
    IoWrite32(base(device), kClock, high << 16 | low);
}

// The control word goes to the clock-setting register, as the core's users have always had it.
void spi_byte_wise_set_cs_directly(SpiByteWiseDevice* device, std::uint32_t level) {
    if (!device)
        return;
    device->control = (device->control & ~kChipSelect) | (level ? kChipSelect : 0);
    IoWrite32(base(device), kClock, device->control);
}

std::int32_t spi_byte_wise_command(SpiByteWiseDevice* device, std::uint32_t transmitCount,
                                   const std::uint8_t* transmit, std::uint32_t receiveCount,
                                   std::uint8_t* receive, std::uint32_t keepSelected) {
    if (!device || transmitCount < 1 || !transmit)
        return -1;
    // The last word is never empty, because its offset decides whether the transfer ends: 6 bytes
    // give last = 4 and tail = 2, 4 bytes give last = 0 and tail = 4.
    const std::uint32_t last = (transmitCount - 1) / 4 * 4;
    for (std::uint32_t i = 0; i < last; i += 4)
        IoWrite32(base(device), kFullWord, pack(transmit + i, 4));
    const std::uint32_t tail = transmitCount - last;
    const bool goesOn = receiveCount > 0 || keepSelected == 1;
    // With tail = 2 the word goes to offset 68 to end the transfer, or to 84 when bytes are still
    // to be received or the caller keeps the chip selected.
    IoWrite32(base(device), kLastWordBase + static_cast<std::int32_t>(4 * tail) + (goesOn ? kContinues : 0),
              pack(transmit + last, tail));
    if (receiveCount == 0)
        return 0;
    const std::uint32_t full = (receiveCount - 1) / 4;
    for (std::uint32_t w = 0; w < full; ++w) {
        const std::uint32_t word = IoRead32(base(device), kFullWord);
        if (receive)
            unpack(word, receive + 4 * w, 4);
    }
    const std::uint32_t n = receiveCount - 4 * full;
    // The same offsets as for writing: n = 2 reads at 68, or at 84 to stay selected.
    const std::uint32_t word =
        IoRead32(base(device), static_cast<std::int32_t>(4 * (n + (keepSelected == 1 ? 19 : 15))));
    // A short last word carries its bytes at the top, so n = 2 shifts them down by 16 first.
    if (receive)
        unpack(word >> (8 * (4 - n)), receive + 4 * full, n);
    return 0;
}

void spi_byte_wise_initiate_reboot(SpiByteWiseDevice* device, std::uint32_t flashAddress) {
    if (!device)
        return;
    // The words all go to one register, so their order is what gives them meaning; the address
    // must directly follow the last word of kIprog.
    for (std::uint32_t w : kIprog)
        IoWrite32(base(device), kConfigAccess, w);
    IoWrite32(base(device), kConfigAccess, flashAddress);
    for (std::uint32_t w : kIprogTail)
        IoWrite32(base(device), kConfigAccess, w);
    IoWrite32(base(device), kControl, 0);
}
