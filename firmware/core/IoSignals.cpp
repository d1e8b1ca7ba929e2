/*
 * Translates the camera's logical signals into block types and numbers of the IO generator, and
 * turns the generator's interrupts into events and PPS callbacks. ipguInitIoPrgGen opens and
 * resets the core and builds the signal tables from its build parameters and the FPGA info bytes;
 * the lookups then read those tables to fill the arguments of driver calls. ipguConfigInterrupt
 * selects which interrupts are enabled and which are reported, and ipguInterruptHandler filters,
 * stamps and forwards them. Register threads and the interrupt thread share the masks, the frame
 * id and the acquisition flag through atomics. Initialisation has to precede
 * RegisterIpguIRHandler, which hands over the device pointer.
 */
#include "firmware/core/IoSignals.h"

#include <algorithm>

#include "firmware/core/AtUnload.h"
#include "firmware/core/CallbackManager.h"
#include "firmware/core/EventCtrlManager.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/FpgaInfo.h"
#include "firmware/core/InterruptThread.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/TimeSync.h"
#include "firmware/sensors/SensorServices.h"

// Null until ipguInitIoPrgGen has opened the core, and null again if a later open fails. It is a
// plain pointer, so it has to be set before other threads start to use these functions.
IopgDevice* g_pIoProgGenHandle = nullptr;

namespace {
constexpr std::int32_t kPpsSlots = 3;
CallbackManager* ppsCallbacks = nullptr;  // made once at the first initialisation
// The lambda reads ppsCallbacks when it runs and not when it is built, so it deletes the manager
// that the initialisation made later, or passes null if there was none.
fw::AtUnload ppsCallbacksAtUnload{[] { cbmDeleteCallbackMgr(ppsCallbacks); }};
IpguPpsRecord ppsRecord{};  // interrupt thread only
}  // namespace

// Hands out the live record and not a copy. The next PPS edge overwrites it, so read it inside a
// PPS callback, which runs on the thread that writes it.
const IpguPpsRecord* ipguGetPpsRecord(void) {
    return &ppsRecord;
}

