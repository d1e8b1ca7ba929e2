#include "firmware/sensors/SensorServices.h"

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
