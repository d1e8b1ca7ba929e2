/*
 * Hooks the image sensor into the device manager and carries it through one camera open.
 * Registration installs the callbacks; initialisation then resolves the register segments into the
 * shared ManagerState, brings the sensor layer up and publishes its parameter record, and
 * post-initialisation programs the sensor from the registers. During operation the pre-write hook
 * vets binning and decimation values, and the post-update hook sends pending user data. The
 * published record pointer is the gate: while it is null, the interrupt callback and the hooks
 * that need the record return without touching the sensor.
 */
#include "firmware/sensors/SensorManager.h"

#include <algorithm>
#include <cstring>

#include "firmware/core/BoardVariant.h"
#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceControlManager.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/FrameBuffer.h"
#include "firmware/core/Ieee1588Timer.h"
#include "firmware/core/InterruptThread.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/Utilities.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorManagerState.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorScaling.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/SensorUserData.h"

namespace {

namespace sensor = fw::sensor;
namespace sreg = fw::sreg;
using sensor::manager;
using sensor::word;

constexpr const char* kName = "SensorManager";
constexpr std::uint32_t kControl = 0x0, kFrameIdLow = 0x84, kFrameIdHigh = 0x88;
// Bits of the word at kControl: the interrupt callback tests the first two, post-initialisation
// sets the third.
constexpr std::uint32_t kLazyInterrupt = 0x200, kStatusInterrupt = 0x80, kControlBit8 = 0x100;
constexpr std::int32_t kScdmSlots = 2;
constexpr std::int32_t kParameterInterruptMask = 12;

// The four scaling registers PreWrite guards, with their status codes and error-flag bits.
struct Guarded {
    std::uint32_t offset;
    std::int32_t status;
};
// The status code doubles as the bit number in scalingErrorFlags, so kDecimationVertical (5) gives
// flag 0x20. PreWrite walks the table with a literal 4 and a touched[4] array; a new row needs
// both changed.
constexpr Guarded kGuarded[] = {{sreg::ifc::kBinningHorizontal, sensor::status::kBinningHorizontal},
                                {sreg::ifc::kBinningVertical, sensor::status::kBinningVertical},
                                {sreg::ifc::kDecimationHorizontal, sensor::status::kDecimationHorizontal},
                                {sreg::ifc::kDecimationVertical, sensor::status::kDecimationVertical}};

// Accepts the powers of two from 1 to 128. v & (v - 1) clears the lowest set bit: 8 & 7 is 0 and
// passes, 6 & 5 is 4 and fails. Zero needs its own test because it would pass the bit trick.
bool allowedFactor(std::uint32_t v) {
    return v != 0 && v <= 128 && (v & (v - 1)) == 0;
}

// Callers store the result unchecked, so a missing segment has to end in osFatalError. `line` is
// the caller's line, which tells the failing lookups apart although the logged function name is
// fixed.
std::uint8_t* segment(std::uint32_t address, const char* name, std::uint32_t line) {
    auto* p = static_cast<std::uint8_t*>(DM_GetSegmentAddress(address));
    if (!p) {
        fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n",
                     "SensorManagerInitialize", static_cast<int>(line), name, static_cast<unsigned>(address));
        osFatalError("SensorManagerInitialize", line);
    }
    return p;
}

// Reads the control word once and tests both bits, so one interrupt can count as lazy and as
// status. The acquire load pairs with the release store in SensorManagerInitialize, which makes
// the record's contents visible on this thread.
void sensorCtrlInterrupt(void*, std::int32_t) {
    sensor::ManagerState& m = manager();
    const SensorParameter* p = m.parameter.load(std::memory_order_acquire);
    if (!p)
        return;
    const std::uint32_t control = dualctrlmachine_read(p->sensorController, kControl);
    if (control & kLazyInterrupt)
        m.lazyIrqCount.fetch_add(1, std::memory_order_relaxed);
    if (control & kStatusInterrupt) {
        // The registered callbacks run right here on the interrupt thread,
        // SensorManagerSyncDynRegsCallback among them while global reset is active. The pointer is
        // null before registration and after UnregisterSensorManager.
        if (CallbackManager* scdm = m.scdm.load(std::memory_order_acquire))
            cbmCall(scdm, 0);
        // stopSequence sets this count back to zero, so it runs from the last stop; the lazy count
        // is left alone there.
        m.statusIrqCount.fetch_add(1, std::memory_order_relaxed);
        if (SensorCtrlIsUpdateUserDataNecessary() == 1)
            SensorCtrlUpdateUserDataElements();
    }
}

}  // namespace

