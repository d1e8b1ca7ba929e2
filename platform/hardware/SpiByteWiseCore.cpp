/*
 * Models a serial FLASH behind a register core. Data register accesses pass one to four bytes to
 * the FLASH, which gathers them from select to deselect: ID, status and data reads answer byte by
 * byte, while write enable, erase and program take effect only at deselect. A long command is held
 * open through the continuing registers and closed through an ending one. Words written to the
 * configuration port are matched separately and can trigger a reboot. The core's mutex guards all
 * this state, as the FLASH has no lock.
 */
#include "platform/hardware/SpiByteWiseCore.h"

#include <cstdio>
#include <cstring>

namespace kz::sim {

namespace {
constexpr std::uint8_t kReadId = 0x9F, kReadStatus = 0x05, kWriteEnable = 0x06, kSectorErase = 0xD8,
                       kPageProgram = 0x02, kReadData = 0x03;
constexpr std::uint8_t kStatusBusy = 0x01, kStatusWriteEnabled = 0x02;
constexpr std::uint32_t kControl = 0, kClock = 4, kConfigAccess = 12;
// The register encodes the byte count: 64 to 76 transfer 1 to 4 bytes and then deselect, 80 to 92
// do the same and stay selected. Offset 84, for example, moves two bytes and keeps the command
// open.
constexpr std::uint32_t kLastEnds = 64, kLastContinues = 80, kFullWord = 92;  // + 4 x (bytes - 1)
constexpr std::uint32_t kSyncWord = 0xAA995566;
constexpr std::uint32_t kSyncSearchBytes = 64;
constexpr std::uint32_t kIprog[] = {0xFFFFFFFF, kSyncWord, 0x20000000, 0x30020001, 0, 0x30008001, 0x0000000F};
// This word carries the boot address, so the comparison skips it.
constexpr std::size_t kIprogAddressWord = 4;

// Byte 0 is the opcode, so the command must already hold four bytes. D8 01 00 00 gives 0x010000.
std::uint32_t address24(const std::vector<std::uint8_t>& c) {
    return std::uint32_t{c[1]} << 16 | std::uint32_t{c[2]} << 8 | c[3];
}
}  // namespace

NorFlash::NorFlash(const std::string& relativePath) : path_(relativePath) {}

// The file is mapped on first use, so constructing the object touches no storage. Only the block
// that created the file fills it: new files read as zeros, while erased FLASH must read 0xFF.
std::uint8_t* NorFlash::bytes() {
    if (!block_.valid()) {
        block_ = PersistentBlock(path_, kSize);
        if (block_.created())
            std::memset(block_.data(), 0xFF, kSize);
    }
    return block_.data();
}

void NorFlash::select() {
    selected_ = true;
    command_.clear();
}

// The answer depends on the bytes gathered so far: the first in command_ is the opcode and the
// size tells the position within the command.
std::uint8_t NorFlash::transfer(std::uint8_t in) {
    if (!selected_)
        return 0xFF;
    if (command_.empty()) {
        command_.push_back(in);
        return 0xFF;
    }
    const std::uint8_t op = command_[0];
    if (op == kReadId) {
        const std::size_t n = command_.size() - 1;
        command_.push_back(in);
        return n < id.size() ? id[n] : 0;
    }
    if (op == kReadStatus) {
        command_.push_back(in);
        // Each status byte clocked uses up one busy poll, even within one selection. With two
        // polls left, two bytes show the busy bit and the third shows it clear.
        const bool busy = busyForever || busyLeft_ > 0;
        if (busyLeft_ > 0)
            --busyLeft_;
        return static_cast<std::uint8_t>((busy ? kStatusBusy : 0) |
                                         (writeEnabled_ ? kStatusWriteEnabled : 0));
    }
    // Four bytes held means opcode and address are complete, so this call returns the first data
    // byte. The address is latched once and then advances, wrapping at the end of the FLASH.
    if (op == kReadData && command_.size() >= 4) {
        if (command_.size() == 4)
            readAddress_ = address24(command_);
        command_.push_back(0);  // counts the bytes read for the log
        return bytes()[readAddress_++ % kSize];
    }
    command_.push_back(in);
    return 0xFF;
}

void NorFlash::deselect() {
    if (!selected_)
        return;
    selected_ = false;
    if (command_.empty())
        return;
    const std::uint8_t op = command_[0];
    char entry[48];
    std::snprintf(entry, sizeof entry, "%02X", op);
    // An erase or program that comes while busy or without write enable changes nothing, but is
    // still logged. One cut off before its full address is logged by opcode alone.
    const bool busy = busyForever || busyLeft_ > 0;
    if (command_.size() >= 4 && (op == kSectorErase || op == kPageProgram || op == kReadData)) {
        const std::uint32_t address = address24(command_);
        if (op == kSectorErase) {
            std::snprintf(entry, sizeof entry, "D8 %06X", address);
            if (writeEnabled_ && !busy) {
                // The whole sector around the address is erased: 0x012345 clears 0x010000 to
                // 0x01FFFF.
                std::memset(bytes() + (address & ~(kSector - 1)), 0xFF, kSector);
                if (stopProgrammingAfterErase)
                    programmingDead_ = true;
            }
        } else if (op == kPageProgram) {
            const std::size_t n = command_.size() - 4;
            std::snprintf(entry, sizeof entry, "02 %06X+%zu", address, n);
            if (writeEnabled_ && !busy && !programmingDead_) {
                // Four bytes programmed at 0x0001FE go to 0x1FE, 0x1FF, 0x100 and 0x101.
                const std::uint32_t page = address & ~(kPage - 1);
                for (std::size_t i = 0; i < n; ++i) {
                    // Bits only clear; data beyond the page's end wraps to its start.
                    bytes()[page + (address + i) % kPage] &= command_[4 + i];
                }
            }
        } else {
            std::snprintf(entry, sizeof entry, "03 %06X+%zu", address, command_.size() - 4);
        }
        // An accepted erase or program uses up the write enable, so the next one needs its own 06.
        // This also holds for a program that programmingDead_ kept from changing data.
        if (op != kReadData && writeEnabled_ && !busy) {
            writeEnabled_ = false;
            busyLeft_ = busyPolls;
        }
    } else if (op == kWriteEnable && !busy) {
        writeEnabled_ = true;
    }
    if (log.size() < 1000000)
        log.emplace_back(entry);
}

SpiByteWiseCore::SpiByteWiseCore(const std::string& owner)
    : RegisterCore(kBase, 0x100), flash_("flash/" + owner) {}

// The low byte travels first in both directions: 0x019F with two bytes sends 9F, then 01.
void SpiByteWiseCore::transferWord(std::uint32_t word, unsigned bytes, std::uint32_t* received) {
    std::uint32_t in = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        in |= std::uint32_t{flash_.transfer(static_cast<std::uint8_t>(word >> (8 * i)))} << (8 * i);
    }
    if (received)
        *received = in;
}

