#include "firmware/core/IoSignals.h"

#include <algorithm>

#include "firmware/core/FpgaCores.h"
#include "firmware/core/FpgaInfo.h"
#include "firmware/core/InterruptThread.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/OsLayer.h"
#include "firmware/sensors/SensorServices.h"

namespace {
void ioGeneratorInterrupt(void*, std::int32_t) {}
std::uint64_t acquisitionStartFrameId = 0;  // the frame id at the last acquisition start
}  // namespace

std::int32_t RegisterIpguIRHandler(void) {
    return osRegisterIRQCallBack(1, nullptr, ioGeneratorInterrupt, 0, 0, 0);
}
std::int32_t ipguGetStreamingState(void) {
    return 0;
}

// The frame id the acquisition starts at; the IO generator's start bookkeeping comes with the IO side.
std::int32_t ipguAcquisitionStart(void) {
    const std::uint64_t frameId = SensorManagerGetCurrentFrameId();
    __atomic_store_n(&acquisitionStartFrameId, frameId, __ATOMIC_RELEASE);
    return static_cast<std::int32_t>(frameId);
}

IopgDevice* g_pIoProgGenHandle = nullptr;

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::uint32_t kDebugSignals = 0x200;

struct SrcDesc {
    std::uint32_t type, count, subCount;
};
struct DstDesc {
    std::uint32_t type, count;
};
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
DstSignal dstSignals[kIpguDstSignalCount];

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

bool present(std::uint8_t byte) {
    return byte != fw::fpgainfo::kAbsent;
}
std::uint32_t numberOrNone(std::uint8_t byte) {
    return present(byte) ? byte : kNone;
}

void buildDescriptors(const IopgDevice* d) {
    srcDescs[kStaticHigh] = {IOPG_SRC_TYPE_STATIC_1, 1, 1};
    srcDescs[kStaticLow] = {IOPG_SRC_TYPE_STATIC_0, 1, 1};
    srcDescs[kUser] = {IOPG_SRC_TYPE_USER, d->userSignalWidth, 1};
    srcDescs[kActionIn] = {IOPG_SRC_TYPE_IN_4, d->in4Count, 1};
    srcDescs[kSensorOut] = {IOPG_SRC_TYPE_IN_2, d->in2Count, 1};
    srcDescs[kInputs] = {IOPG_SRC_TYPE_IN_1, d->in1Count, 1};
    srcDescs[kDelays] = {IOPG_SRC_TYPE_DELAY, d->delayCount, 1};
    srcDescs[kCounters] = {IOPG_SRC_TYPE_COUNTER, d->counterCount, 3};
    srcDescs[kAnds] = {IOPG_SRC_TYPE_AND, d->andCount, 1};
    srcDescs[kOrs] = {IOPG_SRC_TYPE_OR, d->orCount, 1};
    srcDescs[kEncoder] = {IOPG_SRC_TYPE_ENCODER, 1, 1};
    dstDescs[kOut1] = {IOPG_DST_TYPE_OUT_1, d->out1Count};
    dstDescs[kOut2] = {IOPG_DST_TYPE_OUT_2, d->out2Count};
    dstDescs[kOut3] = {IOPG_DST_TYPE_OUT_3, d->out3Count};
}

void source(std::uint32_t s, std::uint32_t desc, std::uint32_t number, std::uint32_t sub,
            std::uint32_t count) {
    srcSignals[s] = {kSrcNames[s], &srcDescs[desc], number, sub, count, 0};
}
void destination(std::uint32_t s, std::uint32_t desc, std::uint32_t number, std::uint32_t count) {
    dstSignals[s] = {kDstNames[s], &dstDescs[desc], number, count};
}

