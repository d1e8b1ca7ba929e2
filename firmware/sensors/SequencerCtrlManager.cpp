/*
 * Steps the sensor through stored sets of exposure, gain, window, counter duration and output
 * values, driven by the frame callback. Register writes reach SEQM_Update, which saves and loads
 * sets, rebuilds the path order and event masks, and registers or removes the callback according
 * to the mode. SEQM_SetStartSet programs the first set at frame 0; later callbacks run
 * SEQM_UpdateSet, which brings the sensor to the set chosen before and picks the next from timed
 * paths or IO events. Locks nest in one order: register lock, running mutex, then ioLock or
 * actionLock.
 */
#include "firmware/sensors/SequencerCtrlManager.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "firmware/core/AtUnload.h"
#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceControlManager.h"
#include "firmware/core/DeviceDispatcher.h"
#include "firmware/core/EntryGuard.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/StreamingManager.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/Utilities.h"
#include "firmware/sensors/AnalogCtrlManager.h"
#include "firmware/sensors/ControlManagerSupport.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorManager.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorScaling.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/SensorUserData.h"

void* g_SequencerRunningMutex = nullptr;

namespace {

using namespace fw::ctl;  // word access, Section, offer
namespace seq = fw::seq;
namespace reg = fw::reg;
namespace cro = fw::sreg::cro;
namespace ifc = fw::sreg::ifc;
constexpr const char* kName = "SequencerCtrlManager";
constexpr std::uint32_t kCntTimRw = 0x10E0000, kDioRw = 0x1050000;
constexpr std::uint32_t kCounter1Duration = 0xC0;  // CNTTIM_RW
constexpr std::uint32_t kUserOutputValue = 0x240, kUserOutputValueAll = 0x260,
                        kUserOutputValueAllMask = 0x264;
constexpr std::uint32_t kChunkEnableSequencerSetActive = 0x38;  // CHD_RW
constexpr std::uint32_t kSequencedScaling = 0xB4;               // COMMONREADONLY
constexpr std::uint32_t kPivShutter = 5;
constexpr std::uint32_t kUserOutputs = 8, kSequencerOutputs = 4;
constexpr std::uint32_t kReachableList = 64;
constexpr std::int32_t kDebugSignal = 2;
constexpr std::int32_t kParameterDebug = 8;
constexpr std::uint8_t kNoPath = 252;
constexpr std::int8_t kNoSet = -3;                        // 253 as a byte
constexpr std::int8_t kNoApplied = -1, kNoPrevious = -2;  // 255 and 254 as bytes

constexpr std::uint32_t kGeometryFeatures[] = {seq::kWidthFeature,
                                               seq::kHeightFeature,
                                               seq::kBinningHorizontalFeature,
                                               seq::kBinningVerticalFeature,
                                               seq::kDecimationHorizontalFeature,
                                               seq::kDecimationVerticalFeature,
                                               seq::kOffsetXFeature,
                                               seq::kOffsetYFeature};
// Runs parallel to kGeometryRegisters: loadSet and saveSet copy entry k of one list to or from
// entry k of the other, so a feature must stand at the same place in both. Reordering one list
// alone would, for instance, load a stored width into the height register.
constexpr std::uint32_t kGeometryTables[] = {seq::kWidth,
                                             seq::kHeight,
                                             seq::kBinningHorizontal,
                                             seq::kBinningVertical,
                                             seq::kDecimationHorizontal,
                                             seq::kDecimationVertical,
                                             seq::kOffsetX,
                                             seq::kOffsetY};
constexpr std::uint32_t kGeometryRegisters[] = {reg::ifc::kWidth,
                                                reg::ifc::kHeight,
                                                reg::ifc::kBinningHorizontal,
                                                reg::ifc::kBinningVertical,
                                                reg::ifc::kDecimationHorizontal,
                                                reg::ifc::kDecimationVertical,
                                                reg::ifc::kOffsetX,
                                                reg::ifc::kOffsetY};

struct Segments {
    std::uint8_t* ac = nullptr;
    std::uint8_t* ifc = nullptr;
    std::uint8_t* cro = nullptr;
    std::uint8_t* seqc = nullptr;
    std::uint8_t* chd = nullptr;
    std::uint8_t* cnttim = nullptr;
    std::uint8_t* kz = nullptr;
    std::uint8_t* dio = nullptr;
};
Segments seg;  // set by the initialisation on the register road

// A missing segment gives a null pointer instead of a small bogus address made from the offset
// alone.
std::uint32_t* wordPointer(std::uint8_t* s, std::uint32_t offset) {
    return s ? reinterpret_cast<std::uint32_t*>(s + offset) : nullptr;
}

// The set store and the path tables.
std::uint32_t stored(std::uint32_t table, std::uint32_t set) {
    return word(seg.seqc, table + 4 * set);
}
void store(std::uint32_t table, std::uint32_t set, std::uint32_t v) {
    setWord(seg.seqc, table + 4 * set, v);
}
std::uint32_t* gains(std::uint32_t set) {
    return wordPointer(seg.seqc, seq::kGain + seq::kGainSetBytes * set);
}
// The path tables interleave the two paths of a set: the word index is 2 * set + path, so set 3,
// path 1 is word 7, at byte 28 of its table.
std::uint32_t pathWord(std::uint32_t table, std::uint32_t set, std::uint32_t path) {
    return word(seg.seqc, table + 4 * (2 * set + path));
}
void setPathWord(std::uint32_t table, std::uint32_t set, std::uint32_t path, std::uint32_t v) {
    setWord(seg.seqc, table + 4 * (2 * set + path), v);
}
std::uint32_t nextOf(std::uint32_t set, std::uint32_t path) {
    return pathWord(seq::kSetNext, set, path) & 0xFF;
}
std::uint32_t sourceOf(std::uint32_t set, std::uint32_t path) {
    return pathWord(seq::kTriggerSource, set, path) & 0xFF;
}
// Exactly 1 counts as enabled; another nonzero value in the enable word reads as disabled.
bool enabled(std::uint32_t feature) {
    return word(seg.seqc, seq::kFeatureEnable + 4 * feature) == 1;
}
bool geometryEnabled() {
    return std::any_of(std::begin(kGeometryFeatures), std::end(kGeometryFeatures), enabled);
}
bool outputsEnabled() {
    return enabled(seq::kUserOutputValueAllFeature) || enabled(seq::kUserOutputValueAllMaskFeature);
}
bool validSet(std::uint32_t set) {
    return set < seq::kSets;
}

void* runningMutex() {
    return __atomic_load_n(&g_SequencerRunningMutex, __ATOMIC_ACQUIRE);
}

// The IO event bytes, one bit per source value 3 to 6; guarded by ioLock.
struct IoEvents {
    // A mask bit says that some set has a path waiting for this source with this activation; the
    // byte beside it says that the event has happened. The bit is 1 shifted by the source value
    // itself, so source 3 is 0x08 and source 6 is 0x40, which still fits a byte.
    std::uint8_t risingMask, risingPending;
    std::uint8_t fallingMask, fallingPending;
    std::uint8_t anyMask, anyPending;
    std::uint8_t highMask, highState;
    std::uint8_t lowMask, lowState;
    // The unions let ioEventStep leave early when nothing is pending. They are derived values:
    // after a change to a pending or state byte, recompute() must run or the shortcut works on old
    // data.
    std::uint8_t pendingUnion, maskUnion;
    void recompute() { pendingUnion = risingPending | fallingPending | anyPending | highState | lowState; }
};

// Per trigger activation, by its code: the bytes of its sources and of their pending edges or levels. An edge
// is consumed when a path takes it; a level holds until the input changes.
struct Activation {
    std::uint8_t IoEvents::*mask;
    std::uint8_t IoEvents::*pending;
    bool edge;
};
constexpr Activation kActivations[] = {
    {&IoEvents::risingMask, &IoEvents::risingPending, true},
    {&IoEvents::fallingMask, &IoEvents::fallingPending, true},
    {&IoEvents::anyMask, &IoEvents::anyPending, true},
    {&IoEvents::highMask, &IoEvents::highState, false},
    {&IoEvents::lowMask, &IoEvents::lowState, false},
};
static_assert(fw::sreg::trig::kRisingEdge == 0 && fw::sreg::trig::kFallingEdge == 1 &&
              fw::sreg::trig::kAnyEdge == 2 && fw::sreg::trig::kLevelHigh == 3 &&
              fw::sreg::trig::kLevelLow == 4);
const Activation* activationOf(std::uint32_t code) {
    return code < std::size(kActivations) ? &kActivations[code] : nullptr;
}

struct State {
    void* ioLock = nullptr;
    void* actionLock = nullptr;
    IopgDevice* io = nullptr;
    std::uint32_t lastOutputs = 0;  // guarded by ioLock
    IoEvents events{};              // guarded by ioLock
    // Guarded by the register lock.
    std::uint8_t ioEventsDirty = 0, pathOrderDirty = 0;
    std::uint32_t lastDebugUnlock = 0;
    std::uint32_t largestWidth = 0, largestHeight = 0;
    std::uint32_t gainCache[16]{};
    // The path order: per set its two paths by descending source, and those sources.
    std::uint8_t order[seq::kSets][seq::kPaths]{};
    std::uint8_t orderSource[seq::kSets][seq::kPaths]{};
    // The run state, guarded by g_SequencerRunningMutex.
    std::uint8_t stopped = 1;
    // geometrySequenced is decided in firstStep and holds for the run, so a geometry feature
    // enabled between frames does not start window changes before the next start.
    // windowUpdateForced asks for a window rewrite even where the stored values compare equal; it
    // is cleared at the end of a step.
    std::uint32_t geometrySequenced = 0, windowUpdateForced = 0;
    // Frame 0 means that the first step of a run is still to come; SEQM_UpdateSet chooses between
    // firstStep and laterStep by it.
    std::uint64_t frame = 0;
    // A set moves through these three in turn: chosen as upcoming, then applied, then previous.
    // Set numbers must fit a signed byte, since the negative values serve as markers for no set.
    std::int8_t upcoming = 0, applied = kNoApplied, previous = kNoPrevious;
    std::uint8_t selectedPath = kNoPath;
    std::int8_t selectedSet = kNoSet;
    std::uint32_t selectedSource = seq::kSourceOff;
    // Both are frame numbers compared for equality with frame: at due the sequencer switches sets,
    // at apply the sensor is brought to the applied set. A switch at frame 10 puts apply at 11.
    std::int64_t due = 0, apply = 0;
    std::uint32_t mode = 0;  // the copy of SequencerMode; read by the frame callback
    // Action events: nothing feeds them on this build. Guarded by actionLock.
    std::int32_t actionPending = 0;
    std::uint8_t actionMask = 0;
    std::uint32_t actionCounters[4]{};
};
State st;

fw::AtUnload locksAtUnload{[] {
    osCriticalSectionDestroy(&g_SequencerRunningMutex);
    osCriticalSectionDestroy(&st.ioLock);
    osCriticalSectionDestroy(&st.actionLock);
}};

std::uint32_t modeCopy() {
    return __atomic_load_n(&st.mode, __ATOMIC_ACQUIRE);
}

void enable(std::uint32_t feature, std::uint32_t on) {
    setWord(seg.seqc, seq::kFeatureEnable + 4 * feature, on);
}

// Clears the pending bits together with the masks, then sets the mask bits anew from the path
// tables. Paths whose source is not a user output add nothing. A path with source 4 and the
// falling-edge activation sets bit 0x10 in fallingMask and in maskUnion.
void rebuildIoEvents() {
    Section locked(st.ioLock);
    st.events = {};
    for (std::uint32_t s = 0; s < seq::kSets; ++s)
        for (std::uint32_t p = 0; p < seq::kPaths; ++p) {
            const std::uint32_t source = sourceOf(s, p);
            if (source < seq::kUserOutput0 || source > seq::kUserOutput3)
                continue;
            const auto bit = static_cast<std::uint8_t>(1u << source);
            if (const Activation* a = activationOf(pathWord(seq::kTriggerActivation, s, p)))
                st.events.*(a->mask) |= bit;
            st.events.maskUnion |= bit;
        }
    st.ioEventsDirty = 0;
}

// Under the IO lock: whether the path's activation is met, consuming an edge.
bool takeEvent(std::uint32_t activation, std::uint8_t bit) {
    const Activation* a = activationOf(activation);
    if (!a)
        return false;
    std::uint8_t& pending = st.events.*(a->pending);
    if (!(pending & bit))
        return false;
    // Only the byte of this activation is cleared. A rising edge can be pending both as rising and
    // as any edge, and taking it for a rising-edge path leaves the any-edge bit for another path.
    if (a->edge)
        pending = static_cast<std::uint8_t>(pending & ~bit);
    return true;
}

// The largest window over the sets reachable from the start set.
void largestReachable(std::uint32_t& width, std::uint32_t& height) {
    // The list is a work queue that starts with the start set and grows by the targets of each
    // visited set's paths that are not Off. seen keeps loops from being walked twice, so at most 1
    // + 2 * kSets entries are queued; the bound check on n protects the array if the store grows.
    std::uint32_t list[kReachableList];
    std::uint32_t n = 0;
    bool seen[seq::kSets]{};
    const std::uint32_t start = word(seg.seqc, seq::kSetStart) & 0xFF;
    list[n++] = start;
    std::uint64_t best = 0;
    bool found = false;
    width = height = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t s = list[k];
        if (!validSet(s) || seen[s])
            continue;
        seen[s] = true;
        // The product is formed in 64 bits so that large windows do not wrap. Width and height are
        // taken from the one set with the largest area, not as separate maxima: of 1000 x 10 and
        // 100 x 200, the result is 100 x 200. On a tie the set reached first stays.
        const std::uint64_t area = std::uint64_t{stored(seq::kWidth, s)} * stored(seq::kHeight, s);
        if (!found || area > best) {
            best = area;
            found = true;
            width = stored(seq::kWidth, s);
            height = stored(seq::kHeight, s);
        }
        for (std::uint32_t p = 0; p < seq::kPaths && n < kReachableList; ++p)
            if (sourceOf(s, p) != seq::kSourceOff)
                list[n++] = nextOf(s, p);
    }
}

