// The request side of the driver: the request template, the request array and the request form of the
// buffer installation.
#include "driver/CDriver.h"

#include "driver/CDeviceFuncObj.h"
#include "driver/CFuncObj.h"
#include "driver/CProcHead.h"
#include "driver/CreationFlags.h"
#include "driver/DeviceBase.h"
#include "driver/ImageLayout2D.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"
#include "foundation/StringHelpers.h"

#include <algorithm>

namespace kz {

namespace {

using namespace kz::flags;
using namespace kzKESTO::acquire;

constexpr int kListInvisible = 0x11;  // "BufferParts" of the request template
constexpr int kPosRequestInfo = 5;    // in the setting template

// One row of a value dictionary: the text shown for a property and the number stored for it.
struct DictText {
  const char* text;
  int value;
};

const DictText kStates[] = {
    {"Idle", rsIdle}, {"Waiting", rsWaiting}, {"Capturing", rsCapturing}, {"Ready", rsReady},
    {"BeingConfigured", rsBeingConfigured},
};

const DictText kResults[] = {
    {"OK", rrOK},
    {"Timeout", rrTimeout},
    {"Error", rrError},
    {"Request aborted", rrRequestAborted},
    {"Frame incomplete", rrFrameIncomplete},
    {"Device access lost", rrDeviceAccessLost},
    {"Inconsistent buffer content", rrInconsistentBufferContent},
    {"Frame corrupt", rrFrameCorrupt},
    {"No buffer available", rrNoBufferAvailable},
    {"Not enough memory for the requested image", rrNotEnoughMemory},
    {"Camera description not supported by the capture device", rrCameraNotSupported},
    {"Data acquisition is not supported in the current configuration", rrDataAcquisitionNotSupported},
    {"The request couldn't be processed(internal error)", rrUnprocessibleRequest},
};

const DictText kImageProcessingResults[] = {
    {"NotActive", iprNotActive}, {"Applied", iprApplied}, {"Failed", iprFailed}, {"Skipped", iprSkipped},
    {"NotApplicable", iprNotApplicable},
};

// One row of the request's "Info" list. The start value is held as a double for all types and
// converted when it is written, which is exact for the small whole numbers used here.
struct InfoEntry {
  int position;
  const char* name;
  int type;
  const char* format;
  double value;
  const char* doc;
};

const InfoEntry kInfoEntries[] = {
    {rieFrameNr, "FrameNr", FEAT_TYPE_INT64, "", -1,
     "The number of image requests processed since this driver instance has been opened OR since the last call to "
     "the 'ResetStatistics@v' function. This counter is incremented regardless of the result this request is "
     "returned with thus also e.g. if a request did time out or the data was not completely captured."},
    {rieTimeStamp_us, "TimeStamp_us", FEAT_TYPE_INT64, "", -1,
     "The time stamp of the capture in microseconds (start or end of the exposure, depending on the device)"},
    {rieSettingUsed, "SettingUsed", FEAT_TYPE_INT, "0x%08x", -1, "The handle of the setting this request was processed with"},
    {rieFrameID, "FrameID", FEAT_TYPE_INT64, "", -1, "The frame identifier reported by the device or its driver"},
    {rieExposeStart_us, "ExposeStart_us", FEAT_TYPE_INT, "", -1, "The time stamp of the exposure start in microseconds"},
    {rieExposeTime_us, "ExposeTime_us", FEAT_TYPE_INT, "", -1, "The exposure time used for this image in microseconds"},
    {rieGain_dB, "Gain_dB", FEAT_TYPE_DOUBLE, "", -1.0, "The gain used for this image in dB"},
    {rieVideoChannel, "VideoChannel", FEAT_TYPE_INT, "", 0, "The video input channel this image came from"},
    {rieMissingData_pc, "MissingData_pc", FEAT_TYPE_DOUBLE, "", 0.0, "The data missing from this buffer in percent"},
};

// Fills the dictionary before the first write, so the start value is already one of the named
// values. The property is returned so that callers can chain the doc string onto it.
Property createIntProperty(int list, const char* name, int flags, int position, int value,
                           const DictText* dictionary, size_t dictionarySize) {
  Property p(Component(list).createProperty(name, FEAT_TYPE_INT, flags, 1, "", uint16_t(position)));
  for (size_t i = 0; i < dictionarySize; ++i) p.addDictEntryInt(dictionary[i].text, dictionary[i].value);
  p.writeInt(value, 0);
  return p;
}

// Takes the dictionary size from the array itself, so a row added to a table can't be missed by a
// separate count.
template <size_t N>
Property createIntProperty(int list, const char* name, int flags, int position, int value, const DictText (&d)[N]) {
  return createIntProperty(list, name, flags, position, value, d, N);
}

// Has the signature forEachComponent asks for; the two unnamed parameters aren't needed to hide an
// entry.
void hideComponent(Component& component, uint8_t, void*) { component.setFlagState(1, kFlagInvisible); }

const char* const kUpdateRequestArray = "kz::CDriver::UpdateRequestArray";

}  // namespace

// The returned object works on the given list, and the caller owns it. Used for the requests in
// the array as well as for the layout request.
std::unique_ptr<CProcHead> CDriver::CreateProcHead(int listHandle) {
  return std::make_unique<CProcHead>(listHandle, *this);
}

// Fills two templates: the request template with state, result, buffer parts and info, and the
// setting template with switches for the info entries. Requests are created as copies of the
// request template, so entries have to be in place here before UpdateRequestArray copies it.
void CDriver::CreateDefRequest(int settingTemplate, int requestTemplate) {
  createIntProperty(requestTemplate, "State", kReadOnly, reState, rsIdle, kStates)
      .setDocString("The current state of this request");
  createIntProperty(requestTemplate, "Result", kReadOnly, reResult, rrOK, kResults)
      .setDocString("The result of the last capture this request was used for");
  Component(Component(requestTemplate).createList("BufferParts", 0, kListInvisible, reBufferParts))
      .setDocString("The parts of the data this request captured, one list per part")
      .setLevel(1);
  CreateRequestInfoList(requestTemplate);

  // Collected by position first and turned into properties in one loop at the end. The key is the
  // rie position of the info entry, so a switch and the value it controls sit at the same position
  // in their two lists.
  RequestInfoSwitches switches;
  // These three are created read-only with the value 1, so they show as "On" and offer no choice.
  switches[rieFrameNr] = {"FrameNr", kReadOnly, 1, nullptr};
  switches[rieTimeStamp_us] = {"TimeStamp_us", kReadOnly, 1, nullptr};
  switches[rieSettingUsed] = {"SettingUsed", kReadOnly, 1, nullptr};
  static const struct {
    int position;
    const char* name;
    int value;
  } kOptional[] = {{rieFrameID, "FrameID", 1},      {rieExposeStart_us, "ExposeStart_us", 0},
                   {rieExposeTime_us, "ExposeTime_us", 0}, {rieGain_dB, "Gain_dB", 0},
                   {rieVideoChannel, "VideoChannel", 0}, {rieMissingData_pc, "MissingData_pc", 0}};
  for (const auto& o : kOptional) {
    // An entry the device doesn't support still gets its switch, only hidden, so the position
    // exists in either case. FrameID starts switched on, the other optional ones off.
    switches[uint16_t(o.position)] = {o.name, IsRequestInfoFeatureSupported(o.position) ? kWritable : kWritableHidden,
                                      o.value, nullptr};
  }
  // Has to run before the loop below, which makes one switch for each element the map holds by
  // then.
  RegisterAdditionalRequestProperties(requestTemplate, switches);

  const int requestInfo = Component(settingTemplate).createList("RequestInfo", 0, kList, kPosRequestInfo);
  Component(requestInfo)
      .setDocString(
          "Features in this list can be used to switch on/off additional information about the image, which will be "
          "attached to the request then");
  static const DictText kOnOff[] = {{"Off", 0}, {"On", 1}};
  for (const auto& [position, sw] : switches) {
    Property p = createIntProperty(requestInfo, sw.name.c_str(), sw.flags, position, sw.value, kOnOff);
    p.setUserPointer(sw.userPointer);
    p.setDocString(formatString("Enables/Disables the generation of '%s' info with each request", sw.name.c_str()));
    p.setRepresentation(kRepresentationBoolean);
  }
}

// Creates the info entries hidden and read-only, then appends the per-stage results. Returns the
// handle of the new list.
int CDriver::CreateRequestInfoList(int requestTemplate) {
  const int info = Component(requestTemplate).createList("Info", 0, kListTemplate, reInfo);
  Component(info).setDocString("Additional information about the data this request captured");
  for (const InfoEntry& e : kInfoEntries) {
    Property p(Component(info).createProperty(e.name, e.type, kReadOnlyHidden, 1, e.format, uint16_t(e.position)));
    // The write has to match the property's type: FrameNr's -1 goes through writeInt64, Gain_dB's
    // -1.0 through writeDouble, and SettingUsed falls to the default branch as a plain integer.
    switch (e.type) {
      case FEAT_TYPE_INT64:
        p.writeInt64(int64_t(e.value), 0);
        break;
      case FEAT_TYPE_DOUBLE:
        p.writeDouble(e.value, 0);
        break;
      default:
        p.writeInt(int32_t(e.value), 0);
        break;
    }
    p.setDocString(e.doc);
  }
  CreateImageProcessingResults(info);
  return info;
}

void CDriver::CreateImageProcessingResults(int infoList) {
  const int list = Component(infoList).createList("ImageProcessingResults", 0, kListTemplate, rieImageProcessingResults);
  Component(list).setDocString(
      "Contains the image processing results from the various additional algorithms on the host system applied to "
      "this buffer");
  // Without a device there is no chain to walk and the list stays empty. The chain therefore has
  // to be complete, with its positions numbered, before the request template is built; a stage
  // added later would get no entry here.
  if (!m_deviceFuncObj) return;
  for (const CFuncObj* stage = m_deviceFuncObj->GetSuccessor(); stage; stage = stage->GetSuccessor()) {
    // The stage's chain position becomes its list position, so two stages with the same position
    // would collide. The device itself is left out, as the walk starts at its successor.
    createIntProperty(list, stage->GetName().c_str(), kReadOnly, uint16_t(stage->GetChainPosition()), iprNotActive,
                      kImageProcessingResults)
        .setDocString("The result of this host image processing step for the image of this request");
  }
}

// A snapshot: another thread can take or return a request as soon as the lock is released.
size_t CDriver::GetFreeRequestCount() const {
  CLockGuard<CCriticalSection> lock(m_freeRequestLock);
  return m_freeRequests.size();
}

// Brings the number of requests in line with the request count property. It holds the free-request
// lock throughout, so no request can be taken or returned while the array changes, and it creates
// the separate layout request on the first call.
void CDriver::UpdateRequestArray() {
  CLockGuard<CCriticalSection> lock(m_freeRequestLock);
  Property requestCount(Component(Component(m_system).firstChild()).listEntry(seRequestCount));
  // A negative setting counts as zero: -3 gives wanted = 0.
  const size_t wanted = size_t(std::max(requestCount.readInt(0), 0));
  {
    // Taken while the free-request lock is held. Code that needs both locks has to keep this
    // order, or two threads can block each other.
    CLockGuard<CCriticalSection> layoutLock(m_layoutLock);
    if (!m_layoutRequest) {
      const int layoutList =
          Component(m_info).createListCopyEx(Component(m_templateRequest), "CurrentRequestLayout", dieCurrentRequestLayout);
      Component layout(layoutList);
      layout.setDisplayText(
          "This list will be updated whenever a request with an associated image request control object with 'Mode' "
          "set to 'ircmUpdateBufferLayout' is send to the driver");
      if (layout.isValidHandle()) {
        layout.setFlagState(1, kFlagInvisible);
        if (layout.type() == kComponentTypeList) Component::forEachComponent(layout.firstChild(), hideComponent, 0, nullptr);
      }
      m_layoutRequest = CreateProcHead(layoutList);
      // The number -1 lies outside the array, so ImageRequestUnlock would reject this request and
      // it can't end up among the free ones.
      m_layoutRequest->SetRequestNr(-1);
    }
  }

  const size_t count = m_requests.size();
  if (count < wanted) {
    // Entries are numbered by the current size: growing from 2 to 4 adds "Entry 2" and "Entry 3".
    // The index in m_requests has to equal the request number, because ImageRequestUnlock finds a
    // request by it.
    while (m_requests.size() < wanted) {
      const std::string name = formatString("Entry %zu", m_requests.size());
      const int entry = Component(m_requestsList).createListCopyEx(Component(m_templateRequest), name, kPosAppend);
      std::unique_ptr<CProcHead> request;
      try {
        request = CreateProcHead(entry);
      } catch (...) {
        // No entry without its object: the next attempt names the entry the same.
        Component(entry).deleteListIfValid();
        throw;
      }
      // m_freeRequests only borrows the pointer; m_requests owns the object.
      m_freeRequests.push_back(request.get());
      m_requests.push_back(std::move(request));
    }
    // The per-stage data is sized by the number of requests, so it follows after growing as well
    // as after shrinking.
    ResizeAllFuncObjectData(unsigned(m_requests.size()));
  } else if (count > wanted) {
    // Shrinking is refused as a whole while a single request is out. With 10 requests, 7 of them
    // free and 5 wanted, the property goes back to 10 and the log reports 3 in use.
    if (m_freeRequests.size() != count) {
      requestCount.writeInt(int(count), 0);
      m_logWriter.logError("%s: Request count cannot be reduced as %d requests are currently in use.\n",
                           kUpdateRequestArray, int(count - m_freeRequests.size()));
      return;
    }
    // Removes from the end, so the remaining requests keep their index and number: going from 10
    // to 8 removes 9, then 8.
    while (m_requests.size() > wanted) {
      CProcHead* last = m_requests.back().get();
      const auto free = std::find(m_freeRequests.begin(), m_freeRequests.end(), last);
      // Can't happen while the free list and the array agree, since all requests were found free
      // above. If it does, both lists are logged and the shrinking stops at the size reached.
      if (free == m_freeRequests.end()) {
        m_logWriter.logError("%s: A ProcHead that is deletable MUST be in the list of free ProcHeads!\n",
                             kUpdateRequestArray);
        std::string line = std::string(kUpdateRequestArray) + ": ProcHead dump: ";
        for (const auto& r : m_requests) line += formatString("%p, ", static_cast<const void*>(r.get()));
        m_logWriter.logError("%s\n", line.c_str());
        line = std::string(kUpdateRequestArray) + ": FREE ProcHead dump: ";
        for (const CProcHead* r : m_freeRequests) line += formatString("%p, ", static_cast<const void*>(r));
        m_logWriter.logError("%s\n", line.c_str());
        break;
      }
      // The order matters: the borrowed pointer leaves the free list first, then the store's list
      // is deleted through the handle, and pop_back destroys the object last, because `last` is
      // needed until then.
      m_freeRequests.erase(free);
      Component(last->GetListHandle()).deleteReferencedList();
      m_requests.pop_back();
    }
    ResizeAllFuncObjectData(unsigned(m_requests.size()));
  }
}

// Chooses which layout receives the image, then hands over to the general overload. The slot is a
// reference to the caller's pointer, so redirecting it here changes what the caller uses
// afterwards.
void CDriver::InstallBuffer(CProcHead& request, CImageLayout2D*& slot, int format, int width, int height,
                            bool deleteWhenReleased, int memoryType, int leadingOffset, uint64_t footerSize) {
  if (request.HasUserSuppliedBuffer()) {
    if (request.IsUserBufferInstalled()) {
      m_logWriter.logError(
          "%s: Internal error: The driver tried to install a user supplied buffer more than once for the current "
          "acquisition into request number %d.\n",
          "kz::CDriver::InstallBuffer", request.GetRequestNr());
    }
    // Lets a number of installations pass before the user's buffer is used. With a count of 2, the
    // first two calls keep the current slot and lower the count to 1 and 0; the third installs the
    // user's layout.
    if (request.GetUserBufferDeferralCount() > 0) {
      request.SetUserBufferDeferralCount(request.GetUserBufferDeferralCount() - 1);
    } else {
      // The old layout's buffer is released before the slot is overwritten, as this pointer would
      // no longer lead to it afterwards.
      if (slot) slot->ReleaseBuffer();
      slot = &request.GetUserBufferLayout();
      request.SetUserBufferInstalled(true);
    }
  }
  // Reached on each path, with the slot pointing either to the user's layout or to the one the
  // caller passed in.
  InstallBuffer(slot, format, width, height, deleteWhenReleased, memoryType, leadingOffset, footerSize, true);
}

}  // namespace kz
