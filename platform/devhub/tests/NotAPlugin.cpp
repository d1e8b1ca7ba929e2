// A library in the plug-in folder that lacks five of the six exports: the device manager must pass it by.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t DriverEnum(int32_t) {
    return 7;
}