// For scan type 2 the height is the product of lines per block and block count, so 16 lines in 4
// blocks give 64; otherwise the height register counts.
void currentWindow(std::uint32_t& width, std::uint32_t& height) {
    width = word(seg.ifc, reg::ifc::kWidth);
    height =
        word(seg.ifc, reg::ifc::kDeviceScanType) == 2
            ? word(seg.ifc, reg::ifc::kBlockscanLinesPerBlock) * word(seg.ifc, reg::ifc::kBlockscanBlockCount)
            : word(seg.ifc, reg::ifc::kHeight);
}

// Writes the set number as the first four data bytes of the window packet, highest byte first, so
// set 3 becomes 00 00 00 03. Only the buffer changes here; SensorCtrlUpdateUserDataElements has to
// follow to send it.
void setActiveSetUserData(std::int32_t set) {
    if (set == -1)
        return;
    // The lookup takes the user-data mutex itself, and that mutex is not recursive, so the lock
    // for the copy below may be taken only after the lookup has returned.
    void* found = nullptr;
    if (SensorCtrlGetUserDataElement(static_cast<std::int32_t>(g_UserDataElementIndexAoiAndSequencerSet),
                                     &found) != 0 ||
        !found)
        return;
    std::uint8_t* data = static_cast<SensorCtrlUserDataElement*>(found)->data;
    const auto v = static_cast<std::uint32_t>(set);
    const std::uint8_t be[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    fw::UserDataLock lock(fw::userDataMutex());
    std::memcpy(data, be, 4);
}

// Factors, offsets and window size come from the stored set, while the binning and decimation
// modes are not part of a set and come from the live registers.
void setScalingFor(std::uint32_t s) {
    SM_SetScaling(stored(seq::kBinningHorizontal, s), stored(seq::kBinningVertical, s),
                  stored(seq::kDecimationHorizontal, s), stored(seq::kDecimationVertical, s),
                  word(seg.ifc, ifc::kBinningHorizontalMode), word(seg.ifc, ifc::kBinningVerticalMode),
                  word(seg.ifc, ifc::kDecimationHorizontalMode), word(seg.ifc, ifc::kDecimationVerticalMode),
                  stored(seq::kOffsetX, s), stored(seq::kOffsetY, s), stored(seq::kWidth, s),
                  stored(seq::kHeight, s));
}

// Under the running lock: the first path of `set` in path order that runs by time (Off, ExposureEnd,
// Counter1End); none selects nothing, and the sequencer stays in `set` as with Off.
void selectTimedPath(std::uint32_t set) {
    // The selection is reset before the search, so a set outside the store or one without a timed
    // path ends as no path with source Off, and switchSet then leaves upcoming where it is.
    st.selectedSet = static_cast<std::int8_t>(set);
    st.selectedPath = kNoPath;
    st.selectedSource = seq::kSourceOff;
    if (!validSet(set))
        return;
    for (std::uint32_t k = 0; k < seq::kPaths; ++k) {
        const std::uint32_t p = st.order[set][k];
        const std::uint32_t source = sourceOf(set, p);
        if (source == seq::kSourceOff || source == seq::kExposureEnd || source == seq::kCounter1End) {
            st.selectedPath = static_cast<std::uint8_t>(p);
            st.selectedSource = source;
            return;
        }
    }
}

// The set a path leads to; one outside the store keeps the sequencer in `from`.
std::int8_t followingSet(std::uint32_t from, std::uint32_t path) {
    const std::uint32_t next = nextOf(from, path);
    return static_cast<std::int8_t>(validSet(next) ? next : from);
}

// Shifts the sets along by one: applied becomes previous, upcoming becomes applied, and the
// selected path names the new upcoming set. The order of the assignments matters, since each reads
// the value the next one overwrites. With source Off, upcoming stays, so the same set is applied
// again.
void switchSet() {
    IOM_GenerateSequencerBreak();
    if (GetAdditionalSystemParameter(kParameterDebug))
        IOM_GenerateHighForDebugging(kDebugSignal);
    st.previous = st.applied;
    st.applied = st.upcoming;
    if (st.selectedSource != seq::kSourceOff && st.selectedPath != kNoPath)
        st.upcoming = followingSet(static_cast<std::uint32_t>(st.upcoming), st.selectedPath);
}

// Programs the start set in full, as there is no earlier set to compare with, then selects its
// timed path and makes the first switch. With the default sets and start set 0 it leaves applied =
// 0, upcoming = 1 and due = 1.
void firstStep() {
    const auto U = static_cast<std::uint32_t>(st.upcoming);
    if (enabled(seq::kCounterDurationFeature))
        SetCounterDurationAndReset(0, stored(seq::kCounterDuration, U), 1);
    SEQM_UpdatePivShutterParameter(1);
    if (geometryEnabled()) {
        st.geometrySequenced = 1;
        setScalingFor(U);
        sensorRewriteCtrlMachineTiming();
    } else {
        st.geometrySequenced = 0;
    }
    if (enabled(seq::kExposureTimeFeature)) {
        SENSOR_SetExpose(stored(seq::kExposureTime, U));
        SM_UpdateTemporaryFrameRate();
        SENSOR_UpdateDynRegsInternal();
    }
    if (enabled(seq::kGainFeature)) {
        SENSOR_SetAllGains(0, gains(U));
        ANA_UpdateAllDigitalGains(gains(U));
        setControlPacketParameters_Gain(gains(U));
    }
    // The first argument takes the place of the previous set's outputs. Without a previous set the
    // complement is passed, so that each bit differs from the new value: outputs 0x5 go with
    // 0xFFFFFFFA.
    if (outputsEnabled())
        IOM_SetUserOutputsFromSequencer(~stored(seq::kOutputs, U), stored(seq::kOutputs, U),
                                        stored(seq::kOutputsMask, U));
    setActiveSetUserData(static_cast<std::int32_t>(U));
    SensorCtrlUpdateUserDataElements();
    selectTimedPath(U);
    // A counter path holds the start set for its counter duration; other selections come due at
    // frame 1. apply stays 0, which laterStep does not meet, because the start set has just been
    // programmed here.
    st.due = st.selectedSource == seq::kCounter1End ? stored(seq::kCounterDuration, U) : 1;
    st.apply = 0;
    switchSet();
}

// Brings the sensor to the applied set.
void applyStep() {
    const auto A = static_cast<std::uint32_t>(st.applied);
    const bool havePrevious = validSet(static_cast<std::uint8_t>(st.previous));
    // The window is rewritten if this was forced, if there is no previous set, or if one of the
    // geometry values differs between the applied and the previous set. Otherwise the costlier
    // rewrite of scaling and timing is skipped.
    bool geometryChanged = st.windowUpdateForced != 0;
    if (st.geometrySequenced)
        for (std::uint32_t t : kGeometryTables)
            geometryChanged = geometryChanged || !havePrevious ||
                              stored(t, A) != stored(t, static_cast<std::uint8_t>(st.previous));
    // In this shutter mode the new window goes out through the control packet instead of the
    // scaling setup, and the gains below likewise go only into the packet.
    const bool piv = word(seg.ac, reg::ac::kShutterMode) == kPivShutter;
    if (st.geometrySequenced && geometryChanged) {
        st.windowUpdateForced = 1;
        if (piv)
            setControlPacketParameters_ImageSize(stored(seq::kWidth, A), stored(seq::kHeight, A),
                                                 stored(seq::kOffsetX, A), stored(seq::kOffsetY, A), 1, 1, 1,
                                                 1, 1, 1);
        else
            setScalingFor(A);
        sensorRewriteCtrlMachineTiming();
        // The exposure was already set when the set was chosen, but the timing has been rewritten
        // since, so it is set once more.
        if (enabled(seq::kExposureTimeFeature))
            SENSOR_SetExpose(stored(seq::kExposureTime, A));
    } else {
        // With the geometry unchanged, only the packet carrying the active set number needs
        // sending; this narrows the SensorCtrlUpdateUserDataElements call below to it.
        SensorCtrlUpdateAOIAndSequencerSetOnly();
    }
    if (enabled(seq::kGainFeature)) {
        if (!piv)
            SENSOR_SetAllGains(0, gains(A));
        setControlPacketParameters_Gain(gains(A));
    }
    if (outputsEnabled())
        IOM_SetUserOutputsFromSequencer(havePrevious
                                            ? stored(seq::kOutputs, static_cast<std::uint8_t>(st.previous))
                                            : ~stored(seq::kOutputs, A),
                                        stored(seq::kOutputs, A), stored(seq::kOutputsMask, A));
    setActiveSetUserData(static_cast<std::int32_t>(A));
    SensorCtrlUpdateUserDataElements();
    // selectedSource still belongs to the set now applied, because it was chosen in the switch
    // that made this set the applied one. The counter therefore restarts with this set's own
    // duration.
    if (st.selectedSource == seq::kCounter1End)
        SetCounterDurationAndReset(0, stored(seq::kCounterDuration, A), 1);
}

// An IO event of one of U's user-output paths selects that path.
void ioEventStep() {
    // Only the paths of the upcoming set are looked at, in path order, and the first whose event
    // is pending wins. An edge meant for another set's path stays pending until the sequencer gets
    // there or the masks are rebuilt.
    const auto U = static_cast<std::uint32_t>(st.upcoming);
    if (!validSet(U))
        return;
    Section locked(st.ioLock);
    if (!(st.events.maskUnion & st.events.pendingUnion))
        return;
    for (std::uint32_t k = 0; k < seq::kPaths; ++k) {
        const std::uint32_t p = st.order[U][k];
        const std::uint32_t source = sourceOf(U, p);
        if (source < seq::kUserOutput0 || source > seq::kUserOutput3)
            continue;
        if (!takeEvent(pathWord(seq::kTriggerActivation, U, p), static_cast<std::uint8_t>(1u << source)))
            continue;
        st.selectedSet = static_cast<std::int8_t>(U);
        st.selectedPath = static_cast<std::uint8_t>(p);
        st.selectedSource = source;
        st.events.recompute();
        st.upcoming = followingSet(U, p);
        // Making the switch due in the current frame lets the due branch of laterStep, which runs
        // after this, act on the event at once instead of waiting for a counter to end.
        st.due = static_cast<std::int64_t>(st.frame);
        return;
    }
}

// Action events select their paths alike; nothing raises them on this build.
void actionEventStep() {
    const auto U = static_cast<std::uint32_t>(st.upcoming);
    if (!validSet(U))
        return;
    Section locked(st.actionLock);
    if (st.actionPending <= 0)
        return;
    for (std::uint32_t k = 0; k < seq::kPaths; ++k) {
        const std::uint32_t p = st.order[U][k];
        const std::uint32_t source = sourceOf(U, p);
        if (source < seq::kAction1 || source > seq::kAction4)
            continue;
        const std::uint32_t a = source - seq::kAction1;
        if (!(st.actionMask & (1u << a)))
            continue;
        --st.actionPending;
        // When the count falls from 1 to 0 the mask bit goes too, so the action matches no more
        // paths; a count that is already 0 leaves the bit set.
        if (st.actionCounters[a] > 0 && --st.actionCounters[a] == 0)
            st.actionMask = static_cast<std::uint8_t>(st.actionMask & ~(1u << a));
        st.selectedSet = static_cast<std::int8_t>(U);
        st.selectedPath = static_cast<std::uint8_t>(p);
        st.selectedSource = source;
        st.upcoming = followingSet(U, p);
        st.due = static_cast<std::int64_t>(st.frame);
        return;
    }
}

// Runs one frame after the first. With the default sets 0 to 3, frame 1 finds due = 1, picks set 2
// as upcoming and makes set 1 the applied one with apply = 2; frame 2 then programs set 1 and
// switches again, so applied is 2 and upcoming 3. A set is thus chosen in one frame and brought to
// the sensor in the next.
void laterStep() {
    const auto F = static_cast<std::int64_t>(st.frame);
    bool ready = false;
    // The applied set must be programmed before the event steps and the switch below, since those
    // overwrite selectedSource, applied and previous, which applyStep reads.
    if (F == st.apply) {
        applyStep();
        ready = true;
    }
    // The start set was programmed by firstStep, so frame 1 has no apply step of its own but still
    // has to signal ready.
    if (F == 1)
        ready = true;
    ioEventStep();
    actionEventStep();
    bool dueRan = false;
    if (F == st.due) {
        const auto U = static_cast<std::uint32_t>(st.upcoming);
        // An Off path already selected is kept, since the sequencer has not left its set. In the
        // other cases upcoming may be a new set, or an event may have left its own source behind,
        // so the timed path is looked up again.
        if (st.selectedSource != seq::kSourceOff || st.selectedPath == kNoPath)
            selectTimedPath(U);
        // Exposure runs one frame ahead of the other values: it is set here for the upcoming set,
        // while window and gain follow in applyStep a frame later. Equal exposure times skip the
        // call; with the defaults, going from set 0 to set 1 changes 1000 to 2000.
        if (enabled(seq::kExposureTimeFeature) && validSet(static_cast<std::uint8_t>(st.applied)) &&
            stored(seq::kExposureTime, U) !=
                stored(seq::kExposureTime, static_cast<std::uint8_t>(st.applied)))
            SENSOR_SetExpose(stored(seq::kExposureTime, U));
        st.apply = F + 1;
        switch (st.selectedPath == kNoPath ? seq::kSourceOff : st.selectedSource) {
            case seq::kSourceOff:
            case seq::kExposureEnd:
                st.due = F + 1;
                break;
            case seq::kCounter1End:
                // The set is held for its counter duration: chosen at frame 10 with a duration of
                // 3, the next switch comes due at frame 13, unless an event brings it forward.
                st.due = F + stored(seq::kCounterDuration, U);
                break;
            default:
                break;
        }
        dueRan = true;
    }
    // Ready is signalled before switchSet raises the next break, so a frame that both finishes one
    // set and switches to the next gives the two signals in that order.
    if (ready) {
        IOM_GenerateSequencerReady();
        if (GetAdditionalSystemParameter(kParameterDebug))
            IOM_GenerateLowForDebugging(kDebugSignal);
    }
    if (dueRan)
        switchSet();
}

// Copies the set into the live registers as well as into the sensor, group by group, and only for
// enabled features, so registers of disabled features keep their values. A set outside the store
// changes nothing. The callers hold the running mutex.
void loadSet(std::uint32_t set) {
    if (!validSet(set))
        return;
    // The flag is forced to 1 for the geometry update and then put back to the value found, so
    // that loading a set while idle does not leave it set.
    const std::uint32_t streaming = word(seg.cro, reg::cro::kRegistersStreaming);
    setWord(seg.cro, reg::cro::kRegistersStreaming, 1);
    if (geometryEnabled()) {
        for (std::size_t k = 0; k < std::size(kGeometryTables); ++k)
            setWord(seg.ifc, kGeometryRegisters[k], stored(kGeometryTables[k], set));
        SEQM_UpdatePivShutterParameter(0);
        SM_UpdateScaling(fw::dmUpdateContext());
        StreamingSetPayloadSize();
    }
    setWord(seg.cro, reg::cro::kRegistersStreaming, streaming);
    if (enabled(seq::kCounterDurationFeature))
        SetCounterDurationAndReset(0, stored(seq::kCounterDuration, set), 1);
    SM_UpdateTemporaryFrameRate();
    if (enabled(seq::kExposureTimeFeature)) {
        setWord(seg.ac, reg::ac::kExposureTime, stored(seq::kExposureTime, set));
        SENSOR_SetExpose(stored(seq::kExposureTime, set));
    }
    if (enabled(seq::kGainFeature)) {
        std::memcpy(seg.ac + reg::ac::kGain, gains(set), seq::kGainSetBytes);
        SENSOR_SetAllGains(0, gains(set));
        ANA_UpdateAllDigitalGains(gains(set));
    }
    if (outputsEnabled()) {
        // Only outputs named in the mask change. With outputs 0x5, mask 0x3 and an old combined
        // value of 0xC, output 0 is set to 1, output 1 to 0, and the combined register becomes 0x1
        // | 0xC = 0xD.
        const std::uint32_t outputs = stored(seq::kOutputs, set), mask = stored(seq::kOutputsMask, set);
        for (std::uint32_t i = 0; i < kUserOutputs; ++i)
            if (mask & (1u << i))
                setWord(seg.dio, kUserOutputValue + 4 * i, (outputs >> i) & 1);
        setWord(seg.dio, kUserOutputValueAll,
                (outputs & mask) | (word(seg.dio, kUserOutputValueAll) & ~mask));
        setWord(seg.dio, kUserOutputValueAllMask, mask);
        IOM_SetUserOutputsFromGenICamRegs();
    }
}

// The counterpart of loadSet, but without regard to the feature enables: the live value of each
// stored group is copied, so a feature enabled later finds a value in the set.
void saveSet(std::uint32_t set) {
    store(seq::kCounterDuration, set, word(seg.cnttim, kCounter1Duration));
    store(seq::kExposureTime, set, word(seg.ac, reg::ac::kExposureTime));
    for (std::size_t k = 0; k < std::size(kGeometryTables); ++k)
        store(kGeometryTables[k], set, word(seg.ifc, kGeometryRegisters[k]));
    std::memcpy(gains(set), seg.ac + reg::ac::kGain, seq::kGainSetBytes);
    store(seq::kOutputs, set, word(seg.dio, kUserOutputValueAll));
    store(seq::kOutputsMask, set, word(seg.dio, kUserOutputValueAllMask));
    SEQM_UpdatePivShutterParameter(1);
}

std::uint32_t nothingAfterInitialize() {
    return 0;
}

// A power of two has a single bit set, so v & (v - 1) is 0: 8 & 7 gives 0 and passes, 6 & 5 gives
// 4 and fails. 0 would pass that test and is ruled out first.
bool powerOfTwoFactor(std::uint32_t v) {
    return v != 0 && v <= 128 && (v & (v - 1)) == 0;
}

}  // namespace

