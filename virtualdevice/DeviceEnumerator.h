#pragma once

#include "driver/DeviceBase.h"

#include <map>
#include <memory>
#include <string>

class LogMsgWriter;

namespace kz {

// Decides which devices of a plug-in exist and owns them, ordered by serial.
//
// Used by the thread that calls the plug-in's exports; not thread-safe.
class DeviceEnumerator {
 public:
  // Logs the processor's features and lets OpenMP adjust thread counts.
  DeviceEnumerator(int hostList, LogMsgWriter* logWriter);
  DeviceEnumerator(const DeviceEnumerator&) = delete;
  DeviceEnumerator& operator=(const DeviceEnumerator&) = delete;
  virtual ~DeviceEnumerator();

  // Creates the devices (once) and returns their number.
  virtual int Enumerate() = 0;
  virtual int RegisterLibWideFeatures(LogMsgWriter* logWriter);

  // The device with this serial, or null.
  DeviceBase* FindDevice(const std::string& serial) const;
  size_t DeviceCount() const { return m_devices.size(); }

 protected:
  std::map<std::string, std::unique_ptr<DeviceBase>> m_devices;
  int m_hostList;
  LogMsgWriter* m_logWriter;  // the plug-in's; not owned
  int m_libWideCallbacks = -1;
};

}  // namespace kz
