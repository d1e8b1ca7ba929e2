/*
 * Turns the camera's trigger, counter, timer and logic gate registers into IO generator routing,
 * and fires trigger pulses by software. initializeTriggerRegisters must run first: it finds the
 * register segments, writes the defaults and fills the shadows with 0xFF. The update functions
 * then compare registers with their shadows and program what differs, after the constant tables
 * have translated a GenICam source number into a generator source. Trigger destinations take
 * another path: ConnectTriggerLine routes a source to them, while pulse drives them with the
 * static high and low signals. The entry points reach the same state and generator handle; some
 * take the register lock themselves, the update, reset and read functions do not.
 */
#include "firmware/core/IoTriggers.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "platform/win32/Clock.h"

namespace {

using namespace fw::ctr;
namespace dio = fw::dio;
constexpr std::uint32_t kDebugGenerator = 0x200;
// The value of a command register without a pending command. Any other value, 0 included, counts
// as a command in the reset and software trigger updates.
constexpr std::uint32_t kIdle = 0xFFFFFFFF;
// What ipguGetSrcNr and ipguGetSrcCount give for a bad or uninitialised signal. It must be tested
// before the result is used as a count or a bit number.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Source signals (IoSignals' numbering).
enum Sig : std::int32_t {
    // The two static signals tie off inputs that need no real source, and pulse builds its edges
    // by switching a destination between them.
    kStaticHigh = 0,
    kStaticLow = 1,
    kUser = 2,
    kSoftwareSignal = 3,
    // Read back as a level by sensorReadyForTrigger; it is not routed to anything here.
    kUserSensorReady = 4,
    // The user output that ConnectTriggerLine puts between an edge source and the frame start
    // destination.
    kUserTriggerFrameStart = 5,
    kLineValid = 6,
    kFrameValid = 7,
    kFrameActive = 12,
    kAcquisitionActive = 13,
    kReadyForTrigger = 14,
    kDigIn = 15,
    kActionIn = 16,
    kTempOutOfRange = 17,
    // Element t of this signal is the delay for timer t. There may be fewer delays than timers.
    kDelayTimer = 19,
    kDelayTrigger = 20,
    kCounterStart = 21,
    kCounterActive = 22,
    kCounterEnd = 23,
    kTimerStart = 24,
    kTimerActive = 25,
    kTimerEnd = 26,
    kAndOr = 27,
    kExposureAndAcquisition = 28,
    // The user output through which the time stamp reset destination is routed when this FPGA has
    // it.
    kTimeStampReset = 30,
    kEncoder = 32,
    kCyclic = 33,  // no such signal in this build
};

// -1 asks inputActivation to convert the feature's activation register. kLevel is 0, a real
// activation that goes to the generator as it stands, so the two must stay distinct.
constexpr std::int32_t kFromFeature = -1, kLevel = 0;
// These are generator codes, not GenICam ones, because a fixed activation from a table skips
// ConvertTriggerActivation.
constexpr std::int32_t kRise = IOPG_ACT_RISING, kFall = IOPG_ACT_FALLING, kHigh = IOPG_ACT_LEVEL_HIGH;
// Sets firstValue and sameValue to the same number, which is how every entry in the tables below
// is built.
constexpr GenICamSourceMapEntry e(std::int32_t value, std::int32_t signal, std::int32_t activation) {
    return {value, value, signal, activation};
}

// Used by ConnectTriggerLine, which takes the activation from its own argument and does not read
// the entry's. A source number missing here is not an error there: the destination is tied low.
constexpr GenICamSourceMapEntry kTriggerSources[] = {
    e(4, kDigIn, kFromFeature),       e(26, kActionIn, kFromFeature),   e(22, kTimerEnd, kFromFeature),
    e(20, kTimerStart, kFromFeature), e(24, kTimerActive, kFromFeature), e(30, kAndOr, kFromFeature),
    e(42, kCounterEnd, kFromFeature), e(50, kCounterActive, kFromFeature), e(34, kUser, kFromFeature),
    e(58, kEncoder, kFromFeature),    e(59, kCyclic, kFromFeature),     e(61, kStaticLow, kFromFeature),
};
// Source numbers are specific to each table, so entries can't be copied between them blindly.
// Value 43 is the static high signal here but the AND/OR matrix in kCounterTriggerSources.
constexpr GenICamSourceMapEntry kCounterEventSources[] = {
    e(0, kStaticLow, kLevel),
    e(2, kAcquisitionActive, kRise),
    e(3, kAcquisitionActive, kFall),
    e(5, kExposureAndAcquisition, kRise),
    e(6, kFrameValid, kFall),
    e(7, kExposureAndAcquisition, kRise),
    e(8, kExposureAndAcquisition, kFall),
    e(13, kDigIn, kFromFeature),
    e(39, kActionIn, kRise),
    e(37, kTimerEnd, kRise),
    e(29, kCounterEnd, kRise),
    e(46, kAndOr, kFromFeature),
    e(44, kLineValid, kRise),
    e(50, kUser, kFromFeature),
    e(43, kStaticHigh, kHigh),
    e(58, kEncoder, kRise),
    e(59, kCyclic, kRise),
    e(60, kSoftwareSignal, kFromFeature),
};
// The event table without the line valid (44) and static high (43) entries, so those two values
// are refused as a reset source.
constexpr GenICamSourceMapEntry kCounterResetSources[] = {
    e(0, kStaticLow, kLevel),
    e(2, kAcquisitionActive, kRise),
    e(3, kAcquisitionActive, kFall),
    e(5, kExposureAndAcquisition, kRise),
    e(6, kFrameValid, kFall),
    e(7, kExposureAndAcquisition, kRise),
    e(8, kExposureAndAcquisition, kFall),
    e(13, kDigIn, kFromFeature),
    e(39, kActionIn, kRise),
    e(37, kTimerEnd, kRise),
    e(29, kCounterEnd, kRise),
    e(46, kAndOr, kFromFeature),
    e(50, kUser, kFromFeature),
    e(58, kEncoder, kRise),
    e(59, kCyclic, kRise),
    e(60, kSoftwareSignal, kFromFeature),
};
// Frame valid and exposure appear twice on purpose: 6 is the fixed fall of frame valid, while 47
// is the same signal with the activation taken from the feature. The same holds for 5, 7 and 8
// against 49.
constexpr GenICamSourceMapEntry kCounterTriggerSources[] = {
    e(0, kStaticLow, kLevel),
    e(2, kAcquisitionActive, kRise),
    e(3, kAcquisitionActive, kFall),
    e(5, kExposureAndAcquisition, kRise),
    e(6, kFrameValid, kFall),
    e(7, kExposureAndAcquisition, kRise),
    e(8, kExposureAndAcquisition, kFall),
    e(13, kDigIn, kFromFeature),
    e(39, kActionIn, kRise),
    e(37, kTimerEnd, kRise),
    e(29, kCounterEnd, kRise),
    e(50, kUser, kFromFeature),
    e(58, kEncoder, kRise),
    e(59, kCyclic, kRise),
    e(60, kSoftwareSignal, kFromFeature),
    e(43, kAndOr, kFromFeature),
    e(47, kFrameValid, kFromFeature),
    e(49, kExposureAndAcquisition, kFromFeature),
    e(48, kLineValid, kRise),
};
// The acquisition entries match the counter tables, but the exposure and frame entries sit one
// higher. Value 6 is the exposure's rise here and frame valid's fall for a counter; 58 is the
// software signal here and the encoder there.
constexpr GenICamSourceMapEntry kTimerTriggerSources[] = {
    e(0, kStaticLow, kLevel),
    e(2, kAcquisitionActive, kRise),
    e(3, kAcquisitionActive, kFall),
    e(6, kExposureAndAcquisition, kRise),
    e(7, kFrameValid, kFall),
    e(8, kExposureAndAcquisition, kRise),
    e(9, kExposureAndAcquisition, kFall),
    e(14, kDigIn, kFromFeature),
    e(40, kActionIn, kRise),
    e(38, kTimerEnd, kRise),
    e(30, kCounterEnd, kRise),
    e(44, kAndOr, kFromFeature),
    e(48, kUser, kFromFeature),
    e(56, kEncoder, kLevel),
    e(57, kCyclic, kLevel),
    e(58, kSoftwareSignal, kFromFeature),
};
// ANDORMatrixUpdate takes only the signal from these entries and clears the activation, since the
// gates combine levels. Value 0 is static high, the neutral input of an AND.
constexpr GenICamSourceMapEntry kAndSources[] = {
    e(0, kStaticHigh, kHigh),         e(5, kDigIn, kHigh),           e(17, kExposureAndAcquisition, kHigh),
    e(19, kUser, kHigh),              e(27, kTimerActive, kHigh),    e(29, kCounterActive, kHigh),
    e(37, kAcquisitionActive, kHigh), e(38, kFrameActive, kHigh),    e(39, kLineValid, kHigh),
    e(40, kReadyForTrigger, kHigh),   e(41, kTempOutOfRange, kHigh),
};
// Only for the capability bits: the OR inputs are AND terms 0..3, or Off.
constexpr GenICamSourceMapEntry kOrSourcesTable[] = {e(0, kAndOr, kHigh),
                                                     e(static_cast<std::int32_t>(kOrSourceOff), kStaticLow, kHigh)};

// Takes the array by reference, so the count comes from the type. A pointer to a table would not
// compile here, which rules out a wrong count.
template <std::size_t N>
constexpr std::int32_t countOf(const GenICamSourceMapEntry (&)[N]) {
    return static_cast<std::int32_t>(N);
}

// The segment sizes are in bytes and the registers are 32-bit words. Dividing by 4 makes each
// shadow as long as its segment, so one byte offset serves both.
constexpr std::uint32_t kCntTimWords = dio::kCntTimRwSize / 4, kAdvWords = dio::kAdvRwSize / 4;

// Guarded by the register lock: the roads, and the entry points that take it.
struct State {
    std::uint32_t* cntTim = nullptr;
    std::uint32_t* commonRo = nullptr;
    std::uint32_t* adv = nullptr;
    std::uint32_t* acRw = nullptr;
    std::uint32_t* kzW = nullptr;
    // The register values last handed to the generator. A difference between register and shadow
    // is what marks an input as changed.
    std::uint32_t cntTimShadow[kCntTimWords] = {};
    std::uint32_t advShadow[kAdvWords] = {};
    // Whether a timer's last routing asked for a delay. It is kept apart from the delay's shadow
    // because only a move between zero and nonzero changes the routing.
    bool timerDelayInUse[kTimerRegisters] = {};
    // The destination signal for each trigger selector, -1 for a selector that can't be triggered
    // by software.
    std::int32_t destinations[kTriggerSelectors] = {};
};
State state;

// Reads the handle anew at each call, so no caller keeps an old copy of it.
IopgDevice* device() {
    return g_pIoProgGenHandle;
}
// Covers only the counter and timer segment and the generator handle. Functions that use the other
// segments test those pointers themselves, as ANDORMatrixUpdate does for adv.
bool ready() {
    return state.cntTim && device();
}

// Offsets are in bytes from the start of the segment and must be multiples of 4. There is no range
// check.
std::uint32_t& cntTim(std::uint32_t offset) {
    return state.cntTim[offset / 4];
}
std::uint32_t& shadow(std::uint32_t offset) {
    return state.cntTimShadow[offset / 4];
}
std::uint32_t& advReg(std::uint32_t offset) {
    return state.adv[offset / 4];
}
std::uint32_t& advShadow(std::uint32_t offset) {
    return state.advShadow[offset / 4];
}
std::uint32_t& acRw(std::uint32_t offset) {
    return state.acRw[offset / 4];
}

// Maps the 0xFFFFFFFF error value to 0. Otherwise the std::min calls below would turn a missing
// signal into a full set of registers and the loops would program counters that don't exist.
std::uint32_t signalCount(std::int32_t signal) {
    const std::uint32_t n = ipguGetSrcCount(static_cast<std::uint32_t>(signal));
    return n == kNone ? 0 : n;
}
// The FPGA may have more counters than the register block has slots. The cap keeps offset + 4 * c
// inside each register group.
std::uint32_t counterCount() {
    return std::min(signalCount(kCounterStart), kCounterRegisters);
}
std::uint32_t timerCount() {
    return std::min(signalCount(kTimerStart), kTimerRegisters);
}

// A zero length counts as one byte, and 64-bit sums keep a range near the top of the address space
// from wrapping. For a register at 0x100 with size 4, address 0x100 with length 0 ends at 0x101
// and overlaps; address 0x104 does not, nor does 0xFE with length 2.
bool overlaps(std::uint32_t address, std::uint32_t length, std::uint32_t start, std::uint32_t size) {
    const std::uint64_t end = std::uint64_t{address} + std::max<std::uint32_t>(length, 1);
    return address < std::uint64_t{start} + size && end > start;
}

// The table's source for `value`: signal element at level 0 and the entry; false when the value is unknown
// or its signal does not exist in this FPGA.
bool mapSource(const GenICamSourceMapEntry* table, std::int32_t count, std::int32_t value, IopgSource* out,
               const GenICamSourceMapEntry** entry) {
    // The element is the offset inside the entry's range, which lets one entry stand for several
    // inputs, counters or timers of the same signal.
    std::uint32_t element = 0;
    if (ipguGetSrcSigNr(value, table, count, entry, &element) != 0)
        return false;
    // *entry is read only after the lookup succeeded; before that it may still be the caller's
    // null.
    return ipguGetSrcDef(out, static_cast<std::uint32_t>((*entry)->sourceSignal), element, 0) == 0;
}

// Prints only with the generator's debug bit set. Most callers drop the status after this, so a
// failure on these paths shows up nowhere else.
void printError(const char* function, std::int32_t status) {
    if (status != 0 && fw::dbgEnabled(kDebugGenerator))
        dbgOutput("%s, %s\r\n", function, Iopg_ParseErrorCode(status));
}

// Counters and timers are programmed alike. Input 0 is the trigger, input 1 the event that is
// counted and input 2 the reset; `n` is the generator's own number, not the register index.
// `reset` is 1 where the counter is to restart.
std::int32_t configureCounter(std::uint32_t n, std::uint32_t input, IopgSource* source, std::uint32_t activation,
                              std::uint32_t reset) {
    const std::int32_t status = Iopg_ConfigureCounter(device(), n, input, source, activation, reset);
    FW_DBG(fw::dbg::kInfo, "%s, nr %d input type %d, sig(%s %d %d), trig %d %d, rval = %d\r\n",
           "DP_Iopg_ConfigureCounter", static_cast<int>(n), static_cast<int>(input),
           ipguGetSrcTypeName(source->type), source->number, source->subNumber, static_cast<int>(activation),
           static_cast<int>(reset), static_cast<int>(status));
    printError("Iopg_ConfigureCounter", status);
    return status;
}

// A counter input's activation: the table's own, or the feature's converted; invalid ones give 0.
std::uint32_t inputActivation(const GenICamSourceMapEntry* entry, std::uint32_t featureActivation,
                              const char* feature) {
    // A fixed activation wins, and the feature's register is then not even checked. An odd value
    // there gives no error message.
    if (entry->activation != kFromFeature)
        return static_cast<std::uint32_t>(entry->activation);
    // The comparison is done unsigned, before the cast, so a huge register value can't slip
    // through as a negative number. A value of 7 gives 0 and an error message, and the caller
    // still configures the input with activation 0.
    const std::int32_t converted = featureActivation >= 5 ? 0 : ConvertTriggerActivation(static_cast<std::int32_t>(featureActivation));
    if (converted == 0)
        fw::dbgError("Invalid %s: %i\r\n", feature, static_cast<int>(featureActivation));
    return static_cast<std::uint32_t>(converted);
}

// One counter input from its source and activation registers when either differs from the shadow.
void updateCounterInput(std::uint32_t c, std::uint32_t n, std::uint32_t input, std::uint32_t sourceOffset,
                        std::uint32_t activationOffset, const GenICamSourceMapEntry* table, std::int32_t count,
                        const char* invalidSource, const char* invalidActivation, bool withReset) {
    // `c` selects the register slot and `n` the generator's counter. They differ whenever the
    // signal's first number isn't 0.
    const std::uint32_t s = sourceOffset + 4 * c, a = activationOffset + 4 * c;
    // Source and activation are programmed by one call, so a change in either sends both.
    if (cntTim(s) == shadow(s) && cntTim(a) == shadow(a))
        return;
    IopgSource source{};
    const GenICamSourceMapEntry* entry = nullptr;
    // On an unknown source the shadow keeps its old value. The register goes on counting as
    // changed, and the message repeats at each update until a valid source is written.
    if (!mapSource(table, count, static_cast<std::int32_t>(cntTim(s)), &source, &entry)) {
        fw::dbgError("Invalid %s: %i\r\n", invalidSource, static_cast<int>(cntTim(s)));
        return;  // the routing stays
    }
    const std::uint32_t activation = inputActivation(entry, cntTim(a), invalidActivation);
    configureCounter(n, input, &source, activation, withReset ? 1 : 0);
    shadow(s) = cntTim(s);
    shadow(a) = cntTim(a);
}

// Each counter gets its event, reset and trigger inputs and then its duration. An invalid source
// skips just that input; the others and the following counters are still handled.
void counterUpdate() {
    const std::uint32_t first = ipguGetSrcNr(kCounterStart);
    for (std::uint32_t c = 0; c < counterCount(); ++c) {
        const std::uint32_t n = first + c;
        const std::uint32_t trigger = cntTim(kCounterTriggerSource + 4 * c);
        updateCounterInput(c, n, 1, kCounterEventSource, kCounterEventActivation, kCounterEventSources,
                           countOf(kCounterEventSources), "CounterEventSource",
                           "CounterEventActivation", trigger == kCounterSourceOff);
        updateCounterInput(c, n, 2, kCounterResetSource, kCounterResetActivation, kCounterResetSources,
                           countOf(kCounterResetSources), "CounterResetSource",
                           "CounterResetActivation", false);
        // Off, or the counter's own end: it restarts itself.
        const bool restarts = trigger == kCounterSourceOff || trigger == kCounter1End + c;
        // For c = 1 the counter's own end is kCounter1End + 1. With any other trigger source, such
        // as another counter's end, it waits for that trigger without the restart flag.
        updateCounterInput(c, n, 0, kCounterTriggerSource, kCounterTriggerActivation, kCounterTriggerSources,
                           countOf(kCounterTriggerSources), "CounterTriggerSource",
                           "CounterTriggerActivation", restarts);
        const std::uint32_t d = kCounterDuration + 4 * c;
        // The duration has a call of its own, so changing it leaves the three inputs alone.
        if (cntTim(d) != shadow(d)) {
            printError("Iopg_ConfigureCounter_Duration", Iopg_ConfigureCounter_Duration(device(), n, cntTim(d)));
            shadow(d) = cntTim(d);
        }
    }
}

// Used for the debug output only; the generator is given microseconds. The clock is cut to whole
// MHz first: at 100,000,000 Hz, 5 us give 500 clocks, and at 62,500,000 Hz, 10 us give 620.
long delayClocks(std::uint32_t microseconds) {
    return static_cast<long>(std::uint64_t{microseconds} * (device()->clockHz / 1'000'000));
}

// The timer's delay takes the trigger source; false without a delay for the timer.
bool configureTimerDelay(std::uint32_t t, IopgSource* source, std::uint32_t microseconds) {
    // True means that the timer has a delay, not that programming it worked; that status is only
    // printed. On false the caller connects the trigger directly.
    if (t >= signalCount(kDelayTimer))
        return false;
    const std::uint32_t delay = ipguGetSrcNr(kDelayTimer) + t;
    FW_DBG(kDebugGenerator, "Timer DelayNr: %i Delay_us: %i Delay_clks: %ld\r\n", static_cast<int>(delay),
           static_cast<int>(microseconds), delayClocks(microseconds));
    // The generator takes two source pointers here. The copy gives the second one its own object
    // with the same content.
    IopgSource copy = *source;
    printError("Iopg_ConfigureDelay", Iopg_ConfigureDelay(device(), delay, source, &copy, 0, microseconds));
    return true;
}

std::int32_t timerUpdate() {
    const std::uint32_t first = ipguGetSrcNr(kTimerStart);
    for (std::uint32_t t = 0; t < timerCount(); ++t) {
        const std::uint32_t n = first + t;
        const std::uint32_t s = kTimerTriggerSource + 4 * t, a = kTimerTriggerActivation + 4 * t;
        const std::uint32_t dur = kTimerDuration + 4 * t, del = kTimerDelay + 4 * t;
        IopgSource source{};
        const GenICamSourceMapEntry* entry = nullptr;
        // The source is mapped on every pass, changed or not, because the delay step further down
        // needs it even when the routing stays.
        if (!mapSource(kTimerTriggerSources, countOf(kTimerTriggerSources), static_cast<std::int32_t>(cntTim(s)),
                       &source, &entry)) {
            fw::dbgError("Invalid %s: %i\r\n", "TimerTriggerSource", static_cast<int>(cntTim(s)));
            // Ends the whole pass, unlike in counterUpdate. This timer and those after it keep
            // their old settings, and the result is -1.
            return -1;
        }
        const bool delayed = cntTim(del) != 0;
        // The delay enters here only as on or off. Going from 0 to 50 us moves input 0 onto the
        // delay's output and going back to 0 moves it off again, while 50 to 80 leaves the routing
        // and only reprograms the delay below.
        if (cntTim(s) != shadow(s) || cntTim(a) != shadow(a) || delayed != state.timerDelayInUse[t]) {
            const std::uint32_t activation =
                inputActivation(entry, cntTim(a), "TimerTriggerActivation");
            IopgSource delayOut{};
            // With a delay, the delay follows the trigger source and the timer follows the delay's
            // output. If this timer has none, the timer is triggered at once by the source itself.
            if (delayed && ipguGetSrcDef(&delayOut, kDelayTimer, t, 0) == 0 &&
                configureTimerDelay(t, &source, cntTim(del)))
                configureCounter(n, 0, &delayOut, activation, 0);
            else
                configureCounter(n, 0, &source, activation, 0);
            IopgSource low{}, high{};
            ipguGetSrcDef(&low, kStaticLow, 0, 0);
            ipguGetSrcDef(&high, kStaticHigh, 0, 0);
            // The reset input waits for a high level on a signal that stays low, so no signal
            // resets a timer. The event input is the opposite case: static high with a high level,
            // fulfilled all the time.
            configureCounter(n, 2, &low, IOPG_ACT_LEVEL_HIGH, 0);
            // A timer triggered by a timer end restarts on it.
            configureCounter(n, 1, &high, IOPG_ACT_LEVEL_HIGH, entry->sourceSignal == kTimerEnd ? 1 : 0);
            shadow(s) = cntTim(s);
            shadow(a) = cntTim(a);
        }
        if (cntTim(dur) != shadow(dur)) {
            printError("Iopg_ConfigureCounter_Duration", Iopg_ConfigureCounter_Duration(device(), n, cntTim(dur)));
            shadow(dur) = cntTim(dur);
        }
        // A new delay time for a timer already on its delay reaches the generator only here. The
        // shadow also follows a change to 0, where nothing needs programming because the routing
        // above has dropped the delay.
        if (cntTim(del) != shadow(del)) {
            if (delayed)
                configureTimerDelay(t, &source, cntTim(del));
            shadow(del) = cntTim(del);
        }
        // Records what was asked for, even if the timer has no delay. Otherwise such a timer would
        // be routed again on every update.
        state.timerDelayInUse[t] = delayed;
    }
    return 0;
}

IopgSource staticSource(bool high) {
    IopgSource s{};
    ipguGetSrcDef(&s, high ? kStaticHigh : kStaticLow, 0, 0);
    return s;
}

// The destination signal's element 0 driven by each level in turn.
bool pulse(std::int32_t destination, std::initializer_list<bool> levels) {
    std::uint32_t type = 0, number = 0;
    if (!device() || ipguGetDstDef(&type, &number, static_cast<std::uint32_t>(destination), 0) != 0)
        return false;
    for (bool high : levels) {
        IopgSource s = staticSource(high);
        ConfigureOutput(type, number, &s);
    }
    return true;
}

bool sensorReadyForTrigger() {
    const std::uint32_t number = ipguGetSrcNr(kUserSensorReady);
    // A sensor without this signal can't report its state and counts as ready, so triggers are not
    // refused for its sake.
    if (number == kNone || signalCount(kUserSensorReady) == 0)
        return true;
    // The signal's number is its bit in the word: with number 2, levels 0x0004 mean ready. The
    // word starts at 0, so a read that leaves it alone means not ready.
    std::uint16_t levels = 0;
    Iopg_GetUserOutput(device(), &levels);
    return (levels >> number & 1) != 0;
}

}  // namespace

