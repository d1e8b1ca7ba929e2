/*
 * Programs a serial flash chip through a device's SPI registers and checks what was written.
 * Register access sits at the bottom, byte transfers with timeouts above it, and flash commands
 * above those, each command framed by select and endTransfer. programSerialFlash drives the run in
 * a fixed order: identify the chip, check protection and size, erase, program, verify. The timeout
 * members and the flash row found are shared state between the methods. SPI access stays open for
 * the lifetime of the CEpcs object.
 */
#include "tools/camdesk/handlers/CEpcs.h"

#include <algorithm>
#include <array>

#include "tools/camdesk/handlers/DeadlineTimer.h"
#include "tools/common/Exceptions.h"

using kzKESTO::acquire::ComponentLocator;
using kzKESTO::acquire::EnumPropertyI;
using kzKESTO::acquire::Method;

// The row with the null name ends the search in EpcsDevFind, so new chips go in ahead of it.
const FlashDevice flashDeviceTable[] = {
    {"M25p40Flash", 0x12, 22, 8, 19, 8, 0x1C},
    {"M25p16", 0x14, 24, 32, 19, 8, 0x1C},
    {nullptr, 0, 0, 0, 0, 0, 0},
};

namespace {

constexpr const char* kOpenAccess = "1";
constexpr const char* kCloseAccess = "0";
constexpr const char* kParameterDelimiter = " ";
constexpr int64_t kPollSleepMs = 1;
constexpr size_t kDroppedReadBytes = 128;
constexpr size_t kVerifyBlockBytes = 256;
constexpr uint8_t kErased = 0xFF;
// These results appear in the report's failure lines, where they tell a failed step from
// protection still set after the erase and from a file that is too large.
constexpr int kFailed = -1;
constexpr int kProtectedAfterErase = -2;
constexpr int kDataBeyondCapacity = -3;

// The flash holds every byte with its bit order reversed against the file.
constexpr std::array<uint8_t, 256> makeReversed() {
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (int bit = 0; bit < 8; ++bit)
            r |= ((v >> bit) & 1u) << (7 - bit);
        table[v] = static_cast<uint8_t>(r);
    }
    return table;
}
// Bit 0 moves to bit 7 and so on: 0x12 becomes 0x48. Reversing twice gives the original, so
// program and verify share the table, and 0xFF maps to itself, so an erased byte looks the same on
// either side.
constexpr std::array<uint8_t, 256> kReversed = makeReversed();

}  // namespace

CEpcs::CEpcs(kzKESTO::acquire::Device* device) {
    const ComponentLocator locator(device->hDev());
    // The typed handles raise for a missing component.
    configSPI_ = Method(locator.findComponent("ConfigSPI@ii"));
    readSPI_ = Method(locator.findComponent("ReadSPI@i"));
    writeSPI_ = Method(locator.findComponent("WriteSPI@i"));
    spiOffset_ = EnumPropertyI<int>(locator.findComponent("SPIOffset"));
    spiData_ = EnumPropertyI<int>(locator.findComponent("SPIData"));
    // Access is opened last: if a component is missing, the constructor raises before this, and
    // the destructor that closes access would not run.
    configSPI_.call(kOpenAccess, kParameterDelimiter);
}

// An exception leaving a destructor would end the program, so a failed close is swallowed here.
CEpcs::~CEpcs() {
    try {
        configSPI_.call(kCloseAccess, kParameterDelimiter);
    } catch (const kzKESTO::acquire::KestoZeverivException&) {
        // The run's own exception, if any, is the one the caller sees.
    }
}

// One register access takes two driver steps, with the offset set first. Calls for the same device
// must not interleave, or the read would use another call's offset.
uint32_t CEpcs::readRegister(uint32_t offset) {
    spiOffset_.write(static_cast<int>(offset));
    return static_cast<uint32_t>(readSPI_.call());
}

void CEpcs::writeRegister(uint32_t offset, uint32_t value) {
    spiOffset_.write(static_cast<int>(offset));
    spiData_.write(static_cast<int>(value));
    writeSPI_.call();
}

// The status is read before the deadline is tested, so a bit that is already set succeeds at once
// and at least one read takes place.
bool CEpcs::waitForCoreStatus(uint32_t bit) {
    DeadlineTimer timer;
    timer.start(kPrimitiveTimeoutMs);
    while ((readRegister(kRegStatus) & bit) == 0) {
        if (timer.expired())
            return false;
        DeadlineTimer::sleep(kPollSleepMs);
    }
    return true;
}

