#include "firmware/sensors/SensorServices.h"

namespace {
constexpr std::int32_t kNoElements = -4;
}  // namespace

// The sensor controller has no user-data elements yet.
std::int32_t SensorCtrlGetUserDataElement(std::int32_t, void**) {
    return kNoElements;
}
std::int32_t SensorCtrlUpdateUserDataElements(void) {
    return kNoElements;
}
void SensorCtrlSetUpdateUserDataNecessary(std::int32_t) {}

std::uint32_t g_UserDataElementIndexMicroSequencer = 0;
std::uint32_t g_UserDataElementIndexFramebuffer = 0;
std::uint32_t g_UserDataElementIndexBinning = 0;
std::uint32_t g_UserDataElementIndexMultiAoi = 0;
