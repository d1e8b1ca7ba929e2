/*
 * Builds and tears down the store lists of one opened device, and manages its chain of processing
 * stages and the installing of image buffers. Construct first makes hidden templates and then the
 * visible lists; CreateSettingLists later copies those templates into the lists an application
 * works with. Changes in the store come back through callbacks that carry the driver pointer as
 * user data and end in member functions. Stages are linked behind the device stage and owned by a
 * map, while memory-init settings are published as whole snapshots that the buffer code picks up
 * when it fills a buffer.
 */
#include "driver/CDriver.h"

#include "driver/CDeviceFuncObj.h"
#include "driver/CFuncObj.h"
#include "driver/CImageBuffer.h"
#include "driver/CProcHead.h"
#include "driver/CopyMethodCall.h"
#include "driver/CreationFlags.h"
#include "driver/DeviceBase.h"
#include "driver/ImageLayout2D.h"
#include "foundation/Property.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/ObjectHandlerCall.h"
#include "foundation/Library.h"
#include "foundation/OsHelpers.h"
#include "foundation/StringHelpers.h"
#include "platform/featstore/featstore.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace kz {

namespace {

constexpr int kStoreRoot = 0;


using namespace kz::flags;

constexpr int kAttributeText31 = 31;
constexpr int kInfoKindText = 4;

constexpr int kMaxRequestCount = 0x7FFF;
// The largest fill value that still fits into one 16-bit word, 65535.
constexpr int kMaxMemoryInitValue = 0xFFFF;


// Turns the user data that RegisterMethod stored back into the driver. Missing data or data of
// another kind gives null, which the callbacks here report as methodWithoutObject.
CDriver* driverOf(const FeatInfoRecord* userData) {
  if (!userData || userData->kind != FEAT_TYPE_PTR) return nullptr;
  return reinterpret_cast<CDriver*>(static_cast<intptr_t>(userData->value));
}

// Callback of the methods whose bodies are not part of this driver yet.
int32_t notSupportedCallback(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext*, FeatInfoRecord*) {
  // A missing driver is reported before the missing feature, so the two cases can be told apart by
  // the error code.
  return driverOf(userData) ? errc::notSupported : errc::methodWithoutObject;
}

int32_t getInstanceCallback(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                            FeatInfoRecord*) {
  // The result is written even when the driver is null; the caller then gets a null pointer
  // together with the error code.
  CDriver* driver = driverOf(userData);
  if (context) {
    context->result.kind = FEAT_TYPE_PTR;
    context->result.value = static_cast<int64_t>(reinterpret_cast<intptr_t>(driver));
  }
  return driver ? 0 : errc::methodWithoutObject;
}

// Change handlers get the handle of the changed component as their first parameter. Without
// parameters the fallback is used, which the callbacks below set to the handle of the method
// itself.
int firstParameter(FeatCallContext* context, const FeatInfoRecord* params, FeatHandle fallback) {
  if (context && context->paramCount > 0 && params) return static_cast<int32_t>(params[0].value);
  return fallback;
}

int32_t aoiChangedCallback(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                           FeatInfoRecord* params) {
  return ObjectHandlerCall(&CDriver::DriverAOIPropChanged, firstParameter(context, params, method), userData,
                           context);
}

int32_t requestControlChangedCallback(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                      FeatCallContext* context, FeatInfoRecord* params) {
  return ObjectHandlerCall(&CDriver::RequestControlPropChanged, firstParameter(context, params, method),
                           userData, context);
}

int32_t memoryInitChangedCallback(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                                  FeatInfoRecord* params) {
  return ObjectHandlerCall(&CDriver::MemoryInitFeatureChanged, firstParameter(context, params, method), userData,
                           context);
}

// Passes the method's own handle instead of a parameter. The method is registered inside the
// "MemoryInit" list, so MemoryInitPatternLoad can reach the file name and the pattern as its
// neighbours from there.
int32_t memoryInitPatternLoadCallback(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                      FeatCallContext* context, FeatInfoRecord*) {
  return ObjectHandlerCall(&CDriver::MemoryInitPatternLoad, method, userData, context);
}


// "CreateRequestControl@iss" (name, sourceName[, out handle]).
int32_t createRequestControlCallback(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                                     FeatInfoRecord* params) {
  static constexpr int kLines[3] = {__LINE__, __LINE__, __LINE__};
  return detail::copyMethodCall(userData, context, params, "kz::DriverCreateRequestControl",
                                "The name of the source request control must be specified", kLines,
                                [](CDriver& driver, const char* name, const char* source) {
                                  return driver.CreateRequestControl(name, source);
                                });
}

// One method of the "Methods" list. A null callback means that CreateMethods looks the name up
// with RoadMethodCallback.
struct MethodEntry {
  int position;
  const char* name;
  FeatMethodCallback callback;
};

// The text after the @ is part of the registered name, and RoadMethodCallback is asked with that
// full name, so both places must spell it alike. The position comes from the row and not from its
// place in the table, so rows can be reordered freely.
const MethodEntry kMethods[] = {
    {dmCreateRequestControl, "CreateRequestControl@iss", createRequestControlCallback},
    {dmCreateSetting, "CreateSetting@iss", DriverCreateSetting},
    {dmGetInstance, "GetInstance@p", getInstanceCallback},
    {dmImageRequestConfigure, "ImageRequestConfigure@ii", nullptr},
    {dmImageRequestResultQueueElementCount, "ImageRequestResultQueueElementCount@ii", nullptr},
    {dmImageRequestReset, "ImageRequestReset@iii", nullptr},
    {dmImageRequestSingle, "ImageRequestSingle@ii", nullptr},
    {dmImageRequestUnlock, "ImageRequestUnlock@ii", nullptr},
    {dmImageRequestWaitFor, "ImageRequestWaitFor@iii", nullptr},
    {dmLoadDocFile, "LoadDocFile@is", DriverLoadDocFile},
    {dmLoadSettings, "LoadSettings@isii", DriverLoadSettings},
    {dmLoadSettingsFromDefault, "LoadSettingsFromDefault@i", DriverLoadSettingsFromDefault},
    {dmSaveDocFile, "SaveDocFile@is", DriverSaveDocFile},
    {dmSaveSettings, "SaveSettings@isii", DriverSaveSettings},
    {dmSaveSettingsToDefault, "SaveSettingsToDefault@i", DriverSaveSettingsToDefault},
    {dmSaveSystemToDefault, "SaveSystemToDefault@i", DriverSaveSystemToDefault},
};

// One statistics property. The type also decides which write function sets the initial zero, and
// level 0 means that no level is set.
struct StatisticsEntry {
  int position;
  const char* name;
  int type;
  int flags;
  const char* format;
  int level;
};

// Position 0 of the list belongs to "ResetStatistics" and 11 is not used, so a position is not an
// index into this table.
const StatisticsEntry kStatistics[] = {
    {1, "FramesPerSecond", FEAT_TYPE_DOUBLE, kReadOnly, "", 0},
    {2, "BandwidthConsumed", FEAT_TYPE_DOUBLE, kReadOnly, "%.3f", 0},
    {3, "FrameCount", FEAT_TYPE_INT, kReadOnly, "", 0},
    {4, "ErrorCount", FEAT_TYPE_INT, kReadOnly, "", 0},
    {5, "TimedOutRequestsCount", FEAT_TYPE_INT, kReadOnly, "", 1},
    {6, "AbortedRequestsCount", FEAT_TYPE_INT, kReadOnly, "", 1},
    {7, "LostImagesCount", FEAT_TYPE_INT, kReadOnly, "", 1},
    {8, "FramesIncompleteCount", FEAT_TYPE_INT, kReadOnly, "", 1},
    {9, "MissingDataAverage_pc", FEAT_TYPE_DOUBLE, kReadOnly, "", 1},
    {10, "RetransmitCount", FEAT_TYPE_INT64, kReadOnly, "", 1},
    {12, "QueueTime_s", FEAT_TYPE_DOUBLE, kReadOnly, "", 2},
    {13, "CaptureTime_s", FEAT_TYPE_DOUBLE, kReadOnlyHidden, "", 2},
    {14, "ImageProcTime_s", FEAT_TYPE_DOUBLE, kReadOnly, "", 1},
    {15, "FormatConvertTime_s", FEAT_TYPE_DOUBLE, kReadOnly, "", 1},
};

struct DictText {
  const char* text;
  int value;
};

// Adds the dictionary before writing the value, so an initial value such as 6 for "WorkerPriority"
// already has its text "TimeCritical" when it is stored. The returned Property lets callers chain
// further setters or take the handle.
Property createIntProperty(int list, const char* name, int flags, int position, int value,
                           std::initializer_list<DictText> dictionary = {}) {
  Property p(Component(list).createProperty(name, FEAT_TYPE_INT, flags, 1, "", position));
  for (const DictText& d : dictionary) p.addDictEntryInt(d.text, d.value);
  p.writeInt(value, 0);
  return p;
}

Property createStringProperty(int list, const char* name, int flags, int position, const std::string& value) {
  Property p(Component(list).createProperty(name, FEAT_TYPE_TEXT, flags, 1, "", position));
  p.writeString(value, 0);
  return p;
}

// Sets the limits and leaves the value as it is, so the caller has to create the property with a
// value inside the range.
void setRange(Property p, int minimum, int maximum) {
  p.writeInt(minimum, kValueIndexMin);
  p.writeInt(maximum, kValueIndexMax);
}

// Documentation of the driver's own components; the wording is ours.
const char* const kDocDriverVersion = "The version of the driver library";
const char* const kDocDriverDate = "The date the driver library was built";
const char* const kDocDeviceDriverVersion = "The version of the library that drives this device";
const char* const kDocState = "The current state of this device";
const char* const kDocLoadedSettings = "The name of the setting that was loaded last";
const char* const kDocCaptureBufferAlignment = "The alignment in bytes that capture buffers need for this device";
const char* const kDocLogFile = "The log file this device writes to";
const char* const kDocProcessorsPhysical = "The number of processor cores of this system";
const char* const kDocProcessorsLogical = "The number of logical processors of this system";

// Meant for catch blocks: it logs the exception, sets the same text as the store's error text and
// returns the code, which the caller passes on as its own result. The line number comes from the
// caller, so the log points there and not here.
int reportMemoryInitFailure(LogMsgWriter& writer, const char* function, int line, const Ekz& e) {
  std::string text;
  assignFormatted(text, "Failed to load memory init pattern. Message: %s(%d)", e.getErrorString().c_str(),
                  e.getErrorCode());
  writer.logError("%s(%d): %s.\n", function, line, text.c_str());
  FeatSetErrorText(e.getErrorCode(), text.c_str());
  return e.getErrorCode();
}

}  // namespace

