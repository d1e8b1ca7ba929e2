/*
 * Turns register traffic into sensor and trigger settings. SensorManagerUpdate is the entry and
 * splits by reason: a write recalculates image format, triggers and frame rate and serves the
 * debug registers, a read refreshes the status words it covers, and an acquisition command starts
 * or stops the sequence. Much of the work compares the requested registers with the applied copies
 * held by the sensor layer, programs what differs and then updates the copy, so the copy has to
 * come last. Pending settings reach the sensor through SensorManagerUpdateHardware, between a
 * suspend and a resume. The helpers dereference the published parameter record unchecked, so entry
 * points must test it first.
 */
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "firmware/core/BoardVariant.h"
#include "firmware/core/Capabilities.h"
#include "firmware/core/CustomCommandManager.h"
#include "firmware/core/DeviceControlManager.h"
#include "firmware/core/DeviceDispatcher.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/FrameBuffer.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/Statistics.h"
#include "firmware/core/StreamingManager.h"
#include "firmware/core/Utilities.h"
#include "firmware/sensors/SensorFamilies.h"
#include "firmware/sensors/SensorManager.h"
#include "firmware/sensors/SensorManagerState.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorScaling.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/SensorUserData.h"
#include "firmware/sensors/SequencerCtrlManager.h"

// These four words feed status words 3 to 6 in refreshOnRead, and the kResetStat3To6 command
// clears them.
std::uint32_t g_RunTimeError3Detection = 0;
std::uint32_t g_RunTimeError4Detection = 0;
std::uint32_t g_RunTimeError5Detection = 0;
std::uint32_t g_RunTimeError6Detection = 0;
// Starts as successful; zero raises bit 31 of the first status word when that word is read.
std::uint32_t g_LastLvdsPhaseSearchWasSuccessful = 1;
// Non-zero raises bit 30 of the first status word.
std::uint32_t g_IMXLVDSFoundOtherResultsAtLongerWaitTimes = 0;

