#pragma once

#include "driver/CRQItem.h"
#include "driver/DriverStatistics.h"
#include "driver/MemMGR.h"
#include "driver/MemoryInit.h"
#include "driver/RequestQueues.h"
#include "foundation/CriticalSection.h"
#include "foundation/StopWatch.h"
#include "foundation/Thread.h"
#include "platform/featstore/featstore.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class LogMsgWriter;

namespace kz {

class CBuffer;
class CDeviceFuncObj;
class CFuncObj;
class CImageLayout;
class CImageLayout2D;
class CProcHead;
class DeviceBase;

// Positions of the lists of "DriverData".
enum TDriverDataEntry : int {
  ddeImagingSubsystem = 0,
  ddeMethods = 2,
  ddeStatistics = 3,
  ddeSystem = 4,
  ddeInfo = 5,
};

// Positions of "Info".
enum TDriverInfoEntry : int {
  dieDriverVersion = 0,
  dieDriverDate = 1,
  dieDeviceDriverVersion = 2,
  dieState = 3,
  dieLoadedSettings = 4,
  dieCaptureBufferAlignment = 6,
  dieCurrentRequestLayout = 7,
  dieLogFile = 9,
  dieRecommendedListsForUIs = 10,
  dieSystemPhysicalProcessorCount = 11,
  dieSystemLogicalProcessorCount = 12,
};

// Positions of "Methods".
enum TDriverMethod : int {
  dmCreateRequestControl = 2,
  dmCreateSetting = 3,
  dmGetInstance = 4,
  dmImageRequestConfigure = 5,
  dmImageRequestResultQueueElementCount = 6,
  dmImageRequestReset = 7,
  dmImageRequestSingle = 8,
  dmImageRequestUnlock = 9,
  dmImageRequestWaitFor = 10,
  dmLoadDocFile = 11,
  dmLoadSettings = 12,
  dmLoadSettingsFromDefault = 13,
  dmSaveDocFile = 14,
  dmSaveSettings = 15,
  dmSaveSettingsToDefault = 16,
  dmSaveSystemToDefault = 17,
};

// Positions of the "System" list and of its "MemoryInit" list.
enum TSystemEntry : int {
  seWorkerPriority = 0,
  seRequestCount = 1,
  seMemoryInit = 2,
  seImageProcessingControl = 3,
};
enum TMemoryInitEntry : int {
  mieEnable = 0,
  mieMode = 1,
  mieValue = 2,
  miePattern = 3,
  miePatternFileName = 4,
  miePatternLoad = 5,
};

// Positions of the request-control template (and of every request control).
enum TRequestControlEntry : int {
  rceMode = 0,
  rceImageCount = 1,
  rceSetting = 2,
  rceRequestQueue = 3,
  rceResultQueue = 4,
  rceRequestToUse = 5,
};

// Values of "Mode" of a request control.
enum TImageRequestControlMode : int {
  ircmManual = 0,
  ircmLive = 1,
  ircmCounting = 2,
  ircmTrial = 3,
  ircmUpdateBufferLayout = 4,
};

// Stage identifiers: the keys of the driver's function-object map.
enum TFuncObjId : int {
  foiDevice = 0,
  foiDecoupler = 1,
  foiFormatConvertInternal = 2,
  foiFormatReinterpreter = 3,
  foiDefectivePixels = 4,
  foiDarkCurrent = 5,
  foiFlatField = 6,
  foiLUT = 7,
  foiMirror = 8,
  foiGainOffsetKnee = 9,
  foiBayerConversion = 10,
  foiColorTwist = 11,
  foiScaler = 12,
  foiFormatConvert = 13,
  foiWatermark = 14,
  foiChannelSplit = 15,
  foiPolarizedDataExtraction = 16,
  foiRotation = 17,
  foiBuffer = 18,
};

// A stage to link into the chain directly behind the stage `after`, under its own identifier.
struct FuncObjInsertion {
  std::unique_ptr<CFuncObj> object;
  int after = 0;
  int id = 0;
};

// "CreateSetting@iss" (name, source setting[, out handle]); the method carries the driver as user data.
int32_t DriverCreateSetting(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                            FeatInfoRecord* params);
// "LoadSettings@isii" and "SaveSettings@isii" (name, storage flags, scope) (CDriverStorage.cpp).
int32_t DriverLoadSettings(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                           FeatInfoRecord* params);
int32_t DriverSaveSettings(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                           FeatInfoRecord* params);
// The setting callbacks of the method list: "LoadDocFile@is", "SaveDocFile@is" (file name),
// "LoadSettingsFromDefault@i", "SaveSettingsToDefault@i", "SaveSystemToDefault@i".
int32_t DriverLoadDocFile(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                          FeatInfoRecord* params);
int32_t DriverSaveDocFile(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                          FeatInfoRecord* params);
int32_t DriverLoadSettingsFromDefault(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                                      FeatInfoRecord* params);
int32_t DriverSaveSettingsToDefault(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                                    FeatInfoRecord* params);
int32_t DriverSaveSystemToDefault(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                                  FeatInfoRecord* params);
// "DriverUpdateSystemSettings@i", also the change handler of the public "System" list (CDriverSettings.cpp).
int32_t DriverUpdateSystemSettings(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                                   FeatInfoRecord* params);

// One on/off switch of a setting's "RequestInfo" list, keyed by the position of its value in a request's
// "Info".
struct RequestInfoSwitch {
  std::string name;
  int flags = 0;
  int value = 0;
  void* userPointer = nullptr;  // handed to the store as the switch's user pointer; not owned
};
using RequestInfoSwitches = std::map<uint16_t, RequestInfoSwitch>;

// The driver object of one open device. It publishes the device's whole programming interface as a tree
// of lists, properties and methods in the property store and owns everything that belongs to the open
// device. Device plug-ins derive from it.
//
// Threads: the host's threads construct and destroy it and call its methods and change handlers through
// the store. The memory-initialisation record is thread-safe (buffer installation runs on device and
// stage threads); the handles are written only during construction and cleanup.
class CDriver {
 public:
  explicit CDriver(DeviceBase& device);
  CDriver(const CDriver&) = delete;
  CDriver& operator=(const CDriver&) = delete;
  virtual ~CDriver();

