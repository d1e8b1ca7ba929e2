/*
 * Drives the sensor controller through its control word and acquisition count register. A start
 * writes the count and then a strobe; a stop zeroes the count, usually raises the stop request,
 * and polls until the controller is idle or no longer running. Suspend saves the count before
 * stopping, and resume writes it back before rebuilding the control word. Control-word changes are
 * read-modify-write sequences, so overlapping callers could lose each other's bits.
 * Sensor-dependent steps go through function slots, and a separate atomic flag holds the
 * acquisition state for other threads.
 */
#include "firmware/sensors/SensorStartStop.h"

#include <cstring>

#include "firmware/core/FpgaCores.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/StreamingManager.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorServices.h"

std::uint32_t g_SensorPllUnlockedCount = 0;

namespace {

namespace sc = fw::sctrl;
namespace reg = fw::reg;

constexpr std::uint32_t kBlockScan = 2, kShutterModeNoStop = 5;
constexpr std::uint32_t kFailed = 0xFFFFFFFF;

// Written by sensorSendSuspend and consumed by sensorSendResume; still 0 if no suspend came first.
std::uint32_t savedAcquisitionCount = 0;  // "s_actAcqiNum"
std::uint32_t acquisitionState = 0;       // read by other threads

SensorCtrlDevice* controller() {
    return __atomic_load_n(&g_pSensorCtrlDevice, __ATOMIC_ACQUIRE);
}
std::uint32_t control() {
    return dualctrlmachine_read(controller(), sc::kControl);
}
void setControl(std::uint32_t value) {
    dualctrlmachine_write(controller(), sc::kControl, value);
}
void setControlBit(std::uint32_t bit, bool on) {
    const std::uint32_t word = control();
    setControl(on ? word | bit : word & ~bit);
}
std::uint32_t acRw(std::uint32_t offset) {
    return fw::sensor::segmentValue(&SensorCtrlStruct::acRw, offset);
}
std::uint32_t ifcRw(std::uint32_t offset) {
    return fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, offset);
}
// Falls back to a value-initialised record when there is no current sensor parameter, so callers
// can read fields without a null check.
const SensorParameter& parameter() {
    static const SensorParameter none{};
    const SensorParameter* p = sensorGetSensorParameter();
    return p ? *p : none;
}
using fw::sensor::callSlot;
void logName(const char* name) {
    FW_DBG(fw::dbg::kSensor, "%s\n", name);
}

// Waits in 1 ms steps while the controller runs and is not idle; -1 after `timeoutMs` retries.
std::uint32_t waitForIdle(std::int32_t timeoutMs) {
    // A controller that is already idle, or whose run bit is clear, counts as success at once,
    // without sleeping.
    std::uint32_t word = control();
    std::uint32_t result = 0;
    std::int32_t retries = 0;
    if (!(word & sc::kIdle)) {
        while (word & sc::kRun) {
            // A timeout of 34 allows 34 sleeps of 1 ms and gives up on the 35th pass. A timeout of
            // 0 is a single poll: it fails straight away if the controller is busy, and logs no
            // warning.
            if (++retries > timeoutMs) {
                if (timeoutMs > 0)
                    fw::dbgWarning("%s, !!!**** LazyBit not detected *****!!! %i 0x%08x\n",
                                   "sensorSendWaitForIdle", timeoutMs, word);
                result = kFailed;
                break;
            }
            fpgaSleep_ms(1);
            word = control();
            if (word & sc::kIdle)
                break;
        }
    }
    FW_DBG(fw::dbg::kSensor, "%s, - Retries: %i ControlWord 0x%08x, rval %d\n", "sensorSendWaitForIdle",
           retries, word, static_cast<int>(result));
    return result;
}

}  // namespace

std::uint32_t sensorSendStart(std::uint32_t count, std::uint32_t start) {
    if (count >= 1 && count <= sc::kMaxAcquisitionCount) {
        // The start flag sits just above the 16-bit count: count 5 with a nonzero start writes
        // 0x10005.
        dualctrlmachine_write(controller(), sc::kAcquisitionCount,
                              count | (start ? sc::kAcquisitionCountStart : 0));
        FW_DBG(fw::dbg::kSensor, "%s count 0x%x start 0x%x\n", "sensorSendStart", count, start);
    } else {
        fw::dbgError("%s * invalid count 0x%x(start 0x%x)\n", "sensorSendStart", count, start);
    }
    // The strobe is written even after an invalid count, in which case the count register keeps
    // its former value; the return value is 0 either way.
    dualctrlmachine_write(controller(), sc::kStartStrobe, 0);
    return 0;
}

