/*
 * Builds the word programs that the sensor controller's state machine 2 runs and writes them into
 * its program memory. A selector reads the shutter mode and hands the buffer to one builder, which
 * emits words through Program and computes its jump targets from the running word index.
 * IMXCommonSCDMUpdateTiming clears the run bits, renews registers and timing, then builds through
 * the sensorUpdateTimingSM2 slot and copies the words out. Building leaves state behind: the head
 * functions set patchCount, which the forced exposure end and its undo consult later.
 */
#include "firmware/sensors/ImxPrograms.h"

#include <algorithm>

#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorStartStop.h"

namespace {

using fw::sensor::callSlot;

// Word classes of the state machine 2 program.
constexpr std::uint32_t kWait = 0x10000000, kWaitDynamic = 0x14000000, kJump = 0x20000000,
                        kCounter1 = 0x31000000, kCounter2 = 0x32000000, kCounter0Dynamic = 0x34000000,
                        kCounter3Dynamic = 0x37000000, kLoop0 = 0x40000000, kPins = 0x60000000,
                        kFiller = 0xFFFFFFFF, kWaitCondition4000 = 0x50004000;
constexpr std::uint32_t kLine0 = 0x50010000, kLine1 = 0x51010000;  // together: wait for one sensor line
constexpr std::uint32_t kJumpTargetMask = 0x1FF, kCounterMask = 0xFFFF;

// Condition masks.
constexpr std::uint32_t kSeqReady = 0x4000, kTrigger = 0x8000, kTriggerArmed = 0x808000, kLineDone = 0x2000,
                        kReadoutDone = 0x202000, kSeqBreak = 0x404000, kSeqStep = 0x1010000, kSeqTick = 0x10000,
                        kPivFirst = 0x40000;

constexpr std::uint32_t kHeadSignal = 0x1002A, kPatchWords = 5;
constexpr std::uint32_t kShutterGlobal = 2, kShutterPiv = 5, kShutterRolling = 0, kShutterRollingFlash = 4,
                        kShutterGlobalReset = 1;
constexpr std::uint32_t kExposeTwoTimes = 4, kExposeTriggerWidth = 3;
constexpr std::uint16_t kImx178 = 65, kImx183 = 71;
// Twelve bits at most: the ticks are shifted to bit 16 of the patched signal word, and a
// thirteenth bit would reach bit 28, where the word class begins.
constexpr std::uint32_t kForcedEndMaxTicks = 0xFFF, kForcedEndSignal = 0x22, kForcedEndSignalTwoTimes = 2;
constexpr std::uint32_t kControlRunBits = 0x11, kControlProgramLoad = 0x40;
constexpr std::uint32_t kPivPrepDivisor = 450000;

// The layer's state, one per process.
std::uint32_t programBuffer[kImxProgramWords];
// Set by the head functions during a build, so it describes the program built last: 5 after a
// global shutter or PIV program, 0 after a rolling or global reset one. At 0 the forced exposure
// end and its undo patch nothing.
std::uint32_t patchCount = 0;
std::uint32_t rememberedShutterMode = kShutterGlobal;
std::uint32_t pivPhase = 0;
fw::imx::ShiftState shift;

SensorParameter& parameter() {
    return *fw::sensor::allocateRecords().parameter;
}
std::uint32_t acValue(std::uint32_t offset) {
    return fw::sensor::segmentValue(&SensorCtrlStruct::acRw, offset);
}
std::uint32_t shutterMode() {
    return acValue(fw::reg::ac::kShutterMode);
}
std::uint32_t exposureMin() {
    return fw::sensor::segmentValue(&SensorCtrlStruct::commonReadOnly, fw::sreg::cro::kExposureTimeMin);
}

constexpr std::uint32_t S(std::uint32_t signal) {
    return signal;
}
// Ticks are added without a mask and must stay below 0x4000000, since kWait plus that amount is
// already kWaitDynamic.
constexpr std::uint32_t W(std::uint32_t ticks) {
    return kWait + ticks;
}
constexpr std::uint32_t WD(std::uint32_t reg) {
    return kWaitDynamic + reg;
}
constexpr std::uint32_t J(std::uint32_t target) {
    return kJump + (target & kJumpTargetMask);
}
// The mask sits between the 9-bit target and the class bits: JC(kTrigger, 12) is 0x2000800C. Masks
// pair up: kTriggerArmed is kTrigger plus the bit eight places higher, and kReadoutDone relates to
// kLineDone in the same way.
constexpr std::uint32_t JC(std::uint32_t mask, std::uint32_t target) {
    return kJump + mask + (target & kJumpTargetMask);
}
constexpr std::uint32_t C1(std::uint32_t n) {
    return kCounter1 + (n & kCounterMask);
}
constexpr std::uint32_t C2(std::uint32_t n) {
    return kCounter2 + (n & kCounterMask);
}
constexpr std::uint32_t CD0(std::uint32_t reg) {
    return kCounter0Dynamic + reg;
}
constexpr std::uint32_t CD3(std::uint32_t reg) {
    return kCounter3Dynamic + reg;
}
constexpr std::uint32_t L(std::uint32_t counter, std::uint32_t target) {
    return kLoop0 + (counter << 24) + (target & kJumpTargetMask);
}
constexpr std::uint32_t P(std::uint32_t pins) {
    return kPins + (pins & 0xFFFF);
}

// Builds a program into a selector's buffer; words past its end are counted, not stored.
class Program {
public:
    explicit Program(std::uint32_t* buffer) : buffer_(buffer) {}
    std::uint32_t index() const { return count_; }
    std::int64_t size() const { return count_; }
    Program& operator<<(std::uint32_t word) {
        if (buffer_ && count_ < kImxProgramWords)
            buffer_[count_] = word;
        ++count_;
        return *this;
    }
    void line() { *this << kLine0 << kLine1; }
    // JC(m, i+2), J(i): wait until condition m holds.
    void waitFor(std::uint32_t mask) {
        // At index 10 this gives JC(mask, 12) at word 10 and J(10) at word 11: the pair spins
        // until the condition jumps past it.
        const std::uint32_t i = index();
        *this << JC(mask, i + 2) << J(i);
    }
    // A line wait that a loop counter repeats.
    void lineLoop(std::uint32_t counter) {
        // The two line words run before the loop word is reached, so at least one line passes
        // whatever the counter holds. That is why a fixed count such as globalResetLeadRows is
        // loaded less one.
        const std::uint32_t at = index();
        line();
        *this << L(counter, at);
    }
    // Loop counter 0 over dynamic register 0 rows, then register 1 ticks.
    void exposureLoop() {
        // Tested at the top, unlike lineLoop, so zero rows skip the body. From i = 20: word 20
        // loads the counter, 21 jumps to the filler at 23 while passes remain, 24 goes back to 21,
        // and at zero word 22 leaves for the tick wait at 25.
        const std::uint32_t i = index();
        *this << CD0(0) << L(0, i + 3) << J(i + 5) << kFiller << J(i + 1) << WD(1);
    }

private:
    std::uint32_t* buffer_;
    std::uint32_t count_ = 0;
};

struct ShiftView {
    bool on, N, F, A, C, D, mode;
};
ShiftView shiftView() {
    const fw::imx::ShiftFlags& f = shift.current;
    return {acValue(fw::sreg::ac::kExposureActiveShiftEnable) == 1,
            f.notBeforeStart,
            f.afterExposureEnd,
            f.afterExposureStart,
            f.coversExposure,
            f.coversDelay,
            parameter().dynamicRegisterMode != 0};
}

// Nine words: five signals that can be patched, then four pin words. pivPreparationProgram jumps
// to absolute word numbers and depends on this length.
void globalHead(Program& prog) {
    for (std::uint32_t k = 0; k < kPatchWords; ++k)
        prog << S(kHeadSignal);
    prog << P(0x8000) << P(0) << P(0x5000) << P(0);
    patchCount = kPatchWords;
}
void rollingHead(Program& prog, std::uint32_t signal) {
    prog << S(signal) << P(0x9000) << P(0) << P(0x4000) << P(0);
    patchCount = 0;
}

// The trigger wait at the restart point; returns the frame loop start.
std::uint32_t triggerWait(Program& prog, std::uint32_t& pins, bool framePulse) {
    const SensorParameter& p = parameter();
    const std::uint32_t u = p.sensorClock / 1000;
    prog.waitFor(kTrigger);
    if (p.exactFrameRateActive == 1) {
        prog << P(0x2000);
        pins = 0x2000;
    }
    prog << P(pins | 0x401);
    prog.waitFor(kTriggerArmed);
    // Bit 0 drops again once the trigger is taken. The caller gets 0x400 back, or 0x2400 with the
    // exact frame rate active, as the base of its later pin words.
    pins = (pins | 0x401) & 0xFFFE;
    // Counter 1 holds the repeats after the first frame: one block of 3 frames loads 2. The
    // product must be at least 1, since 0 less 1 becomes 0xFFFF under the counter mask.
    prog << P(pins) << C1(p.blockCount * p.numberOfFrames - 1) << W(2 * u);
    const std::uint32_t frameLoop = prog.index();
    if (framePulse)
        prog << P(pins | 0x8000) << P(pins);
    return frameLoop;
}

void frameLoopEnd(Program& prog, std::uint32_t frameLoop) {
    const SensorParameter& p = parameter();
    if (p.numberOfFrames > 1)
        prog << (p.triggerParameter4 == 1 ? JC(kTriggerArmed, frameLoop) : L(1, frameLoop));
}

// Gives the signal its trailing edges. Bits 0x4000 and 0x8000 move separately: with a shift or
// dynamicRegisterMode the first falls after dynamic register 6, the second after register 7, and
// every path ends on 0x20028. The waits add up, so a register counts from the previous edge, not
// from the end of the exposure.
void exposureBlockX(Program& prog, std::uint32_t& pins) {
    const ShiftView s = shiftView();
    auto pulse = [&](std::uint32_t signal) {
        prog << S(signal) << P(pins | 0x9000) << P(pins & ~0x9000u);
        pins &= ~0x9000u;
        prog << W(20);
    };
    const bool byEndAndStart = (!s.on && s.mode) || (s.on && s.N);
    if (byEndAndStart) {
        if (s.F) {
            pulse(0x24028);
            prog << WD(6) << S(0x20028) << WD(4) << S(0x28028) << WD(7) << S(0x20028);
        } else if (s.A) {
            pulse(0x24028);
            prog << WD(4) << S(0x2C028) << WD(6) << S(0x28028) << WD(7) << S(0x20028);
        } else {
            pulse(0x2C028);
            prog << WD(6) << S(0x28028) << WD(7) << S(0x20028);
        }
    } else if (s.on) {
        // exposureLeadIn has already dropped bit 0x8000 in these two cases, so only 0x4000 is left
        // to fall.
        if (s.C || s.D) {
            pulse(0x24028);
            prog << WD(6) << S(0x20028);
        } else {
            pulse(0x2C028);
            prog << WD(7) << S(0x24028) << WD(6) << S(0x20028);
        }
    } else {
        pulse(0x20028);
    }
}

// Starts the exposure signal. With the shift active and notBeforeStart clear, bit 0x8000 goes up
// first with 0x28028, and the exposure word follows after dynamic register 4 in master mode, or
// after register 5, one line and 7 ticks otherwise. In the other cases the exposure word comes at
// once.
void exposureLeadIn(Program& prog) {
    const SensorParameter& p = parameter();
    const ShiftView s = shiftView();
    const bool master = p.masterMode != 0;
    if (s.on && !s.N) {
        if (!master)
            prog << WD(4);
        prog << S(0x28028);
        if (s.C) {
            prog << WD(7) << S(0x20028);
            if (master) {
                prog << WD(4);
            } else {
                prog << WD(5);
                prog.line();
                prog << W(7);
            }
            prog << S(0x24020);
        } else {
            if (master) {
                prog << WD(4);
            } else {
                prog << WD(5);
                prog.line();
                prog << W(7);
            }
            prog << S(0x2C020);
            if (s.D)
                prog << WD(7) << S(0x24020);
        }
    } else if (s.on) {
        prog << S(0x24020);
    } else {
        prog << S(s.mode ? 0x24020 : 0x2C020);
    }
    // The second half is byEndAndStart from exposureBlockX, and the two must stay alike: bit
    // 0x8000 rises here, which is why the last branch there starts from 0x2C028.
    if (!s.A && !s.F && ((!s.on && s.mode) || (s.on && s.N)))
        prog << WD(4) << S(0x2C020);
}

// Emits 31 words in two halves and picks one by counter 3, loaded from dynamic register 6. At zero
// the first half runs the times of registers 0 and 1, then 4 and 5, and jumps to b + 31; otherwise
// the half at b + 17 runs them in the opposite order. Targets are offsets from b, so an added word
// shifts those behind it.
void twoExposures(Program& prog) {
    const std::uint32_t b = prog.index();
    prog << CD3(6) << L(3, b + 17) << S(0x2C060) << CD0(0) << L(0, b + 6) << J(b + 8) << kFiller << J(b + 4)
         << WD(1) << S(0x2C000) << CD0(4) << L(0, b + 13) << J(b + 15) << kFiller << J(b + 11) << WD(5)
         << J(b + 31) << S(0x2C048) << CD0(4) << L(0, b + 21) << J(b + 23) << kFiller << J(b + 19) << WD(5)
         << S(0x2C000) << CD0(0) << L(0, b + 28) << J(b + 30) << kFiller << J(b + 26) << WD(1);
}

// A pass from restart waits for the trigger if there is one, exposes, emits two pin pulses and
// lets the lines pass. Free running in master mode with a timed exposure and one frame, without
// sequencer, shift or dynamicRegisterMode, the program has 32 words and restarts at word 10.
std::int64_t globalShutterProgram(std::uint32_t* buffer) {
    const SensorParameter& p = parameter();
    const std::uint32_t u = p.sensorClock / 1000;
    const bool triggered = p.triggerMode != 0;
    const bool t3 = triggered && p.exposeMode == kExposeTriggerWidth;
    Program prog(buffer);
    std::uint32_t pins = 0;
    globalHead(prog);
    prog << W(10 * u);
    if (p.sequencerMode == 1) {
        prog.waitFor(kSeqReady);
        prog << W(100 * u);
    }
    const std::uint32_t restart = prog.index();
    std::uint32_t frameLoop = 0;
    if (triggered)
        frameLoop = triggerWait(prog, pins, p.sequencerMode == 0 || p.triggerOverlap == 0);
    if (p.masterMode == 0) {
        prog.line();
        prog << W(7);
    }
    if (p.exposeMode == kExposeTwoTimes) {
        twoExposures(prog);
    } else {
        exposureLeadIn(prog);
        if (t3) {
            // Least time before the trigger may end the exposure. Out of master mode it is the
            // exposure minimum: 54 ticks per microsecond and a minimum of 10 give 540 ticks.
            prog << W(p.masterMode != 0 ? u : u * exposureMin());
            prog.waitFor(kTrigger);
        } else {
            prog.exposureLoop();
        }
    }
    prog.waitFor(kLineDone);
    exposureBlockX(prog, pins);
    // The shift has already used limitUs of the readout delay, so just the rest is waited: a delay
    // of 100 with a limit of 30 at u = 54 gives 3780 ticks. limitUs may not exceed the delay, as
    // the word holds no negative wait.
    prog << W(static_cast<std::uint32_t>(u * (p.readoutDelayUs - shift.limitUs)));
    prog << P(pins | 0x4000) << P(pins & ~0x4000u);
    if (p.sequencerMode == 1) {
        prog << C2(0) << CD0(2);
        const std::uint32_t q = prog.index();
        // A line wait written out as polls, so that kSeqBreak can be tested meanwhile: kSeqStep
        // and kSeqTick are the low bits of kLine1 and kLine0. When a test finds kSeqBreak unmet,
        // the next word sets counter 2 to 1. If counter 2 is still 0 after the last line, the
        // program takes the extra kWaitCondition4000 at q + 8; otherwise it jumps over it.
        prog << JC(kSeqBreak, q + 2) << C2(1) << JC(kSeqStep, q) << JC(kSeqBreak, q + 5) << C2(1)
             << JC(kSeqTick, q + 3) << L(0, q) << L(2, q + 9) << kWaitCondition4000 << WD(3) << W(100 * u);
    } else if (t3) {
        prog.waitFor(kReadoutDone);
    } else {
        prog << CD0(2);
        prog.lineLoop(0);
        prog << WD(3);
    }
    frameLoopEnd(prog, frameLoop);
    prog << J(restart);
    return prog.size();
}

// Has no way back to its start: word 36 jumps to itself, and IMXCommonSCDMUpdateTiming stops the
// machine after a sleep.
std::int64_t pivPreparationProgram(std::uint32_t* buffer) {
    const std::uint32_t u = parameter().sensorClock / 1000;
    Program prog(buffer);
    globalHead(prog);
    prog << S(0x2002A) << W(10 * u);
    prog.line();
    prog << W(7) << S(0x20028);
    prog.line();
    // Targets are absolute. With the nine-word head, W(7) lands on word 17 and JC(kReadoutDone,
    // 21) on 19. kPivFirst leads to word 33, whose jump to 32 enters the second readout wait and
    // skips the second pair of signals. A word added before them means renumbering.
    prog << W(7) << S(0x2002A) << JC(kReadoutDone, 21) << J(19) << JC(kPivFirst, 33) << JC(kLineDone, 24) << J(22);
    prog.line();
    prog << W(7) << S(0x20028);
    prog.line();
    prog << W(7) << S(0x2002A) << JC(kReadoutDone, 34) << J(32) << JC(kLineDone, 36) << J(34) << J(36);
    return prog.size();
}

std::int64_t pivProgram(std::uint32_t* buffer) {
    const SensorParameter& p = parameter();
    const std::uint32_t u = p.sensorClock / 1000;
    Program prog(buffer);
    std::uint32_t pins = 0;
    globalHead(prog);
    prog << S(0x2002A) << W(10 * u);
    const std::uint32_t restart = prog.index();
    const std::uint32_t frameLoop = triggerWait(prog, pins, !(p.sequencerMode != 0 && p.triggerOverlap != 0));
    auto exposurePair = [&] {
        prog.line();
        prog << W(7) << S(0x20028);
        prog.line();
        prog << W(7) << S(0x2002A);
        prog.waitFor(kReadoutDone);
    };
    exposurePair();
    if (p.sequencerMode == 1) {
        prog << P(pins | 0x4000) << P(pins);
        prog.waitFor(kSeqReady);
    }
    prog.waitFor(kLineDone);
    exposurePair();
    prog << P(pins | 0x4000) << P(pins);
    if (p.sequencerMode == 1)
        prog.waitFor(kSeqReady);
    prog.waitFor(kLineDone);
    prog << P(pins | 0x9000) << P(pins) << W(20);
    frameLoopEnd(prog, frameLoop);
    prog << J(restart);
    return prog.size();
}

// The rolling program subtracts up to 8 from this before the 16-bit counter mask, so it has to be
// at least 8 there: 12 rows load 4, while 7 would load 0xFFFF.
std::uint32_t b5() {
    return callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 5u);
}
void setExposure() {
    callSlot(&SensorFunctions::sensorSetExpose, acValue(fw::reg::ac::kExposureTime));
}
bool t13() {
    const SensorParameter& p = parameter();
    return p.triggerMode == 1 && p.exposeMode == kExposeTriggerWidth;
}
// The exposure of the rolling and global reset programs: rows of dynamic register 0, or the trigger's width.
void rollingExposure(Program& prog) {
    if (!t13()) {
        prog << CD0(0);
        prog.lineLoop(0);
    } else {
        prog << W(parameter().sensorClock / 1000 * exposureMin());
        prog.waitFor(kTrigger);
    }
}