namespace fw::ctr {

// Pairs each table with its count and the register offset of its capability bits, so the
// advertised sources come from the same entries that the updates accept.
SourceTable sourceTable(Table table) {
    switch (table) {
        case Table::Trigger:
            return {kTriggerSources, countOf(kTriggerSources), dio::kCapsTriggerSource};
        case Table::TimerTrigger:
            return {kTimerTriggerSources, countOf(kTimerTriggerSources), dio::kCapsTimerTriggerSource};
        case Table::CounterTrigger:
            return {kCounterTriggerSources, countOf(kCounterTriggerSources), dio::kCapsCounterTriggerSource};
        case Table::CounterEvent:
            return {kCounterEventSources, countOf(kCounterEventSources), dio::kCapsCounterEventSource};
        case Table::CounterReset:
            return {kCounterResetSources, countOf(kCounterResetSources), dio::kCapsCounterResetSource};
        case Table::AndSource:
            return {kAndSources, countOf(kAndSources), dio::kCapsLogicGateAndSource1};
        case Table::OrSource:
            return {kOrSourcesTable, countOf(kOrSourcesTable), kCapsLogicGateOrSource1};
    }
    // A value outside the enumeration gives a null table with count 0, so a loop over it does
    // nothing.
    return {nullptr, 0, 0};
}

void initializeTriggerRegisters() {
    state.cntTim = static_cast<std::uint32_t*>(DM_GetSegmentAddress(dio::kCntTimRw));
    state.commonRo = static_cast<std::uint32_t*>(DM_GetSegmentAddress(fw::reg::kCommonReadOnly));
    state.adv = static_cast<std::uint32_t*>(DM_GetSegmentAddress(fw::reg::kAdvRw));
    state.acRw = static_cast<std::uint32_t*>(DM_GetSegmentAddress(fw::reg::kAcRw));
    state.kzW = static_cast<std::uint32_t*>(DM_GetSegmentAddress(fw::reg::kKzW));
    // Without all five segments no default is written and the destinations are not filled in.
    if (!state.cntTim || !state.adv || !state.acRw || !state.kzW || !state.commonRo)
        return;
    // Covers all register slots, not just the counters this FPGA has, so the unused ones read back
    // defined values too.
    for (std::uint32_t c = 0; c < kCounterRegisters; ++c) {
        for (std::uint32_t o : {kCounterEventSource, kCounterEventActivation, kCounterResetSource,
                                kCounterResetActivation, kCounterTriggerSource, kCounterTriggerActivation,
                                kCounterValue})
            cntTim(o + 4 * c) = 0;
        cntTim(kCounterDuration + 4 * c) = kDefaultCounterDuration;
        // Must be the idle value. A zero would be taken for a reset command by the next
        // CounterResetUpdate.
        cntTim(kCounterReset + 4 * c) = kIdle;
    }
    for (std::uint32_t t = 0; t < kTimerRegisters; ++t) {
        // Timer t starts with kTimer1End + t as its source, its own end, which timerUpdate
        // configures with the restart flag.
        cntTim(kTimerTriggerSource + 4 * t) = static_cast<std::uint32_t>(kTimer1End) + t;
        cntTim(kTimerDuration + 4 * t) = kDefaultTimerDuration;
        state.timerDelayInUse[t] = false;
    }
    cntTim(kTimerReset) = kIdle;
    // Done after the defaults, so that registers and shadows differ. A source register of 0
    // against 0xFFFFFFFF makes the first update program that input; with zeroed shadows it would
    // be taken as already done.
    std::memset(state.cntTimShadow, 0xFF, sizeof state.cntTimShadow);

    // OR gate g starts with AND term g and its other inputs off, so it passes that term through.
    // Both AND sources are 0, static high, which makes every gate's default output high.
    for (std::uint32_t g = 0; g < kGates; ++g) {
        advReg(kAndSource1 + 4 * g) = 0;
        advReg(kAndSource2 + 4 * g) = 0;
        advReg(kOrSource1 + 4 * g) = g;
        for (std::uint32_t o = 1; o < kOrSources; ++o)
            advReg(kOrSource1 + kOrSourceStride * o + 4 * g) = kOrSourceOff;
    }
    std::memset(state.advShadow, 0xFF, sizeof state.advShadow);

    std::fill(std::begin(state.destinations), std::end(state.destinations), -1);
    state.destinations[kSelFrameStart] = kDstTriggerFrameStart;
    state.destinations[kSelAcquisitionStart] = kDstTriggerAcquisitionStart;
    state.destinations[kSelAcquisitionEnd] = kDstTriggerAcquisitionEnd;
    // Frame burst start has no destination of its own and shares the one for acquisition start.
    state.destinations[kSelFrameBurstStart] = kDstTriggerAcquisitionStart;
    // Stays at -1 when the FPGA lacks this output, and SoftwareTriggerUpdate then skips the
    // selector.
    if (ipguGetDstCount(kDstTimeStampReset) > 0)
        state.destinations[kSelTimestampReset] = kDstTimeStampReset;
}

}  // namespace fw::ctr