// Built on first use and kept until the process ends, so the counters and the refused-scaling
// flags outlive a close and reopen of the camera.
sensor::ManagerState& sensor::manager() {
    static ManagerState state;
    return state;
}

// Every call stands left of `&& ok`, so a failed registration does not keep the later ones from
// being tried. The result is -1 if one of them failed; those that succeeded stay registered.
std::int32_t RegisterSensorManager(std::uint8_t optOut) {
    sensor::ManagerState& m = manager();
    m.fpgaScalingOptOut = optOut;
    bool ok = DM_RegisterPostInitializeFunction(kName, SensorManagerPostInitialize) == 0;
    ok = DM_RegisterInitializeFunction(kName, SensorManagerInitialize) == 0 && ok;
    ok = DM_RegisterPreWriteFunction(kName, SensorManagerPreWrite) == 0 && ok;
    ok = DM_RegisterUpdateFunction(kName, SensorManagerUpdate) == 0 && ok;
    ok = DM_RegisterPostUpdateFunction(kName, SensorManagerPostUpdate) == 0 && ok;
    ok = DM_RegisterUninitializeFunction(kName, SensorManagerUninitialize) == 0 && ok;
    // An existing callback manager is kept, so registering twice neither leaks it nor loses the
    // callbacks it holds.
    if (!m.scdm.load(std::memory_order_acquire))
        m.scdm.store(cbmCreateCallbackMgr(kScdmSlots), std::memory_order_release);
    return ok ? 0 : -1;
}

// Takes the callback manager out of the shared state before deleting it, so that later loads see
// null. Without a callback manager, as on a second call, the result is -1 even if the other steps
// succeed.
std::int32_t UnregisterSensorManager(void) {
    sensor::ManagerState& m = manager();
    CallbackManager* scdm = m.scdm.exchange(nullptr, std::memory_order_acq_rel);
    bool ok = scdm != nullptr;
    cbmDeleteCallbackMgr(scdm);
    ok = DM_UnregisterUninitializeFunction(kName) == 0 && ok;
    ok = DM_UnregisterUpdateFunction(kName) == 0 && ok;
    ok = DM_UnregisterPostUpdateFunction(kName) == 0 && ok;
    ok = DM_UnregisterInitializeFunction(kName) == 0 && ok;
    ok = DM_UnregisterPostInitializeFunction(kName) == 0 && ok;
    ok = DM_UnregisterPreWriteFunction(kName) == 0 && ok;
    return ok ? 0 : -1;
}

// The context is null because the callback finds its state through manager().
std::int32_t RegisterSensCtrlIRHandler(void) {
    return osRegisterIRQCallBack(
        3, nullptr, sensorCtrlInterrupt,
        static_cast<std::uint32_t>(GetAdditionalSystemParameter(kParameterInterruptMask)), 1, 1);
}

std::int32_t SM_RegisterSCDMCallback(CbmFunction function, void* context) {
    CallbackManager* scdm = manager().scdm.load(std::memory_order_acquire);
    return scdm ? cbmRegisterCallback(scdm, function, context) : -1;
}
std::int32_t SM_UnregisterSCDMCallback(CbmFunction function) {
    CallbackManager* scdm = manager().scdm.load(std::memory_order_acquire);
    return scdm ? cbmUnregisterCallback(scdm, function) : -1;
}