CDriver::CDriver(DeviceBase& device)
    : m_device(device),
      m_logWriter(device.GetLogWriter()),
      m_memMgr(&m_logWriter) {
  // A destructor does not run for an object whose constructor throws. Both handlers therefore call
  // CDriverCleanup themselves before they pass the exception on; the first one also logs the error
  // and sets the store's error text.
  try {
    Construct();
  } catch (const Ekz& e) {
    std::string text;
    assignFormatted(text, "Exception while setting up the driver instance: %s(%d)", e.getErrorString().c_str(),
                    e.getErrorCode());
    m_logWriter.logError("%s(%d): %s.\n", "kz::CDriver::CDriver", __LINE__, text.c_str());
    FeatSetErrorText(e.getErrorCode(), text.c_str());
    CDriverCleanup();
    throw;
  } catch (...) {
    // Nothing of a half-built driver may stay in the store, whatever went wrong.
    CDriverCleanup();
    throw;
  }
}

CDriver::~CDriver() {
  // The device subclass stops the worker first; this only keeps a forgotten stop from leaving it running.
  StopWorkerThread();
  // The cleanup has to follow the stop of the worker, because it destroys the stages and requests.
  CDriverCleanup();
}

// The order matters. The hidden list must exist before the templates, which are created in it, and
// the "Callbacks" list before the request control and system templates, which register their
// change handlers there. An exception on the way leaves the lists made so far to the constructor's
// cleanup.
void CDriver::Construct() {
  const std::string deviceName = Component(m_device.GetDeviceList()).name();
  const std::string family = Property(m_device.GetEntry(dleFamily)).readString(0);

  // Two lists are made directly under the root: a visible one with the device's name and a hidden
  // one for templates and callbacks. For a device called "Cam1" they are "Cam1" and
  // "Cam1Invisible". Deleting these two is how CDriverCleanup removes the driver from the store.
  m_rootList = Component(kStoreRoot).createList(deviceName, 0, kList, kPosAppend);
  m_driverData = Component(m_rootList).createList("DriverData", 0, kList, kPosAppend);
  m_hiddenList = Component(kStoreRoot).createList(deviceName + "Invisible", 0, kListHidden, kPosAppend);

  std::string dataText;
  assignFormatted(dataText, "%s data", family.c_str());
  Component(m_driverData).setDisplayText(dataText);
  Component(m_driverData).writeInfo(kAttributeText31, kInfoKindText, static_cast<int64_t>(reinterpret_cast<intptr_t>(dataText.c_str())));

  CreateInfoList(family);
  m_templateImageBuffer = CImageBuffer::CreateTemplate(m_hiddenList);
  CreateCallbacksAndAoi();
  CreateImageRequestCtrlTemplate();
  CreateSystemTemplate();
  m_templateDeviceSpecificData = Component(m_hiddenList).createList("DeviceSpecificData", 0, kList, kPosAny);
  Component(m_templateDeviceSpecificData)
      .setDisplayName("Device Specific Data")
      .setDocString("Device specific data, such as the calibration data of the correction filters")
      .setLevel(1);
  CreateSettingTemplate();
  CProcHead::CreateBufferPartTemplate(*this);
  m_templateRequest = Component(m_hiddenList).createList("Request", 0, kListTemplate, kPosAny);
  CreateMethods();
  CreateStatistics();
  // Done last, so the device is marked open once its lists exist. CDriverCleanup takes the mark
  // back.
  m_device.SetOpenState(true);
}