// Gives the place of one kind of data in the chunk: byte position, number of values and bytes per
// value. Two single bytes come first, then the timers and then the counters, 4 bytes each. With 2
// timers they fill bytes 2 to 9 and the counters start at 4 * 2 + 2 = 10. An output pointer may be
// null, and an unknown kind returns -1 without writing anything.
std::int32_t GetChunkDataLayout(std::int32_t kind, std::int32_t* position, std::int32_t* count,
                                std::int32_t* width) {
    std::int32_t layout[3];
    const auto timers = static_cast<std::int32_t>(timerCount());
    const auto counters = static_cast<std::int32_t>(counterCount());
    switch (kind) {
        case 0:
            layout[0] = 0, layout[1] = 1, layout[2] = 1;
            break;
        case 1:
            layout[0] = 1, layout[1] = 1, layout[2] = 1;
            break;
        case 2:
            layout[0] = 4 * timers + 2, layout[1] = counters, layout[2] = 4;
            break;
        case 3:
            layout[0] = 2, layout[1] = timers, layout[2] = 4;
            break;
        default:
            return -1;
    }
    if (position)
        *position = layout[0];
    if (count)
        *count = layout[1];
    if (width)
        *width = layout[2];
    return 0;
}

// Translates the GenICam activation to the generator's code. 0 stands for no valid activation,
// which the callers treat as such rather than as a level.
std::int32_t ConvertTriggerActivation(std::int32_t activation) {
    switch (activation) {
        case kRisingEdge:
            return IOPG_ACT_RISING;
        case kFallingEdge:
            return IOPG_ACT_FALLING;
        case kAnyEdge:
            return IOPG_ACT_ANY_EDGE;
        case kLevelHigh:
            return IOPG_ACT_LEVEL_HIGH;
        case kLevelLow:
            return IOPG_ACT_LEVEL_LOW;
        default:
            return 0;
    }
}