std::int32_t SEQM_RegisterSequencerCtrlManager(void) {
    // The call stands before && ok in the lines below, so each registration is attempted even
    // after an earlier one has failed, and a single failure still gives -1.
    bool ok = DM_RegisterInitializeFunction(kName, SequencerCtrlManagerInitialize) == 0;
    ok = DM_RegisterPostInitializeFunction(kName, nothingAfterInitialize) == 0 && ok;
    ok = DM_RegisterUpdateFunction(kName, SEQM_Update) == 0 && ok;
    return ok ? 0 : -1;
}

// The order matters: the segments come first because the rest writes through them, and the path
// tables are filled before the path order and the event masks are derived from them. The sequencer
// ends up off with start set 0 and no command pending.
std::uint32_t SequencerCtrlManagerInitialize(void) {
    seg.ac = fw::ctl::segment(reg::kAcRw, "AC_RW_SEGMENT_OFFSET", "SequencerCtrlManagerInitialize", __LINE__);
    seg.ifc =
        fw::ctl::segment(reg::kIfcRw, "IFC_RW_SEGMENT_OFFSET", "SequencerCtrlManagerInitialize", __LINE__);
    seg.cro = fw::ctl::segment(reg::kCommonReadOnly, "COMMONREADONLY_SEGMENT_OFFSET",
                               "SequencerCtrlManagerInitialize", __LINE__);
    seg.seqc =
        fw::ctl::segment(reg::kSeqcRw, "SEQC_RW_SEGMENT_OFFSET", "SequencerCtrlManagerInitialize", __LINE__);
    seg.chd =
        fw::ctl::segment(reg::kChdRw, "CHD_RW_SEGMENT_OFFSET", "SequencerCtrlManagerInitialize", __LINE__);
    seg.cnttim =
        fw::ctl::segment(kCntTimRw, "CNTTIM_RW_SEGMENT_OFFSET", "SequencerCtrlManagerInitialize", __LINE__);
    seg.kz = fw::ctl::segment(reg::kKzRw, "KZ_RW_SEGMENT_OFFSET", "SequencerCtrlManagerInitialize", __LINE__);
    seg.dio = fw::ctl::segment(kDioRw, "DIO_RW_SEGMENT_OFFSET", "SequencerCtrlManagerInitialize", __LINE__);

    // 2. The capabilities, when the sensor's family offers the sequencer.
    CAPS_SetValues(&g_DeviceCapsStore, seq::kCapsFeatureEntries, 1, 0);
    // Without sequencer support the capability entries stay cleared and no feature is enabled
    // here, but the default sets below are still written.
    const SensorParameter* p = sensorGetSensorParameter();
    if (p && p->sequencerSupported) {
        offer(seq::kCapsFeatureEntries, {0});
        enable(seq::kExposureTimeFeature, 1);
        offer(seq::kCapsFeatures, {0, 4, 5, 2, 3, 8, 9, 10, 11, 1, 7, 6});
        offer(seq::kCapsModeEntries, {0, 1});
        offer(seq::kCapsConfigurationModeEntries, {0, 1});
        offer(seq::kCapsActivationEntries, {0, 1, 2, 3, 4});
        offer(seq::kCapsFeatureEntries, {1, 11, 12, 13, 14});
        enable(seq::kCounterDurationFeature, 1);
        enable(seq::kGainFeature, 1);
        enable(seq::kUserOutputValueAllFeature, 0);
        enable(seq::kUserOutputValueAllMaskFeature, 0);
        enable(seq::kUserOutputFeature, 0);
        // The geometry features are offered and enabled as one group, and only on sensors that can
        // change scaling between frames.
        if (DoesSensorSupportSequenceredScaling()) {
            offer(seq::kCapsFeatureEntries, {2, 3, 4, 5, 6, 7, 8, 9, 10});
            enable(seq::kImagePositionAndSizeFeature, 1);
            for (std::uint32_t f : kGeometryFeatures)
                enable(f, 1);
        }
        offer(seq::kCapsSourceEntries, {0, 1, 2, 3});
        offer(seq::kCapsChunkEntries, {seq::kChunkSequencerSetActive});
        setWord(seg.chd, kChunkEnableSequencerSetActive, 1);
    }

    // 3. The default sets: 0, 1, 2, 3 in a cycle, each 1000 µs longer.
    for (std::uint32_t s = 0; s < seq::kSets; ++s) {
        store(seq::kExposureTime, s, 1000 * (s + 1));
        store(seq::kCounterDuration, s, 1);
        store(seq::kWidth, s, word(seg.ifc, reg::ifc::kWidth));
        store(seq::kHeight, s, word(seg.ifc, reg::ifc::kHeight));
        store(seq::kOffsetX, s, word(seg.ifc, reg::ifc::kOffsetX));
        store(seq::kOffsetY, s, word(seg.ifc, reg::ifc::kOffsetY));
        for (std::uint32_t t : {seq::kBinningHorizontal, seq::kBinningVertical, seq::kDecimationHorizontal,
                                seq::kDecimationVertical})
            store(t, s, 1);
        std::memcpy(gains(s), seg.ac + reg::ac::kGain, seq::kGainSetBytes);
        store(seq::kOutputs, s, word(seg.dio, kUserOutputValueAll));
        store(seq::kOutputsMask, s, word(seg.dio, kUserOutputValueAllMask));
        setPathWord(seq::kSetNext, s, 0, (s + 1) % seq::kSets);
        setPathWord(seq::kTriggerSource, s, 0, seq::kExposureEnd);
        // Path 1 is set to Off and points back to its own set, so by default only path 0, at the
        // end of exposure, moves the sequencer on.
        setPathWord(seq::kTriggerActivation, s, 0, 0);
        setPathWord(seq::kSetNext, s, 1, s);
        setPathWord(seq::kTriggerSource, s, 1, seq::kSourceOff);
        setPathWord(seq::kTriggerActivation, s, 1, 0);
    }
    // Closes the cycle at set 3 whatever the size of the store. The loop alone gives set 3 the
    // successor (3 + 1) % kSets, which is 0 only for a store of four sets.
    setPathWord(seq::kSetNext, 3, 0, 0);

    // 4. The commands idle, the sequencer off.
    std::fill(std::begin(st.gainCache), std::end(st.gainCache), 0);
    // 0xFFFFFFFF is the idle value of both command words; SEQM_Update takes 0 as the request to
    // act and writes the idle value back when done.
    setWord(seg.seqc, seq::kSetLoad, 0xFFFFFFFF);
    setWord(seg.seqc, seq::kSetSave, 0xFFFFFFFF);
    setWord(seg.seqc, seq::kMode, 0);
    setWord(seg.seqc, seq::kConfigurationMode, 0);
    setWord(seg.seqc, seq::kSetStart, 0);
    __atomic_store_n(&st.mode, 0u, __ATOMIC_RELEASE);
    st.largestWidth = st.largestHeight = 0;
    // Remembering the present value makes SEQM_Update touch the source entries only when the
    // unlock word changes from here on.
    st.lastDebugUnlock = word(seg.kz, reg::kz::kDebugCapability);
    SEQM_SortPaths();
    rebuildIoEvents();

    // 5. The locks and the user-output callback.
    if (!runningMutex())
        __atomic_store_n(&g_SequencerRunningMutex, osCriticalSectionCreate(), __ATOMIC_RELEASE);
    // The locks are created once and kept when the initialisation runs again, so a thread that
    // already uses one does not lose it.
    if (!st.ioLock)
        st.ioLock = osCriticalSectionCreate();
    if (!st.actionLock)
        st.actionLock = osCriticalSectionCreate();
    // The callback is registered last because it takes ioLock, which has to exist by then.
    st.io = Iopg_Open("/dev/io_machinery_0");
    if (st.io)
        Iopg_RegisterUserOutputCallback(st.io, SEQM_UserOutputCallback);
    return 0;
}