namespace {

// Means "no number" in the signal tables. Cast to a signed type it is -1, which is how
// ipguGetDstNr reports it and how ipguSetDstNr can store it.
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::uint32_t kDebugSignals = 0x200;

// Describes one block of the generator: its source type, the number of instances and the signals
// each instance has. ipguGetSrcDef checks the final number against these limits.
struct SrcDesc {
    std::uint32_t type, count, subCount;
};
struct DstDesc {
    std::uint32_t type, count;
};
// A logical signal covers count consecutive elements that begin at number. Index i selects number
// + i, or sub + i if itSubNr is set; the tables built here leave itSubNr 0, so their signals step
// through instance numbers.
struct SrcSignal {
    const char* name;
    const SrcDesc* desc;
    std::uint32_t number, sub, count, itSubNr;
};
struct DstSignal {
    const char* name;
    const DstDesc* desc;
    std::uint32_t number, count;
};

// Descriptors, in the order of the table above the signals.
enum : std::uint32_t {
    kStaticHigh,
    kStaticLow,
    kUser,
    kActionIn,
    kSensorOut,
    kInputs,
    kDelays,
    kCounters,
    kAnds,
    kOrs,
    kEncoder,
    kSrcDescCount
};
enum : std::uint32_t { kOut1, kOut2, kOut3, kDstDescCount };
SrcDesc srcDescs[kSrcDescCount];
DstDesc dstDescs[kDstDescCount];
// Destination numbers are set by the sensor layer on its own thread; the rest is built once at create.
SrcSignal srcSignals[kIpguSrcSignalCount];
// Static storage starts zeroed, so until GenSignalArrays has run each desc is null and the lookups
// fail instead of returning element 0.
DstSignal dstSignals[kIpguDstSignalCount];

// The position in this list is the signal number, so the order must agree with the first argument
// of the source() calls in fillTables. The last entry is null, and ipguGetSrcSigName replaces it
// with a fallback text.
constexpr const char* kSrcNames[kIpguSrcSignalCount] = {"srcSigStaticHigh",
                                                        "srcSigStaticLow",
                                                        "srcSigUser",
                                                        "srcSigSoftwareSignal",
                                                        "srcSigUserSensorReadyForTrigger",
                                                        "srcSigUserTriggerFrameStart",
                                                        "srcSigSensorLineValid",
                                                        "srcSigSensorFrameValid",
                                                        "srcSigSensorIntegration",
                                                        "srcSigSensorExposure",
                                                        "srcSigSensorReadyForTrigger",
                                                        "srcSigSensorStreamingInProgress",
                                                        "srcSigSensorFrameActive",
                                                        "srcSigSensorAcquisitionActive",
                                                        "srcSigUserSensorReadyForTrigger",
                                                        "srcSigDigIn",
                                                        "srcSigActionIn",
                                                        "srcSigTempOutOfRange",
                                                        "srcSigTimeStampTick",
                                                        "srcSigDelayTimer",
                                                        "srcSigDelayTrigger",
                                                        "srcSigCounterStart",
                                                        "srcSigCounterActive",
                                                        "srcSigCounterEnd",
                                                        "srcSigTimerStart",
                                                        "srcSigTimerActive",
                                                        "srcSigTimerEnd",
                                                        "srcSigAndOr",
                                                        "srcSigExposureAndAcquisition",
                                                        "srcSigFrameAndAcquisiton",
                                                        "srcSigTimeStampReset",
                                                        "srcSigRTMOut",
                                                        "srcSigEncoder",
                                                        nullptr};
// Indexed like the source names: the position must agree with the first argument of the
// destination() calls.
constexpr const char* kDstNames[kIpguDstSignalCount] = {"dstSigDigitalOut",
                                                        "dstSigTimeStampReset",
                                                        "dstSigTriggerFrameStart",
                                                        "dstSigTriggerAcquisitionStart",
                                                        "dstSigTriggerAcquisitionEnd",
                                                        "dstSigSequencerReady",
                                                        "dstSigTriggerFrameBuffer0",
                                                        "dstSigTriggerFrameBuffer1",
                                                        "dstSigRTMInput",
                                                        "dstSigXLampFlash",
                                                        "dstSigXLampCfg"};

// An info byte can hold a marker in place of a value. Test it here before using the byte as a
// count or number, or the marker would be taken for a real one.
bool present(std::uint8_t byte) {
    return byte != fw::fpgainfo::kAbsent;
}
std::uint32_t numberOrNone(std::uint8_t byte) {
    return present(byte) ? byte : kNone;
}

// Sets the limits of each block. The static sources and the encoder have a fixed single instance,
// while the others take their count from the device.
void buildDescriptors(const IopgDevice* d) {
    srcDescs[kStaticHigh] = {IOPG_SRC_TYPE_STATIC_1, 1, 1};
    srcDescs[kStaticLow] = {IOPG_SRC_TYPE_STATIC_0, 1, 1};
    srcDescs[kUser] = {IOPG_SRC_TYPE_USER, d->userSignalWidth, 1};
    srcDescs[kActionIn] = {IOPG_SRC_TYPE_IN_4, d->in4Count, 1};
    srcDescs[kSensorOut] = {IOPG_SRC_TYPE_IN_2, d->in2Count, 1};
    srcDescs[kInputs] = {IOPG_SRC_TYPE_IN_1, d->in1Count, 1};
    srcDescs[kDelays] = {IOPG_SRC_TYPE_DELAY, d->delayCount, 1};
    // Each counter offers three signals. fillTables uses sub number 0 for start, 1 for end and 2
    // for active.
    srcDescs[kCounters] = {IOPG_SRC_TYPE_COUNTER, d->counterCount, 3};
    srcDescs[kAnds] = {IOPG_SRC_TYPE_AND, d->andCount, 1};
    srcDescs[kOrs] = {IOPG_SRC_TYPE_OR, d->orCount, 1};
    srcDescs[kEncoder] = {IOPG_SRC_TYPE_ENCODER, 1, 1};
    dstDescs[kOut1] = {IOPG_DST_TYPE_OUT_1, d->out1Count};
    dstDescs[kOut2] = {IOPG_DST_TYPE_OUT_2, d->out2Count};
    dstDescs[kOut3] = {IOPG_DST_TYPE_OUT_3, d->out3Count};
}

// Stores a pointer to the shared descriptor, so a signal follows its block's limits. The last
// field, itSubNr, is set to 0.
void source(std::uint32_t s, std::uint32_t desc, std::uint32_t number, std::uint32_t sub,
            std::uint32_t count) {
    srcSignals[s] = {kSrcNames[s], &srcDescs[desc], number, sub, count, 0};
}
void destination(std::uint32_t s, std::uint32_t desc, std::uint32_t number, std::uint32_t count) {
    dstSignals[s] = {kDstNames[s], &dstDescs[desc], number, count};
}

// Lays out the logical signals from d, what the core was built with, and f, the FPGA info as raw
// bytes. Several entries depend on ones above them, so keep the order.
void fillTables(const IopgDevice* d, const std::uint8_t* f) {
    namespace fi = fw::fpgainfo;
    // Clears the whole table first. A signal that gets no source() call below keeps a null desc
    // and is refused by the lookups.
    for (std::uint32_t s = 0; s < kIpguSrcSignalCount; ++s)
        srcSignals[s] = {kSrcNames[s], nullptr, 0, 0, 0, 0};
    const std::uint32_t users = present(f[fi::kUserOutputs]) ? f[fi::kUserOutputs] : 0;
    // Software signals are numbered after the user outputs, so without a valid user output count
    // they have no starting point and their count becomes 0.
    const std::uint32_t software =
        present(f[fi::kUserOutputs]) && present(f[fi::kSoftwareSignals]) ? f[fi::kSoftwareSignals] : 0;
    source(0, kStaticHigh, 0, 0, 1);
    source(1, kStaticLow, 0, 0, 1);
    source(2, kUser, 0, 0, users);
    source(3, kUser, users, 0, software);
    // Three more user signals follow the user outputs and software signals. With 3 user outputs
    // and 4 software signals the software signals are 3 to 6, signal 30 takes 7, signal 4 takes 8
    // and signal 5 takes 9, so the width must be at least 3 + 4 + 3 = 10.
    const bool userReady = d->userSignalWidth >= users + software + 3;
    if (userReady) {
        source(4, kUser, users + software + 1, 0, 1);
        source(5, kUser, users + software + 2, 0, 1);
        source(30, kUser, users + software, 0, 1);
    } else {
        // The descriptor stays set but the count is 0, so each index is refused. The missing
        // number also makes ipguWaitForTriggerReadySignal return at once instead of polling.
        source(4, kUser, kNone, 0, 0);
        source(5, kUser, kNone, 0, 0);
        source(30, kUser, kNone, 0, 0);
    }
    source(6, kSensorOut, 0, 0, 1);
    source(7, kSensorOut, 1, 0, 1);
    source(8, kSensorOut, 2, 0, 1);
    source(9, kSensorOut, 3, 0, 1);
    // The third argument is the input of the sensor group and does not follow the signal order:
    // signal 10 reads input 5 and signal 11 reads input 4.
    source(10, kSensorOut, 5, 0, 1);
    source(11, kSensorOut, 4, 0, 1);
    source(12, kSensorOut, 6, 0, 1);
    source(13, kSensorOut, 9, 0, 1);
    // Copies a finished entry, so it must stay below the lines that fill 4 and 10. It takes the
    // user signal that mirrors the sensor's ready level if there is room for one, else the
    // sensor's own signal.
    srcSignals[14] = userReady ? srcSignals[4] : srcSignals[10];
    const std::uint8_t firstInput = f[fi::kFirstInputSource];
    source(15, kInputs, numberOrNone(firstInput), 0, present(firstInput) ? f[fi::kDigitalInputs] : 0);
    // Count 0 keeps the signal known by name and type while ipguGetSrcDef refuses each index.
    source(16, kActionIn, 0, 0, 0);
    source(17, kInputs, numberOrNone(f[fi::kTemperatureSource]), 0,
           present(f[fi::kTemperatureSource]) ? 1 : 0);
    source(18, kInputs, numberOrNone(f[fi::kTimestampTickSource]), 0,
           present(f[fi::kTimestampTickSource]) ? 1 : 0);
    const std::uint32_t timers = present(f[fi::kTimers]) ? f[fi::kTimers] : 0;
    // The info bytes may promise more timers than the core has delays, so the smaller value
    // counts: 4 timers on 3 delays give 3.
    const std::uint32_t delays = std::min<std::uint32_t>(timers, d->delayCount);
    source(19, kDelays, delays ? 0 : kNone, 0, delays);
    // The trigger delay is the one after the timer delays. With 2 timers and 3 delays it is number
    // 2; if the timers use up the delays, its number equals delayCount and ipguGetSrcDef refuses
    // it.
    source(20, kDelays, delays, 0, 1);
    // Timers and counters share the counter block, timers first. With 2 timers and 2 counters the
    // timers use instances 0 and 1 and the counters 2 and 3. The counters start where the timers
    // end, so without a timer count they are dropped.
    const std::uint32_t counters =
        present(f[fi::kTimers]) && present(f[fi::kCounters]) ? f[fi::kCounters] : 0;
    source(21, kCounters, timers, 0, counters);
    source(22, kCounters, timers, 2, counters);
    source(23, kCounters, timers, 1, counters);
    source(24, kCounters, 0, 0, timers);
    source(25, kCounters, 0, 2, timers);
    source(26, kCounters, 0, 1, timers);
    source(27, kOrs, 0, 0, 4);
    // Terms 4 and 5 must match the terms that GenSignalArrays programs, and term 4 also the one
    // ipguConfExpActSig changes.
    source(28, kAnds, 4, 0, 1);
    source(29, kAnds, 5, 0, 1);
    source(31, kInputs, numberOrNone(f[24]), 0, present(f[24]) ? f[20] : 0);
    source(32, kEncoder, 0, 0, 1);

    // Bytes from 0x80 up become negative here. A timestamp reset destination of 5 thus gets count
    // 1, while 0xFF gets count 0.
    const auto signedByte = [](std::uint8_t b) { return static_cast<std::int8_t>(b); };
    destination(0, kOut1, numberOrNone(f[fi::kFirstOutputDestination]), f[fi::kDigitalOutputs]);
    destination(1, kOut1, numberOrNone(f[fi::kTimestampResetDestination]),
                signedByte(f[fi::kTimestampResetDestination]) >= 0 ? 1 : 0);
    // These four have no number yet. ipguGetDstDef refuses them until ipguSetDstNr supplies one.
    for (std::uint32_t s = 2; s <= 5; ++s)
        destination(s, kOut2, kNone, 1);
    destination(6, kOut3, 0, 1);
    destination(7, kOut3, 1, 1);
    destination(8, kOut1, numberOrNone(f[25]), present(f[21]) ? f[21] : 0);
    destination(9, kOut1, numberOrNone(f[32]), 1);
    destination(10, kOut1, numberOrNone(f[34]), present(f[33]) ? f[33] : 0);
}

// Uses element 0 of each signal. If either lookup fails the term keeps its previous sources. The
// global handle must be set, which both callers ensure.
void configureAnd(std::uint32_t term, std::uint32_t a, std::uint32_t b) {
    IopgSource first{}, second{};
    if (ipguGetSrcDef(&first, a, 0, 0) != 0 || ipguGetSrcDef(&second, b, 0, 0) != 0)
        return;
    Iopg_ConfigureAnd(g_pIoProgGenHandle, term, &first, &second);
}

// The tables come first because the routing below looks its signals up in them. It runs on a core
// that has just been reset.
void GenSignalArrays(IopgDevice* device) {
    buildDescriptors(device);
    fillTables(device, reinterpret_cast<const std::uint8_t*>(get_fpga_info()));
    // The count is nonzero only if fillTables found room for the extra user signals. Signal 10,
    // the sensor's ready output, is then routed to the user output behind signal 4, the one
    // ipguWaitForTriggerReadySignal polls.
    if (srcSignals[4].count != 0) {
        IopgSource ready{};
        if (ipguGetSrcNr(4) == kNone || ipguGetSrcDef(&ready, 10, 0, 0) != 0)
            fw::dbgError("%s:%d: Error sdUserOutput is undefined", "GenSignalArrays", 718);
        else
            Iopg_SetUserOutput(device, ipguGetSrcNr(4), &ready, IOPG_ACT_LEVEL_HIGH);
    }
    // Term 5 combines frame active (12) with acquisition active (13), and term 4 combines exposure
    // (9) with it. Signals 29 and 28 are the outputs of these two terms.
    configureAnd(5, 12, 13);
    configureAnd(4, 9, 13);
}

// Gives an empty string for an entry without descriptor, since ipguDebugPrint also lists
// unassigned signals.
const char* typeName(const SrcSignal& s) {
    return s.desc ? ipguGetSrcTypeName(s.desc->type) : "";
}

}  // namespace

