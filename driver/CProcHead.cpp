/*
 * Ties one image request to its list in the property store. The constructor resolves entry handles
 * by position and seeds the caches, so that later calls can read and write the store without
 * searching it again. For an acquisition, BindRequestControl has to come before
 * PrepareAcquisition, which picks up the setting and queues and resets the per-acquisition fields;
 * UpdateRequestProperties and UpdateImageBufferProps later publish what was gathered. Buffer parts
 * are copies of a template built once per driver, and the number of parts decides whether "Image"
 * or "BufferParts" is visible. State changes and per-stage results have a lock each.
 */
#include "driver/CProcHead.h"

#include "driver/CDriver.h"
#include "driver/CImageBuffer.h"
#include "driver/CreationFlags.h"
#include "driver/ExclusiveTreeLock.h"
#include "driver/ImageLayout2D.h"
#include "driver/UserSuppliedBuffer.h"
#include "foundation/ErrorCodes.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"
#include "foundation/StringHelpers.h"

#include <cstdint>
#include <stdexcept>

namespace kz {

namespace {

using namespace kz::flags;
using namespace kzKESTO::acquire;

// An entry of a list, -1 when the store reports it as not existing.
int bindEntry(int firstEntry, int position) {
  const int entry = Component(firstEntry).listEntry(uint16_t(position));
  // An invalid handle becomes -1, so callers can test a cached handle with one comparison instead
  // of asking the store again.
  return Component(entry).isValidHandle() ? entry : -1;
}

// The first entry of a list; -1 for a list that is not there.
int firstEntryOf(int list) { return list == -1 ? -1 : Component(list).firstChild(); }

// The low 16 bits of a handle are the entry's position in its list: 0x00120005 gives 5. The cast
// to unsigned comes first so that the mask works on a plain bit pattern.
uint16_t positionOf(int handle) { return uint16_t(uint32_t(handle) & 0xFFFFu); }

// Data types of a buffer part.
constexpr int kDataTypeUnknown = 0;
constexpr int kDataTypeChunk = 10;
constexpr int kDataTypeJPEG = 1000;
constexpr int kDataTypeJPEG2000 = 1001;
constexpr int kDataTypeGenDCChunk = 0x4000;
constexpr int kDataTypeGenDCXML = 0x4001;
constexpr int kDataTypeGenDC2DImage = 0x4200;
constexpr int kDataTypeGenDCJPEG = 0x4201;
constexpr int kDataTypeGenDCJPEG2000 = 0x4202;
constexpr int kDataTypeGenDCH264 = 0x4203;

// Types 1 to 9 and 0x4200 carry uncompressed pixels. These are the types whose channel entries are
// shown.
bool isImageType(int t) { return (t >= 1 && t <= 9) || t == kDataTypeGenDC2DImage; }
bool isCompressedImageType(int t) {
  return t == kDataTypeJPEG || t == kDataTypeJPEG2000 || t == kDataTypeGenDCJPEG || t == kDataTypeGenDCJPEG2000;
}
// Wider than the image types: it adds the JPEG kinds and the whole range 0x4200 to 0x4203, so
// H.264 (0x4203) gets a pixel format although it counts neither as an image nor as a compressed
// image.
bool isFormattedType(int t) {
  return (t >= 1 && t <= 9) || t == kDataTypeJPEG || t == kDataTypeJPEG2000 ||
         (t >= kDataTypeGenDC2DImage && t <= kDataTypeGenDCH264);
}
// Not the complement of isFormattedType: a value such as 11 is in neither set, and SetBufferPart
// then leaves "PixelFormat" as it was.
bool isNoFormatType(int t) {
  return t == kDataTypeUnknown || t == kDataTypeChunk || t == kDataTypeGenDCChunk || t == kDataTypeGenDCXML;
}

// Entries that are shown and hidden together. UpdateBufferPartVisibility looks at bpWidth alone to
// learn the state of the whole group, so no other code may toggle a single member.
constexpr int kGeometryEntries[] = {CProcHead::bpWidth, CProcHead::bpHeight, CProcHead::bpOffsetX,
                                    CProcHead::bpOffsetY, CProcHead::bpPaddingX};
// The second visibility group, probed through bpBayerMosaicParity; the same rule holds for it.
constexpr int kChannelEntries[] = {CProcHead::bpBayerMosaicParity, CProcHead::bpBytesPerPixel,
                                   CProcHead::bpChannelBitDepth,   CProcHead::bpChannelCount,
                                   CProcHead::bpChannelDesc,       CProcHead::bpChannelOffset,
                                   CProcHead::bpLinePitch,         CProcHead::bpPixelPitch};

const char* const kValidateFunction = "kz::CProcHead::ValidateAndConfigureUserBuffer";

// In the order they are created.
const TemplatePropertySpec kEntries[] = {
    {CProcHead::bpAddress, "Address", FEAT_TYPE_PTR, kReadOnly, 0, 1, "The address of the part's first byte"},
    {CProcHead::bpDataSize, "DataSize", FEAT_TYPE_INT64, kReadOnly, 0, 1, "The size of the part's data in bytes"},
    {CProcHead::bpDataType, "DataType", FEAT_TYPE_INT64, kReadOnly, 1, 1, "The kind of data the part holds"},
    {CProcHead::bpPixelFormat, "PixelFormat", FEAT_TYPE_INT, kReadOnly, 0, 0, nullptr},
    {CProcHead::bpWidth, "Width", FEAT_TYPE_INT64, kReadOnly, 0, 1, "The width of the part in pixels"},
    {CProcHead::bpHeight, "Height", FEAT_TYPE_INT64, kReadOnly, 0, 1, "The height of the part in lines"},
    {CProcHead::bpOffsetX, "OffsetX", FEAT_TYPE_INT64, kReadOnly, 0, 1, "The horizontal offset of the part"},
    {CProcHead::bpOffsetY, "OffsetY", FEAT_TYPE_INT64, kReadOnly, 0, 1, "The vertical offset of the part"},
    {CProcHead::bpPaddingX, "PaddingX", FEAT_TYPE_INT64, kReadOnly, 0, 1,
     "The bytes of padding at the end of each line"},
    {CProcHead::bpPixelPitch, "PixelPitch", FEAT_TYPE_INT64, kReadOnlyMultiValue, 0, 1,
     "The distance in bytes between two horizontally adjacent samples, per channel"},
    {CProcHead::bpChannelCount, "ChannelCount", FEAT_TYPE_INT64, kReadOnly, 1, 0, "The number of channels"},
    {CProcHead::bpChannelOffset, "ChannelOffset", FEAT_TYPE_INT64, kReadOnlyMultiValue, 0, 1,
     "The offset in bytes of each channel from the first channel's first byte"},
    {CProcHead::bpChannelBitDepth, "ChannelBitDepth", FEAT_TYPE_INT64, kReadOnlyMultiValue, 0, 1,
     "The bits per sample, per channel"},
    {CProcHead::bpLinePitch, "LinePitch", FEAT_TYPE_INT64, kReadOnlyMultiValue, 0, 1,
     "The distance in bytes between two lines, per channel"},
    {CProcHead::bpChannelDesc, "ChannelDesc", FEAT_TYPE_TEXT, kReadOnlyMultiValue, 0, 0,
     "The name of each channel"},
    {CProcHead::bpBytesPerPixel, "BytesPerPixel", FEAT_TYPE_INT64, kReadOnly, 0, 1, "The bytes of one pixel"},
    {CProcHead::bpBayerMosaicParity, "BayerMosaicParity", FEAT_TYPE_INT64, kReadOnly, -1, 1,
     "The Bayer mosaic parity of a raw colour part"},
    {CProcHead::bpSourceID, "SourceID", FEAT_TYPE_INT64, kReadOnly, 0, 1, "The source the part comes from"},
    {CProcHead::bpRegionID, "RegionID", FEAT_TYPE_INT64, kReadOnly, 0, 1, "The region the part belongs to"},
    {CProcHead::bpGroupID, "GroupID", FEAT_TYPE_INT64, kReadOnly, 0, 1, "The group the part belongs to"},
};

// Dictionary of "DataType". The values must agree with the kDataType constants above, because the
// type predicates decide on the numbers and not on the texts.
const struct {
  const char* text;
  int64_t value;
} kDataTypes[] = {
    {"Unknown", 0},
    {"2DImage", 1},
    {"2DPlaneBiplanar", 2},
    {"2DPlaneTriplanar", 3},
    {"2DPlaneQuadplanar", 4},
    {"3DImage", 5},
    {"3DPlaneBiplanar", 6},
    {"3DPlaneTriplanar", 7},
    {"3DPlaneQuadplanar", 8},
    {"ConfidenceMap", 9},
    {"GenICamChunkData", 10},
    {"JPEG", 1000},
    {"JPEG2000", 1001},
    {"GenDC-GenICamChunkData", 0x4000},
    {"GenDC-GenICamXML", 0x4001},
    {"GenDC-2DImage", 0x4200},
    {"GenDC-JPEG", 0x4201},
    {"GenDC-JPEG2000", 0x4202},
    {"GenDC-H.264", 0x4203},
};

}  // namespace

// Builds the list from kEntries in table order; each property is created at the position its row
// names, so the order of the rows does not have to follow the enum.
void CProcHead::CreateBufferPartTemplate(CDriver& driver) {
  const int list = Component(driver.GetHiddenList()).createList("BufferPart", 0, kListTemplate, kPosAny);
  Component part(list);
  part.setDocString("The template of the description of one part of a request's buffer");
  part.setLevel(1);
  // The driver gets the handle before the entries exist, so it already knows the list if creating
  // one of them raises.
  driver.SetBufferPartTemplate(list);
  for (const TemplatePropertySpec& e : kEntries) {
    // Of this row only the position is used: CreatePixelFormatProperty supplies the type, the
    // dictionary and the rest itself.
    if (e.position == bpPixelFormat) {
      CImageBuffer::CreatePixelFormatProperty(list, e.position);
      continue;
    }
    // The callback runs before the default is written, so the dictionary already holds the
    // default's entry by then: DataType starts at 1, which is "2DImage". Entries without a
    // dictionary pass through the callback untouched.
    CImageBuffer::CreateTemplateProperty(list, e, [&e](Property& p) {
      if (e.position == bpDataType) {
        for (const auto& d : kDataTypes) p.addDictEntryInt64(d.text, d.value);
      } else if (e.position == bpBayerMosaicParity) {
        CImageBuffer::AddBayerParityDictionary(p.handle(), true);
      }
    });
  }
}

// Resolves every handle once, since the positions in the lists are fixed. The request number
// starts as the position of the request's own list among its siblings, and SetRequestNr can
// replace it.
CProcHead::CProcHead(int listHandle, CDriver& driver)
    : m_copyOutLayout(std::make_unique<CImageLayout2D>(ibpfMono8)),
      m_userBufferLayout(std::make_unique<CImageLayout2D>(ibpfMono8)),
      m_list(listHandle),
      m_driver(driver),
      m_requestNr(int(positionOf(listHandle))) {
  const int first = Component(listHandle).firstChild();
  m_state = bindEntry(first, reState);
  m_resultHandle = bindEntry(first, reResult);
  const int info = bindEntry(first, reInfo);
  m_infoFirst = Component(info).firstChild();
  m_infoFrameNr = bindEntry(m_infoFirst, rieFrameNr);
  m_infoExposeTime = bindEntry(m_infoFirst, rieExposeTime_us);
  m_infoFrameID = bindEntry(m_infoFirst, rieFrameID);
  m_infoExposeStart = bindEntry(m_infoFirst, rieExposeStart_us);
  m_infoTimeStamp = bindEntry(m_infoFirst, rieTimeStamp_us);
  m_infoGain = bindEntry(m_infoFirst, rieGain_dB);
  m_infoVideoChannel = bindEntry(m_infoFirst, rieVideoChannel);
  m_infoMissingData = bindEntry(m_infoFirst, rieMissingData_pc);
  m_imageProcessingResultsFirst = Component(bindEntry(m_infoFirst, rieImageProcessingResults)).firstChild();

  // The cache starts with what the store holds, so the setters of RequestInfoCache mark a value as
  // changed only when it really differs from the published one.
  m_requestInfo.frameID = Property(m_infoFrameID).readInt64(0);
  m_requestInfo.frameNr = Property(m_infoFrameNr).readInt64(0);
  m_requestInfo.exposeTime = Property(m_infoExposeTime).readInt(0);
  m_requestInfo.exposeStart = Property(m_infoExposeStart).readInt(0);
  m_requestInfo.timeStamp = Property(m_infoTimeStamp).readInt64(0);
  m_requestInfo.gain = Property(m_infoGain).readDouble(0);
  m_requestInfo.missingData = Property(m_infoMissingData).readDouble(0);
  m_requestInfo.videoChannel = Property(m_infoVideoChannel).readInt(0);
  // Seeded for the same reason: SetResult compares with this copy and not with the store.
  m_result = Property(m_resultHandle).readInt(0);

  // "RequestInfo" is searched by name once, in the setting template. Its position is then used to
  // find the list in whichever setting a request is given.
  const int settingTemplateFirst = Component(driver.GetSettingTemplate()).firstChild();
  m_requestInfoPosition = positionOf(Component(settingTemplateFirst).findChild("RequestInfo"));
  m_captureBufferAlignment = bindEntry(Component(driver.GetInfoList()).firstChild(), dieCaptureBufferAlignment);
  m_bufferParts = bindEntry(first, reBufferParts);
  m_bufferPartsFirst = Component(m_bufferParts).firstChild();
  m_imageBuffer = std::make_unique<CImageBuffer>(driver.GetImageBufferTemplate(), listHandle, "Image",
                                                 driver.logWriter(), reImage);
}

// Defined here and not in the header, because the unique_ptr members need the complete
// CImageBuffer and CImageLayout2D to delete them, and the header only declares those classes.
CProcHead::~CProcHead() = default;

uint64_t CProcHead::GetImageSize() const { return m_imageLayout ? m_imageLayout->GetSize() : 0; }

// Reading, comparing and writing happen under one lock, so of two threads that expect the same
// state, one wins and the other gets -1 unless the winner left the state unchanged.
int CProcHead::SetState(int newState, int expected, bool force) {
  CLockGuard<CCriticalSection> lock(m_stateLock);
  const int current = Property(m_state).readInt(0);
  const int result = current == expected ? 0 : -1;
  // An unforced mismatch leaves before anything is touched. A forced one goes on, but still
  // returns -1 so that the caller learns the expectation was wrong.
  if (result != 0 && !force) return result;
  if (newState != current) Property(m_state).writeInt(newState, 0);
  // The image entries are writable by the application just while the request is being configured.
  // The else branch looks at the old state, so leaving the configuration for whatever other state
  // makes them read-only again.
  if (newState == rsBeingConfigured) {
    m_imageBuffer->SetConfigurable(true);
  } else if (current == rsBeingConfigured) {
    m_imageBuffer->SetConfigurable(false);
  }
  return result;
}

int CProcHead::GetState() const {
  CLockGuard<CCriticalSection> lock(m_stateLock);
  return Property(m_state).readInt(0);
}

void CProcHead::SetResult(int result) {
  if (result == m_result) return;
  // The store is written before the cache. If the write throws, the cache keeps the old value and
  // a repeated call is not skipped.
  Property(m_resultHandle).writeInt(result, 0);
  m_result = result;
}

// The key is the position of the stage's entry in "ImageProcessingResults";
// UpdateRequestProperties looks the status up by that position.
void CProcHead::SetFuncObjResult(int16_t chainPosition, int32_t status) {
  CLockGuard<CCriticalSection> lock(m_resultLock);
  m_funcObjResults[chainPosition] = status;
}

// Writes just the values whose bit is set, then the status of each stage. The tree lock is held
// for the whole pass, and the result lock is taken inside it; code that needs both has to keep
// this order.
void CProcHead::UpdateRequestProperties() {
  ExclusiveTreeLock treeLock;
  const RequestInfoCache& info = m_requestInfo;
  const uint32_t mask = info.changeMask;
  if (mask & RequestInfoCache::ricFrameID) Property(m_infoFrameID).writeInt64(info.frameID, 0);
  if (mask & RequestInfoCache::ricFrameNr) Property(m_infoFrameNr).writeInt64(info.frameNr, 0);
  if (mask & RequestInfoCache::ricExposeTime) Property(m_infoExposeTime).writeInt(info.exposeTime, 0);
  if (mask & RequestInfoCache::ricExposeStart) Property(m_infoExposeStart).writeInt(info.exposeStart, 0);
  if (mask & RequestInfoCache::ricTimeStamp) Property(m_infoTimeStamp).writeInt64(info.timeStamp, 0);
  if (mask & RequestInfoCache::ricGain) Property(m_infoGain).writeDouble(info.gain, 0);
  if (mask & RequestInfoCache::ricMissingData) Property(m_infoMissingData).writeDouble(info.missingData, 0);
  if (mask & RequestInfoCache::ricVideoChannel) Property(m_infoVideoChannel).writeInt(info.videoChannel, 0);
  {
    // Reading the map and clearing it share one lock scope. Were it released in between, a status
    // reported at that moment would be erased without having been published.
    CLockGuard<CCriticalSection> lock(m_resultLock);
    for (int entry = m_imageProcessingResultsFirst; entry != -1 && Component(entry).isValidHandle();
         entry = Component(entry).nextSibling()) {
      // A stage that reported nothing gets iprSkipped, so no status of the previous acquisition
      // survives in the store.
      const auto it = m_funcObjResults.find(int16_t(positionOf(entry)));
      Property(entry).writeInt(it == m_funcObjResults.end() ? iprSkipped : it->second, 0);
    }
    m_funcObjResults.clear();
  }
  // Cleared last: if a write above throws, the bits stay set and the next call writes those values
  // again.
  m_requestInfo.changeMask = 0;
}

// Rebinding the same control costs one comparison. The new handle is remembered after its entries
// are bound, so a bind that throws is repeated on the next call.
void CProcHead::BindRequestControl(int controlHandle) {
  if (controlHandle == m_requestControl) return;
  const int first = Component(controlHandle).firstChild();
  m_rcMode = bindEntry(first, rceMode);
  m_rcSetting = bindEntry(first, rceSetting);
  m_rcRequestQueue = bindEntry(first, rceRequestQueue);
  m_rcResultQueue = bindEntry(first, rceResultQueue);
  m_requestControl = controlHandle;
}

// Works in two stages: a different setting list refreshes the handles, and a different change
// stamp marks the content as changed. IsSettingChanged then tells whether either happened since
// the previous acquisition.
void CProcHead::PrepareAcquisition() {
  const int setting = Property(m_rcSetting).readInt(0);
  m_settingChanged = false;
  const int settingFirst = Component(setting).firstChild();
  // The first entry's handle identifies the setting. When it is the same as last time, the handles
  // cached below remain valid and "SettingUsed" already names it.
  if (settingFirst != m_settingFirst) {
    Property(Component(m_infoFirst).listEntry(rieSettingUsed)).writeInt(setting, 0);
    m_settingFirst = settingFirst;
    m_imageProcessing = bindEntry(settingFirst, 3);
    m_imageProcessingFirst = firstEntryOf(m_imageProcessing);
    m_imageDestination = bindEntry(settingFirst, 4);
    // Forgets the stamp of the former setting, so that an equal stamp in the new one is not
    // mistaken for unchanged content.
    m_settingStamp = -1;
    m_settingChanged = true;
  }
  const int stamp = Component(setting).changeStamp();
  if (stamp != m_settingStamp) {
    m_settingStamp = stamp;
    m_settingChanged = true;
    // Needs m_settingFirst of the current setting, so this has to follow the block above;
    // ApplyRequestInfoSwitches reads the same member.
    const int requestInfo = bindEntry(m_settingFirst, m_requestInfoPosition);
    const int requestInfoStamp = Component(requestInfo).changeStamp();
    if (requestInfoStamp != m_requestInfoStamp) {
      ApplyRequestInfoSwitches();
      m_requestInfoStamp = requestInfoStamp;
    }
  }
  m_requestQueue = Property(m_rcRequestQueue).readInt(0);
  m_resultQueue = Property(m_rcResultQueue).readInt(0);
  // State of the previous acquisition must not leak into this one. An image part index of -1 makes
  // UpdateImageBufferProps publish nothing for a request with buffer parts until the image's part
  // is known.
  m_userBufferDeferralCount = 0;
  m_imagePartIndex = -1;
  m_userBufferInstalled = false;
  m_prepare.intermediateBuffer = false;
}

// Pairs lists by position: the switch at position 3 governs the "Info" entry at position 3.
// Switches without a counterpart are passed over.
void CProcHead::ApplyRequestInfoSwitches() {
  const int requestInfo = bindEntry(m_settingFirst, m_requestInfoPosition);
  for (int sw = Component(requestInfo).firstChild(); sw != -1 && Component(sw).isValidHandle();
       sw = Component(sw).nextSibling()) {
    const int entry = bindEntry(m_infoFirst, positionOf(sw));
    if (entry == -1) continue;
    // Hidden unless proven otherwise: the entry shows only when its switch is visible and not 0.
    // An invisible switch hides the entry whatever value it holds.
    bool hide = true;
    if ((Component(sw).flags() & kFlagInvisible) == 0) hide = Property(sw).readInt(0) == 0;
    Component(entry).setFlagState(hide ? 1 : 0, kFlagInvisible);
  }
}

void CProcHead::SetImageBufferLayout(CImageLayout2D* layout) { m_imageBuffer->SetLayout(layout); }

void CProcHead::UpdateImageBufferProps() {
  // Without buffer parts the image is described in "Image" alone.
  if (m_bufferPartsFirst == -1 || !Component(m_bufferPartsFirst).isValidHandle()) {
    m_imageBuffer->UpdateProps(-1);
    return;
  }
  // Parts exist, but none is marked as the image. Nothing is published, and the change bits in the
  // image buffer stay set for a later call.
  if (m_imagePartIndex == -1) return;
  m_imageBuffer->UpdateProps(bindEntry(m_bufferPartsFirst, int(m_imagePartIndex)));
}

CImageLayout2D* CProcHead::DetachImageBufferLayout() { return m_imageBuffer->DetachLayout(); }

bool CProcHead::HasUserSuppliedBuffer() const {
  // The kind of buffer is told by its dynamic type. A layout without a buffer yields a null
  // pointer, and the cast of null is null, so the answer is false.
  return dynamic_cast<const CUserSuppliedBuffer*>(m_userBufferLayout->GetBuffer()) != nullptr;
}

int CProcHead::ValidateAndConfigureUserBuffer() {
  LogMsgWriter& log = m_driver.logWriter();
  // In a mode other than rimmUser there is nothing to check, and the call succeeds without looking
  // at the address or size.
  if (Property(m_imageBuffer->GetEntry(CImageBuffer::ibMemoryMode)).readInt(0) != rimmUser) return errc::ok;
  void* address = Property(m_imageBuffer->GetEntry(CImageBuffer::ibData)).readPtr(0);
  if (!address) {
    log.logError("%s: Invalid user buffer assigned to request number %d\n", kValidateFunction, m_requestNr);
    return errc::userBufferInvalid;
  }
  const int alignment = Property(m_captureBufferAlignment).readInt(0);
  if (alignment != 0) {
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 48 & 47 is 32 and
    // raises. The mask test below depends on this. An alignment of 0 means no requirement and
    // skips both tests.
    if (alignment < 0 || (alignment & (alignment - 1)) != 0) throw std::invalid_argument("isAligned: Invalid alignment");
    // The bits below the alignment must be clear. With an alignment of 64, address 0x1010 leaves
    // 0x10 under the mask 0x3F and is refused; 0x1040 leaves 0 and passes.
    if ((reinterpret_cast<uintptr_t>(address) & uintptr_t(alignment - 1)) != 0) {
      log.logError(
          "%s: Someone tried to assign a misaligned user buffer to request number %d. Alignment needed: %d, address "
          "got: %p\n",
          kValidateFunction, m_requestNr, alignment, address);
      return errc::userBufferMisaligned;
    }
  }
  // A negative size is no usable buffer either; it gets the answer of an empty one.
  const int size = Property(m_imageBuffer->GetEntry(CImageBuffer::ibSize)).readInt(0);
  if (size <= 0) {
    log.logError("%s: Someone tried to assign a user buffer with size 0 to request number %d.\n", kValidateFunction,
                 m_requestNr);
    return errc::userBufferSizeZero;
  }
  CImageLayout2D& layout = *m_userBufferLayout;
  layout.SetSize(0);
  auto buffer = std::make_unique<CUserSuppliedBuffer>(address, uint64_t(size));
  // Taken before the move, since the unique_ptr must not be used after the layout has received the
  // buffer.
  CBuffer* raw = buffer.get();
  layout.AttachBuffer(std::move(buffer));
  raw->Reserve(layout.GetSize() + layout.GetFooterSize());
  return errc::ok;
}

// Adds or removes parts at the end, so the parts that remain keep their position and handle. At
// most one of the two loops runs: from 2 to 4 the first appends "BufferPart2" and "BufferPart3",
// from 4 to 1 the second runs three times.
void CProcHead::UpdateBufferPartCount(unsigned count) {
  const unsigned current = unsigned(Component(m_bufferParts).childCount());
  for (unsigned i = current; i < count; ++i) {
    Component(m_bufferParts)
        .createListCopyEx(Component(m_driver.GetBufferPartTemplate()), formatString("BufferPart%u", i), kPosAppend);
  }
  for (unsigned i = count; i < current; ++i) {
    // The last sibling is looked up anew in each round, because the one found before has just been
    // deleted.
    Component(Component(Component(m_bufferParts).firstChild()).lastSibling()).deleteReferencedList();
  }
  // "BufferParts" and "Image" take turns: with no parts the image is described in "Image", with
  // one or more in the parts. An unchanged count leaves the flags alone.
  if (count != current) {
    Component(m_bufferParts).setFlagState(count == 0 ? 1 : 0, kFlagInvisible);
    m_imageBuffer->SetVisible(count == 0);
  }
  // The first part may have just appeared or gone. BufferPartEntry and UpdateImageBufferProps
  // start from this handle, so it has to be refreshed before either is called.
  m_bufferPartsFirst = Component(m_bufferParts).firstChild();
}

// Returns the first entry of the part's list, from which the bp positions are reached. The part
// must be below the count last given to UpdateBufferPartCount.
int CProcHead::BufferPartEntry(unsigned part) const {
  return Component(bindEntry(m_bufferPartsFirst, int(part))).firstChild();
}

// Writes every entry without comparing with the old value, then adapts the visibility to the data
// type. The request's own "Image" list is not touched.
void CProcHead::SetBufferPart(unsigned part, const BufferPartDescription& d, bool showCompressedGeometry) {
  const Component first(BufferPartEntry(part));
  auto at = [&first](int position) { return Property(first.listEntry(uint16_t(position))); };
  at(bpAddress).writePtr(d.address, 0);
  at(bpDataSize).writeInt64(int64_t(d.dataSize), 0);
  at(bpDataType).writeInt64(d.dataType, 0);
  // A type without a format clears the entry, so that a part reused for chunk data does not keep
  // the pixel format of an earlier image.
  if (isNoFormatType(d.dataType)) {
    at(bpPixelFormat).writeInt(0, 0);
  } else if (isFormattedType(d.dataType)) {
    at(bpPixelFormat).writeInt(d.pixelFormat, 0);
  }
  at(bpWidth).writeInt64(d.width, 0);
  at(bpHeight).writeInt64(d.height, 0);
  at(bpOffsetX).writeInt64(d.offsetX, 0);
  at(bpOffsetY).writeInt64(d.offsetY, 0);
  at(bpPaddingX).writeInt64(d.paddingX, 0);
  at(bpBayerMosaicParity).writeInt64(d.bayerMosaicParity, 0);
  at(bpBytesPerPixel).writeInt64(d.bytesPerPixel, 0);
  at(bpChannelBitDepth).writeInt64Vector(d.channelBitDepths, 0);
  at(bpChannelCount).writeInt64(d.channelCount, 0);
  at(bpChannelDesc).writeStringVector(d.channelDescriptions, 0);
  at(bpChannelOffset).writeInt64Vector(d.channelOffsets, 0);
  at(bpLinePitch).writeInt64Vector(d.linePitches, 0);
  at(bpPixelPitch).writeInt64Vector(d.pixelPitches, 0);
  at(bpSourceID).writeInt64(d.sourceID, 0);
  at(bpRegionID).writeInt64(d.regionID, 0);
  at(bpGroupID).writeInt64(d.groupID, 0);
  UpdateBufferPartVisibility(part, d.dataType, showCompressedGeometry);
}

void CProcHead::UpdateBufferPartVisibility(unsigned part, int dataType, bool showCompressedGeometry) {
  const Component first(BufferPartEntry(part));
  // Compressed images show their geometry on request, but never their channels. JPEG (1000) with
  // the switch on shows the width group and hides the channel group; H.264 (0x4203) hides both.
  const bool showGeometry = isImageType(dataType) || (isCompressedImageType(dataType) && showCompressedGeometry);
  const bool showChannels = isImageType(dataType);
  auto apply = [&first](int probe, const auto& group, bool show) {
    // One entry stands for its group, which saves the flag writes when nothing changes. This holds
    // as long as a group is switched as a whole, as the loop below does.
    const bool shown = (Component(first.listEntry(uint16_t(probe))).flags() & kFlagInvisible) == 0;
    if (shown == show) return;
    for (int position : group) Component(first.listEntry(uint16_t(position))).setFlagState(show ? 0 : 1, kFlagInvisible);
  };
  apply(bpWidth, kGeometryEntries, showGeometry);
  apply(bpBayerMosaicParity, kChannelEntries, showChannels);
}

}  // namespace kz
