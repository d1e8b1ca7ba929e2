#pragma once

#include "driver/DeviceBase.h"

namespace kz {

// One virtual camera as the host sees it before it is opened.
class DeviceVirtual : public DeviceBase {
 public:
  static constexpr const char* family = "phantomcam";
  static constexpr int defaultRequestCount = 4;

  DeviceVirtual(int hostList, const std::string& product, const std::string& serial, const std::string& deviceVersion,
                int firmwareVersion, int deviceIndex);

  std::string GetDeviceDriverName() const override { return "phantomcam"; }
};

}  // namespace kz
