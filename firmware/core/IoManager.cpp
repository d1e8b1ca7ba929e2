/*
 * Keeps the digital lines, user outputs and software signals of the programmable IO generator in
 * step with the register segments. RegisterIOManager hooks two functions into the device manager:
 * IOManagerInitialize looks up the segments, opens the generator and publishes the capability
 * bits, and IOManagerUpdate then sorts each register access by address range. Writes are turned
 * into generator settings, while reads of the digital IO segments first sample the lines into the
 * status registers. All of it shares one static state, which is empty until initialisation, so the
 * entry points test its pointers before they use them.
 */
#include "firmware/core/IoManager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "firmware/core/BoardVariant.h"
#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/FpgaInfo.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"

std::int32_t hasIOExtensionBoard(void) {
    return 0;
}
std::int32_t hasXLamp(void) {
    return 0;
}

namespace {

namespace dio = fw::dio;
using fw::reg::kAcRw;
constexpr const char* kManager = "IOManager";
constexpr std::uint32_t kDebugGenerator = 0x200;

// The name serves the error text in IOManagerInitialize; the address is what gets looked up.
struct Segment {
    const char* name;
    std::uint32_t address;
};
// Includes segments that the state keeps no pointer to, such as the KZ_W and AC_RW ones, so their
// absence is noticed at start as well.
constexpr Segment kSegments[] = {
    {"CNTTIM_RW_SEGMENT_OFFSET", dio::kCntTimRw},     {"COMMONREADONLYSEGMENT_OFFSET", fw::reg::kCommonReadOnly},
    {"KZ_W_SEGMENT_OFFSET", fw::reg::kKzW},           {"DIO_RW_SEGMENT_OFFSET", dio::kDioRw},
    {"DIO_RO_SEGMENT_OFFSET", dio::kDioRo},           {"ADV_RW_SEGMENT_OFFSET", fw::reg::kAdvRw},
    {"AC_RW_SEGMENT_OFFSET", fw::reg::kAcRw},         {"SS_RW_SEGMENT_OFFSET", dio::kSsRw},
};

// The manager's state: written by its initialise function and the register roads, which never overlap.
struct State {
    // Pointers to 32-bit words, while the register constants are byte offsets; hence the division
    // by 4 wherever one is indexed.
    std::uint32_t* cntTim = nullptr;
    std::uint32_t* commonRo = nullptr;
    std::uint32_t* dioRw = nullptr;
    std::uint32_t* dioRo = nullptr;
    std::uint32_t* ssRw = nullptr;
    // Bit l stands for line l.
    std::uint32_t inputMask = 0, outputMask = 0;
    // A line's running number among the inputs or the outputs, or -1 if it has none. The hardware
    // counts inputs and outputs separately, so a line number must pass through these before it
    // selects an input or output.
    std::int32_t inputIndex[dio::kLines] = {}, outputIndex[dio::kLines] = {};
    // Constant high and low sources, used to drive an output by hand. Both must be filled in
    // before the first output is driven.
    IopgSource staticHigh{}, staticLow{};
    // Null until IOManagerInitialize opens the generator; the functions here that use it test it
    // first.
    IopgDevice* device = nullptr;
};
State state;

// Takes a byte offset and returns the live register, so an assignment changes what the host reads
// back. Valid only once the segment pointers are set.
std::uint32_t& dioRw(std::uint32_t offset) {
    return state.dioRw[offset / 4];
}
std::uint32_t& dioRo(std::uint32_t offset) {
    return state.dioRo[offset / 4];
}

// Tells whether an access touches the range [start, start + size). A length of 0 counts as one
// byte, and the sums are 64-bit so that they cannot wrap at the top of the address space. An
// access to 0x100 of 8 bytes meets a range at 0x104 but not one at 0x108.
bool overlaps(std::uint32_t address, std::uint32_t length, std::uint32_t start, std::uint32_t size) {
    const std::uint64_t end = std::uint64_t{address} + std::max<std::uint32_t>(length, 1);
    return address < std::uint64_t{start} + size && end > start;
}

// GenICam LineSource values routed to source signals, all at level; the temperature flag is low-active.
constexpr std::int32_t kLevel = IOPG_ACT_LEVEL_HIGH;
// Entries for counters, timers and user outputs name the first of a run of values; the rest of the
// run follows from the signal count. Two values, ExposureActive and ExposureAndAcquisitionActive,
// share signal 28.
constexpr GenICamSourceMapEntry kLineSources[] = {
    {dio::kLsExposureSensorActive, dio::kLsExposureSensorActive, 9, kLevel},
    {dio::kLsUserOutput0, dio::kLsUserOutput0, 2, kLevel},
    {dio::kLsTimer1Active, dio::kLsTimer1Active, 25, kLevel},
    {dio::kLsCounter1Active, dio::kLsCounter1Active, 22, kLevel},
    {dio::kLsAcquisitionActive, dio::kLsAcquisitionActive, 13, kLevel},
    {dio::kLsFrameTriggerWait, dio::kLsFrameTriggerWait, 14, kLevel},
    {dio::kLsFrameActive, dio::kLsFrameActive, 12, kLevel},
    {dio::kLsLineActive, dio::kLsLineActive, 6, kLevel},
    {dio::kLsReadOutActive, dio::kLsReadOutActive, 7, kLevel},
    {dio::kLsExposureActive, dio::kLsExposureActive, 28, kLevel},
    {dio::kLsExposureAndAcquisitionActive, dio::kLsExposureAndAcquisitionActive, 28, kLevel},
    {dio::kLsTemperatureOutOfRange, dio::kLsTemperatureOutOfRange, 17, kLevel},
    {dio::kLsLogicGateOr1Output, dio::kLsLogicGateOr1Output, 27, kLevel},
    {dio::kLsOff, dio::kLsOff, 1, kLevel},
};
constexpr std::int32_t kLineSourceCount = static_cast<std::int32_t>(std::size(kLineSources));
constexpr std::uint32_t kSrcTempOutOfRange = 17;

void setCaps(std::uint32_t group, std::initializer_list<std::uint32_t> bits) {
    CAPS_SetBits(&g_DeviceCapsStore, group, bits.begin(), static_cast<std::uint32_t>(bits.size()));
}
// A count of 0 sets nothing, which is how a missing signal group stays hidden.
void setCapsRange(std::uint32_t group, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t b = first; b < first + count; ++b)
        CAPS_SetBits(&g_DeviceCapsStore, group, &b, 1);
}

