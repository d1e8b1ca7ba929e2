/*
 * Simulates an SPI master and the flash chip behind it at the level of register accesses. A
 * control write that raises the select bit starts a command, each byte written to the transmit
 * register then goes through transfer() and leaves its answer in the receive register, and
 * dropping the select bit ends the command. Reads and status are answered byte by byte, but write
 * enable, erase and program take effect in deselect(), once the whole command has arrived. The
 * image block, the write-enable latch and the busy time carry over from one command to the next.
 */
#include "platform/devhub/devicesim/SerialFlashCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/win32/Clock.h"

namespace devicesim {

namespace {

constexpr uint8_t kCmdReadSignature = 0xAB, kCmdReadStatus = 0x05, kCmdWriteEnable = 0x06,
                  kCmdBulkErase = 0xC7, kCmdPageProgram = 0x02, kCmdRead = 0x03;
constexpr uint8_t kBlockProtectBits = 0x1C;
constexpr size_t kAddressEnd = 4;  // command byte and three address (or dummy) bytes
constexpr uint8_t kErased = 0xFF;
constexpr size_t kSmallFlashBytes = 512u << 10;
constexpr size_t kLargeFlashBytes = 2u << 20;
constexpr int64_t kLargeSignature = 0x14;

std::string hexLine(const char* what, uint32_t address, size_t count) {
    char line[64];
    std::snprintf(line, sizeof line, "%s 0x%06x+%zu", what, address, count);
    return line;
}

}  // namespace

// Only signature 0x14 gives the 2 MiB image; other signatures give 512 KiB. capacity_ is declared
// before block_, so its value is ready when the block is sized.
SerialFlashCore::SerialFlashCore(const std::string& serial, const SerialFlashSpec& spec)
    : spec_(spec),
      capacity_(spec.signature == kLargeSignature ? kLargeFlashBytes : kSmallFlashBytes),
      block_("devicesim/" + serial + "/serial-flash.bin", capacity_) {
    if (block_.created())
        std::memset(block_.data(), kErased, capacity_);
}

bool SerialFlashCore::busy() const {
    return spec_.stuckBusy || win32::getTickCount64() < busyUntilMs_;
}

uint32_t SerialFlashCore::read(uint32_t offset) {
    switch (offset) {
        case kRegRxData:
            rxFull_ = false;
            return rx_;
        // With a limit of 200, bytes 1 to 200 raise the receive flag and byte 201 does not.
        // select() leaves dataBytesRead_ alone, so the limit spans several read commands; a
        // negative limit turns this off.
        case kRegStatus: {
            // A read command past the scenario's limit stops signalling its bytes.
            const bool lost = spec_.loseReadsAfter >= 0 && !command_.empty() && command_[0] == kCmdRead &&
                              dataBytesRead_ > spec_.loseReadsAfter;
            return kStatusTransmitterEmpty | kStatusTransmitReady |
                   (rxFull_ && !lost ? kStatusReceiveReady : 0);
        }
        case kRegControl:
            return control_;
        default:
            return 0;
    }
}

void SerialFlashCore::write(uint32_t offset, uint32_t value) {
    if (offset == kRegTxData) {
        // SPI moves a byte each way at once, so every send fills the receive register, with 0xFF
        // while the flash is not selected.
        rx_ = (control_ & kControlSelect) ? transfer(static_cast<uint8_t>(value)) : kErased;
        rxFull_ = true;
    } else if (offset == kRegControl) {
        const bool was = control_ & kControlSelect, now = value & kControlSelect;
        control_ = value;
        if (!was && now)
            select();
        else if (was && !now)
            deselect();
    }
}

void SerialFlashCore::select() {
    command_.clear();
    pageData_.clear();
    readCount_ = 0;
}

uint8_t SerialFlashCore::transfer(uint8_t in) {
    command_.push_back(in);
    const size_t index = command_.size() - 1;
    // The highest byte comes first: 0x00, 0x01, 0x00 build address 0x000100.
    if (index >= 1 && index < kAddressEnd)
        address_ = (address_ << 8 | in) & 0xFFFFFF;
    if (index == 0)
        address_ = 0;
    switch (command_[0]) {
        case kCmdReadSignature:
            return index >= kAddressEnd ? static_cast<uint8_t>(spec_.signature) : kErased;
        case kCmdReadStatus:
            ++statusReads;
            return static_cast<uint8_t>((busy() ? kFlashBusy : 0) | (writeEnabled_ ? kFlashWriteEnabled : 0) |
                                        spec_.status);
        case kCmdRead:
            if (index < kAddressEnd)
                return kErased;
            ++readCount_;
            ++dataBytesRead_;
            // readCount_ already includes this byte, hence the minus one. Reading past the last
            // byte of the image goes on at address 0.
            return block_.data()[(address_ + readCount_ - 1) % capacity_];
        case kCmdPageProgram:
            if (index >= kAddressEnd)
                pageData_.push_back(in);
            return kErased;
        default:
            return kErased;
    }
}

void SerialFlashCore::deselect() {
    if (command_.empty())
        return;
    // Worked out before the switch because erase and program clear the write-enable latch even
    // when they are refused.
    const bool refused = busy() || !writeEnabled_ || (spec_.status & kBlockProtectBits) != 0;
    switch (command_[0]) {
        case kCmdReadSignature:
            log.push_back("signature");
            break;
        case kCmdWriteEnable:
            if (!busy())
                writeEnabled_ = true;
            log.push_back("write-enable");
            break;
        case kCmdBulkErase:
            log.push_back(refused ? "erase refused" : "erase");
            if (!refused) {
                std::memset(block_.data(), kErased, capacity_);
                busyUntilMs_ = win32::getTickCount64() + static_cast<uint64_t>(spec_.eraseMs);
            }
            writeEnabled_ = false;
            break;
        case kCmdPageProgram:
            log.push_back(hexLine(refused ? "program refused" : "program", address_, pageData_.size()));
            if (!refused) {
                // The address wraps inside its page.
                const uint32_t base = address_ & ~static_cast<uint32_t>(kPageBytes - 1);
                // Four bytes sent to 0x0001FE land at 0x1FE, 0x1FF, 0x100 and 0x101.
                for (size_t i = 0; i < pageData_.size(); ++i)
                    block_.data()[(base + ((address_ + i) % kPageBytes)) % capacity_] = pageData_[i];
            }
            writeEnabled_ = false;
            break;
        case kCmdRead:
            log.push_back(hexLine("read", address_, readCount_));
            break;
        default:
            break;
    }
    command_.clear();
}

}  // namespace devicesim