namespace {

namespace sensor = fw::sensor;
namespace sreg = fw::sreg;
namespace ac = fw::sreg::ac;
namespace cro = fw::sreg::cro;
namespace dbgreg = fw::sensor::debugreg;
using sensor::manager;
using sensor::setWord;
using sensor::word;

// kTriggerReady is a bit of the word at kStatusWord; the others are controller offsets.
// kLvdsAlignment is the first of nine words, up to 0x120.
constexpr std::uint32_t kStatusWord = 0x80, kTriggerReady = 0x400, kLvdsStatus = 0x410, kLvdsSelection = 0xFC,
                        kLvdsAlignment = 0x100;
constexpr std::uint32_t kStart = 1;
constexpr std::uint32_t kTriggerWidth = 3, kGlobalReset = 1, kOff = 0, kOn = 1;
// Values of the acquisition memory mode. Their order counts: SensorManagerUpdateTriggers arms
// acquisition triggers only for values below kPlayback.
constexpr std::uint32_t kPlayback = 2, kPretrigger = 3;
constexpr std::uint32_t kContinuous = 1, kMultiFrame = 2, kSingleFrame = 3;
// The upper limit of a start command's frame count, also used when the registers set no count.
constexpr std::uint32_t kMaxFrames = 65535;
constexpr std::uint32_t kDbgAcquisition = 0x800, kDbgTriggerReady = 0x200;
constexpr std::uint32_t kSequencerConfigurationMode = 0x4;

std::uint32_t acWord(std::uint32_t offset) {
    return word(manager().ac, offset);
}
// A trigger table holds one 32-bit word per selector, so selector 3 lies 12 bytes into its table.
std::uint32_t trigger(std::uint32_t table, std::uint32_t selector) {
    return acWord(table + 4 * selector);
}
std::uint32_t crw(std::uint32_t offset) {
    return word(manager().crw, offset);
}
bool sequencerOn() {
    return word(manager().seqc, 0) == kOn;
}
// Must not be called while no record is published, that is before SensorManagerInitialize or after
// SensorManagerUninitialize; the pointer is dereferenced untested.
SensorParameter& parameter() {
    return *manager().parameter.load(std::memory_order_acquire);
}
SensorCtrlDevice* controller() {
    return parameter().sensorController;
}
std::uint32_t controllerBase() {
    const SensorCtrlDevice* c = controller();
    return c ? c->head.base : 0;
}

// The sequencer state is sampled once, so entering and leaving the mutex stay paired whatever the
// register does meanwhile. The mutex is held from marking the sequencer stopped, across the sensor
// stop, until the last set is loaded.
void stopSequence() {
    const bool sequencer = sequencerOn();
    if (sequencer) {
        osCriticalSectionEnter(g_SequencerRunningMutex);
        SEQM_SetStopped();
    }
    sensorSendStop();
    manager().statusIrqCount.store(0, std::memory_order_relaxed);
    if (sequencer) {
        SEQM_LoadLastSet();
        osCriticalSectionLeave(g_SequencerRunningMutex);
        SEQM_SetIOEventsDirty();
    }
}

// The frame count for the start command. Continuous mode with a burst of 10 gives 10 and without a
// burst 65535; multi-frame mode gives the burst count or the frame count; single-frame mode gives
// 1 whatever the burst says. A count of 70000 is cut to 65535.
std::uint32_t frameCount() {
    using namespace sreg::trig;
    const SensorParameter& p = parameter();
    if (acWord(ac::kAcquisitionMemoryMode) == kPretrigger)
        return kMaxFrames;
    // With burstAsFrameStart set and the frame start off, SensorManagerUpdateTriggers has already
    // handed the burst length to SENSOR_SetTriggerMode. The burst must then not limit the start
    // count as well.
    const bool burst = trigger(ac::kTriggerMode, kFrameBurstStart) != kOff &&
                       (p.burstAsFrameStart == 0 || trigger(ac::kTriggerMode, kFrameStart) != kOff);
    std::uint32_t n = kMaxFrames;
    switch (acWord(ac::kAcquisitionMode)) {
        case kContinuous:
            n = burst ? acWord(ac::kBurstFrameCount) : kMaxFrames;
            break;
        case kMultiFrame:
            n = burst ? acWord(ac::kBurstFrameCount) : acWord(ac::kFrameCount);
            break;
        case kSingleFrame:
            n = 1;
            break;
        default:
            break;
    }
    return static_cast<std::int32_t>(n) > static_cast<std::int32_t>(kMaxFrames) ? kMaxFrames : n;
}

// Programs pending settings, brings the controller to a stop, and starts it again in an order that
// depends on the shutter and on the frame start trigger.
void startSequence(DmUpdateContext* context) {
    using namespace sreg::trig;
    const SensorParameter& p = parameter();
    // Settings left pending, for example during sequencer configuration, reach the sensor here
    // before the first frame.
    if (SENSOR_IsUpdateNecessary())
        SensorManagerUpdateHardware(context);
    const bool frameStartOff = trigger(ac::kTriggerMode, kFrameStart) == kOff;
    if (p.rollingShutter == 1) {
        if (p.globalResetStartSequence == 1)
            SENSOR_ShutterModeForceRollingShutterBeforeStart();
        if (frameStartOff || p.globalResetStartSequence == 1) {
            sensorSetStopAcquisition(1);
            // Waits about one frame period so that the running frame can end before the controller
            // stops. The added 1 outweighs the truncation: a framePeriod of 33333 gives 34.333,
            // passed as 34.
            sensorSendWaitForIdle(static_cast<std::int32_t>(p.framePeriod / 1000.0 + 1.0));
            sensorStopDualCtrlMachine();
        }
    } else {
        sensorStopDualCtrlMachine();
    }
    if (sequencerOn()) {
        SEQM_CleanUpIOEvents();
        SEQM_SetStartSet();
    }
    // In playback no start is sent, and the controller stays stopped from the step above.
    if (acWord(ac::kAcquisitionMemoryMode) == kPlayback)
        return;
    const std::uint32_t n = frameCount();
    // A rolling-shutter sensor with the frame start trigger in use is left out here; its start
    // follows once the controller reports trigger ready.
    if (frameStartOff || p.rollingShutter != 1)
        sensorSendStart(n, 1);
    sensorStartDualCtrlMachine();
    if (p.rollingShutter == 1 && p.globalResetStartSequence == 1)
        SENSOR_ShutterModeForceGlobalResetToFinallyStartAcquisition();
    // The result of the wait is not used, so after a timeout the sequence goes on.
    if (!frameStartOff || trigger(ac::kTriggerMode, kFrameBurstStart) == kOn) {
        sensorWaitForTriggerReadySignal(static_cast<std::int32_t>(p.frameTimeoutMs));
        if (p.rollingShutter == 1)
            sensorSendStart(n, 1);
    }
}

// The debug unlock's features: word 368 unless noted, with the condition that offers them.
struct UnlockRow {
    std::uint32_t group;
    std::initializer_list<std::uint32_t> bits;
    int condition;  // 0 always, 1 register access, 2 sensor-id access, 3 only while unlocked
};
// An initializer_list refers to its numbers without owning them; the table being a static object
// keeps them alive.
const UnlockRow kUnlockRows[] = {
    {sreg::caps::kDebug, {4, 5}, 1},           {sreg::caps::kDebug, {28, 29}, 2},
    {sreg::caps::kDebug, {6, 7}, 0},           {sreg::caps::kDebug, {8, 9}, 0},
    {sreg::caps::kDebug, {20, 21, 23, 22}, 0}, {sreg::caps::kDebug, {10, 11, 12, 13, 14, 15, 16, 17}, 0},
    {sreg::caps::kDebug, {18, 19}, 0},         {sreg::caps::kDebug, {30}, 0},
    {sreg::caps::kClockPll, {0, 1}, 0},        {sreg::caps::kDebug, {32, 33, 34}, 3}};

// Acts when the unlock word changes, not on every write that leads here. The remembered word
// starts at 0, so a 0 at the beginning changes nothing, while a later change to another value than
// the unlock value takes the features away again.
void debugUnlock() {
    sensor::ManagerState& m = manager();
    const std::uint32_t unlockWord = word(m.kzRw, fw::reg::kz::kDebugCapability);
    if (unlockWord == m.lastDebugUnlock)
        return;
    m.lastDebugUnlock = unlockWord;
    m.debugUnlocked = unlockWord == fw::debugUnlockValue();
    const bool registerAccess = DoesSensorSupportRegisterAccessForDebugging() != 0;
    const bool sensorId = DoesSensorSupportSensorIdAccessForDebugging() != 0;
    for (const UnlockRow& row : kUnlockRows) {
        const auto count = static_cast<std::uint32_t>(row.bits.size());
        if (m.debugUnlocked) {
            // Features the sensor cannot serve are not offered, even when unlocked.
            if ((row.condition == 1 && !registerAccess) || (row.condition == 2 && !sensorId))
                continue;
            CAPS_SetCapsAndImplBitsFromArray(&g_DeviceCapsStore, row.group, row.bits.begin(), count);
        } else if (row.condition != 3) {
            CAPS_ResetCapsAndImplBitsFromArray(&g_DeviceCapsStore, row.group, row.bits.begin(), count);
        }
    }
    if (!m.debugUnlocked)
        return;
    if (registerAccess) {
        setWord(m.crw, dbgreg::kSensorRegister, 0);
        setWord(m.crw, dbgreg::kSensorRegisterValue, 0);
    }
    // While locked, writes to these registers may have been stored without being acted on. Setting
    // them to no command or zero lets the handlers start from a known state.
    setWord(m.crw, dbgreg::kStateSumReset, fw::reg::kNone);
    setWord(m.crw, dbgreg::kLvdsAlignment, fw::reg::kNone);
    setWord(m.crw, dbgreg::kLvdsSelection, 0);
    m.lvdsSelection = 0;
    setWord(m.ac, ac::kLensCalibrationEnable, 0);
}

constexpr std::uint32_t kFrameAverage = 0x1150000, kFrameAverageSize = 0x24;
constexpr std::uint32_t kAllWhiteTestImage = 8;

// Programs the test image when the selector differs from the applied one. Selector 8 alone
// switches all-white on, so a change to another selector also switches it off.
void testImage() {
    sensor::ManagerState& m = manager();
    const std::uint32_t selector = word(m.ifc, sreg::ifc::kTestImageSelector);
    std::uint8_t* applied = sensorGetActImageFormatCtrl();
    if (selector == word(applied, sreg::ifc::kTestImageSelector))
        return;
    sensorSetTestmode(selector, 0);
    setAllWhite(selector == kAllWhiteTestImage ? 1 : 0);
    setWord(applied, sreg::ifc::kTestImageSelector, selector);
}

// The image-format path of a register write: the segments whose registers shape the image.
void imageFormatPath(std::uint32_t address, std::uint32_t length, DmUpdateContext* context) {
    namespace reg = fw::reg;
    sensor::ManagerState& m = manager();
    // The 20 bytes are five gain words. A write to one of them sends all five, and
    // SensorManagerUserData sending is requested for the next post-update.
    if (doesOverlap(reg::kAcRw + reg::ac::kGain, 20, address, length)) {
        std::uint32_t gains[5];
        std::memcpy(gains, m.ac + reg::ac::kGain, sizeof gains);
        setControlPacketParameters_Gain(gains);
        SensorCtrlSetUpdateUserDataNecessary(1);
    }
    const bool ifcTouched = doesOverlap(reg::kIfcRw, fw::sensor::kIfcRwSize, address, length);
    const bool sequencerTouched = doesOverlap(reg::kSeqcRw, 4, address, length);
    if (doesOverlap(reg::kAcRw, fw::sensor::kAcRwSize, address, length) ||
        doesOverlap(reg::kKzRw, reg::kKzRwSize, address, length) || ifcTouched ||
        doesOverlap(kFrameAverage, kFrameAverageSize, address, length) || sequencerTouched) {
        if (sequencerTouched)
            sensorSetSequencerMode(word(m.seqc, 0));
        if (ifcTouched)
            setWord(m.cro, cro::kAcquisitionMemoryAoiChanged, 1);
        // The frame rate comes after areas, scaling and triggers because
        // SensorManagerUpdateFrameRate also programs the hardware; what the earlier steps left
        // pending can then go out in one suspend and resume. SensorManagerPostInitialize keeps the
        // same order.
        sensorUpdate();
        SM_UpdateMultiAreas(kDmReasonWrite, address, length, context);
        SM_UpdateScaling(context);
        SensorManagerUpdateTriggers();
        SensorManagerUpdateFrameRate(context);
        SensorManagerUpdateFrameBufferFrameCount();
        testImage();
        debugUnlock();
    }
    // Stands after the block above so that it reads the resulting frame rate just recalculated.
    if (doesOverlap(reg::kAcRw + ac::kFrameRate, 4, address, length) ||
        doesOverlap(reg::kAcRw + ac::kExposureAuto, 4, address, length))
        SENSOR_SetRequestedFrameRateForAEC(word(m.cro, cro::kResultingFrameRate));
}

bool touches(std::uint32_t offset, std::uint32_t address, std::uint32_t length) {
    return doesOverlap(fw::reg::kCommonRw + offset, 4, address, length);
}

// The factory and debug registers. The handlers that reach FPGA registers act only while the debug unlock is
// in effect, so that a bulk write (a restored register dump) cannot poke arbitrary registers; without it the
// write is only stored.
void factoryAndDebugRegisters(std::uint32_t address, std::uint32_t length) {
    sensor::ManagerState& m = manager();
    if (touches(dbgreg::kStateSumReset, address, length)) {
        const std::uint32_t command = crw(dbgreg::kStateSumReset);
        if (command == dbgreg::kResetStat3To6) {
            // The latched copy, the visible register and the source word are cleared together;
            // with the source left standing, the next read would latch the old error again.
            for (int i = 2; i < 6; ++i)
                m.sticky[i] = 0;
            for (std::uint32_t i = 2; i < 6; ++i)
                setWord(m.cro, cro::kStateSumRegister + 4 * i, 0);
            g_RunTimeError3Detection = g_RunTimeError4Detection = g_RunTimeError5Detection =
                g_RunTimeError6Detection = 0;
        } else if (command == dbgreg::kResetStat1And2) {
            IoRead32(static_cast<std::int32_t>(controllerBase()), kLvdsStatus);
            g_IMXLVDSFoundOtherResultsAtLongerWaitTimes = 0;
            // The phase-search result is not reset here, so bit 31 returns with the next read for
            // as long as the last search counts as failed.
            m.sticky[0] = m.sticky[1] = 0;
            setWord(m.cro, cro::kStateSumRegister, 0);
            setWord(m.cro, cro::kStateSumRegister + 4, 0);
            __atomic_store_n(&g_RunTimeErrorDetection, 0, __ATOMIC_RELAXED);
        }
        // Falls back to no command whatever was written, whether the command was known or not.
        setWord(m.crw, dbgreg::kStateSumReset, fw::reg::kNone);
    }
    // Goes by the register's content, not by the address written, so the command may arrive before
    // the test number. A known test stores its result and clears the command, which keeps it from
    // running again at the next write; an unknown number leaves both registers as they are.
    if (crw(fw::reg::crw::kRunTest) == fw::reg::kFactoryTestCommand) {
        // The low 16 bits count as a signed step. With 5, test 200 passes 5 and test 202 passes
        // -5; tests 201 and 203 ignore it and pass 1 and -1.
        const auto min = static_cast<std::int16_t>(crw(fw::reg::crw::kTestMin));
        std::int32_t result = 0;
        bool known = true;
        switch (crw(fw::reg::crw::kTestNumber)) {
            case 200:
                result = sensorSetClockShift4Output(min);
                break;
            case 201:
                result = sensorSetClockShift4Output(1);
                break;
            case 202:
                result = sensorSetClockShift4Output(static_cast<std::int16_t>(-min));
                break;
            case 203:
                result = sensorSetClockShift4Output(-1);
                break;
            default:
                known = false;
                break;
        }
        if (known) {
            setWord(m.crw, dbgreg::kTestMax, static_cast<std::uint32_t>(result));
            setWord(m.crw, fw::reg::crw::kRunTest, fw::reg::kNone);
        }
    }
    // The state reset and the clock-shift tests above work without the unlock; what follows needs
    // it.
    if (!m.debugUnlocked)
        return;
    // Rounds the address down to a whole word, so 0x1003 reads 0x1000, and leaves the result in
    // the value register for the host to fetch.
    if (touches(dbgreg::kInternalRegister, address, length))
        setWord(m.crw, dbgreg::kInternalRegisterValue,
                IoRead32(static_cast<std::int32_t>(crw(dbgreg::kInternalRegister) & ~3u), 0));
    if (touches(dbgreg::kInternalRegisterValue, address, length))
        IoWrite32(static_cast<std::int32_t>(crw(dbgreg::kInternalRegister)), 0,
                  crw(dbgreg::kInternalRegisterValue));
    // The register holds a word number of 12 bits, turned into a byte offset: 0x1005 keeps 0x005
    // and reads offset 0x14.
    if (touches(dbgreg::kMSeqRegister, address, length))
        setWord(m.cro, cro::kMSeqRegisterValue,
                IoRead32(0, static_cast<std::int32_t>((crw(dbgreg::kMSeqRegister) & 0xFFF) * 4)));
    if (touches(dbgreg::kLvdsSelection, address, length)) {
        // Kept as 16 bits and sign-extended for the controller, so 0xFFFF is stored as -1 and
        // written as 0xFFFFFFFF.
        m.lvdsSelection = static_cast<std::int16_t>(crw(dbgreg::kLvdsSelection) & 0xFFFF);
        dualctrlmachine_write(controller(), kLvdsSelection,
                              static_cast<std::uint32_t>(static_cast<std::int32_t>(m.lvdsSelection)));
    }
    // Each of the selection's low nine bits picks one alignment word: selection 0x5 writes the
    // words at 0x100 and 0x108. The value kNone means no command and writes nothing.
    if (touches(dbgreg::kLvdsAlignment, address, length) && crw(dbgreg::kLvdsAlignment) != fw::reg::kNone)
        for (std::uint32_t i = 0; i < 9; ++i)
            if (static_cast<std::uint16_t>(m.lvdsSelection) & (1u << i))
                dualctrlmachine_write(controller(), kLvdsAlignment + 4 * i, crw(dbgreg::kLvdsAlignment));
    if (touches(dbgreg::kSensorRegister, address, length) ||
        touches(dbgreg::kSensorRegisterValue, address, length))
        sensorUpdate();
}

bool readTouches(std::uint32_t offset, std::uint32_t address, std::uint32_t length) {
    return doesOverlap(fw::reg::kCommonReadOnly + offset, 4, address, length);
}

// Brings the registers covered by a read up to date in their segments. The status words are
// latched in `sticky`, so an error that has since gone still shows until a reset command clears
// it.
void refreshOnRead(std::uint32_t address, std::uint32_t length) {
    sensor::ManagerState& m = manager();
    if (readTouches(cro::kStateSumRegister, address, length)) {
        std::uint32_t& s = m.sticky[0];
        // The low 16 status bits land in bits 8 to 23, so 0x12 becomes 0x1200. They are merged by
        // OR and stay set.
        s |= (dualctrlmachine_read(controller(), kLvdsStatus) & 0xFFFF) << 8;
        if (__atomic_load_n(&g_LastLvdsPhaseSearchWasSuccessful, __ATOMIC_RELAXED) == 0)
            s |= 1u << 31;
        if (__atomic_load_n(&g_IMXLVDSFoundOtherResultsAtLongerWaitTimes, __ATOMIC_RELAXED) != 0)
            s |= 1u << 30;
        const std::uint32_t e = __atomic_load_n(&g_RunTimeErrorDetection, __ATOMIC_RELAXED);
        // Folds the run-time error bits into one bit per group: an error of 0x40 falls under mask
        // 0x70 and raises bit 26. Errors of the same group cannot be told apart in this word.
        const struct {
            std::uint32_t mask, bit;
        } groups[] = {{0x3, 24}, {0xC, 25}, {0x70, 26}, {0x780, 27}, {0x800, 28}, {0x1000, 29}};
        for (const auto& g : groups)
            if (e & g.mask)
                s |= 1u << g.bit;
        setWord(m.cro, cro::kStateSumRegister, s);
    }
    if (readTouches(cro::kStateSumRegister + 4, address, length)) {
        const std::uint32_t e = __atomic_load_n(&g_RunTimeErrorDetection, __ATOMIC_RELAXED);
        // Gives single error bits a place of their own: error bit 17 becomes 0x10. The order is
        // not regular, as bit 21 becomes 0x400 and bit 22 becomes 0x100, so the pairs cannot be
        // replaced by a shift.
        const struct {
            std::uint32_t bit, value;
        } map[] = {{13, 1},    {14, 2},    {15, 4},    {16, 8},    {22, 0x100},
                   {17, 0x10}, {18, 0x20}, {19, 0x40}, {20, 0x80}, {21, 0x400}};
        for (const auto& b : map)
            if (e & (1u << b.bit))
                m.sticky[1] |= b.value;
        setWord(m.cro, cro::kStateSumRegister + 4, m.sticky[1]);
    }
    const std::uint32_t* errors[4] = {&g_RunTimeError3Detection, &g_RunTimeError4Detection,
                                      &g_RunTimeError5Detection, &g_RunTimeError6Detection};
    // Unlike the first two words, these are replaced and not merged: a latched 4 followed by an
    // error word of 1 reads as 1. An error word of 0 keeps the last non-zero value.
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t offset = cro::kStateSumRegister + 4 * (i + 2);
        if (!readTouches(offset, address, length))
            continue;
        if (const std::uint32_t e = __atomic_load_n(errors[i], __ATOMIC_RELAXED); e != 0)
            m.sticky[i + 2] = e;
        setWord(m.cro, offset, m.sticky[i + 2]);
    }
    if (readTouches(cro::kSensorTemperature, address, length))
        setWord(m.cro, cro::kSensorTemperature, SENSOR_GetInternalTemperature());
    if (readTouches(cro::kAcquisitionMemoryFrameCount, address, length)) {
        const std::uint32_t max = word(m.cro, cro::kAcquisitionMemoryMaxFrameCount);
        std::uint32_t n = max;
        // With smart frame recall enabled and a compression mode other than 1, the maximum is
        // reported as the count. Otherwise it is the number of filled frames, capped at the
        // maximum: 12 filled with a maximum of 10 gives 10.
        if (!(CCM_IsSmartFrameRecallEnabled() && word(m.ifc, sreg::ifc::kImageCompressionMode) != 1)) {
            const auto filled = static_cast<std::uint32_t>(FB_GetNumberOfCurrentlyFilledFrames());
            n = filled < max ? filled : max;
        }
        setWord(m.cro, cro::kAcquisitionMemoryFrameCount, n);
    }
    // Shows the selection in effect; a write made while locked changed the segment but not
    // lvdsSelection.
    if (doesOverlap(fw::reg::kCommonRw + dbgreg::kLvdsSelection, 4, address, length))
        setWord(m.crw, dbgreg::kLvdsSelection,
                static_cast<std::uint32_t>(static_cast<std::int32_t>(m.lvdsSelection)));
    if (doesOverlap(fw::reg::kCommonRw + dbgreg::kLvdsAlignment, 4, address, length))
        setWord(m.crw, dbgreg::kLvdsAlignment, fw::reg::kNone);
}