void ipguInitIoPrgGen(void) {
    // A repeated call keeps the existing manager and with it the registered callbacks. The test
    // and the store are separate steps, so initialise from one thread at a time.
    if (!__atomic_load_n(&ppsCallbacks, __ATOMIC_ACQUIRE))
        __atomic_store_n(&ppsCallbacks, cbmCreateCallbackMgr(kPpsSlots), __ATOMIC_RELEASE);
    g_pIoProgGenHandle = Iopg_Open("/dev/io_machinery_0");
    if (!g_pIoProgGenHandle) {
        fw::dbgError("%s failed to get handle\r\n", "ipguInitIoPrgGen");
        return;
    }
    // The reset has to come before GenSignalArrays, which programs AND terms and a user output
    // that should start from the reset state.
    Iopg_Reset(g_pIoProgGenHandle);
    GenSignalArrays(g_pIoProgGenHandle);
}

// Fills out for element index of a logical signal and returns 0, or -1 on failure. Past the null
// check out is zeroed first, so after a failure it reads as type 0, the static low source.
// activation stays 0 and is left to the caller.
std::int32_t ipguGetSrcDef(IopgSource* out, std::uint32_t signal, std::uint32_t index, std::uint8_t level) {
    static constexpr const char* kFn = "ipguGetSrcDef";
    if (!out)
        return -1;
    *out = IopgSource{};
    if (signal >= kIpguSrcSignalCount) {
        fw::dbgError("%s, sig = %d out of range (%d) * Error...\r\n", kFn, signal, kIpguSrcSignalCount);
        return -1;
    }
    const SrcSignal& s = srcSignals[signal];
    if (!s.desc) {
        dbgOutput("%s(%d) * Error... SigDesc uninitialized.\r\n", kFn, signal);
        return -1;
    }
    if (s.desc->type == kNone) {
        dbgOutput("%s,%s invalid type * Error...\r\n", kFn, s.name);
        return -1;
    }
    if (index >= s.count) {
        dbgOutput("%s, %s * index(%d) >= Count(%d)\r\n", kFn, s.name, index, s.count);
        return -1;
    }
    out->type = s.desc->type;
    out->level = level;
    std::uint32_t number = s.number, sub = s.sub;
    // The index moves either the sub number or the instance. Counter start with 2 timers begins at
    // number 2, so index 1 selects counter 3, sub number 0.
    if (s.itSubNr)
        sub += index;
    else
        number += index;
    // The count tested above comes mostly from the info bytes, this limit from the core itself,
    // and both must hold. It stops a signal whose info bytes claim more than the core was built
    // with.
    if (number >= s.desc->count || sub >= s.desc->subCount) {
        dbgOutput("%s,%s * Error...\r\n", kFn, s.name);
        return -1;
    }
    // The descriptor counts come from 8-bit fields or are 1, and number is below them, so the cast
    // loses nothing.
    out->number = static_cast<std::uint8_t>(number);
    out->subNumber = static_cast<std::uint8_t>(sub);
    if (g_dbgMask & kDebugSignals)
        dbgOutput("%s,%s %s %d %d\r\n", kFn, s.name, typeName(s), number, sub);
    return 0;
}