// `source` must not be null. Errors are printed whatever the debug mask says, unlike in
// printError.
std::int32_t ConfigureOutput(std::uint32_t destinationType, std::uint32_t destinationNumber, IopgSource* source) {
    static constexpr const char* kFn = "ConfigureOutput";
    FW_DBG(fw::dbg::kInfo, "%s, dst: type %d num %d, src: type %d num %d\r\n", kFn,
           static_cast<int>(destinationType), static_cast<int>(destinationNumber), static_cast<int>(source->type),
           source->number);
    const std::int32_t status = Iopg_ConfigureOutput(device(), destinationType, destinationNumber, source);
    if (status != 0)
        dbgOutput("%s, %s\r\n", kFn, Iopg_ParseErrorCode(status));
    return status;
}

std::int32_t ConnectTriggerLine(std::int32_t destination, std::int32_t genicamSource, std::int32_t activation,
                                std::int32_t delay) {
    static constexpr const char* kFn = "ConnectTriggerLine";
    // Held to the end, because the user output, the delay and the final output are programmed in
    // separate steps that must not mix with another routing.
    const fw::RegisterLockHold lock;
    FW_DBG(fw::dbg::kInfo, "+%s dstSig: %i srcSigGenICam: %i trigtype: %i delay: %i\r\n", kFn,
           static_cast<int>(destination), static_cast<int>(genicamSource), static_cast<int>(activation),
           static_cast<int>(delay));
    std::uint32_t type = 0, number = 0;
    // The sign is tested before the cast to unsigned, which would turn -1 into a large signal
    // number.
    if (destination < 0 || !device() ||
        ipguGetDstDef(&type, &number, static_cast<std::uint32_t>(destination), 0) != 0) {
        FW_DBG(fw::dbg::kInfo, "-%s, * dst signal not found\r\n", kFn);
        return -1;
    }
    IopgSource source{};
    const GenICamSourceMapEntry* entry = nullptr;
    std::uint32_t act = 0;
    if (mapSource(kTriggerSources, countOf(kTriggerSources), genicamSource, &source, &entry)) {
        act = static_cast<std::uint32_t>(ConvertTriggerActivation(activation));
    } else {
        // An unknown or absent source ties the destination low, so an earlier source can no longer
        // trigger it.
        source = staticSource(false);
        act = 0;
    }
    // Routes through a user signal that follows the source with the activation; false without that signal.
    const auto throughUser = [&](std::int32_t signal) {
        IopgSource user{};
        if (signalCount(signal) == 0 || ipguGetSrcDef(&user, static_cast<std::uint32_t>(signal), 0, 0) != 0)
            return false;
        IopgSource followed = source;
        // The user output is given the original source together with the activation, and only then
        // does `source` become the user output. From there on the activation has been dealt with
        // and the destination simply follows a level.
        printError("Iopg_SetUserOutput",
                   Iopg_SetUserOutput(device(), ipguGetSrcNr(static_cast<std::uint32_t>(signal)), &followed, act));
        source = user;
        return true;
    };
    bool routed = false;
    if (destination == kDstTimeStampReset) {
        // Tried for each activation. Without the user signal the code falls back to the direct
        // route below.
        routed = throughUser(kTimeStampReset);
    } else if (destination == kDstTriggerFrameStart) {
        // A level trigger must keep its length, so it goes straight to the sensor, with level 1
        // for the low-active case. An edge goes through the user output instead.
        if (act == IOPG_ACT_LEVEL_HIGH || act == IOPG_ACT_LEVEL_LOW) {
            source.level = act == IOPG_ACT_LEVEL_LOW ? 1 : 0;
            routed = true;
        } else if (act == IOPG_ACT_RISING || act == IOPG_ACT_FALLING || act == IOPG_ACT_ANY_EDGE) {
            routed = throughUser(kUserTriggerFrameStart);
        }
    }
    // The direct route can't select an edge. Falling and low are turned round by level 1, so a
    // falling edge on the source becomes the active change at the destination.
    if (!routed)
        source.level = act == IOPG_ACT_LEVEL_LOW || act == IOPG_ACT_FALLING ? 1 : 0;
    // The activation is carried by now in the level or in the user output, so the source itself
    // goes out with none.
    source.activation = 0;

    std::int32_t status = 0;
    IopgSource delayOut{};
    // The delay sits last, behind the user output if there is one. On an FPGA without it, a
    // requested delay is ignored and the trigger is connected directly.
    if (delay > 0 && signalCount(kDelayTrigger) > 0 && ipguGetSrcDef(&delayOut, kDelayTrigger, 0, 0) == 0) {
        const std::uint32_t delayNr = ipguGetSrcNr(kDelayTrigger);
        const auto us = static_cast<std::uint32_t>(delay);
        FW_DBG(kDebugGenerator, "Trigger DelayNr: %i Delay_us: %i Delay_clks: %ld\r\n", static_cast<int>(delayNr),
               static_cast<int>(us), delayClocks(us));
        IopgSource copy = source;
        const std::int32_t d = Iopg_ConfigureDelay(device(), delayNr, &source, &copy, 0, us);
        if (d != 0)
            dbgOutput("%s, %s\r\n", kFn, Iopg_ParseErrorCode(d));
        status = ConfigureOutput(type, number, &delayOut);
    } else {
        status = ConfigureOutput(type, number, &source);
    }
    FW_DBG(fw::dbg::kInfo, "-%s\r\n", kFn);
    (void)status;  // printed by ConfigureOutput; the routing call itself succeeded
    return 0;
}

