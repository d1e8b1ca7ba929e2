#include "firmware/sensors/ImxPrograms.h"

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxDriverSupport.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorRegisters.h"

namespace {

using fw::sensor::callSlot;
using namespace fw::imxdriver;

constexpr std::uint32_t kRolling = 0, kGlobalReset = 1, kRollingFlash = 4;
constexpr std::uint16_t kImx178 = 65, kImx183 = 71;
constexpr std::uint32_t kTriggerOnce = 1, kExposeTriggerWidth = 3;

// Word classes of the program memory.
constexpr std::uint32_t kWait = 0x10000000, kJump = 0x20000000, kCounter1 = 0x31000000, kCounter0FromDyn = 0x34000000,
                        kLoop0 = 0x40000000, kLoop1 = 0x41000000, kPins = 0x60000000;
constexpr std::uint32_t kLineA = 0x50010000, kLineB = 0x51010000;  // together: wait for one sensor line
constexpr std::uint32_t kSectionStart = 0x4000, kExposureDone = 0x2000, kTrigger = 0x8000, kTriggerLevel = 0x808000;
constexpr std::uint32_t kLineWaitTicks = 7;

// Appends program words and remembers where they went. Never writes past the buffer.
class Program {
public:
    explicit Program(std::uint32_t* words) : words_(words) {}
    std::uint32_t at() const { return n_; }
    std::int64_t size() const { return n_ < kImxProgramWords ? n_ : kImxProgramWords; }
    void word(std::uint32_t w) {
        if (n_ < kImxProgramWords)
            words_[n_] = w;
        ++n_;
    }
    void signal(std::uint32_t s) { word(s); }
    void wait(std::uint32_t ticks) { word(kWait + ticks); }
    void jump(std::uint32_t to) { word(kJump + to); }
    void jumpIf(std::uint32_t mask, std::uint32_t to) { word(kJump + mask + to); }
    // Holds until `mask` is met: a conditional jump over the jump back to it.
    void waitFor(std::uint32_t mask) {
        const std::uint32_t i = at();
        jumpIf(mask, i + 2);
        jump(i);
    }
    void pins(std::uint32_t p) { word(kPins + (p & 0xFFFF)); }
    void counter1(std::uint32_t n) { word(kCounter1 + (n & 0xFFFF)); }
    void counter0FromDynamic(std::uint32_t r) { word(kCounter0FromDyn + r); }
    void line() {
        word(kLineA);
        word(kLineB);
    }
    // A line per count of loop counter 1 (or 0).
    void linesByCounter1() {
        const std::uint32_t i = at();
        line();
        word(kLoop1 + i);
    }
    void linesByDynamic(std::uint32_t r) {
        counter0FromDynamic(r);
        const std::uint32_t i = at();
        line();
        word(kLoop0 + i);
    }
    void head(std::uint32_t firstSignal) {
        signal(firstSignal);
        pins(0x9000);
        pins(0);
        pins(0x4000);
        pins(0);
    }

private:
    std::uint32_t* words_;
    std::uint32_t n_ = 0;
};

struct Inputs {
    std::uint32_t u, expMin, b5, triggerMode, exposeMode, shutterMode;
    bool t13() const { return triggerMode == kTriggerOnce && exposeMode == kExposeTriggerWidth; }
};

Inputs inputs() {
    const SensorParameter& p = parameter();
    callSlot(&SensorFunctions::sensorSetExpose, acquisition(fw::sreg::ac::kExposureTime));
    return {p.sensorClock / 1000,
            readOnly(fw::sreg::cro::kExposureTimeMin),
            callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 5u),
            p.triggerMode,
            p.exposeMode,
            acquisition(fw::reg::ac::kShutterMode)};
}

// The exposure: dynamic register 0 lines, or with a trigger-width exposure until the trigger ends.
void exposure(Program& g, const Inputs& in) {
    if (in.t13()) {
        g.wait(in.u * in.expMin);
        g.waitFor(kTrigger);
    } else {
        g.linesByDynamic(0);
    }
}

