#pragma once

#include "driver/CFuncObj.h"
#include "foundation/ErrorCodes.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kz {

// The head of a driver's chain: the stage that talks to the device. Devices derive from it.
class CDeviceFuncObj : public CFuncObj {
 public:
  static constexpr int kDefaultColorMode = 0x11000;
  static constexpr int kDefaultStorageBlockSize = 1024;

  explicit CDeviceFuncObj(CDriver& driver);
  ~CDeviceFuncObj() override;

  int SetupRequestBuffer(CProcHead&) override { return errc::notSupported; }
  // Called by the worker thread; code 4 aborts.
  virtual int DeviceControl(int) { return 0; }
  // Output colour model of a setting: 1 mono, 2 Bayer mosaic, 4 RGB, 5 YUV.
  virtual int GetOutputColorModel(int settingHandle) = 0;
  // The user-supplied buffer of a request that is being configured will be removed.
  virtual void UserBufferWillBeRemoved(CProcHead&) {}
  // A prepared request will not be executed.
  virtual void RequestWillNotBeExecuted(CProcHead&) {}
  // Stores or loads a list's contents under a setting name through the store.
  virtual int SaveSettings(int list, const std::string& name, int storageFlags, int scope);
  virtual int LoadSettings(int list, const std::string& name, int storageFlags, int scope);
  virtual bool HasDefectivePixelStorage() { return false; }
  virtual bool GetDefectivePixelFlag() { return false; }
  virtual int ReadDefectivePixels(std::vector<int32_t>&, std::vector<int32_t>&) { return errc::notSupported; }
  virtual int WriteDefectivePixels(const std::vector<int32_t>&, const std::vector<int32_t>&) {
    return errc::notSupported;
  }
  virtual int GetStorageBlockSize(int& size);

  // The transfer "PixelFormat" property, made once at the position of the list.
  int CreatePixelFormatProperty(int list, int position);
  // Offers a pixel format: a dictionary entry of "PixelFormat" once per format.
  void AddPixelFormat(int format);
  int CreateRequestTimeoutProperty(int list, int position);

  int GetColorMode() const { return m_colorMode; }
  const std::set<int>& GetOfferedPixelFormats() const { return m_offeredFormats; }

 protected:
  int m_colorMode = kDefaultColorMode;

 private:
  int m_pixelFormatProperty = -1;
  std::set<int> m_offeredFormats;
};

}  // namespace kz