std::uint64_t SpiByteWiseCore::read(std::uint32_t offset, AccessWidth) {
    std::lock_guard lock(mutex_);
    if (offset == kControl)
        return control_;
    if (offset == kClock)
        return clock_;
    if (offset >= kLastEnds && offset <= kFullWord && offset % 4 == 0) {
        const bool continues = offset >= kLastContinues;
        const unsigned n = (offset - (continues ? kLastContinues : kLastEnds)) / 4 + 1;
        std::uint32_t in = 0;
        if (!flash_.selected())
            flash_.select();
        // Reading has a side effect: it clocks n zero bytes into the FLASH to fetch n answers. Two
        // bytes 20 BA arrive as 0xBA20 and are returned as 0xBA200000.
        transferWord(0, n, &in);
        if (!continues)
            flash_.deselect();
        // A short last word arrives in the upper bytes.
        return n == 4 ? in : std::uint64_t{in} << (8 * (4 - n));
    }
    return 0;
}

void SpiByteWiseCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth) {
    std::lock_guard lock(mutex_);
    const auto v = static_cast<std::uint32_t>(value);
    if (offset == kControl) {
        control_ = v;
    } else if (offset == kClock) {
        clock_ = v;
    } else if (offset == kConfigAccess) {
        configWords_.push_back(v);
        // Keeps a sliding window of the last seven words, so unrelated words written earlier do
        // not spoil a match.
        if (configWords_.size() > std::size(kIprog))
            configWords_.erase(configWords_.begin());
        if (configWords_.size() == std::size(kIprog)) {
            bool sequence = true;
            for (std::size_t i = 0; i < std::size(kIprog); ++i) {
                if (i != kIprogAddressWord && configWords_[i] != kIprog[i])
                    sequence = false;
            }
            if (sequence)
                reboot(configWords_[kIprogAddressWord]);
        }
    } else if (offset >= kLastEnds && offset <= kFullWord && offset % 4 == 0) {
        const bool continues = offset >= kLastContinues;
        const unsigned n = (offset - (continues ? kLastContinues : kLastEnds)) / 4 + 1;
        if (!flash_.selected())
            flash_.select();  // the first byte of a transfer selects the FLASH
        transferWord(v, n, nullptr);
        if (!continues)
            flash_.deselect();
    }
}

void SpiByteWiseCore::reboot(std::uint32_t address) {
    configWords_.clear();
    control_ = 0;
    clock_ = 0;
    // Deselecting completes a command still in progress, so a fully sent erase or program takes
    // effect before the image is examined.
    flash_.deselect();
    bool sync = false;
    // The sync word may start at any byte offset from 0 to 60, aligned or not. An erased area
    // holds only 0xFF, so it has none and the boot counts as golden.
    for (std::uint32_t i = 0; i + 4 <= kSyncSearchBytes && address + i + 4 <= NorFlash::kSize; ++i) {
        const std::uint8_t* p = flash_.bytes() + address + i;
        if ((std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]) ==
            kSyncWord)
            sync = true;
    }
    boot_ = Boot{boot_.count + 1, address, !sync};
}

std::uint32_t SpiByteWiseCore::control() const {
    std::lock_guard lock(mutex_);
    return control_;
}
std::uint32_t SpiByteWiseCore::clockSetting() const {
    std::lock_guard lock(mutex_);
    return clock_;
}
SpiByteWiseCore::Boot SpiByteWiseCore::lastBoot() const {
    std::lock_guard lock(mutex_);
    return boot_;
}
// Returns a copy made under the lock, so a caller can walk through it while transfers go on.
std::vector<std::string> SpiByteWiseCore::flashLog() const {
    std::lock_guard lock(mutex_);
    return flash_.log;
}
void SpiByteWiseCore::clearFlashLog() {
    std::lock_guard lock(mutex_);
    flash_.log.clear();
}
std::string SpiByteWiseCore::dumpText() const {
    std::lock_guard lock(mutex_);
    std::string out = "flash:";
    for (const std::string& entry : flash_.log)
        out += " " + entry;
    char line[96];
    std::snprintf(line, sizeof line, "\nboots %u last 0x%06X%s\n", boot_.count, boot_.address,
                  boot_.golden ? " golden" : "");
    return out + line;
}

}  // namespace kz::sim
