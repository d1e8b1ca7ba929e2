#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hardware/PerformanceCounter.h"
#include "platform/hardware/RegisterSpace.h"
#include "platform/hardware/SimulationRoot.h"

namespace kz::sim {

// A chip on an I2C bus. The bus tells it where a transfer starts; it acknowledges (true) or not.
class I2cChip {
public:
    virtual ~I2cChip() = default;
    virtual void start(bool read) { (void)read; }
    // The n-th byte written since the start (0 = first after the address byte).
    virtual bool writeByte(unsigned n, std::uint8_t value) = 0;
    virtual std::uint8_t readByte() = 0;
};

// A 256-byte EEPROM with a one-byte address pointer, kept in a persistent block (0xFF when new) that is
// mapped on first use, so that a camera whose EEPROM nobody touches leaves no file.
class I2cEeprom final : public I2cChip {
public:
    explicit I2cEeprom(const std::string& relativePath);
    void start(bool read) override;
    bool writeByte(unsigned n, std::uint8_t value) override;
    std::uint8_t readByte() override;
    std::uint8_t* bytes();
    bool failWrites = false;       // data bytes are not acknowledged
    bool readBackDiffers = false;  // every byte read comes back inverted

private:
    std::string path_;
    PersistentBlock block_;
    std::uint8_t pointer_ = 0;
};

// The temperature sensor: 16-bit big-endian registers 1..5 (5: the temperature, set by the test).
class I2cTemperatureSensor final : public I2cChip {
public:
    void start(bool read) override;
    bool writeByte(unsigned n, std::uint8_t value) override;
    std::uint8_t readByte() override;
    std::uint16_t registers[6] = {};

private:
    std::uint8_t pointer_ = 0;
    unsigned byte_ = 0;
    std::uint16_t written_ = 0;
};

// The clock generator: 256 byte registers; register 2 reads 38 in its low bits; the busy bits of status
// register 218 (0, 2, 4) clear after `busyReads` reads of it.
class I2cClockGenerator final : public I2cChip {
public:
    I2cClockGenerator();
    bool writeByte(unsigned n, std::uint8_t value) override;
    std::uint8_t readByte() override;
    std::uint8_t registers[256] = {};
    unsigned busyReads = 0;

private:
    std::uint8_t pointer_ = 0;
};

// A user's device on bus 1: 256 bytes behind a sub-address of `addressBytes` (1 or 2; the high byte first,
// only the low one counts).
class I2cUserDevice final : public I2cChip {
public:
    bool writeByte(unsigned n, std::uint8_t value) override;
    std::uint8_t readByte() override;
    std::uint8_t bytes[256] = {};
    unsigned addressBytes = 1;

private:
    std::uint8_t pointer_ = 0;
};

// The IO expander of an IMX sensor board: one port byte behind a command byte, read and written (the bus log
// shows both).
class I2cPortExpander final : public I2cChip {
public:
    static constexpr std::uint8_t kAddress = 72;
    bool writeByte(unsigned n, std::uint8_t value) override;
    std::uint8_t readByte() override;
    std::uint8_t port = 0;
};

// The OpenCores I2C master with a bus-select register in front (0x50000). Bus 0 holds the boot EEPROM (0xA0),
// the temperature sensor (0x30), the sensor-board EEPROM (0xA4) and the clock generator (0xE0); bus 1 holds
// a user device (0x02). Transfers complete at once unless the transfer-in-progress bit is made to stick.
// Thread-safe.
class I2cMasterCore final : public RegisterCore {
public:
    static constexpr std::uint32_t kBase = 0x50000;
    static constexpr std::uint8_t kBootEeprom = 0xA0, kTemperature = 0x30, kSensorEeprom = 0xA4,
                                  kClock = 0xE0, kUserDevice = 0x02;

    // `owner` names the camera's files under the simulation root.
    explicit I2cMasterCore(const std::string& owner);
    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    // Test options.
    void setNoAcknowledgeAddress(
        std::optional<std::uint8_t> address);              // that address byte is not acknowledged
    void setNoAcknowledgeByte(std::optional<unsigned> n);  // the n-th written byte after the address byte
    void setStuckBusy(bool stuck);                         // transfer-in-progress never clears

    I2cEeprom& bootEeprom() { return *boot_; }
    I2cEeprom& sensorEeprom() { return *sensorEeprom_; }
    I2cTemperatureSensor& temperature() { return *temperature_; }
    I2cClockGenerator& clock() { return *clock_; }
    I2cUserDevice& userDevice() { return *user_; }
    // A further chip on bus 0 (the image sensor); the caller keeps it alive as long as this core.
    void attachBus0(std::uint8_t address, I2cChip* chip);
    std::uint32_t prescaler() const;
    std::uint32_t busSelect() const;

    // The bus log: "S A0" start with address byte, "W 12" byte written, "R 34" byte read, "N" not
    // acknowledged, "P" stop.
    std::vector<std::string> log() const;
    // The same entries, each with where it stands on the machine.
    struct LogEntry {
        std::string text;
        MachineStamp stamp;
    };
    std::vector<LogEntry> stampedLog() const;
    void clearLog();
    std::string dumpText() const;

private:
    void command(std::uint8_t bits);
    void note(std::string entry);

    mutable std::mutex mutex_;  // guards everything below and the chips
    std::unique_ptr<I2cEeprom> boot_, sensorEeprom_;
    std::unique_ptr<I2cTemperatureSensor> temperature_;
    std::unique_ptr<I2cClockGenerator> clock_;
    std::unique_ptr<I2cUserDevice> user_;
    std::map<std::uint8_t, I2cChip*> bus0_, bus1_;
    std::uint32_t prescalerLow_ = 0, prescalerHigh_ = 0, control_ = 0, transmit_ = 0, receive_ = 0, bus_ = 0;
    bool noAck_ = false;
    I2cChip* current_ = nullptr;
    unsigned written_ = 0;
    std::optional<std::uint8_t> nackAddress_;
    std::optional<unsigned> nackByte_;
    bool stuck_ = false;
    std::vector<LogEntry> log_;
};

}  // namespace kz::sim