// Free running opens with a lead-in that runs once, ahead of restart. With trigger mode 1 the
// sequence 0x20028, two lines, 0x2002A comes inside the loop instead, after each trigger.
std::int64_t rollingShutterProgram(std::uint32_t* buffer) {
    const SensorParameter& p = parameter();
    setExposure();
    const std::uint32_t hmax = callSlot(&SensorFunctions::sensorGetHMaxSetting);
    Program prog(buffer);
    rollingHead(prog, 0x10028);
    if (p.triggerMode == 0) {
        prog << S(0x20028) << P(0x800);
        prog.line();
        prog.line();
        prog << W(7) << S(0x2002A) << CD0(1);
        prog.lineLoop(0);
        prog << C1(b5() - 3);
        const std::uint32_t at = prog.index();
        prog.line();
        prog << W(7) << L(1, at) << S(0x2C02A) << P(0) << CD0(0);
        prog.lineLoop(0);
        prog << S(0x2C028);
    }
    const std::uint32_t restart = prog.index();
    prog.waitFor(kSeqReady);
    prog.line();
    prog.line();
    prog << W(7);
    if (!t13()) {
        prog << S(0x2C02A) << C1(b5() - 8);
        prog.lineLoop(1);
    }
    prog << P(0) << S(0x2802A);
    for (int k = 0; k < 5; ++k)
        prog.line();
    prog << S(0x2002A);
    std::uint32_t pinA = 0x9800, pinB = 0x4800, idle = 0x800;
    if (p.triggerMode != 1) {
        prog << CD0(1);
        prog.lineLoop(0);
    } else {
        if (p.exposeMode == kExposeTriggerWidth) {
            prog << C1(b5() - 4);
            prog.lineLoop(1);
        }
        prog << W(hmax * 4);
        prog.waitFor(kLineDone);
        prog << P(0x401);
        prog.waitFor(kTrigger);
        prog.waitFor(kTriggerArmed);
        prog << P(0x8401) << P(0x401) << S(0x20028) << P(0xC01);
        prog.line();
        prog.line();
        prog << W(7) << S(0x2002A) << P(0xC00);
        if (shutterMode() == kShutterRollingFlash) {
            prog << CD0(1);
            prog.lineLoop(0);
        }
        // The same three values with bit 0x400 added, which the trigger handshake has set. pinA is
        // idle with 0x9000 and pinB idle with 0x4000, the two pulses the global shutter program
        // also emits.
        pinA = 0x9C00;
        pinB = 0x4C00;
        idle = 0xC00;
    }
    prog << S(0x2C02A);
    rollingExposure(prog);
    prog.line();
    prog << W(7) << S(0x2C028) << P(idle) << P(pinA) << P(idle) << P(pinB) << P(idle) << J(restart);
    return prog.size();
}