// Gives the first element's number. kNone stands for an unknown signal, an unassigned one and one
// without a number alike.
std::uint32_t ipguGetSrcNr(std::uint32_t signal) {
    return signal < kIpguSrcSignalCount && srcSignals[signal].desc ? srcSignals[signal].number : kNone;
}
// An unknown signal gives kNone and not 0, so test for it before using the result as a length.
std::uint32_t ipguGetSrcCount(std::uint32_t signal) {
    return signal < kIpguSrcSignalCount && srcSignals[signal].desc ? srcSignals[signal].count : kNone;
}
const char* ipguGetSrcSigName(std::uint32_t signal) {
    return signal < kIpguSrcSignalCount && kSrcNames[signal] ? kSrcNames[signal] : "unknown TSrcSig";
}

// Finds the map entry that covers value and the offset in it. An entry covers firstValue up to
// firstValue + count - 1: with firstValue 10 and count 4, value 12 gives sub 2. The first match in
// table order wins, and on -1 both outputs stay untouched.
std::int32_t ipguGetSrcSigNr(std::int32_t value, const GenICamSourceMapEntry* table, std::int32_t count,
                             const GenICamSourceMapEntry** entryOut, std::uint32_t* subOut) {
    if (value < 0 || count < 1 || !table)
        return -1;
    for (std::int32_t i = 0; i < count; ++i) {
        const GenICamSourceMapEntry& e = table[i];
        const std::uint32_t n = ipguGetSrcCount(static_cast<std::uint32_t>(e.sourceSignal));
        // An unknown signal spans nothing instead of the huge value of kNone. The 64-bit type
        // keeps firstValue + span below from overflowing.
        const std::int64_t span = n == kNone ? 0 : n;
        std::uint32_t sub = 0;
        // An exact match counts even if the span is 0, so a value whose signal is absent on this
        // camera still finds its entry.
        if (e.firstValue == value)
            sub = 0;
        else if (e.firstValue < value && value < e.firstValue + span)
            sub = static_cast<std::uint32_t>(value - e.firstValue);
        else
            continue;
        if (entryOut)
            *entryOut = &e;
        if (subOut)
            *subOut = sub;
        return 0;
    }
    return -1;
}