// One bit per value that the table's entries can route, by their source signal.
void SetSrcSigCapabilityBits(const GenICamSourceMapEntry* table, std::int32_t count, std::uint32_t group) {
    for (std::int32_t i = 0; i < count; ++i) {
        const GenICamSourceMapEntry& e = table[i];
        const auto value = static_cast<std::uint32_t>(e.firstValue);
        // 0xFFFFFFFF means that the generator lacks the signal, so it must be ruled out before it
        // is used as a count.
        const std::uint32_t n = ipguGetSrcCount(static_cast<std::uint32_t>(e.sourceSignal));
        switch (e.sourceSignal) {
            case 0:
            case 1:
                // The constant signals need no hardware, so they are offered without a look at the
                // count.
                setCaps(group, {value});
                break;
            case 2:    // user outputs
            case 3:    // software signals
            case 22:   // counter active
            case 23:   // counter end
            case 25:   // timer active
            case 27:   // OR outputs
            case 31:   // RTM outputs
                // Consecutive elements have consecutive values: a count of 2 sets the bits value
                // and value + 1.
                if (n != 0xFFFFFFFF)
                    setCapsRange(group, value, n);
                break;
            case 15:
                // Limited to the lines actually set up as inputs. InitializeDigitalIOHandling must
                // therefore have filled the input mask before this runs.
                if (n != 0xFFFFFFFF)
                    setCapsRange(group, value, std::min<std::uint32_t>(n, std::popcount(state.inputMask)));
                break;
            case 17:
            case 32:
                // A single signal, so one bit however large the count is.
                if (ipguGetSrcNr(static_cast<std::uint32_t>(e.sourceSignal)) != 0xFFFFFFFF && n != 0)
                    setCaps(group, {value});
                break;
            // Other signals, such as 9 and 28 in the line source table, get no bit here; the fixed
            // lists in IOManagerInitialize are set apart from this.
            default:
                break;
        }
    }
}

