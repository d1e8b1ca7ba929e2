#pragma once

#include "driver/BufferPartDescription.h"
#include "foundation/CriticalSection.h"
#include "foundation/StopWatch.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kzKESTO::acquire {

// Values of a request's "State".
enum TRequestState : int {
  rsIdle = 0,
  rsWaiting = 1,
  rsCapturing = 2,
  rsReady = 3,
  rsBeingConfigured = 4,
};

// Values of a request's "Result".
enum TRequestResult : int {
  rrOK = 0,
  rrTimeout = 1,
  rrError = 2,
  rrRequestAborted = 3,
  rrFrameIncomplete = 4,
  rrDeviceAccessLost = 5,
  rrInconsistentBufferContent = 6,
  rrFrameCorrupt = 7,
  rrUnprocessibleRequest = static_cast<int>(0x80000000u),
  rrNoBufferAvailable = static_cast<int>(0x80000001u),
  rrNotEnoughMemory = static_cast<int>(0x80000002u),
  rrCameraNotSupported = static_cast<int>(0x80000005u),
  rrDataAcquisitionNotSupported = static_cast<int>(0x80000007u),
};

// Values of "MemoryMode" of a request's "Image".
enum TRequestImageMemoryMode : int {
  rimmAuto = 0,
  rimmUser = 1,
};

// Values of the entries of "ImageProcessingResults".
enum TImageProcessingResult : int {
  iprNotActive = 0,
  iprApplied = 1,
  iprFailed = 2,
  iprSkipped = 3,
  iprNotApplicable = 4,
};

}  // namespace kzKESTO::acquire

namespace kz {

class CDriver;
class CImageBuffer;
class CImageLayout2D;

// Positions of a request's list.
enum TRequestEntry : int {
  reState = 0,
  reResult = 1,
  reBufferParts = 2,
  reImage = 3,
  reInfo = 4,
};

// Positions of a request's "Info" list (and of the "RequestInfo" switches of a setting).
enum TRequestInfoEntry : int {
  rieFrameNr = 0,
  rieTimeStamp_us = 1,
  rieSettingUsed = 2,
  rieFrameID = 3,
  rieExposeStart_us = 4,
  rieExposeTime_us = 5,
  rieGain_dB = 6,
  rieVideoChannel = 7,
  rieMissingData_pc = 8,
  rieImageProcessingResults = 9,
};

// The request information that the acquisition fills in, and its change mask.
struct RequestInfoCache {
  enum TChange : uint32_t {
    ricFrameID = 0x1,
    ricFrameNr = 0x2,
    ricExposeTime = 0x4,
    ricExposeStart = 0x8,
    ricTimeStamp = 0x10,
    ricGain = 0x20,
    ricMissingData = 0x40,
    ricVideoChannel = 0x80,
  };

  int64_t frameID = 0;
  int64_t frameNr = 0;
  int32_t exposeTime = 0;
  int32_t exposeStart = 0;
  int64_t timeStamp = 0;
  double gain = 0.0;
  double missingData = 0.0;
  int32_t videoChannel = 0;
  uint32_t changeMask = 0;

  // Each stores the value and marks it for publication when it differs from the one cached.
  void SetFrameID(int64_t v) { Set(frameID, v, ricFrameID); }
  void SetFrameNr(int64_t v) { Set(frameNr, v, ricFrameNr); }
  void SetExposeTime(int32_t v) { Set(exposeTime, v, ricExposeTime); }
  void SetExposeStart(int32_t v) { Set(exposeStart, v, ricExposeStart); }
  void SetTimeStamp(int64_t v) { Set(timeStamp, v, ricTimeStamp); }
  void SetGain(double v) { Set(gain, v, ricGain); }
  void SetMissingData(double v) { Set(missingData, v, ricMissingData); }
  void SetVideoChannel(int32_t v) { Set(videoChannel, v, ricVideoChannel); }