// Either output pointer may be null if the caller needs just the other value. Both are left
// unwritten on failure.
std::int32_t ipguGetDstDef(std::uint32_t* typeOut, std::uint32_t* numberOut, std::uint32_t signal,
                           std::uint32_t index) {
    static constexpr const char* kFn = "ipguGetDstDef";
    if (signal >= kIpguDstSignalCount) {
        dbgOutput("%s, sig = %d(%d) * Error...\r\n", kFn, signal, kIpguDstSignalCount);
        return -1;
    }
    const DstSignal& d = dstSignals[signal];
    // Read once, so the test and the result use the same number even if ipguSetDstNr changes it
    // meanwhile.
    const std::uint32_t number = __atomic_load_n(&d.number, __ATOMIC_RELAXED);
    // As signed values these two are -1 and -2; both count as not set.
    if (!d.desc || number == kNone || number == 0xFFFFFFFE) {
        dbgOutput("%s, %s * not initialized (nr=-1)\r\n", kFn, kDstNames[signal]);
        return -1;
    }
    if (index >= d.count) {
        dbgOutput("%s, %s * index(%d) >= Count(%d)\r\n", kFn, d.name, index, d.count);
        return -1;
    }
    if (typeOut)
        *typeOut = d.desc->type;
    if (numberOut)
        *numberOut = number + index;
    if (g_dbgMask & kDebugSignals)
        dbgOutput("%s,%s %s %d\r\n", kFn, d.name, ipguGetDstTypeName(d.desc->type), number + index);
    return 0;
}

// Changes the number and leaves type and count as fillTables set them. Passing -1 marks the
// destination as unset again, and a new initialisation also overwrites what was stored here.
std::int32_t ipguSetDstNr(std::int32_t destination, std::int32_t number) {
    if (destination < 0 || destination >= static_cast<std::int32_t>(kIpguDstSignalCount))
        return -1;
    __atomic_store_n(&dstSignals[destination].number, static_cast<std::uint32_t>(number), __ATOMIC_RELAXED);
    return 0;
}
// A result of -1 can mean a bad argument, a table not yet built or a destination without a number.
std::int32_t ipguGetDstNr(std::int32_t destination) {
    if (destination < 0 || destination >= static_cast<std::int32_t>(kIpguDstSignalCount) ||
        !dstSignals[destination].desc)
        return -1;
    return static_cast<std::int32_t>(__atomic_load_n(&dstSignals[destination].number, __ATOMIC_RELAXED));
}
std::int32_t ipguGetDstCount(std::int32_t destination) {
    if (destination < 0 || destination >= static_cast<std::int32_t>(kIpguDstSignalCount) ||
        !dstSignals[destination].desc)
        return -1;
    return static_cast<std::int32_t>(dstSignals[destination].count);
}
const char* ipguGetDstSigName(std::uint32_t signal) {
    return signal < kIpguDstSignalCount ? kDstNames[signal] : "unknown TDstSig";
}

// AND term 4 follows the exposure while acquiring, or the exposure alone.
void ipguConfExpActSig(std::int32_t on) {
    if (!g_pIoProgGenHandle)
        return;
    // A term has two inputs, so exposure is given twice to pass it alone: x AND x is x. The term
    // number stays 4, so whatever selects signal 28 needs no change.
    configureAnd(4, 9, on ? 13 : 9);
}

namespace {
// Written on register threads, read by the interrupt handler.
std::uint32_t enabledInterrupts = 0;  // programmed into the generator
// Independent of the enabled set: an interrupt can be enabled without being reported, and bits up
// to 31 can be stored here although only seven interrupts are programmed.
std::uint32_t eventInterrupts = 0;    // reported as events
// Interrupts 0 to 3 are the digital inputs of the same number. 4 and 6 are the two edges of the
// frame valid signal, and 5 gets no source programmed from here.
constexpr std::uint32_t kInterrupts = 7, kLineInterrupts = 4;
constexpr std::uint32_t kFrameValidRise = 4, kExposureEnd = 5, kFrameValidFall = 6;
constexpr std::uint32_t kSrcDigIn = 15, kSrcFrameValid = 7, kSrcStaticLow = 1;

std::uint16_t enabledMask() {
    return static_cast<std::uint16_t>(__atomic_load_n(&enabledInterrupts, __ATOMIC_RELAXED));
}

// Programs interrupt i's source in the generator, or static low when off; 0 or the driver's code.
std::int32_t programInterrupt(std::uint32_t interrupt, bool on, std::uint32_t activation) {
    IopgSource source{};
    std::int32_t status = -1;
    if (!on)
        status = ipguGetSrcDef(&source, kSrcStaticLow, 0, 0);
    else if (interrupt < kLineInterrupts)
        status = ipguGetSrcDef(&source, kSrcDigIn, interrupt, 0);
    else
        status = ipguGetSrcDef(&source, kSrcFrameValid, 0, 0);
    // The lookup fails if, for example, interrupt 3 is requested on a camera with three inputs. It
    // has already logged the reason, and the generator's selector stays as it was.
    if (status != 0)
        return status;
    // Interrupts 4 and 6 share one source, so the activation is what tells the rising edge from
    // the falling one.
    status = Iopg_ConfigureInterruptSrc(g_pIoProgGenHandle, interrupt, &source, on ? activation : 0);
    if (status != 0)
        dbgOutput("%s: %s", "ipguConfigInterrupt", Iopg_ParseErrorCode(status));
    return status;
}
}  // namespace