// Works in two passes. If the FPGA info gives no line capabilities, the first pass makes them up
// from the number of inputs and outputs the generator has. The second reads the capabilities,
// whatever their origin, and gives each usable line its number, its selector bit and its place in
// the masks.
void InitializeDigitalIOHandling() {
    // A negative count is taken as no outputs, and the 0xFFFFFFFF of the inputs below as no
    // inputs.
    const std::uint32_t outputs = static_cast<std::uint32_t>(std::max(ipguGetDstCount(0), 0));
    const std::uint32_t inputCount = ipguGetSrcCount(15);
    const std::uint32_t inputs = inputCount == 0xFFFFFFFF ? 0 : inputCount;
    const auto* info = reinterpret_cast<const std::uint8_t*>(get_fpga_info());
    if (info[fw::fpgainfo::kLineCapabilities] == fw::fpgainfo::kAbsent) {
        std::uint32_t in = 0, out = 0;
        for (std::uint32_t l = 0; l < dio::kLines; ++l) {
            std::uint32_t caps = 0;
            if (l & 4) {
                if (in < inputs) {
                    ++in;
                    caps = dio::kCapsInputLine;
                    dioRw(dio::kLineMode + 4 * l) = dio::kModeInput;
                }
            } else if (out < outputs) {
                ++out;
                caps = dio::kCapsOutputLine;
                dioRw(dio::kLineMode + 4 * l) = dio::kModeOutput;
            }
            // Written for unused lines too, which get 0, so that the second pass skips them.
            dioRo(dio::kLineCapabilities + 4 * l) = caps;
        }
    }
    // Rebuilt from nothing, so a second initialisation does not keep lines from the first.
    state.inputMask = state.outputMask = 0;
    std::fill(std::begin(state.inputIndex), std::end(state.inputIndex), -1);
    std::fill(std::begin(state.outputIndex), std::end(state.outputIndex), -1);
    std::int32_t in = 0, out = 0;
    for (std::uint32_t l = 0; l < dio::kLines; ++l) {
        const std::uint32_t caps = dioRo(dio::kLineCapabilities + 4 * l);
        // The count check holds even if the capabilities claim more outputs than the generator
        // has; the surplus lines keep index -1.
        if ((caps & dio::kCapsOutput) && static_cast<std::uint32_t>(out) < outputs) {
            state.outputMask |= 1u << l;
            // Numbers are given in ascending line order, which ties the first output line to
            // digital output 0.
            state.outputIndex[l] = out++;
            setCaps(dio::kCapsLineSelector, {l});
            dioRw(dio::kLineSource + 4 * l) = dio::kLsOff;
        }
        // Not an else: a line able to do both gets an input and an output number.
        if ((caps & dio::kCapsInput) && static_cast<std::uint32_t>(in) < inputs) {
            state.inputMask |= 1u << l;
            state.inputIndex[l] = in++;
            setCaps(dio::kCapsLineSelector, {l});
        }
        if (state.inputIndex[l] >= 0 || state.outputIndex[l] >= 0)
            FW_DBG(fw::dbg::kInfo, "%s, Line %d: IN %03d OUT %03d\r\n", "InitializeDigitalIOHandling",
                   static_cast<int>(l), static_cast<int>(state.inputIndex[l]),
                   static_cast<int>(state.outputIndex[l]));
    }
}

void printGenerator() {
    // Prints only when the generator debug flag is on and the generator is open.
    const IopgDevice* d = state.device;
    if (!d || !fw::dbgEnabled(kDebugGenerator))
        return;
    dbgOutput("** IOProgrammableGenerator **\r\n");
    dbgOutput("base_address: 0x%08lx\r\n", static_cast<unsigned long>(d->head.base));
    dbgOutput("divisor: %lu\r\n", static_cast<unsigned long>(d->microsecondsPerTick));
    dbgOutput("usersignal_width: %i\r\n", d->userSignalWidth);
    dbgOutput("counter_width: %li\r\n", static_cast<long>(d->counterWidth));
    dbgOutput("delayfifo_width: %li\r\n", static_cast<long>(d->delayFifoWidth));
    dbgOutput("delayfifo_depth: %li\r\n", static_cast<long>(d->delayFifoDepth));
    dbgOutput("Number IN_Type1: %i ( DigIn0, DigIn1, TempOutOfRange, TimeStampTick, RB0, RB1, RB2, RB3 )\r\n",
              d->in1Count);
    dbgOutput("Number IN_Type2: %i ( SensCtrlOutputs )\r\n", d->in2Count);
    dbgOutput("Number IN_Type3: %i ( HRTC )\r\n", d->in3Count);
    dbgOutput("Number OUT_Type1: %i ( DigOut0, DigOut1, DigOut2, DigOut3, TimeStampReset)\r\n", d->out1Count);
    dbgOutput("Number OUT_Type2: %i ( SensCtrlInputs )\r\n", d->out2Count);
    dbgOutput("Number OUT_Type3: %i ( HRTC )\r\n", d->out3Count);
    dbgOutput("number_trigger_delay: %i\r\n", d->delayCount);
    // The split into 4 counters and 2 timers is fixed text; only the total comes from the device.
    dbgOutput("Number CounterAndTimer: %i (Counter: %i Timer: %i)\r\n", d->counterCount, 4, 2);
}

// Limited to the number of value registers, so that loops over the result stay inside the register
// block.
std::uint32_t userOutputCount() {
    const std::uint32_t n = ipguGetSrcCount(2);
    return n == 0xFFFFFFFF ? 0 : std::min<std::uint32_t>(n, dio::kUserOutputs);
}

void driveUserOutput(std::uint32_t u, bool high) {
    if (!state.device)
        return;
    // A copy, because the call takes a pointer and the stored constant must stay as it is.
    IopgSource source = high ? state.staticHigh : state.staticLow;
    // User outputs start at the number of signal 2, so u is an offset from there. A failure is
    // logged and not passed on.
    const std::int32_t status =
        Iopg_SetUserOutput(state.device, ipguGetSrcNr(2) + u, &source, IOPG_ACT_LEVEL_HIGH);
    if (status != 0)
        dbgOutput("%s, %s", "SetUserOutputs", Iopg_ParseErrorCode(status));
}