void CDriver::CreateInfoList(const std::string& family) {
  m_info = Component(m_driverData).createList("Info", 0, kListReadOnly, ddeInfo);
  Component(m_info).setDocString("Information about the driver and the system it runs on");
  // The driver library's name is kept in the device's own list entry; the version shown is the one
  // of that library, while "DeviceDriverVersion" below asks the device object for a name.
  const std::string driverLib = Property(m_device.GetEntry(dleDriverLib)).readString(0);
  createStringProperty(m_info, "DriverVersion", kReadOnly, dieDriverVersion, libraryVersionString(driverLib))
      .setDocString(kDocDriverVersion);
  // The compiler fills in __DATE__ when it translates this source file, so the text changes only
  // when this file is compiled again.
  createStringProperty(m_info, "DriverDate", kReadOnly, dieDriverDate, __DATE__).setDocString(kDocDriverDate);
  createStringProperty(m_info, "DeviceDriverVersion", kReadOnly, dieDeviceDriverVersion,
                       libraryVersionString(m_device.GetDeviceDriverName()))
      .setDocString(kDocDeviceDriverVersion);
  // The setters return the property, so the chain can end in handle(). The handle is kept in
  // m_state, and the property starts as 0, "Absent".
  m_state = createIntProperty(m_info, "State", kReadOnly, dieState, 0,
                              {{"Absent", 0}, {"Present", 1}, {"Initializing", 2}, {"Unreachable", 3},
                               {"PowerDown", 4}})
                .setDocString(kDocState)
                .handle();
  createStringProperty(m_info, "LoadedSettings", kReadOnly, dieLoadedSettings, "")
      .setDocString(kDocLoadedSettings)
      .setLevel(1);
  createStringProperty(m_info, "LogFile", kReadOnly, dieLogFile, m_logWriter.outputFileName())
      .setRepresentation(kRepresentationFileName)
      .setDocString(kDocLogFile);
  createIntProperty(m_info, "SystemPhysicalProcessorCount", kReadOnly, dieSystemPhysicalProcessorCount,
                    getPhysicalProcessorCount())
      .setDocString(kDocProcessorsPhysical);
  createIntProperty(m_info, "SystemLogicalProcessorCount", kReadOnly, dieSystemLogicalProcessorCount,
                    getLogicalProcessorCount())
      .setDocString(kDocProcessorsLogical);
  // An alignment of 1 is the neutral start value, as any address meets it.
  createIntProperty(m_info, "CaptureBufferAlignment", kReadOnly, dieCaptureBufferAlignment, 1)
      .setDocString(kDocCaptureBufferAlignment)
      .setLevel(1);
  (void)family;
}

void CDriver::CreateCallbacksAndAoi() {
  m_callbacks = Component(m_hiddenList).createList("Callbacks", 0, kList, kPosAny);
  Component callbacks(m_callbacks);
  callbacks.setDisplayText("Store callback handler here! ");
  callbacks.setDocString("This list is meant as a container for the various callback handlers registered by the driver");
  m_aoi = Component(m_hiddenList).createList("Aoi", 0, kList, kPosAny);
  Component(m_aoi).setDocString("The area of interest: offset and size");
  static const char* const kAoiNames[] = {"X", "Y", "W", "H"};
  // The loop index is also the position in the list. DriverAOIPropChanged reads the values back by
  // these positions, 0 to 3 for X, Y, W and H, so the order of the names must stay in step with
  // it.
  for (int i = 0; i < 4; ++i) {
    createIntProperty(m_aoi, kAoiNames[i], kWritable, i, 0);
  }
  const int handler = RegisterMethod(m_callbacks, "DriverAOIPropChangedStub@ii", aoiChangedCallback, kPosAny);
  // The handler is attached to the list and not to single entries, which is why
  // DriverAOIPropChanged receives a list handle and has to go to its first child. It is attached
  // after the four zeros have been written.
  Component(m_aoi).setChangeHandler(Component(handler), 0);
}

void CDriver::CreateImageRequestCtrlTemplate() {
  // The handler is registered first but attached to "Mode" at the very end, when the entries that
  // it shows or hides exist.
  const int requestControlHandler =
      RegisterMethod(m_callbacks, "DriverRequestControlPropChangedStub@ii", requestControlChangedCallback, kPosAny);
  m_templateImageRequestCtrl = Component(m_hiddenList).createList("ImageRequestCtrl", 0, kList, kPosAny);
  Component ctrl(m_templateImageRequestCtrl);
  ctrl.setDisplayText("Request Control");
  ctrl.setDocString("A request control: how image requests sent with it are handled");
  ctrl.setLevel(1);
  const int list = m_templateImageRequestCtrl;
  Property mode = createIntProperty(list, "Mode", kWritable, rceMode, ircmManual,
                                    {{"Manual", ircmManual},
                                     {"Live", ircmLive},
                                     {"Counting", ircmCounting},
                                     {"Trial", ircmTrial},
                                     {"UpdateBufferLayout", ircmUpdateBufferLayout}});
  mode.setLevel(1);
  mode.setDocString("The mode in which image requests sent with this control are handled");
  Property imageCount = createIntProperty(list, "ImageCount", kWritableHidden, rceImageCount, 0);
  // Sets a minimum of 1 although the property was created with 0; no maximum is set here.
  imageCount.writeInt(1, kValueIndexMin);
  imageCount.setLevel(2);
  imageCount.setDocString("The number of images to capture in counting mode");
  Property setting = createIntProperty(list, "Setting", kWritable, rceSetting, 0);
  setting.setLevel(1);
  setting.setDocString("The setting that image requests sent with this control are processed with");
  // This is the handle of the template's "Setting" entry, not of the entries in the copies that
  // CreateRequestControl makes.
  m_requestCtrlSetting = setting.handle();
  Property requestQueue = createIntProperty(list, "RequestQueue", kWritable, rceRequestQueue, 0);
  // With both limits at 0, queue 0 is the one choice.
  setRange(requestQueue, 0, 0);
  requestQueue.setLevel(2);
  requestQueue.setDocString("The request queue that image requests sent with this control are put into");

  m_resultQueueCount = Property(m_device.GetEntry(dleResultQueueCount)).readInt(0);
  Property resultQueue = createIntProperty(list, "ResultQueue", kWritable, rceResultQueue, 0);
  // Queue numbers start at 0, so with a count of 2 the valid values are 0 and 1. The count is read
  // just before, because CreateResultQueues below uses the same member to create that many queues.
  setRange(resultQueue, 0, m_resultQueueCount - 1);
  resultQueue.setLevel(2);
  resultQueue.setDocString("The result queue that image requests sent with this control end up in");
  CreateResultQueues();

  // The start value -1 asks for any free request; values from 0 name a certain one.
  Property requestToUse = createIntProperty(list, "RequestToUse", kWritable, rceRequestToUse, -1);
  requestToUse.setLevel(1);
  requestToUse.setDocString("The number of the request to use; -1 for any free request");
  mode.setChangeHandler(Component(requestControlHandler), 0);
}

