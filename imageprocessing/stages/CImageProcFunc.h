#pragma once

#include "driver/CFuncObj.h"
#include "foundation/Component.h"
#include "foundation/ObjectHandlerCall.h"
#include "imageprocessing/filters/CFltBase.h"
#include "imageprocessing/filters/SkippedBufferStatistics.h"
#include "platform/featstore/featstore.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LogMsgWriter;

namespace kz {


// Positions of the two stage lists of every setting.
enum TSettingStageList : int {
  sslImageProcessing = 3,
  sslImageDestination = 4,
};

// One entry of a stage's property list, as the stage publishes it in the setting template. Lists carry
// their entries; every other field applies to properties only unless it says otherwise. A copy is a
// list copied from copySource whose entries are adjusted (not created) by the entries given.
struct StageEntry {
  enum Kind { Int, Double, String, List, Copy };
  struct DictText {
    const char* text;
    int value;
  };

  uint16_t position = 0;
  const char* name = "";
  Kind kind = Int;
  int flags = 7;                // creation flags; of a list the second creation value
  int listReserved = 0;         // of a list: the first creation value
  const char* format = "";
  std::vector<double> values{};  // index 0 on; empty: nothing written
  const char* text = nullptr;   // the value of a string property
  std::optional<double> minimum{}, maximum{}, step{}, extra{};  // extra: the value at index -4
  std::vector<DictText> dictionary{};
  const char* doc = nullptr;    // lists too
  const char* displayText = nullptr;  // lists too
  int level = 0;                // lists too; 0: not written
  int representation = 0;       // 0: not written
  bool handled = false;         // the stage's change handler is attached; lists too
  bool hidden = false;          // flag 16 set after creation; lists too
  int64_t count = 1;
  int copySource = -1;          // of a copy: the list entry it is made from
  std::vector<StageEntry> entries{};  // of a list or a copy
};

// The representation of an On/Off switch.
constexpr int kRepresentationOnOff = 3;
constexpr int kRepresentationFileName = 8;
// The creation flags the stages use: ordinary, read-only, starting hidden.
constexpr int kStageFlagsWritable = 7;
constexpr int kStageFlagsReadOnly = 5;
constexpr int kStageFlagsHidden = 23;

// Base of the host image-processing stages. A stage publishes its features as a list in the driver's
// "Setting" template (so every setting derived from it has the same list at the same position), keeps
// one data object with its filter per request, configures the filter in Prepare from the setting the
// request uses and runs it in Execute.
//
// Threads: constructed on the thread that opens the device. Prepare runs on the application thread that
// queues a request, Execute on the thread that completes it; different requests use different data
// objects. Change handlers run on the thread that changed the property and touch only the store.
class CImageProcFunc : public CFuncObj {
 public:
  // The data a stage keeps per request: its filter (none while the stage passes images through).
  class CFilterData : public CFuncObjData {
   public:
    std::unique_ptr<CFltBase> filter;
  };

  // Where a stage's switch lives in every setting: the stage parent (sslImageProcessing or
  // sslImageDestination), the position in it and, for a stage list, the entry in that list (-1: the
  // switch is the parent's entry itself).
  struct SwitchPlace {
    int parent = -1;
    int position = -1;
    int entry = -1;
  };

  CImageProcFunc(CDriver& driver, std::string name);
  ~CImageProcFunc() override;

  // The common preparation: takes the request's data object, decides from the setting the request uses
  // whether the stage's filter runs, narrows the request's candidate formats to the filter's, counts the
  // destination buffer the filter needs, prepares the predecessor (whose non-zero result comes back at
  // once) and then configures the active filter.
  int Prepare(CProcHead& request) override;
  // The switch value in the request's setting; -1 when the stage has none or the setting lacks it.
  int ReadSwitch(CProcHead& request) const;
  // The layout pass: an active filter whose stage changes the format or size (OutputLayoutOf) declares
  // its output in the request's image layout; then the successor's pass.
  int SetupRequestBuffer(CProcHead& request) override;

  LogMsgWriter& logWriter() const;
  // The record of the buffers the stage's filters skipped; every filter of the stage points to it.
  SkippedBufferStatistics& GetSkippedBufferStatistics() { return m_skippedBuffers; }

  // The switch handler most stages bind to their entry 0: hides every entry the switch makes
  // meaningless while it is Off. Logs and swallows store errors; returns 0.
  int HideDependants(int changedHandle, const std::vector<uint16_t>& dependants, const char* function);

  // Runs a change handler's body; a store error is logged with the handler's name and swallowed.
  template <class Body>
  int GuardedHandler(const char* function, Body&& body) {
    try {
      body();
    } catch (const Ekz& e) {
      LogHandlerFailure(function, e);
    }
    return 0;
  }
  // Sets or clears flag 16 of an entry and, for a list, of the entries `depth` levels below it.
  static void SetHidden(int handle, bool hidden, int depth = 0);
  static int ReadInt(int handle);