// Makes two separate settings: enable works on the generator for interrupts 0 to 6 and needs the
// device, reportEvent just sets the event bit. activation matters for the line interrupts alone,
// and 0 there means rising edge. Enabling an interrupt that is already on does not program it
// again, so to change its activation switch it off first.
void ipguConfigInterrupt(std::uint32_t interrupt, std::int32_t enable, std::int32_t reportEvent,
                         std::uint32_t activation) {
    if (interrupt < kInterrupts && g_pIoProgGenHandle) {
        const std::uint32_t bit = 1u << interrupt;
        const std::uint32_t before = __atomic_load_n(&enabledInterrupts, __ATOMIC_RELAXED);
        if (enable && !(before & bit)) {
            if (interrupt < kLineInterrupts)
                programInterrupt(interrupt, true, activation ? activation : IOPG_ACT_RISING);
            else if (interrupt == kFrameValidRise)
                programInterrupt(interrupt, true, IOPG_ACT_RISING);
            else if (interrupt == kFrameValidFall)
                programInterrupt(interrupt, true, IOPG_ACT_FALLING);
            __atomic_or_fetch(&enabledInterrupts, bit, __ATOMIC_RELAXED);
        } else if (!enable && (before & bit)) {
            if (interrupt != kExposureEnd)
                programInterrupt(interrupt, false, 0);
            __atomic_and_fetch(&enabledInterrupts, ~bit, __ATOMIC_RELAXED);
        }
        // The mask is written after the selector, so an interrupt is not let through while its old
        // source is still selected. If no bit changed, the register is left alone.
        if (__atomic_load_n(&enabledInterrupts, __ATOMIC_RELAXED) != before)
            Iopg_ConfigureInterruptMask(g_pIoProgGenHandle, enabledMask());
    }
    if (interrupt < 32) {
        if (reportEvent)
            __atomic_or_fetch(&eventInterrupts, 1u << interrupt, __ATOMIC_RELAXED);
        else
            __atomic_and_fetch(&eventInterrupts, ~(1u << interrupt), __ATOMIC_RELAXED);
    }
    FW_DBG(fw::dbg::kFlow, "s_EventMask = 0x%x, curMask = = 0x%x\r\n",
           __atomic_load_n(&eventInterrupts, __ATOMIC_RELAXED),
           __atomic_load_n(&enabledInterrupts, __ATOMIC_RELAXED));
}

std::uint32_t ipguGetEventMask(void) {
    return __atomic_load_n(&eventInterrupts, __ATOMIC_RELAXED);
}
std::uint32_t ipguGetEnabledInterrupts(void) {
    return __atomic_load_n(&enabledInterrupts, __ATOMIC_RELAXED);
}

std::uint32_t g_IRQCnt = 0;
// Holds the pending bits of the last run after repeats were removed, but before the exposure bit
// is dropped for lack of a running acquisition.
std::uint32_t g_IRQMask = 0;

namespace {
constexpr std::uint32_t kRiseBit = 1u << kFrameValidRise, kExposureBit = 1u << kExposureEnd,
                        kFallBit = 1u << kFrameValidFall;
constexpr std::uint32_t kFrameEvents = 16;  // interrupts 4 and up
// Interrupts from 2 upwards share one time capture. The handler reads it once under this number
// and uses it for all of them.
constexpr std::uint32_t kSharedCapture = 2;

// -1 matches no line. The handler compares it with interrupts 0 and 1 only, so just these two can
// serve as PPS line.
std::int32_t ppsLine = -1;                // written once by the configuration, read by the handler
std::uint32_t acquisitionStarted = 0;     // set at the start and the frame valid's rise, cleared at the end
std::uint64_t currentFrameId = 0;         // the frame id events carry
std::uint64_t streamingFrameId = 0;       // the LED poll's previous id (timer thread only)

// Interrupt thread only.
std::uint64_t lastLineStamp[2] = {};
std::uint64_t previousSharedStamp = 0;
std::uint16_t previousPending = 0;

std::uint64_t stampOf(IopgDevice* device, std::uint32_t interrupt) {
    return Iopg_GetAccurateTime4Irq(device, UTILS_IEEEGetTimestamp64_raw(0), interrupt);
}
// The event call takes the stamp in two halves: 0x100000002 goes out as high 1 and low 2.
void notify(std::uint32_t bit, std::uint64_t stamp, std::uint64_t frameId) {
    ECM_SingleEventIrNotify(bit, static_cast<std::uint32_t>(stamp >> 32), static_cast<std::uint32_t>(stamp),
                            frameId);
}
}  // namespace