void CDriver::CreateSystemTemplate() {
  m_templateSystem = Component(m_hiddenList).createList("System", 0, kList, kPosAny);
  Component system(m_templateSystem);
  system.setDisplayName("System Settings");
  system.setDocString("Settings that apply to the driver as a whole, whatever acquisition setting is used");
  // The method is registered among the callbacks and its handle is kept in a member; this function
  // itself attaches it to nothing.
  m_updateSystemSettingsMethod =
      RegisterMethod(m_callbacks, "DriverUpdateSystemSettings@i", DriverUpdateSystemSettings, kPosAny);
  Property priority = createIntProperty(m_templateSystem, "WorkerPriority", kWritable, seWorkerPriority, 6,
                                        {{"Normal", 3}, {"Above", 4}, {"High", 5}, {"TimeCritical", 6}});
  priority.setLevel(2);
  priority.setDocString("The priority of the driver's worker thread");
  const int defaultRequestCount = Property(m_device.GetEntry(dleDefaultRequestCount)).readInt(0);
  // A device default below 1 is raised to 1, because the range set next starts there. A default of
  // 0 thus gives one request, and a default of 10 stays 10.
  Property requestCount =
      createIntProperty(m_templateSystem, "RequestCount", kWritable, seRequestCount, std::max(defaultRequestCount, 1));
  setRange(requestCount, 1, kMaxRequestCount);
  requestCount.setLevel(1);
  requestCount.setRepresentation(kRepresentationSpin);
  requestCount.setDocString("The number of image requests the driver offers");
  CreateMemoryInitList();
  CreateImageProcessingControlList();
}

void CDriver::CreateMemoryInitList() {
  const int list = Component(m_templateSystem).createList("MemoryInit", 0, kList, seMemoryInit);
  Component memoryInit(list);
  memoryInit.setLevel(2);
  memoryInit.setDocString("Fills every image buffer with a known content when it is installed (for debugging)");
  Property enable = createIntProperty(list, "MemoryInitEnable", kWritable, mieEnable, 0, {{"Off", 0}, {"On", 1}});
  enable.setLevel(2);
  enable.setRepresentation(kRepresentationBoolean);
  enable.setDocString("Switches the filling of image buffers on or off");
  Property mode = createIntProperty(list, "MemoryInitMode", kWritable, mieMode, mimFixedValue,
                                    {{"FixedValue", mimFixedValue}, {"Ramp", mimRamp}, {"Pattern", mimPattern}});
  mode.setLevel(2);
  mode.setDocString("How image buffers are filled");
  Property value = createIntProperty(list, "MemoryInitValue", kWritable, mieValue, 0);
  setRange(value, 0, kMaxMemoryInitValue);
  value.setLevel(2);
  value.setDocString("The fill value, or the last value of the ramp; above 255 16-bit words are written");
  Property pattern(Component(list).createProperty("MemoryInitPattern", FEAT_TYPE_TEXT, kBinary, 1, "", miePattern));
  pattern.setLevel(2);
  pattern.setRepresentation(kRepresentationFileName);
  pattern.setDocString("The pattern repeated over image buffers");
  Property fileName = createStringProperty(list, "MemoryInitPatternFileName", kBinary, miePatternFileName, "");
  fileName.setLevel(2);
  fileName.setDocString("The file that 'MemoryInitPatternLoad' reads the pattern from");
  // Registered in this list and not under "Callbacks", because the callback finds the file name
  // and the pattern through the handle of the method.
  RegisterMethod(list, "MemoryInitPatternLoad@i", memoryInitPatternLoadCallback, miePatternLoad);
  const int handler = RegisterMethod(m_callbacks, "MemoryInitFeatureChanged@ii", memoryInitChangedCallback, kPosAny);
  // Looking up an entry from a member such as "MemoryInitEnable" yields its neighbour at that
  // position. The handler goes to the four entries that make up the settings; the file name is
  // left out, as it takes effect only when the pattern is loaded. Attaching it to the pattern as
  // well lets a newly loaded pattern reach MemoryInitFeatureChanged.
  for (int entry : {mieEnable, mieMode, mieValue, miePattern}) {
    Component(Component(enable.handle()).listEntry(entry)).setChangeHandler(Component(handler), 0);
  }
}

void CDriver::CreateImageProcessingControlList() {
  const int list = Component(m_templateSystem).createList("ImageProcessingControl", 0, kList, seImageProcessingControl);
  Component control(list);
  control.setLevel(2);
  control.setDocString("Settings of the host image processing");
  // Starts as 1, so image processing gives its buffers back unless the user asks for speed.
  Property optimization = createIntProperty(list, "ImageProcessingOptimization", kWritable, 0, 1,
                                            {{"MaximizeSpeed", 0}, {"MinimizeMemoryUsage", 1}});
  optimization.setLevel(2);
  optimization.setDocString("Whether image processing keeps its buffers between images (speed) or gives them back (memory)");
  // The property exists only for devices that allow it, so code that reads position 1 of this list
  // must be ready to find no entry there.
  if (m_device.IsUserControlledImageProcessingEnabled()) {
    Property mode = createIntProperty(list, "ImageProcessingMode", kWritable, 1, 0, {{"Default", 0}, {"ProcessLatestOnly", 1}});
    mode.setLevel(2);
    mode.setDocString(
        "Use this property to influence the behaviour of the internal image processing pipeline. In 'Default' mode "
        "every image will be processed while in 'ProcessLatestOnly' an additional thread will be created that will "
        "only process the latest buffer and by-pass the processing pipeline for all others. So assume processing of "
        "one image has been completed while 3 images acquired in the meantime by the underlying device driver await "
        "processing the driver will then simply forward 2 images without processing and will work on the last one "
        "only (e.g. would perform de-Bayering)");
  }
}

void CDriver::CreateSettingTemplate() {
  m_templateSetting = Component(m_hiddenList).createList("Setting", 0, kList, kPosAny);
  Component setting(m_templateSetting);
  setting.setDisplayText("Acquisition Setting");
  setting.setDocString("The template of every acquisition setting");
  // The new template names "Default" as its origin, the mark of the base setting.
  Property basedOn = createStringProperty(m_templateSetting, "BasedOn", kReadOnly, 0, "Default");
  basedOn.setDocString("The name of the setting this setting was derived from; 'Default' marks the base setting");
}

void CDriver::CreateMethods() {
  m_methods = Component(m_driverData).createList("Methods", 0, kListReadOnly, ddeMethods);
  Component(m_methods).setDocString("The methods of the driver");
  for (const MethodEntry& m : kMethods) {
    // The request road's methods live with the road.
    FeatMethodCallback callback = m.callback ? m.callback : RoadMethodCallback(m.name);
    // A callback is searched in three steps: the table, then RoadMethodCallback, then
    // notSupportedCallback. A method that nobody implements is thus still registered and answers a
    // call with notSupported.
    RegisterMethod(m_methods, m.name, callback ? callback : notSupportedCallback, m.position);
  }
}