  // Change handler of the "Aoi" list: shows the rectangle as the list's display text.
  virtual int DriverAOIPropChanged(int aoiList);
  // Copies a setting (the setting template when baseName is empty) into the settings list, records what it
  // is based on and offers it to request controls; returns the new setting's handle. Raises store failures.
  virtual int CreateSettingBasedOn(const std::string& name, const std::string& baseName);
  // Builds the public lists: "ImagingSubsystem" with its lists, the public "System" copy, the request
  // control "Base" and the public "DeviceSpecificData" (under deviceDataParent, or "ImagingSubsystem"
  // when that is -1 or no longer valid).
  virtual void CreateSettingLists(int deviceDataPosition, int deviceDataParent);
  virtual int OnSystemSettingsUpdated() { return 0; }
  // Lets a device append the paths of its own lists to the recommended lists.
  virtual void AddRecommendedLists(std::vector<std::string>& paths);
  // Whether the device fills the request information at that "Info" position (its switch is then shown).
  virtual bool IsRequestInfoFeatureSupported(int /*position*/) const { return false; }
  // The request object for the list of a request entry; devices make their own kind.
  virtual std::unique_ptr<CProcHead> CreateProcHead(int listHandle);
  // Lets a device add entries to the request template and switches to the map.
  virtual void RegisterAdditionalRequestProperties(int /*requestTemplate*/, RequestInfoSwitches& /*switches*/) {}

  // Fills the request template and the "RequestInfo" list of the setting template.
  void CreateDefRequest(int settingTemplate, int requestTemplate);
  // Creates "Info" in the request template and returns its handle.
  int CreateRequestInfoList(int requestTemplate);
  // One status entry per stage behind the device, at the stage's chain position.
  void CreateImageProcessingResults(int infoList);
  // Brings the number of requests to "RequestCount"; a reduction while requests are in use is refused:
  // "RequestCount" gets the current count back and the reason is logged.
  void UpdateRequestArray();
  size_t GetRequestCount() const { return m_requests.size(); }
  CProcHead* GetRequest(size_t number) const { return number < m_requests.size() ? m_requests[number].get() : nullptr; }
  CProcHead* GetLayoutRequest() const { return m_layoutRequest.get(); }
  size_t GetFreeRequestCount() const;

  // Creates "RecommendedListsForUIs" in "Info" and returns its handle.
  int CreateRecommendedLists();
  // Copies a request control (the template when sourceName is empty) into the public list.
  int CreateRequestControl(const std::string& name, const std::string& sourceName);
  int RequestControlPropChanged(int modeHandle);