void ipguInterruptHandler(void* context, std::int32_t) {
    IopgDevice* device = static_cast<IopgDevice*>(context);
    if (!device)
        return;
    std::uint16_t pending = 0;
    Iopg_GetInterrupts(device, &pending);
    // The event mask, PPS line and frame id are read once, so a change from another thread takes
    // effect at the next run and not halfway through this one.
    const std::uint32_t events = __atomic_load_n(&eventInterrupts, __ATOMIC_RELAXED);
    const std::int32_t pps = __atomic_load_n(&ppsLine, __ATOMIC_RELAXED);
    std::uint64_t frameId = __atomic_load_n(&currentFrameId, __ATOMIC_ACQUIRE);
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint32_t bit = 1u << i;
        // The PPS line needs its event bit too. Without it neither the record nor the callbacks
        // are updated.
        if (!(events & pending & bit))
            continue;
        const std::uint64_t t = stampOf(device, i);
        // The same stamp as last time means the edge has already been handled.
        if (t == lastLineStamp[i])
            continue;
        lastLineStamp[i] = t;
        // An edge on the PPS line goes to the registered callbacks and is not sent as an event.
        if (static_cast<std::int32_t>(i) == pps) {
            // The callbacks run on this thread and read the record there.
            ppsRecord = IpguPpsRecord{t, pending};
            if (CallbackManager* m = __atomic_load_n(&ppsCallbacks, __ATOMIC_ACQUIRE))
                cbmCall(m, 0);
        } else {
            notify(bit, t, frameId);
        }
    }
    const std::uint64_t t2 = stampOf(device, kSharedCapture);
    // No new capture means the bits of the previous run are still standing, so only new ones are
    // kept: with 0x14 before and 0x54 now, 0x40 remains.
    if (t2 == previousSharedStamp)
        pending &= static_cast<std::uint16_t>(~previousPending);
    __atomic_add_fetch(&g_IRQCnt, 1u, __ATOMIC_RELAXED);
    previousSharedStamp = t2;
    previousPending = pending;
    __atomic_store_n(&g_IRQMask, static_cast<std::uint32_t>(pending), __ATOMIC_RELAXED);
    for (std::uint32_t i = 2; i < 4; ++i)
        if (events & pending & (1u << i))
            notify(1u << i, t2, frameId);
    // An exposure end counts only after an acquisition start or a frame valid rise, until the flag
    // is cleared below.
    if (!__atomic_load_n(&acquisitionStarted, __ATOMIC_ACQUIRE))
        pending &= static_cast<std::uint16_t>(~kExposureBit);
    if ((pending & events) >= kFrameEvents) {
        if ((pending & kFallBit) && SM_IsStateAcquisitionActive())
            notify(kFallBit, t2, frameId - 1);
        // Ends the period in which exposure bits count. The next frame valid rise or acquisition
        // start opens it again.
        if (pending & kExposureBit)
            __atomic_store_n(&acquisitionStarted, 0u, __ATOMIC_RELEASE);
    }
    // Does not depend on the event mask, because the flag and the frame id must follow the sensor
    // even if nobody asked for the rise as an event.
    if (pending & kRiseBit) {
        __atomic_store_n(&acquisitionStarted, 1u, __ATOMIC_RELEASE);
        frameId = SensorManagerGetCurrentFrameId();
        __atomic_store_n(&currentFrameId, frameId, __ATOMIC_RELEASE);
        // The sensor layer's exposure-start correction is zero for the sensors of this build.
        if ((events & kExposureBit) && SM_IsStateAcquisitionActive())
            notify(kExposureBit, t2, frameId - 1);
    }
}

// The handle is passed on as it is now, so call this after the initialisation. With a null handle
// the handler returns at once and handles nothing.
std::int32_t RegisterIpguIRHandler(void) {
    return osRegisterIRQCallBack(1, g_pIoProgGenHandle, ipguInterruptHandler, 0, 0, 0);
}

// Returns -1 for a null callback or before the initialisation has made the manager. The callback
// runs on the interrupt thread, so keep it short.
std::int32_t ipguRegisterIOIrqCallbackFunction(CbmFunction callback, void* context) {
    CallbackManager* m = __atomic_load_n(&ppsCallbacks, __ATOMIC_ACQUIRE);
    return m && callback ? cbmRegisterCallback(m, callback, context) : -1;
}
std::int32_t ipguUnregisterIOIrqCallbackFunction(CbmFunction callback) {
    CallbackManager* m = __atomic_load_n(&ppsCallbacks, __ATOMIC_ACQUIRE);
    return m && callback ? cbmUnregisterCallback(m, callback) : -1;
}
std::int32_t ipguSetCurrentPPSLine(std::int32_t interrupt) {
    __atomic_store_n(&ppsLine, interrupt, __ATOMIC_RELAXED);
    return 0;
}

// Sets the flag without waiting for a frame valid rise, so an exposure end that comes first
// already counts. The handler gets the full 64-bit frame id, while the return value keeps the low
// 32 bits: 0x100000005 returns 5.
std::int32_t ipguAcquisitionStart(void) {
    __atomic_store_n(&acquisitionStarted, 1u, __ATOMIC_RELEASE);
    fw::ecmForgetLastReceivedBlock();
    const std::uint64_t frameId = SensorManagerGetCurrentFrameId();
    __atomic_store_n(&currentFrameId, frameId, __ATOMIC_RELEASE);
    return static_cast<std::int32_t>(frameId);
}

