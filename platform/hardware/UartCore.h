#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hardware/RegisterSpace.h"

namespace kz::sim {

// What sits on the far end of the camera's serial line. It hears the bytes sent at its own rate and answers
// with bytes that travel back after `answerDelayNs`.
class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    virtual std::uint32_t baud() const = 0;
    // One byte heard; the result goes back on the line.
    virtual std::vector<std::uint8_t> heard(std::uint8_t byte) = 0;
    virtual std::int64_t answerDelayNs() const { return 100'000; }
};

// Sends back every byte it hears and keeps what it heard.
class EchoPeer final : public SerialPeer {
public:
    explicit EchoPeer(std::uint32_t baud = 115200) : baud_(baud) {}
    std::uint32_t baud() const override { return baud_; }
    std::vector<std::uint8_t> heard(std::uint8_t byte) override;
    std::string log() const;

private:
    std::uint32_t baud_;
    mutable std::mutex mutex_;
    std::string log_;  // guarded by mutex_
};

// The FPGA's UART (0xC0000): +0 receive data (bits 7-0, error flags 13-10), +4 transmit data, +8 event
// status, +12 control (0 = off), +16 divisor (125 MHz / (divisor + 1) is the bit rate, ten bits a byte), +24
// words waiting, +28 transmit fill. Time is the machine's counter: the 16-entry transmit FIFO drains into the
// peer one byte time after another, and the peer's answers arrive in the 1024-word receive FIFO as the
// counter passes them (a full FIFO drops them). Thread-safe.
class UartCore final : public RegisterCore {
public:
    static constexpr std::uint32_t kBase = 0xC0000;
    static constexpr std::uint32_t kReceive = 0, kTransmit = 4, kEvent = 8, kControl = 12, kDivisor = 16,
                                   kWaiting = 24, kTransmitFill = 28;
    static constexpr std::size_t kTransmitDepth = 16, kReceiveDepth = 1024;

    UartCore();
    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    void attach(std::shared_ptr<SerialPeer> peer);
    // Bytes the peer sends unasked, at the line's current rate from now on; `flags` (bits 13-10) mark the
    // byte at that index as received with errors.
    void send(const std::vector<std::uint8_t>& bytes, const std::map<std::size_t, std::uint32_t>& flags = {});
    std::uint32_t divisor() const;
    std::uint32_t control() const;
    // A line that never takes the transmit FIFO's bytes.
    void setTransmitStuck(bool stuck);
    // Received words dropped because the FIFO was full.
    std::uint64_t dropped() const;
    // No byte on its way in and none waiting in the receive FIFO: all the peer sent has been read.
    bool receiveDrained();

private:
    struct Timed {
        std::int64_t atNs;
        std::uint32_t word;
    };
    std::int64_t byteNs() const;
    void advance();  // with mutex_ held
    void queueAnswer(std::int64_t fromNs, const std::vector<std::uint8_t>& bytes,
                     const std::map<std::size_t, std::uint32_t>& flags);

    mutable std::mutex mutex_;  // guards everything below
    std::shared_ptr<SerialPeer> peer_;
    std::uint32_t control_ = 0, divisor_ = 1084, event_ = 0;
    std::deque<Timed> transmit_;  // bytes in the FIFO, each with the time it is fully sent
    std::deque<Timed> incoming_;  // bytes on their way in, by arrival time
    std::deque<std::uint32_t> receive_;
    std::int64_t lineFreeNs_ = 0, incomingFreeNs_ = 0;
    std::uint64_t dropped_ = 0;
    bool stuck_ = false;
};

}  // namespace kz::sim