// The trigger handshake of the global reset programs.
void globalResetTrigger(Program& prog, std::uint32_t& pins) {
    prog << P(0x401);
    prog.waitFor(kTrigger);
    prog.waitFor(kTriggerArmed);
    prog << P(0x400);
    pins = 0x400;
}

std::int64_t globalResetImx178(std::uint32_t* buffer) {
    const SensorParameter& p = parameter();
    setExposure();
    Program prog(buffer);
    std::uint32_t pins = 0;
    rollingHead(prog, 0x10028);
    const std::uint32_t restart = prog.index();
    prog.waitFor(kSeqReady);
    if (p.triggerMode == 1)
        globalResetTrigger(prog, pins);
    prog.line();
    prog.line();
    prog << W(7) << S(0x2C020) << S(0x2C028);
    rollingExposure(prog);
    prog << S(0x20028);
    prog.waitFor(kLineDone);
    prog << P(pins | 0x9000) << P(pins) << P(pins | 0x4000) << P(pins);
    if (p.triggerMode == 0) {
        prog << CD0(1);
        prog.lineLoop(0);
    }
    prog.waitFor(kLineDone);
    prog << J(restart);
    return prog.size();
}

std::int64_t globalResetImx183(std::uint32_t* buffer) {
    const SensorParameter& p = parameter();
    const ImxTiming& t = p.imxTiming;
    setExposure();
    Program prog(buffer);
    std::uint32_t pins = 0;
    rollingHead(prog, 0x20002);
    prog << S(0x30000) << S(0x30002) << C1(t.globalResetSpanRows - 1);
    prog.waitFor(kSeqReady);
    const std::uint32_t restart = prog.index();
    if (p.triggerMode == 1) {
        prog.waitFor(kLineDone);
        globalResetTrigger(prog, pins);
    }
    prog.line();
    prog << W(7) << S(0x30000) << S(0x30002) << C1(t.globalResetLeadRows - 1);
    prog.lineLoop(1);
    prog << S(0x3C002);
    rollingExposure(prog);
    prog.line();
    // In trigger-width mode the lead rows are repeated here and the b5() - 2 count follows after
    // the 0x20002 signal; a timed exposure takes b5() - 2 at once.
    prog << W(7) << S(0x3C000) << S(0x3C002) << C1(t13() ? t.globalResetLeadRows - 1 : b5() - 2);
    prog.lineLoop(1);
    prog << S(0x28002);
    prog.line();
    prog << S(0x20002);
    if (t13()) {
        prog << C1(b5() - 2);
        prog.lineLoop(1);
    }
    if (p.triggerMode == 0) {
        prog << CD0(1);
        prog.lineLoop(0);
    }
    prog.waitFor(kLineDone);
    prog.line();
    prog << P(pins | 0x9000) << P(pins) << P(pins | 0x4000) << P(pins) << J(restart);
    return prog.size();
}

