#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hardware/RegisterSpace.h"
#include "platform/hardware/SimulationRoot.h"

namespace kz::sim {

// A 16 MiB serial NOR FLASH with single-line commands and 3-byte addresses, kept in a persistent block
// (erased, 0xFF, when new). Not thread-safe: its core serialises it.
class NorFlash {
public:
    static constexpr std::uint32_t kSize = 16u << 20, kSector = 0x10000, kPage = 256;

    explicit NorFlash(const std::string& relativePath);
    void select();
    std::uint8_t transfer(std::uint8_t in);  // one byte in while selected, one out
    void deselect();
    bool selected() const { return selected_; }

    std::uint8_t* bytes();
    std::array<std::uint8_t, 6> id{0x20, 0xBA, 0x18, 0x10, 0x40, 0x00};
    unsigned busyPolls = 0;    // status polls that read write-in-progress after a program or erase
    bool busyForever = false;  // write-in-progress never clears
    bool stopProgrammingAfterErase = false;  // after the next erase, programs change nothing (power lost)
    std::vector<std::string> log;            // "9F", "05", "06", "D8 010000", "02 0001F0+16", "03 000000+6"

private:
    std::string path_;
    PersistentBlock block_;
    std::vector<std::uint8_t> command_;
    std::uint32_t readAddress_ = 0;
    unsigned busyLeft_ = 0;
    bool writeEnabled_ = false;
    bool programmingDead_ = false;
    bool selected_ = false;
};

// The byte-wise SPI core in front of the FLASH (0x80000), with the FPGA's configuration access port at
// register 12: the IPROG sequence there reboots the FPGA from the FLASH address it carries. Thread-safe.
class SpiByteWiseCore final : public RegisterCore {
public:
    static constexpr std::uint32_t kBase = 0x80000;

    explicit SpiByteWiseCore(const std::string& owner);
    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    // The FLASH, for tests: hold the lock around uses while the firmware may run.
    NorFlash& flash() { return flash_; }
    std::mutex& mutex() { return mutex_; }
    std::uint32_t control() const;
    std::uint32_t clockSetting() const;

    struct Boot {
        unsigned count = 0;
        std::uint32_t address = 0;
        bool golden =
            false;  // the image at the address had no sync word: the FPGA fell back to its golden image
    };
    Boot lastBoot() const;
    std::vector<std::string> flashLog() const;
    void clearFlashLog();
    std::string dumpText() const;

private:
    void transferWord(std::uint32_t word, unsigned bytes, std::uint32_t* received);
    void reboot(std::uint32_t address);

    mutable std::mutex mutex_;  // guards everything below
    NorFlash flash_;
    std::uint32_t control_ = 0, clock_ = 0;
    std::vector<std::uint32_t> configWords_;
    Boot boot_;
};

}  // namespace kz::sim
