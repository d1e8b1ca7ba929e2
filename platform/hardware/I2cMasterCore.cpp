#include "platform/hardware/I2cMasterCore.h"

#include <cstdio>
#include <cstring>

namespace kz::sim {

namespace {
constexpr std::uint32_t kEepromSize = 256;
// Registers (byte offsets) and command and status bits of the OpenCores master.
constexpr std::uint32_t kPrescalerLow = 0, kPrescalerHigh = 4, kControl = 8, kData = 12, kCommand = 16,
                        kBusSelect = 28;
constexpr std::uint8_t kStart = 0x80, kStop = 0x40, kRead = 0x20, kWrite = 0x10;
constexpr std::uint32_t kStatusNoAck = 0x80, kStatusBusy = 0x02;
constexpr std::uint8_t kClockPartRegister = 2, kClockPartNumber = 38, kClockStatus = 218,
                       kClockBusyBits = 0x15;

std::string hex(const char* prefix, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%s %02X", prefix, value & 0xFF);
    return text;
}
}  // namespace

I2cEeprom::I2cEeprom(const std::string& relativePath) : path_(relativePath) {}

std::uint8_t* I2cEeprom::bytes() {
    if (!block_.valid()) {
        block_ = PersistentBlock(path_, kEepromSize);
        if (block_.created())
            std::memset(block_.data(), 0xFF, kEepromSize);
    }
    return block_.data();
}
void I2cEeprom::start(bool) {}
bool I2cEeprom::writeByte(unsigned n, std::uint8_t value) {
    if (n == 0) {
        pointer_ = value;
        return true;
    }
    if (failWrites)
        return false;
    bytes()[pointer_++] = value;
    return true;
}
std::uint8_t I2cEeprom::readByte() {
    const std::uint8_t value = bytes()[pointer_++];
    return readBackDiffers ? static_cast<std::uint8_t>(~value) : value;
}

bool I2cUserDevice::writeByte(unsigned n, std::uint8_t value) {
    if (n < addressBytes)
        pointer_ = value;
    else
        bytes[pointer_++] = value;
    return true;
}
std::uint8_t I2cUserDevice::readByte() {
    return bytes[pointer_++];
}

bool I2cPortExpander::writeByte(unsigned n, std::uint8_t value) {
    if (n > 0)
        port = value;
    return true;
}
std::uint8_t I2cPortExpander::readByte() {
    return port;
}

void I2cTemperatureSensor::start(bool) {
    byte_ = 0;
}
bool I2cTemperatureSensor::writeByte(unsigned n, std::uint8_t value) {
    if (n == 0) {
        pointer_ = value;
        return value < 6;
    }
    written_ = static_cast<std::uint16_t>(written_ << 8 | value);
    if (n == 2)
        registers[pointer_] = written_;
    return n <= 2;
}
std::uint8_t I2cTemperatureSensor::readByte() {
    const std::uint16_t value = pointer_ < 6 ? registers[pointer_] : 0xFFFF;
    return static_cast<std::uint8_t>(byte_++ % 2 == 0 ? value >> 8 : value);
}

I2cClockGenerator::I2cClockGenerator() {
    registers[kClockPartRegister] = kClockPartNumber;
}
bool I2cClockGenerator::writeByte(unsigned n, std::uint8_t value) {
    if (n == 0) {
        pointer_ = value;
    } else {
        registers[pointer_++] = value;
    }
    return true;
}
std::uint8_t I2cClockGenerator::readByte() {
    std::uint8_t value = registers[pointer_];
    if (pointer_ == kClockStatus) {
        if (busyReads > 0) {
            --busyReads;
            value |= kClockBusyBits;
        } else {
            value &= static_cast<std::uint8_t>(~kClockBusyBits);
        }
    }
    ++pointer_;
    return value;
}

I2cMasterCore::I2cMasterCore(const std::string& owner)
    : RegisterCore(kBase, 0x100),
      boot_(std::make_unique<I2cEeprom>("eeprom/" + owner + "/boot")),
      sensorEeprom_(std::make_unique<I2cEeprom>("eeprom/" + owner + "/sensor")),
      temperature_(std::make_unique<I2cTemperatureSensor>()),
      clock_(std::make_unique<I2cClockGenerator>()),
      user_(std::make_unique<I2cUserDevice>()) {
    bus0_ = {{kBootEeprom, boot_.get()},
             {kTemperature, temperature_.get()},
             {kSensorEeprom, sensorEeprom_.get()},
             {kClock, clock_.get()}};
    bus1_ = {{kUserDevice, user_.get()}};
}

void I2cMasterCore::attachBus0(std::uint8_t address, I2cChip* chip) {
    std::lock_guard lock(mutex_);
    bus0_[address] = chip;
}

std::uint64_t I2cMasterCore::read(std::uint32_t offset, AccessWidth) {
    std::lock_guard lock(mutex_);
    switch (offset) {
        case kPrescalerLow:
            return prescalerLow_;
        case kPrescalerHigh:
            return prescalerHigh_;
        case kControl:
            return control_;
        case kData:
            return receive_;
        case kCommand:
            return (noAck_ ? kStatusNoAck : 0) | (stuck_ ? kStatusBusy : 0);
        case kBusSelect:
            return bus_;
        default:
            return 0;
    }
}

void I2cMasterCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth) {
    std::lock_guard lock(mutex_);
    const auto v = static_cast<std::uint32_t>(value);
    switch (offset) {
        case kPrescalerLow:
            prescalerLow_ = v & 0xFF;
            break;
        case kPrescalerHigh:
            prescalerHigh_ = v & 0xFF;
            break;
        case kControl:
            control_ = v & 0xFF;
            break;
        case kData:
            transmit_ = v & 0xFF;
            break;
        case kCommand:
            command(static_cast<std::uint8_t>(v));
            break;
        case kBusSelect:
            bus_ = v;
            break;
        default:
            break;
    }
}

