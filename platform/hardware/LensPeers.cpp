/*
 * Simulates two serial lens devices byte by byte, so that driver code can talk to them and tests
 * can make them misbehave. Each peer's heard() logs a byte, collects it until a frame or line is
 * whole, and returns the entire answer at once, or nothing. A selected fault either stops the
 * command before it is carried out or spoils the answer afterwards. Public methods lock the peer's
 * mutex, which is not recursive, so the private helpers run with it already held and must not lock
 * again. The stepper's motors have no thread: their positions are worked out from machine time
 * when a line or a motor() query arrives.
 */
#include "platform/hardware/LensPeers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "platform/hardware/PerformanceCounter.h"

namespace kz::sim {

namespace {

constexpr std::uint8_t kStart = 0x02, kRead = 0x38, kWrite = 0x37, kAck = 0x06, kNak = 0x15;
// Both are partial sums fixed by the protocol bytes: 0x02 + 0x38 = 0x3A opens every read check,
// and 0x02 + 0x37 + 0x06 = 0x3F is the whole check of an acknowledged write.
constexpr std::uint8_t kReadCheckBase = 0x3A, kAckCheck = 0x3F;
constexpr std::size_t kHeader = 4;  // start, command, register, length
constexpr std::size_t kEndlessBytes = 600;

// Adds the half-open range [from, to) modulo 256; the cast drops the carry.
std::uint8_t sum(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    std::uint8_t s = 0;
    for (std::size_t i = from; i < to; ++i)
        s = static_cast<std::uint8_t>(s + bytes[i]);
    return s;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

LiquidLensPeer::LiquidLensPeer() : registers_{{0, 0x0800}, {2, 0}, {3, 0}, {5, 0x21}, {10, 0x01}} {}

// Returns an empty answer until the frame is whole. Bytes ahead of a start byte are logged but
// dropped, which is how the peer finds its place again after noise.
std::vector<std::uint8_t> LiquidLensPeer::heard(std::uint8_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(byte);
    if (frame_.empty() && byte != kStart)
        return {};  // not a frame's start
    frame_.push_back(byte);
    if (frame_.size() < kHeader)
        return {};
    const std::size_t length = frame_[3];
    // Only a write carries data, so a read of 2 bytes is 4 + 0 + 1 = 5 bytes long and a write of 2
    // bytes is 4 + 2 + 1 = 7. Any other command is taken as having no data, and answer() then
    // refuses it.
    const std::size_t whole = kHeader + (frame_[1] == kWrite ? length : 0) + 1;
    if (frame_.size() < whole)
        return {};
    std::vector<std::uint8_t> frame;
    // Empties frame_ before answering, so the next byte starts a new frame whatever the answer is.
    frame.swap(frame_);
    return answer(frame);
}

// Needs a whole frame as heard() cuts it: the header is indexed without a size check. A write is
// stored before the answer is spoiled, so it takes effect even when the driver sees a bad check, a
// bad start or a short answer; under silence or nak it does not.
std::vector<std::uint8_t> LiquidLensPeer::answer(const std::vector<std::uint8_t>& frame) {
    const std::uint8_t command = frame[1], reg = frame[2];
    const std::size_t length = frame[3];
    const bool read = command == kRead;
    const std::uint8_t expectedCheck =
        read ? static_cast<std::uint8_t>(kReadCheckBase + reg + length) : sum(frame, 0, frame.size() - 1);
    const auto known = registers_.find(reg);
    // Once this holds, `known` can be dereferenced and the data loops stay within the four bytes
    // of a register.
    const bool valid = (read || command == kWrite) && length >= 1 && length <= 4 &&
                       frame.back() == expectedCheck && known != registers_.end();
    if (fault_ == Fault::silence)
        return {};
    if (!valid || fault_ == Fault::nak)
        return {kStart, command, kNak, kAck};
    std::vector<std::uint8_t> out{kStart, command};
    if (read) {
        // Low byte first: 0x0800 read as 2 bytes goes out as 00 08, with the check 0x3A + 0x08 =
        // 0x42.
        for (std::size_t i = 0; i < length; ++i)
            out.push_back(static_cast<std::uint8_t>(known->second >> (8 * i)));
        out.push_back(static_cast<std::uint8_t>(kReadCheckBase + sum(out, 2, out.size())));
    } else {
        // Starts from zero, so a write shorter than the register's value clears the upper bytes
        // instead of keeping them.
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < length; ++i)
            value |= static_cast<std::uint32_t>(frame[kHeader + i]) << (8 * i);
        known->second = value;
        out.push_back(kAck);
        out.push_back(kAckCheck);
    }
    switch (fault_) {
        case Fault::wrongCheck:
            out.back() = static_cast<std::uint8_t>(out.back() + 1);
            break;
        case Fault::wrongStart:
            out[0] = 0x03;
            break;
        case Fault::shortAnswer:
            out.resize(3);
            break;
        default:
            break;
    }
    return out;
}

void LiquidLensPeer::setFault(Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
}

std::uint32_t LiquidLensPeer::reg(std::uint8_t number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto r = registers_.find(number);
    return r == registers_.end() ? 0 : r->second;
}

// Adds the register if it is new, after which frames for that number are accepted too.
void LiquidLensPeer::setReg(std::uint8_t number, std::uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    registers_[number] = value;
}

std::vector<std::uint8_t> LiquidLensPeer::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void LiquidLensPeer::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

// Gives each motor different values (positions 100, 200, 300; maxima 4000, 8000, 12000), so
// mixed-up motors show in the answers. Target equals position, so all start at rest.
StepperPeer::StepperPeer() {
    for (std::size_t i = 0; i < motors_.size(); ++i) {
        motors_[i].position = motors_[i].target = 100.0 * static_cast<double>(i + 1);
        motors_[i].maximum = 4000.0 * static_cast<double>(i + 1);
    }
}

std::int64_t StepperPeer::answerDelayNs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fault_ == Fault::late ? kLateAnswerNs : SerialPeer::answerDelayNs();
}

// Moves each motor in a straight line at its set speed; acceleration plays no part. At speed
// 10000, 10 ms moves it 100 steps.
void StepperPeer::step(std::int64_t nowNs) {
    for (Motor& m : motors_) {
        const double seconds = static_cast<double>(nowNs - m.stepNs) / 1e9;
        // Stamped for standing motors as well; otherwise a later move would be credited with the
        // time spent idle.
        m.stepNs = nowNs;
        if (m.position == m.target || seconds <= 0)
            continue;
        const double distance = m.speed * seconds;
        // Landing exactly on the target prevents overshoot and lets the exact comparison of
        // position and target tell moving from standing.
        if (std::fabs(m.target - m.position) <= distance)
            m.position = m.target;
        else
            m.position += m.target > m.position ? distance : -distance;
    }
}

std::vector<std::uint8_t> StepperPeer::heard(std::uint8_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(static_cast<char>(byte));
    line_.push_back(static_cast<char>(byte));
    if (byte != '\r')
        return {};
    std::string command;
    command.swap(line_);
    // Must come before respond(): the time passed so far belongs to the old target and speed,
    // which the command may change.
    step(machineCounter().nowNs());
    // The line is consumed, but the command has no effect and no scripted answer is used up. The
    // faults below act after respond(), so there the command has been carried out.
    if (fault_ == Fault::silence)
        return {};
    std::string out = respond(command);
    if (out.empty())
        return {};
    // Drops the last field and restores the CR: "*1 50 4000" becomes "*1 50".
    if (fault_ == Fault::missingField) {
        const std::size_t lastSpace = out.rfind(' ');
        if (lastSpace != std::string::npos)
            out = out.substr(0, lastSpace) + "\r";
    }
    if (fault_ == Fault::noCr && !out.empty() && out.back() == '\r')
        out.pop_back();
    if (fault_ == Fault::endless)
        out = std::string(kEndlessBytes, '7');
    return bytesOf(out);
}

// Cuts the fraction off rather than rounding, so 199.9 is sent as 199; with sevenDigits, 100 is
// sent as 0000100.
std::string StepperPeer::integer(double value) const {
    char text[32];
    std::snprintf(text, sizeof text, fault_ == Fault::sevenDigits ? "%07d" : "%d", static_cast<int>(value));
    return text;
}

std::string StepperPeer::number(double value) const {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// `command` is "*" and the command, its arguments after spaces, and CR.
std::string StepperPeer::respond(const std::string& command) {
    // A scripted answer replaces the command altogether: it is neither parsed nor carried out.
    if (!script_.empty()) {
        std::string scripted = script_.front();
        script_.pop_front();
        return scripted;
    }
    if (command.size() < 3 || command[0] != '*')
        return {};
    std::istringstream in(command.substr(1));
    std::string name;
    in >> name;
    std::vector<double> args;
    // Stops at the first token that is not a number; the closing CR counts as white space.
    for (double a; in >> a;)
        args.push_back(a);
    // Gives -1 for a missing or out-of-range motor number, which none of the motor branches below
    // accept. 0 stands for all motors, and motor m sits at index m - 1.
    const auto motorArg = [&](std::size_t i) -> int {
        return i < args.size() && args[i] >= 0 && args[i] <= 3 ? static_cast<int>(args[i]) : -1;
    };
    const int m = motorArg(0);
    const std::string md = std::to_string(m);
    std::string out = "*";
    if (name == "-25")
        return firmware_ + "\r";
    if (name == "-20" || name == "-21") {
        for (std::size_t i = 0; i < motors_.size(); ++i)
            out += (i ? " " : "") + number(name == "-20" ? motors_[i].maxSpeed : motors_[i].maxAcceleration);
        return out + "\r";
    }
    if (name == "15") {
        for (std::size_t i = 0; i < motors_.size(); ++i)
            out += (i ? " " : "") + number(motors_[i].speedManual) + " " + number(motors_[i].speed) + " " +
                   number(motors_[i].acceleration);
        return out + "\r";
    }
    const auto status = [&](int i) {
        return motors_[static_cast<std::size_t>(i)].position != motors_[static_cast<std::size_t>(i)].target
                   ? kMoving
                   : kStanding;
    };
    // The uneven gaps of two and five spaces are part of the answer, so a reader has to split on
    // runs of spaces.
    if (name == "4" && m == 0)
        return out + status(0) + "  " + status(1) + "     " + status(2) + "\r";
    if (name == "4" && m > 0)
        return out + md + " " + status(m - 1) + "\r";
    if (name == "3" && m == 0) {
        for (std::size_t i = 0; i < motors_.size(); ++i)
            out += (i ? " " : "") + integer(motors_[i].position);
        for (const Motor& motor : motors_)
            out += " " + integer(motor.maximum);
        return out + "\r";
    }
    if (name == "3" && m > 0) {
        const Motor& motor = motors_[static_cast<std::size_t>(m - 1)];
        return out + md + " " + integer(motor.position) + " " + integer(motor.maximum) + "\r";
    }
    if ((name == "1" || name == "2") && m > 0 && args.size() == 2) {
        Motor& motor = motors_[static_cast<std::size_t>(m - 1)];
        // Command 1 takes an absolute position, command 2 a distance from the present one. The
        // answer reports what is left after clamping: at position 100, "*2 1 -500" sets target 0
        // and answers "*1 -100".
        const double wanted = name == "1" ? args[1] : motor.position + args[1];
        motor.target = std::clamp(wanted, 0.0, motor.maximum);
        return out + md + " " + integer(name == "1" ? motor.target : motor.target - motor.position) + "\r";
    }
    if ((name == "8" || name == "7") && m >= 0) {
        // Command 8 sends the motors to 0, while 7 stops them where they are by making the present
        // position the target.
        for (std::size_t i = 0; i < motors_.size(); ++i)
            if (m == 0 || static_cast<std::size_t>(m - 1) == i)
                motors_[i].target = name == "8" ? 0 : motors_[i].position;
        const char ack = name == "8" ? 'H' : 'S';
        return m == 0 ? out + ack + "\r" : out + md + " " + ack + "\r";
    }
    if ((name == "12" || name == "13") && args.size() == 1) {
        const auto set = static_cast<std::uint32_t>(args[0]);
        // Only the echoed number is wrong under this fault; the set stored or recalled is the one
        // asked for.
        const std::string echoed = std::to_string(fault_ == Fault::wrongSet ? set + 1 : set);
        if (name == "12") {
            std::array<std::int32_t, 3> positions{};
            for (std::size_t i = 0; i < motors_.size(); ++i)
                positions[i] = static_cast<std::int32_t>(motors_[i].position);
            sets_[set] = positions;
            return out + echoed + "\r";
        }
        // An unknown set answers zeros and leaves the motors alone. A known one puts them in place
        // at once, with no travel time, because position and target change together.
        const auto found = sets_.find(set);
        if (found == sets_.end())
            return out + echoed + " 0 0 0\r";
        out += echoed;
        for (std::size_t i = 0; i < motors_.size(); ++i) {
            motors_[i].position = motors_[i].target = found->second[i];
            out += " " + integer(motors_[i].position);
        }
        return out + "\r";
    }
    if (name == "14") {
        autoSave_ = !autoSave_;
        return autoSave_ ? "*autosave enabled\r" : "*autosave disabled\r";
    }
    if (name == "9" && m > 0 && args.size() == 4) {
        Motor& motor = motors_[static_cast<std::size_t>(m - 1)];
        motor.speedManual = args[1];
        motor.speed = args[2];
        motor.acceleration = args[3];
        return out + number(args[1]) + " " + number(args[2]) + " " + number(args[3]) + "\r";
    }
    // Unknown commands and wrong argument counts end here; heard() then sends nothing.
    return {};
}

void StepperPeer::setFault(Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
}

void StepperPeer::setFirmware(const std::string& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    firmware_ = answer;
}

// Replaces any scripted answers still waiting.
void StepperPeer::script(std::vector<std::string> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.assign(answers.begin(), answers.end());
}

// at() throws std::out_of_range for a motor number outside 1 to 3; 0 wraps to a huge index and
// throws as well.
StepperPeer::Motor StepperPeer::motor(std::uint32_t m) {
    std::lock_guard<std::mutex> lock(mutex_);
    step(machineCounter().nowNs());
    return motors_.at(m - 1);
}

void StepperPeer::setMotor(std::uint32_t m, const Motor& motor) {
    std::lock_guard<std::mutex> lock(mutex_);
    motors_.at(m - 1) = motor;
    // Overrides the caller's stepNs, so a motor given a distant target sets off from now and not
    // from an old time stamp.
    motors_.at(m - 1).stepNs = machineCounter().nowNs();
}

// Leaves `positions` untouched when the set was never stored.
bool StepperPeer::positionSet(std::uint32_t set, std::array<std::int32_t, 3>* positions) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sets_.find(set);
    if (found == sets_.end())
        return false;
    *positions = found->second;
    return true;
}

bool StepperPeer::autoSaveEnabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return autoSave_;
}

std::string StepperPeer::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void StepperPeer::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

}  // namespace kz::sim