void SetUserOutputs() {
    FW_DBG(fw::dbg::kInfo, "%s, 0x%02x\r\n", "SetUserOutputs", dioRw(dio::kUserOutputValueAll));
    for (std::uint32_t u = 0; u < userOutputCount(); ++u) {
        // Any nonzero value counts as high.
        const std::uint32_t value = dioRw(dio::kUserOutputValue + 4 * u);
        FW_DBG(fw::dbg::kInfo, "%s, UserOutputValue[%d] %d\r\n", "SetUserOutputs", static_cast<int>(u),
               static_cast<int>(value));
        driveUserOutput(u, value != 0);
    }
}

// Routes one line from its mode, source and inverter registers and returns 0, or -1 if nothing
// could be routed. It rereads all three registers on each call, so it can be repeated after a
// change to any one of them.
std::int32_t SetLineSource(std::uint32_t l) {
    if (l >= dio::kLines || !state.device)
        return -1;
    IopgSource source{};
    if (dioRw(dio::kLineMode + 4 * l) == dio::kModeOutput) {
        const auto value = static_cast<std::int32_t>(dioRw(dio::kLineSource + 4 * l));
        const GenICamSourceMapEntry* entry = nullptr;
        std::uint32_t element = 0;
        // Yields the table entry and the element within its run; an unknown value leaves the
        // present routing alone.
        if (ipguGetSrcSigNr(value, kLineSources, kLineSourceCount, &entry, &element) != 0) {
            fw::dbgError("%s Unknown LineSource[%i] = %i\r\n", "SetLineSource", static_cast<int>(l),
                         static_cast<int>(value));
            return -1;
        }
        // The low-active temperature flag starts from level 1, the other signals from 0, and the
        // inverter flips either. An inverted temperature flag thus ends at 0, an inverted timer
        // signal at 1.
        std::uint8_t level = entry->sourceSignal == static_cast<std::int32_t>(kSrcTempOutOfRange) ? 1 : 0;
        if (dioRw(dio::kLineInverter + 4 * l) != 0)
            level ^= 1;
        if (ipguGetSrcDef(&source, static_cast<std::uint32_t>(entry->sourceSignal), element, level) != 0)
            return -1;
    } else {
        // A line not in output mode needs work only if it could also be an output: its output side
        // is then tied to constant low. A pure input has nothing to route and returns -1.
        const std::uint32_t caps = dioRo(dio::kLineCapabilities + 4 * l);
        if ((caps & (dio::kCapsInput | dio::kCapsOutput)) != (dio::kCapsInput | dio::kCapsOutput))
            return -1;
        source = state.staticLow;
    }
    // Becomes 0xFFFFFFFF for a line without an output number; the sign test below keeps that from
    // being used.
    const auto number = static_cast<std::uint32_t>(state.outputIndex[l]);
    FW_DBG(fw::dbg::kInfo, "%s, Iopg_ConfigureOutput() dst: type %d num %d, src: type %d num %d\r\n",
           "SetLineSource", static_cast<int>(IOPG_DST_TYPE_OUT_1), static_cast<int>(number),
           static_cast<int>(source.type), static_cast<int>(source.number));
    std::uint32_t type = IOPG_DST_TYPE_OUT_1, first = 0;
    // Preset to an error, so that a line without an output or destination reaches the same report
    // as a failed configuration.
    std::int32_t status = IOPG_ERR_DST_NUMBER;
    if (state.outputIndex[l] >= 0 && ipguGetDstDef(&type, &first, 0, number) == 0)
        status = Iopg_ConfigureOutput(state.device, type, first, &source);
    if (status != 0) {
        fw::dbgError("%s, line %d: %d%s", "SetLineSource", static_cast<int>(l), static_cast<int>(status),
                     Iopg_ParseErrorCode(status));
        return -1;
    }
    return 0;
}

// Goes through the lines that have a selector bit. Results are ignored, so one line that cannot be
// routed does not stop the rest.
void SetLineSourceAllIOs() {
    for (std::uint32_t l = 0; l < dio::kLines; ++l)
        if (CAPS_ReadBit(&g_DeviceCapsStore, dio::kCapsLineSelector, l) == 1)
            SetLineSource(l);
}

// Ticks of the debouncer's IO clock; a time beyond its 19-bit field takes the longest it has.
std::uint32_t debounceTicks(std::uint32_t microseconds) {
    // Widened before the multiplication; in 32 bits a large time could wrap to a short one and
    // escape the limit.
    const std::uint64_t ticks = std::uint64_t{microseconds} * fw::VARIANT_IO_TICKS_PER_US;
    return ticks > dio::kDebounceMaxTicks ? dio::kDebounceMaxTicks : static_cast<std::uint32_t>(ticks);
}