// A rolling-shutter sensor cannot expose by trigger width in global reset: the registers are invalid and the
// sensor suspended until the combination changes.
void shutterTriggerCheck(std::uint32_t exposureMode, std::uint32_t shutterMode, std::uint32_t address,
                         std::uint32_t length) {
    const SensorParameter& p = parameter();
    if (p.rollingShutter != 1 || p.noTriggerWidthSuspend != 0)
        return;
    // Only an access that covers one of the two mode registers can raise or clear the status.
    if (!doesOverlap(fw::reg::kAcRw + fw::reg::ac::kShutterMode, 4, address, length) &&
        !doesOverlap(fw::reg::kAcRw + fw::reg::ac::kExposureMode, 4, address, length))
        return;
    if (exposureMode == kTriggerWidth && shutterMode == kGlobalReset) {
        DCM_SetDeviceRegistersStatus(sensor::status::kShutterTriggerCombination);
        sensorSendSuspend();
    } else {
        DCM_UnsetDeviceRegistersStatus(sensor::status::kShutterTriggerCombination);
    }
}

}  // namespace

// Polls once per millisecond and returns 0 when the bit appears, -1 otherwise. With maxRetries 3
// the status is read four times with three sleeps between. With 0 there is a single read, and
// failing is not logged, which suits a mere probe.
std::int32_t sensorWaitForTriggerReadySignal(std::int32_t maxRetries) {
    std::uint32_t status = dualctrlmachine_read(controller(), kStatusWord);
    std::int32_t retries = 0;
    while (!(status & kTriggerReady)) {
        if (++retries > maxRetries) {
            if (maxRetries > 0)
                fw::dbgError("%s, !!!**** TriggerReady not detected *****!!! %i 0x%08x\n",
                             "sensorWaitForTriggerReadySignal", static_cast<int>(maxRetries),
                             static_cast<unsigned>(status));
            return -1;
        }
        fpgaSleep_ms(1);
        status = dualctrlmachine_read(controller(), kStatusWord);
    }
    FW_DBG(kDbgTriggerReady, "user_output_value = 0x%x retries = %i max_retries = %i\n",
           static_cast<unsigned>(status), static_cast<int>(retries), static_cast<int>(maxRetries));
    return 0;
}