 private:
  template <typename T>
  void Set(T& field, T value, uint32_t bit) {
    if (field != value) {
      field = value;
      changeMask |= bit;
    }
  }
};

// What the stages' Prepare passes fill in and read for the current acquisition.
struct PrepareRecord {
  std::vector<int32_t> candidateFormats;  // in order of preference
  int32_t currentFormat = 1;              // Mono8: the format at this point of the chain
  int32_t destinationFormat = 1;          // the format the format-conversion stage was asked for
  bool intermediateBuffer = false;        // must be processed, never bypassed (a calibration image)
  int32_t tapGeometryX = 0;
  int32_t tapGeometryY = 0;
};

// Durations in seconds that the statistics read at completion, and the watches they come from.
struct RequestTiming {
  CStopWatch processing;
  CStopWatch imageProcessing;
  CStopWatch formatConversion;
  double queueTime = 0.0;
  double captureTime = 0.0;
  double imageProcTime = 0.0;
  double formatConvertTime = 0.0;
};

// One image request: a reusable slot in which the driver captures, processes and delivers one image. It
// keeps the handles of its list in the store ("Entry N" of "Requests"), caches what the acquisition fills
// in and publishes it when the acquisition completes.
//
// Threads: SetState is a compare-and-set under the state lock (application and worker threads);
// SetFuncObjResult and the publication of the per-stage results share the result-map lock. Everything
// else belongs to the one thread that owns the request at the time (the request road hands it along
// its queues), and takes no lock.
class CProcHead {
 public:
  // Positions of the "BufferPart" template (and of every buffer part of a request).
  enum TBufferPartEntry : int {
    bpAddress = 0,
    bpDataSize = 1,
    bpDataType = 2,
    bpPixelFormat = 3,
    bpWidth = 4,
    bpHeight = 5,
    bpOffsetX = 6,
    bpOffsetY = 7,
    bpPaddingX = 8,
    bpBytesPerPixel = 9,
    bpBayerMosaicParity = 10,
    bpChannelCount = 11,
    bpChannelDesc = 12,
    bpPixelPitch = 13,
    bpLinePitch = 14,
    bpChannelBitDepth = 15,
    bpChannelOffset = 16,
    bpSourceID = 17,
    bpRegionID = 18,
    bpGroupID = 19,
  };

  // Binds the request's list (the handle of its entry in "Requests") and creates its "Image". A store
  // error raises.
  CProcHead(int listHandle, CDriver& driver);
  CProcHead(const CProcHead&) = delete;
  CProcHead& operator=(const CProcHead&) = delete;
  // Leaves the request's list in the store.
  virtual ~CProcHead();

  // Bytes of the current image, 0 without one.
  virtual uint64_t GetImageSize() const;
  // Publishes the changed request information and the per-stage results, then forgets both.
  virtual void UpdateRequestProperties();

  // Writes newState when "State" holds expected (0), or anyway when force is set (-1 then, too).
  int SetState(int newState, int expected, bool force);
  int GetState() const;
  // Writes "Result" only when it differs from the cached result.
  void SetResult(int result);
  int GetResult() const { return m_result; }
  // The status a stage reports for this acquisition; a later report replaces an earlier one.
  void SetFuncObjResult(int16_t chainPosition, int32_t status);

  // Caches the handles of a request control's entries (nothing when it is the control bound already).
  void BindRequestControl(int controlHandle);
  // Takes the setting and queues of the bound request control and resets the per-acquisition fields.
  void PrepareAcquisition();
  void ApplyRequestInfoSwitches();

  void SetImageBufferLayout(CImageLayout2D* layout);
  void UpdateImageBufferProps();
  CImageLayout2D* DetachImageBufferLayout();
  // Checks the user buffer that the application assigned while configuring: 0, or the code of the first
  // check that failed (in this order: null address -2138, misalignment -2139, size not positive -2123).
  int ValidateAndConfigureUserBuffer();

  // Buffer parts: the device sets their number and describes each.
  void UpdateBufferPartCount(unsigned count);
  int BufferPartEntry(unsigned part) const;
  void SetBufferPart(unsigned part, const BufferPartDescription& description, bool showCompressedGeometry);
  void UpdateBufferPartVisibility(unsigned part, int dataType, bool showCompressedGeometry);

  // Builds the driver's "BufferPart" template in its hidden list and hands the handle to the driver.
  static void CreateBufferPartTemplate(CDriver& driver);