std::uint32_t SEQM_Update(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                          DmUpdateContext*) {
    // Before the initialisation has found the sequencer segment there is nothing to act on, so
    // early writes are let through without effect.
    if (reason != kDmReasonWrite || !seg.seqc)
        return 0;
    // 1. Outside SEQC_RW: the debug unlock offers the other user outputs as sources.
    if (!doesOverlap(reg::kSeqcRw, 0x11D4, address, length)) {
        const std::uint32_t unlock = word(seg.kz, reg::kz::kDebugCapability);
        if (unlock != st.lastDebugUnlock) {
            const std::uint32_t bits[] = {4, 5, 6};
            if (unlock == fw::debugUnlockValue())
                CAPS_SetBits(&g_DeviceCapsStore, seq::kCapsSourceEntries, bits, 3);
            else
                CAPS_ResetBits(&g_DeviceCapsStore, seq::kCapsSourceEntries, bits, 3);
            st.lastDebugUnlock = unlock;
        }
        return 0;
    }
    std::uint32_t result = 0;
    // 2. The frame callback.
    const std::uint32_t mode = word(seg.seqc, seq::kMode);
    if (mode == 1)
        SM_RegisterSCDMCallback(SEQM_FrameCallback, nullptr);
    else
        SM_UnregisterSCDMCallback(SEQM_FrameCallback);
    // The copy changes after the callback has been registered or removed. A callback that is
    // already under way when the sequencer is turned off reads the copy again under the register
    // lock and then does nothing.
    __atomic_store_n(&st.mode, mode, __ATOMIC_RELEASE);
    // 3. Save; a selector outside the store saves nothing.
    if (word(seg.seqc, seq::kSetSave) == 0) {
        const std::uint32_t set = word(seg.seqc, seq::kSetSelector);
        // A refused save puts the command word back to idle and reports the reason. An accepted
        // one needs configuration mode or the streaming flag, and runs under the running mutex so
        // that no frame step reads a half-written set.
        if (DCM_GetDeviceRegistersStatus() != 1) {
            result = seq::kWrongConfiguration;
            setWord(seg.seqc, seq::kSetSave, 0xFFFFFFFF);
        } else if (!validSet(set)) {
            result = seq::kInvalidParameter;
            setWord(seg.seqc, seq::kSetSave, 0xFFFFFFFF);
        } else if (word(seg.seqc, seq::kConfigurationMode) == 1 ||
                   word(seg.cro, reg::cro::kRegistersStreaming) != 0) {
            Section locked(runningMutex());
            saveSet(set);
            setWord(seg.seqc, seq::kSetSave, 0xFFFFFFFF);
        }
    }
    // 4. Load.
    if (word(seg.seqc, seq::kSetLoad) == 0) {
        const std::uint32_t set = word(seg.seqc, seq::kSetSelector);
        if (validSet(set)) {
            Section locked(runningMutex());
            loadSet(set);
        } else {
            // The result is combined with that of a save in the same update, so neither error
            // hides the other.
            result |= seq::kInvalidParameter;
        }
        setWord(seg.seqc, seq::kSetLoad, 0xFFFFFFFF);
    }
    // 5. The paths.
    const bool paths = doesOverlap(reg::kSeqcRw + seq::kSetNext, 3 * seq::kPathTableBytes, address, length);
    if (paths || st.ioEventsDirty) {
        // The flag is raised before the rebuild and cleared by it at the end, so it stays up for
        // as long as the masks do not match the tables.
        st.ioEventsDirty = 1;
        rebuildIoEvents();
    }
    if (paths || st.pathOrderDirty) {
        st.pathOrderDirty = 1;
        SEQM_SortPaths();
    }
    // 6. The largest window, for the validation of widths and heights.
    if (mode == 1) {
        if (enabled(seq::kImagePositionAndSizeFeature))
            largestReachable(st.largestWidth, st.largestHeight);
        else
            currentWindow(st.largestWidth, st.largestHeight);
    }
    // 7. The geometry and output enables follow their group's.
    if (doesOverlap(reg::kSeqcRw + seq::kFeatureEnable, seq::kFeatureEnableBytes, address, length)) {
        // The single enables are overwritten with the group's value, so a write to one of them
        // alone does not last: with the group at 1, switching off the width enable is undone here.
        const std::uint32_t geometry =
            word(seg.seqc, seq::kFeatureEnable + 4 * seq::kImagePositionAndSizeFeature);
        for (std::uint32_t f : kGeometryFeatures)
            enable(f, geometry);
        const std::uint32_t outputs = word(seg.seqc, seq::kFeatureEnable + 4 * seq::kUserOutputFeature);
        enable(seq::kUserOutputValueAllFeature, outputs);
        enable(seq::kUserOutputValueAllMaskFeature, outputs);
    }
    // 8.
    setWord(seg.cro, kSequencedScaling, DoesSensorSupportSequenceredScaling() && geometryEnabled() ? 1 : 0);
    return result;
}