// Zero stands for a missing table or slot as well as for a shutter mode the selector does not
// serve; writeProgram then leaves the loaded program alone. The words land in the shared
// programBuffer, so a build must be written before the next one.
std::int64_t buildProgram() {
    SensorFunctions* t = __atomic_load_n(&g_pSensorFunction, __ATOMIC_ACQUIRE);
    if (!t || !t->sensorUpdateTimingSM2)
        return 0;
    return t->sensorUpdateTimingSM2(programBuffer);
}

// Writes the program from word 0; a program that would pass the program memory keeps the previous one.
std::uint32_t writeProgram(std::int64_t words) {
    if (words < 1)
        return 0;
    if (words > kImxProgramWords) {
        fw::dbgError("%s: a program of %lld words passes the program memory of %u words; not written\n",
                     "IMXCommonSCDMUpdateTiming", static_cast<long long>(words), static_cast<unsigned>(kImxProgramWords));
        return fw::sensor::kNotImplemented;
    }
    std::int32_t status = 0;
    // Word i goes to the base plus 4 * i; the last allowed word, 239, lands at 0x1BBC, just below
    // the dynamic registers.
    for (std::int64_t i = 0; i < words; ++i)
        status = dualctrlmachine_write(parameter().sensorController, kImxProgramBase + 4 * static_cast<std::uint32_t>(i),
                                       programBuffer[i]);
    return static_cast<std::uint32_t>(status);
}

