/*
 * Builds the store list that describes one device before it is opened, and the log writer that
 * goes with it. The constructor creates the list under the host list, named after the serial
 * number, has CreateEntries fill it, then picks the log writer's name and logs a summary. Every
 * entry is created at its fixed dle position, which is what lets GetEntry find it again by index.
 * The store holds the settings themselves: later queries read them from there, and SetOpenState
 * toggles the writable flag on the entries that must not change while a driver is open.
 */
#include "driver/DeviceBase.h"

#include "driver/CreationFlags.h"

#include "foundation/Property.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/StringHelpers.h"
#include "platform/featstore/featstore.h"

namespace kz {

namespace {

using namespace kz::flags;

constexpr int kDeviceListKind = kList;
// Serves both the lookup of a writer name and the construction of the writer, so the check in the
// constructor applies to the writer that is then made.
constexpr const char* kDebugFlagsFile = "kzDebugFlags.kzd";

constexpr int kMaxRequestCount = 32767;
constexpr int kMaxResultQueueCount = 32;

// The entries that only a closed device may change.
constexpr int kOpenStateEntries[] = {dleLoadSettings,
                                     dleInterfaceLayout,
                                     dleCustomDataDirectory,
                                     dleDefaultRequestCount,
                                     dleResultQueueCount,
                                     dleAllowUnrecommendedFeatures,
                                     dleAcquisitionStartStopBehaviour,
                                     dleUserControlledImageProcessingEnable};

struct DictText {
  const char* text;
  int value;
};

// Creates a single-value integer property at position index and sets it up in one go. A level or
// representation of 0 skips that call and leaves the store's default, so 0 cannot be set
// explicitly through this helper. An empty dictionary gives a plain number, as for DeviceID.
Property createInt(int list, const char* name, int flags, int index, int value, std::initializer_list<DictText> dictionary,
                   int level, int representation, const char* doc) {
  Property p(Component(list).createProperty(name, FEAT_TYPE_INT, flags, 1, "", index));
  // The names go in before the value, so the start value already has its text when it is written.
  for (const DictText& d : dictionary) p.addDictEntryInt(d.text, d.value);
  p.writeInt(value, 0);
  if (level != 0) p.setLevel(level);
  if (representation != 0) p.setRepresentation(representation);
  p.setDocString(doc);
  return p;
}

// Text counterpart of createInt: 0 skips level and representation here too, and the value is
// written as it stands.
Property createText(int list, const char* name, int flags, int index, const std::string& value, int level,
                    int representation, const char* doc) {
  Property p(Component(list).createProperty(name, FEAT_TYPE_TEXT, flags, 1, "", index));
  p.writeString(value, 0);
  if (level != 0) p.setLevel(level);
  if (representation != 0) p.setRepresentation(representation);
  p.setDocString(doc);
  return p;
}

// The limits live in the property itself, under two special value indexes beside the value at
// index 0.
void setRange(Property& p, int minimum, int maximum) {
  p.writeInt(minimum, kValueIndexMin);
  p.writeInt(maximum, kValueIndexMax);
}

}  // namespace

// The order matters: the list must exist before CreateEntries, which adds to m_deviceList, and the
// entries must exist before the closing log message, which reads them through GetEntry.
DeviceBase::DeviceBase(int hostList, const std::string& product, const std::string& family, const std::string& serial,
                       const std::string& driverLib, const std::string& deviceVersion, int firmwareVersion,
                       int deviceID, int state, int deviceClass, const std::string& firmwareVersionText,
                       const std::string& logWriterName, int defaultRequestCount) {
  m_deviceList = Component(hostList).createList(serial, 0, kDeviceListKind, kPosAny);
  Component(m_deviceList)
      .setDocString("This list contains device related properties, which can be accessed without the need to open the device itself");
  CreateEntries(product, family, serial, driverLib, deviceVersion, firmwareVersion, deviceID, state, deviceClass,
                firmwareVersionText, defaultRequestCount);

  // A name given by the caller is taken unchecked. Otherwise the padded form is tried first and
  // the unpadded one is the fallback, used without a further check: family "Cam" with ID 7 gives
  // "Cam-007" or, if that writer is not configured, "Cam7".
  std::string writerName = logWriterName;
  if (writerName.empty()) {
    assignFormatted(writerName, "%s-%03u", family.c_str(), unsigned(deviceID));
    if (!isLogWriterConfigured(writerName.c_str(), kDebugFlagsFile)) {
      assignFormatted(writerName, "%s%u", family.c_str(), unsigned(deviceID));
    }
  }
  m_logWriter = std::make_unique<LogMsgWriter>(writerName.c_str(), kDebugFlagsFile);

  std::string logFileText;
  if (m_logWriter->outputMask() & LogMsgWriter::outputFile) {
    assignFormatted(logFileText, "is using log file '%s'", m_logWriter->outputFileName().c_str());
  } else {
    logFileText = "has not been assigned a log file";
  }
  // The values are read back from the store, so the line shows what the list holds. Each c_str()
  // of a read points into a temporary string that lives until the end of this statement; splitting
  // the call up would need named strings.
  m_logWriter->logStandardMessage("%s: Device %s(Product: %s, FirmwareVersion: %s, DeviceID: %d) %s.\n",
                                  "kz::DeviceBase::DeviceBase", Property(GetEntry(dleSerial)).readString(0).c_str(),
                                  Property(GetEntry(dleProduct)).readString(0).c_str(),
                                  Property(GetEntry(dleFirmwareVersion)).readValueAsString("", 0).c_str(),
                                  Property(GetEntry(dleDeviceID)).readInt(0), logFileText.c_str());
}

DeviceBase::~DeviceBase() {
  if (m_heldComponent != -1) FeatReleaseComponent(m_heldComponent, 1);
}

// Goes from the list to its first child and from there to the entry at the given position, anew on
// each call. The index is cut to 16 bits, which all dle values fit.
int DeviceBase::GetEntry(int index) const {
  return Component(Component(m_deviceList).firstChild()).listEntry(uint16_t(index));
}

// Positions, not the order of creation, identify the entries, so a new entry needs its own dle
// value. Position 19 stays empty here: the last entry sits at 20.
void DeviceBase::CreateEntries(const std::string& product, const std::string& family, const std::string& serial,
                               const std::string& driverLib, const std::string& deviceVersion, int firmwareVersion,
                               int deviceID, int state, int deviceClass, const std::string& firmwareVersionText,
                               int defaultRequestCount) {
  const int l = m_deviceList;
  createInt(l, "DeviceClass", kReadOnly, dleDeviceClass, deviceClass,
            {{"Generic", 0}, {"Camera", 1}, {"IntelligentCamera", 2}, {"FrameGrabber", 3}, {"3DCamera", 4}}, 0, 0,
            "The class of this device");
  createText(l, "Family", kReadOnly, dleFamily, family, 0, 0, "The family this device belongs to");
  createText(l, "Product", kReadOnly, dleProduct, product, 0, 0, "The product name of this device");
  {
    // Made without createInt because only the names of the bits are entered here, no value. The
    // bits combine: 17 stands for Hotplugable plus EventSupport.
    Property p(Component(l).createProperty("Capabilities", FEAT_TYPE_INT, kReadOnlyBitSet, 1, "", dleCapabilities));
    static const DictText kCapabilities[] = {{"None", 0},
                                             {"Hotplugable", 1},
                                             {"SelectableVideoInputs", 2},
                                             {"NonVolatileUserData", 4},
                                             {"CameraDescriptionSupport", 8},
                                             {"EventSupport", 16}};
    for (const DictText& d : kCapabilities) p.addDictEntryInt(d.text, d.value);
    p.setLevel(1);
    p.setDocString("The capabilities of this device");
  }
  createText(l, "Serial", kReadOnly, dleSerial, serial, 0, 0, "The serial number of this device");
  createInt(l, "State", kReadOnly, dleState, state,
            {{"Absent", 0}, {"Present", 1}, {"Initializing", 2}, {"Unreachable", 3}, {"PowerDown", 4}}, 0, 0,
            "The current state of this device");
  createInt(l, "DeviceID", kReadOnly, dleDeviceID, deviceID, {}, 0, 0, "The ID of this device");
  createText(l, "DeviceVersion", kReadOnly, dleDeviceVersion, deviceVersion.empty() ? "Unknown" : deviceVersion, 0, 0,
             "The version of this device");
  {
    Property p(Component(l).createProperty("FirmwareVersion", FEAT_TYPE_INT, kReadOnly, 1, "", dleFirmwareVersion));
    if (firmwareVersionText.empty()) {
      p.writeInt(firmwareVersion, 0);
    } else {
      p.addDictEntryInt(firmwareVersionText.c_str(), firmwareVersion);
    }
    p.setDocString("The firmware version of this device");
  }
  createInt(l, "LoadSettings", kWritable, dleLoadSettings, 0, {{"Auto", 0}, {"NoLoad", 1}}, 2, 0,
            "Whether the driver loads a stored setting when the device is opened");
  {
    // The 4 is the number of values and has to match the strings written below, which run from the
    // most specific name, the serial number, to the general "Default".
    Property p(Component(l).createProperty("AutoLoadSettingOrder", FEAT_TYPE_TEXT, kReadOnlyMultiValue, 4, "",
                                           dleAutoLoadSettingOrder));
    p.writeStringVector({serial, product, family, "Default"}, 0);
    p.setLevel(1);
    p.setDocString(
        "Defines the order the driver framework will try to load settings when the device is initialised and "
        "'LoadSettings' is set to 'Auto'. Each stage will first try to load a setting with user scope and then with "
        "global(system-wide) scope. The first setting found will be used.");
  }
  // Starts at 1, as the dictionary has no entry for 0.
  createInt(l, "InterfaceLayout", kWritable, dleInterfaceLayout, 1, {{"DeviceSpecific", 1}}, 0, 0,
            "The interface layout of the opened device. Once the device has been opened this feature will become "
            "read-only.");
  createText(l, "CustomDataDirectory", kWritable, dleCustomDataDirectory, "", 2, 0,
             "A directory for the data of this device other than the default one");
  createText(l, "DriverLib", kReadOnlyHidden, dleDriverLib, driverLib, 3, kRepresentationFileName,
             "The library that drives this device");
  {
    // createInt writes the start value before setRange adds the limits, and nothing here clamps
    // it, so callers have to pass a count from 1 to 32767.
    Property p = createInt(l, "DefaultRequestCount", kWritable, dleDefaultRequestCount, defaultRequestCount, {}, 2,
                           kRepresentationSpin, "The number of image requests the driver offers when it is opened");
    setRange(p, 1, kMaxRequestCount);
  }
  {
    Property p = createInt(l, "ResultQueueCount", kWritable, dleResultQueueCount, 1, {}, 2, 0,
                           "The number of result queues the driver offers when it is opened");
    setRange(p, 1, kMaxResultQueueCount);
  }
  createInt(l, "AllowUnrecommendedFeatures", kWritableHidden, dleAllowUnrecommendedFeatures, 0, {{"No", 0}, {"Yes", 1}},
            2, kRepresentationBoolean, "Whether features that are not recommended for this device are offered");
  createInt(l, "AcquisitionStartStopBehaviour", kWritableHidden, dleAcquisitionStartStopBehaviour, 0, {{"Default", 0}},
            2, 0, "How the acquisition is started and stopped");
  createInt(l, "UserControlledImageProcessingEnable", kWritable, dleUserControlledImageProcessingEnable, 0,
            {{"No", 0}, {"Yes", 1}}, 2, kRepresentationBoolean,
            "An enumerated integer property which can be used to configure a separate thread for host based "
            "post-processing of the acquired data. If set to 'No' all post-processing will be done in the same thread "
            "that picks up captured raw buffers.");
  // This is the one entry whose handle is kept in a member, so it can be reached without GetEntry.
  // The codes have a gap at 7, which has no text.
  m_hwUpdateResult = createInt(l, "HWUpdateResult", kReadOnlyHidden, dleHWUpdateResult, 0,
                               {{"No update has been performed so far", 0},
                                {"Updating firmware...", 1},
                                {"Error during firmware update.", 2},
                                {"Device already in use. Unable to perform update.", 3},
                                {"Successfully performed firmware update", 4},
                                {"Setting device ID...", 5},
                                {"Error setting device ID.", 6},
                                {"Successfully set new device ID.", 8},
                                {"Error user data too long.", 9},
                                {"Write error in set user data.", 10},
                                {"Successfully set user data.", 11},
                                {"Failed to read user data.", 12},
                                {"Error during firmware verify.", 13},
                                {"Successfully performed firmware verify", 14}},
                               2, 0, "The result of the last firmware update or device ID change")
                         .handle();
}

// The flag is the inverse of the argument: true clears the writable flag on the listed entries,
// false sets it again. Entries outside that list, such as DriverLib, keep the flags they were
// created with.
void DeviceBase::SetOpenState(bool open) {
  for (int index : kOpenStateEntries) {
    int entry = GetEntry(index);
    if (!Component(entry).isValidHandle()) entry = -1;
    Component(entry).setFlagState(!open, kFlagWritable);
  }
}

// Read from the store on each call. The entry is among those that SetOpenState makes read-only, so
// applications cannot switch it while the device is open.
bool DeviceBase::IsUserControlledImageProcessingEnabled() const {
  return Property(GetEntry(dleUserControlledImageProcessingEnable)).readInt(0) == 1;
}

}  // namespace kz
