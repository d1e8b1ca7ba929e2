/*
 * Reacts to writes on the device control registers and maintains the device-register status pair.
 * The update function tests each register against the written range on its own, so a block write
 * can trigger several actions. Start/end commands and the status tests reset their command word
 * once handled. The status pair is written through setStatus by initialisation, the factory tests
 * and the DCM_ functions, so the latest of them determines what is shown.
 */
#include "firmware/core/DeviceControlManager.h"

#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceDispatcher.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/StatusLed.h"
#include "firmware/core/TimeSync.h"
#include "firmware/core/Utilities.h"

namespace {

namespace reg = fw::reg;

// Written by the roads only (under the register lock).
bool codeSet[fw::dcm::kLastCode + 1] = {};
std::uint32_t simulationCounter = 0;

// A failed lookup goes to osFatalError, so the callers dereference the result unchecked.
std::uint32_t* word(std::uint32_t address) {
    auto* p = static_cast<std::uint32_t*>(DM_GetSegmentAddress(address));
    if (!p)
        osFatalError("DeviceControlManager", __LINE__);
    return p;
}

void setStatus(std::uint32_t valid, std::uint32_t status) {
    *word(reg::kCommonReadOnly + reg::cro::kDeviceRegistersValid) = valid;
    *word(reg::kCommonReadOnly + reg::cro::kDeviceRegistersStatus) = status;
}

bool written(std::uint32_t address, std::uint32_t bytes, std::uint32_t at, std::uint32_t length) {
    return doesOverlap(address, bytes, at, length);
}

// Any value other than the unlock value withdraws the bits again. The dispatcher's
// UpdateNonVolatileParameters watches the same register and switches an overlapping set of bits in
// group 368.
void applyDebugCapability() {
    static const std::uint32_t word368[] = {20, 21}, word108[] = {3, 4, 5, 6};
    const bool unlocked = *word(reg::kKzRw + reg::kz::kDebugCapability) == fw::debugUnlockValue();
    auto change = unlocked ? CAPS_SetCapsAndImplBitsFromArray : CAPS_ResetCapsAndImplBitsFromArray;
    change(&g_DeviceCapsStore, 368, word368, 2);
    change(&g_DeviceCapsStore, 108, word108, 4);
}

void runStatusTest() {
    switch (*word(reg::kCommonRw + reg::crw::kTestNumber)) {
        case 801:
            // Counter 0 gives valid 1 with status 0, counter 1 gives 0 with 1, counter 5 gives 1
            // with 5; the sequence repeats after 45 runs.
            setStatus(simulationCounter % 5 == 0 ? 1 : 0, simulationCounter % 9);
            ++simulationCounter;
            break;
        case 802:
            setStatus(1, 0);
            break;
        case 803:
            setStatus(0, 1);
            break;
        default:
            // The command word must stay set here, since factoryTest in the dispatcher looks for
            // it and clears it after the tests it knows.
            return;  // the dispatcher's tests
    }
    *word(reg::kCommonRw + reg::crw::kRunTest) = reg::kNone;
}

std::uint32_t DeviceControlManagerInitialize(void) {
    static const std::uint32_t word108[] = {10, 21, 22, 23}, word116[] = {0, 1};
    CAPS_SetBits(&g_DeviceCapsStore, 108, word108, 4);
    CAPS_SetBits(&g_DeviceCapsStore, 116, word116, 2);
    *word(reg::kCommonRw + reg::crw::kDeviceIndicatorMode) = 1;
    LedEnable(1);
    setStatus(1, 0);
    return 0;
}

std::uint32_t DeviceControlManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                         DmUpdateContext*) {
    if (reason != kDmReasonWrite)
        return 0;
    std::uint32_t status = 0;
    if (written(reg::kCommonRw + reg::crw::kDeviceIndicatorMode, 4, address, length))
        LedEnable(*word(reg::kCommonRw + reg::crw::kDeviceIndicatorMode) == 1 ? 1 : 0);
    if (written(reg::kDeviceResetAddress, 4, address, length))
        SendDeviceResetRequest();
    if (written(reg::kKzRw + reg::kz::kDebugCapability, 4, address, length))
        applyDebugCapability();
    if (written(reg::kCommonRw + reg::crw::kTimestampResetValue, 8, address, length)) {
        std::uint64_t value = 0;
        std::memcpy(&value, word(reg::kCommonRw + reg::crw::kTimestampResetValue), 8);
        const std::uint64_t preload = UTILS_HostOrder64BitGenICamTimestampRegister(&value);
        // The value is set before the enable state, so the preload isn't switched on with an old
        // value. A converted value of 0 switches it off.
        status |= static_cast<std::uint32_t>(UTILS_IEEESetResetPreloadValue(preload));
        status |= static_cast<std::uint32_t>(UTILS_IEEESetResetPreloadEnableState(preload != 0));
    }
    if (written(reg::kCommonRw + reg::crw::kRunTest, 4, address, length) &&
        *word(reg::kCommonRw + reg::crw::kRunTest) == reg::kFactoryTestCommand)
        runStatusTest();
    if (written(reg::kCommonRw + reg::crw::kPersistenceStartEnd, 4, address, length)) {
        // 1 opens the bracket and any other value closes it. The state has to be derived before
        // the command word is reset.
        std::uint32_t* command = word(reg::kCommonRw + reg::crw::kPersistenceStartEnd);
        *word(reg::kCommonReadOnly + reg::cro::kPersistenceActive) = *command == 1;
        *command = reg::kNone;
    }
    if (written(reg::kCommonRw + reg::crw::kRegistersStreamingStartEnd, 4, address, length)) {
        std::uint32_t* command = word(reg::kCommonRw + reg::crw::kRegistersStreamingStartEnd);
        *word(reg::kCommonReadOnly + reg::cro::kRegistersStreaming) = *command == 1;
        *command = reg::kNone;
    }
    return status;
}

}  // namespace

std::int32_t RegisterDeviceControlManager(void) {
    std::int32_t result =
        DM_RegisterInitializeFunction("DeviceControlManager", DeviceControlManagerInitialize);
    result |= DM_RegisterUpdateFunction("DeviceControlManager", DeviceControlManagerUpdate);
    return result ? -1 : 0;
}

std::int32_t DCM_GetDeviceRegistersStatus(void) {
    return *word(reg::kCommonReadOnly + reg::cro::kDeviceRegistersValid) != 0 ? 1 : 0;
}

// The newest code is shown whatever else is set; codeSet remembers the others for
// DCM_UnsetDeviceRegistersStatus. A code outside 0 to 8 is returned with nothing written.
std::int32_t DCM_SetDeviceRegistersStatus(std::int32_t code) {
    if (code < 0 || code > fw::dcm::kLastCode)
        return code;
    codeSet[code] = true;
    setStatus(code == fw::dcm::kValid ? 1 : 0, static_cast<std::uint32_t>(code));
    return code;
}

// Falls back to the lowest code still set: after setting 3 and then 5 the registers show 5,
// unsetting 5 shows 3, and unsetting 3 shows valid. Code 0 is not searched, as it stands for
// valid.
void DCM_UnsetDeviceRegistersStatus(std::int32_t code) {
    if (code < 0 || code > fw::dcm::kLastCode)
        return;
    codeSet[code] = false;
    for (std::int32_t c = fw::dcm::kInvalid; c <= fw::dcm::kLastCode; ++c) {
        if (codeSet[c]) {
            setStatus(0, static_cast<std::uint32_t>(c));
            return;
        }
    }
    setStatus(1, 0);
}
