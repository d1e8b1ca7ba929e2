/*
 * Publishes the description of a request's image as a list of properties in the feature store. A
 * template list is built once and each buffer object works on its own copy, whose entry handles it
 * looks up at construction. SetLayout takes over the values of an image layout into cached members
 * and marks what changed in a bit mask; UpdateProps then writes them out, in full to a buffer part
 * and by mask to the object's own list. Without a layout, UpdateProps first resets the cache to an
 * empty image.
 */
#include "driver/CImageBuffer.h"

#include "driver/CProcHead.h"
#include "driver/CreationFlags.h"
#include "driver/ImageLayout2D.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"

#include <algorithm>

namespace kz {

namespace {

using namespace kzKESTO::acquire;

using namespace kz::flags;

// Formats in the order the dictionary shows them: every format but YUV444Planar.
constexpr int kDictionaryFormats[] = {
    ibpfRaw,          ibpfMono8,           ibpfMono10,           ibpfMono12,          ibpfMono12Packed_V1,
    ibpfMono12Packed_V2, ibpfMono14,       ibpfMono16,           ibpfMono32,          ibpfBGR888Packed,
    ibpfBGR101010Packed_V2, ibpfRGB888Packed, ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed,
    ibpfRGB161616Packed, ibpfRGBx888Packed, ibpfRGB888Planar,    ibpfRGBx888Planar,   ibpfYUV411_UYYVYY_Packed,
    ibpfYUV422Packed,    ibpfYUV422_UYVYPacked, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed, ibpfYUV444_UYVPacked,
    ibpfYUV444_UYV_10Packed, ibpfYUV444Packed, ibpfYUV444_10Packed, ibpfYUV422Planar,
};

// In the order they are created.
const TemplatePropertySpec kEntries[] = {
    {CImageBuffer::ibMemoryMode, "MemoryMode", FEAT_TYPE_INT, kReadOnly, 0, 2,
     "Whether the driver provides the image memory ('Auto') or the application does ('User')"},
    {CImageBuffer::ibPixelFormat, "PixelFormat", FEAT_TYPE_INT, kReadOnly, 0, 0, nullptr},
    {CImageBuffer::ibData, "Data", FEAT_TYPE_PTR, kReadOnly, 0, 1, "The address of the image data"},
    {CImageBuffer::ibSize, "Size", FEAT_TYPE_INT, kReadOnly, 0, 1, "The size of the image data in bytes"},
    {CImageBuffer::ibFooter, "Footer", FEAT_TYPE_PTR, kReadOnly, 0, 2,
     "The base address of the image footer (null when there is no footer)"},
    {CImageBuffer::ibFooterSize, "FooterSize", FEAT_TYPE_INT, kReadOnly, 0, 2,
     "The size of the image footer in bytes (0 when there is none)"},
    {CImageBuffer::ibPixelPitch, "PixelPitch", FEAT_TYPE_INT, kReadOnlyMultiValue, 0, 1,
     "The distance in bytes between two horizontally adjacent samples, per channel"},
    {CImageBuffer::ibChannelCount, "ChannelCount", FEAT_TYPE_INT, kReadOnly, 1, 0, "The number of channels"},
    {CImageBuffer::ibChannelOffset, "ChannelOffset", FEAT_TYPE_INT, kReadOnlyMultiValue, 0, 1,
     "The offset in bytes of each channel from the start of the image data"},
    {CImageBuffer::ibChannelBitDepth, "ChannelBitDepth", FEAT_TYPE_INT, kReadOnlyMultiValue, 0, 1,
     "The bits per sample, per channel"},
    {CImageBuffer::ibLinePitch, "LinePitch", FEAT_TYPE_INT, kReadOnlyMultiValue, 0, 1,
     "The distance in bytes between two lines, per channel"},
    {CImageBuffer::ibChannelDesc, "ChannelDesc", FEAT_TYPE_TEXT, kReadOnlyMultiValue, 0, 0,
     "The name of each channel"},
    {CImageBuffer::ibBytesPerPixel, "BytesPerPixel", FEAT_TYPE_INT, kReadOnly, 0, 1, "The bytes of one pixel"},
    {CImageBuffer::ibOffsetX, "OffsetX", FEAT_TYPE_INT, kReadOnly, 0, 0,
     "The horizontal offset of the image within the full image"},
    {CImageBuffer::ibOffsetY, "OffsetY", FEAT_TYPE_INT, kReadOnly, 0, 0,
     "The vertical offset of the image within the full image"},
    {CImageBuffer::ibWidth, "Width", FEAT_TYPE_INT, kReadOnly, 0, 0, "The width of the image in pixels"},
    {CImageBuffer::ibHeight, "Height", FEAT_TYPE_INT, kReadOnly, 0, 0, "The height of the image in lines"},
    {CImageBuffer::ibWidthTotal, "WidthTotal", FEAT_TYPE_INT, kReadOnly, 0, 1,
     "The width of the full image when the buffer holds part of a larger image"},
    {CImageBuffer::ibHeightTotal, "HeightTotal", FEAT_TYPE_INT, kReadOnly, 0, 1,
     "The height of the full image when the buffer holds part of a larger image"},
    {CImageBuffer::ibBayerMosaicParity, "BayerMosaicParity", FEAT_TYPE_INT, kReadOnly, -1, 1,
     "The Bayer mosaic parity of a raw colour image"},
};

}  // namespace

// The flag must match the value type of the property, since 32-bit and 64-bit properties take
// their dictionary entries through different calls. The value -1 has an entry too, because
// SetLayout and ResetToEmpty use it when there is no parity.
void CImageBuffer::AddBayerParityDictionary(int property, bool int64) {
  static const struct {
    const char* text;
    int value;
  } kParities[] = {{"Undefined", -1}, {"Green-red", 0}, {"Red-green", 1}, {"Blue-green", 2}, {"Green-blue", 3}};
  Property p(property);
  for (const auto& d : kParities) {
    if (int64) {
      p.addDictEntryInt64(d.text, d.value);
    } else {
      p.addDictEntryInt(d.text, d.value);
    }
  }
}

// Kept apart from the other template entries because its dictionary is generated from the format
// list, with each name supplied by CImageLayout2D. The caller chooses the list and position, and
// receives the handle of the new property.
int CImageBuffer::CreatePixelFormatProperty(int list, int position) {
  Property p(Component(list).createProperty("PixelFormat", FEAT_TYPE_INT, kReadOnly, 1, "", position));
  for (int format : kDictionaryFormats) {
    p.addDictEntryInt(CImageLayout2D::GetPixelFormatAsString_Stripped(format), format);
  }
  p.writeInt(0, 0);
  p.setDocString("The pixel format of the image");
  return p.handle();
}

int CImageBuffer::CreateTemplate(int hiddenList) {
  const int list = Component(hiddenList).createList("ImageBuffer", 0, kListTemplate, kPosAny);
  // Creating any entry may throw. The handler then deletes the partly filled list and passes the
  // exception on, so a caller gets either a complete template or none.
  try {
    Component(list).setDocString("The template of the description of a request's image");
    for (const TemplatePropertySpec& e : kEntries) {
      // The PixelFormat row only holds the place of this entry in the creation order; its
      // remaining columns are not used, as the property and its doc string come from
      // CreatePixelFormatProperty.
      if (e.position == ibPixelFormat) {
        CreatePixelFormatProperty(list, e.position);
        continue;
      }
      // The callback adds dictionaries to the two enumerated entries, memory mode and Bayer
      // parity; for the others it does nothing.
      CreateTemplateProperty(list, e, [&e](Property& p) {
        if (e.position == ibMemoryMode) {
          p.addDictEntryInt("Auto", 0);
          p.addDictEntryInt("User", 1);
        } else if (e.position == ibBayerMosaicParity) {
          AddBayerParityDictionary(p.handle(), false);
        }
      });
    }
  } catch (...) {
    Component(list).deleteListIfValid();
    throw;
  }
  return list;
}

namespace {

// An entry of a list, -1 when the store reports it as not existing.
int bindEntry(int firstEntry, int position) {
  // The lookup may return a handle that is not valid. Folding that case into -1 gives both entry
  // tables a single mark for "not there".
  const int entry = Component(firstEntry).listEntry(uint16_t(position));
  return Component(entry).isValidHandle() ? entry : -1;
}

// Positions of a buffer part that the image description writes.
constexpr int kPartPositions[] = {0, 1, 3, 4, 5, 6, 7, 8, 10, 9, 15, 11, 12, 16, 14, 13};

}  // namespace

CImageBuffer::CImageBuffer(int templateList, int parentList, const std::string& name, LogMsgWriter& writer,
                           int position)
    : m_logWriter(writer) {
  // Both tables start at -1, so part entries read as unbound until WriteBufferPart sees its first
  // buffer part.
  std::fill(std::begin(m_entries), std::end(m_entries), -1);
  std::fill(std::begin(m_partEntries), std::end(m_partEntries), -1);
  // The copy gives this buffer values of its own, while names, flags and dictionaries come from
  // the template.
  m_list = Component(parentList).createListCopy(Component(templateList), name, uint16_t(position));
  const int first = Component(m_list).firstChild();
  // The bound of 20 equals the number of rows in kEntries and has to follow it when an entry is
  // added; the positions are used directly as indexes into m_entries.
  for (int i = 0; i < 20; ++i) m_entries[i] = bindEntry(first, i);
}

CImageBuffer::~CImageBuffer() = default;

// Hands the layout pointer back to the caller and forgets it. The cached values and the store stay
// as they are until the next UpdateProps, which finds no layout and resets them.
CImageLayout2D* CImageBuffer::DetachLayout() {
  CImageLayout2D* layout = m_layout;
  m_layout = nullptr;
  return layout;
}

void CImageBuffer::SetChannelDesc(const std::string& text, int channel) {
  // The limit is the size of the cached channel arrays; a channel outside it is dropped without an
  // error.
  if (channel < 0 || channel >= kMaxChannels) return;
  Update(m_channelDesc[channel], text, chChannelDesc);
}

// Only cached members change here; nothing reaches the store before UpdateProps. The layout is
// held as a plain pointer and not deleted by this class, so it must outlive its use here or be
// taken back with DetachLayout.
void CImageBuffer::SetLayout(CImageLayout2D* layout) {
  m_layout = layout;
  // A null layout leaves the old values in the cache, since the reset is left to UpdateProps.
  if (!layout) return;
  const CBuffer* buffer = layout->GetBuffer();
  unsigned char* aligned = buffer ? buffer->GetAlignedPointer() : nullptr;
  // Without a buffer the previous address is kept, which matters when the address was not supplied
  // by a layout. A buffer that has no memory yet does set it to null.
  if (buffer) Update(m_data, static_cast<void*>(aligned), chData);
  Update(m_size, layout->GetSize(), chSize);
  // The footer directly follows the image data, so its address is the aligned start plus the image
  // size: a start of 0x1000 and a size of 0x800 give 0x1800. With no start address it is null, not
  // a bare offset.
  Update(m_footer, aligned ? static_cast<void*>(aligned + layout->GetSize()) : nullptr, chFooter);
  Update(m_footerSize, layout->GetFooterSize(), chFooterSize);
  int value = 0;
  // An attribute the layout does not carry counts as offset 0. The variable is set anew before
  // each query so that no value leaks from one attribute to the next.
  Update(m_offsetX, layout->GetAttribute(CImageLayout2D::attrOffsetX, &value) ? value : 0, chOffsetX);
  value = 0;
  Update(m_offsetY, layout->GetAttribute(CImageLayout2D::attrOffsetY, &value) ? value : 0, chOffsetY);
  Update(m_width, layout->GetWidth(), chWidth);
  Update(m_height, layout->GetHeight(), chHeight);
  value = 0;
  // With no total width given, the image is taken to be the full image: a layout 640 wide without
  // the attribute reports a total of 640. The height below works the same way.
  Update(m_widthTotal, layout->GetAttribute(CImageLayout2D::attrTotalWidth, &value) ? value : layout->GetWidth(),
         chWidthTotal);
  value = 0;
  Update(m_heightTotal,
         layout->GetAttribute(CImageLayout2D::attrTotalHeight, &value) ? value : layout->GetHeight(), chHeightTotal);
  const int format = layout->GetFormat();
  // Passed with the mask for all channel data instead of a single bit, because a new count resizes
  // the multi-value properties and their elements then have to be written again.
  Update(m_channelCount, int32_t(layout->GetChannelCount()), uint32_t(chAllChannels));
  Update(m_pixelFormat, int32_t(format), chPixelFormat);
  Update(m_bytesPerPixel, int32_t(layout->GetBytesPerPixel()), chBytesPerPixel);
  // Uses the count stored just above, so that update must come first. The cap keeps the loop
  // inside the cached arrays.
  const int channels = std::min<int>(m_channelCount, kMaxChannels);
  for (int c = 0; c < channels; ++c) {
    Update(m_linePitch[c], int32_t(layout->GetLinePitch(c)), chLinePitch);
    SetChannelDesc(CImageLayout2D::GetChannelDesc(format, c), c);
    Update(m_channelOffset[c], int32_t(layout->GetChannelOffset(c)), chChannelOffset);
    Update(m_channelBitDepth[c], int32_t(layout->GetChannelBitDepth(c)), chChannelBitDepth);
    Update(m_pixelPitch[c], int32_t(CImageLayout2D::GetPixelPitch(format, c)), chPixelPitch);
  }
  // Parity starts from -1, not 0, because 0 already means "Green-red" in the dictionary.
  value = -1;
  Update(m_bayerParity, layout->GetAttribute(CImageLayout2D::attrBayerParity, &value) ? value : -1, chBayerParity);
}

// Prepares the cache for an image that does not exist. The memory mode is read from the store, not
// from a member, because the property is where the application's choice is kept.
void CImageBuffer::ResetToEmpty() {
  // In user memory mode "Data" and "Size" are the application's.
  if (Property(m_entries[ibMemoryMode]).readInt(0) != rimmUser) {
    Update(m_data, static_cast<void*>(nullptr), chData);
    Update(m_size, uint64_t(0), chSize);
  }
  Update(m_footer, static_cast<void*>(nullptr), chFooter);
  Update(m_footerSize, uint64_t(0), chFooterSize);
  Update(m_offsetX, 0, chOffsetX);
  Update(m_offsetY, 0, chOffsetY);
  Update(m_width, 0, chWidth);
  Update(m_height, 0, chHeight);
  Update(m_widthTotal, 0, chWidthTotal);
  Update(m_heightTotal, 0, chHeightTotal);
  // An empty image still counts as one channel, so clearing index 0 below is enough: the write
  // loops stop at the channel count and do not reach older values in higher channels.
  Update(m_channelCount, 1, uint32_t(chAllChannels));
  Update(m_pixelFormat, int32_t(ibpfRaw), chPixelFormat);
  Update(m_bytesPerPixel, 0, chBytesPerPixel);
  Update(m_linePitch[0], 0, chLinePitch);
  SetChannelDesc(std::string(), 0);
  Update(m_channelOffset[0], 0, chChannelOffset);
  Update(m_channelBitDepth[0], 0, chChannelBitDepth);
  Update(m_pixelPitch[0], 0, chPixelPitch);
  Update(m_bayerParity, -1, chBayerParity);
}

// Brings the store in line with the cache. An Ekz is logged and goes no further, so callers are
// not told that a write failed.
void CImageBuffer::UpdateProps(int bufferPart) {
  try {
    // Has to precede both writers, so that a buffer part and the object's own list show the same
    // empty image.
    if (!m_layout) ResetToEmpty();
    WriteBufferPart(bufferPart);
    WriteChangedProps();
    // Cleared only after both writers have finished. If one throws, the bits survive and the next
    // call writes the same properties again.
    m_changeMask = 0;
  } catch (const Ekz& e) {
    m_logWriter.logError("%s: ERROR!!! Writing image buffer properties failed(%s/%d)\n", "kz::CImageBuffer::UpdateProps",
                         e.getErrorString().c_str(), e.getErrorCode());
  }
}

int CImageBuffer::PartEntry(int position) const { return m_partEntries[position]; }

void CImageBuffer::WriteBufferPart(int bufferPart) {
  // Handles are looked up again only when another buffer part is passed in; repeated calls for the
  // same part reuse them.
  if (bufferPart != m_bufferPart) {
    m_bufferPart = bufferPart;
    // Forgets the handles of the previous part first, so that a part which is -1 or invalid cannot
    // leave writes going to the old one.
    std::fill(std::begin(m_partEntries), std::end(m_partEntries), -1);
    if (bufferPart != -1 && Component(bufferPart).isValidHandle()) {
      const int first = Component(bufferPart).firstChild();
      for (int position : kPartPositions) m_partEntries[position] = bindEntry(first, position);
    }
  }
  // Validity is tested on each call, even for an unchanged handle, since the list behind it may
  // have been removed since the entries were bound.
  if (m_bufferPart == -1 || !Component(m_bufferPart).isValidHandle()) return;
  using P = CProcHead;
  // The values from here on are written without regard to the change mask: the part may differ
  // from the last one written, and the mask says nothing about what a new part already holds.
  Property(PartEntry(P::bpPixelFormat)).writeInt(m_pixelFormat, 0);
  Property(PartEntry(P::bpAddress)).writePtr(m_data, 0);
  // Apart from the pixel format, the address and the channel names, a part's values are written as
  // 64-bit integers, so a size above 4 GB arrives whole.
  Property(PartEntry(P::bpDataSize)).writeInt64(int64_t(m_size), 0);
  Property(PartEntry(P::bpOffsetX)).writeInt64(m_offsetX, 0);
  Property(PartEntry(P::bpOffsetY)).writeInt64(m_offsetY, 0);
  Property(PartEntry(P::bpWidth)).writeInt64(m_width, 0);
  Property(PartEntry(P::bpHeight)).writeInt64(m_height, 0);
  Property(PartEntry(P::bpBytesPerPixel)).writeInt64(m_bytesPerPixel, 0);
  Property(PartEntry(P::bpChannelCount)).writeInt64(m_channelCount, 0);
  for (int position : {P::bpPixelPitch, P::bpLinePitch, P::bpChannelOffset, P::bpChannelBitDepth, P::bpChannelDesc}) {
    // The value counts are set before the loop below writes by index; three channels need three
    // values in each property before index 2 can be written.
    Component(PartEntry(position)).setValueCount(m_channelCount);
  }
  // The lower bound turns a negative count into no iterations, the upper one protects the cached
  // arrays.
  const int channels = std::clamp<int>(m_channelCount, 0, kMaxChannels);
  for (int c = 0; c < channels; ++c) {
    Property(PartEntry(P::bpPixelPitch)).writeInt64(m_pixelPitch[c], c);
    Property(PartEntry(P::bpLinePitch)).writeInt64(m_linePitch[c], c);
    Property(PartEntry(P::bpChannelOffset)).writeInt64(m_channelOffset[c], c);
    Property(PartEntry(P::bpChannelBitDepth)).writeInt64(m_channelBitDepth[c], c);
    Property(PartEntry(P::bpChannelDesc)).writeString(m_channelDesc[c], c);
  }
  Property(PartEntry(P::bpBayerMosaicParity)).writeInt64(m_bayerParity, 0);
}

void CImageBuffer::WriteChangedProps() {
  // One snapshot serves the whole pass, both in the lambda and in the direct tests; clearing the
  // member is left to UpdateProps.
  const uint32_t mask = m_changeMask;
  auto writeInt = [this, mask](uint32_t bit, int position, int32_t value) {
    if (mask & bit) Property(m_entries[position]).writeInt(value, 0);
  };
  writeInt(chPixelFormat, ibPixelFormat, m_pixelFormat);
  if (mask & chData) Property(m_entries[ibData]).writePtr(m_data, 0);
  // "Size" and "FooterSize" hold 32 bits; a buffer part's "DataSize" carries the full size.
  writeInt(chSize, ibSize, int32_t(uint32_t(m_size)));
  if (mask & chFooter) Property(m_entries[ibFooter]).writePtr(m_footer, 0);
  // The cast keeps the low 32 bits, so 0x100000010 would be stored as 0x10.
  writeInt(chFooterSize, ibFooterSize, int32_t(uint32_t(m_footerSize)));
  writeInt(chOffsetX, ibOffsetX, m_offsetX);
  writeInt(chOffsetY, ibOffsetY, m_offsetY);
  writeInt(chWidth, ibWidth, m_width);
  writeInt(chHeight, ibHeight, m_height);
  writeInt(chWidthTotal, ibWidthTotal, m_widthTotal);
  writeInt(chHeightTotal, ibHeightTotal, m_heightTotal);
  writeInt(chBytesPerPixel, ibBytesPerPixel, m_bytesPerPixel);
  // Comes before the element writes below for the same reason as in WriteBufferPart: an index has
  // to exist before it is written.
  if (mask & chChannelCount) {
    Property(m_entries[ibChannelCount]).writeInt(m_channelCount, 0);
    for (int position : {ibPixelPitch, ibLinePitch, ibChannelOffset, ibChannelBitDepth, ibChannelDesc}) {
      Component(m_entries[position]).setValueCount(m_channelCount);
    }
  }
  const int channels = std::clamp<int>(m_channelCount, 0, kMaxChannels);
  for (int c = 0; c < channels; ++c) {
    // There is one bit per property, not per channel, so a change in a single channel rewrites
    // that property for all channels in use.
    if (mask & chPixelPitch) Property(m_entries[ibPixelPitch]).writeInt(m_pixelPitch[c], c);
    if (mask & chLinePitch) Property(m_entries[ibLinePitch]).writeInt(m_linePitch[c], c);
    if (mask & chChannelOffset) Property(m_entries[ibChannelOffset]).writeInt(m_channelOffset[c], c);
    if (mask & chChannelBitDepth) Property(m_entries[ibChannelBitDepth]).writeInt(m_channelBitDepth[c], c);
    if (mask & chChannelDesc) Property(m_entries[ibChannelDesc]).writeString(m_channelDesc[c], c);
  }
  writeInt(chBayerParity, ibBayerMosaicParity, m_bayerParity);
}

// Opens or closes the three entries through which an application supplies its own memory: the
// mode, the address and the size. The others stay read-only because they are derived from the
// layout. ResetToEmpty relies on the same split when it spares address and size in user mode.
void CImageBuffer::SetConfigurable(bool on) {
  for (int position : {ibMemoryMode, ibData, ibSize}) {
    Component(m_entries[position]).setFlagState(on ? 1 : 0, kFlagWritable);
  }
}

// The store's flag means "invisible", so the argument is inverted: showing the list clears the
// flag.
void CImageBuffer::SetVisible(bool on) { Component(m_list).setFlagState(on ? 0 : 1, kFlagInvisible); }

}  // namespace kz