// The order matters: segments first, since sensorInit gets their pointers, then the parameter
// record, since the trigger destinations and the tap sorter are taken from it.
std::uint32_t SensorManagerInitialize(void) {
    namespace reg = fw::reg;
    sensor::ManagerState& m = manager();
    const std::uint32_t source = DefaultTriggerSource(get_fpga_info());
    m.systemSwitches = SYSSW_Open("/dev/system_switches");
    m.cro = m.crw = m.kzRw = m.kzW = m.ifc = m.ac = m.adv = m.seqc = nullptr;
    m.cro = segment(reg::kCommonReadOnly, "COMMONREADONLYSEGMENT_OFFSET", __LINE__);
    m.crw = segment(reg::kCommonRw, "COMMON_RW_SEGMENT_OFFSET", __LINE__);
    m.kzRw = segment(reg::kKzRw, "KZ_RW_SEGMENT_OFFSET", __LINE__);
    m.kzW = segment(reg::kKzW, "KZ_W_SEGMENT_OFFSET", __LINE__);
    m.ifc = segment(reg::kIfcRw, "IFC_RW_SEGMENT_OFFSET", __LINE__);
    m.ac = segment(reg::kAcRw, "AC_RW_SEGMENT_OFFSET", __LINE__);
    m.adv = segment(reg::kAdvRw, "ADV_RW_SEGMENT_OFFSET", __LINE__);
    m.seqc = segment(reg::kSeqcRw, "SEQC_RW_SEGMENT_OFFSET", __LINE__);

    // Filled by position. Seven of the eight values are byte pointers, so the order must follow
    // SensorCtrlStruct exactly; a swap could compile unnoticed. A local is enough because the
    // records keep the pointers, not this struct's address.
    const SensorCtrlStruct ctrl{m.ifc, m.cro, m.crw, m.kzRw, m.kzW, &g_DeviceCapsStore, m.ac, m.adv};
    // The interrupt callback ignores the controller until this open's sensor layer is up.
    m.parameter.store(nullptr, std::memory_order_release);
    sensorInit(&ctrl, m.systemSwitches, __atomic_load_n(&g_pSensorCtrlDevice, __ATOMIC_ACQUIRE));
    SensorParameter* p = sensorGetSensorParameter();
    // The release store comes after sensorInit, so a thread that sees the pointer also sees the
    // filled record.
    m.parameter.store(p, std::memory_order_release);
    sensorInitPixelFormatCaps();

    ipguSetDstNr(2, static_cast<std::int32_t>(p->ipguDestination2));
    ipguSetDstNr(3, static_cast<std::int32_t>(p->ipguDestination3));
    ipguSetDstNr(5, static_cast<std::int32_t>(p->ipguDestination5));
    ipguSetDstNr(4, 2);
    const auto src = static_cast<std::int32_t>(source);
    ConnectTriggerLine(2, src, 0, 0);
    ConnectTriggerLine(3, src, -1, 0);
    ConnectTriggerLine(4, src, -1, 0);

    FB_SetTapSorter(p->tapSorterMode);
    CAPS_CopyGroupValues(&g_DeviceCapsStore, sreg::caps::kChunkPixelFormat, sreg::caps::kPixelFormat, 2);
    // With this word non-zero, limitedFrameRate caps the rate at the frame-rate register from the
    // start.
    sensor::setWord(m.ac, fw::reg::ac::kFrameRateEnable, 1);
    sensor::setWord(m.ac, sreg::ac::kFrameRateLimitMode, 0);
    SM_InitMultiAreaCaps();
    SM_InitScalingCaps();
    return 0;
}

