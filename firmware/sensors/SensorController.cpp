#include "firmware/sensors/SensorController.h"

#include "firmware/core/BoardVariant.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/sensors/SensorServices.h"

alt_llist sensor_ctrl_multi_dev_list = FW_EMPTY_LIST(sensor_ctrl_multi_dev_list);

namespace {

// The generics of this FPGA build; the pixels per beat and the lanes are the board variant's.
SensorCtrlDevice& record() {
    static SensorCtrlDevice device = [] {
        SensorCtrlDevice d{};
        d.head = FpgaCoreDevice{{nullptr, nullptr}, "/dev/sensor_ctrl_2_0", 0x20000};
        const std::uint8_t generics[20] = {1,  16, 8,  0,  0,   1, 0, 0, 24, 4,
                                           12, 0,  64, 89, 115, 7, 1, 1, 1,  12};
        for (int i = 0; i < 20; ++i)
            d.generics[i] = generics[i];
        d.generics[fw::sctrl::kPixelsPerBeat] = fw::boardVariant().sensorPixelsPerBeat;
        d.generics[fw::sctrl::kConnectedLanes] = fw::boardVariant().sensorLanes;
        d.symbolsPerBeat = fw::boardVariant().sensorSymbolsPerBeat;
        d.efrtCounterBits = 28;
        d.efrtRounds = 10;
        d.further[0] = 200;
        d.further[1] = 1;
        return d;
    }();
    return device;
}

}  // namespace

const SensorCtrlDevice& fw::sensorControllerRecord() {
    return record();
}

// Registers the record; the register set-up comes with the sensor layer.
std::int32_t sctrl_multi_init(void) {
    return alt_dev_llist_insert(&record().head, &sensor_ctrl_multi_dev_list);
}

SensorCtrlDevice* g_pSensorCtrlDevice = nullptr;

// The static record is the global handle; its user-data elements come with the sensor layer.
// The LED poll on the timer thread reads the handle while a later create sets it again.
void allocateGlobalSensorControllerHandle(void) {
    __atomic_store_n(&g_pSensorCtrlDevice, &record(), __ATOMIC_RELEASE);
}

void SCW_InitializeAndDisableHWDescriptor(void) {}

std::uint32_t dualctrlmachine_read(SensorCtrlDevice* device, std::uint32_t offset) {
    if (!device)
        return 0;
    return IoRead32(static_cast<std::int32_t>(device->head.base), static_cast<std::int32_t>(offset));
}
