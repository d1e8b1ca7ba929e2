#include "platform/hardware/ImxSensor.h"

#include <cstdio>

namespace kz::sim {

namespace {
constexpr std::uint8_t kReadBit = 0x80;
constexpr std::uint8_t kWideWrite = 0x81, kWideRead = 0x80;
constexpr unsigned kOneWordBits = 24;
}  // namespace

// The I2C transfer as the master drives it: two address bytes (high first), then data bytes at the pointer.
class ImxSensor::I2cSide final : public I2cChip {
public:
    explicit I2cSide(ImxSensor& sensor) : sensor_(sensor) {}
    void start(bool read) override {
        std::lock_guard lock(sensor_.mutex_);
        reading_ = read;
        if (read)
            sensor_.log_.push_back({Road::I2c, false, 0, pointer_, {}});
    }
    bool writeByte(unsigned n, std::uint8_t value) override {
        std::lock_guard lock(sensor_.mutex_);
        if (n == 0) {
            pointer_ = static_cast<std::uint16_t>(value << 8);
        } else if (n == 1) {
            pointer_ = static_cast<std::uint16_t>(pointer_ | value);
        } else {
            if (n == 2)
                sensor_.log_.push_back({Road::I2c, true, 0, pointer_, {}});
            sensor_.registers_[key(0, pointer_++)] = value;
            sensor_.log_.back().bytes.push_back(value);
        }
        return true;
    }
    std::uint8_t readByte() override {
        std::lock_guard lock(sensor_.mutex_);
        const auto it = sensor_.registers_.find(key(0, pointer_++));
        const std::uint8_t value = it == sensor_.registers_.end() ? 0 : it->second;
        if (reading_ && !sensor_.log_.empty())
            sensor_.log_.back().bytes.push_back(value);
        return value;
    }

private:
    ImxSensor& sensor_;
    std::uint16_t pointer_ = 0;
    bool reading_ = false;
};

ImxSensor::ImxSensor() : i2c_(std::make_unique<I2cSide>(*this)) {}
ImxSensor::~ImxSensor() = default;

I2cChip& ImxSensor::i2cChip() {
    return *i2c_;
}

std::uint64_t ImxSensor::command(const std::vector<std::uint32_t>& words) {
    const unsigned bits = words.empty() ? 0 : words[0] >> 24;
    const unsigned count = bits / 8;
    std::uint8_t frame[7] = {};
    for (unsigned i = 0; i < count && i < 7; ++i) {
        const std::uint32_t word = i < 3 ? words[0] : (bits > kOneWordBits && words.size() > 1 ? words[1] : 0);
        frame[i] = static_cast<std::uint8_t>(word >> (8 * (i < 3 ? i : i - 3)));
    }
    Access access{Road::Unknown, false, 0, 0, {}};
    unsigned header = 0;
    if (count >= 3 && (frame[0] == kWideWrite || frame[0] == kWideRead)) {
        access = {Road::Wide, frame[0] == kWideWrite, 0,
                  static_cast<std::uint16_t>(frame[1] << 8 | frame[2]), {}};
        header = 3;
    } else if (count >= 2) {
        const std::uint8_t chip = frame[0] & ~kReadBit;
        if (chip >= kFirstChip && chip <= kLastChip) {
            access = {Road::Chip, (frame[0] & kReadBit) == 0, chip, frame[1], {}};
            header = 2;
        }
    }
    std::lock_guard lock(mutex_);
    std::uint64_t answer = 0;
    if (access.road == Road::Unknown) {
        access.bytes.assign(frame, frame + (count < 7 ? count : 7));
    } else {
        for (unsigned k = 0; header + k < count; ++k) {
            const auto address = static_cast<std::uint16_t>(access.address + k);
            if (access.write) {
                registers_[key(access.chip, address)] = frame[header + k];
                access.bytes.push_back(frame[header + k]);
            } else {
                const auto it = registers_.find(key(access.chip, address));
                const std::uint8_t value = it == registers_.end() ? 0 : it->second;
                access.bytes.push_back(value);
                answer |= std::uint64_t{value} << (8 * (header + k));
            }
        }
    }
    log_.push_back(std::move(access));
    return answer;
}

std::uint8_t ImxSensor::reg(std::uint8_t chip, std::uint16_t address) const {
    std::lock_guard lock(mutex_);
    const auto it = registers_.find(key(chip, address));
    return it == registers_.end() ? 0 : it->second;
}
void ImxSensor::setReg(std::uint8_t chip, std::uint16_t address, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    registers_[key(chip, address)] = value;
}
std::vector<ImxSensor::Access> ImxSensor::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}
void ImxSensor::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

std::string ImxSensor::format(const Access& access) {
    char head[32];
    if (access.road == Road::Chip)
        std::snprintf(head, sizeof head, "%c %02X:%02X %s", access.write ? 'W' : 'R', access.chip,
                      access.address, access.write ? "=" : "->");
    else if (access.road == Road::Unknown)
        std::snprintf(head, sizeof head, "? frame");
    else
        std::snprintf(head, sizeof head, "%c %04X %s", access.write ? 'W' : 'R', access.address,
                      access.write ? "=" : "->");
    std::string text = head;
    for (std::uint8_t b : access.bytes) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", b);
        text += byte;
    }
    return text;
}

}  // namespace kz::sim