void SetDebouncer() {
    for (std::uint32_t l = 0; l < dio::kLines; ++l) {
        // The times are stored by line number, but the debouncer is addressed by input number.
        const std::int32_t k = state.inputIndex[l];
        if (k < 0)
            continue;
        const std::uint32_t rising = dioRw(dio::kDebounceRising + 4 * l);
        const std::uint32_t falling = dioRw(dio::kDebounceFalling + 4 * l);
        const std::uint32_t r = debounceTicks(rising), f = debounceTicks(falling);
        // Each input has two registers, rising then falling, 8 bytes in all: input 1 uses offsets
        // 8 and 12.
        iostream_converter_write(dio::kDebouncerRegisters + 8 * static_cast<std::uint32_t>(k), r);
        iostream_converter_write(dio::kDebouncerRegisters + 8 * static_cast<std::uint32_t>(k) + 4, f);
        FW_DBG(fw::dbg::kIo, "%s, line[%d]: rising %dus (reg: %d), falling %dus (reg: %d)\r\n", "SetDebouncer",
               static_cast<int>(l), static_cast<int>(rising), static_cast<int>(r), static_cast<int>(falling),
               static_cast<int>(f));
    }
}

// The lines a write of [address, address + length) touches in the per-line block at `block`.
void forEachLine(std::uint32_t address, std::uint32_t length, std::uint32_t block, void (*apply)(std::uint32_t)) {
    for (std::uint32_t l = 0; l < dio::kLines; ++l)
        if (overlaps(address, length, dio::kDioRw + block + 4 * l, 4))
            apply(l);
}

// Samples the pins once and spreads the result over the per-line status registers and the combined
// one. It must run before the host's read is answered, or the host sees the previous sample.
void DigIOReadUpdate() {
    if (!state.device)
        return;
    FW_DBG(fw::dbg::kInfo, "+%s\r\n", "DigIOReadUpdate");
    // Inputs arrive in the upper 16 bits, outputs in the lower 16.
    const std::uint32_t levels = Iopg_ReadDigitalInOuts(state.device);
    const std::uint32_t firstIn = ipguGetSrcNr(15), firstOut = static_cast<std::uint32_t>(ipguGetDstNr(0));
    // Moves the first digital input to bit 0. With a first number of 1, upper bits 0110 become
    // 0011, so the first two inputs are high. A number of 16 or more, as an error value would be,
    // shifts by nothing instead of by too much.
    std::uint32_t in = (levels >> 16) >> (firstIn < 16 ? firstIn : 0);
    std::uint32_t out = (levels & 0xFFFF) >> (firstOut < 16 ? firstOut : 0);
    FW_DBG(fw::dbg::kInfo, "inread = 0x%x | outread = 0x%x\r\n", in, out);
    std::uint32_t all = 0;
    for (std::uint32_t l = 0; l < dio::kLines; ++l) {
        std::uint32_t level = 0;
        // Each input line takes the next bit, in the ascending order in which the numbers were
        // given. The shift happens only for lines that use a bit, so gaps between the lines do no
        // harm.
        if (state.inputMask >> l & 1) {
            level = in & 1;
            in >>= 1;
        } else if (state.outputMask >> l & 1) {
            level = out & 1;
            out >>= 1;
        }
        // Lines that are neither input nor output report 0.
        dioRo(dio::kLineStatus + 4 * l) = level;
        all |= level << l;
    }
    dioRo(dio::kLineStatusAll) = all;
    FW_DBG(fw::dbg::kInfo, "-%s, LineStatusAll = 0x%08x\n", "DigIOReadUpdate", all);
}

// Drives the selected software signal high and then low. The result is 0 only if the selector is
// in range and both steps succeed; the error code is preset for all other cases.
std::uint32_t softwareSignalPulse() {
    const std::uint32_t s = state.ssRw[dio::kSoftwareSignalSelector / 4];
    const std::uint32_t signals = ipguGetSrcCount(3);
    std::uint32_t status = kGenCpGenericError;
    if (signals != 0xFFFFFFFF && s < signals && state.device) {
        // Software signals share the user output call but begin at the number of signal 3.
        const std::uint32_t user = ipguGetSrcNr(3) + s;
        IopgSource high = state.staticHigh, low = state.staticLow;
        if (Iopg_SetUserOutput(state.device, user, &high, IOPG_ACT_LEVEL_HIGH) == 0 &&
            Iopg_SetUserOutput(state.device, user, &low, IOPG_ACT_LEVEL_HIGH) == 0)
            status = 0;
    }
    // Done after a failure as well, so the register does not keep the value the host wrote.
    state.ssRw[dio::kSoftwareSignalPulse / 4] = 0xFFFFFFFF;
    return status;
}

}  // namespace