// Works out how many frames of the current size fit into the buffer and publishes that as capacity
// and as maximum. It has to run again whenever width, height or lens calibration changes.
std::uint32_t SensorManagerUpdateFrameBufferFrameCount(void) {
    sensor::ManagerState& m = manager();
    namespace r = fw::reg::ifc;
    // Lens calibration counts with the full sensor size in place of the selected area.
    const bool lens = acWord(ac::kLensCalibrationEnable) == 1;
    const std::uint32_t w = lens ? word(m.cro, cro::kWidthMax) : word(m.ifc, r::kWidth);
    const std::uint32_t h = lens ? word(m.cro, cro::kHeightMax) : word(m.ifc, r::kHeight);
    const auto n = static_cast<std::uint32_t>(FB_GetNumberOfTotallyAvailableFrames(w, h));
    setWord(m.cro, cro::kFrameBufferCapacity, n);
    setWord(m.cro, cro::kAcquisitionMemoryMaxFrameCount, n);
    // Pulls the request down to what fits: 100 pretrigger frames with room for 64 become 64, in
    // the register itself.
    if (static_cast<std::int32_t>(acWord(ac::kPretriggerFrameCount)) > static_cast<std::int32_t>(n))
        setWord(m.ac, ac::kPretriggerFrameCount, n);
    return n;
}