void fillTables(const IopgDevice* d, const std::uint8_t* f) {
    namespace fi = fw::fpgainfo;
    for (std::uint32_t s = 0; s < kIpguSrcSignalCount; ++s)
        srcSignals[s] = {kSrcNames[s], nullptr, 0, 0, 0, 0};
    const std::uint32_t users = present(f[fi::kUserOutputs]) ? f[fi::kUserOutputs] : 0;
    const std::uint32_t software =
        present(f[fi::kUserOutputs]) && present(f[fi::kSoftwareSignals]) ? f[fi::kSoftwareSignals] : 0;
    source(0, kStaticHigh, 0, 0, 1);
    source(1, kStaticLow, 0, 0, 1);
    source(2, kUser, 0, 0, users);
    source(3, kUser, users, 0, software);
    const bool userReady = d->userSignalWidth >= users + software + 3;
    if (userReady) {
        source(4, kUser, users + software + 1, 0, 1);
        source(5, kUser, users + software + 2, 0, 1);
        source(30, kUser, users + software, 0, 1);
    } else {
        source(4, kUser, kNone, 0, 0);
        source(5, kUser, kNone, 0, 0);
        source(30, kUser, kNone, 0, 0);
    }
    source(6, kSensorOut, 0, 0, 1);
    source(7, kSensorOut, 1, 0, 1);
    source(8, kSensorOut, 2, 0, 1);
    source(9, kSensorOut, 3, 0, 1);
    source(10, kSensorOut, 5, 0, 1);
    source(11, kSensorOut, 4, 0, 1);
    source(12, kSensorOut, 6, 0, 1);
    source(13, kSensorOut, 9, 0, 1);
    srcSignals[14] = userReady ? srcSignals[4] : srcSignals[10];
    const std::uint8_t firstInput = f[fi::kFirstInputSource];
    source(15, kInputs, numberOrNone(firstInput), 0, present(firstInput) ? f[fi::kDigitalInputs] : 0);
    source(16, kActionIn, 0, 0, 0);
    source(17, kInputs, numberOrNone(f[fi::kTemperatureSource]), 0,
           present(f[fi::kTemperatureSource]) ? 1 : 0);
    source(18, kInputs, numberOrNone(f[fi::kTimestampTickSource]), 0,
           present(f[fi::kTimestampTickSource]) ? 1 : 0);
    const std::uint32_t timers = present(f[fi::kTimers]) ? f[fi::kTimers] : 0;
    const std::uint32_t delays = std::min<std::uint32_t>(timers, d->delayCount);
    source(19, kDelays, delays ? 0 : kNone, 0, delays);
    source(20, kDelays, delays, 0, 1);
    const std::uint32_t counters =
        present(f[fi::kTimers]) && present(f[fi::kCounters]) ? f[fi::kCounters] : 0;
    source(21, kCounters, timers, 0, counters);
    source(22, kCounters, timers, 2, counters);
    source(23, kCounters, timers, 1, counters);
    source(24, kCounters, 0, 0, timers);
    source(25, kCounters, 0, 2, timers);
    source(26, kCounters, 0, 1, timers);
    source(27, kOrs, 0, 0, 4);
    source(28, kAnds, 4, 0, 1);
    source(29, kAnds, 5, 0, 1);
    source(31, kInputs, numberOrNone(f[24]), 0, present(f[24]) ? f[20] : 0);
    source(32, kEncoder, 0, 0, 1);

    const auto signedByte = [](std::uint8_t b) { return static_cast<std::int8_t>(b); };
    destination(0, kOut1, numberOrNone(f[fi::kFirstOutputDestination]), f[fi::kDigitalOutputs]);
    destination(1, kOut1, numberOrNone(f[fi::kTimestampResetDestination]),
                signedByte(f[fi::kTimestampResetDestination]) >= 0 ? 1 : 0);
    for (std::uint32_t s = 2; s <= 5; ++s)
        destination(s, kOut2, kNone, 1);
    destination(6, kOut3, 0, 1);
    destination(7, kOut3, 1, 1);
    destination(8, kOut1, numberOrNone(f[25]), present(f[21]) ? f[21] : 0);
    destination(9, kOut1, numberOrNone(f[32]), 1);
    destination(10, kOut1, numberOrNone(f[34]), present(f[33]) ? f[33] : 0);
}

void configureAnd(std::uint32_t term, std::uint32_t a, std::uint32_t b) {
    IopgSource first{}, second{};
    if (ipguGetSrcDef(&first, a, 0, 0) != 0 || ipguGetSrcDef(&second, b, 0, 0) != 0)
        return;
    Iopg_ConfigureAnd(g_pIoProgGenHandle, term, &first, &second);
}

void GenSignalArrays(IopgDevice* device) {
    buildDescriptors(device);
    fillTables(device, reinterpret_cast<const std::uint8_t*>(get_fpga_info()));
    if (srcSignals[4].count != 0) {
        IopgSource ready{};
        if (ipguGetSrcNr(4) == kNone || ipguGetSrcDef(&ready, 10, 0, 0) != 0)
            fw::dbgError("%s:%d: Error sdUserOutput is undefined", "GenSignalArrays", 718);
        else
            Iopg_SetUserOutput(device, ipguGetSrcNr(4), &ready, IOPG_ACT_LEVEL_HIGH);
    }
    configureAnd(5, 12, 13);
    configureAnd(4, 9, 13);
}

const char* typeName(const SrcSignal& s) {
    return s.desc ? ipguGetSrcTypeName(s.desc->type) : "";
}

}  // namespace

void ipguInitIoPrgGen(void) {
    g_pIoProgGenHandle = Iopg_Open("/dev/io_machinery_0");
    if (!g_pIoProgGenHandle) {
        fw::dbgError("%s failed to get handle\r\n", "ipguInitIoPrgGen");
        return;
    }
    Iopg_Reset(g_pIoProgGenHandle);
    GenSignalArrays(g_pIoProgGenHandle);
}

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
    if (s.itSubNr)
        sub += index;
    else
        number += index;
    if (number >= s.desc->count || sub >= s.desc->subCount) {
        dbgOutput("%s,%s * Error...\r\n", kFn, s.name);
        return -1;
    }
    out->number = static_cast<std::uint8_t>(number);
    out->subNumber = static_cast<std::uint8_t>(sub);
    if (g_dbgMask & kDebugSignals)
        dbgOutput("%s,%s %s %d %d\r\n", kFn, s.name, typeName(s), number, sub);
    return 0;
}