std::int32_t ConnectFrameStartTriggerLine(std::int32_t source, std::int32_t activation, std::int32_t delay,
                                          std::int32_t exposureMode) {
    constexpr std::int32_t kTriggerWidth = 3;
    // With this exposure mode the length of the trigger signal matters. A rising edge becomes
    // level high and a falling edge level low, so that ConnectTriggerLine takes its level path
    // instead of the user output.
    if (exposureMode == kTriggerWidth)
        activation = activation == kFallingEdge ? kLevelLow : kLevelHigh;
    return ConnectTriggerLine(kDstTriggerFrameStart, source, activation, delay);
}

// Sets a counter directly, without waiting for a register update. `counter` is the register index
// from 0, and -1 is returned when it is out of range or the generator isn't ready.
std::int32_t SetCounterDurationAndReset(std::int32_t counter, std::uint32_t duration, std::int32_t reset) {
    const fw::RegisterLockHold lock;
    if (!ready() || counter < 0 || static_cast<std::uint32_t>(counter) >= counterCount())
        return -1;
    const auto c = static_cast<std::uint32_t>(counter);
    const std::uint32_t n = ipguGetSrcNr(kCounterStart) + c;
    cntTim(kCounterDuration + 4 * c) = duration;
    // With the shadow set too, the next CounterUpdate sees no change and doesn't send the same
    // duration again.
    shadow(kCounterDuration + 4 * c) = duration;
    printError("Iopg_ConfigureCounter_Duration", Iopg_ConfigureCounter_Duration(device(), n, duration));
    // Only the value 1 resets; the counter is armed by the same call.
    if (reset == 1)
        printError("Iopg_ResetCounter", Iopg_ResetCounter(device(), n, 1));
    return 0;
}

