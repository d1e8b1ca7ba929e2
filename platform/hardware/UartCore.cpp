/*
 * Simulates a serial port whose traffic moves by timestamps and not by a thread. Transmitted bytes
 * are queued with the time they finish, answers with the time they arrive, and advance() moves
 * whatever is due whenever a register is accessed, send() is called or receiveDrained() asks. A
 * peer hears bytes only when the divisor matches its rate, and its answers pass through incoming_
 * into the receive FIFO. One mutex covers the whole state.
 */
#include "platform/hardware/UartCore.h"

#include <algorithm>

#include "platform/hardware/PerformanceCounter.h"

namespace kz::sim {

namespace {
constexpr std::int64_t kCoreClockHz = 125'000'000;
}  // namespace

std::vector<std::uint8_t> EchoPeer::heard(std::uint8_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(static_cast<char>(byte));
    return {byte};
}

std::string EchoPeer::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

UartCore::UartCore() : RegisterCore(kBase, 0x20) {}

std::int64_t UartCore::byteNs() const {
    // Ten bit times a byte. The default divisor 1084 gives 10 * 1085 * 1e9 / 125e6 = 86800 ns;
    // multiplying before dividing keeps the precision.
    return 10 * (static_cast<std::int64_t>(divisor_) + 1) * 1'000'000'000 / kCoreClockHz;
}

void UartCore::queueAnswer(std::int64_t fromNs, const std::vector<std::uint8_t>& bytes,
                           const std::map<std::size_t, std::uint32_t>& flags) {
    // An answer starts no earlier than the end of the one before it, so arrival times in incoming_
    // never go backwards and checking its front is enough.
    std::int64_t at = std::max(fromNs, incomingFreeNs_);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        at += byteNs();
        const auto flag = flags.find(i);
        // The mask lets through bits 13-10 alone, so a flag cannot alter the data byte.
        incoming_.push_back({at, bytes[i] | (flag == flags.end() ? 0u : flag->second & 0x3C00u)});
    }
    incomingFreeNs_ = at;
}

void UartCore::advance() {
    const std::int64_t now = machineCounter().nowNs();
    // Interleave the two directions by time so that an echo follows the byte it answers.
    while (!stuck_ && !transmit_.empty() && transmit_.front().atNs <= now) {
        const Timed sent = transmit_.front();
        transmit_.pop_front();
        // The divisor must match exactly: 115200 baud needs 125000000 / 115200 - 1 = 1084.
        // Otherwise the byte leaves the FIFO unheard. heard() runs with mutex_ held, so a peer
        // must not call back into this core.
        if (peer_ && control_ != 0 && static_cast<std::int64_t>(divisor_) == kCoreClockHz / peer_->baud() - 1)
            queueAnswer(sent.atNs + peer_->answerDelayNs(),
                        peer_->heard(static_cast<std::uint8_t>(sent.word)), {});
    }
    while (!incoming_.empty() && incoming_.front().atNs <= now) {
        const std::uint32_t word = incoming_.front().word;
        incoming_.pop_front();
        // Bytes arriving while the port is off vanish without counting as dropped.
        if (control_ == 0)
            continue;
        if (receive_.size() >= kReceiveDepth) {
            ++dropped_;
            continue;
        }
        receive_.push_back(word);
        event_ |= 1;
    }
}

std::uint64_t UartCore::read(std::uint32_t offset, AccessWidth) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Brings the queues up to the present first, so polling alone is enough to make time pass for
    // the port.
    advance();
    switch (offset) {
        case kReceive: {
            // An empty FIFO reads 0, just like a received zero byte; the waiting count tells them
            // apart.
            if (receive_.empty())
                return 0;
            const std::uint32_t word = receive_.front();
            receive_.pop_front();
            return word;
        }
        case kEvent:
            return event_;
        case kControl:
            return control_;
        case kDivisor:
            return divisor_;
        case kWaiting:
            return receive_.size();
        case kTransmitFill:
            return transmit_.size();
        default:
            return 0;
    }
}

void UartCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth) {
    std::lock_guard<std::mutex> lock(mutex_);
    advance();
    const auto word = static_cast<std::uint32_t>(value);
    switch (offset) {
        case kTransmit: {
            if (transmit_.size() >= kTransmitDepth)
                return;  // overrun: the byte is lost
            // Bytes go out back to back: two written together on an idle line at the default
            // divisor finish 86800 and 173600 ns later.
            const std::int64_t start = std::max(machineCounter().nowNs(), lineFreeNs_);
            lineFreeNs_ = start + byteNs();
            transmit_.push_back({lineFreeNs_, word & 0xFF});
            return;
        }
        case kEvent:
            // Any written value clears the whole event status.
            event_ = 0;
            return;
        case kControl:
            control_ = word;
            // Switching off empties both FIFOs, but incoming_ keeps its bytes: those due while the
            // port is still off are discarded by advance(), later ones are received if it is on
            // again.
            if (word == 0) {
                transmit_.clear();
                receive_.clear();
            }
            return;
        case kDivisor:
            divisor_ = word;
            return;
        default:
            return;
    }
}

void UartCore::attach(std::shared_ptr<SerialPeer> peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    peer_ = std::move(peer);
}

void UartCore::send(const std::vector<std::uint8_t>& bytes,
                    const std::map<std::size_t, std::uint32_t>& flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    advance();
    queueAnswer(machineCounter().nowNs(), bytes, flags);
}

std::uint32_t UartCore::divisor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return divisor_;
}

std::uint32_t UartCore::control() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return control_;
}

void UartCore::setTransmitStuck(bool stuck) {
    std::lock_guard<std::mutex> lock(mutex_);
    stuck_ = stuck;
    // Keeps the next byte from being timed in the past. Bytes held back keep their old times and
    // leave at the next advance().
    if (!stuck)
        lineFreeNs_ = std::max(lineFreeNs_, machineCounter().nowNs());
}

std::uint64_t UartCore::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

bool UartCore::receiveDrained() {
    std::lock_guard<std::mutex> lock(mutex_);
    advance();
    return incoming_.empty() && receive_.empty();
}

}  // namespace kz::sim