std::int64_t rollingShutter(Program& g, const Inputs& in) {
    const std::uint32_t hmax = callSlot(&SensorFunctions::sensorGetHMaxSetting);
    g.head(0x10028);
    if (in.triggerMode == 0) {
        g.signal(0x20028);
        g.pins(0x800);
        g.line();
        g.line();
        g.wait(kLineWaitTicks);
        g.signal(0x2002A);
        g.linesByDynamic(1);
        g.counter1(in.b5 - 3);
        const std::uint32_t lines = g.at();
        g.line();
        g.wait(kLineWaitTicks);
        g.word(kLoop1 + lines);
        g.signal(0x2C02A);
        g.pins(0);
        g.linesByDynamic(0);
        g.signal(0x2C028);
    }
    const std::uint32_t restart = g.at();
    g.waitFor(kSectionStart);
    g.line();
    g.line();
    g.wait(kLineWaitTicks);
    if (!in.t13()) {
        g.signal(0x2C02A);
        g.counter1(in.b5 - 8);
        g.linesByCounter1();
    }
    g.pins(0);
    g.signal(0x2802A);
    for (int i = 0; i < 5; ++i)
        g.line();
    g.signal(0x2002A);
    std::uint32_t pinA = 0x9800, pinB = 0x4800, idle = 0x800;
    if (in.triggerMode != kTriggerOnce) {
        g.linesByDynamic(1);
    } else {
        if (in.exposeMode == kExposeTriggerWidth) {
            g.counter1(in.b5 - 4);
            g.linesByCounter1();
        }
        g.wait(hmax * 4);
        g.waitFor(kExposureDone);
        g.pins(0x401);
        g.waitFor(kTrigger);
        g.waitFor(kTriggerLevel);
        g.pins(0x8401);
        g.pins(0x401);
        g.signal(0x20028);
        g.pins(0xC01);
        g.line();
        g.line();
        g.wait(kLineWaitTicks);
        g.signal(0x2002A);
        g.pins(0xC00);
        if (in.shutterMode == kRollingFlash)
            g.linesByDynamic(1);
        pinA = 0x9C00;
        pinB = 0x4C00;
        idle = 0xC00;
    }
    g.signal(0x2C02A);
    exposure(g, in);
    g.line();
    g.wait(kLineWaitTicks);
    g.signal(0x2C028);
    for (std::uint32_t p : {idle, pinA, idle, pinB, idle})
        g.pins(p);
    g.jump(restart);
    return g.size();
}

// Waits for a single trigger's edge and level, the pins showing the wait; the pins afterwards.
std::uint32_t triggerOnce(Program& g) {
    g.pins(0x401);
    g.waitFor(kTrigger);
    g.waitFor(kTriggerLevel);
    g.pins(0x400);
    return 0x400;
}

std::int64_t imx178GlobalReset(Program& g, const Inputs& in) {
    g.head(0x10028);
    const std::uint32_t restart = g.at();
    g.waitFor(kSectionStart);
    std::uint32_t pins = 0;
    if (in.triggerMode == kTriggerOnce)
        pins = triggerOnce(g);
    g.line();
    g.line();
    g.wait(kLineWaitTicks);
    g.signal(0x2C020);
    g.signal(0x2C028);
    exposure(g, in);
    g.signal(0x20028);
    g.waitFor(kExposureDone);
    g.pins(pins | 0x9000);
    g.pins(pins);
    g.pins(pins | 0x4000);
    g.pins(pins);
    if (in.triggerMode == 0)
        g.linesByDynamic(1);
    g.waitFor(kExposureDone);
    g.jump(restart);
    return g.size();
}

std::int64_t imx183GlobalReset(Program& g, const Inputs& in) {
    const ImxTiming& t = parameter().imxTiming;
    g.head(0x20002);
    g.signal(0x30000);
    g.signal(0x30002);
    g.counter1(t.globalResetSpanRows - 1);
    g.waitFor(kSectionStart);
    const std::uint32_t restart = g.at();
    std::uint32_t pins = 0;
    if (in.triggerMode == kTriggerOnce) {
        g.waitFor(kExposureDone);
        pins = triggerOnce(g);
    }
    g.line();
    g.wait(kLineWaitTicks);
    g.signal(0x30000);
    g.signal(0x30002);
    g.counter1(t.globalResetLeadRows - 1);
    g.linesByCounter1();
    g.signal(0x3C002);
    exposure(g, in);
    g.line();
    g.wait(kLineWaitTicks);
    g.signal(0x3C000);
    g.signal(0x3C002);
    g.counter1(in.t13() ? t.globalResetLeadRows - 1 : in.b5 - 2);
    g.linesByCounter1();
    g.signal(0x28002);
    g.line();
    g.signal(0x20002);
    if (in.t13()) {
        g.counter1(in.b5 - 2);
        g.linesByCounter1();
    }
    if (in.triggerMode == 0)
        g.linesByDynamic(1);
    g.waitFor(kExposureDone);
    g.line();
    g.pins(pins | 0x9000);
    g.pins(pins);
    g.pins(pins | 0x4000);
    g.pins(pins);
    g.jump(restart);
    return g.size();
}

}  // namespace

std::int64_t IMXCommonUpdateRollingShutterTimingSM2(std::uint32_t* buffer) {
    if (!buffer)
        return 0;
    const std::uint32_t mode = acquisition(fw::reg::ac::kShutterMode);
    const std::uint16_t type = parameter().sensorInfo.typeCode;
    const bool globalReset = mode == kGlobalReset && (type == kImx178 || type == kImx183);
    if (mode != kRolling && mode != kRollingFlash && !globalReset)
        return 0;
    const Inputs in = inputs();
    Program g(buffer);
    if (!globalReset)
        return rollingShutter(g, in);
    return type == kImx178 ? imx178GlobalReset(g, in) : imx183GlobalReset(g, in);
}