// With two paths the sort is a single comparison. Sources 1 and 4 give the order {1, 0}, so path 1
// is tried first; equal sources keep path 0 in front. The order decides which path wins when more
// than one could be taken.
void SEQM_SortPaths(void) {
    for (std::uint32_t s = 0; s < seq::kSets; ++s) {
        const std::uint32_t a = sourceOf(s, 0), b = sourceOf(s, 1);
        const bool swap = b > a;
        st.order[s][0] = swap ? 1 : 0;
        st.order[s][1] = swap ? 0 : 1;
        st.orderSource[s][0] = static_cast<std::uint8_t>(swap ? b : a);
        st.orderSource[s][1] = static_cast<std::uint8_t>(swap ? a : b);
    }
    st.pathOrderDirty = 0;
}

// The entry points take the register lock before the sequencer's own, in the order every caller nests them
// (the road holds it already; a set switch drives IO signals that take it again).
void SEQM_SetStopped(void) {
    // Taking the running mutex waits for a step in progress to finish. After that SEQM_UpdateSet
    // returns at its stopped check until SEQM_SetStartSet clears the flag.
    fw::RegisterLockHold registers;
    Section locked(runningMutex());
    st.stopped = 1;
}

void SEQM_LoadLastSet(void) {
    fw::RegisterLockHold registers;
    // The set number comes from the control packet parameters, so the live registers are brought
    // to the set named there; a number outside the store loads nothing.
    const std::uint32_t set = getSequencerSetActiveFromControlPacketParameters();
    if (validSet(set)) {
        Section locked(runningMutex());
        loadSet(set);
    }
}