  // The image at this point of the chain (not owned: a layout of the request, the device or a stage).
  CImageLayout2D* GetImageLayout() const { return m_imageLayout; }
  void SetImageLayout(CImageLayout2D* layout) { m_imageLayout = layout; }
  CImageLayout2D& GetCopyOutLayout() { return *m_copyOutLayout; }
  CImageLayout2D& GetUserBufferLayout() { return *m_userBufferLayout; }
  // Whether the application assigned a buffer of its own (the user-buffer layout holds one).
  bool HasUserSuppliedBuffer() const;
  bool IsUserBufferInstalled() const { return m_userBufferInstalled; }
  void SetUserBufferInstalled(bool installed) { m_userBufferInstalled = installed; }
  int GetUserBufferDeferralCount() const { return m_userBufferDeferralCount; }
  void SetUserBufferDeferralCount(int count) { m_userBufferDeferralCount = count; }

  PrepareRecord& GetPrepareRecord() { return m_prepare; }
  RequestTiming& GetTiming() { return m_timing; }
  RequestInfoCache& GetRequestInfo() { return m_requestInfo; }
  CImageBuffer& GetImageBuffer() { return *m_imageBuffer; }
  CDriver& GetDriver() const { return m_driver; }

  int GetListHandle() const { return m_list; }
  int GetRequestNr() const { return m_requestNr; }
  void SetRequestNr(int number) { m_requestNr = number; }
  int GetSequenceNr() const { return m_sequenceNr; }
  void SetSequenceNr(int number) { m_sequenceNr = number; }
  int GetRequestQueue() const { return m_requestQueue; }
  int GetResultQueue() const { return m_resultQueue; }
  int64_t GetImagePartIndex() const { return m_imagePartIndex; }
  void SetImagePartIndex(int64_t index) { m_imagePartIndex = index; }
  bool IsSettingChanged() const { return m_settingChanged; }

  int GetSettingFirstEntry() const { return m_settingFirst; }
  int GetImageProcessingList() const { return m_imageProcessing; }
  int GetImageProcessingFirstEntry() const { return m_imageProcessingFirst; }
  int GetImageDestinationList() const { return m_imageDestination; }
  int GetRequestControl() const { return m_requestControl; }
  int GetRequestControlMode() const { return m_rcMode; }
  int GetRequestControlSetting() const { return m_rcSetting; }
  int GetBufferPartsList() const { return m_bufferParts; }
  int GetBufferPartsFirstEntry() const { return m_bufferPartsFirst; }

 private:
  CImageLayout2D* m_imageLayout = nullptr;  // not owned
  PrepareRecord m_prepare;
  RequestTiming m_timing;
  std::unique_ptr<CImageLayout2D> m_copyOutLayout;
  std::unique_ptr<CImageLayout2D> m_userBufferLayout;
  bool m_userBufferInstalled = false;
  int m_userBufferDeferralCount = 0;
  RequestInfoCache m_requestInfo;
  std::map<int16_t, int32_t> m_funcObjResults;  // guarded by m_resultLock

  int m_list;
  int m_state = -1;
  int m_resultHandle = -1;
  int m_infoFirst = -1;
  int m_infoFrameNr = -1;
  int m_infoExposeTime = -1;
  int m_infoFrameID = -1;
  int m_infoExposeStart = -1;
  int m_infoTimeStamp = -1;
  int m_infoGain = -1;
  int m_infoVideoChannel = -1;
  int m_infoMissingData = -1;
  int m_imageProcessingResultsFirst = -1;
  int m_bufferParts = -1;
  int m_bufferPartsFirst = -1;

  CDriver& m_driver;
  int m_requestNr;
  std::unique_ptr<CImageBuffer> m_imageBuffer;
  int m_sequenceNr = 0;
  int m_requestQueue = 0;
  int m_resultQueue = 0;

  int m_settingStamp = -1;
  bool m_settingChanged = true;
  int m_settingFirst = -1;
  int m_imageProcessing = -1;
  int m_imageProcessingFirst = -1;
  int m_imageDestination = -1;

  int m_requestControl = -1;
  int m_rcMode = -1;
  int m_rcSetting = -1;
  int m_rcRequestQueue = -1;
  int m_rcResultQueue = -1;

  int m_captureBufferAlignment = -1;
  mutable CCriticalSection m_stateLock;
  CCriticalSection m_resultLock;
  int m_requestInfoStamp = -1;
  uint16_t m_requestInfoPosition = 0;
  int m_result = 0;
  int64_t m_imagePartIndex = -1;
};

}  // namespace kz
