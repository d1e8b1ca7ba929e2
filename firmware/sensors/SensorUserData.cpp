/*
 * Keeps a table of control-RAM packets for the sensor controller, pushes their bytes out on
 * request, and turns phase shifts into single-step register writes. Allocation fills the table and
 * hands it to the device record; before that, and again after a free, lookups and updates return
 * -4. A caller fetches an element, changes its data under the shared mutex and has
 * SensorCtrlUpdateUserDataElements send it. Two flags under the same mutex carry the request: one
 * records that an update is wanted, the other narrows the next update to the window packet.
 */
#include "firmware/sensors/SensorUserData.h"

#include <cstring>

#include "firmware/core/BoardVariant.h"
#include "firmware/core/OsLayer.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorServices.h"

std::uint32_t g_UserDataElementIndexAoiAndSequencerSet = 0;
std::uint32_t g_UserDataElementIndexBinning = 1;
std::uint32_t g_UserDataElementIndexWhiteBalance = 2;
std::uint32_t g_UserDataElementIndexMicroSequencer = 3;
// Cast to the signed index that SensorCtrlGetUserDataElement takes, 0xFFFFFFFF becomes -1 and
// fails the lower bound check.
std::uint32_t g_UserDataElementIndexFramebuffer = 0xFFFFFFFF;
std::uint32_t g_UserDataElementIndexMultiAoi = 0xFFFFFFFF;
std::uint32_t g_UserDataElementIndexMultiPart = 0xFFFFFFFF;
std::uint32_t g_UserDataElementIndexDynAoi = 0xFFFFFFFF;
std::uint32_t g_UserDataElementIndexDPC = 0xFFFFFFFF;

namespace {

constexpr std::int32_t kNoElements = -4;
constexpr std::size_t kElementSlots = 9;
constexpr std::uint32_t kDefinedElements = 4;
constexpr std::uint32_t kPllClockKHz = 75000, kControlPhaseSteps = 720, kLvdsPhaseSteps = 128;

std::uint8_t aoiAndSequencerSet[44], binning[32], whiteBalance[16], microSequencer[80];

// All below guarded by fw::userDataMutex().
SensorCtrlUserDataElement elements[kElementSlots];
std::uint32_t elementCount = 0;
bool updateNecessary = true;
bool windowOnly = false;

SensorCtrlDevice* controller() {
    return __atomic_load_n(&g_pSensorCtrlDevice, __ATOMIC_ACQUIRE);
}

// Walks the signed count to zero with one register write per step. A positive count writes 0 and a
// negative one writes 1: steps = 3 writes 0 three times, steps = -2 writes 1 twice, and 0 writes
// nothing. With pause set, the thread sleeps after each write, so the call lasts longer the more
// steps it is given.
void step(std::uint32_t offset, std::int16_t steps, bool pause) {
    SensorCtrlDevice* device = controller();
    for (std::int32_t n = steps; n != 0;) {
        const bool up = n < 1;
        n += up ? 1 : -1;
        dualctrlmachine_write(device, offset, up ? 1 : 0);
        if (pause)
            osSleep(1);
    }
}

}  // namespace

std::mutex& fw::userDataMutex() {
    static std::mutex mutex;
    return mutex;
}

// The descriptors are filled only while the count is 0, so a repeated call keeps the ramPosition
// values and just hands the table to the device again. Freeing resets the count but leaves the
// data buffers as they are.
std::int32_t SensorCtrlAllocateUserDataElements(SensorCtrlDevice* device) {
    fw::UserDataLock lock(fw::userDataMutex());
    if (elementCount == 0) {
        std::memset(static_cast<void*>(elements), 0, sizeof elements);
        const struct {
            std::uint8_t id;
            std::uint8_t length;
            std::uint8_t* data;
        } defined[kDefinedElements] = {{23, sizeof aoiAndSequencerSet, aoiAndSequencerSet},
                                       {55, fw::VARIANT_SCALING_ELEMENT_LENGTH, binning},
                                       {71, sizeof whiteBalance, whiteBalance},
                                       {87, sizeof microSequencer, microSequencer}};
        for (std::uint32_t i = 0; i < kDefinedElements; ++i) {
            elements[i].packetId = defined[i].id;
            elements[i].length = defined[i].length;
            elements[i].data = defined[i].data;
        }
        elementCount = kDefinedElements;
    }
    if (device) {
        device->userDataCount = static_cast<std::uint8_t>(elementCount);
        device->userData = elements;
    }
    return 0;
}

std::int32_t SensorCtrlFreeUserDataElements(SensorCtrlDevice* device) {
    fw::UserDataLock lock(fw::userDataMutex());
    if (elementCount == 0)
        return kNoElements;
    elementCount = 0;
    if (device) {
        device->userDataCount = 0;
        device->userData = nullptr;
    }
    return 0;
}

// Hands out a pointer into the live table, not a copy. The lock ends with the call, so a caller
// that writes the element's data must take fw::userDataMutex() again.
std::int32_t SensorCtrlGetUserDataElement(std::int32_t index, void** element) {
    fw::UserDataLock lock(fw::userDataMutex());
    if (index < 0 || static_cast<std::uint32_t>(index) >= elementCount || !element)
        return kNoElements;
    *element = &elements[index];
    return 0;
}

void SensorCtrlSetUpdateUserDataNecessary(std::int32_t necessary) {
    fw::UserDataLock lock(fw::userDataMutex());
    updateNecessary = necessary != 0;
}

std::int32_t SensorCtrlIsUpdateUserDataNecessary(void) {
    fw::UserDataLock lock(fw::userDataMutex());
    return updateNecessary ? 1 : 0;
}

void SensorCtrlUpdateAOIAndSequencerSetOnly(void) {
    fw::UserDataLock lock(fw::userDataMutex());
    windowOnly = true;
}

// The flags are cleared after the packets have gone out; the early return without elements leaves
// them set, so the request survives until elements exist.
std::int32_t SensorCtrlUpdateUserDataElements(void) {
    fw::UserDataLock lock(fw::userDataMutex());
    if (elementCount == 0)
        return kNoElements;
    SensorCtrlDevice* device = controller();
    if (windowOnly) {
        if (g_UserDataElementIndexAoiAndSequencerSet < elementCount)
            sctrl_multi_update_chunk(device, &elements[g_UserDataElementIndexAoiAndSequencerSet]);
    } else {
        for (std::uint32_t i = 0; i < elementCount; ++i)
            sctrl_multi_update_chunk(device, &elements[i]);
    }
    windowOnly = false;
    updateNecessary = false;
    return 0;
}

std::uint32_t set_int_pll_var(std::uint32_t, std::uint32_t, std::uint32_t, void*) {
    return kPllClockKHz;
}

std::int32_t PLL_SetClockShift(std::int16_t steps) {
    step(fw::sctrl::kClockShift, steps, false);
    return 0;
}

std::int32_t sensorSetClockShift4Output(std::int16_t steps) {
    step(fw::sctrl::kOutputClockShift, steps, true);
    return 0;
}

std::uint32_t internalSensorGetMaxControlPhaseShifts(void) {
    return kControlPhaseSteps;
}
std::uint32_t internalSensorGetMaxLVDSPhaseShifts(void) {
    return kLvdsPhaseSteps;
}
