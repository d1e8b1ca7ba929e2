/*
 * Creates the virtual devices and brings up the FreeImage adapter they can load images with. The
 * constructor initialises the shared adapter and the destructor releases it. Enumerate takes the
 * number of devices from ReadDeviceCount, which imports the features file into the store as a
 * temporary list, looks the entry up and deletes the list again. A missing library or an
 * unreadable entry is tolerated, while a failed import raises and ends in the log of Enumerate.
 */
#include "virtualdevice/VirtualDeviceEnumerator.h"

#include "foundation/Property.h"
#include "foundation/Directories.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/StringHelpers.h"
#include "platform/featstore/featstore.h"
#include "virtualdevice/DeviceVirtual.h"
#include "virtualdevice/FreeImageAdapter.h"

#include <algorithm>

namespace kz {

namespace {

constexpr int kStoreRoot = 0;
constexpr int kPosAny = 0xFFFF;
constexpr int kImportMode = 40;
constexpr int kWaitForever = -1;
constexpr const char* kFeaturesList = "phantomcam";
constexpr const char* kDeviceCountEntry = "DeviceCount";
constexpr const char* kProduct = "VirtualDevice";
constexpr const char* kDeviceVersion = "1982";
constexpr int kFirmwareVersion = 666;

// Holds the store's look-up guard for the import of the features file.
class LookupGuard {
 public:
  LookupGuard() { FeatLockLookup(kWaitForever); }
  ~LookupGuard() { FeatUnlockLookup(); }
  LookupGuard(const LookupGuard&) = delete;
  LookupGuard& operator=(const LookupGuard&) = delete;
};

// Deletes an imported list on every path.
class ImportedList {
 public:
  explicit ImportedList(int handle) : handle_(handle) {}
  ~ImportedList() {
    // A destructor is noexcept by default, so an exception leaving it would end the process.
    try {
      Component(handle_).deleteListIfValid();
    } catch (const Ekz&) {
      // Nothing to do with a list that the store cannot delete; the count stands.
    }
  }
  // Copying is barred because two owners would delete the same list twice.
  ImportedList(const ImportedList&) = delete;
  ImportedList& operator=(const ImportedList&) = delete;
  int handle() const { return handle_; }

 private:
  int handle_;
};

}  // namespace

VirtualDeviceEnumerator::VirtualDeviceEnumerator(int hostList, LogMsgWriter* logWriter)
    : DeviceEnumerator(hostList, logWriter) {
  FreeImageAdapter& adapter = FreeImageAdapter::instance();
  // The adapter is a shared instance, so a successful earlier initialisation is reused.
  if (adapter.isAvailable()) return;
  try {
    adapter.init(m_logWriter);
  } catch (const Ekz& e) {
    // Without the library the image directory still serves BMP and PGM files.
    if (m_logWriter) {
      m_logWriter->logStandardMessage(
          "%s: The 'FreeImage' library could not be loaded. Only BMP and PGM support will be available when loading "
          "images from a user defined directory. Message: %s(%d).\n",
          "kz::VirtualDeviceEnumerator::VirtualDeviceEnumerator", e.getErrorString().c_str(), e.getErrorCode());
    }
  }
}

VirtualDeviceEnumerator::~VirtualDeviceEnumerator() { FreeImageAdapter::release(); }

int VirtualDeviceEnumerator::ReadDeviceCount() {
  int count = defaultDeviceCount;
  if (featuresFileExists()) {
    const std::string path = getFeaturesFilePath("");
    int slot = kPosAny;
    {
      // The inner block limits the guard to the import. It is released on a raised error too, and
      // before the look-ups and the deletion below.
      LookupGuard guard;
      const int result = FeatImportList(kStoreRoot, &slot, path.c_str(), kImportMode, 0, 1);
      // Raised before ImportedList exists, so a failed import leaves no handle to delete.
      if (result != 0) Component::throwException(Component(kStoreRoot), result);
    }
    // Declared outside the try block, so the list outlives the components that read from it.
    ImportedList imported(slot);
    try {
      Component features(imported.handle());
      if (features.containsChild(kFeaturesList)) {
        // A look-up by name searches the list that holds the component it is asked on.
        Component device(Component(features.firstChild()).findChild(kFeaturesList));
        if (device.containsChild(kDeviceCountEntry)) {
          count = Property(Component(device.firstChild()).findChild(kDeviceCountEntry)).readInt(0);
        }
      }
    } catch (const Ekz&) {
      // A features file without a readable count leaves the default.
    }
  }
  // An entry of 0 or less still yields one device. The upper bound is the largest number that fits
  // the six digits of a serial.
  return std::clamp(count, 1, maxDeviceCount);
}

int VirtualDeviceEnumerator::Enumerate() {
  // Once devices exist the features file is not read again; after a failure that left none, the
  // next call tries anew.
  if (!m_devices.empty()) return int(m_devices.size());
  try {
    const int count = ReadDeviceCount();
    for (int i = 0; i < count; ++i) {
      std::string serial;
      // Serials count from 1 while the device index passed below counts from 0: i = 0 becomes
      // VD000001.
      assignFormatted(serial, "VD%06d", i + 1);
      if (m_devices.count(serial) != 0) continue;
      m_devices.emplace(serial, std::make_unique<DeviceVirtual>(m_hostList, kProduct, serial, kDeviceVersion,
                                                                kFirmwareVersion, i));
    }
  } catch (const Ekz& e) {
    // Devices created before the exception stay in the map and are counted in the result.
    if (m_logWriter) {
      m_logWriter->logError("%s: Exception occurred while trying to generate new %s devices: %s(%d)\n",
                            "kz::VirtualDeviceEnumerator::Enumerate", DeviceVirtual::family,
                            e.getErrorString().c_str(), e.getErrorCode());
    }
  }
  return int(m_devices.size());
}

}  // namespace kz