  // Gives a layout memory for an image of the format and size: its own buffer grows, else a new one
  // from the memory manager. Returns whether memory had to be obtained anew; false for a null layout.
  bool InstallBuffer(CImageLayout2D* layout, int format, int width, int height, bool deleteWhenReleased,
                     int memoryType, int leadingOffset, uint64_t footerSize, bool lock);
  // The same for a plain byte size; always takes a lock.
  bool InstallBuffer(CImageLayout* layout, uint64_t size, bool deleteWhenReleased, int memoryType,
                     int leadingOffset, uint64_t footerSize);
  // The form for the images of a request: the request's user-supplied buffer goes into the slot unless
  // the installation is deferred; then the first form with a lock on the layout now in the slot.
  void InstallBuffer(CProcHead& request, CImageLayout2D*& slot, int format, int width, int height,
                     bool deleteWhenReleased, int memoryType, int leadingOffset, uint64_t footerSize);
  void InitBufferMemory(CImageLayout* layout);

  // Settings (CDriverSettings.cpp). Derivations map each setting name to the name it is based on; the
  // settings below baseName are created parents first, siblings in name order.
  void CreateDerivedSettings(const std::map<std::string, std::string>& derivations, const std::string& baseName);
  // Restores a stored setting into "DriverData"; 0 or the store's code (no such setting is not logged).
  int LoadSettings(const std::string& name, int storageFlags, int scope, bool updateAfterwards);
  // Restores the first stored setting of device, product, family, "Default" (user scope before
  // system-wide) and names it in "LoadedSettings".
  void AutoLoadSettings();
  bool AutoLoadSettingsStage(const std::string& settingName, const char* stageLabel);
  // Restores the stored "System" list of name + "_SYS".
  int LoadSystem(const std::string& name);
  // Tells whoever watches the setting template that the current setting changed.
  void TouchSettingEntry();
  // Applies the public "System" list: request count, worker priority, buffer-release mode and, when the
  // device lets the user choose, the image-processing mode. 0 or the store's code (logged, handed to the call).
  int UpdateSystemSettings();
  // Whether image buffers delete themselves when released ("ImageProcessingOptimization" 1).
  bool ImageBuffersDeleteWhenReleased() const { return m_imageProcessingOptimization == 1; }
  int GetImageProcessingMode() const { return m_imageProcessingMode; }
  // Storing (CDriverStorage.cpp); each answers 0 or the store's code, which it also logs and hands to the
  // running method call. SaveSettings stores "DriverData" and, with more than one setting, the hierarchy.
  int SaveSettings(const std::string& name, int storageFlags, int scope);
  int SaveSystem(const std::string& name);
  // Documentation files: the hidden list from and to a file.
  int LoadDocFile(const std::string& path);
  int SaveDocFile(const std::string& path);
  int GetBaseSetting() const { return m_baseSetting; }

  int MemoryInitFeatureChanged(int handle);
  int MemoryInitPatternLoad(int handle);

  // Builds the chain behind the device object and takes it over: the fixed stages in their order, the
  // inserted ones, then the device's own stages; numbers the chain positions.
  void CreateImageProcessingChain(std::unique_ptr<CDeviceFuncObj> device, int bayerDefault);
  // Slot 7: fills records with device-specific stages and returns their number; the base makes none.
  virtual int CreateDeviceSpecificFuncObjects(std::vector<FuncObjInsertion>&) { return 0; }
  // Links a stage into the chain and takes it over. A refused stage (null, unknown "after") and one
  // whose identifier was taken by a later insertion stay owned by the driver until cleanup.
  void InsertCustomFuncObject(FuncObjInsertion insertion);
  // Makes the object the head of the chain (identifier 0).
  void SetDeviceFuncObject(std::unique_ptr<CDeviceFuncObj> device);
  void ShutdownAllFuncObjects();
  void UpdateAllFuncObjects();
  void ResizeAllFuncObjectData(unsigned requestCount);
  CFuncObj* GetFuncObject(int id) const;
  CDeviceFuncObj* GetDeviceFuncObject() const { return m_deviceFuncObj; }
  CFuncObj* GetLastStage() const { return m_lastStage; }