std::uint32_t IOManagerInitialize(void) {
    // Every segment is checked before the first pointer is stored, so a missing one is reported by
    // name instead of showing up later as a null pointer.
    for (const Segment& s : kSegments) {
        if (!DM_GetSegmentAddress(s.address)) {
            fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n",
                         "IOManagerInitialize", __LINE__, s.name, s.address);
            osFatalError("IOManagerInitialize", __LINE__);
        }
    }
    state.cntTim = static_cast<std::uint32_t*>(DM_GetSegmentAddress(dio::kCntTimRw));
    state.commonRo = static_cast<std::uint32_t*>(DM_GetSegmentAddress(fw::reg::kCommonReadOnly));
    state.dioRw = static_cast<std::uint32_t*>(DM_GetSegmentAddress(dio::kDioRw));
    state.dioRo = static_cast<std::uint32_t*>(DM_GetSegmentAddress(dio::kDioRo));
    state.ssRw = static_cast<std::uint32_t*>(DM_GetSegmentAddress(dio::kSsRw));
    // Signal 1 is the constant low that LineSource Off also routes to, and signal 0 is the
    // constant high. Both are fetched before anything below can drive an output.
    ipguGetSrcDef(&state.staticLow, 1, 0, 0);
    ipguGetSrcDef(&state.staticHigh, 0, 0, 0);
    state.device = Iopg_Open("/dev/io_machinery_0");

    // These lists are fixed. Bits that depend on how many signals the generator has are worked out
    // further down from the source tables.
    setCaps(dio::kCapsLineSource, {0, 1, 21, 11, 12, 25, 26, 22, 23, 24, 28, 29, 30, 31, 33});
    setCaps(dio::kCapsTriggerSource, {22, 23, 20, 21, 24, 25, 30, 31, 32, 33, 60});
    setCaps(dio::kCapsCounterEventSource, {0, 2, 3, 5, 6, 7, 8, 37, 38, 43, 44, 46, 47, 48, 49});
    setCaps(dio::kCapsCounterResetSource, {0, 2, 3, 5, 6, 7, 8, 37, 38, 46, 47, 48, 49});
    setCaps(dio::kCapsCounterTriggerSource, {0, 2, 3, 5, 6, 7, 8, 37, 38, 43, 44, 45, 46, 47, 49});
    setCapsRange(dio::kCapsCounterSelector, 0, dio::kCounters);
    setCapsRange(dio::kCapsTimerSelector, 0, dio::kTimers);
    setCaps(dio::kCapsTimerTriggerSource, {0, 2, 3, 6, 7, 8, 9, 38, 39, 44, 45, 46, 47});

    // Needs the segments and reads the signal counts; it must come before the source tables are
    // processed, because they use its input mask.
    InitializeDigitalIOHandling();
    setCapsRange(dio::kCapsUserOutputSelector, 0, userOutputCount());
    fw::ctr::initializeTriggerRegisters();

    const std::uint32_t software = ipguGetSrcCount(3);
    // Without software signals the selector stays empty; otherwise at most two signals are
    // offered.
    if (software != 0xFFFFFFFF && software != 0) {
        setCaps(dio::kCapsSoftwareSignalSelector, {0, 1});
        setCapsRange(dio::kCapsSoftwareSignals, 0, std::min<std::uint32_t>(software, 2));
    }
    setCapsRange(dio::kCapsLogicGateAndSelector, 0, 4);
    setCapsRange(dio::kCapsLogicGateOrSelector, 0, 4);
    setCaps(dio::kCapsLogicGateAndSource1, {0, 17, 37, 38, 39, 40});
    using fw::ctr::Table;
    // Each table brings its own capability group, so the same rules serve triggers, timers,
    // counters and logic gates.
    for (Table t : {Table::Trigger, Table::TimerTrigger, Table::CounterTrigger, Table::CounterEvent,
                    Table::CounterReset, Table::AndSource, Table::OrSource}) {
        const fw::ctr::SourceTable table = fw::ctr::sourceTable(t);
        SetSrcSigCapabilityBits(table.entries, table.count, table.capsGroup);
    }
    // The second AND source and OR sources 2 to 4 offer what the first does.
    CAPS_CopyGroupValues(&g_DeviceCapsStore, fw::ctr::kCapsLogicGateAndSource2, dio::kCapsLogicGateAndSource1, 2);
    // The copies must stay behind the loop above, since a copy takes only what the group holds at
    // that moment.
    for (std::uint32_t group : {fw::ctr::kCapsLogicGateOrSource2, fw::ctr::kCapsLogicGateOrSource3,
                                fw::ctr::kCapsLogicGateOrSource4})
        CAPS_CopyGroupValues(&g_DeviceCapsStore, group, fw::ctr::kCapsLogicGateOrSource1, 1);
    SetSrcSigCapabilityBits(kLineSources, kLineSourceCount, dio::kCapsLineSource);

    printGenerator();
    // The full 32-bit range is reported as the highest counter value.
    state.commonRo[dio::kCroCounterMaximum / 4] = 0xFFFFFFFF;
    // A count of 0 or a negative one means there is no such destination, and the call is left out.
    if (ipguGetDstCount(1) > 0)
        ConnectTriggerLine(1, -1, -1, 0);
    // These run last, when the generator, the segments and the capability bits are in place.
    CounterUpdate();
    TimerUpdate();
    ANDORMatrixUpdate();
    return 0;
}

