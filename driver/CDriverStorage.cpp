// Storing and restoring settings by name, the system settings, documentation files, and the methods that
// reach them.
#include "driver/CDriver.h"

#include "driver/CDeviceFuncObj.h"
#include "driver/DeviceBase.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/ObjectHandlerCall.h"
#include "foundation/Property.h"
#include "foundation/SettingHierarchyProcessor.h"
#include "foundation/StringHelpers.h"
#include "platform/featstore/featstore.h"

#include <cstdint>
#include <map>
#include <string>

namespace kz {

namespace {

// SaveSystem appends this to the name it is given, so system settings never share a store name
// with the settings saved under the plain name: "ABC" becomes "ABC_SYS".
constexpr const char* kSystemSuffix = "_SYS";
constexpr int kStorageRegistry = 0x1;
constexpr int kStorageDocFile = 0xC0;
constexpr int kScopeUser = 1;
constexpr int kScopeSystem = 0;
// Position of the based-on property within the list that is a setting's first child; basedOnOf
// relies on that layout.
constexpr uint16_t kSettingBasedOn = 0;

// Recovers the driver that was registered as a method's user data. The record carries the address
// as an integer, so the kind is tested before the cast; a missing record or another kind yields
// null, which the method entry points below turn into errc::methodWithoutObject.
CDriver* driverOf(const FeatInfoRecord* userData) {
  if (!userData || userData->kind != FEAT_TYPE_PTR) return nullptr;
  return reinterpret_cast<CDriver*>(static_cast<intptr_t>(userData->value));
}

// Reads the record's value as the address of a text. A null address comes back as null, and
// callers must replace it before building a std::string, which may not be constructed from a null
// pointer.
const char* textOf(const FeatInfoRecord& record) {
  return reinterpret_cast<const char*>(static_cast<intptr_t>(record.value));
}

// The store's text for a failed operation, logged (when asked) in the driver's form and handed to the
// running method call; the code is the operation's result.
int32_t report(CDriver& driver, const char* function, int line, int32_t code, const std::string& text, bool log) {
  // The flag silences the log line only; the error text is set in either case, so the caller of
  // the method still learns why it failed.
  if (log) driver.logWriter().logError("%s(%d): %s.\n", function, line, text.c_str());
  FeatSetErrorText(code, text.c_str());
  return code;
}

// Goes down two levels: the setting's first child is taken as a list, the entry at kSettingBasedOn
// is looked up in it, and its first value is the name of the setting this one builds on.
std::string basedOnOf(int settingEntry) {
  return Property(Component(Component(settingEntry).firstChild()).listEntry(kSettingBasedOn)).readString(0);
}

// "LoadSettings@isii" and "SaveSettings@isii": name, storage flags, scope.
template <class Operation>
int32_t namedSettingCall(FeatInfoRecord* userData, FeatCallContext* context, FeatInfoRecord* params,
                         const char* function, int missingLine, int countLine, bool nameRequired,
                         Operation&& operation) {
  CDriver* driver = driverOf(userData);
  if (!driver) return errc::methodWithoutObject;
  // A null context or null parameter array counts as zero parameters, so both end in the
  // parameterMissing branch and params is not dereferenced.
  const int count = context && params ? context->paramCount : 0;
  // The count is tested first, which makes params[0] readable in the second half. With
  // nameRequired set, three parameters with a null name also report parameterMissing, not a wrong
  // count.
  if (count == 0 || (nameRequired && !textOf(params[0]))) {
    return report(*driver, function, missingLine, errc::parameterMissing, "No parameters specified", true);
  }
  // The count must match exactly because params[1] and params[2] are read below without further
  // tests. Two parameters, for instance, give "got: 2, need: 3".
  if (count != 3) {
    return report(*driver, function, countLine, errc::invalidParameterCount,
                  formatString("Invalid parameter count(got: %d, need: %d)", count, 3), true);
  }
  const char* name = textOf(params[0]);
  // A null name gets this far only when nameRequired is false, and the operation then receives an
  // empty string. Flags and scope are narrowed to int.
  return detail::guardedCall(driver, [&] {
    return operation(*driver, std::string(name ? name : ""), int(params[1].value), int(params[2].value));
  });
}

// "LoadDocFile@is" and "SaveDocFile@is": the file name.
template <class Operation>
int32_t docFileCall(FeatInfoRecord* userData, FeatCallContext* context, FeatInfoRecord* params,
                    Operation&& operation) {
  CDriver* driver = driverOf(userData);
  if (!driver) return errc::methodWithoutObject;
  // At least one parameter is needed and further ones are ignored, unlike the exact count in
  // namedSettingCall. This check returns the bare code without setting an error text or logging.
  if (!context || !params || context->paramCount < 1) return errc::parameterMissing;
  const char* path = textOf(params[0]);
  return detail::guardedCall(driver, [&] { return operation(*driver, std::string(path ? path : "")); });
}

// Reads the first value of an entry in the device's own list; the "default" methods below use it
// to turn the family or serial entry into a storage name.
std::string deviceText(CDriver& driver, int position) {
  return Property(driver.device().GetEntry(position)).readString(0);
}

}  // namespace

// Saves in two steps: the device function object writes the settings themselves, then the based-on
// relations between them are stored under the same name, flags and scope. An Ekz from either step
// ends in the handler, so a failure report can also mean that the settings were written but their
// hierarchy was not.
int CDriver::SaveSettings(const std::string& name, int storageFlags, int scope) {
  try {
    const int result = m_deviceFuncObj->SaveSettings(m_driverData, name, storageFlags, scope);
    const Component settings(m_setting);
    // A hierarchy relates settings to one another, so with fewer than two entries there is nothing
    // to store and the first step's result is returned at once.
    if (settings.readInfo(FEAT_ATTR_ENTRY_COUNT) < 2) return result;
    std::map<std::string, std::string> hierarchy;
    for (int entry = settings.firstChild(); entry != FEAT_NO_HANDLE && Component(entry).isValidHandle();
         entry = Component(entry).nextSibling()) {
      // The key is the setting's name and the value the name of its base. The map orders by name,
      // not by position in the list, and a repeated name would keep only the last base.
      hierarchy[Component(entry).name()] = basedOnOf(entry);
    }
    SettingHierarchyProcessor(m_logWriter).store(name, hierarchy, storageFlags, scope);
    return result;
  } catch (const Ekz& e) {
    return report(*this, "kz::CDriver::SaveSettings", 2499, e.getErrorCode(),
                  formatString("Failed to save settings to %s(0x%08x/0x%08x). Message: %s(%d)", name.c_str(),
                               unsigned(storageFlags), unsigned(scope), e.getErrorString().c_str(), e.getErrorCode()),
                  true);
  }
}

int CDriver::SaveSystem(const std::string& name) {
  // Built outside the try block so that the handler can name the actual storage target in its
  // message.
  const std::string stored = name + kSystemSuffix;
  try {
    Component(m_system).saveList(stored, kStorageRegistry, kScopeUser);
    return 0;
  } catch (const Ekz& e) {
    return report(*this, "kz::CDriver::SaveSystem", 2639, e.getErrorCode(),
                  formatString("Failed to save system settings to %s(%s/%d)", stored.c_str(),
                               e.getErrorString().c_str(), e.getErrorCode()),
                  true);
  }
}

int CDriver::LoadDocFile(const std::string& path) {
  try {
    Component(m_hiddenList).loadList(path, kStorageDocFile, kScopeSystem);
    return 0;
  } catch (const Ekz& e) {
    // The last argument keeps ECantAccessData out of the log: a doc file that cannot be accessed
    // still returns its code and sets the error text, while other failures are logged as well.
    return report(*this, "kz::CDriver::LoadDocFile", 2599, e.getErrorCode(),
                  formatString("Failed to load doc file to %s(%s/%d)", path.c_str(), e.getErrorString().c_str(),
                               e.getErrorCode()),
                  e.getErrorCode() != ECantAccessData::errorCode);
  }
}

int CDriver::SaveDocFile(const std::string& path) {
  try {
    // Uses the same list, flags and scope as LoadDocFile, so a file written here can be read back
    // by it. Here every Ekz is logged.
    Component(m_hiddenList).saveList(path, kStorageDocFile, kScopeSystem);
    return 0;
  } catch (const Ekz& e) {
    return report(*this, "kz::CDriver::SaveDocFile", 2621, e.getErrorCode(),
                  formatString("Failed to store doc file to %s(%s/%d)", path.c_str(), e.getErrorString().c_str(),
                               e.getErrorCode()),
                  true);
  }
}

int32_t DriverLoadSettings(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                           FeatInfoRecord* params) {
  // Loading insists on a name: a null one is rejected before the driver is reached.
  return namedSettingCall(userData, context, params, "kz::DriverLoadSettings", 299, 293, true,
                          [](CDriver& driver, const std::string& name, int flags, int scope) {
                            return driver.LoadSettings(name, flags, scope, true);
                          });
}

int32_t DriverSaveSettings(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                           FeatInfoRecord* params) {
  // Saving passes false for nameRequired, so a null name is handed to SaveSettings as an empty
  // string.
  return namedSettingCall(userData, context, params, "kz::DriverSaveSettings", 264, 258, false,
                          [](CDriver& driver, const std::string& name, int flags, int scope) {
                            return driver.SaveSettings(name, flags, scope);
                          });
}

int32_t DriverLoadDocFile(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                          FeatInfoRecord* params) {
  return docFileCall(userData, context, params,
                     [](CDriver& driver, const std::string& path) { return driver.LoadDocFile(path); });
}

int32_t DriverSaveDocFile(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                          FeatInfoRecord* params) {
  return docFileCall(userData, context, params,
                     [](CDriver& driver, const std::string& path) { return driver.SaveDocFile(path); });
}

int32_t DriverLoadSettingsFromDefault(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext*,
                                      FeatInfoRecord*) {
  CDriver* driver = driverOf(userData);
  if (!driver) return errc::methodWithoutObject;
  return detail::guardedCall(driver, [&] {
    // The storage name is the device's family text, read at call time; the method's own parameters
    // are not looked at.
    return driver->LoadSettings(deviceText(*driver, dleFamily), kStorageRegistry, kScopeUser, true);
  });
}

// The device's own stored setting gives way to the family's, which becomes the default for every device
// of the family.
int32_t DriverSaveSettingsToDefault(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext*,
                                    FeatInfoRecord*) {
  CDriver* driver = driverOf(userData);
  if (!driver) return errc::methodWithoutObject;
  return detail::guardedCall(driver, [&] {
    // Read once and used for both deletions, so the setting and its hierarchy are removed under
    // the same name, flags and scope.
    const std::string serial = deviceText(*driver, dleSerial);
    // The result is not examined, so a device without a setting of its own carries on to the
    // family save. Both deletions precede that save; if it fails, the device's own setting is
    // already gone.
    FeatDeleteSetting(serial.c_str(), kStorageRegistry, kScopeUser, FEAT_ACCESS_OWNER);
    SettingHierarchyProcessor(driver->logWriter()).deleteHierarchy(serial, kStorageRegistry, kScopeUser);
    return driver->SaveSettings(deviceText(*driver, dleFamily), kStorageRegistry, kScopeUser);
  });
}

int32_t DriverSaveSystemToDefault(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext*,
                                  FeatInfoRecord*) {
  CDriver* driver = driverOf(userData);
  if (!driver) return errc::methodWithoutObject;
  // SaveSystem adds its suffix to the family text, so the system settings lie beside the family's
  // ordinary settings and do not replace them.
  return detail::guardedCall(driver, [&] { return driver->SaveSystem(deviceText(*driver, dleFamily)); });
}

}  // namespace kz
