#include "platform/hardware/GmaxSensor.h"

namespace kz::sim {

namespace {

constexpr unsigned kOneWordBits = 24, kMaxFrameBytes = 7;
constexpr std::uint8_t kWriteFlag = 0x80;

std::uint8_t reversed(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// The frame's bit at `index`, counted from the first bit sent (bit 7 of the first byte as the driver built it).
unsigned bitAt(const std::vector<std::uint8_t>& bytes, unsigned index) {
    return bytes[index / 8] >> (7 - index % 8) & 1u;
}
std::uint8_t byteAt(const std::vector<std::uint8_t>& bytes, unsigned firstBit) {
    std::uint8_t b = 0;
    for (unsigned i = 0; i < 8; ++i)
        b = static_cast<std::uint8_t>(b << 1 | bitAt(bytes, firstBit + i));
    return b;
}

}  // namespace

std::uint64_t GmaxSensor::command(const std::vector<std::uint32_t>& words) {
    Frame f;
    f.bits = words.empty() ? 0 : words[0] >> 24;
    const unsigned count = (f.bits + 7) / 8;
    for (unsigned i = 0; i < count && i < kMaxFrameBytes; ++i) {
        const std::uint32_t word = i < 3 ? words[0] : (f.bits > kOneWordBits && words.size() > 1 ? words[1] : 0);
        f.bytes.push_back(reversed(static_cast<std::uint8_t>(word >> (8 * (i < 3 ? i : i - 3)))));
    }
    std::lock_guard lock(mutex_);
    const unsigned addressEnd = addressBits_ + 1;  // the write flag, then the address
    std::uint64_t answer = 0;
    if (f.bits >= addressEnd && !f.bytes.empty()) {
        f.write = (f.bytes[0] & kWriteFlag) != 0;
        unsigned address = 0;
        for (unsigned i = 1; i < addressEnd; ++i)
            address = address << 1 | bitAt(f.bytes, i);
        f.address = static_cast<std::uint16_t>(address);
        // Data starts right after the address when writing, one turnaround bit later when reading.
        const unsigned first = f.write ? addressEnd : addressEnd + 1;
        for (unsigned k = 0; first + 8 * (k + 1) <= f.bits; ++k) {
            const auto at = static_cast<std::uint8_t>(address + k);
            if (f.write) {
                registers_[at] = byteAt(f.bytes, first + 8 * k);
                f.data.push_back(registers_[at]);
            } else {
                f.data.push_back(registers_[at]);
                // The core delivers the received bits as they arrive, the first at the frame's start.
                answer |= std::uint64_t{reversed(registers_[at])} << (first + 8 * k);
            }
        }
    }
    log_.push_back(std::move(f));
    return answer;
}

void GmaxSensor::setAddressBits(unsigned bits) {
    std::lock_guard lock(mutex_);
    addressBits_ = bits;
}
std::uint8_t GmaxSensor::reg(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    return registers_[address];
}
void GmaxSensor::setReg(std::uint8_t address, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    registers_[address] = value;
}
std::vector<GmaxSensor::Frame> GmaxSensor::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}
void GmaxSensor::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

}  // namespace kz::sim