// Reports whether the frame id changed since the previous call, so a second caller would disturb
// the first. An earlier id of 0 counts as no reference: ids 0, 5, 5, 6 give 0, 0, 0, 1.
std::int32_t ipguGetStreamingState(void) {
    const std::uint64_t id = SensorManagerGetCurrentFrameId();
    const bool advanced = streamingFrameId != 0 && id != streamingFrameId;
    streamingFrameId = id;
    return advanced ? 1 : 0;
}

// Polls the user output that mirrors the sensor's ready level, 1 ms apart. retries 3 gives four
// reads and three sleeps, retries 0 a single read. It returns 0 once the level is high, and also
// if there is nothing to wait for, so a camera without the signal carries on; -1 means it stayed
// low.
std::int32_t ipguWaitForTriggerReadySignal(std::int32_t retries) {
    static constexpr const char* kFn = "ipguWaitForTriggerReadySignal";
    constexpr std::uint32_t kReady = 4;
    if (!g_pIoProgGenHandle || !srcSignals[kReady].desc) {
        fw::dbgError("%s(%d) * Error... SigDesc uninitialized.\r\n", "ipguGetSrcSignalDesc", kReady);
        return 0;
    }
    const std::uint32_t number = srcSignals[kReady].number;
    if (number == kNone) {
        FW_DBG(fw::dbg::kFlow, "no signal to wait for...\r\n");
        return 0;
    }
    // User output n is bit n of the level word, so number 8 is tested as 0x100.
    const std::uint32_t bit = 1u << number;
    std::uint16_t levels = 0;
    for (std::int32_t count = 1;; ++count) {
        Iopg_GetUserOutput(g_pIoProgGenHandle, &levels);
        FW_DBG(fw::dbg::kFlow, "user_output_value = 0x%x retries = %i max_retries = %i\r\n", levels,
               static_cast<int>(count), static_cast<int>(retries));
        if (levels & bit)
            return 0;
        if (count > retries)
            break;
        fpgaSleep_ms(1);
    }
    // A single probe with retries 0 may fail without an error in the log.
    if (retries > 0)
        fw::dbgError("%s, !!!**** TriggerReady not detected *****!!! %i 0x%08x\r\n", kFn,
                     static_cast<int>(retries), levels);
    return -1;
}

std::uint32_t ipguGetEncodersAvailable(void) {
    return g_pIoProgGenHandle ? g_pIoProgGenHandle->encoderCount : 0;
}
// Without a device the result is 0, which looks the same as an encoder standing at 0.
std::uint32_t ipguGetEncoderValue(void) {
    std::uint32_t value = 0;
    if (g_pIoProgGenHandle)
        Iopg_EncoderGetValue(g_pIoProgGenHandle, &value);
    return value;
}
void ipguSetEncoderValue(std::uint32_t value) {
    if (g_pIoProgGenHandle)
        Iopg_EncoderSetValue(g_pIoProgGenHandle, value);
}
void ipguSetEncoderDivider(std::uint32_t divider) {
    if (g_pIoProgGenHandle)
        Iopg_EncoderSetDivider(g_pIoProgGenHandle, divider);
}
void ipguSetEncoderOutMode(std::uint32_t mode) {
    if (g_pIoProgGenHandle)
        Iopg_EncoderSetConfig(g_pIoProgGenHandle, mode);
}
// The comparator calls touch no hardware: the two getters return 0 and the setters below do
// nothing.
std::int32_t ipguGetComparatorCmpValue(void) {
    return 0;
}
std::int32_t ipguGetComparatorStatus(void) {
    return 0;
}
void ipguSetComparatorCtrl(void) {}
void ipguSetComparatorMode(void) {}
void ipguSetComparatorTsOffset(void) {}
void ipguSetComparatorTimestamp(void) {}
void ipguSetComparatorTsIncrement(void) {}
void ipguUpdateComparatorCyclicPeriod(void) {}

// Prints the numbers as signed, so a signal without one shows as -1. Unassigned entries are listed
// too, with an empty type.
void ipguDebugPrint(void) {
    if (!fw::dbgEnabled(kDebugSignals))
        return;
    dbgOutput("Source Signals\r\n");
    for (std::uint32_t s = 0; s < kIpguSrcSignalCount; ++s) {
        const SrcSignal& e = srcSignals[s];
        dbgOutput("\tNr %d Sub %d Cnt %d iType %s '%s' %s (%d) \r\n", static_cast<int>(e.number),
                  static_cast<int>(e.sub), static_cast<int>(e.count), e.itSubNr ? "itSubNr" : "itNr",
                  ipguGetSrcSigName(s), typeName(e), static_cast<int>(s));
    }
    dbgOutput("Destination Signals\r\n");
    for (std::uint32_t s = 0; s < kIpguDstSignalCount; ++s) {
        const DstSignal& e = dstSignals[s];
        dbgOutput("\tNr %d Cnt %d '%s' %s (%d)\r\n", static_cast<int>(e.number), static_cast<int>(e.count),
                  kDstNames[s], e.desc ? ipguGetDstTypeName(e.desc->type) : "", static_cast<int>(s));
    }
}