// Runs the steps a register write takes through imageFormatPath once for the whole register image,
// then programs the controller. Does nothing when no record was published.
std::uint32_t SensorManagerPostInitialize(void) {
    sensor::ManagerState& m = manager();
    SensorParameter* p = m.parameter.load(std::memory_order_acquire);
    if (!p)
        return 0;
    DmUpdateContext* context = fw::dmUpdateContext();
    sensorUpdate();
    ReadInternalSensorInfo();
    // While registers are streamed, the geometry saved earlier stays as it is and the restore
    // below uses it.
    if (!sensor::registerStreamingActive())
        SM_SaveImageGeometry();
    SM_RestoreImageGeometry();
    SM_UpdateMultiAoiPacket();
    SM_UpdateScaling(context);
    SensorManagerUpdateTriggers();
    SensorManagerUpdateFrameRate(context);
    SensorManagerUpdateFrameBufferFrameCount();
    // The number of lines that fit into the largest frame at one byte per pixel, rounded down:
    // 64000000 bytes at a width of 4000 give 16000. The width test avoids a division by zero.
    const std::int32_t largest = std::min(FB_GetMaximumSizeOfAFrame(), fw::VARIANT_MAX_FRAME_BYTES);
    if (p->sensorWidth != 0)
        sensor::setWord(m.cro, sreg::cro::kBlockScanLineLimit,
                        static_cast<std::uint32_t>(largest / static_cast<std::int32_t>(p->sensorWidth)));
    sensorSendSuspend();
    sensorUpdateCtrlMachine(0, 0);
    sensorSendResume();
    // Read, change and write back, so the other control bits keep their state.
    if (p->controlBit8 == 1)
        dualctrlmachine_write(p->sensorController, kControl,
                              dualctrlmachine_read(p->sensorController, kControl) | kControlBit8);
    sctrl_multi_reset_logic(p->sensorController);
    // Nanoseconds to microseconds: 1500 becomes 1.5.
    sensor::setFloat(m.cro, sreg::cro::kExposureTimeError,
                     static_cast<float>(p->exposureTimeErrorNs / 1000.0));
    internalSensorInitWindowRegistersBlockScan();
    return 0;
}

// Marks the guarded registers the write overlaps, then judges each marked one. A write that
// touches none passes even while an earlier refusal is pending, so unrelated registers stay
// writable.
std::uint32_t SensorManagerPreWrite(std::uint32_t address, const void* data, std::uint32_t length) {
    sensor::ManagerState& m = manager();
    bool touched[4] = {};
    bool any = false;
    for (std::size_t i = 0; i < 4; ++i) {
        touched[i] = doesOverlap(fw::reg::kIfcRw + kGuarded[i].offset, 4, address, length);
        any = any || touched[i];
    }
    if (!any)
        return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < 4; ++i) {
        if (!touched[i])
            continue;
        const std::uint32_t at = fw::reg::kIfcRw + kGuarded[i].offset;
        // Only a value the write carries whole is taken; a partial overlap counts as refused.
        std::uint32_t value = 0;
        // A null `data` counts as refused too. The value is taken at its distance from the start
        // of the write: for a 16-byte write at 0x100 and a register at 0x108, bytes 8 to 11.
        const bool whole = bytes && at >= address && at + 4 <= address + length;
        if (whole)
            std::memcpy(&value, bytes + (at - address), 4);
        const std::uint32_t flag = 1u << (kGuarded[i].status);
        if (whole && allowedFactor(value)) {
            m.scalingErrorFlags &= ~flag;
            DCM_UnsetDeviceRegistersStatus(kGuarded[i].status);
        } else {
            m.scalingErrorFlags |= flag;
            DCM_SetDeviceRegistersStatus(kGuarded[i].status);
        }
    }
    // Returns all pending flags, not just those of this write. After a refused horizontal binning
    // of 3, a valid vertical binning of 2 still returns 4, until a valid horizontal value clears
    // bit 2.
    return m.scalingErrorFlags;
}