void SEQM_SetIOEventsDirty(void) {
    // Only marks the masks as out of date; the rebuild follows in SEQM_CleanUpIOEvents or in the
    // next write to the sequencer registers.
    st.ioEventsDirty = 1;
}

void SEQM_CleanUpIOEvents(void) {
    // A rebuild also discards pending edges, so it is skipped while the masks still match the path
    // tables.
    if (st.ioEventsDirty)
        rebuildIoEvents();
}

void SEQM_SetStartSet(void) {
    fw::RegisterLockHold registers;
    Section locked(runningMutex());
    // The traces of an earlier run are wiped before the start set is checked, so that firstStep
    // finds no previous set and a refused start leaves no old selection behind.
    st.applied = kNoApplied;
    st.previous = kNoPrevious;
    st.selectedSet = kNoSet;
    st.selectedPath = kNoPath;
    st.selectedSource = seq::kSourceOff;
    const std::uint32_t start = word(seg.seqc, seq::kSetStart) & 0xFF;
    st.frame = 0;
    if (!validSet(start)) {
        // A start set outside the store is never applied.
        fw::dbgError("%s(%d): SequencerSetStart %u is not a sequencer set\n", "SEQM_SetStartSet", __LINE__,
                     static_cast<unsigned>(start));
        st.stopped = 1;
        return;
    }
    st.upcoming = static_cast<std::int8_t>(start);
    st.stopped = 0;
    // Runs the first step at once, at frame 0, rather than waiting for a frame callback.
    // SEQM_UpdateSet takes both locks again, so each must allow its owner to enter a second time.
    SEQM_UpdateSet();
}