void I2cMasterCore::command(std::uint8_t bits) {
    if (bits & kStart) {
        if (current_)
            note("Sr");
        const std::uint8_t address = static_cast<std::uint8_t>(transmit_);
        note(hex("S", address));
        const bool read = address & 1;
        const std::map<std::uint8_t, I2cChip*>& chips = bus_ == 0 ? bus0_ : bus1_;
        auto chip = bus_ <= 1 ? chips.find(address & 0xFE) : chips.end();
        noAck_ = chip == chips.end() || (nackAddress_ && *nackAddress_ == (address & 0xFE));
        current_ = noAck_ ? nullptr : chip->second;
        if (current_)
            current_->start(read);
        if (!read)
            written_ = 0;
    } else if (bits & kWrite) {
        note(hex("W", transmit_));
        noAck_ =
            !current_ || (nackByte_ && *nackByte_ == written_) || !current_->writeByte(written_, transmit_);
        ++written_;
    } else if (bits & kRead) {
        receive_ = current_ ? current_->readByte() : 0xFF;
        note(hex("R", receive_));
    }
    if (noAck_ && (bits & (kStart | kWrite)))
        note("N");
    if (bits & kStop) {
        note("P");
        current_ = nullptr;
    }
}

void I2cMasterCore::note(std::string entry) {
    if (log_.size() < 100000)
        log_.push_back({std::move(entry), machineStamp()});
}

void I2cMasterCore::setNoAcknowledgeAddress(std::optional<std::uint8_t> address) {
    std::lock_guard lock(mutex_);
    nackAddress_ = address;
}
void I2cMasterCore::setNoAcknowledgeByte(std::optional<unsigned> n) {
    std::lock_guard lock(mutex_);
    nackByte_ = n;
}
void I2cMasterCore::setStuckBusy(bool stuck) {
    std::lock_guard lock(mutex_);
    stuck_ = stuck;
}
std::uint32_t I2cMasterCore::prescaler() const {
    std::lock_guard lock(mutex_);
    return prescalerHigh_ << 8 | prescalerLow_;
}
std::uint32_t I2cMasterCore::busSelect() const {
    std::lock_guard lock(mutex_);
    return bus_;
}
std::vector<std::string> I2cMasterCore::log() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    texts.reserve(log_.size());
    for (const LogEntry& entry : log_)
        texts.push_back(entry.text);
    return texts;
}
std::vector<I2cMasterCore::LogEntry> I2cMasterCore::stampedLog() const {
    std::lock_guard lock(mutex_);
    return log_;
}
void I2cMasterCore::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}
std::string I2cMasterCore::dumpText() const {
    std::lock_guard lock(mutex_);
    std::string out = "i2c:";
    for (const LogEntry& entry : log_)
        out += " " + entry.text;
    return out + "\n";
}

}  // namespace kz::sim