void CDriver::CreateStatistics() {
  m_statistics = Component(m_driverData).createList("Statistics", 0, kListReadOnly, ddeStatistics);
  Component(m_statistics).setDocString("Statistics of the image requests of this device");
  // The reset method takes position 0, in front of the values of the table, and its callback comes
  // from the same lookup as the request methods.
  const int reset = RegisterMethod(m_statistics, "ResetStatistics@i", RoadMethodCallback("ResetStatistics@i"), 0);
  Component(reset).setLevel(1);
  for (const StatisticsEntry& e : kStatistics) {
    Property p(Component(m_statistics).createProperty(e.name, e.type, e.flags, 1, e.format, e.position));
    // The write function has to match the type the property was created with. The default branch
    // serves the FEAT_TYPE_INT rows; a row of a new type needs a case of its own.
    switch (e.type) {
      case FEAT_TYPE_DOUBLE:
        p.writeDouble(0.0, 0);
        break;
      case FEAT_TYPE_INT64:
        p.writeInt64(0, 0);
        break;
      default:
        p.writeInt(0, 0);
        break;
    }
    if (e.level != 0) p.setLevel(e.level);
  }
}

// Stores this driver's address with the method, and driverOf turns it back into a pointer when the
// method is called. The address must stay valid as long as the method is registered; the lists
// used here lie below the root and hidden lists, which CDriverCleanup deletes before the object is
// gone.
int CDriver::RegisterMethod(int list, const char* name, FeatMethodCallback callback, int position) {
  FeatInfoRecord self{};
  self.kind = FEAT_TYPE_PTR;
  self.value = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
  return Component(list).registerMethod(name, callback, &self, 1, kMethod, position);
}

void CDriver::CreateResultQueues() {
  // The count must have been read from the device before; CreateImageRequestCtrlTemplate does so
  // right before the call.
  m_queues.createResultQueues(m_resultQueueCount);
}

// Makes the lists an application works with, and needs the templates from Construct. The system
// and device specific lists are copies of templates, so later changes to a copy's values are made
// there and not in the template.
void CDriver::CreateSettingLists(int deviceDataPosition, int deviceDataParent) {
  m_system = Component(m_driverData).createListCopyEx(Component(m_templateSystem), "System", ddeSystem);
  m_imagingSubsystem = Component(m_driverData).createList("ImagingSubsystem", 0, kList, ddeImagingSubsystem);
  Component(m_imagingSubsystem).setDocString("The lists of the image acquisition");

  // The positions, 2 for requests, 1 for request controls and 0 for settings, fix the order in the
  // list, independent of the order of creation.
  m_requestsList = Component(m_imagingSubsystem).createList("Requests", 0, kListReadOnly, 2);
  Component(m_requestsList)
      .setDocString("This lists contains all features associated with the request buffers currently allocated for this device");

  m_imageRequestCtrl = Component(m_imagingSubsystem).createList("ImageRequestCtrl", 0, kListHidden, 1);
  Component ctrl(m_imageRequestCtrl);
  ctrl.setDisplayName("Image Request Controls");
  ctrl.setDisplayText("Request Controls");
  ctrl.setDocString("This list contains one or multiple request control(s)");
  ctrl.setLevel(1);
  // The empty source name selects the template. "Base" is the first control, so there is no other
  // one to copy from yet, and its parent list must already be stored in m_imageRequestCtrl.
  CreateRequestControl("Base", "");

  m_setting = Component(m_imagingSubsystem).createList("Setting", 0, kList, 0);
  Component setting(m_setting);
  setting.setDisplayText("Acquisition Settings");
  setting.setDocString("This list contains one or multiple acquisition setting(s)");

  int parent = deviceDataParent;
  // The caller may name a parent for the device specific data. With -1 or a handle that is no
  // longer valid, the list goes under "ImagingSubsystem"; the position given by the caller is used
  // in both cases.
  if (parent == -1 || !Component(parent).isValidHandle()) parent = m_imagingSubsystem;
  m_deviceSpecificData = Component(parent).createListCopyEx(Component(m_templateDeviceSpecificData), "DeviceSpecificData",
                                                            deviceDataPosition);
  static const struct {
    const char* name;
    const char* doc;
  } kCalibration[] = {
      {"DefectiveFilterParameter", "The binary calibration data of the defective-pixel filter"},
      {"FlatFieldFilterParameter", "The binary calibration data of the flat-field filter"},
      {"DarkCurrentFilterParameter", "The binary calibration data of the dark-current filter"},
  };
  // The index is the position of the entry: 0 for defective pixels, 1 for flat field and 2 for
  // dark current. GetDeviceSpecificDataSize and its read and write counterparts address the data
  // by these numbers, so new entries belong at the end.
  for (int i = 0; i < 3; ++i) {
    Property p(Component(m_deviceSpecificData).createProperty(kCalibration[i].name, FEAT_TYPE_TEXT, kBinaryHidden, 1, "", i));
    p.setLevel(3);
    p.setDocString(kCalibration[i].doc);
  }
}

// Copies a request control under a new name and returns the handle of the copy. An empty source
// name takes the hidden template, another name is looked up among the existing controls, so a
// control made from "Base" starts with the entries of "Base" and not with those of the template.
int CDriver::CreateRequestControl(const std::string& name, const std::string& sourceName) {
  int source = m_templateImageRequestCtrl;
  if (!sourceName.empty()) {
    source = Component(Component(m_imageRequestCtrl).firstChild()).findChild(sourceName);
  }
  return Component(m_imageRequestCtrl).createListCopyEx(Component(source), name, kPosAny);
}

// Shows only the entries that matter in the chosen mode. Manual and trial show the setting, the
// result queue and the request number; live and counting hide the three; updating the buffer
// layout keeps just the setting. An unknown mode changes nothing and still returns 0.
int CDriver::RequestControlPropChanged(int modeHandle) {
  const int mode = Property(Component(modeHandle).listEntry(rceMode)).readInt(0);
  bool showSetting = true, showQueue = true;
  switch (mode) {
    case ircmManual:
    case ircmTrial:
      break;
    case ircmLive:
    case ircmCounting:
      showSetting = showQueue = false;
      break;
    case ircmUpdateBufferLayout:
      showQueue = false;
      break;
    default:
      return 0;
  }
  // The flag means invisible, so the show values are negated. In counting mode showSetting is
  // false, the flag is set and the entry disappears. "RequestToUse" shares showQueue with the
  // result queue.
  Component(Component(modeHandle).listEntry(rceSetting)).setFlagState(!showSetting, kFlagInvisible);
  Component(Component(modeHandle).listEntry(rceResultQueue)).setFlagState(!showQueue, kFlagInvisible);
  Component(Component(modeHandle).listEntry(rceRequestToUse)).setFlagState(!showQueue, kFlagInvisible);
  return 0;
}

int CDriver::DriverAOIPropChanged(int aoiList) {
  try {
    // The handle is that of the list, so the lookup by position starts at its first child.
    const int first = Component(aoiList).firstChild();
    const int x = Property(Component(first).listEntry(0)).readInt(0);
    const int y = Property(Component(first).listEntry(1)).readInt(0);
    const int w = Property(Component(first).listEntry(2)).readInt(0);
    const int h = Property(Component(first).listEntry(3)).readInt(0);
    std::string text;
    // The text becomes the list's display text, for instance "X:0 Y:0 W:640 H:480", so the area
    // can be read without opening the list.
    assignFormatted(text, "X:%d Y:%d W:%d H:%d", x, y, w, h);
    Component(aoiList).setDisplayText(text);
    return 0;
  } catch (const Ekz& e) {
    m_logWriter.logWarning("%s(%d): %s.\n", "kz::CDriver::DriverAOIPropChanged", __LINE__, e.getErrorString().c_str());
    FeatSetErrorText(e.getErrorCode(), e.getErrorString().c_str());
    // Errors of the store are turned into a return code here, as this function is reached through
    // a store callback.
    return e.getErrorCode();
  }
}