// Sends user data when a change such as new gains has requested it. A return while the sequencer
// runs or registers stream leaves the request standing, so a later post-update can send it.
void SensorManagerUpdateUserData(void) {
    const SensorParameter* p = manager().parameter.load(std::memory_order_acquire);
    if (!p || SensorCtrlIsUpdateUserDataNecessary() != 1)
        return;
    if (p->sequencerSupported == 1 && word(manager().seqc, 0) == 1)
        return;
    if (sensor::registerStreamingActive())
        return;
    SensorCtrlUpdateUserDataElements();
}

std::uint32_t SensorManagerPostUpdate(std::uint32_t, std::uint32_t, std::uint32_t, DmUpdateContext*) {
    SensorManagerUpdateUserData();
    return 0;
}

std::uint32_t SensorManagerUninitialize(void) {
    // Withdrawn before sensorUninit, so an interrupt arriving from here on finds null and leaves
    // the controller alone.
    manager().parameter.store(nullptr, std::memory_order_release);
    sensorUninit();
    return 0;
}

std::uint64_t SensorManagerGetCurrentFrameId(void) {
    const SensorParameter* p = manager().parameter.load(std::memory_order_acquire);
    // Before the record is published the global device pointer serves, so the frame id can be read
    // without an open sensor layer.
    SensorCtrlDevice* controller =
        p ? p->sensorController : __atomic_load_n(&g_pSensorCtrlDevice, __ATOMIC_ACQUIRE);
    if (!controller)
        return 0;
    std::uint32_t high = 0, low = 0, again = 0;
    // The 64-bit id comes in two reads, and the low half may wrap between them. From 0:FFFFFFFF
    // the reads could give high 0, low 0, again 1; the mismatch repeats the loop, which then
    // returns 0x100000000 instead of 0.
    do {
        high = dualctrlmachine_read(controller, kFrameIdHigh);
        low = dualctrlmachine_read(controller, kFrameIdLow);
        again = dualctrlmachine_read(controller, kFrameIdHigh);
    } while (high != again);
    return static_cast<std::uint64_t>(high) << 32 | low;
}

std::int32_t SensorManagerResetFrameID(void) {
    return static_cast<std::int32_t>(sensorSendResetFrameNumber());
}

std::uint32_t GetSensCtrlLazyIRQCount(void) {
    return manager().lazyIrqCount.load(std::memory_order_relaxed);
}
std::uint32_t GetSensCtrlStatusIRQCount(void) {
    return manager().statusIrqCount.load(std::memory_order_relaxed);
}

// Sends a stop for scan type 2 and does nothing otherwise; `ifc` is null until the first
// initialisation.
std::int32_t sensorManagerFinishBlockScan(void) {
    const std::uint8_t* ifc = manager().ifc;
    if (ifc && word(ifc, fw::reg::ifc::kDeviceScanType) == 2)
        return static_cast<std::int32_t>(sensorSendStop());
    return 0;
}

std::int32_t sensorManagerIsPixelFormatYUV(void) {
    namespace pf = sreg::pfnc;
    const std::uint8_t* ifc = manager().ifc;
    if (!ifc)
        return 0;
    const std::uint32_t format = word(ifc, fw::reg::ifc::kPixelFormat);
    return format == pf::kYUV411_8_UYYVYY || format == pf::kYUV422_8 || format == pf::kYUV422_8_UYVY ||
                   format == pf::kYUV8_UYV
               ? 1
               : 0;
}

// Ignores the mode and hands the rate back unchanged.
std::int32_t SensorManagerRecalcFrameRateForAverage(std::int32_t, std::int32_t frameRate) {
    return frameRate;
}

void* SM_sensorGetSensorParameter(void) {
    return sensorGetSensorParameter();
}
void SM_SetStateAcquisitionStart(void) {
    SENSOR_SetStateAcquisitionStart();
}
void SM_SetStateAcquisitionStop(void) {
    SENSOR_SetStateAcquisitionStop();
}
std::int32_t SM_IsStateAcquisitionActive(void) {
    return static_cast<std::int32_t>(SENSOR_IsStateAcquisitionActive());
}