std::uint32_t ipguGetSrcNr(std::uint32_t signal) {
    return signal < kIpguSrcSignalCount && srcSignals[signal].desc ? srcSignals[signal].number : kNone;
}
std::uint32_t ipguGetSrcCount(std::uint32_t signal) {
    return signal < kIpguSrcSignalCount && srcSignals[signal].desc ? srcSignals[signal].count : kNone;
}
const char* ipguGetSrcSigName(std::uint32_t signal) {
    return signal < kIpguSrcSignalCount && kSrcNames[signal] ? kSrcNames[signal] : "unknown TSrcSig";
}

std::int32_t ipguGetSrcSigNr(std::int32_t value, const GenICamSourceMapEntry* table, std::int32_t count,
                             const GenICamSourceMapEntry** entryOut, std::uint32_t* subOut) {
    if (value < 0 || count < 1 || !table)
        return -1;
    for (std::int32_t i = 0; i < count; ++i) {
        const GenICamSourceMapEntry& e = table[i];
        const std::uint32_t n = ipguGetSrcCount(static_cast<std::uint32_t>(e.sourceSignal));
        const std::int64_t span = n == kNone ? 0 : n;
        std::uint32_t sub = 0;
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

std::int32_t ipguGetDstDef(std::uint32_t* typeOut, std::uint32_t* numberOut, std::uint32_t signal,
                           std::uint32_t index) {
    static constexpr const char* kFn = "ipguGetDstDef";
    if (signal >= kIpguDstSignalCount) {
        dbgOutput("%s, sig = %d(%d) * Error...\r\n", kFn, signal, kIpguDstSignalCount);
        return -1;
    }
    const DstSignal& d = dstSignals[signal];
    const std::uint32_t number = __atomic_load_n(&d.number, __ATOMIC_RELAXED);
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

std::int32_t ipguSetDstNr(std::int32_t destination, std::int32_t number) {
    if (destination < 0 || destination >= static_cast<std::int32_t>(kIpguDstSignalCount))
        return -1;
    __atomic_store_n(&dstSignals[destination].number, static_cast<std::uint32_t>(number), __ATOMIC_RELAXED);
    return 0;
}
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
    configureAnd(4, 9, on ? 13 : 9);
}

namespace {
// Written on register threads, read by the interrupt handler.
std::uint32_t enabledInterrupts = 0;  // programmed into the generator
std::uint32_t eventInterrupts = 0;    // reported as events
constexpr std::uint32_t kInterrupts = 7;
constexpr std::uint32_t kFrameValidRise = 4, kNoSource = 5, kFrameValidFall = 6;
}  // namespace

void ipguConfigInterrupt(std::uint32_t interrupt, std::int32_t enable, std::int32_t reportEvent,
                         std::uint32_t activation) {
    if (interrupt < kInterrupts && g_pIoProgGenHandle) {
        const std::uint32_t bit = 1u << interrupt;
        const std::uint32_t enabled = __atomic_load_n(&enabledInterrupts, __ATOMIC_RELAXED);
        IopgSource source{};
        bool program = false;
        if (enable && !(enabled & bit)) {
            if (interrupt < 4) {
                program = ipguGetSrcDef(&source, 15, interrupt, 0) == 0;
                activation = activation ? activation : IOPG_ACT_RISING;
            } else if (interrupt == kFrameValidRise || interrupt == kFrameValidFall) {
                program = ipguGetSrcDef(&source, 7, 0, 0) == 0;
                activation = interrupt == kFrameValidRise ? IOPG_ACT_RISING : IOPG_ACT_FALLING;
            }
            __atomic_or_fetch(&enabledInterrupts, bit, __ATOMIC_RELAXED);
        } else if (!enable && (enabled & bit)) {
            program = interrupt != kNoSource && ipguGetSrcDef(&source, 1, 0, 0) == 0;
            activation = 0;
            __atomic_and_fetch(&enabledInterrupts, ~bit, __ATOMIC_RELAXED);
        }
        if (program) {
            Iopg_ConfigureInterruptSrc(g_pIoProgGenHandle, interrupt, &source, activation);
            Iopg_ConfigureInterruptMask(g_pIoProgGenHandle, static_cast<std::uint16_t>(__atomic_load_n(
                                                                &enabledInterrupts, __ATOMIC_RELAXED)));
        } else if (interrupt == kNoSource) {
            Iopg_ConfigureInterruptMask(g_pIoProgGenHandle, static_cast<std::uint16_t>(__atomic_load_n(
                                                                &enabledInterrupts, __ATOMIC_RELAXED)));
        }
    }
    if (interrupt < 32) {
        if (reportEvent)
            __atomic_or_fetch(&eventInterrupts, 1u << interrupt, __ATOMIC_RELAXED);
        else
            __atomic_and_fetch(&eventInterrupts, ~(1u << interrupt), __ATOMIC_RELAXED);
    }
    if (g_dbgMask & fw::dbg::kFlow)
        dbgOutput("s_EventMask = 0x%x, curMask = = 0x%x\r\n",
                  __atomic_load_n(&eventInterrupts, __ATOMIC_RELAXED),
                  __atomic_load_n(&enabledInterrupts, __ATOMIC_RELAXED));
}
