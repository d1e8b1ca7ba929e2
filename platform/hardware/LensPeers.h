#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hardware/UartCore.h"

namespace kz::sim {

// A liquid-lens driver on the serial line at 57600 baud: registers 0 (focus, 2 bytes), 2 (focus storage),
// 3 (power mode), 5 (firmware version) and 10 (status), read with 02 38 r n check and written with
// 02 37 r n data check. A frame with a wrong check or for another register is answered with a NAK.
// Thread-safe.
class LiquidLensPeer final : public SerialPeer {
public:
    enum class Fault { none, silence, wrongCheck, nak, wrongStart, shortAnswer };
    static constexpr std::uint32_t kBaud = 57600;

    LiquidLensPeer();
    std::uint32_t baud() const override { return kBaud; }
    std::vector<std::uint8_t> heard(std::uint8_t byte) override;

    void setFault(Fault fault);
    std::uint32_t reg(std::uint8_t number) const;
    void setReg(std::uint8_t number, std::uint32_t value);
    std::vector<std::uint8_t> log() const;
    void clearLog();

private:
    std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& frame);  // with mutex_ held

    mutable std::mutex mutex_;  // guards everything below
    std::map<std::uint8_t, std::uint32_t> registers_;
    std::vector<std::uint8_t> frame_, log_;
    Fault fault_ = Fault::none;
};

// A stepper lens controller at 115200 baud: three motors (1 zoom, 2 focus, 3 iris) with position, maxima,
// speeds, accelerations and a status character ('A' while moving, 'B' standing), moving in the machine's
// time at their set speed; position sets; ASCII commands "*<command> <arguments>" ended by CR, answered
// "*..." and CR. Answers to the auto-save command can be scripted. Thread-safe.
class StepperPeer final : public SerialPeer {
public:
    enum class Fault { none, silence, missingField, sevenDigits, noCr, endless, late, wrongSet };
    static constexpr std::uint32_t kBaud = 115200;
    static constexpr char kMoving = 'A', kStanding = 'B';
    static constexpr std::int64_t kLateAnswerNs = 1'000'000'000;  // beyond every wait of the driver

    struct Motor {
        double position = 0, maximum = 10000;
        double speed = 10000, acceleration = 20000, speedManual = 500;  // steps per second (and per second²)
        double maxSpeed = 20000, maxAcceleration = 50000;
        double target = 0;
        std::int64_t stepNs = 0;  // when `position` was last brought up to date
    };

    StepperPeer();
    std::uint32_t baud() const override { return kBaud; }
    std::vector<std::uint8_t> heard(std::uint8_t byte) override;
    std::int64_t answerDelayNs() const override;

    void setFault(Fault fault);
    void setFirmware(const std::string& answer);  // the answer to *-25 without its CR
    // Answers to the next commands, whatever they are, each sent as it stands (the auto-save command
    // otherwise toggles the controller's state).
    void script(std::vector<std::string> answers);
    Motor motor(std::uint32_t m);  // m = 1..3, brought up to the machine's time
    void setMotor(std::uint32_t m, const Motor& motor);
    bool positionSet(std::uint32_t set, std::array<std::int32_t, 3>* positions) const;
    bool autoSaveEnabled() const;
    std::string log() const;  // every command heard, CR included
    void clearLog();

private:
    void step(std::int64_t nowNs);  // with mutex_ held
    std::string respond(const std::string& command);
    std::string number(double value) const;
    std::string integer(double value) const;

    mutable std::mutex mutex_;  // guards everything below
    std::array<Motor, 3> motors_{};
    std::map<std::uint32_t, std::array<std::int32_t, 3>> sets_;
    std::deque<std::string> script_;
    std::string firmware_ = "*12";
    std::string line_, log_;
    bool autoSave_ = false;
    Fault fault_ = Fault::none;
};

}  // namespace kz::sim
