/*
 * Gives every image-processing stage its shared behaviour: publishing a property list, choosing a
 * filter per request and running it. A derived constructor builds its list in the setting template
 * and sets m_switch, which Prepare later reads through the setting the request uses. Prepare works
 * backwards through the chain, since it narrows formats, prepares the predecessor and then
 * configures its own filter; SetupRequestBuffer and Execute go forwards to the successor. The
 * filter lives in the data object found by request number, so these three calls meet in the same
 * filter. Store handles of -1 mean "not there" throughout.
 */
#include "imageprocessing/stages/CImageProcFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "foundation/Component.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/ObjectHandlerCall.h"
#include "foundation/Property.h"

#include <limits>
#include <new>

namespace kz {

namespace {

constexpr int kOn = 1;
// A switch hides its dependants' entries and, one level down, the entries of their nested lists.
constexpr int kHideDepth = 2;

bool isList(int handle) { return Component(handle).type() == kComponentTypeList; }

// Values travel as double whatever the kind, so an Int entry is truncated towards zero (2.9 is
// stored as 2). The index is either a value element from 0 on or an attribute slot such as
// kValueIndexMax.
void writeValue(Property& p, StageEntry::Kind kind, double value, int index) {
  if (kind == StageEntry::Double) {
    p.writeDouble(value, index);
  } else {
    p.writeInt(static_cast<int>(value), index);
  }
}

}  // namespace

// The statistics take GetName() because `name` has already been moved into the base, which is
// constructed first.
CImageProcFunc::CImageProcFunc(CDriver& driver, std::string name)
    : CFuncObj(driver, std::move(name)), m_skippedBuffers(&driver.logWriter(), GetName()) {}

CImageProcFunc::~CImageProcFunc() = default;

LogMsgWriter& CImageProcFunc::logWriter() const { return GetDriver().logWriter(); }

// The order matters: the candidate formats are narrowed before the predecessor is prepared,
// because it settles on a format from them, and the filter is configured afterwards, when
// currentFormat is what this stage will receive.
int CImageProcFunc::Prepare(CProcHead& request) {
  CFuncObjData* const data = GetData(request.GetRequestNr());
  CFltBase* const filter = FilterOf(data);
  const bool active = filter && IsActiveFor(request);
  if (filter) {
    if (active) {
      std::vector<int> before;
      FilterSupportedFormats(request, filter->GetSupportedFormats(), before);
    }
    // Called for an inactive stage too, as the data object is looked up by request number and its
    // filter may still be active from an earlier use. The deferral count rises by one only when
    // SetActive returns true.
    if (filter->SetActive(active)) request.SetUserBufferDeferralCount(request.GetUserBufferDeferralCount() + 1);
  }
  const int result = CFuncObj::Prepare(request);
  if (result != 0 || !active) return result;
  return ConfigureFilter(request, *data, *filter);
}

// Any mode above 0 activates the stage; a missing switch reads -1 and so counts as Off.
bool CImageProcFunc::IsActiveFor(CProcHead& request) { return ReadSwitch(request) > 0; }

int CImageProcFunc::ConfigureFilter(CProcHead& request, CFuncObjData&, CFltBase& filter) {
  filter.SetOutputFormat(request.GetPrepareRecord().currentFormat);
  return 0;
}

int CImageProcFunc::SetupRequestBuffer(CProcHead& request) {
  CFltBase* const filter = FilterOf(GetData(request.GetRequestNr()));
  CImageLayout2D* const image = request.GetImageLayout();
  int format = 0, width = 0, height = 0;
  // The order of the tests keeps OutputLayoutOf from seeing a missing or inactive filter. The
  // three output values are used only when it returns true, so an override must fill them all
  // before doing so.
  if (filter && filter->IsActive() && image && OutputLayoutOf(request, *filter, format, width, height)) {
    GetDriver().InstallBuffer(image, format, width, height, false, 0, 0, 0, false);
  }
  return CFuncObj::SetupRequestBuffer(request);
}

bool CImageProcFunc::OutputLayoutOf(CProcHead&, CFltBase&, int&, int&, int&) { return false; }

// The record must be set before the move, which leaves `filter` empty. The filter then points at a
// member of this stage, so it must not run after the stage is gone. A null filter is accepted and
// makes the stage pass images through.
void CImageProcFunc::AdoptFilter(CFilterData& data, std::unique_ptr<CFltBase> filter) {
  if (filter) filter->SetSkippedBufferStatistics(&m_skippedBuffers);
  data.filter = std::move(filter);
}

// Every position other than sslImageProcessing is treated as the destination list.
int CImageProcFunc::StageParentFirstEntry(CProcHead& request, int settingPosition) {
  if (settingPosition == sslImageProcessing) return request.GetImageProcessingFirstEntry();
  const int list = request.GetImageDestinationList();
  if (list == -1 || !Component(list).isValidHandle()) return -1;
  return Component(list).firstChild();
}

// With m_switch = {3, 24, 0} this reads entry 0 of the list at position 24 of "ImageProcessing";
// with an entry of -1 it would read position 24 itself. A result of -1 can't be told apart from a
// property that holds -1, but both mean inactive to IsActiveFor.
int CImageProcFunc::ReadSwitch(CProcHead& request) const {
  if (m_switch.parent == -1) return -1;
  const int parentFirst = StageParentFirstEntry(request, m_switch.parent);
  if (parentFirst == -1 || !Component(parentFirst).isValidHandle()) return -1;
  const uint16_t position = uint16_t(m_switch.position);
  int handle = -1;
  if (m_switch.entry == -1) {
    handle = Component(parentFirst).listEntry(position);
    if (!Component(handle).isValidHandle()) handle = -1;
  } else {
    handle = StageListEntry(parentFirst, position, uint16_t(m_switch.entry));
  }
  return handle == -1 ? -1 : ReadInt(handle);
}

// The cast is unchecked: a stage whose data does not derive from CFilterData must override this.
CFltBase* CImageProcFunc::FilterOf(CFuncObjData* data) {
  return data ? static_cast<CFilterData*>(data)->filter.get() : nullptr;
}

// Status starts as skipped, so without a filter the image stays as it is and the request still
// gets a result for this chain position.
void CImageProcFunc::RunFilter(CProcHead& request, CFltBase* filter) {
  int status = CFltBase::statusSkipped;
  if (filter) request.SetImageLayout(filter->Execute(GetDriver(), request, request.GetImageLayout(), status));
  request.SetFuncObjResult(GetChainPosition(), status);
}

int CImageProcFunc::RunCommonExecute(CProcHead& request) {
  RunFilter(request, FilterOf(GetData(request.GetRequestNr())));
  return ExecuteSuccessor(request);
}

int CImageProcFunc::ExecuteSuccessor(CProcHead& request) {
  return GetSuccessor() ? GetSuccessor()->Execute(request) : 0;
}

int CImageProcFunc::RegisterHandler(const char* nameWithSignature, FeatMethodCallback stub) {
  // The binding record: kind 3 and this stage; the store keeps its own copy.
  FeatInfoRecord self{};
  self.kind = kUserDataPointerKind;
  // The stage's address is stored as an integer and turned back into a pointer by the call stubs,
  // so the stage must stay alive and in place for as long as the method can be called.
  self.value = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
  const int handlerList = GetDriver().GetCallbacksList();
  return Component(handlerList).registerMethod(nameWithSignature, stub, &self, 1, 1, kEntryAny);
}

int CImageProcFunc::FindDriverAoi() const {
  return Component(Component(GetDriver().GetHiddenList()).firstChild()).findChild("Aoi");
}

int CImageProcFunc::TemplateStageParent(int settingPosition) const {
  const int first = Component(GetDriver().GetSettingTemplate()).firstChild();
  return Component(first).listEntry(uint16_t(settingPosition));
}

int CImageProcFunc::CreateStageList(int parentEntry, const char* name, uint16_t position, int reserved, int kind) {
  return Component(parentEntry).createList(name, reserved, kind, position);
}

namespace {

// Limits, values and attributes of an entry that exists (made here or by a copy).
void describeEntry(int handle, const StageEntry& e, int handler) {
  // Lists and copies have no value of their own, so for them only the component attributes below
  // are written. For properties the dictionary and limits go in ahead of the values.
  if (e.kind != StageEntry::List && e.kind != StageEntry::Copy) {
    Property p(handle);
    for (const StageEntry::DictText& d : e.dictionary) p.addDictEntryInt(d.text, d.value);
    if (e.maximum) writeValue(p, e.kind, *e.maximum, kValueIndexMax);
    if (e.minimum) writeValue(p, e.kind, *e.minimum, kValueIndexMin);
    if (e.step) writeValue(p, e.kind, *e.step, kValueIndexStep);
    if (e.extra) writeValue(p, e.kind, *e.extra, FEAT_INDEX_EXTRA);
    for (size_t i = 0; i < e.values.size(); ++i) writeValue(p, e.kind, e.values[i], int(i));
    if (e.text) p.writeString(e.text, 0);
    if (e.representation != 0) p.setRepresentation(e.representation);
  }
  Component c(handle);
  if (e.doc) c.setDocString(e.doc);
  if (e.displayText) c.setDisplayText(e.displayText);
  if (e.level != 0) c.setLevel(e.level);
  if (e.hidden) c.setFlagState(1, kFlagInvisible);
  // With a handler of -1 the `handled` mark has no effect; a stage that registers its handler
  // after publishing attaches it through BindHandler.
  if (e.handled && handler != -1) c.setChangeHandler(Component(handler), 0);
}

}  // namespace

std::vector<int> CImageProcFunc::CreateEntries(int listEntry, const std::vector<StageEntry>& entries, int handler) {
  // Indexed by StageEntry::Kind, so the order must stay Int, Double, String. List and Copy are
  // handled in their own branches and never reach this table.
  static constexpr int kTypes[] = {FEAT_TYPE_INT, FEAT_TYPE_DOUBLE, FEAT_TYPE_TEXT};
  std::vector<int> handles;
  for (const StageEntry& e : entries) {
    int handle = -1;
    if (e.kind == StageEntry::List) {
      handle = CreateStageList(listEntry, e.name, e.position, e.listReserved, e.flags);
      // The handles made inside a nested list are dropped; the caller gets this level's only.
      CreateEntries(handle, e.entries, handler);
    } else if (e.kind == StageEntry::Copy) {
      handle = Component(listEntry).createListCopy(Component(e.copySource), e.name, e.position);
      const int first = Component(handle).firstChild();
      // Adjustments find their target by position in the copy, not by name. Their creation fields
      // (name, flags, format, count) are ignored, and so are entries nested in them.
      for (const StageEntry& adjust : e.entries) describeEntry(Component(first).listEntry(adjust.position), adjust, handler);
    } else {
      handle = Component(listEntry).createProperty(e.name, kTypes[e.kind], e.flags, e.count, e.format, e.position);
    }
    describeEntry(handle, e, handler);
    handles.push_back(handle);
  }
  return handles;
}

void CImageProcFunc::BindHandler(int listEntry, std::initializer_list<uint16_t> positions, int handler) {
  const int first = Component(listEntry).firstChild();
  for (uint16_t position : positions) {
    Component(Component(first).listEntry(position)).setChangeHandler(Component(handler), 0);
  }
}

int CImageProcFunc::PublishStageList(int settingPosition, const StageEntry& list, int handler) {
  // Exactly one entry is passed in, so front() always has an element.
  return CreateEntries(TemplateStageParent(settingPosition), {list}, handler).front();
}

// An invalid list, an empty list and an unused position all come back as -1, so callers need a
// single test.
int CImageProcFunc::EntryOfList(int listEntry, uint16_t entry) {
  if (listEntry == -1 || !Component(listEntry).isValidHandle()) return -1;
  const int first = Component(listEntry).firstChild();
  if (first == -1) return -1;
  const int handle = Component(first).listEntry(entry);
  return Component(handle).isValidHandle() ? handle : -1;
}

int CImageProcFunc::StageListEntry(int parentFirstEntry, uint16_t stagePosition, uint16_t entry) {
  if (parentFirstEntry == -1) return -1;
  return EntryOfList(Component(parentFirstEntry).listEntry(stagePosition), entry);
}

// The dependants are looked up from the changed handle, which must therefore lie in the same list
// as the switch. Only the value 1 shows them. The switch is read first, so a store error there
// leaves every entry as it was.
int CImageProcFunc::HideDependants(int changedHandle, const std::vector<uint16_t>& dependants, const char* function) {
  return GuardedHandler(function, [&] {
    const Component changed(changedHandle);
    const bool hidden = ReadInt(changed.listEntry(0)) != kOn;
    for (uint16_t position : dependants) SetHidden(changed.listEntry(position), hidden, kHideDepth);
  });
}

// Depth counts down: called with 2, it sets the flag on the entry itself, on its children (1) and
// on their children (0), then stops. The flag is overwritten at each level, so showing a list also
// shows entries that had been hidden individually.
void CImageProcFunc::SetHidden(int handle, bool hidden, int depth) {
  Component(handle).setFlagState(hidden ? 1 : 0, kFlagInvisible);
  if (depth == 0 || !isList(handle)) return;
  for (int entry = Component(handle).firstChild(); entry != -1 && Component(entry).isValidHandle();
       entry = Component(entry).nextSibling()) {
    SetHidden(entry, hidden, depth - 1);
  }
}

int CImageProcFunc::ReadInt(int handle) { return Property(handle).readInt(0); }

void CImageProcFunc::LogHandlerFailure(const char* function, const Ekz& e) const {
  logWriter().logError("%s failed (exception: %s(%d))\n", function, e.getErrorString().c_str(), e.getErrorCode());
}

int ChangedHandleOf(FeatHandle method, const FeatCallContext* context, const FeatInfoRecord* params) {
  if (context && context->paramCount > 0 && params) return static_cast<int32_t>(params[0].value);
  return method;
}

double** allocate2DArray(size_t rows, size_t columns) {
  if (rows == 0) return nullptr;
  // Dividing instead of multiplying keeps the check itself from overflowing; past it, rows *
  // columns * sizeof(double) fits in size_t.
  if (columns != 0 && rows > std::numeric_limits<size_t>::max() / sizeof(double) / columns) return nullptr;
  double** pointers = new (std::nothrow) double*[rows]();
  if (!pointers || columns == 0) return pointers;
  double* block = new (std::nothrow) double[rows * columns]();
  if (!block) {
    delete[] pointers;
    return nullptr;
  }
  // For 3 rows of 4 columns the pointers are block, block + 4 and block + 8. All elements start at
  // zero.
  for (size_t i = 0; i < rows; ++i) pointers[i] = block + i * columns;
  return pointers;
}

void freeArray2D(double** array) {
  if (!array) return;
  // Row 0 points to the start of the shared block, so callers must not reorder or replace the row
  // pointers. With 0 columns it is null, which delete[] accepts.
  delete[] array[0];
  delete[] array;
}

StageEntry channelList(int channel, bool bayerWording, int reserved, int level, std::vector<StageEntry> entries) {
  // Names and texts are static because StageEntry keeps bare char pointers, which must outlive the
  // returned entry. The channel indexes these tables unchecked and must be 0 to 3.
  static constexpr int kChannels = 4;
  static const std::string kNames[kChannels] = {"Channel-0", "Channel-1", "Channel-2", "Channel-3"};
  static const std::string kTexts[2][kChannels] = {
      {channelDescription(0, false), channelDescription(1, false), channelDescription(2, false),
       channelDescription(3, false)},
      {channelDescription(0, true), channelDescription(1, true), channelDescription(2, true),
       channelDescription(3, true)}};
  const std::string& text = kTexts[bayerWording ? 1 : 0][channel];
  return {.position = uint16_t(channel),
          .name = kNames[channel].c_str(),
          .kind = StageEntry::List,
          .flags = 7,
          .listReserved = reserved,
          .doc = text.c_str(),
          .displayText = text.c_str(),
          .level = level,
          .entries = std::move(entries)};
}

// The Bayer words are spliced into the sentence, so channel 2 reads "BLUE channel for RGB or Bayer
// images or the V channel for YUV images".
std::string channelDescription(int channel, bool bayerWording) {
  std::string text = "Parameters in this list will be applied to the ";
  switch (channel) {
    case 0:
      text += "GREY channel for MONO images, the RED channel for RGB";
      if (bayerWording) text += " or Bayer";
      text += " images or the Y channel for YUV images";
      break;
    case 1:
      text += "GREEN channel for RGB images";
      if (bayerWording) text += ", the GREEN channel of the RED-GREEN lines for Bayer images";
      text += " or the U channel for YUV images";
      break;
    case 2:
      text += "BLUE channel for RGB";
      if (bayerWording) text += " or Bayer";
      text += " images or the V channel for YUV images";
      break;
    case 3:
      if (bayerWording) text += "GREEN channel of the BLUE-GREEN lines for Bayer images";
      break;
    default:
      break;
  }
  return text;
}

}  // namespace kz
