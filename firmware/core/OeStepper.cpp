/*
 * Turns each request into one ASCII command over the UART, waits for the answer and publishes the
 * parsed values in two register blocks. OEStepper_InitData has to supply the UART and both blocks
 * first; until then the requests return an error and touch no register. An Exchange sends the
 * command and collects the bytes, the fw::stepper parsers check them, and succeed or fail settles
 * the receive status. Parsed values are stored only after the whole answer has passed, so a bad
 * answer leaves no half-updated set of motors. The registers are also working state: moves add to
 * the stored position, and setting a speed reuses the manual speed just read.
 */
#include "firmware/core/OeStepper.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/SerialInterfaceManager.h"
#include "firmware/core/StepperAnswers.h"
#include "firmware/core/Uart.h"

namespace st = fw::stepper;

namespace {

// Set by the manager when it opens the UART; only used under the register lock.
struct StepperData {
    UartHandle* uart = nullptr;
    std::uint32_t* readOnly = nullptr;
    std::uint32_t* readWrite = nullptr;
} stepper;

// Converts a byte offset into a word index and adds the motor: 0x2C for motor 2 is word 11 + 2 =
// 13, byte 0x34. Slot 0 of a per-motor group belongs to "all". There is no range check, so callers
// test the motor number first.
std::uint32_t& ro(std::uint32_t offset, std::uint32_t motor = 0) {
    return stepper.readOnly[offset / 4 + motor];
}
std::uint32_t& rw(std::uint32_t offset, std::uint32_t motor = 0) {
    return stepper.readWrite[offset / 4 + motor];
}
std::uint32_t& receiveStatus() {
    return ro(st::kReceiveStatusReg);
}

// Precondition for every register access here, since ro and rw dereference the block pointers
// unchecked.
bool ready() {
    return stepper.uart && stepper.readOnly && stepper.readWrite;
}
bool isMotor(std::uint32_t motor) {
    return motor >= 1 && motor <= st::kMotors;
}

// One command and its answer: `rounds` passes of 1 ms, each taking what arrived byte by byte; a CR ends the
// answer, and so does a count of at least `least` bytes after a pass.
class Exchange {
public:
    // The status starts as incorrect, so a failed transmission or an unparsable answer needs no
    // further marking before fail() is called. Clearing the receive buffer before sending keeps
    // late bytes of an earlier answer out of this one.
    Exchange(const std::string& command, std::uint32_t rounds, std::size_t least) {
        receiveStatus() = st::kIncorrect;
        SerialInterfaceClearReceiveBuffer();
        std::uint32_t sent = 0;
        if (UartTransmit(stepper.uart, reinterpret_cast<const std::uint8_t*>(command.data()),
                         static_cast<std::uint32_t>(command.size()), &sent) != 0)
            return;
        for (std::uint32_t round = 0; round < rounds; ++round) {
            osSleep(1);
            std::uint8_t byte = 0;
            while (SerialInterfaceGetData(&byte, 1) == 1) {
                // Reached only when a byte arrives after the buffer is full; an answer whose CR
                // takes the last place is still accepted.
                if (size_ == st::kMaxAnswer) {
                    endless_ = true;  // an answer without end is not one
                    return;
                }
                bytes_[size_++] = byte;
                if (byte == st::kEnd)
                    return;
            }
            // Tested only once the pass has drained the buffer, so an answer may exceed `least`,
            // and one without a CR still ends the wait early.
            if (size_ >= least)
                return;
        }
        // Silence through all rounds gets its own status. A few bytes, but fewer than `least`,
        // keep the status incorrect and still go to the parser, which may accept them.
        if (size_ == 0)
            receiveStatus() = st::kNoResponse;
    }