 protected:
  // Runs the filter on the request's current image, makes its result the current image and records its
  // status for this stage in the request. A null filter passes the image on (status "Skipped").
  void RunFilter(CProcHead& request, CFltBase* filter);
  // The common Execute: the filter of the request's data object, then the successor.
  int RunCommonExecute(CProcHead& request);
  // Whether the stage works on the request; the base: its switch reads above 0 (On, or a mode other
  // than Off). Called before the predecessors are prepared.
  virtual bool IsActiveFor(CProcHead& request);
  // Hands the setting's values to the active filter once the predecessors are prepared, so the request's
  // current format is the one the stage receives; 0 or a driver error code. The base makes that format
  // the filter's output format.
  virtual int ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase& filter);
  // The format and size the active filter delivers for the request's image; false (the base) when the
  // stage keeps them.
  virtual bool OutputLayoutOf(CProcHead& request, CFltBase& filter, int& format, int& width, int& height);
  // Gives a data object its filter, reporting its skipped buffers to this stage's record.
  void AdoptFilter(CFilterData& data, std::unique_ptr<CFltBase> filter);
  // The request's "ImageProcessing" or "ImageDestination" list, by the stage parent's position: its
  // first entry, -1 when the request's setting has none.
  static int StageParentFirstEntry(CProcHead& request, int settingPosition);
  // The filter that a data object of this stage holds; the base reads a CFilterData, which the data of
  // every stage derives from.
  virtual CFltBase* FilterOf(CFuncObjData* data);
  int ExecuteSuccessor(CProcHead& request);

  // Registers a change handler or action method in the driver's handler list with this stage as its
  // binding record; returns the method's handle.
  int RegisterHandler(const char* nameWithSignature, FeatMethodCallback stub);
  // The driver's "Aoi" list, found by name in the list that holds it (the stages copy it).
  int FindDriverAoi() const;
  // The template's "ImageProcessing" and "ImageDestination" lists (entries of the "Setting" template).
  int TemplateStageParent(int settingPosition) const;
  // FeatCreateList(name, reserved, kind) derived into the parent list at the position; the new entry.
  static int CreateStageList(int parentEntry, const char* name, uint16_t position, int reserved, int kind);
  // Creates the entries (recursively into lists) in the list behind listEntry; attaches `handler` where
  // an entry asks for it. Returns the handles of the entries made at this level, in order.
  static std::vector<int> CreateEntries(int listEntry, const std::vector<StageEntry>& entries, int handler);
  // Attaches the handler to the entries at the positions of the list behind listEntry.
  static void BindHandler(int listEntry, std::initializer_list<uint16_t> positions, int handler);
  // Builds a whole stage list: the list itself (as a StageEntry of kind List) at its position of the
  // template's "ImageProcessing" or "ImageDestination" list. Returns the list's entry.
  int PublishStageList(int settingPosition, const StageEntry& list, int handler);

  // Entry `entry` of the stage list at `stagePosition` of a setting's stage parent, found through the
  // parent's first entry as a request binds it; -1 when the setting has no such list.
  static int StageListEntry(int parentFirstEntry, uint16_t stagePosition, uint16_t entry);
  // Entry `entry` of the list behind a list entry; -1 when it does not exist.
  static int EntryOfList(int listEntry, uint16_t entry);

  void LogHandlerFailure(const char* function, const Ekz& e) const;

  int m_handler = -1;  // the stage's change handler, -1 when it has none
  SwitchPlace m_switch;

 private:
  SkippedBufferStatistics m_skippedBuffers;
};

// The changed component of a change-handler call (the method itself when the call names none).
int ChangedHandleOf(FeatHandle method, const FeatCallContext* context, const FeatInfoRecord* params);

// The store's call stub of a stage member taking the changed (or called) handle, through
// ObjectHandlerCall: -2111 without the stage's binding record.
template <class Stage, int (Stage::*Member)(int)>
int32_t StageHandlerStub(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                         FeatInfoRecord* params) {
  return ObjectHandlerCall(Member, ChangedHandleOf(method, context, params), userData, context);
}

// The stage a binding record names, for stubs that check the record themselves; null without one.
template <class Stage>
Stage* StageOfRecord(const FeatInfoRecord* userData, const FeatCallContext* context) {
  if (!context || !userData || userData->kind != kUserDataPointerKind) return nullptr;
  return reinterpret_cast<Stage*>(static_cast<intptr_t>(userData->value));
}

// rows pointers into one contiguous block of rows x columns doubles; null for 0 rows or when the sizes
// overflow. With 0 columns the pointers are null. Free with freeArray2D.
double** allocate2DArray(size_t rows, size_t columns);
void freeArray2D(double** array);

// The help text of a per-channel list; the Bayer wording adds the mosaic's pixels.
std::string channelDescription(int channel, bool bayerWording);

// The per-channel list "Channel-<channel>" (channels 0 to 3), documented and displayed with its
// channelDescription, created with the values `reserved` and 7.
StageEntry channelList(int channel, bool bayerWording, int reserved, int level, std::vector<StageEntry> entries);

}  // namespace kz
