#include "firmware/sensors/SensorInit.h"

#include <cstdio>
#include <cstring>

#include "firmware/core/I2cDevices.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorServices.h"

void* g_pAutoModeUpdateCriticalSection = nullptr;

namespace {
// The section lives as long as the library.
struct SectionAtUnload {
    ~SectionAtUnload() { osCriticalSectionDestroy(&g_pAutoModeUpdateCriticalSection); }
} sectionAtUnload;
}  // namespace

namespace {
// Sensor type 251 only, with no register tables, until the sensor drivers exist.
struct InitValueEntry {
    std::uint32_t sensorType;
    const void* tables;
};
constexpr InitValueEntry initValueMap[] = {{251, nullptr}};
const void* mapInUse = nullptr;
std::uint32_t mapEntries = 0;
}  // namespace

const void* SensorGetInitValueMapReference(void) {
    return initValueMap;
}
std::uint32_t SensorGetInitValueMapNumOfElements(void) {
    return sizeof initValueMap / sizeof initValueMap[0];
}
void SensorSetInitValueReferences(const void* map, std::uint32_t count) {
    mapInUse = map;
    mapEntries = count;
}

std::uint32_t sensorInit(const SensorCtrlStruct* ctrl, void* systemSwitches,
                         SensorCtrlDevice* sensorController) {
    if (!__atomic_load_n(&g_pAutoModeUpdateCriticalSection, __ATOMIC_ACQUIRE))
        __atomic_store_n(&g_pAutoModeUpdateCriticalSection, osCriticalSectionCreate(), __ATOMIC_RELEASE);
    if (!ctrl || !ctrl->capabilityStore) {
        fw::dbgError("%s invalid input\n", "sensorInit");
        return fw::sensor::kNotImplemented;
    }
    fw::sensor::Records& records = fw::sensor::allocateRecords();
    *sensorGetSensorCtrlStruct() = *ctrl;
    std::memset(records.actAcquisition, 0xFF, fw::sensor::kAcRwSize);
    std::memset(records.actImageFormat, 0xFF, fw::sensor::kIfcRwSize);
    std::memset(records.actCommonRw, 0xFF, fw::sensor::kCommonRwSize);
    std::memset(static_cast<void*>(records.table), 0, sizeof *records.table);
    std::snprintf(fw::sensor::message(), fw::sensor::kMessageBytes, "%s", "No Message\n");

    SensorParameter& p = *records.parameter;
    p = SensorParameter{};
    p.systemSwitches = systemSwitches;
    p.sensorController = sensorController;
    auto* ifc = static_cast<std::uint8_t*>(ctrl->ifcRw);
    auto* ac = static_cast<std::uint8_t*>(ctrl->acRw);
    const auto at = [](std::uint8_t* segment, std::uint32_t offset) {
        return segment ? reinterpret_cast<std::uint32_t*>(segment + offset) : nullptr;
    };
    std::uint32_t* const window[5] = {at(ifc, fw::reg::ifc::kWidth), at(ifc, fw::reg::ifc::kHeight),
                                      at(ifc, fw::reg::ifc::kOffsetX), at(ifc, fw::reg::ifc::kOffsetY),
                                      at(ac, fw::reg::ac::kGain)};
    std::memcpy(p.windowAndGain, window, sizeof window);
    std::memcpy(p.savedWindowAndGain, window, sizeof window);

    setSensorI2CModul(static_cast<std::uint32_t>(GetAdditionalSystemParameter(9)));
    SE_Initialize(&p.sensorInfo);
    SE_ReadSensorInfo();  // a failed read leaves the zeroes: the sensor is unknown

    fw::sensor::fillDefaultTable(*records.table);
    return 0;
}