// Adds nothing, which leaves CreateRecommendedLists with its own five paths.
void CDriver::AddRecommendedLists(std::vector<std::string>&) {}

int CDriver::CreateRecommendedLists() {
  Property p(Component(m_info).createProperty("RecommendedListsForUIs", FEAT_TYPE_TEXT, kReadOnlyValueList, 1, "",
                                              dieRecommendedListsForUIs));
  p.setDocString(
      "This property contains a list of categories that are recommended to be accessible by a dynamically created "
      "user interface");
  p.setDisplayName("Recommended Lists For User Interfaces");
  p.setLevel(2);
  // The paths are relative to "DriverData": "ImagingSubsystem/Setting" is the list kept in
  // m_setting and "Info" the one in m_info. AddRecommendedLists may extend the vector before it is
  // written to the property in one go.
  std::vector<std::string> paths = {"ImagingSubsystem/Setting", "ImagingSubsystem/ImageRequestCtrl", "Info",
                                    "Statistics", "System"};
  AddRecommendedLists(paths);
  p.writeStringVector(paths, 0);
  return p.handle();
}

// Runs from the destructor and from a failed constructor, so it has to cope with a driver that is
// only partly built. Objects go first and the store lists after them. Ekz exceptions from the
// store are logged and not passed on, so the remaining steps still run.
void CDriver::CDriverCleanup() {
  m_funcObjects.clear();
  m_retiredFuncObjects.clear();
  // Both are plain pointers to stages owned by the containers just cleared, so they are reset at
  // once.
  m_deviceFuncObj = nullptr;
  m_lastStage = nullptr;
  {
    // The list of free requests has a lock of its own, which is held only while that list is
    // emptied and released before the requests are cleared.
    CLockGuard guard(m_freeRequestLock);
    m_freeRequests.clear();
  }
  m_requests.clear();
  m_layoutRequest.reset();
  try {
    // A handle of -1 means that Construct did not get as far as this list. Everything else the
    // driver made in the store hangs below these two lists.
    if (m_hiddenList != -1) Component(m_hiddenList).deleteListIfValid();
    if (m_rootList != -1) Component(m_rootList).deleteListIfValid();
  } catch (const Ekz& e) {
    m_logWriter.logWarning("%s(%d): %s.\n", "kz::CDriver::CDriverCleanup", __LINE__, e.getErrorString().c_str());
    FeatSetErrorText(e.getErrorCode(), e.getErrorString().c_str());
  }
  // With both handles back at -1, a second cleanup skips the deletion.
  m_hiddenList = m_rootList = -1;
  // This has its own try block, so the device is marked closed even when deleting the lists has
  // failed.
  try {
    m_device.SetOpenState(false);
  } catch (const Ekz& e) {
    m_logWriter.logWarning("%s(%d): %s.\n", "kz::CDriver::CDriverCleanup", __LINE__, e.getErrorString().c_str());
    FeatSetErrorText(e.getErrorCode(), e.getErrorString().c_str());
  }
  m_queues.clearResultQueues();
}

// Reads the whole group of settings again whichever entry changed, and puts it into a new object.
// The current object is not modified, so code that is filling a buffer keeps a consistent set. The
// handle is that of a member of the list, from which the others are found by position.
int CDriver::MemoryInitFeatureChanged(int handle) {
  try {
    auto settings = std::make_shared<MemoryInitSettings>();
    settings->enable = Property(Component(handle).listEntry(mieEnable)).readInt(0) != 0;
    settings->mode = Property(Component(handle).listEntry(mieMode)).readInt(0);
    settings->value = Property(Component(handle).listEntry(mieValue)).readInt(0);
    Property pattern(Component(handle).listEntry(miePattern));
    const uint64_t length = uint64_t(pattern.binaryDataSize(0));
    // Without a stored pattern the vector stays empty and no read is attempted.
    if (length != 0) {
      settings->pattern.resize(length);
      pattern.readBinary(settings->pattern.data(), int64_t(length), 0);
    }
    // Both values are copied out first, because the settings object is handed over by the move and
    // is not available for the visibility changes below.
    const bool enable = settings->enable;
    const int mode = settings->mode;
    m_memoryInit.publish(std::move(settings));

    Component(Component(handle).listEntry(mieMode)).setFlagState(!enable, kFlagInvisible);
    // The fill value matters for the fixed value and the ramp. With filling on and mode "Ramp",
    // mode and value are visible and the three pattern entries hidden; with "Pattern" the value is
    // hidden and those three appear. With filling off, only the enable switch remains.
    Component(Component(handle).listEntry(mieValue)).setFlagState(!(enable && mode != mimPattern), kFlagInvisible);
    const bool showPattern = enable && mode == mimPattern;
    for (int entry : {miePattern, miePatternFileName, miePatternLoad}) {
      Component(Component(handle).listEntry(entry)).setFlagState(!showPattern, kFlagInvisible);
    }
    return 0;
  } catch (const Ekz& e) {
    return reportMemoryInitFailure(m_logWriter, "kz::CDriver::MemoryInitFeatureChanged", __LINE__, e);
  }
}

// Reads a file in one piece and stores its bytes in the pattern property. It does not publish
// settings itself: the change handler on that property leads to MemoryInitFeatureChanged, which
// does. Failures are logged and returned as an error code, and the stored pattern stays as it was
// if the file could not be read.
int CDriver::MemoryInitPatternLoad(int handle) {
  try {
    const std::string fileName = Property(Component(handle).listEntry(miePatternFileName)).readString(0);
    // The smart pointer closes the file on every way out, exceptions included. A null file is not
    // passed to fclose.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(fileName.c_str(), "rb"), std::fclose);
    std::string text;
    if (!file) {
      assignFormatted(text, "Failed to load memory init pattern(file name: '%s'%s)", fileName.c_str(),
                      fileName.empty() ? "(empty)" : "");
    } else {
      std::vector<uint8_t> bytes;
      if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        // ftell gives -1 on failure and 0 for an empty file. Both fail the test below, leave the
        // vector empty and end in the same error as a failed read.
        const long size = std::ftell(file.get());
        if (size > 0 && std::fseek(file.get(), 0, SEEK_SET) == 0) {
          bytes.resize(size_t(size));
          // The file is read as one element of its full size, so fread returns 1 only if all bytes
          // arrived. After a short read the vector is cleared, and no partial pattern gets stored.
          if (std::fread(bytes.data(), bytes.size(), 1, file.get()) != 1) bytes.clear();
        }
      }
      if (!bytes.empty()) {
        Property(Component(handle).listEntry(miePattern)).writeBinary(bytes.data(), bytes.size(), 0);
        return 0;
      }
      assignFormatted(text, "Failed to load memory init pattern(file name: '%s', fread failed)", fileName.c_str());
    }
    m_logWriter.logError("%s(%d): %s.\n", "kz::CDriver::MemoryInitPatternLoad", __LINE__, text.c_str());
    FeatSetErrorText(errc::memoryInitPatternFailed, text.c_str());
    return errc::memoryInitPatternFailed;
  } catch (const Ekz& e) {
    return reportMemoryInitFailure(m_logWriter, "kz::CDriver::MemoryInitPatternLoad", __LINE__, e);
  }
}