  // Services for the stages; the ones that take no device test need the chain to be built.
  int GetDeviceColorMode() const;
  int GetDeviceOutputColorModel(int settingHandle) const;
  bool DeviceHasDefectivePixelStorage() const;
  bool GetDeviceDefectivePixelFlag() const;
  int ReadDefectivePixelsFromDevice(std::vector<int32_t>& xs, std::vector<int32_t>& ys) const;
  int WriteDefectivePixelsToDevice(const std::vector<int32_t>& xs, const std::vector<int32_t>& ys) const;
  int GetDeviceStorageBlockSize(int& size) const;
  // Byte size of the binary value at the position of the public "DeviceSpecificData".
  uint64_t GetDeviceSpecificDataSize(int position) const;
  void ReadDeviceSpecificData(int position, void* buffer, uint64_t size) const;
  int WriteDeviceSpecificData(int position, const void* data, uint64_t size);

  DeviceBase& device() const { return m_device; }
  LogMsgWriter& logWriter() const { return m_logWriter; }

  int GetDriverDataList() const { return m_driverData; }
  int GetRootList() const { return m_rootList; }
  int GetHiddenList() const { return m_hiddenList; }
  int GetInfoList() const { return m_info; }
  int GetStateProperty() const { return m_state; }
  int GetMethodsList() const { return m_methods; }
  int GetStatisticsList() const { return m_statistics; }
  int GetCallbacksList() const { return m_callbacks; }
  int GetAoiList() const { return m_aoi; }
  int GetImageRequestCtrlTemplate() const { return m_templateImageRequestCtrl; }
  int GetSystemTemplate() const { return m_templateSystem; }
  int GetSettingTemplate() const { return m_templateSetting; }
  int GetRequestTemplate() const { return m_templateRequest; }
  int GetDeviceSpecificDataTemplate() const { return m_templateDeviceSpecificData; }
  int GetImageBufferTemplate() const { return m_templateImageBuffer; }
  int GetBufferPartTemplate() const { return m_templateBufferPart; }
  void SetBufferPartTemplate(int list) { m_templateBufferPart = list; }
  int GetImagingSubsystemList() const { return m_imagingSubsystem; }
  int GetImageRequestCtrlList() const { return m_imageRequestCtrl; }
  int GetSettingList() const { return m_setting; }
  int GetRequestsList() const { return m_requestsList; }
  int GetSystemList() const { return m_system; }
  int GetDeviceSpecificDataList() const { return m_deviceSpecificData; }
  int GetUpdateSystemSettingsMethod() const { return m_updateSystemSettingsMethod; }
  int GetResultQueueCount() const { return m_resultQueueCount; }

  // The request road (methods, worker thread, statistics). Threads: the methods run on any application
  // thread; after a request was queued only the worker thread changes its state.
  int ImageRequestSingle(int requestCtrl);
  int ImageRequestWaitFor(int timeout_ms, int queueNr);
  int ImageRequestUnlock(int requestNr);
  int ImageRequestReset(int a, int b);
  int ImageRequestConfigure(int requestNr);
  int ImageRequestResultQueueElementCount(int queueNr);
  // Takes a request out of the free list (the oldest given back when requestNr < 0) and sets its state.
  // 0, or -2118 when none is free; raises ERequest for a number out of range or in use.
  int GetFreeRequest(int requestNr, CProcHead*& request, int newState);
  // Queues the completion of a request for the worker: 0, -1 full, -2 closed (the worker has ended).
  // Virtual so that a test driver can watch what the last stage hands back.
  virtual int PushCompletion(int result, CProcHead* request, bool countable);
  // Start-up step after the request array and the system settings; a second call changes nothing, and a
  // stopped worker is not started again (its completion queue stays closed).
  void StartWorkerThread();
  // Ends the worker and waits for it; safe to call more than once. Device subclasses call it from their
  // destructor, before their own members go; the base destructor calls it as well.
  void StopWorkerThread();
  bool IsWorkerThreadRunning() { return m_workerThread.isRunning(); }
  void FlushQueues(WorkerCounters& counters);

  void UpdateStatistics(int result, CProcHead& request, bool countAsError);
  double ComputeBandwidth() const { return m_statisticsState.bandwidth(); }
  int ResetStatistics(int methodHandle);
  // Called after every completed request with (result, request, false) and by a reset with (0, null, true).
  virtual void OnStatisticsReset(int, CProcHead*, bool) {}

 protected:
  // Start-up: the setting "Base" from the template; the driver keeps its handle.
  void CreateBaseSetting();

  // The free requests, guarded by FreeRequestLock(); for devices that hand requests out themselves.
  std::list<CProcHead*>& FreeRequests() { return m_freeRequests; }
  CCriticalSection& FreeRequestLock() { return m_freeRequestLock; }