// Applies a write to the digital IO segment. Each block is tested on its own, not as alternatives,
// because a single write may span several of them.
std::uint32_t IOM_DigIOWriteUpdate(std::uint32_t address, std::uint32_t length) {
    static constexpr const char* kFn = "IOM_DigIOWriteUpdate";
    if (overlaps(address, length, dio::kDioRw + dio::kUserOutputValueAll, 4)) {
        FW_DBG(fw::dbg::kInfo, "%s, UPDATE: UserOutputValueAll\r\n", kFn);
        std::uint32_t& all = dioRw(dio::kUserOutputValueAll);
        const std::uint32_t mask = dioRw(dio::kUserOutputValueAllMask);
        for (std::uint32_t u = 0; u < dio::kUserOutputs; ++u) {
            std::uint32_t& value = dioRw(dio::kUserOutputValue + 4 * u);
            // Bits under the mask go from the combined register to the single ones; the others are
            // put back from the single ones. With combined 0011, mask 0001 and both outputs at 0,
            // output 0 becomes 1 and the combined register ends at 0001.
            if (mask >> u & 1)
                value = all >> u & 1;
            else
                all = (all & ~(1u << u)) | (value ? 1u << u : 0);
        }
        SetUserOutputs();
    }
    if (overlaps(address, length, dio::kDioRw + dio::kUserOutputValue, 4 * dio::kUserOutputs)) {
        FW_DBG(fw::dbg::kInfo, "%s, UPDATE: UserOutputValues\r\n", kFn);
        // The opposite direction: the single registers win and the combined one is rebuilt from
        // them, without regard to the mask.
        std::uint32_t all = 0;
        for (std::uint32_t u = 0; u < dio::kUserOutputs; ++u)
            all |= (dioRw(dio::kUserOutputValue + 4 * u) ? 1u : 0u) << u;
        dioRw(dio::kUserOutputValueAll) = all;
        SetUserOutputs();
    }
    // Rewrites the debounce times of all inputs, not just of the line that was touched.
    if (overlaps(address, length, dio::kDioRw + dio::kDebounceRising, 8 * dio::kLines))
        SetDebouncer();
    const bool mode = overlaps(address, length, dio::kDioRw + dio::kLineMode, 4 * dio::kLines);
    const bool source = overlaps(address, length, dio::kDioRw + dio::kLineSource, 4 * dio::kLines);
    const bool inverter = overlaps(address, length, dio::kDioRw + dio::kLineInverter, 4 * dio::kLines);
    if (mode || source || inverter) {
        // While this flag is 1, the written range is not relied on: all selectable lines are
        // routed from their current registers.
        if (state.commonRo[fw::reg::cro::kRegistersStreaming / 4] == 1) {
            FW_DBG(fw::dbg::kInfo, "%s, UPDATE: SetLineSource\r\n", kFn);
            SetLineSourceAllIOs();
        } else {
            // Every written line is routed, in address order.
            const auto route = [](std::uint32_t l) { SetLineSource(l); };
            // A write over more than one block may route a line repeatedly. As SetLineSource reads
            // all three registers each time, the repeats end in the same routing.
            if (mode) {
                FW_DBG(fw::dbg::kInfo, "%s, UPDATE: SetLineSource = LineMode\r\n", kFn);
                forEachLine(address, length, dio::kLineMode, route);
            }
            if (source) {
                FW_DBG(fw::dbg::kInfo, "%s, UPDATE: SetLineSource = LineSource\r\n", kFn);
                forEachLine(address, length, dio::kLineSource, route);
            }
            if (inverter) {
                FW_DBG(fw::dbg::kInfo, "%s, UPDATE: SetLineSource = LineInverter\r\n", kFn);
                forEachLine(address, length, dio::kLineInverter, route);
            }
        }
    }
    return 0;
}