// Fills a buffer on demand with the current settings. FinishInstall tests the enable switch before
// it fills; this function leaves that to its callers and to fillMemory.
void CDriver::InitBufferMemory(CImageLayout* layout) {
  const auto settings = m_memoryInit.current();
  FillLayout(layout, *settings);
}

void CDriver::FillLayout(CImageLayout* layout, const MemoryInitSettings& settings) {
  // A missing layout, a layout without a buffer and a buffer without memory are normal cases here
  // and are passed over silently.
  CBuffer* buffer = layout ? layout->GetBuffer() : nullptr;
  if (!buffer || buffer->GetCapacity() == 0) return;
  unsigned char* data = buffer->GetAlignedPointer();
  if (!data) return;
  // Never past the memory the buffer holds, whatever the layout claims.
  const uint64_t available = buffer->GetCapacity() - uint64_t(data - buffer->GetData());
  // The capacity counts from the start of the memory, but filling starts at the aligned pointer,
  // so the gap is subtracted. With 4096 bytes and an aligned pointer 16 bytes in, 4080 are
  // available; a layout of 5000 bytes is filled up to 4080, one of 3000 bytes completely.
  fillMemory(data, std::min(layout->GetSize(), available), settings);
}

// Gives a layout the memory for an image of a format and size. A buffer that the layout already
// has is used again, otherwise one is created and handed to the layout. The result tells whether
// the memory could be provided; a missing layout or buffer gives false after a log entry.
bool CDriver::InstallBuffer(CImageLayout2D* layout, int format, int width, int height, bool deleteWhenReleased,
                            int memoryType, int leadingOffset, uint64_t footerSize, bool lock) {
  if (!layout) {
    m_logWriter.logError("%s: ERROR!!! Invalid image layout pointer(%p, %d, %d).\n", "kz::CDriver::InstallBuffer",
                         static_cast<void*>(layout), memoryType, leadingOffset);
    return false;
  }
  // The footer size is set before the memory is allocated, so the layout knows it when Allocate
  // runs.
  layout->SetFooterSize(footerSize);
  bool result = false;
  if (CBuffer* buffer = layout->GetBuffer()) {
    // The lock is taken before the leading offset and the size are changed.
    if (lock) buffer->Lock();
    buffer->SetLeadingOffset(leadingOffset);
    result = layout->Allocate(format, width, height);
  } else {
    std::unique_ptr<CBuffer> created = CreateBuffer(memoryType);
    if (!created) return false;
    if (lock) created->Lock();
    created->SetLeadingOffset(leadingOffset);
    // The layout has no buffer yet at this point. The call comes first because GetSize, used for
    // Reserve below, depends on format and dimensions.
    layout->Allocate(format, width, height);
    // Ownership moves to the layout in the next step. The plain pointer stays valid, as the buffer
    // object itself does not move.
    CBuffer* raw = created.get();
    layout->AttachBuffer(std::move(created));
    try {
      // The footer needs room behind the image: for an image of 307200 bytes and a footer of 64,
      // 307264 bytes are reserved.
      result = raw->Reserve(layout->GetSize() + footerSize);
    } catch (...) {
      // If reserving throws, the buffer is taken off the layout again, so the next attempt creates
      // a new one instead of reusing one that has no memory. A plain false from Reserve leaves the
      // buffer attached.
      layout->AttachBuffer(nullptr);
      throw;
    }
  }
  return FinishInstall(layout, deleteWhenReleased, result);
}

// The variant for data described by a byte count alone. It follows the same two ways as the image
// variant, but locks the buffer in both cases and reserves the footer explicitly even when the
// buffer is reused.
bool CDriver::InstallBuffer(CImageLayout* layout, uint64_t size, bool deleteWhenReleased, int memoryType,
                            int leadingOffset, uint64_t footerSize) {
  if (!layout) {
    m_logWriter.logError("%s: ERROR!!! Invalid image layout pointer(%p, %d, %d).\n", "kz::CDriver::InstallBuffer",
                         static_cast<void*>(layout), memoryType, leadingOffset);
    return false;
  }
  layout->SetFooterSize(footerSize);
  layout->SetSize(size);
  bool result = false;
  if (CBuffer* buffer = layout->GetBuffer()) {
    buffer->Lock();
    buffer->SetLeadingOffset(leadingOffset);
    result = buffer->Reserve(size + footerSize);
  } else {
    std::unique_ptr<CBuffer> created = CreateBuffer(memoryType);
    if (!created) return false;
    created->Lock();
    created->SetLeadingOffset(leadingOffset);
    CBuffer* raw = created.get();
    layout->AttachBuffer(std::move(created));
    try {
      result = raw->Reserve(size + footerSize);
    } catch (...) {
      layout->AttachBuffer(nullptr);
      throw;
    }
  }
  return FinishInstall(layout, deleteWhenReleased, result);
}

// Returns null after logging the problem, so the callers just return false without a message of
// their own. The log names InstallBuffer, the function a reader would look for.
std::unique_ptr<CBuffer> CDriver::CreateBuffer(int memoryType) {
  std::unique_ptr<CBuffer> buffer = m_memMgr.CreateBuffer(memoryType);
  if (!buffer) {
    // Only a pool type without an active pool gets here; no caller of this system asks for one.
    m_logWriter.logError("%s: ERROR!!! No buffer of memory type %d available.\n", "kz::CDriver::InstallBuffer",
                         memoryType);
  }
  return buffer;
}

// The common end of both variants; the layout must have a buffer by now. It passes the caller's
// result through unchanged, so filling the memory has no influence on success.
bool CDriver::FinishInstall(CImageLayout* layout, bool deleteWhenReleased, bool result) {
  CBuffer* buffer = layout->GetBuffer();
  if (buffer->CanResize()) buffer->SetDeleteWhenReleased(deleteWhenReleased);
  // The snapshot is fetched once, so the test of the switch and the filling use the same settings
  // even if the user changes them in between.
  const auto settings = m_memoryInit.current();
  if (settings->enable) FillLayout(layout, *settings);
  return result;
}

// Starts the chain: a lone device stage is both head and last stage. It has to run before
// InsertCustomFuncObject, which needs an existing stage to insert behind. The plain pointers are
// taken before the move empties the argument.
void CDriver::SetDeviceFuncObject(std::unique_ptr<CDeviceFuncObj> device) {
  m_deviceFuncObj = device.get();
  m_lastStage = device.get();
  m_funcObjects[foiDevice] = std::move(device);
}

CFuncObj* CDriver::GetFuncObject(int id) const {
  // Uses find instead of the index operator, which would add an empty entry for an unknown id.
  const auto it = m_funcObjects.find(id);
  return it == m_funcObjects.end() ? nullptr : it->second.get();
}