void SEQM_UpdateSet(void) {
    fw::RegisterLockHold registers;
    Section locked(runningMutex());
    // Checked under the running mutex, so a stop that has returned cannot be overtaken by a step.
    if (st.stopped)
        return;
    if (st.frame == 0)
        firstStep();
    else
        laterStep();
    st.windowUpdateForced = 0;
    // Frame numbers advance only in mode 1. If the counter wraps to 0 it is moved on to 1, because
    // 0 would make the next call run the first step again.
    if (modeCopy() == 1 && ++st.frame == 0)
        st.frame = 1;
}

void SEQM_FrameCallback(void*, std::int32_t) {
    fw::guardedVoid("SEQM_FrameCallback", [] {
        // The register road may be writing the set store or the registers a switch drives.
        fw::RegisterLockHold registers;
        if (modeCopy() == 1)
            SEQM_UpdateSet();
    });
}

void SEQM_UserOutputCallback(std::uint32_t state) {
    Section locked(st.ioLock);
    // Repeated reports of the same state are dropped, as edges and level changes come only from a
    // difference to the last state.
    if (state == st.lastOutputs)
        return;
    IoEvents& e = st.events;
    if (e.maskUnion != 0) {
        for (std::uint32_t i = 0; i < kSequencerOutputs; ++i) {
            // Output i stands at bit i of the state but at bit i + 3 of the event bytes. If the
            // state goes from 0 to 2, output 1 has risen and its event bit is 0x10.
            const auto bit = static_cast<std::uint8_t>(1u << (i + seq::kUserOutput0));
            const bool now = state & (1u << i), before = st.lastOutputs & (1u << i);
            if (now && !before) {
                // The masks filter what is recorded, so an edge is kept only if some path waits
                // for it. Levels move both ways: a rise sets the high state and clears the low
                // one.
                e.risingPending |= e.risingMask & bit;
                e.anyPending |= e.anyMask & bit;
                e.highState |= e.highMask & bit;
                e.lowState = static_cast<std::uint8_t>(e.lowState & ~bit);
            } else if (!now && before) {
                e.fallingPending |= e.fallingMask & bit;
                e.anyPending |= e.anyMask & bit;
                e.highState = static_cast<std::uint8_t>(e.highState & ~bit);
                e.lowState |= e.lowMask & bit;
            }
        }
        e.recompute();
    }
    // Kept up to date even when no path uses an output, so that the first change after a path has
    // been set up is compared with the true state.
    st.lastOutputs = state;
}

