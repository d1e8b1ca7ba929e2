#pragma once

#include <cstdint>
#include <memory>
#include <string>

class LogMsgWriter;

namespace kz {

// Entry indexes of a device list; other code addresses the entries by these positions.
enum TDeviceListEntry : int {
  dleDeviceClass = 0,
  dleFamily = 1,
  dleProduct = 2,
  dleCapabilities = 3,
  dleSerial = 4,
  dleState = 5,
  dleDeviceID = 6,
  dleDeviceVersion = 7,
  dleFirmwareVersion = 8,
  dleLoadSettings = 9,
  dleAutoLoadSettingOrder = 10,
  dleInterfaceLayout = 11,
  dleCustomDataDirectory = 12,
  dleDriverLib = 13,
  dleDefaultRequestCount = 14,
  dleResultQueueCount = 15,
  dleAllowUnrecommendedFeatures = 16,
  dleAcquisitionStartStopBehaviour = 17,
  dleUserControlledImageProcessingEnable = 18,
  dleHWUpdateResult = 20,
};

// One device of a plug-in as the host sees it before it is opened: its device list in the store and
// its own log writer. The device list stays in the store after the object is gone.
//
// Used by the thread that calls the plug-in's exports and by driver construction and destruction;
// not thread-safe.
class DeviceBase {
 public:
  DeviceBase(int hostList, const std::string& product, const std::string& family, const std::string& serial,
             const std::string& driverLib, const std::string& deviceVersion, int firmwareVersion, int deviceID,
             int state, int deviceClass, const std::string& firmwareVersionText, const std::string& logWriterName,
             int defaultRequestCount);
  DeviceBase(const DeviceBase&) = delete;
  DeviceBase& operator=(const DeviceBase&) = delete;
  virtual ~DeviceBase();

  // Name of the library that drives the device; the driver publishes its version.
  virtual std::string GetDeviceDriverName() const = 0;
  // Makes the entries that only a closed device may change read-only while a driver is open.
  virtual void SetOpenState(bool open);

  bool IsUserControlledImageProcessingEnabled() const;
  // The device list's entry in the host list, and the handle of one of the device list's entries.
  int GetDeviceList() const { return m_deviceList; }
  int GetEntry(int index) const;
  LogMsgWriter& GetLogWriter() const { return *m_logWriter; }

 private:
  void CreateEntries(const std::string& product, const std::string& family, const std::string& serial,
                     const std::string& driverLib, const std::string& deviceVersion, int firmwareVersion,
                     int deviceID, int state, int deviceClass, const std::string& firmwareVersionText,
                     int defaultRequestCount);

  int m_deviceList = -1;
  int m_hwUpdateResult = -1;
  int m_heldComponent = -1;  // released in the destructor when set; nothing sets it in this plug-in
  std::unique_ptr<LogMsgWriter> m_logWriter;
};

}  // namespace kz