// Puts a stage directly behind the one named by insertion.after and takes ownership of it. With
// device -> buffer, inserting a filter after the device gives device -> filter -> buffer.
void CDriver::InsertCustomFuncObject(FuncObjInsertion insertion) {
  static const char* const kFunction = "kz::CDriver::InsertCustomFuncObject";
  if (!insertion.object) {
    m_logWriter.logError("%s: Invalid custom filter pointer detected!\n", kFunction);
    return;
  }
  CFuncObj* after = GetFuncObject(insertion.after);
  if (!after) {
    m_logWriter.logError("%s: Invalid insertion position(%d) for custom filter detected!\n", kFunction,
                         insertion.after);
    // The rejected stage is not linked, but it is kept alive until CDriverCleanup, so pointers to
    // it that the caller still holds remain valid.
    m_retiredFuncObjects.push_back(std::move(insertion.object));
    return;
  }
  CFuncObj* object = insertion.object.get();
  // The new stage takes over the old successor first; once the predecessor's link is overwritten,
  // the rest of the chain could no longer be reached from there.
  object->SetSuccessor(after->GetSuccessor());
  if (after->GetSuccessor()) after->GetSuccessor()->SetPredecessor(object);
  after->SetSuccessor(object);
  object->SetPredecessor(after);
  // For a new id the index operator creates an empty slot; a filled slot means that the id was in
  // use before.
  auto& slot = m_funcObjects[insertion.id];
  // A replaced stage stays linked in the chain, so it stays alive until cleanup.
  if (slot) m_retiredFuncObjects.push_back(std::move(slot));
  slot = std::move(insertion.object);
  CheckChain();
}

// Walks the chain from the device stage and compares it with the map. If the number of stages and
// the backward links agree, the last one reached becomes m_lastStage. Otherwise m_lastStage keeps
// its old value and the links of the stages in the map are written to the log.
void CDriver::CheckChain() {
  static const char* const kFunction = "kz::CDriver::InsertCustomFuncObject";
  if (!m_deviceFuncObj) return;
  if (m_deviceFuncObj->GetPredecessor()) {
    m_logWriter.logError("%s: Internal error: A device function object should NEVER have a predecessor!\n", kFunction);
    return;
  }
  size_t count = 1;
  bool broken = false;
  CFuncObj* last = m_deviceFuncObj;
  // The count starts at 1 for the device stage. Its limit ends the walk even if the links form a
  // loop: with three stages and none retired, the walk stops when the count reaches 4, which then
  // differs from the map's size.
  for (CFuncObj* next = last->GetSuccessor(); next && count <= m_funcObjects.size() + m_retiredFuncObjects.size();
       next = next->GetSuccessor()) {
    if (next->GetPredecessor() != last) broken = true;
    last = next;
    ++count;
  }
  if (count == m_funcObjects.size() && !broken) {
    m_lastStage = last;
    return;
  }
  m_logWriter.logError("%s: List of function objects has been corrupted! Dump:\n", kFunction);
  for (const auto& [id, object] : m_funcObjects) {
    m_logWriter.logError("%s: %d: %p %s %p\n", kFunction, id, static_cast<void*>(object->GetPredecessor()),
                         object->GetName().c_str(), static_cast<void*>(object->GetSuccessor()));
  }
}

void CDriver::ShutdownAllFuncObjects() {
  // Goes through the map and not along the chain, so stages must not rely on their neighbours
  // having been shut down before them. Retired stages are not called.
  for (auto& entry : m_funcObjects) entry.second->Shutdown();
}

void CDriver::UpdateAllFuncObjects() {
  for (auto& entry : m_funcObjects) entry.second->Update();
}

void CDriver::ResizeAllFuncObjectData(unsigned requestCount) {
  m_logWriter.logStandardMessage("Current 'RequestCount' for device %s(%s): %u.\n",
                                 Property(m_device.GetEntry(dleSerial)).readString(0).c_str(),
                                 Property(m_device.GetEntry(dleProduct)).readString(0).c_str(), requestCount);
  // Every stage in the map gets the new count, so that per-request data exists for the same number
  // of requests throughout the chain.
  for (auto& entry : m_funcObjects) entry.second->ResizeData(requestCount);
}

int CDriver::GetDeviceColorMode() const {
  // Without a device stage, the default colour mode of CDeviceFuncObj is returned, the same value
  // a device stage starts with.
  return m_deviceFuncObj ? m_deviceFuncObj->GetColorMode() : CDeviceFuncObj::kDefaultColorMode;
}

int CDriver::GetDeviceOutputColorModel(int settingHandle) const {
  // Without a device stage the answer is 0, which is none of the models 1, 2, 4 and 5 that a
  // device can report.
  return m_deviceFuncObj ? m_deviceFuncObj->GetOutputColorModel(settingHandle) : 0;
}

// This and the following calls to the device stage use the pointer directly, so
// SetDeviceFuncObject must have been called before.
bool CDriver::DeviceHasDefectivePixelStorage() const { return m_deviceFuncObj->HasDefectivePixelStorage(); }

bool CDriver::GetDeviceDefectivePixelFlag() const { return m_deviceFuncObj->GetDefectivePixelFlag(); }

int CDriver::ReadDefectivePixelsFromDevice(std::vector<int32_t>& xs, std::vector<int32_t>& ys) const {
  // Unless the device's class overrides it, the answer is notSupported and the vectors stay
  // untouched; the same holds for writing.
  return m_deviceFuncObj->ReadDefectivePixels(xs, ys);
}

int CDriver::WriteDefectivePixelsToDevice(const std::vector<int32_t>& xs, const std::vector<int32_t>& ys) const {
  return m_deviceFuncObj->WriteDefectivePixels(xs, ys);
}

int CDriver::GetDeviceStorageBlockSize(int& size) const { return m_deviceFuncObj->GetStorageBlockSize(size); }

namespace {

// Finds a calibration entry by its position, 0 to 2 as laid out in CreateSettingLists, and returns
// -1 if there is none. The lookup goes through the first child, because listEntry works from a
// member of the list.
int deviceSpecificEntry(int list, int position) {
  int entry = Component(Component(list).firstChild()).listEntry(uint16_t(position));
  return Component(entry).isValidHandle() ? entry : -1;
}

}  // namespace

uint64_t CDriver::GetDeviceSpecificDataSize(int position) const {
  // Gives the number of bytes stored in the entry, which a caller needs to provide a large enough
  // buffer for ReadDeviceSpecificData.
  return uint64_t(Property(deviceSpecificEntry(m_deviceSpecificData, position)).binaryDataSize(0));
}

void CDriver::ReadDeviceSpecificData(int position, void* buffer, uint64_t size) const {
  const int entry = deviceSpecificEntry(m_deviceSpecificData, position);
  // For a position without an entry the buffer is left as it was and nothing is reported, so the
  // caller should not expect it to be cleared.
  if (entry != -1) Property(entry).readBinary(buffer, int64_t(size), 0);
}

int CDriver::WriteDeviceSpecificData(int position, const void* data, uint64_t size) {
  // Replaces the binary value of the entry at this position. The function's return value is fixed
  // at 0, so a failure in the store can reach the caller only as an exception.
  Property(deviceSpecificEntry(m_deviceSpecificData, position)).writeBinary(data, size_t(size), 0);
  return 0;
}

}  // namespace kz