// Programs the pending settings into the controller while the sensor is suspended. The callers
// test SENSOR_IsUpdateNecessary first, since the suspend and resume would otherwise disturb the
// sensor for nothing.
void SensorManagerUpdateHardware(DmUpdateContext*) {
    const SensorParameter& p = parameter();
    // The numbers in brackets are the applied values, next to the requested ones.
    FW_DBG(fw::dbg::kFlow, "%s, w=%d(%d) exp=%d(%d) iun?=%d\n", "SensorManagerUpdateHardware",
           static_cast<int>(word(manager().ifc, fw::reg::ifc::kWidth)),
           static_cast<int>(word(sensorGetActImageFormatCtrl(), fw::reg::ifc::kWidth)),
           static_cast<int>(acWord(ac::kExposureTime)),
           static_cast<int>(word(sensorGetActAcquisitionReg(), ac::kExposureTime)),
           static_cast<int>(SENSOR_IsUpdateNecessary()));
    sensorSendSuspend();
    sensorUpdateCtrlMachine(0, 1);
    // The per-frame synchronisation follows the shutter state: the interrupt callback calls it
    // while global reset is active and no longer once it is not.
    if (p.globalResetActive == 1)
        SM_RegisterSCDMCallback(SensorManagerSyncDynRegsCallback, nullptr);
    else
        SM_UnregisterSCDMCallback(SensorManagerSyncDynRegsCallback);
    FB_SetTapSorter(p.tapSorterMode);
    // Rolling shutter is forced before the resume and global reset after it, the same bracket
    // startSequence puts around its start.
    if (p.globalResetStartSequence == 1)
        SENSOR_ShutterModeForceRollingShutterBeforeStart();
    sensorSendResume();
    if (p.globalResetStartSequence == 1)
        SENSOR_ShutterModeForceGlobalResetToFinallyStartAcquisition();
    if (p.triggerMode != 0 && p.frameTimeoutMs != 0)
        sensorWaitForTriggerReadySignal(static_cast<std::int32_t>(p.frameTimeoutMs));
}

