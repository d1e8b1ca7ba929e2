#include <cstring>

#include "firmware/sensors/SensorServices.h"

namespace {
constexpr std::int32_t kUnknownItem = -201;
}  // namespace

// The sensor EEPROM's reader comes with the sensor layer: nothing is written, and the device information
// reads as an all-zero record.
std::int32_t SE_WriteSensorInfo(const void*, std::uint8_t) {
    return 0;
}

std::int32_t SE_ReadDeviceInfoIntoCustomRegisters(std::int32_t item, std::uint32_t* result,
                                                  std::uint32_t* value, char* text) {
    if (item < 17 || item > 22)
        return kUnknownItem;
    if (item <= 20) {
        if (result)
            *result = 0;
        if (item == 18 && text)
            std::strcpy(text, "Grey");
    } else if (value) {
        *value = 0;
    }
    return 0;
}