// Reads the first counter from the generator, not from its register. Gives 0 when there is no
// counter or no device, which can't be told from a real count of 0.
std::uint32_t GetCounterValue(void) {
    const fw::RegisterLockHold lock;
    std::uint32_t value = 0;
    if (ready() && counterCount() > 0)
        Iopg_ReadCounter(device(), ipguGetSrcNr(kCounterStart), &value, nullptr, nullptr);
    return value;
}

std::int32_t FrameBufferTrigger(std::int32_t destination) {
    const fw::RegisterLockHold lock;
    // The leading low makes sure a rising edge follows, whatever level the destination had before.
    // A missing destination is skipped and still returns 0.
    pulse(destination, {false, true, false});
    return 0;
}

// Calls counted, so that their order around the sensor's transfers can be followed.
std::uint32_t g_IomSequencerBreaks = 0;
std::uint32_t g_IomSequencerReadies = 0;
// A ring of the most recent call times. After n calls the newest one is in slot (n - 1) %
// kIomSequencerSignalTimes.
std::int64_t g_IomSequencerBreakNs[kIomSequencerSignalTimes] = {};
std::int64_t g_IomSequencerReadyNs[kIomSequencerSignalTimes] = {};

namespace {
// Runs before the callers take the register lock, so it notes when the signal was asked for and
// not when the lock became free. The atomic add gives each call its own number and thus its own
// slot. Relaxed order means that a reader may see the new count before its time.
void countSignal(std::uint32_t& count, std::int64_t* times) {
    const std::int64_t now = win32::queryPerformanceCounter();
    const std::uint32_t n = __atomic_fetch_add(&count, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&times[n % kIomSequencerSignalTimes], now, __ATOMIC_RELAXED);
}
}  // namespace

// Leaves the sequencer line high; it stays so until IOM_GenerateSequencerReady drives it low.
std::int32_t IOM_GenerateSequencerBreak(void) {
    countSignal(g_IomSequencerBreaks, g_IomSequencerBreakNs);
    const fw::RegisterLockHold lock;
    pulse(kDstSequencerReady, {true});
    return 0;
}