// Reads the register first so that the other control bits keep their values.
void CEpcs::select() {
    writeRegister(kRegControl, readRegister(kRegControl) | kControlSelect);
}

// The flag tells of the latest call only, as each call clears it first. On a timeout the byte is
// not sent.
void CEpcs::writeByte(uint8_t byte) {
    byteWriteTimeout = 0;
    if (!waitForCoreStatus(kStatusTransmitReady)) {
        byteWriteTimeout = -1;
        return;
    }
    writeRegister(kRegTxData, byte);
}

// Data lies between 0 and 255, so -1 is distinct as long as the caller tests it before masking.
int CEpcs::readByte() {
    byteReadTimeout = 0;
    if (!waitForCoreStatus(kStatusReceiveReady)) {
        byteReadTimeout = -1;
        return -1;
    }
    return static_cast<int>(readRegister(kRegRxData) & 0xFF);
}

// The chip is deselected only once the transmitter is empty; doing so earlier would cut off the
// last byte. After a timeout the select bit is left set.
int CEpcs::endTransfer() {
    transferEndTimeout = 0;
    if (!waitForCoreStatus(kStatusTransmitterEmpty)) {
        transferEndTimeout = -1;
        return -1;
    }
    writeRegister(kRegControl, readRegister(kRegControl) & ~kControlSelect);
    return 0;
}

// Leaves the chip selected so that the caller can go on with data bytes; endTransfer has to
// follow. The byte clocked in for each one sent is read and dropped, so that the next readByte
// gets the answer and not a leftover.
void CEpcs::sendCommand(const uint8_t* bytes, size_t count) {
    select();
    // Every byte sent also clocks one in.
    for (size_t i = 0; i < count; ++i) {
        writeByte(bytes[i]);
        readByte();
    }
}

// Sends the address as three bytes, highest first: 0x012345 goes out as 0x01, 0x23, 0x45. Bits
// above the 24th are lost.
void CEpcs::sendAddressCommand(uint8_t command, uint32_t address) {
    const uint8_t bytes[] = {command, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address)};
    sendCommand(bytes, sizeof bytes);
}

void CEpcs::sendCommandAndEnd(uint8_t command) {
    sendCommand(&command, 1);
    endTransfer();
}

// The zero byte is sent only to clock the status in. A timed-out read gives -1, which becomes 0xFF
// with all bits set, so waitWhileBusy takes it for busy and polls on until its deadline.
uint8_t CEpcs::readStatus() {
    const uint8_t command = kCmdReadStatus;
    sendCommand(&command, 1);
    writeByte(0);
    const int status = readByte();
    endTransfer();
    return static_cast<uint8_t>(status & 0xFF);
}

bool CEpcs::waitWhileBusy(int64_t timeoutMs) {
    // No sleep between the reads: each costs several driver round trips already.
    DeadlineTimer timer;
    timer.start(timeoutMs);
    while ((readStatus() & kStatusWriteInProgress) != 0) {
        if (timer.expired())
            return false;
    }
    return true;
}

// Needs flash_ to be set, because the protection mask comes from the chip's row.
void CEpcs::Info() {
    writeProtected_ = (readStatus() & flash_->blockProtectMask) != 0;
}

// Leaves flash_ null when the transfer does not end or the signature is unknown, and callers have
// to test for that. A signature byte that timed out becomes 0xFF, which matches no row.
void CEpcs::EpcsDevFind() {
    flash_ = nullptr;
    sendAddressCommand(kCmdReadSignature, 0);
    writeByte(0);
    const int signature = readByte();
    endTransfer();
    if (transferEndTimeout != 0)
        return;
    for (const FlashDevice* row = flashDeviceTable; row->name; ++row) {
        if (row->signature == static_cast<uint8_t>(signature & 0xFF)) {
            flash_ = row;
            break;
        }
    }
    if (!flash_)
        return;
    Info();
    sendAddressCommand(kCmdRead, 0);
    for (size_t i = 0; i < kDroppedReadBytes; ++i) {
        writeByte(0);
        readByte();
    }
    endTransfer();
}