// Runs on the interrupt thread through cbmCall. It tests the record itself, because closing the
// camera can withdraw it while this callback is still registered.
void SensorManagerSyncDynRegsCallback(void*, std::int32_t) {
    const SensorParameter* p = manager().parameter.load(std::memory_order_acquire);
    // The register thread's shutter-mode changes set the flag while frames interrupt.
    if (!p || __atomic_load_n(&p->globalResetActive, __ATOMIC_RELAXED) != 1)
        return;
    // The update reads the register segments and reaches the sensor as a register access does. A frame that
    // comes while an access runs leaves the sensor to it: the access applies the registers itself.
    if (!fw::tryLockRegisterAccess())
        return;
    SENSOR_UpdateSensorRegisterAndDynRegsSynchronously();
    UnlockRegisterAccess();
}

// Takes 97 percent of the sensor's maximum and the link's limit, whichever is lower. With a sensor
// maximum of 10000 and a link limit of 5000 the result is 5000. A link limit below the minimum is
// raised to the minimum, but the last min lets the 97 percent, here 9700, win over a minimum above
// it.
std::int32_t SensorManagerGetMaxFrameRate(void) {
    const auto s = static_cast<std::int32_t>(sensorGetCurrentMaxSensorFP100S());
    // Multiplied in 64 bits, since 97 times a value above about 22 million no longer fits into 32.
    const std::int32_t m = static_cast<std::int32_t>(static_cast<std::int64_t>(s) * 97 / 100);
    const auto l = static_cast<std::int32_t>(GvspGetMaxFp100s() * parameter().heightDivisor);
    const auto minimum = static_cast<std::int32_t>(word(manager().cro, cro::kFrameRateMin));
    return std::min(std::max(std::min(l, m), minimum), m);
}

namespace {
// The maximum, limited by AcquisitionFrameRate when enabled, and `check`ed; never below the minimum.
std::int32_t limitedFrameRate(bool check) {
    const std::int32_t maximum = SensorManagerGetMaxFrameRate();
    std::int32_t r = maximum;
    if (acWord(fw::reg::ac::kFrameRateEnable) != 0)
        r = std::min(r, static_cast<std::int32_t>(acWord(ac::kFrameRate)));
    if (check) {
        const auto c = static_cast<std::int32_t>(
            sensorCheckNewFrameRate(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(maximum)));
        // A result of zero or less from the check leaves the rate as it was.
        if (c > 0)
            r = c;
    }
    return std::max(r, static_cast<std::int32_t>(word(manager().cro, cro::kFrameRateMin)));
}
}  // namespace

// Sets the rate, lets sensorUpdate recalculate with it and programs the hardware if that left
// something pending. Must come after the steps that change geometry or triggers, as it sends their
// changes too.
std::uint32_t SensorManagerUpdateFrameRate(DmUpdateContext* context) {
    const auto r = static_cast<std::uint32_t>(limitedFrameRate(true));
    sensorSetFrameRate(r);
    sensorUpdate();
    // In sequencer configuration mode with no acquisition running, the settings stay pending;
    // startSequence tests for them again and programs them then.
    if (SENSOR_IsUpdateNecessary() &&
        (word(manager().seqc, kSequencerConfigurationMode) != kOn || IsSensorAcquisitionActive()))
        SensorManagerUpdateHardware(context);
    setWord(manager().cro, cro::kResultingFrameRate, r);
    // During acquisition the automatic exposure keeps its requested rate, unless a write to the
    // frame rate or to ExposureAuto replaces it in imageFormatPath.
    if (!IsSensorAcquisitionActive())
        SENSOR_SetRequestedFrameRateForAEC(r);
    if (fw::VARIANT_SM1_TIMING_ON_FRAME_RATE)
        IMXCommonSCDMUpdateTimingSM1();
    return 0;
}

// Uses the same limits without the sensor's check, and leaves the resulting-frame-rate register
// alone.
void SM_UpdateTemporaryFrameRate(void) {
    sensorSetTemporaryFrameRate(static_cast<std::uint32_t>(limitedFrameRate(false)));
}