// Points the sensor's window and gain parameters at their source instead of copying values, so
// later changes to the tables or registers are seen through the pointers. Entries 0 to 3 are
// width, height and the two offsets, entry 4 is the gain.
void SEQM_UpdatePivShutterParameter(std::uint8_t sequenced) {
    SensorParameter* p = sensorGetSensorParameter();
    if (!p)
        return;
    constexpr std::uint32_t kWindowTables[] = {seq::kWidth, seq::kHeight, seq::kOffsetX, seq::kOffsetY};
    constexpr std::uint32_t kWindowRegisters[] = {reg::ifc::kWidth, reg::ifc::kHeight, reg::ifc::kOffsetX,
                                                  reg::ifc::kOffsetY};
    for (std::uint32_t k = 0; k < 4; ++k) {
        p->windowAndGain[k] =
            sequenced ? wordPointer(seg.seqc, kWindowTables[k]) : wordPointer(seg.ifc, kWindowRegisters[k]);
        // Adding 4 bytes moves one word on in the table, from set 0 to set 1; the gains below do
        // the same with gains(0) and gains(1). Unsequenced, both lists point at the same live
        // registers.
        p->savedWindowAndGain[k] = sequenced ? wordPointer(seg.seqc, kWindowTables[k] + 4)
                                             : wordPointer(seg.ifc, kWindowRegisters[k]);
    }
    p->windowAndGain[4] = sequenced ? gains(0) : wordPointer(seg.ac, reg::ac::kGain);
    p->savedWindowAndGain[4] = sequenced ? gains(1) : wordPointer(seg.ac, reg::ac::kGain);
}

// Checks a value before it goes into a set and returns 0 if it is acceptable. It stores nothing
// and does not look at whether the feature is enabled. Kinds without a case of their own are
// refused, and index matters only for the counter duration.
std::int32_t SEQM_ValidateValueForSequencerSet(std::uint32_t set, std::int32_t kind, std::int32_t index,
                                               std::uint32_t value) {
    constexpr auto kRefused = static_cast<std::int32_t>(seq::kInvalidParameter);
    if (set >= seq::kSets || kind < 0 || static_cast<std::uint32_t>(kind) >= seq::kFeatures || !seg.cro)
        return kRefused;
    const auto v = static_cast<std::int32_t>(value);
    // An increment of 0 puts no restriction on the value and must be caught before the remainder,
    // which would divide by zero.
    const auto multiple = [](std::uint32_t x, std::uint32_t increment) {
        return increment == 0 || x % increment == 0;
    };
    const std::uint32_t wInc = word(seg.cro, cro::kWidthIncrement),
                        hInc = word(seg.cro, cro::kHeightIncrement);
    switch (static_cast<std::uint32_t>(kind)) {
        case seq::kExposureTimeFeature:
            return value >= word(seg.cro, cro::kExposureTimeMin) &&
                           value <= word(seg.cro, cro::kExposureTimeMax)
                       ? 0
                       : kRefused;
        case seq::kCounterDurationFeature:
            return index == 0 ? 0 : kRefused;
        case seq::kWidthFeature:
            // The limit is the largest window found by the last update in mode 1, so a stored
            // width can shrink or match it but not exceed it.
            return value <= st.largestWidth && multiple(value, wInc) ? 0 : kRefused;
        case seq::kHeightFeature:
            return value <= st.largestHeight && multiple(value, hInc) ? 0 : kRefused;
        case seq::kBinningHorizontalFeature:
        case seq::kBinningVerticalFeature:
        case seq::kDecimationHorizontalFeature:
        case seq::kDecimationVerticalFeature:
            return powerOfTwoFactor(value) ? 0 : kRefused;
        // Gains are compared as signed numbers, so that a negative minimum works; as an unsigned
        // word, -1 would look larger than the maximum.
        case seq::kGainFeature:
            return v >= static_cast<std::int32_t>(word(seg.cro, cro::kGainMin)) &&
                           v <= static_cast<std::int32_t>(word(seg.cro, cro::kGainMax))
                       ? 0
                       : kRefused;
        case seq::kOffsetXFeature: {
            // The difference is formed in 64 bits, so a minimum above the maximum gives a negative
            // span that refuses each offset instead of wrapping. With a maximum of 2048 and a
            // minimum of 16, offsets must stay below 2032.
            const auto span =
                static_cast<std::int64_t>(word(seg.cro, cro::kWidthMax)) - word(seg.cro, cro::kWidthMin);
            return v >= 0 && v < span && multiple(value, wInc) ? 0 : kRefused;
        }
        case seq::kOffsetYFeature: {
            const auto span =
                static_cast<std::int64_t>(word(seg.cro, cro::kHeightMax)) - word(seg.cro, cro::kHeightMin);
            return v >= 0 && v < span && multiple(value, hInc) ? 0 : kRefused;
        }
        default:
            return kRefused;
    }
}

std::int32_t SEQM_UpdateValueInSequencerSet(std::uint32_t set, std::int32_t kind, std::int32_t gainIndex,
                                            std::uint32_t value) {
    // A set or kind out of range is ignored and still answers 0, so the result does not tell the
    // caller whether something was stored.
    if (set >= seq::kSets || kind < 0 || kind > static_cast<std::int32_t>(seq::kOffsetYFeature) || !seg.seqc)
        return 0;
    fw::RegisterLockHold registers;
    Section locked(runningMutex());
    switch (static_cast<std::uint32_t>(kind)) {
        case seq::kExposureTimeFeature:
            store(seq::kExposureTime, set, value);
            break;
        case seq::kCounterDurationFeature:
            store(seq::kCounterDuration, set, value);
            break;
        case seq::kGainFeature:
            // A gain index outside the set's gains is dropped, as the write would otherwise land
            // in a neighbouring set or table.
            if (gainIndex >= 0 && gainIndex < static_cast<std::int32_t>(seq::kGains))
                gains(set)[gainIndex] = value;
            break;
        default: {
            constexpr std::uint32_t kTables[] = {0,
                                                 0,
                                                 seq::kWidth,
                                                 seq::kHeight,
                                                 seq::kBinningHorizontal,
                                                 seq::kBinningVertical,
                                                 seq::kDecimationHorizontal,
                                                 seq::kDecimationVertical,
                                                 0,
                                                 seq::kOffsetX,
                                                 seq::kOffsetY};
            // The table is indexed by the feature code, so its entries must follow the order of
            // the codes; a code added in between needs an entry at the same place.
            store(kTables[kind], set, value);
            // While the sequencer stays in one set, applied and previous are the same set and
            // compare equal, so the new value would not count as a change. The flag makes
            // applyStep rewrite the window all the same.
            st.windowUpdateForced = 1;
            break;
        }
    }
    return 0;
}

// Gives the largest window of the reachable sets when sequencing with window changes is on, else
// the window in the registers. Either pointer may be null, and the height is returned as well.
std::uint32_t SEQM_CalculateBiggestDimensions(std::uint32_t* width, std::uint32_t* height) {
    std::uint32_t w = 0, h = 0;
    if (!seg.seqc) {
        // Before the initialisation: the registers as they stand.
        auto* ifcRw = static_cast<std::uint8_t*>(DM_GetSegmentAddress(reg::kIfcRw));
        // currentWindow reads through seg.ifc, so the pointer is lent for this one call and then
        // put back; the initialisation remains the one to set it for good.
        std::uint8_t* saved = seg.ifc;
        seg.ifc = ifcRw;
        currentWindow(w, h);
        seg.ifc = saved;
    } else if (word(seg.seqc, seq::kMode) == 1 && enabled(seq::kImagePositionAndSizeFeature)) {
        largestReachable(w, h);
    } else {
        currentWindow(w, h);
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
    return h;
}

void SEQM_GetRunState(SeqmRunState* state) {
    if (!state)
        return;
    // Copied under the running mutex, so the three sets and the frame number belong to the same
    // step.
    Section locked(runningMutex());
    *state = {st.upcoming, st.applied, st.previous, st.frame};
}