std::uint32_t sensorSendWaitForIdle(std::int32_t timeoutMs) {
    return waitForIdle(timeoutMs);
}

std::uint32_t sensorSendStop(void) {
    dualctrlmachine_write(controller(), sc::kAcquisitionCount, 0);
    // In this shutter mode the stop request is not raised and the forced exposure end below is
    // skipped; zeroing the count is what asks for the stop.
    const bool noStopRequest = acRw(reg::ac::kShutterMode) == kShutterModeNoStop;
    if (!noStopRequest) {
        logName("sensorSetStopAcquisition");
        setControlBit(sc::kStopRequest, true);
    }
    // The period is divided by 1000 to get milliseconds, and the extra one keeps very short frames
    // from getting a zero timeout: 33333 gives 34.333, truncated to 34.
    const auto timeoutMs = static_cast<std::int32_t>(parameter().framePeriod / 1000.0 + 1.0);
    FW_DBG(fw::dbg::kSensor, "%s, + timeout_ms %d\n", "sensorSendWaitForIdle", static_cast<int>(timeoutMs));
    // A timeout does not cut the stop short: the block-scan and shutter steps below still run, and
    // the failure is returned at the end.
    const std::uint32_t result = waitForIdle(timeoutMs);

    if (ifcRw(reg::ifc::kDeviceScanType) == kBlockScan) {
        const std::uint32_t counter = dualctrlmachine_read(controller(), sc::kBlockCounter);
        const std::uint32_t blocks = ifcRw(reg::ifc::kBlockscanBlockCount);
        if (blocks != 1 && counter != 0) {
            std::uint32_t lines = ifcRw(reg::ifc::kBlockscanLinesPerBlock);
            // With more than two blocks the size covers those left: 4 blocks of 100 lines with the
            // counter at 1 give 300. With two blocks, one block's lines are used as they are.
            if (blocks > 2)
                lines *= blocks - counter;
            StreamingChannelSetYTrailerSize(lines);
            const std::uint32_t specific = IMXCommonGetSensorSpecificReg();
            // The strobe is a pulse, set and then cleared around the same register value, and it
            // follows the trailer size update.
            dualctrlmachine_write(controller(), sc::kSensorSpecific, specific | sc::kBlockScanStrobe);
            dualctrlmachine_write(controller(), sc::kSensorSpecific, specific & ~sc::kBlockScanStrobe);
        }
    }
    // Rolling shutter sensors get the stop request withdrawn here. For the others this function
    // leaves it set, and sensorStartDualCtrlMachine or sensorSendResume clears it later.
    if (parameter().rollingShutter) {
        logName("sensorSetStopAcquisition");
        setControlBit(sc::kStopRequest, false);
    } else if (!noStopRequest) {
        const SensorCtrlStruct* ctrl = sensorGetSensorCtrlStruct();
        callSlot(&SensorFunctions::sensorForceExposureEnd, ctrl ? ctrl->acRw : nullptr);
        callSlot(&SensorFunctions::sensorUndoForceExposureEnd);
    }
    return result;
}

std::uint32_t sensorSendSuspend(void) {
    const std::uint32_t word = control();
    // Must be read before sensorSendStop, which overwrites the register with 0. It is saved even
    // when the controller is not running, so a later resume has a count to restore.
    savedAcquisitionCount = dualctrlmachine_read(controller(), sc::kAcquisitionCount);
    if (!(word & sc::kRun))
        return 0;
    const std::uint32_t result = sensorSendStop();
    if (parameter().rollingShutter) {
        logName("sensorSetStopAcquisition");
        setControlBit(sc::kStopRequest, false);
    }
    return result;
}