// The result is 0 on every path. For an acquisition command `address` carries the command value,
// not a register address.
std::uint32_t SensorManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                  DmUpdateContext* context) {
    sensor::ManagerState& m = manager();
    if (!m.parameter.load(std::memory_order_acquire))
        return 0;
    // Taken on entry, so shutterTriggerCheck judges the modes as they stood before the handlers
    // below ran.
    const std::uint32_t exposureMode = acWord(fw::reg::ac::kExposureMode);
    const std::uint32_t shutterMode = acWord(fw::reg::ac::kShutterMode);
    FW_DBG(fw::dbg::kSensor, "%s, data=0x%08x, w=%d(%d) exp=%d(%d) iun?=%d\n", "SensorManagerUpdate",
           static_cast<unsigned>(address), static_cast<int>(word(m.ifc, fw::reg::ifc::kWidth)),
           static_cast<int>(word(sensorGetActImageFormatCtrl(), fw::reg::ifc::kWidth)),
           static_cast<int>(acWord(ac::kExposureTime)),
           static_cast<int>(word(sensorGetActAcquisitionReg(), ac::kExposureTime)),
           static_cast<int>(SENSOR_IsUpdateNecessary()));
    if (reason == kDmReasonWrite) {
        imageFormatPath(address, length, context);
        if (doesOverlap(fw::reg::kCommonRw, fw::reg::kCommonRwSize, address, length))
            factoryAndDebugRegisters(address, length);
    } else if (reason == kDmReasonRead) {
        refreshOnRead(address, length);
    } else if (reason == kDmReasonAcquisitionCommand) {
        FW_DBG(kDbgAcquisition, "%s mode: %i data: 0x%x\n", "SensorManagerUpdate", 0,
               static_cast<unsigned>(address));
        // A start needs both the start command and a device register status of 1; everything else,
        // a start with invalid registers included, stops the sequence.
        if (address != kStart || DCM_GetDeviceRegistersStatus() != 1)
            stopSequence();
        else
            startSequence(context);
    }
    FW_DBG(fw::dbg::kSensor, "%s: -- 1\n", "SensorManagerUpdate");
    shutterTriggerCheck(exposureMode, shutterMode, address, length);
    // Refreshed after each handled access, since exposure and format changes can move both values.
    // Nanoseconds become microseconds: 2500 gives 2.5.
    sensor::setFloat(m.cro, cro::kExposureStartDelay,
                     static_cast<float>(SENSOR_GetExposureStartDelay_ns() / 1000.0));
    sensor::setFloat(m.cro, cro::kExposureTimeIncrement,
                     static_cast<float>(SENSOR_GetExposureTimeIncrement_ns() / 1000.0));
    return 0;
}

namespace {

// selectorChanged and copySelector both walk this list, so comparing and taking over always cover
// the same registers. A table missing here would change without being noticed.
constexpr std::uint32_t kTriggerTables[5] = {ac::kTriggerMode, ac::kTriggerSource, ac::kTriggerActivation,
                                             ac::kTriggerDelay, ac::kTriggerOverlap};

// Compares the requested trigger registers with the applied ones. A difference means work still to
// do, so copy() belongs after the programming; copying earlier would hide the change from later
// tests.
struct Triggers {
    std::uint8_t* ac = manager().ac;
    std::uint8_t* applied = sensorGetActAcquisitionReg();
    std::uint32_t at(std::uint32_t table, std::uint32_t selector) const {
        return word(ac, table + 4 * selector);
    }
    bool changed(std::uint32_t offset) const { return word(ac, offset) != word(applied, offset); }
    bool selectorChanged(std::uint32_t selector) const {
        for (std::uint32_t table : kTriggerTables)
            if (changed(table + 4 * selector))
                return true;
        return false;
    }
    void copy(std::uint32_t offset) { setWord(applied, offset, word(ac, offset)); }
    void copySelector(std::uint32_t selector) {
        for (std::uint32_t table : kTriggerTables)
            copy(table + 4 * selector);
    }
    std::uint32_t mode(std::uint32_t selector) const { return at(ac::kTriggerMode, selector); }
    // Not the opposite of off(): a mode value other than 0 and 1 is neither.
    bool on(std::uint32_t selector) const { return mode(selector) == kOn; }
    bool off(std::uint32_t selector) const { return mode(selector) == kOff; }
    std::int32_t source(std::uint32_t selector) const {
        return static_cast<std::int32_t>(at(ac::kTriggerSource, selector));
    }
    std::int32_t activation(std::uint32_t selector) const {
        return static_cast<std::int32_t>(at(ac::kTriggerActivation, selector));
    }
    std::uint32_t overlap(std::uint32_t selector) const { return at(ac::kTriggerOverlap, selector); }
    // Feeds the frame start line from the given selector's source, activation and delay. This lets
    // the burst selectors drive the frame start in place of FrameStart.
    void routeFrameStart(std::uint32_t selector) const {
        ConnectFrameStartTriggerLine(source(selector), activation(selector),
                                     static_cast<std::int32_t>(at(ac::kTriggerDelay, selector)),
                                     static_cast<std::int32_t>(word(ac, fw::reg::ac::kExposureMode)));
    }
};

// Acquisition trigger and end mode values: 1 rising edge, 2 any edge, 3 level high, 4 level low, 5 falling
// edge, 7 none.
std::uint32_t edgeMode(std::uint32_t activation) {
    using namespace sreg::trig;
    // Level activations and unknown values count as a rising edge.
    return activation == kFallingEdge ? 5 : activation == kAnyEdge ? 2 : 1;
}

}  // namespace

