#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hardware/I2cMasterCore.h"
#include "platform/hardware/SpiSimpleCore.h"

namespace kz::sim {

// The Sony IMX image sensor on the sensor board, as its register buses see it: a peer of the simple SPI core
// (chip-addressed frames with the read bit 0x80 on the chip byte, or 0x81/0x80 frames with a 16-bit address)
// and a chip on the sensor I2C bus with 16-bit register addresses. Registers are bytes, 0 at power-on.
// Every access is decoded into the log. Thread-safe.
class ImxSensor final : public SpiPeer {
public:
    enum class Road { Chip, Wide, I2c, Unknown };
    struct Access {
        Road road;
        bool write;
        std::uint8_t chip;  // 0 on the 16-bit roads
        std::uint16_t address;
        std::vector<std::uint8_t> bytes;  // written or answered, lowest address first
    };
    static constexpr std::uint8_t kI2cAddress = 0x34;
    static constexpr std::uint8_t kFirstChip = 0x02, kLastChip = 0x08;

    ImxSensor();
    ~ImxSensor() override;
    std::uint64_t command(const std::vector<std::uint32_t>& words) override;
    // The chip on the sensor I2C bus; it shares this sensor's registers and log.
    I2cChip& i2cChip();

    std::uint8_t reg(std::uint8_t chip, std::uint16_t address) const;
    void setReg(std::uint8_t chip, std::uint16_t address, std::uint8_t value);
    std::vector<Access> log() const;
    void clearLog();
    // A text line per access: "W 02:17 = 12 34" (chip:address) or "R 3000 -> 07" (16-bit address).
    static std::string format(const Access& access);

private:
    class I2cSide;
    static std::uint32_t key(std::uint8_t chip, std::uint16_t address) {
        return std::uint32_t{chip} << 16 | address;
    }

    mutable std::mutex mutex_;  // guards registers_ and log_
    std::map<std::uint32_t, std::uint8_t> registers_;
    std::vector<Access> log_;
    std::unique_ptr<I2cSide> i2c_;
};

}  // namespace kz::sim