void programWord(std::uint32_t index, std::uint32_t word) {
    dualctrlmachine_write(parameter().sensorController, kImxProgramBase + 4 * index, word);
}

}  // namespace

fw::imx::ShiftState& fw::imx::shiftState() {
    return shift;
}

std::int64_t IMXCommonUpdateGlobalShutterTimingSM2(std::uint32_t* buffer) {
    switch (shutterMode()) {
        case kShutterGlobal:
            return globalShutterProgram(buffer);
        case kShutterPiv:
            return pivPhase == 1 ? pivProgram(buffer) : pivPreparationProgram(buffer);
        default:
            return 0;
    }
}

std::int64_t IMXCommonUpdateRollingShutterTimingSM2(std::uint32_t* buffer) {
    switch (shutterMode()) {
        case kShutterRolling:
        case kShutterRollingFlash:
            return rollingShutterProgram(buffer);
        case kShutterGlobalReset: {
            const std::uint16_t type = parameter().sensorInfo.typeCode;
            if (type == kImx178)
                return globalResetImx178(buffer);
            return type == kImx183 ? globalResetImx183(buffer) : 0;
        }
        default:
            return 0;
    }
}

// Order matters: the run bits are cleared before the idle wait, and registers and timing are
// renewed before the program that refers to them is loaded. The function ends with the write and
// does not start the machine itself.
std::uint32_t IMXCommonSCDMUpdateTiming(void) {
    SensorParameter& p = parameter();
    const std::uint32_t control = fw::imx::controllerRead(fw::imx::kControl);
    fw::imx::controllerWrite(fw::imx::kControl, (control & ~kControlRunBits) | kControlProgramLoad);
    // One frame period in whole milliseconds plus one, so that a short frame does not give 0: a
    // framePeriod of 33333 gives 34.
    sensorSendWaitForIdle(static_cast<std::int32_t>(p.framePeriod / 1000.0f + 1.0f));
    callSlot(&SensorFunctions::sensorCtrlSetDynRegistersInternal, p.dataOutputDelayNs);
    IMXCommonSCDMRewriteTiming();
    const std::uint32_t mode = shutterMode();
    // Only on entry to PIV: the preparation program is built, run and stopped, then pivPhase 1
    // makes the final build choose pivProgram. An update that stays in PIV goes straight to that
    // build.
    if (mode == kShutterPiv && rememberedShutterMode != kShutterPiv) {
        pivPhase = 0;
        writeProgram(buildProgram());
        sensorStartDualCtrlMachine();
        // The divisor gives a sleep of a bit over twice the readout time: 18000000 ns of readout,
        // or 18 ms, sleep 40 ms.
        osSleep(static_cast<std::uint32_t>(p.readOutTimeNs) / kPivPrepDivisor);
        sensorStopDualCtrlMachine();
        pivPhase = 1;
    }
    rememberedShutterMode = mode;
    return writeProgram(buildProgram());
}