std::int32_t IOM_GenerateSequencerReady(void) {
    countSignal(g_IomSequencerReadies, g_IomSequencerReadyNs);
    const fw::RegisterLockHold lock;
    pulse(kDstSequencerReady, {false});
    return 0;
}

// Takes no lock itself, so the caller must hold the register lock that guards the shadows. Before
// the generator is ready it does nothing and returns 0.
std::int32_t CounterUpdate(void) {
    if (!ready())
        return 0;
    FW_DBG(fw::dbg::kInfo, "+%s\r\n", "CounterUpdate");
    counterUpdate();
    FW_DBG(fw::dbg::kInfo, "-%s\r\n", "CounterUpdate");
    return 0;
}

// The one update here that passes on a failure: -1 when a timer has an unknown trigger source.
std::int32_t TimerUpdate(void) {
    if (!ready())
        return 0;
    return timerUpdate();
}

// Called with the address range that was written. The range only matters for the value registers;
// all the other settings are found by comparing with the shadows.
std::int32_t CounterTimerUpdate(std::uint32_t address, std::uint32_t length) {
    static constexpr const char* kFn = "CounterTimerUpdate";
    if (!ready())
        return 0;
    const std::uint32_t counters = counterCount(), timers = timerCount();
    for (std::uint32_t c = 0; c < counters; ++c) {
        // Value registers can't be compared with a shadow, since CounterTimerRead overwrites them
        // with live counts. The written range tells a real write: address kCntTimRw +
        // kCounterValue + 4 with length 8 loads counters 1 and 2.
        if (!overlaps(address, length, dio::kCntTimRw + kCounterValue + 4 * c, 4))
            continue;
        const std::uint32_t value = cntTim(kCounterValue + 4 * c);
        FW_DBG(fw::dbg::kInfo, "%s, New Counter Value[%d] = %d\r\n", kFn, static_cast<int>(c),
               static_cast<int>(value));
        printError("Iopg_ConfigureCounter_Value",
                   Iopg_ConfigureCounter_Value(device(), ipguGetSrcNr(kCounterStart) + c, value));
    }
    CounterUpdate();
    FW_DBG(fw::dbg::kInfo, "%s, counter update\r\n", kFn);
    for (std::uint32_t t = 0; t < timers; ++t) {
        if (!overlaps(address, length, dio::kCntTimRw + kTimerValue + 4 * t, 4))
            continue;
        const std::uint32_t value = cntTim(kTimerValue + 4 * t);
        FW_DBG(fw::dbg::kInfo, "%s, New Timer Value[%d] = %d\r\n", kFn, static_cast<int>(t), static_cast<int>(value));
        printError("Iopg_ConfigureCounter_Value",
                   Iopg_ConfigureCounter_Value(device(), ipguGetSrcNr(kTimerStart) + t, value));
    }
    TimerUpdate();
    FW_DBG(fw::dbg::kInfo, "%s, timer update\r\n", kFn);
    return 0;
}

std::int32_t CounterResetUpdate(void) {
    if (!ready())
        return 0;
    for (std::uint32_t c = 0; c < counterCount(); ++c) {
        std::uint32_t& command = cntTim(kCounterReset + 4 * c);
        // Any value but idle is a reset request. The register is set back to idle below, so one
        // write gives one reset.
        if (command == kIdle)
            continue;
        FW_DBG(fw::dbg::kInfo, "%s, Counter Selector %d\r\n", "CounterResetUpdate", static_cast<int>(c));
        const std::uint32_t n = ipguGetSrcNr(kCounterStart) + c;
        // A counter without a trigger source has nothing that could start it again, so it is
        // always armed after the reset.
        std::uint32_t arm = 1;
        if (cntTim(kCounterTriggerSource + 4 * c) != kCounterSourceOff) {
            // A triggered counter keeps counting only when it was counting.
            constexpr std::uint32_t kActive = 2;
            std::uint32_t status = 0;
            Iopg_ReadCounter(device(), n, nullptr, nullptr, &status);
            arm = status == kActive ? 1 : 0;
        }
        printError("Iopg_ResetCounter", Iopg_ResetCounter(device(), n, arm));
        command = kIdle;
    }
    return 0;
}

std::int32_t TimerResetUpdate(void) {
    if (!ready())
        return 0;
    for (std::uint32_t t = 0; t < timerCount(); ++t) {
        std::uint32_t& command = cntTim(kTimerReset + 4 * t);
        if (command == kIdle)
            continue;
        FW_DBG(fw::dbg::kInfo, "%s, Timer Selector %d\r\n", "TimerResetUpdate", static_cast<int>(t));
        const std::uint32_t n = ipguGetSrcNr(kTimerStart) + t;
        // Loading the value 0 takes the place of the counters' reset call.
        printError("Iopg_ConfigureCounter_Value", Iopg_ConfigureCounter_Value(device(), n, 0));
        if (cntTim(kTimerTriggerSource + 4 * t) == kCounterSourceOff) {
            IopgSource low = staticSource(false);
            // Without a trigger source nothing else would start the timer, so the reset input is
            // configured again, still tied low, with the restart flag set.
            configureCounter(n, 2, &low, IOPG_ACT_LEVEL_HIGH, 1);
        }
        command = kIdle;
    }
    return 0;
}

// Copies the live values into the registers so that a read sees them. They go to the value
// registers, which have no shadow check, so this doesn't cause reprogramming.
std::int32_t CounterTimerRead(void) {
    static constexpr const char* kFn = "CounterTimerRead";
    if (!ready())
        return 0;
    FW_DBG(fw::dbg::kInfo, "+%s\r\n", kFn);
    for (std::uint32_t c = 0; c < counterCount(); ++c) {
        std::uint32_t value = 0, atReset = 0, status = 0;
        // After a failed read the registers keep the last good value, and the loop goes on with
        // the next counter.
        if (Iopg_ReadCounter(device(), ipguGetSrcNr(kCounterStart) + c, &value, &atReset, &status) != 0)
            continue;
        cntTim(kCounterValue + 4 * c) = value;
        // The count at the last reset has a read-only register for counters. For timers it is only
        // printed.
        state.commonRo[(kCroCounterValueAtReset + 4 * c) / 4] = atReset;
        FW_DBG(fw::dbg::kInfo, "Counter[%i]: actual = %i reset = %i status = %i\r\n", static_cast<int>(c),
               static_cast<int>(value), static_cast<int>(atReset), static_cast<int>(status));
    }
    for (std::uint32_t t = 0; t < timerCount(); ++t) {
        std::uint32_t value = 0, atReset = 0, status = 0;
        if (Iopg_ReadCounter(device(), ipguGetSrcNr(kTimerStart) + t, &value, &atReset, &status) != 0)
            continue;
        cntTim(kTimerValue + 4 * t) = value;
        FW_DBG(fw::dbg::kInfo, "Timer[%i]: actual = %i reset = %i status = %i\r\n", static_cast<int>(t),
               static_cast<int>(value), static_cast<int>(atReset), static_cast<int>(status));
    }
    FW_DBG(fw::dbg::kInfo, "-%s\r\n", kFn);
    return 0;
}