std::uint32_t IOManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                              DmUpdateContext*) {
    // Nothing can be handled before IOManagerInitialize has set the segment pointers.
    if (!state.dioRw)
        return 0;
    std::uint32_t status = 0;
    const bool write = reason == kDmReasonWrite;
    // Stands before the chain below, so a pulse is sent even if the same write also reaches
    // another segment. Its status is returned unless the software trigger branch returns first.
    if (write && overlaps(address, length, dio::kSsRw + dio::kSoftwareSignalPulse, 4))
        status = softwareSignalPulse();
    // The first matching branch takes the access, so one that spans two of these segments is
    // handled for the earlier branch alone.
    if (overlaps(address, length, fw::reg::kAcRw, dio::kAcRwSize) ||
        overlaps(address, length, fw::reg::kKzW, dio::kKzWSize)) {
        // The trigger's own result replaces the status; reads of these segments need no work.
        if (write)
            return static_cast<std::uint32_t>(SoftwareTriggerUpdate());
    } else if (overlaps(address, length, dio::kCntTimRw, dio::kCntTimRwSize) ||
               overlaps(address, length, dio::kCounterValueAtReset, dio::kCounterValueAtResetSize)) {
        // Any reason other than a write takes the read path here, while the digital IO branches
        // test for a read explicitly.
        if (write) {
            FW_DBG(fw::dbg::kInfo, "%s CNTTIM w data: 0x%08x\r\n", kManager, 0u);
            CounterTimerUpdate(address, length);
            CounterResetUpdate();
            TimerResetUpdate();
        } else {
            FW_DBG(fw::dbg::kInfo, "%s CNTTIM r data: 0x%08x\r\n", kManager, 0u);
            CounterTimerRead();
        }
    } else if (overlaps(address, length, fw::reg::kAdvRw, dio::kAdvRwSize)) {
        if (write) {
            FW_DBG(fw::dbg::kInfo, "%s ADV w data: 0x%08x\r\n", kManager, 0u);
            ANDORMatrixUpdate();
        }
    } else if (overlaps(address, length, dio::kDioRo, dio::kDioRoSize)) {
        if (reason == kDmReasonRead)
            DigIOReadUpdate();
    } else if (overlaps(address, length, dio::kDioRw, dio::kDioRwSize)) {
        // The logged word is fetched only if four bytes from the address lie inside the segment;
        // otherwise 0 is printed.
        FW_DBG(fw::dbg::kInfo, "%s DIO_RW %s data: 0x%08x\r\n", kManager, write ? "w" : "r",
               address >= dio::kDioRw && address - dio::kDioRw + 4 <= dio::kDioRwSize
                   ? dioRw(address - dio::kDioRw)
                   : 0u);
        if (write)
            IOM_DigIOWriteUpdate(address, length);
        else if (reason == kDmReasonRead)
            DigIOReadUpdate();
    }
    return status;
}

// Both functions are registered even if the first attempt fails, and -1 tells that at least one
// did.
std::int32_t RegisterIOManager(std::uint8_t) {
    const std::int32_t init = DM_RegisterInitializeFunction(kManager, IOManagerInitialize);
    const std::int32_t update = DM_RegisterUpdateFunction(kManager, IOManagerUpdate);
    return init != 0 || update != 0 ? -1 : 0;
}

std::int32_t UnregisterIOManager(void) {
    // Both removals are attempted, so a failure of the first does not leave the update function
    // behind.
    const std::int32_t init = DM_UnregisterInitializeFunction(kManager);
    const std::int32_t update = DM_UnregisterUpdateFunction(kManager);
    return init != 0 || update != 0 ? -1 : 0;
}

// The lines found usable as input or output; 0 before initialisation.
std::uint32_t GetLineMask(void) {
    const std::uint32_t mask = state.inputMask | state.outputMask;
    FW_DBG(fw::dbg::kInfo, "%s, 0x%08x\r\n", "GetLineMask", mask);
    return mask;
}

void IOM_SetUserOutputsFromGenICamRegs(void) {
    if (state.dioRw)
        SetUserOutputs();
}

// Touches only outputs that are in the mask and differ between old and new. Old 0101, new 0110 and
// mask 0011 set output 0 low and output 1 high, and leave output 2 alone.
void IOM_SetUserOutputsFromSequencer(std::uint32_t oldBits, std::uint32_t newBits, std::uint32_t mask) {
    if (!state.dioRw)
        return;
    for (std::uint32_t u = 0; u < userOutputCount(); ++u) {
        const std::uint32_t bit = 1u << u;
        if (!(mask & bit) || ((oldBits ^ newBits) & bit) == 0)
            continue;
        const bool high = (newBits & bit) != 0;
        // The register follows the output, so a later SetUserOutputs drives the same level again.
        dioRw(dio::kUserOutputValue + 4 * u) = high ? 1 : 0;
        driveUserOutput(u, high);
    }
}

namespace {
// Takes the number of a digital output, without the mapping through outputIndex that SetLineSource
// applies. An unknown number is ignored.
void driveDigitalOutput(std::uint32_t line, bool high) {
    std::uint32_t type = 0, number = 0;
    if (!state.device || ipguGetDstDef(&type, &number, 0, line) != 0)
        return;
    IopgSource source = high ? state.staticHigh : state.staticLow;
    Iopg_ConfigureOutput(state.device, type, number, &source);
}
}  // namespace

// Goes past the LineSource register, which keeps its value; the forced level lasts until the
// output is next configured, for instance by SetLineSource.
void IOM_GenerateHighForDebugging(std::uint32_t line) {
    driveDigitalOutput(line, true);
}
void IOM_GenerateLowForDebugging(std::uint32_t line) {
    driveDigitalOutput(line, false);
}