// Handles the selectors in a fixed order: frame start, acquisition, burst active, burst start,
// timestamp reset. The order matters because they share lines and mode settings, so a later block
// can take over what an earlier one has set.
std::uint32_t SensorManagerUpdateTriggers(void) {
    using namespace sreg::trig;
    SensorParameter& p = parameter();
    Triggers t;
    const std::uint32_t frameStartMode = ac::kTriggerMode + 4 * kFrameStart,
                        frameStartOverlap = ac::kTriggerOverlap + 4 * kFrameStart;
    // The frame start's routing is decided before its mode and overlap are taken over.
    const bool frameStartChanged = t.selectorChanged(kFrameStart);
    if (t.changed(frameStartMode) || t.changed(frameStartOverlap)) {
        SENSOR_SetTriggerMode(t.mode(kFrameStart), t.overlap(kFrameStart), 1, 0);
        t.copy(frameStartMode);
        t.copy(frameStartOverlap);
    }
    if (frameStartChanged) {
        // The sensor is suspended while its line is rerouted, unless the frame start is off and
        // the line is not in use.
        const bool suspend = !t.off(kFrameStart);
        if (suspend)
            sensorSendSuspend();
        t.routeFrameStart(kFrameStart);
        if (suspend)
            sensorSendResume();
        // This is still the previous source, because copySelector comes afterwards. The wait is
        // skipped when no source had been applied before.
        if (p.triggerMode != 0 && p.frameTimeoutMs != 0 &&
            word(t.applied, ac::kTriggerSource + 4 * kFrameStart) != fw::reg::kNone)
            sensorWaitForTriggerReadySignal(static_cast<std::int32_t>(p.frameTimeoutMs));
        t.copySelector(kFrameStart);
        if (DoesSensorNeedUpdateForTriggerSelectionChanges() == 1)
            p.updateFlags = 3;
    }

    const std::uint32_t memoryMode = ac::kAcquisitionMemoryMode;
    // A changed frame start also sets the acquisition triggers up again if one of them is on,
    // although their own registers are unchanged.
    if (t.selectorChanged(kAcquisitionStart) || t.selectorChanged(kAcquisitionEnd) ||
        t.selectorChanged(kAcquisitionActive) || t.changed(memoryMode) ||
        (frameStartChanged &&
         (t.on(kAcquisitionStart) || t.on(kAcquisitionActive) || t.on(kAcquisitionEnd)))) {
        // 7 and 0 mean no trigger and no end condition. They are programmed below as well, which
        // is how switching a trigger off, or changing to playback or pretrigger memory mode, takes
        // effect.
        std::uint32_t triggerMode = 7, endMode = 0;
        if (word(t.ac, memoryMode) < kPlayback) {
            if (t.on(kAcquisitionActive)) {
                const bool low = t.activation(kAcquisitionActive) == static_cast<std::int32_t>(kLevelLow);
                triggerMode = low ? 4 : 3;
                endMode = low ? 1 : 5;
                ConnectTriggerLine(3, t.source(kAcquisitionActive), -1, 0);
                ConnectTriggerLine(4, t.source(kAcquisitionActive), -1, 0);
            } else if (t.on(kAcquisitionStart)) {
                triggerMode = edgeMode(static_cast<std::uint32_t>(t.activation(kAcquisitionStart)));
                ConnectTriggerLine(3, t.source(kAcquisitionStart), -1, 0);
                // The end trigger counts only together with the start trigger. A start on the
                // falling edge with an end on the rising edge gives 5 and 1.
                if (t.on(kAcquisitionEnd)) {
                    endMode = edgeMode(static_cast<std::uint32_t>(t.activation(kAcquisitionEnd)));
                    ConnectTriggerLine(4, t.source(kAcquisitionEnd), -1, 0);
                }
            }
        }
        sensorSetAcquisitionTriggerMode(triggerMode);
        sensorSetAcquisitionEndMode(endMode);
        for (std::uint32_t selector : {kAcquisitionStart, kAcquisitionEnd, kAcquisitionActive})
            t.copySelector(selector);
        t.copy(memoryMode);
    }

    // The frame start block has just routed the frame start line to FrameStart; an active burst
    // trigger has to take the line back.
    const bool burstActiveFollows = frameStartChanged && t.on(kFrameBurstActive);
    if (t.selectorChanged(kFrameBurstActive) || burstActiveFollows) {
        // Burst active goes before burst start. The trigger mode is switched off only if frame
        // start and acquisition start and end are off too; otherwise it is left as the earlier
        // blocks set it.
        if (t.on(kFrameBurstActive)) {
            t.routeFrameStart(kFrameBurstActive);
            SENSOR_SetTriggerMode(1, t.overlap(kFrameBurstActive), 2, 1);
        } else if (t.on(kFrameBurstStart)) {
            t.routeFrameStart(kFrameBurstStart);
            SENSOR_SetTriggerMode(1, t.overlap(kFrameBurstStart), word(t.ac, ac::kBurstFrameCount), 0);
        } else if (t.off(kFrameStart) && t.off(kAcquisitionStart) && t.off(kAcquisitionEnd)) {
            SENSOR_SetTriggerMode(0, t.overlap(kFrameBurstActive), 1, 0);
        }
        t.copySelector(kFrameBurstActive);
    }

    if (t.selectorChanged(kFrameBurstStart) || t.changed(ac::kBurstFrameCount) || burstActiveFollows) {
        std::uint32_t triggerMode = 7;
        // On these sensors the burst uses the frame start trigger, which is possible only while
        // FrameStart itself is off.
        const bool asFrameStart = p.burstAsFrameStart == 1 && t.off(kFrameStart);
        if (t.on(kFrameBurstStart)) {
            if (asFrameStart) {
                t.routeFrameStart(kFrameBurstStart);
            } else {
                triggerMode = edgeMode(static_cast<std::uint32_t>(t.activation(kFrameBurstStart)));
                ConnectTriggerLine(3, t.source(kFrameBurstStart), -1, 0);
            }
        }
        // With a burst of 10, the frame start trigger is told the 10 frames, and the acquisition
        // trigger mode stays 7 since the burst does not use it.
        if (asFrameStart) {
            if (t.on(kFrameBurstStart)) {
                SENSOR_SetTriggerMode(1, t.overlap(kFrameBurstStart), word(t.ac, ac::kBurstFrameCount), 0);
            } else if (t.on(kFrameBurstActive)) {
                t.routeFrameStart(kFrameBurstActive);
                SENSOR_SetTriggerMode(1, t.overlap(kFrameBurstActive), 2, 1);
            } else if (t.mode(kFrameBurstStart) == 0 && t.mode(kFrameBurstActive) == 0 &&
                       t.off(kAcquisitionStart) && t.off(kAcquisitionEnd) && t.off(kAcquisitionActive)) {
                SENSOR_SetTriggerMode(0, t.overlap(kFrameBurstActive), 1, 0);
            }
        }
        sensorSetAcquisitionTriggerMode(triggerMode);
        sensorSetAcquisitionEndMode(0);
        t.copySelector(kFrameBurstStart);
        t.copy(ac::kBurstFrameCount);
    }

    if (t.selectorChanged(kTimestampReset)) {
        // A negative destination number means there is nothing to connect. The registers are still
        // copied, so the same change is not tried again at every update.
        if (ipguGetDstNr(1) >= 0) {
            if (t.on(kTimestampReset))
                ConnectTriggerLine(1, t.source(kTimestampReset), t.activation(kTimestampReset), 0);
            else
                ConnectTriggerLine(1, static_cast<std::int32_t>(kSourceOff), 5, 0);
        }
        t.copySelector(kTimestampReset);
    }
    return 0;
}