// Updates the AND terms first and then the OR gates fed by them. A gate with an invalid source
// keeps its old setting and its old shadow, so it is tried again at the next update.
std::int32_t ANDORMatrixUpdate(void) {
    static constexpr const char* kFn = "ANDORMatrixUpdate";
    if (!ready() || !state.adv)
        return 0;
    FW_DBG(fw::dbg::kInfo, "+%s\r\n", kFn);
    for (std::uint32_t g = 0; g < kGates; ++g) {
        const std::uint32_t a = kAndSource1 + 4 * g, b = kAndSource2 + 4 * g;
        if (advReg(a) == advShadow(a) && advReg(b) == advShadow(b))
            continue;
        IopgSource sources[2]{};
        bool known = true;
        // Both inputs are checked even if the first is bad, so each wrong source gets its message.
        for (int i = 0; i < 2; ++i) {
            const std::uint32_t value = advReg(i == 0 ? a : b);
            const GenICamSourceMapEntry* entry = nullptr;
            if (!mapSource(kAndSources, countOf(kAndSources), static_cast<std::int32_t>(value), &sources[i], &entry)) {
                fw::dbgError("%s, Invalid kzLogicGateANDSource%d[%d]: %i\r\n", kFn, i + 1, static_cast<int>(g),
                             static_cast<int>(value));
                known = false;
            }
            sources[i].activation = 0;
        }
        if (!known)
            continue;
        printError("Iopg_ConfigureAnd", Iopg_ConfigureAnd(device(), g, &sources[0], &sources[1]));
        advShadow(a) = advReg(a);
        advShadow(b) = advReg(b);
    }
    for (std::uint32_t g = 0; g < kGates; ++g) {
        bool changed = false;
        // One changed input is enough to program the whole gate again, since its inputs are spread
        // over three generator gates.
        for (std::uint32_t o = 0; o < kOrSources; ++o) {
            const std::uint32_t r = kOrSource1 + kOrSourceStride * o + 4 * g;
            changed |= advReg(r) != advShadow(r);
        }
        if (!changed)
            continue;
        IopgSource sources[kOrSources]{};
        bool known = true;
        for (std::uint32_t o = 0; o < kOrSources; ++o) {
            const std::uint32_t value = advReg(kOrSource1 + kOrSourceStride * o + 4 * g);
            // An OR input is the number of an AND term, not a GenICam source, so it is checked by
            // range instead of being looked up in a table.
            if (value < kGates) {
                sources[o].type = IOPG_SRC_TYPE_AND;
                sources[o].number = static_cast<std::uint8_t>(value);
            } else if (value == kOrSourceOff) {
                sources[o] = staticSource(false);  // neutral for OR
            } else {
                fw::dbgError("%s, Invalid kzLogicGateORSource%d[%d]: %i\r\n", kFn, static_cast<int>(o + 1),
                             static_cast<int>(g), static_cast<int>(value));
                known = false;
            }
        }
        if (!known)
            continue;
        // The generator's OR has two inputs, so four are combined in two stages. For gate 1, OR 5
        // takes inputs 0 and 1, OR 9 takes inputs 2 and 3, and OR 1 joins OR 5 and OR 9. Only the
        // last one is the gate's output.
        IopgSource first{IOPG_SRC_TYPE_OR, static_cast<std::uint8_t>(g + 4), 0, 0, 0, 0};
        IopgSource second{IOPG_SRC_TYPE_OR, static_cast<std::uint8_t>(g + 8), 0, 0, 0, 0};
        printError("Iopg_ConfigureOr", Iopg_ConfigureOr(device(), g + 4, &sources[0], &sources[1]));
        printError("Iopg_ConfigureOr", Iopg_ConfigureOr(device(), g + 8, &sources[2], &sources[3]));
        printError("Iopg_ConfigureOr", Iopg_ConfigureOr(device(), g, &first, &second));
        for (std::uint32_t o = 0; o < kOrSources; ++o) {
            const std::uint32_t r = kOrSource1 + kOrSourceStride * o + 4 * g;
            advShadow(r) = advReg(r);
        }
    }
    FW_DBG(fw::dbg::kInfo, "-%s\r\n", kFn);
    return 0;
}

// Carries out the pending software trigger commands, one register per selector. It returns
// kGenCpBusy if the sensor wasn't ready for one of them, otherwise 0.
std::int32_t SoftwareTriggerUpdate(void) {
    if (!ready() || !state.acRw || !state.kzW)
        return 0;
    std::int32_t result = 0;
    for (std::uint32_t s = 0; s < kTriggerSelectors; ++s) {
        std::uint32_t& command = state.kzW[(kTriggerSoftware + 4 * s) / 4];
        // Only selectors whose source is Software, that have a destination and a pending command
        // are handled. The others keep their register as it is.
        if (acRw(kTriggerSource + 4 * s) != static_cast<std::uint32_t>(kTriggerSourceSoftware) ||
            state.destinations[s] < 0 || command == kIdle)
            continue;
        std::uint32_t type = 0, number = 0;
        if (acRw(kTriggerMode + 4 * s) == 0 ||
            ipguGetDstDef(&type, &number, static_cast<std::uint32_t>(state.destinations[s]), 0) != 0) {
            // With the trigger mode off, or without the destination in this FPGA, the command is
            // dropped, so it can't fire later when the mode is switched on.
            command = kIdle;
            continue;
        }
        // Only reports the state: the pulse is still sent, and the busy result stays even if later
        // selectors succeed.
        if ((s == kSelFrameStart || s == kSelFrameBurstStart) && !sensorReadyForTrigger())
            result = static_cast<std::int32_t>(kGenCpBusy);
        pulse(state.destinations[s], {true, false});
        FW_DBG(fw::dbg::kInfo, "%s, Trigger Selector %d\r\n", "SoftwareTriggerUpdate", static_cast<int>(s));
        if (s == kSelAcquisitionStart || s == kSelFrameBurstStart) {
            // With the frame start trigger off, no one will send a frame trigger of its own, so
            // starting the acquisition also pulses frame start.
            if (acRw(kTriggerMode + 4 * kSelFrameStart) == 0 && state.destinations[kSelFrameStart] >= 0)
                pulse(state.destinations[kSelFrameStart], {true, false});
            if (acRw(kAcquisitionMemoryMode) != 0)
                pulse(kDstTriggerFrameBuffer0, {false, true, false});
        }
        // Cleared after the pulses, so that the next call doesn't fire the same command again.
        command = kIdle;
    }
    return result;
}