std::uint32_t sensorSendResume(void) {
    dualctrlmachine_write(controller(), sc::kAcquisitionCount, savedAcquisitionCount);
    const SensorParameter& p = parameter();
    const std::uint32_t old = control();
    // Built in one write: bit 5 is replaced from the sensor parameter, the cleared mask drops the
    // stop request and the old trigger mode, then the new mode and the set mask, which includes
    // the run bit, are added. Trigger mode 5 contributes 0x50000.
    setControl((((p.controlBit5 << 5) | (old & ~sc::kBit5)) & ~sc::kResumeCleared) |
               ((p.acquisitionTriggerMode & 7) << sc::kTriggerModeShift) | sc::kResumeSet);
    FW_DBG(fw::dbg::kSensor, "%s resume sending s_actAcqiNum = %i\n", "sensorSendResume",
           static_cast<int>(savedAcquisitionCount));
    return 0;
}

std::uint32_t sensorSendResetFrameNumber(void) {
    setControlBit(sc::kResetFrameNumber, true);
    return 0;
}

std::uint32_t sensorSetStopAcquisition(std::uint32_t flag) {
    setControlBit(sc::kStopRequest, flag != 0);
    logName("sensorSetStopAcquisition");
    return 0;
}

std::uint32_t sensorStartDualCtrlMachine(void) {
    // Withdrawing the stop request and setting the run bit in a single write means the controller
    // is never started with an old request still pending.
    setControl((control() & ~sc::kStopRequest) | sc::kRun);
    logName("sensorStartDualCtrlMachine");
    return 0;
}

std::uint32_t sensorStopDualCtrlMachine(void) {
    // Does not wait for idle. Once the run bit reads back clear, sensorSendWaitForIdle returns
    // success whether or not the idle bit is set.
    setControlBit(sc::kRun, false);
    logName("sensorStopDualCtrlMachine");
    return 0;
}

std::uint32_t sensorInternalStart(std::uint32_t flag) {
    setControlBit(sc::kInternalStart, flag != 0);
    logName("sensorInternalStart");
    return 0;
}

std::uint32_t sensorStopDualCtrlMachineWithForcedExposureEnd(void* acRwSegment) {
    return callSlot(&SensorFunctions::sensorForceExposureEnd, acRwSegment);
}
std::uint32_t sensorStartDualCtrlMachineAfterForcedExposureEnd(void) {
    return callSlot(&SensorFunctions::sensorUndoForceExposureEnd);
}
std::uint32_t SENSOR_ShutterModeForceGlobalResetToFinallyStartAcquisition(void) {
    return callSlot(&SensorFunctions::sensorForceGlobalResetToStart);
}
std::uint32_t SENSOR_ShutterModeForceRollingShutterBeforeStart(void) {
    return callSlot(&SensorFunctions::sensorForceRollingShutterBeforeStart);
}
std::uint32_t sensorRewriteCtrlMachineTiming(void) {
    return callSlot(&SensorFunctions::sensorRewriteDualCtrlMachineTiming);
}
std::uint32_t sensorUpdateCtrlMachine(std::uint32_t first, std::uint32_t second) {
    return callSlot(&SensorFunctions::sensorUpdateDualCtrlMachine, first, second);
}

std::uint32_t IsSensorAcquisitionActive(void) {
    // Judged by the count register alone, independently of the flag behind
    // SENSOR_IsStateAcquisitionActive.
    return dualctrlmachine_read(controller(), sc::kAcquisitionCount) != 0 ? 1 : 0;
}

std::uint32_t IsSensorCtrlIdle(void) {
    const std::uint32_t word = control();
    const std::uint32_t idle = (word & sc::kIdle) ? 1 : 0;
    FW_DBG(fw::dbg::kSensor, "controlWord = 0x%x bIdle = %i\n", word, static_cast<int>(idle));
    return idle;
}

std::uint32_t SENSOR_SetStateAcquisitionStart(void) {
    // Published before ipguAcquisitionStart runs, so other threads may see the active state while
    // that call is still in progress; its result does not change the flag.
    __atomic_store_n(&acquisitionState, 1, __ATOMIC_RELEASE);
    return static_cast<std::uint32_t>(ipguAcquisitionStart());
}
void SENSOR_SetStateAcquisitionStop(void) {
    __atomic_store_n(&acquisitionState, 0, __ATOMIC_RELEASE);
}
std::uint32_t SENSOR_IsStateAcquisitionActive(void) {
    return __atomic_load_n(&acquisitionState, __ATOMIC_ACQUIRE);
}

std::uint32_t GetSensorPLLUnlockedCount(void) {
    return __atomic_load_n(&g_SensorPllUnlockedCount, __ATOMIC_ACQUIRE);
}
