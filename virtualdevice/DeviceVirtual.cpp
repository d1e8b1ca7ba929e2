/*
 * Builds the DeviceBase of a virtual camera from the caller's product, serial and versions,
 * passing family for two of the arguments and the same state, class and request count for each
 * device.
 */
#include "virtualdevice/DeviceVirtual.h"

namespace kz {

namespace {
constexpr int kStatePresent = 1;
constexpr int kDeviceClassGeneric = 0;
}  // namespace

DeviceVirtual::DeviceVirtual(int hostList, const std::string& product, const std::string& serial,
                             const std::string& deviceVersion, int firmwareVersion, int deviceIndex)
    : DeviceBase(hostList, product, family, serial, family, deviceVersion, firmwareVersion, deviceIndex, kStatePresent,
                 kDeviceClassGeneric, "", "", defaultRequestCount) {}

}  // namespace kz
