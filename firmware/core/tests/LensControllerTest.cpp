/*
 * Drives the lens side of the serial interface from camera registers and exported functions down
 * to simulated devices on the line. A fixture creates the camera, attaches a liquid lens or
 * stepper peer and leaves the port closed; a test then selects a mode, enables it and compares
 * register results with the traffic the peer logged. Reading some status registers itself sends
 * commands, so logs are compared before such reads or cleared after them, and error counts are
 * tallied in step with each access.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "firmware/core/LiquidLens.h"
#include "firmware/core/LiquidLensFrames.h"
#include "firmware/core/OeStepper.h"
#include "firmware/core/SerialInterfaceManager.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/core/tests/SerialCamera.h"
#include "platform/hardware/LensPeers.h"
#include "platform/hardware/UartCore.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace s = fw::serial;
namespace l = fw::lens;
namespace st = fw::stepper;
namespace sim = kz::sim;
using Bytes = std::vector<std::uint8_t>;

// What the save, home, stop and position set registers read back, whether or not a command has
// been written to them.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::uint32_t kSettings = 0x1070000 + s::kLensSettings, kStatus = 0x1000000 + s::kLensStatus;

// A created camera with a lens on its serial line.
class LensController : public fwtest::SerialCamera {
protected:
    std::uint32_t setting(std::uint32_t offset) { return camera.read32(kSettings + offset); }
    std::uint32_t status(std::uint32_t offset) { return camera.read32(kStatus + offset); }
    // Returns the result of the register write, which for a served lens includes the outcome of
    // the exchange: 0 when it worked, 0x8FFF or 0x8002 in the failing cases below.
    std::uint32_t set(std::uint32_t offset, std::uint32_t value) {
        return camera.write32(kSettings + offset, value);
    }
    // The mode is written before the port is enabled, so the enabling itself runs the start-up
    // exchange of that lens. The mode write is checked with EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    std::uint32_t enable(std::uint32_t mode) {
        EXPECT_EQ(0u, camera.write32(kRw + s::kMode, mode));
        return camera.write32(kRw + s::kEnable, 1);
    }
};

class LiquidLens : public LensController {
protected:
    // The base set-up has to come first, since it provides the camera whose serial core the peer
    // is attached to. The focus is preset so that enabling has a known value to find.
    void SetUp() override {
        LensController::SetUp();
        lens->setReg(l::kFocusValue, 0x0800);
        core().attach(lens);
    }
    std::shared_ptr<sim::LiquidLensPeer> lens = std::make_shared<sim::LiquidLensPeer>();
};

TEST_F(LiquidLens, EnablingReadsTheFocusAndAppliesThePowerMode) {
    ASSERT_EQ(0u, set(l::kPowerModeReg, 1));  // stored only while the lens is not served
    EXPECT_TRUE(lens->log().empty());
    ASSERT_EQ(0u, enable(s::kLiquidLens));
    // The integer division comes first: 125000000 / 57600 gives 2170, so the divisor is 2169.
    EXPECT_EQ(125000000u / 57600 - 1, core().divisor());
    const Bytes expected = {
        0x02, 0x38, 0x00, 0x02, 0x3C,              // focus read
        0x02, 0x38, 0x03, 0x01, 0x3E,              // power mode read
        0x02, 0x37, 0x03, 0x01, 0x01, 0x3E,        // standby set
        0x02, 0x37, 0x00, 0x02, 0x00, 0x08, 0x43,  // the focus it had, again
    };
    // Compared before the status is read below, because that read talks to the lens as well and
    // would lengthen the log.
    EXPECT_EQ(expected, lens->log());
    EXPECT_EQ(0x0800u, setting(l::kSetFocusValueReg));
    EXPECT_EQ(1u, lens->reg(l::kPowerMode));
    EXPECT_EQ(l::kNoError, status(l::kStatusReg));
    EXPECT_EQ(0u, status(l::kErrorCountReg));
}

TEST_F(LiquidLens, FocusFirmwareVersionAndSave) {
    ASSERT_EQ(0u, enable(s::kLiquidLens));
    lens->clearLog();
    EXPECT_EQ(0u, set(l::kSetFocusValueReg, 0x1234));
    EXPECT_EQ((Bytes{0x02, 0x37, 0x00, 0x02, 0x34, 0x12, 0x81}), lens->log());
    EXPECT_EQ(0x1234u, lens->reg(l::kFocusValue));
    EXPECT_EQ(l::kNoError, status(l::kStatusReg));

    EXPECT_EQ(0x21u, status(l::kFirmwareVersionReg));
    EXPECT_EQ(kNone, setting(l::kSaveFocusValueReg));
    EXPECT_EQ(0u, set(l::kSaveFocusValueReg, 0));
    // The written 0 is not a value to store: writing the register is the command, and the lens
    // gets 1 in its storage register.
    EXPECT_EQ(1u, lens->reg(l::kFocusStorage));
    EXPECT_EQ(kNone, setting(l::kSaveFocusValueReg));
    EXPECT_EQ(0u, status(l::kErrorCountReg));
}

// Each round makes three failing exchanges: the focus write, the status read and the firmware
// version read. The first two are in the count when it is checked, the third is added for the next
// round, so the checks expect 2, 5, 8, 11 and 14. Reading the count itself adds nothing.
TEST_F(LiquidLens, BadAnswersShowInTheStatusAndTheErrorCount) {
    ASSERT_EQ(0u, enable(s::kLiquidLens));
    struct Case {
        sim::LiquidLensPeer::Fault fault;
        std::uint32_t status;
    };
    using F = sim::LiquidLensPeer::Fault;
    std::uint32_t errors = 0;
    for (const Case c :
         {Case{F::silence, l::kNoAnswer}, Case{F::wrongCheck, l::kCrcError}, Case{F::nak, l::kNakAnswer},
          Case{F::wrongStart, l::kInvalidAnswer}, Case{F::shortAnswer, l::kInvalidAnswer}}) {
        lens->setFault(c.fault);
        // The write returns the same code for every kind of failure; only the status register
        // tells them apart.
        EXPECT_EQ(0x8FFFu, set(l::kSetFocusValueReg, 0x0100)) << c.status;
        EXPECT_EQ(c.status, status(l::kStatusReg)) << c.status;  // the status read fails the same way
        errors += 2;
        EXPECT_EQ(errors, status(l::kErrorCountReg)) << c.status;
        EXPECT_EQ(0u, status(l::kFirmwareVersionReg)) << c.status;
        ++errors;
    }
    lens->setFault(F::none);
    EXPECT_EQ(0u, set(l::kSetFocusValueReg, 0x0100));
    // The status describes the latest exchange, so one good answer clears the earlier fault.
    EXPECT_EQ(l::kNoError, status(l::kStatusReg));
}

class Stepper : public LensController {
protected:
    void SetUp() override {
        LensController::SetUp();
        core().attach(stepper);
    }
    // Motor registers are four bytes apart and indexed by motor number, so motors 1 to 3 use slots
    // 1 to 3 and slot 0 belongs to no single motor.
    std::uint32_t motorReg(std::uint32_t offset, std::uint32_t m) { return status(offset + 4 * m); }
    std::uint32_t errors() { return status(st::kErrorCountReg); }
    std::uint32_t receiveStatus() { return status(st::kReceiveStatusReg); }
    std::shared_ptr<sim::StepperPeer> stepper = std::make_shared<sim::StepperPeer>();
};

TEST_F(Stepper, EnablingReadsStatusPositionsParametersAndMaxima) {
    ASSERT_EQ(0u, enable(s::kStepper));
    EXPECT_EQ(1084u, core().divisor());
    // Motor 0 in the first two commands asks for all motors at once. The order is statuses,
    // positions, parameters, then the two maxima.
    EXPECT_EQ("*4 0\r*3 0\r*15\r*-20\r*-21\r", stepper->log());
    EXPECT_EQ(100u, motorReg(st::kStatusReg, 0) & 0xFF) << "slot 0 keeps the unknown status";
    for (std::uint32_t m = 1; m <= 3; ++m) {
        const sim::StepperPeer::Motor peer = stepper->motor(m);
        EXPECT_EQ(static_cast<std::uint32_t>(peer.maximum), motorReg(st::kMaxDesiredPositionReg, m)) << m;
        EXPECT_EQ(static_cast<std::uint32_t>(peer.maxSpeed), motorReg(st::kMaxSpeedReg, m)) << m;
        EXPECT_EQ(static_cast<std::uint32_t>(peer.maxAcceleration), motorReg(st::kMaxAccelerationReg, m))
            << m;
        EXPECT_EQ(static_cast<std::uint32_t>(peer.speedManual), motorReg(st::kSpeedManualReg, m)) << m;
        EXPECT_EQ(static_cast<std::uint32_t>(peer.speed), setting(st::kSpeedReg + 4 * m)) << m;
        EXPECT_EQ(static_cast<std::uint32_t>(peer.acceleration), setting(st::kAccelerationReg + 4 * m)) << m;
    }
    stepper->clearLog();
    EXPECT_EQ(12u, status(st::kFirmwareVersionReg));
    EXPECT_EQ(static_cast<std::uint32_t>(sim::StepperPeer::kStanding), motorReg(st::kStatusReg, 2));
    EXPECT_EQ(200u, motorReg(st::kCurrentPositionReg, 2));
    // The version, status and position registers are fetched from the controller on each read, in
    // the order read above. The receive status and error count are checked afterwards.
    EXPECT_EQ("*-25\r*4 2\r*3 2\r", stepper->log());  // once per register and read
    EXPECT_EQ(st::kOk, receiveStatus());
    EXPECT_EQ(0u, errors());
}

TEST_F(Stepper, AMoveIsPolledUntilItIsDone) {
    ASSERT_EQ(0u, enable(s::kStepper));
    ASSERT_EQ(0u, set(st::kDesiredPositionReg + 4 * 2, 1500));
    // Searched for rather than compared whole, because the log still holds the start-up commands.
    EXPECT_NE(std::string::npos, stepper->log().find("*1 2 1500\r"));
    bool sawMoving = false;
    EXPECT_TRUE(fwtest::eventually([&] {
        // Sampled on every poll before the end condition is tested, so the moving state is caught
        // even though the loop only ends once the motor stands at its target.
        sawMoving |= motorReg(st::kStatusReg, 2) == static_cast<std::uint32_t>(sim::StepperPeer::kMoving);
        return motorReg(st::kCurrentPositionReg, 2) == 1500 &&
               motorReg(st::kStatusReg, 2) == static_cast<std::uint32_t>(sim::StepperPeer::kStanding);
    }));
    EXPECT_TRUE(sawMoving);
    EXPECT_EQ(0u, errors());

    // A move beyond the maximum ends where the controller says; the position is read again.
    stepper->clearLog();
    EXPECT_EQ(0u, set(st::kDesiredPositionReg + 4 * 2, 9000));
    EXPECT_EQ("*1 2 9000\r*3 2\r", stepper->log());
}

TEST_F(Stepper, RelativeMovesAndTheirLimits) {
    ASSERT_EQ(0u, enable(s::kStepper));
    auto move =
        camera.fw.fn<decltype(OEStepper_MoveMotorStepsOrPosition)>("OEStepper_MoveMotorStepsOrPosition");
    stepper->clearLog();
    // With 0 as the last argument the move is relative and goes out as command 2. Motor 1 stands
    // at 100 after start-up, so 50 steps take it to 150.
    EXPECT_EQ(0u, move(1, 50, 0));
    EXPECT_EQ("*2 1 50\r", stepper->log());  // answered as asked: no position read
    EXPECT_TRUE(fwtest::eventually([&] { return motorReg(st::kCurrentPositionReg, 1) == 150; }));
    stepper->clearLog();
    EXPECT_EQ(0u, move(1, 9999, 0));  // clamped by the controller at 4000
    // The answer names a target other than the one asked for, and that difference is what makes
    // the driver read the position.
    EXPECT_EQ("*2 1 9999\r*3 1\r", stepper->log());
    stepper->clearLog();
    EXPECT_EQ(0x8002u, move(1, 10000000, 0));  // eight digits: not sent, not counted
    EXPECT_EQ(0x8002u, move(1, 10000000, 1));
    EXPECT_EQ("", stepper->log());
    EXPECT_EQ(0u, errors());
}

// The motor selector decides which motor home and stop act on, with 0 for all, and the 0 written
// to those registers is only a trigger. For the position set registers the written value is the
// set number. The steps build on each other: everything is homed, motor 1 alone is moved, and that
// state is saved, left and loaded again.
TEST_F(Stepper, HomeStopAndPositionSets) {
    ASSERT_EQ(0u, enable(s::kStepper));
    for (const std::uint32_t command :
         {st::kMoveToHomeReg, st::kStopReg, st::kPositionSetLoadReg, st::kPositionSetSaveReg})
        EXPECT_EQ(kNone, setting(command));
    stepper->clearLog();
    ASSERT_EQ(0u, set(st::kMotorSelectorReg, 0));
    EXPECT_EQ(0u, set(st::kMoveToHomeReg, 0));
    EXPECT_EQ(kNone, setting(st::kMoveToHomeReg));
    EXPECT_TRUE(fwtest::eventually([&] { return stepper->motor(3).position == 0; }));

    ASSERT_EQ(0u, set(st::kDesiredPositionReg + 4 * 3, 3000));
    ASSERT_EQ(0u, set(st::kMotorSelectorReg, 3));
    // Sent straight after the move, while the motor is still under way; if it had already arrived,
    // the check for less than 3000 would fail.
    EXPECT_EQ(0u, set(st::kStopReg, 0));
    const double stopped = stepper->motor(3).position;
    EXPECT_GT(3000, stopped);
    // Stopping makes the place reached the new target, so the motor does not resume.
    EXPECT_EQ(stopped, stepper->motor(3).target);

    ASSERT_EQ(0u, set(st::kMotorSelectorReg, 0));
    // Homing again clears what the stopped move left behind; otherwise the set saved below would
    // not hold 0 for motor 3.
    EXPECT_EQ(0u, set(st::kMoveToHomeReg, 0));
    ASSERT_TRUE(fwtest::eventually([&] { return stepper->motor(3).position == 0; }));
    ASSERT_EQ(0u, set(st::kDesiredPositionReg + 4 * 1, 700));
    ASSERT_TRUE(fwtest::eventually([&] { return stepper->motor(1).position == 700; }));
    EXPECT_EQ(0u, set(st::kPositionSetSaveReg, 2));
    EXPECT_EQ(kNone, setting(st::kPositionSetSaveReg));
    std::array<std::int32_t, 3> saved{};
    ASSERT_TRUE(stepper->positionSet(2, &saved));
    EXPECT_EQ((std::array<std::int32_t, 3>{700, 0, 0}), saved);
    // Motor 1 must leave 700 before the load, or the load could not be told from doing nothing.
    EXPECT_EQ(0u, set(st::kMoveToHomeReg, 0));
    ASSERT_TRUE(fwtest::eventually([&] { return stepper->motor(1).position == 0; }));
    EXPECT_EQ(0u, set(st::kPositionSetLoadReg, 2));
    // No waiting here: loading a set brings both the current and the desired position registers to
    // the stored values at once.
    EXPECT_EQ(700u, motorReg(st::kCurrentPositionReg, 1));
    EXPECT_EQ(700u, setting(st::kDesiredPositionReg + 4 * 1));
    EXPECT_EQ(kNone, setting(st::kPositionSetLoadReg));
    EXPECT_EQ(0u, errors());
}

TEST_F(Stepper, SpeedAndAccelerationGoTogether) {
    ASSERT_EQ(0u, enable(s::kStepper));
    stepper->clearLog();
    EXPECT_EQ(0u, set(st::kSpeedReg + 4 * 2, 3000));
    // The controller takes all three parameters of a motor in one command, so the driver first
    // reads the present ones with *15 and sends the other two back unchanged with the new speed.
    EXPECT_EQ("*15\r*9 2 500.00 3000.00 20000.00\r", stepper->log());
    EXPECT_EQ(3000, stepper->motor(2).speed);
    stepper->clearLog();
    EXPECT_EQ(0u, set(st::kSpeedReg, 1234));  // slot 0: kept only
    EXPECT_EQ("", stepper->log());
    EXPECT_EQ(1234u, setting(st::kSpeedReg));
}

// Each fault is met twice, by a position read and by a move, and each adds one to the count. The
// read has no result code of its own, so its failure shows only in the receive status; the move
// also returns 0x8002.
TEST_F(Stepper, BadAnswersAreCountedAndReported) {
    ASSERT_EQ(0u, enable(s::kStepper));
    using F = sim::StepperPeer::Fault;
    struct Case {
        F fault;
        std::uint32_t status;
        int settleMs;  // until what the line still carries has passed
    };
    std::uint32_t counted = 0;
    for (const Case c : {Case{F::silence, st::kNoResponse, 0}, Case{F::missingField, st::kIncorrect, 0},
                         Case{F::sevenDigits, st::kIncorrect, 0}, Case{F::noCr, st::kIncorrect, 0},
                         Case{F::endless, st::kIncorrect, 300}}) {
        stepper->setFault(c.fault);
        // A read refreshes and fails quietly; the status and the count tell.
        (void)motorReg(st::kCurrentPositionReg, 2);
        EXPECT_EQ(c.status, receiveStatus()) << static_cast<int>(c.fault);
        EXPECT_EQ(++counted, errors()) << static_cast<int>(c.fault);
        EXPECT_EQ(0x8002u, set(st::kDesiredPositionReg + 4 * 2, 900)) << static_cast<int>(c.fault);
        EXPECT_EQ(++counted, errors()) << static_cast<int>(c.fault);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.settleMs));
    }
    // An answer later than the longest wait: no response; it lands in the ring after the command gave up.
    stepper->setFault(F::late);
    (void)motorReg(st::kCurrentPositionReg, 2);
    EXPECT_EQ(st::kNoResponse, receiveStatus());
    EXPECT_EQ(++counted, errors());
    // The next command clears the ring first: all of the late answer must be in it by then.
    EXPECT_TRUE(fwtest::eventually(
        [&] { return core().receiveDrained() && camera.read32(kRo + s::kBytesAvailable) != 0; }));
    stepper->setFault(F::wrongSet);
    EXPECT_EQ(0x8002u, set(st::kPositionSetSaveReg, 1));
    // The answer is well formed but names another set. Unlike a refused auto-save request, this
    // mismatch is counted.
    EXPECT_EQ(st::kMismatch, receiveStatus());
    EXPECT_EQ(++counted, errors());
    stepper->setFault(F::none);
    EXPECT_EQ(0u, set(st::kDesiredPositionReg + 4 * 2, 900));
    // A good exchange resets the receive status; the count is not looked at again.
    EXPECT_EQ(st::kOk, receiveStatus());
}

TEST_F(Stepper, TheAutoSaveRules) {
    ASSERT_EQ(0u, enable(s::kStepper));
    const std::string on = "*autosave enabled\r", off = "*autosave disabled\r";
    struct Case {
        std::uint32_t request;
        std::vector<std::string> answers;
        std::uint32_t result, status, sent;
    };
    // Enabling sends the command once per try and disabling twice, with the last answer of a try
    // deciding, and a mismatch is retried once. In the row off, on, off, off the first try ends on
    // enabled and fails, the second ends on disabled and succeeds: four commands. An unreadable
    // answer is not retried.
    const Case cases[] = {
        {1, {on}, 0, st::kOk, 1},
        {0, {on, off}, 0, st::kOk, 2},
        {1, {off, on}, 0, st::kOk, 2},              // the manager's one retry
        {1, {off, off}, 0x8002, st::kMismatch, 2},  // retried once, then refused uncounted
        {0, {off, on, off, off}, 0, st::kOk, 4},    // twice per try
        {1, {"*autosave maybe\r"}, 0x8002, st::kIncorrect, 1},
    };
    std::uint32_t counted = 0;
    for (const Case& c : cases) {
        stepper->script(c.answers);
        stepper->clearLog();
        EXPECT_EQ(c.result, set(st::kAutoSavePositionReg, c.request)) << ::testing::PrintToString(c.answers);
        EXPECT_EQ(c.status, receiveStatus()) << ::testing::PrintToString(c.answers);
        std::string expected;
        for (std::uint32_t i = 0; i < c.sent; ++i)
            expected += "*14\r";
        EXPECT_EQ(expected, stepper->log()) << ::testing::PrintToString(c.answers);
        // Only the unreadable answer raises the count; a state that differs from the request does
        // not.
        if (c.status == st::kIncorrect)
            ++counted;
        EXPECT_EQ(counted, errors()) << ::testing::PrintToString(c.answers);
    }
}

// Each command's answer, ended by its CR or by the count of bytes after which the driver stops waiting.
TEST_F(Stepper, AnswersEndedByCrOrByCount) {
    ASSERT_EQ(0u, enable(s::kStepper));
    const auto fn = [this](const char* name) { return camera.fw.fn<std::uint32_t(std::uint32_t)>(name); };
    auto move =
        camera.fw.fn<decltype(OEStepper_MoveMotorStepsOrPosition)>("OEStepper_MoveMotorStepsOrPosition");
    auto speed = camera.fw.fn<decltype(OEStepper_SetMotorSpeedAndAcceleration)>(
        "OEStepper_SetMotorSpeedAndAcceleration");
    // Pads to the exact byte count at which the driver stops waiting, which differs by command.
    // "*2 1500 8000 " has 13 characters and gets 17 more spaces to reach 30. The padding also
    // supplies the space that must end the last number.
    const auto counted = [](std::string answer, std::size_t count) {  // no CR: spaces up to the count
        answer.resize(count, ' ');
        return answer;
    };
    // Answers are given in the order the commands are sent. Setting a speed needs two: the nine
    // parameters are three per motor, so motor 2 owns 4, 5 and 6, and its first one returns as
    // 4.00 beside the new 3000.00 and 20000.00.
    struct Case {
        const char* what;
        std::function<std::uint32_t()> run;
        std::vector<std::string> answers;
    };
    const std::string parameters = "*1 2 3 4 5 6 7 8 9";
    const Case cases[] = {
        {"firmware", [&] { return fn("OEStepper_GetFirmwareVersion")(0); }, {"*12\r"}},
        {"status", [&] { return fn("OEStepper_GetStatus")(2); }, {"*2 A\r"}},
        {"statuses", [&] { return fn("OEStepper_GetStatus")(0); }, {"*A  B     C\r"}},
        {"statuses by count", [&] { return fn("OEStepper_GetStatus")(0); }, {counted("*A  B     C", 30)}},
        {"position", [&] { return fn("OEStepper_GetCurrentPosition")(2); }, {"*2 1500 8000\r"}},
        {"position by count",
         [&] { return fn("OEStepper_GetCurrentPosition")(2); },
         {counted("*2 1500 8000 ", 30)}},
        {"positions", [&] { return fn("OEStepper_GetCurrentPosition")(0); }, {"*1 2 3 4 5 6\r"}},
        {"positions by count",
         [&] { return fn("OEStepper_GetCurrentPosition")(0); },
         {counted("*1 2 3 4 5 6 ", 30)}},
        {"parameters", [&] { return fn("OEStepper_GetCurrentParameters")(0); }, {parameters + "\r"}},
        {"parameters by count",
         [&] { return fn("OEStepper_GetCurrentParameters")(0); },
         {counted(parameters + " ", 80)}},
        {"maxima", [&] { return fn("OEStepper_GetMaxMotorSpeedOrAcceleration")(1); }, {"*1 2 3\r"}},
        {"maxima by count",
         [&] { return fn("OEStepper_GetMaxMotorSpeedOrAcceleration")(0); },
         {counted("*1 2 3 ", 35)}},
        {"move", [&] { return move(2, 1500, 1); }, {"*2 1500\r"}},
        {"move by count", [&] { return move(2, 1500, 1); }, {counted("*2 1500 ", 16)}},
        {"home", [&] { return fn("OEStepper_MoveToHome")(2); }, {"*2 H\r"}},
        {"stop", [&] { return fn("OEStepper_StopMotor")(0); }, {"*S\r"}},
        {"load", [&] { return fn("OEStepper_PositionSetLoad")(2); }, {"*2 10 20 30\r"}},
        {"load by count", [&] { return fn("OEStepper_PositionSetLoad")(2); }, {counted("*2 10 20 30 ", 25)}},
        {"save", [&] { return fn("OEStepper_PositionSetSave")(2); }, {"*2\r"}},
        {"save by count", [&] { return fn("OEStepper_PositionSetSave")(2); }, {counted("*2 ", 10)}},
        {"speed", [&] { return speed(2, 3000, 20000); }, {parameters + "\r", "*4.00 3000.00 20000.00\r"}},
        {"speed by count",
         [&] { return speed(2, 3000, 20000); },
         {counted(parameters + " ", 80), counted("*4.00 3000.00 20000.00 ", 35)}},
    };
    for (const Case& c : cases) {
        stepper->script(c.answers);
        EXPECT_EQ(0u, c.run()) << c.what;
        EXPECT_EQ(st::kOk, receiveStatus()) << c.what;
    }
    // Checked once at the end, since the count runs on across cases and a single rejected answer
    // would leave it above 0.
    EXPECT_EQ(0u, errors());
}

// Changing the mode of an open port writes 0 and then 1 to the control register, and the new mode
// then runs the same start-up reads as a fresh enable.
TEST_F(Stepper, AModeChangeWhileEnabledReopensTheUart) {
    ASSERT_EQ(0u, enable(s::kPlain));
    rig.camera(0).clearAccessLog();
    EXPECT_EQ(0u, camera.write32(kRw + s::kMode, s::kStepper));
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), controlWrites());
    EXPECT_EQ("*4 0\r*3 0\r*15\r*-20\r*-21\r", stepper->log());
}

// The port is never enabled here. A command register has nothing to act on and returns 0x8FFF,
// whereas a plain setting is accepted and kept; neither sends anything.
TEST_F(Stepper, LensCommandsOutsideTheirModeFail) {
    EXPECT_EQ(0x8FFFu, set(st::kMoveToHomeReg, 0));
    EXPECT_EQ(kNone, setting(st::kMoveToHomeReg));
    EXPECT_EQ(0u, set(st::kDesiredPositionReg + 4, 10));  // a setting is kept
    EXPECT_EQ("", stepper->log());
}

}  // namespace