    // The answer, or nothing for one that never ended.
    st::Answer answer() const { return {bytes_, endless_ ? 0 : size_}; }

private:
    std::uint8_t bytes_[st::kMaxAnswer] = {};
    std::size_t size_ = 0;
    bool endless_ = false;
};

std::uint32_t succeed() {
    receiveStatus() = st::kOk;
    return 0;
}

// A failure of `status` (0: as the exchange left it, incorrect or no response); every failure but the
// auto-save's mismatch is counted.
std::uint32_t fail(std::uint32_t status = 0, bool counted = true) {
    if (status)
        receiveStatus() = status;
    if (counted)
        ++ro(st::kErrorCountReg);
    return kGenCpInvalidParameter;
}

std::string digit(std::uint32_t motor) {
    return std::to_string(motor);
}

// A value as the controller takes it: sign, integer part, point, two digits.
std::string decimal(double value) {
    // Half a hundredth is added before the split so that rounding carries into the integer part:
    // 3.999 becomes 4.004 and prints as 4.00. Working on the magnitude rounds negative values the
    // same way: -2.5 gives 2.505 and prints as -2.50.
    const double magnitude = std::fabs(value) + 0.005;
    const auto whole = static_cast<long long>(magnitude);
    const auto hundredths = static_cast<int>((magnitude - static_cast<double>(whole)) * 100);
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02d", value < 0 ? "-" : "", whole, hundredths);
    return text;
}

// Registers are unsigned words, so a negative value is kept in two's complement: -5 is held as
// 0xFFFFFFFB. Code that calculates with a register casts it back to int32_t.
std::uint32_t word(double value) {
    return static_cast<std::uint32_t>(st::stored(value));
}

// Also the fallback for a move whose answer does not settle the position. Callers have already
// checked ready() and the motor range.
std::uint32_t readPosition(std::uint32_t motor) {
    Exchange x("*3 " + digit(motor) + "\r", 100, 30);
    const st::Answer a = x.answer();
    if (motor == 0) {
        double v[2 * st::kMotors];
        if (a.size < 10 || !st::numbers(a, v, 2 * st::kMotors))
            return fail();
        // The answer for all motors lists the three current positions first and then the three
        // maxima, so motor 2 takes v[1] and v[4].
        for (std::uint32_t m = 1; m <= st::kMotors; ++m) {
            ro(st::kCurrentPositionReg, m) = word(v[m - 1]);
            ro(st::kMaxDesiredPositionReg, m) = word(v[st::kMotors + m - 1]);
        }
        return succeed();
    }
    double v[2];
    if (!st::motorEcho(a, motor) || !st::parseNumbers(a, 3, v, 2))
        return fail();
    ro(st::kCurrentPositionReg, motor) = word(v[0]);
    ro(st::kMaxDesiredPositionReg, motor) = word(v[1]);
    return succeed();
}

}  // namespace

void OEStepper_InitData(UartHandle* uart, std::uint32_t* readOnly, std::uint32_t* readWrite) {
    stepper = {uart, readOnly, readWrite};
}

std::uint32_t OEStepper_GetFirmwareVersion(void) {
    if (!ready())
        return kGenCpInvalidParameter;
    Exchange x("*-25\r", 100, 4);
    std::uint32_t version = 0;
    const bool ok = st::firmwareVersion(x.answer(), &version);
    // Unlike the other queries, a failed one clears its register, so an old version does not
    // outlive the failure.
    ro(st::kFirmwareVersionReg) = ok ? version : 0;
    return ok ? succeed() : fail();
}

std::uint32_t OEStepper_GetStatus(std::uint32_t motor) {
    if (!ready() || motor > st::kMotors)
        return kGenCpInvalidParameter;
    Exchange x("*4 " + digit(motor) + "\r", 100, 30);
    if (motor == 0) {
        std::uint32_t status[st::kMotors];
        if (!st::allStatuses(x.answer(), status))
            return fail();
        for (std::uint32_t m = 1; m <= st::kMotors; ++m)
            ro(st::kStatusReg, m) = status[m - 1];
        return succeed();
    }
    std::uint32_t status = 0;
    if (!st::motorStatus(x.answer(), motor, &status))
        return fail();
    ro(st::kStatusReg, motor) = status;
    return succeed();
}

std::uint32_t OEStepper_GetCurrentPosition(std::uint32_t motor) {
    if (!ready() || motor > st::kMotors)
        return kGenCpInvalidParameter;
    return readPosition(motor);
}

