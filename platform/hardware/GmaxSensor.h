#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/hardware/SpiSimpleCore.h"

namespace kz::sim {

// The GMAX3265 image sensor as the simple SPI core sees it: 256 one-byte registers, 0 at power-on, behind frames
// whose bytes travel bit-reversed. A frame starts with the write flag (bit 7) and the address, 8 bits wide by
// default (its bit 0 the next frame byte's bit 7, the data one bit later); 7- and 15-bit addresses decode too.
// A read's data follows one turnaround bit after the address. Every frame is logged as sent, its bytes
// reversed back. Thread-safe.
class GmaxSensor final : public SpiPeer {
public:
    struct Frame {
        unsigned bits = 0;
        std::vector<std::uint8_t> bytes;  // as the driver built them, before the reversal on the wire
        bool write = false;
        std::uint16_t address = 0;
        std::vector<std::uint8_t> data;  // written or answered, lowest address first
    };

    std::uint64_t command(const std::vector<std::uint32_t>& words) override;
    void setAddressBits(unsigned bits);  // 7, 8 or 15

    std::uint8_t reg(std::uint8_t address) const;
    void setReg(std::uint8_t address, std::uint8_t value);
    std::vector<Frame> log() const;
    void clearLog();

private:
    mutable std::mutex mutex_;  // guards everything below
    unsigned addressBits_ = 8;
    std::uint8_t registers_[256] = {};
    std::vector<Frame> log_;
};

// The sensor board's SPI side: the GMAX3265 answers while `gmaxFitted` says so, the IMX sensor otherwise.
class SensorBoardSpi final : public SpiPeer {
public:
    SensorBoardSpi(std::shared_ptr<SpiPeer> imx, std::shared_ptr<SpiPeer> gmax, std::function<bool()> gmaxFitted)
        : imx_(std::move(imx)), gmax_(std::move(gmax)), gmaxFitted_(std::move(gmaxFitted)) {}
    std::uint64_t command(const std::vector<std::uint32_t>& words) override {
        return (gmaxFitted_() ? gmax_ : imx_)->command(words);
    }

private:
    std::shared_ptr<SpiPeer> imx_, gmax_;
    std::function<bool()> gmaxFitted_;
};

}  // namespace kz::sim
