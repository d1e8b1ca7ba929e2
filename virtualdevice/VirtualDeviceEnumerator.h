#pragma once

#include "virtualdevice/DeviceEnumerator.h"

namespace kz {

// Creates the virtual cameras: two, or as many as "DeviceCount" of the list "phantomcam" in the features
// file says (1 to 999999).
class VirtualDeviceEnumerator : public DeviceEnumerator {
 public:
  static constexpr int defaultDeviceCount = 2;
  static constexpr int maxDeviceCount = 999999;

  VirtualDeviceEnumerator(int hostList, LogMsgWriter* logWriter);
  ~VirtualDeviceEnumerator() override;

  int Enumerate() override;

  // The number of devices the features file asks for, clamped; the default without a file or entry.
  // Raises when the file cannot be imported.
  static int ReadDeviceCount();
};

}  // namespace kz