  // Deletes what the driver put into the store and tells the device that it is closed. Runs when the
  // constructor fails and from the destructor.
  void CDriverCleanup();

 private:
  void Construct();
  void CreateInfoList(const std::string& family);
  void CreateCallbacksAndAoi();
  void CreateImageRequestCtrlTemplate();
  void CreateSystemTemplate();
  void CreateMemoryInitList();
  void CreateImageProcessingControlList();
  void CreateSettingTemplate();
  void CreateMethods();
  void CreateStatistics();
  void CreateResultQueues();
  // Registers a method that carries this driver as its user data.
  int RegisterMethod(int list, const char* name, FeatMethodCallback callback, int position);
  std::unique_ptr<CBuffer> CreateBuffer(int memoryType);
  void CheckChain();
  bool FinishInstall(CImageLayout* layout, bool deleteWhenReleased, bool result);
  static void FillLayout(CImageLayout* layout, const MemoryInitSettings& settings);

  static unsigned WorkerThreadProc(void* driver);
  void WorkerThread();
  void HandleWorkerItem(const CRQItem& item, WorkerCounters& counters);
  void HandleImageRequest(CProcHead* request, WorkerCounters& counters);
  void HandleCompletion(const CRQItem& item, WorkerCounters& counters);
  void HandleReset(const CRQItem& item, WorkerCounters& counters);
  void FinishAbort(WorkerCounters& counters);
  int ProcHeadUnlock(CProcHead& request, int requestNr);
  int ImageRequestLayoutOnly(int controlHandle);
  // A request that was taken for sending but will not be executed goes back to the free list; the device
  // is told first.
  void GiveBackUnsent(CProcHead& request, bool releaseLayoutBuffer);
  int StatisticsFirstEntry() const;
  // The callback of a request-road method by its name.
  static FeatMethodCallback RoadMethodCallback(const char* name);

  RequestQueues m_queues;
  MemoryInitRecord m_memoryInit;

  int m_rootList = -1;
  int m_driverData = -1;
  int m_hiddenList = -1;
  int m_info = -1;
  int m_state = -1;
  int m_methods = -1;
  int m_statistics = -1;
  int m_callbacks = -1;
  int m_aoi = -1;
  int m_templateImageRequestCtrl = -1;
  int m_templateSystem = -1;
  int m_templateSetting = -1;
  int m_templateRequest = -1;
  int m_templateDeviceSpecificData = -1;
  int m_templateImageBuffer = -1;
  int m_templateBufferPart = -1;
  int m_imagingSubsystem = -1;
  int m_imageRequestCtrl = -1;
  int m_setting = -1;
  int m_requestsList = -1;
  int m_system = -1;
  int m_deviceSpecificData = -1;
  int m_baseSetting = -1;
  int m_updateSystemSettingsMethod = -1;
  int m_requestCtrlSetting = -1;
  int m_resultQueueCount = 0;

  CStopWatch m_statisticsClock;
  DeviceBase& m_device;       // not owned
  LogMsgWriter& m_logWriter;  // the device's; not owned
  CMemMGR m_memMgr;


  std::map<int, std::unique_ptr<CFuncObj>> m_funcObjects;
  std::vector<std::unique_ptr<CFuncObj>> m_retiredFuncObjects;  // refused or replaced insertions
  CDeviceFuncObj* m_deviceFuncObj = nullptr;  // in m_funcObjects
  CFuncObj* m_lastStage = nullptr;            // in m_funcObjects

  // Written by the system-settings handler, read by device and stage threads.
  std::atomic<int> m_imageProcessingOptimization{1};
  std::atomic<int> m_imageProcessingMode{0};

  std::vector<std::unique_ptr<CProcHead>> m_requests;  // number = index
  std::list<CProcHead*> m_freeRequests;                // "Idle" requests; guarded by m_freeRequestLock
  mutable CCriticalSection m_freeRequestLock;          // re-entrant; taken before a request's own lock
  std::unique_ptr<CProcHead> m_layoutRequest;          // guarded by m_layoutLock
  CCriticalSection m_layoutLock;
  std::atomic<int> m_requestSerial{0};  // the next queued request's serial; application threads
  // Set by the worker while its wait leaves the request queue alone (the device takes no requests, or an
  // abort is pending): only then does an unlock wake it, so that it asks the device again.
  std::atomic<bool> m_workerWaitsWithoutRequests{true};
  DriverStatistics m_statisticsState;
  CThread m_workerThread;
};

}  // namespace kz