std::uint32_t IMXCommonForceExposureEnd(void*) {
    SensorParameter& p = parameter();
    const std::uint32_t savedHeight = p.heightAtSensor;
    if (fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kMultiAreaMode) == 0)
        p.heightAtSensor = p.imxTiming.forcedEndHeight;
    callSlot(&SensorFunctions::sensorCalculateMaxFPS);
    callSlot(&SensorFunctions::sensorUpdateTriggerFallProhibitedPeriod);
    const auto frameMs = static_cast<std::uint32_t>((p.frameOverheadTimeNs + p.readOutTimeNs) / 1000.0f / 1000.0f + 1.0f);
    // One frame for each heightMin rows of the prohibited span, plus one: 100 rows with a minimum
    // height of 8 make 13 frames, 273 ms at 21 ms each. The lower bound of 1 prevents a division
    // by zero.
    const std::uint32_t waitMs =
        frameMs * (p.imxTiming.triggerFallProhibitedRows / std::max<std::uint32_t>(p.heightMin, 1) + 1);
    callSlot(&SensorFunctions::sensorUpdateHeightInternal, p.heightAtSensor);
    IMXCommonSCDMRewriteTiming();
    if (patchCount > 1) {
        const std::uint32_t clock =
            fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kDeviceClockFrequency);
        const std::uint64_t expMin = exposureMin();
        // Products in 64 bits: the exposure minimum is a register a consumer can raise.
        const std::uint64_t ticks = p.exposeMode == kExposeTwoTimes
                                        ? (clock / 1000 * expMin) & kForcedEndMaxTicks
                                        : std::min<std::uint64_t>(expMin * clock * 4 / 1000, kForcedEndMaxTicks);
        // Ticks go to bits 16 to 27, the signal to the low bits. A clock of 54000 and a minimum of
        // 10 give 2160 ticks and the word 0x08700022; in two-times mode the factor 4 is absent and
        // 540 ticks result.
        programWord(0, static_cast<std::uint32_t>(ticks) << 16 |
                           (p.exposeMode == kExposeTwoTimes ? kForcedEndSignalTwoTimes : kForcedEndSignal));
        programWord(1, P(0x1000));
        programWord(2, P(0));
        // Word 3 still holds the head signal, so words 3 and 4 now form an endless loop and the
        // words behind the head are not reached.
        programWord(4, J(3));
    }
    sensorSetStopAcquisition(0);
    osSleep(p.imxTiming.forcedEndExtraWaitMs + waitMs);
    sensorSetStopAcquisition(1);
    p.heightAtSensor = savedHeight;
    callSlot(&SensorFunctions::sensorUpdateHeightInternal, p.heightAtSensor);
    IMXCommonSCDMRewriteTiming();
    callSlot(&SensorFunctions::sensorCalculateMaxFPS);
    callSlot(&SensorFunctions::sensorUpdateTriggerFallProhibitedPeriod);
    return 0;
}

std::uint32_t IMXCommonUndoForceExposureEnd(void) {
    if (patchCount >= 2)
        for (std::uint32_t index : {0u, 1u, 2u, 4u})
            programWord(index, S(kHeadSignal));
    return 0;
}