// Expects the range to be erased already, since programming can only clear bits. Returns 0, or
// kFailed at the first problem, with earlier pages already written.
int CEpcs::program(const uint8_t* data, uint32_t address, size_t count) {
    const size_t page = flash_->pageBytes();
    while (count > 0) {
        // A page program cannot cross a page boundary, as the chip would wrap to the start of the
        // page. With 256-byte pages, address 0x1F0 and 100 bytes left, the first chunk is 16 bytes
        // and the next 84.
        const size_t chunk = std::min(count, page - address % page);
        const bool erased = std::all_of(data, data + chunk, [](uint8_t b) { return b == kErased; });
        // An erased page already reads as 0xFF, so a chunk of nothing else needs no write.
        if (!erased) {
            // The chip drops its write enable after each program operation, so it is sent again
            // for every page written.
            sendCommandAndEnd(kCmdWriteEnable);
            sendAddressCommand(kCmdPageProgram, address);
            for (size_t i = 0; i < chunk; ++i)
                writeByte(kReversed[data[i]]);
            endTransfer();
            if (!waitWhileBusy(kWriteBusyTimeoutMs))
                return kFailed;
        }
        if (!waitWhileBusy(kWriteBusyTimeoutMs))
            return kFailed;
        if (byteWriteTimeout || byteReadTimeout || transferEndTimeout)
            return kFailed;
        data += chunk;
        address += static_cast<uint32_t>(chunk);
        count -= chunk;
    }
    return 0;
}

int CEpcs::verify(const uint8_t* data, uint32_t address, size_t count) {
    while (count > 0) {
        // 600 bytes are read as blocks of 256, 256 and 88, each with its own read command. Within
        // a block the chip advances the address by itself.
        const size_t block = std::min(count, kVerifyBlockBytes);
        uint8_t read[kVerifyBlockBytes];
        bool lost = false;
        sendAddressCommand(kCmdRead, address);
        for (size_t i = 0; i < block; ++i) {
            writeByte(0);
            const int byte = readByte();
            // A read that timed out reads as 0xFF, which an erased byte of the file would match.
            lost = lost || byte < 0;
            read[i] = kReversed[static_cast<uint8_t>(byte & 0xFF)];
        }
        endTransfer();
        if (lost || byteReadTimeout || transferEndTimeout)
            return kFailed;
        if (!std::equal(data, data + block, read))
            return kFailed;
        data += block;
        address += static_cast<uint32_t>(block);
        count -= block;
    }
    return 0;
}

// The chip, protection and size checks all come before the erase, so a refusal there leaves the
// old contents in place. Later failures do not restore them. SPI access is closed on every return
// by the CEpcs destructor, and exceptions from its constructor reach the caller.
bool programSerialFlash(kzKESTO::acquire::Device* device, const uint8_t* bytes, size_t count,
                        std::ostream& report) {
    CEpcs epcs(device);
    epcs.EpcsDevFind();
    const FlashDevice* flash = epcs.flash();
    if (!flash) {
        report << "ERROR! Programming failed (result: " << kFailed << ").\n";
        return false;
    }
    if (epcs.writeProtected()) {
        report << "ERROR! Serial flash memory is write protected, please switch S3 to position 'User' and "
                  "repeat this process \n";
        return false;
    }
    // The size comparison comes first in the test below, so the tail is looked at only when the
    // file really reaches past the capacity.
    const size_t capacity = flash->capacityBytes();
    // A tail of erased bytes beyond the flash is cut; any other data there would be lost.
    if (count > capacity &&
        !std::all_of(bytes + capacity, bytes + count, [](uint8_t b) { return b == kErased; })) {
        report << "ERROR! The file holds data beyond the " << capacity
               << " bytes of the serial flash memory.\n";
        report << "ERROR! Programming failed (result: " << kDataBeyondCapacity << ").\n";
        return false;
    }
    int result = 0;
    // The erase needs its own write enable, sent as a separate, finished command. From here on the
    // old firmware is gone.
    epcs.sendCommandAndEnd(CEpcs::kCmdWriteEnable);
    epcs.sendCommandAndEnd(CEpcs::kCmdBulkErase);
    if (!epcs.waitWhileBusy(CEpcs::kEraseBusyTimeoutMs))
        result = kFailed;
    else if ((epcs.readStatus() & flash->blockProtectMask) != 0)
        result = kProtectedAfterErase;
    else if (epcs.program(bytes, 0, std::min(count, capacity)) != 0)
        result = kFailed;
    if (result != 0) {
        report << "ERROR! Programming failed (result: " << result << ").\n";
        return false;
    }
    report << "Programming completed successfully.\n"
              "Please note, that the new software will not be activated after the system has been shutdown, "
              "switched off completely and switched back on again. A simple reboot will NOT be sufficient.\n"
              "The update task has now finished. The firmware will be verified now!\n";
    // Compares the same span that was programmed, without any tail that was cut.
    if (epcs.verify(bytes, 0, std::min(count, capacity)) != 0) {
        report << "ERROR! The new firmware could not be verified(result: " << kFailed << ").\n";
        return false;
    }
    report << "Verification of the firmware successful.\n";
    return true;
}