// The command covers all motors at once, which is why the argument has no effect. A success
// overwrites the speed and acceleration settings with the controller's own values, so a caller
// holding new settings must write them afterwards.
std::uint32_t OEStepper_GetCurrentParameters(std::uint32_t) {
    if (!ready())
        return kGenCpInvalidParameter;
    Exchange x("*15\r", 250, 80);
    double v[3 * st::kMotors];
    if (!st::numbers(x.answer(), v, 3 * st::kMotors))
        return fail();
    // Values come in threes per motor: manual speed, speed, acceleration. Motor 2 takes v[3], v[4]
    // and v[5].
    for (std::uint32_t m = 1; m <= st::kMotors; ++m) {
        ro(st::kSpeedManualReg, m) = word(v[3 * (m - 1)]);
        rw(st::kSpeedReg, m) = word(v[3 * (m - 1) + 1]);
        rw(st::kAccelerationReg, m) = word(v[3 * (m - 1) + 2]);
    }
    return succeed();
}

std::uint32_t OEStepper_GetMaxMotorSpeedOrAcceleration(std::uint32_t speed) {
    if (!ready())
        return kGenCpInvalidParameter;
    Exchange x(speed ? "*-20\r" : "*-21\r", 100, 35);
    double v[st::kMotors];
    if (!st::numbers(x.answer(), v, st::kMotors))
        return fail();
    for (std::uint32_t m = 1; m <= st::kMotors; ++m)
        ro(speed ? st::kMaxSpeedReg : st::kMaxAccelerationReg, m) = word(v[m - 1]);
    return succeed();
}

// The controller answers with the value it acted on, a position for *1 and a step count for *2.
// When that differs from the request, the position is read anew and the result of that read is
// returned, so 0 means the registers are current, not that the full move was made.
std::uint32_t OEStepper_MoveMotorStepsOrPosition(std::uint32_t motor, std::uint32_t value,
                                                 std::uint32_t absolute) {
    // A negative number cast to unsigned exceeds the limit and is refused here as well.
    if (!ready() || !isMotor(motor) || value > st::kMaxMoveValue)
        return kGenCpInvalidParameter;  // outside the command's format: nothing sent
    Exchange x(std::string(absolute ? "*1 " : "*2 ") + digit(motor) + " " + std::to_string(value) + "\r", 250,
               16);
    const st::Answer a = x.answer();
    double reached = 0;
    std::size_t at = 3;
    if (!st::motorEcho(a, motor) || !st::parseNumber(a, &at, &reached))
        return fail();
    const std::int32_t answered = st::stored(reached);
    const auto requested = static_cast<std::int64_t>(value);
    if (absolute) {
        ro(st::kCurrentPositionReg, motor) = static_cast<std::uint32_t>(answered);
        if (answered != requested)
            return readPosition(motor);
        return succeed();
    }
    // Summed in 64 bits so it cannot overflow. With position 100 and maximum 1000, an answer of 50
    // gives 150 and is stored; an answer of 950 gives 1050, which is out of range, so the
    // controller is asked instead.
    const std::int64_t next =
        static_cast<std::int32_t>(ro(st::kCurrentPositionReg, motor)) + static_cast<std::int64_t>(answered);
    if (next < 0 || next > static_cast<std::int32_t>(ro(st::kMaxDesiredPositionReg, motor)))
        return readPosition(motor);
    ro(st::kCurrentPositionReg, motor) = static_cast<std::uint32_t>(next);
    if (answered != requested)
        return readPosition(motor);
    return succeed();
}

// Confirms only that the command was acknowledged; the position registers keep their old values
// until the next position read.
std::uint32_t OEStepper_MoveToHome(std::uint32_t motor) {
    if (!ready() || motor > st::kMotors)
        return kGenCpInvalidParameter;
    Exchange x("*8 " + digit(motor) + "\r", 250, 5);
    return st::acknowledged(x.answer(), motor, 'H') ? succeed() : fail();
}

std::uint32_t OEStepper_StopMotor(std::uint32_t motor) {
    if (!ready() || motor > st::kMotors)
        return kGenCpInvalidParameter;
    // The longest wait of the driver: without an answer it lasts 8000 passes of 1 ms, about 8
    // seconds, with the caller's register lock held throughout.
    Exchange x("*7 " + digit(motor) + "\r", 8000, 5);
    return st::acknowledged(x.answer(), motor, 'S') ? succeed() : fail();
}

