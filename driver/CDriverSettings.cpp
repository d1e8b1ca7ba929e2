// The driver's settings: creation and derivation, the automatic load at start-up, the system settings and
// the pulse that tells watchers of the setting template that the current setting changed.
#include "driver/CDriver.h"

#include "driver/CDeviceFuncObj.h"
#include "driver/CopyMethodCall.h"
#include "driver/DeviceBase.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/ObjectHandlerCall.h"
#include "foundation/Property.h"
#include "foundation/SettingHierarchyProcessor.h"
#include "foundation/StringHelpers.h"
#include "platform/featstore/featstore.h"

#include <cstdint>

namespace kz {

namespace {

// Builds the list of named settings by copying a template or an existing setting, and registers
// each new handle in the request controls that offer it. Loading first asks the feature store
// whether a stored setting exists, then rebuilds the derived settings where the stored hierarchy
// needs them, and lets the device function object fill in the values. The start-up load runs the
// same path over a series of names until one succeeds. System settings live in their own list:
// they are loaded under a suffixed name and then copied into driver fields and the worker thread.
// Failures become return codes, and most of them also leave an error text in the store.
constexpr const char* kDefaultSetting = "Default";
constexpr const char* kNoSettingLoaded = "none";
constexpr const char* kSystemSuffix = "_SYS";
constexpr int kStorageRegistry = 0x1;
constexpr int kStoragePassAlong = 0x2;
constexpr int kStorageNamedData = 0x4000;
constexpr int kStorageFile = 0x1000;
constexpr int kScopeUser = 1;
constexpr int kScopeSystem = 0;
constexpr int kLoadSettingsAuto = 0;
constexpr int kInvalidFileNameReplacement = '#';

// Positions the settings code reads.
constexpr uint16_t kSettingBasedOn = 0;
constexpr uint16_t kSettingImageProcessing = 3;
constexpr uint16_t kImageProcessingWatched = 10;
constexpr uint16_t kRequestInfoList = 4;
constexpr uint16_t kRequestInfoSettingUsed = 2;
constexpr uint16_t kImageProcessingOptimization = 0;
constexpr uint16_t kImageProcessingMode = 1;

// What FeatLoadSettings is told about where to look.
int reducedSelector(int storageFlags) {
  // The registry bit wins over the others, and only the pass-along bit survives beside it: 0x4003
  // becomes 0x3 and 0x4001 becomes 0x1. Without it, 0x4000 stays 0x4000 and anything else, 0
  // included, falls back to file storage (0x1000).
  if ((storageFlags & kStorageRegistry) != 0) return (storageFlags & kStoragePassAlong) | kStorageRegistry;
  return (storageFlags & kStorageNamedData) != 0 ? kStorageNamedData : kStorageFile;
}

// Entry n of the list that `list` stands for; -1 when the store has none there.
int entryOf(int list, uint16_t position) {
  // A missing handle gives a missing handle back, so calls can be nested without checking each
  // level.
  if (list == FEAT_NO_HANDLE || !Component(list).isValidHandle()) return FEAT_NO_HANDLE;
  const int first = Component(list).firstChild();
  if (first == FEAT_NO_HANDLE) return FEAT_NO_HANDLE;
  const int entry = Component(first).listEntry(position);
  return Component(entry).isValidHandle() ? entry : FEAT_NO_HANDLE;
}

}  // namespace

int32_t DriverCreateSetting(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                            FeatInfoRecord* params) {
  // The adapter turns the method parameters into the two names; the driver then does the work and
  // returns the handle of the new setting.
  static constexpr int kLines[3] = {176, 181, 198};
  return detail::copyMethodCall(userData, context, params, "kz::DriverCreateSetting",
                                "The name of the source setting must be specified", kLines,
                                [](CDriver& driver, const char* name, const char* source) {
                                  return driver.CreateSettingBasedOn(name, source);
                                });
}

// Appends a copy of the base to the setting list and returns its handle. An empty baseName copies
// the template; otherwise the base is looked up by name among the existing settings, so it has to
// be created before anything derived from it.
int CDriver::CreateSettingBasedOn(const std::string& name, const std::string& baseName) {
  int base = m_templateSetting;
  if (!baseName.empty()) base = Component(Component(m_setting).firstChild()).findChild(baseName);
  const int setting = Component(m_setting).createListCopyEx(Component(base), name, kEntryAny);
  // LoadSettings reads this name back to decide which settings to delete. A copy of the template
  // keeps whatever text the template holds.
  if (!baseName.empty()) Property(entryOf(setting, kSettingBasedOn)).writeString(baseName, 0);
  const auto handle = static_cast<int32_t>(setting);
  // The first setting is what request controls use unless told otherwise; the controls made before a
  // setting (the public "Base" is made before the setting "Base") offer it as well.
  const bool first = Component(m_setting).childCount() == 1;
  // The dictionary maps the setting's name to its handle, so the value written to these properties
  // is a handle, not an index.
  Property(m_requestCtrlSetting).addDictEntryInt(name, handle);
  if (first) Property(m_requestCtrlSetting).writeInt(handle, 0);
  if (m_imageRequestCtrl != FEAT_NO_HANDLE) {
    // Image request controls that already exist hold their own setting property, so each needs the
    // new name as well.
    for (int control = Component(m_imageRequestCtrl).firstChild(); control != FEAT_NO_HANDLE;
         control = Component(control).nextSibling()) {
      Property controlSetting(entryOf(control, rceSetting));
      controlSetting.addDictEntryInt(name, handle);
      if (first) controlSetting.writeInt(handle, 0);
    }
  }
  const int requestInfo = entryOf(m_templateRequest, kRequestInfoList);
  if (requestInfo != FEAT_NO_HANDLE) Property(entryOf(requestInfo, kRequestInfoSettingUsed)).addDictEntryInt(name, handle);
  return setting;
}

void CDriver::CreateBaseSetting() { m_baseSetting = CreateSettingBasedOn("Base", ""); }

// Creates everything that descends from baseName, depth first, so a parent always exists before
// its children look it up. With A based on Base and B based on A, the call for "Base" creates A,
// and the nested call for "A" creates B. Names whose chain does not lead back to baseName are
// passed over.
void CDriver::CreateDerivedSettings(const std::map<std::string, std::string>& derivations,
                                    const std::string& baseName) {
  for (const auto& [name, basedOn] : derivations) {
    if (basedOn != baseName) continue;
    CreateSettingBasedOn(name, baseName);
    CreateDerivedSettings(derivations, name);
  }
}

int CDriver::LoadSettings(const std::string& name, int storageFlags, int scope, bool updateAfterwards) {
  // Asks the store first, so a setting that is not there ends the call before the existing
  // settings are touched. This return writes no log line, which suits AutoLoadSettingsStage, where
  // a miss is normal.
  const int found = FeatLoadSettings(name.c_str(), reducedSelector(storageFlags), scope, FEAT_ACCESS_OWNER);
  if (found != FEAT_OK) return found;
  std::string text;
  try {
    SettingHierarchy hierarchy;
    SettingHierarchyProcessor(m_logWriter).query(name, hierarchy, storageFlags, scope);
    // With one entry or none there is nothing derived to rebuild, and the values go into the
    // settings that already exist.
    if (hierarchy.size() > 1) {
      if (Component(m_setting).childCount() > 1) {
        for (int entry = Component(m_setting).firstChild(); entry != FEAT_NO_HANDLE && Component(entry).isValidHandle();) {
          // The successor is fetched before the deletion, because a deleted entry can no longer be
          // asked for its sibling.
          const int next = Component(entry).nextSibling();
          const std::string basedOn = Property(entryOf(entry, kSettingBasedOn)).readString(0);
          // Settings whose based-on text is "Default" stay; the others go, to be created again
          // from the stored hierarchy.
          if (basedOn != kDefaultSetting) FeatDeleteList(Component::readListHandle(entry), FEAT_ACCESS_OWNER);
          entry = next;
        }
      }
      // Starts only from direct children of the base setting and leaves deeper levels to
      // CreateDerivedSettings. The base setting itself is not created here, so it must still be in
      // the list.
      for (const auto& [settingName, basedOn] : hierarchy) {
        if (basedOn != SettingHierarchyProcessor::baseSetting) continue;
        CreateSettingBasedOn(settingName, SettingHierarchyProcessor::baseSetting);
        CreateDerivedSettings(hierarchy, settingName);
      }
    }
    m_deviceFuncObj->LoadSettings(m_driverData, name, storageFlags, scope);
    if (updateAfterwards) UpdateAllFuncObjects();
    return 0;
  } catch (const ECantAccessData&) {
    // Second attempt after inaccessible data: the target is now just the setting list instead of
    // the whole driver data. Settings deleted or created by the first attempt stay as they are.
    const int again = FeatLoadSettings(name.c_str(), reducedSelector(storageFlags), scope, FEAT_ACCESS_OWNER);
    if (again != FEAT_OK) return again;
    try {
      m_deviceFuncObj->LoadSettings(m_setting, name, storageFlags, scope);
      if (updateAfterwards) UpdateAllFuncObjects();
      return 0;
    } catch (const Ekz& e) {
      assignFormatted(text, "Failed to load settings from %s(0x%08x/0x%08x). Message: %s(%d)", name.c_str(),
                      unsigned(storageFlags), unsigned(scope), e.getErrorString().c_str(), e.getErrorCode());
      FeatSetErrorText(e.getErrorCode(), text.c_str());
      // Data that cannot be accessed still sets the error text and is returned, but stays out of
      // the error log.
      if (e.getErrorCode() != ECantAccessData::errorCode) {
        m_logWriter.logError("%s(%d): %s.\n", "kz::CDriver::LoadSettings", 2566, text.c_str());
      }
      return e.getErrorCode();
    }
  } catch (const Ekz& e) {
    assignFormatted(text, "Failed to load settings from %s(0x%08x/0x%08x). Message: %s(%d)", name.c_str(),
                    unsigned(storageFlags), unsigned(scope), e.getErrorString().c_str(), e.getErrorCode());
    FeatSetErrorText(e.getErrorCode(), text.c_str());
    return e.getErrorCode();
  }
}

void CDriver::AutoLoadSettings() {
  static const char* const kFunction = "kz::CDriver::AutoLoadSettings";
  std::string restored = kNoSettingLoaded;
  // Any value other than 0 turns the automatic load off, and "none" is then reported as the loaded
  // setting.
  if (Property(m_device.GetEntry(dleLoadSettings)).readInt(0) != kLoadSettingsAuto) {
    m_logWriter.logAlways("%s: No settings restored. Using Driver default.\n", kFunction);
  } else {
    // Ordered from the most specific name to the most general, and the first hit ends the search.
    // If nothing is stored for the serial number but the product name loads, the family and
    // "Default" are not tried.
    const struct {
      std::string name;
      const char* label;
    } stages[] = {
        {Property(m_device.GetEntry(dleSerial)).readString(0), "Device"},
        {Property(m_device.GetEntry(dleProduct)).readString(0), "Product"},
        {Property(m_device.GetEntry(dleFamily)).readString(0), "Product family"},
        {kDefaultSetting, "Default"},
    };
    bool found = false;
    for (const auto& stage : stages) {
      if (AutoLoadSettingsStage(stage.name, stage.label)) {
        restored = stage.name;
        found = true;
        break;
      }
    }
    if (!found) m_logWriter.logAlways("%s: No settings found. Using Driver default.\n", kFunction);
  }
  // Runs on every path, so the info entry holds either the unmodified stage name or "none".
  Property(entryOf(m_info, dieLoadedSettings)).writeString(restored, 0);
}

bool CDriver::AutoLoadSettingsStage(const std::string& settingName, const char* stageLabel) {
  static const char* const kFunction = "kz::CDriver::AutoLoadSettingsStage";
  // Only the copy used for the lookup has its invalid characters replaced by '#'; the log messages
  // keep the original name.
  std::string name = settingName;
  replaceInvalidFileNameChars(name, kInvalidFileNameReplacement);
  // User scope comes before system scope, so a user's own setting hides the system-wide one. Any
  // non-zero result, not just a missing setting, moves on to the next scope. Function objects are
  // not updated by this load.
  if (LoadSettings(name, kStorageRegistry, kScopeUser, false) == 0) {
    m_logWriter.logAlways("%s: %s specific setting with user scope restored(%s).\n", kFunction, stageLabel,
                          settingName.c_str());
    return true;
  }
  if (LoadSettings(name, kStorageRegistry, kScopeSystem, false) == 0) {
    m_logWriter.logAlways("%s: %s specific setting with system wide scope restored(%s).\n", kFunction, stageLabel,
                          settingName.c_str());
    return true;
  }
  return false;
}

int CDriver::LoadSystem(const std::string& name) {
  // The suffix keeps system settings apart from a setting of the same name: "Default" is stored as
  // "Default_SYS".
  const std::string stored = name + kSystemSuffix;
  const int found = FeatLoadSettings(stored.c_str(), kStorageRegistry, kScopeUser, FEAT_ACCESS_OWNER);
  if (found != FEAT_OK) return found;
  try {
    Component(m_system).loadList(stored, kStorageRegistry, kScopeUser);
    return 0;
  } catch (const Ekz& e) {
    // Inaccessible data is handed back as a plain code, with neither a log line nor an error text.
    if (e.getErrorCode() == ECantAccessData::errorCode) return e.getErrorCode();
    std::string text;
    assignFormatted(text, "Failed to load system settings from %s(%s/%d)", name.c_str(), e.getErrorString().c_str(),
                    e.getErrorCode());
    m_logWriter.logError("%s(%d): %s.\n", "kz::CDriver::LoadSystem", 2665, text.c_str());
    FeatSetErrorText(e.getErrorCode(), text.c_str());
    return e.getErrorCode();
  }
}

int32_t DriverUpdateSystemSettings(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext*,
                                   FeatInfoRecord*) {
  // The driver's address travels as an integer in the user data, so the record must be of pointer
  // type and non-zero before it is cast back.
  if (!userData || userData->kind != FEAT_TYPE_PTR || userData->value == 0) return errc::methodWithoutObject;
  CDriver* driver = reinterpret_cast<CDriver*>(static_cast<intptr_t>(userData->value));
  return detail::guardedCall(driver, [driver] { return driver->UpdateSystemSettings(); });
}

// Applies the system list to the running driver step by step. If a step throws, the ones before it
// stay in effect: the worker priority may already be changed when reading the image processing
// control fails.
int CDriver::UpdateSystemSettings() {
  try {
    UpdateRequestArray();
    const int system = Component(m_system).firstChild();
    m_workerThread.setPriority(Property(Component(system).listEntry(seWorkerPriority)).readInt(0));
    const int control = entryOf(m_system, seImageProcessingControl);
    m_imageProcessingOptimization = Property(entryOf(control, kImageProcessingOptimization)).readInt(0);
    // Unless the device reports 1 here, the mode in the list is ignored and m_imageProcessingMode
    // keeps its previous value.
    if (Property(m_device.GetEntry(dleUserControlledImageProcessingEnable)).readInt(0) == 1) {
      m_imageProcessingMode = Property(entryOf(control, kImageProcessingMode)).readInt(0);
    }
    // Comes last so that it sees the refreshed fields; an error in an earlier step skips it.
    OnSystemSettingsUpdated();
    return 0;
  } catch (const Ekz& e) {
    std::string text;
    assignFormatted(text, "Failed to update system settings(%s/%d)", e.getErrorString().c_str(), e.getErrorCode());
    m_logWriter.logError("%s(%d): %s.\n", "kz::CDriver::UpdateSystemSettings", 2954, text.c_str());
    FeatSetErrorText(e.getErrorCode(), text.c_str());
    return e.getErrorCode();
  }
}

void CDriver::TouchSettingEntry() {
  // Walks from the template to its entry 3 and on to that list's entry 10. If either is missing,
  // the result is no handle and the pulse is skipped.
  const int imageProcessing = entryOf(m_templateSetting, kSettingImageProcessing);
  const int watched = entryOf(imageProcessing, kImageProcessingWatched);
  if (watched == FEAT_NO_HANDLE) return;
  // Writing 1 and then 0 changes the mark twice and leaves it at 0, so the next pulse is a change
  // again. The entry's value is not touched.
  Component(watched).writeInfo(FEAT_ATTR_MARK, FEAT_REC_INTEGER, 1);
  Component(watched).writeInfo(FEAT_ATTR_MARK, FEAT_REC_INTEGER, 0);
}

}  // namespace kz