std::uint32_t OEStepper_PositionSetLoad(std::uint32_t set) {
    if (!ready())
        return kGenCpInvalidParameter;
    Exchange x("*13 " + std::to_string(set) + "\r", 250, 25);
    double n = 0;
    std::size_t rest = 0;
    if (!st::leadingNumber(x.answer(), &n, &rest))
        return fail();
    // The answer starts with the set number. A different set is reported as a mismatch, apart from
    // an unreadable answer, and its positions are not stored.
    if (n != static_cast<double>(set))
        return fail(st::kMismatch);
    double v[st::kMotors];
    if (!st::parseNumbers(x.answer(), rest, v, st::kMotors))
        return fail();
    // The desired positions follow the loaded ones, so the settings block agrees with where the
    // set puts the motors.
    for (std::uint32_t m = 1; m <= st::kMotors; ++m) {
        ro(st::kCurrentPositionReg, m) = word(v[m - 1]);
        rw(st::kDesiredPositionReg, m) = word(v[m - 1]);
    }
    return succeed();
}

std::uint32_t OEStepper_PositionSetSave(std::uint32_t set) {
    if (!ready())
        return kGenCpInvalidParameter;
    Exchange x("*12 " + std::to_string(set) + "\r", 250, 10);
    double n = 0;
    std::size_t rest = 0;
    if (!st::leadingNumber(x.answer(), &n, &rest))
        return fail();
    // Only the echoed set number is checked; no position register changes.
    return n == static_cast<double>(set) ? succeed() : fail(st::kMismatch);
}

// The controller's *14 answers with the state it is in after the command; the request decides whether a
// second one follows.
std::uint32_t OEStepper_SetAutoSavePosition(std::uint32_t on) {
    if (!ready())
        return kGenCpInvalidParameter;
    for (int sent = 0; sent < 2; ++sent) {
        Exchange x("*14\r", 100, 25);
        const st::AutoSave state = st::autoSave(x.answer());
        if (state == st::AutoSave::invalid)
            return fail();
        const bool enabled = state == st::AutoSave::enabled;
        if (enabled && on)
            return succeed();
        if (!enabled && on) {
            receiveStatus() = st::kMismatch;
            break;
        }
        receiveStatus() = enabled ? st::kMismatch : st::kOk;
    }
    // The loop's verdict travels in the status register, which holds either kOk or kMismatch here.
    return receiveStatus() == st::kOk ? 0 : fail(st::kMismatch, false);
}

std::uint32_t OEStepper_SetMotorSpeedAndAcceleration(std::uint32_t motor, std::uint32_t speed,
                                                     std::uint32_t acceleration) {
    if (!ready() || !isMotor(motor))
        return kGenCpInvalidParameter;
    // The refresh has to come first: it supplies the manual speed the command needs, and it
    // overwrites the two settings, which are therefore written after it, even when it failed.
    const std::uint32_t refreshed = OEStepper_GetCurrentParameters(0);
    rw(st::kSpeedReg, motor) = speed;
    rw(st::kAccelerationReg, motor) = acceleration;
    // The failed refresh has already set the status and counted the error; calling fail() here
    // would count it twice.
    if (refreshed != 0)
        return kGenCpInvalidParameter;
    const double values[3] = {static_cast<double>(static_cast<std::int32_t>(ro(st::kSpeedManualReg, motor))),
                              static_cast<double>(static_cast<std::int32_t>(speed)),
                              static_cast<double>(static_cast<std::int32_t>(acceleration))};
    Exchange x("*9 " + digit(motor) + " " + decimal(values[0]) + " " + decimal(values[1]) + " " +
                   decimal(values[2]) + "\r",
               250, 35);
    double answered[3];
    if (!st::numbers(x.answer(), answered, 3))
        return fail();
    // Exact comparison works because the values sent are whole numbers: 1500 goes out as 1500.00
    // and parses back to the same double. The requested settings stay in their registers even when
    // the echo differs.
    for (int i = 0; i < 3; ++i)
        if (answered[i] != values[i])
            return fail();
    return succeed();
}
