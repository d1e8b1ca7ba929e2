#pragma once

#include "foundation/Property.h"

#include <cstdint>
#include <string>

class LogMsgWriter;

namespace kz {

class CImageLayout2D;

// One property of a template list: created at its position with its default value, level and text.
struct TemplatePropertySpec {
  int position;
  const char* name;
  int type;
  int flags;
  int64_t value;  // integers; pointers are null, texts empty
  int level;      // 0: none
  const char* doc;
};

// The description of a request's image in the store: the list "Image" of every request, a copy of the
// driver's "ImageBuffer" template. It caches every described value and writes only those that changed
// since the last publication; the buffer part that carries the image is written in full each time.
//
// Not thread-safe and takes no lock: it belongs to its request, whose owning thread calls it
// (SetConfigurable runs under the request's state lock).
class CImageBuffer {
 public:
  // Bits of the change mask, one per described value.
  enum TChange : uint32_t {
    chData = 0x2,
    chSize = 0x4,
    chFooter = 0x8,
    chFooterSize = 0x10,
    chWidthTotal = 0x20,
    chHeightTotal = 0x40,
    chWidth = 0x80,
    chHeight = 0x100,
    chOffsetX = 0x200,
    chOffsetY = 0x400,
    chPixelFormat = 0x800,
    chBytesPerPixel = 0x1000,
    chBayerParity = 0x2000,
    chChannelCount = 0x4000,
    chChannelDesc = 0x8000,
    chPixelPitch = 0x10000,
    chLinePitch = 0x20000,
    chChannelBitDepth = 0x40000,
    chChannelOffset = 0x80000,
    chAllChannels = 0xFC000,
  };
  static constexpr int kMaxChannels = 4;

  // Positions of the "ImageBuffer" template.
  enum TEntry : int {
    ibMemoryMode = 0,
    ibData = 1,
    ibSize = 2,
    ibFooter = 3,
    ibFooterSize = 4,
    ibWidthTotal = 5,
    ibHeightTotal = 6,
    ibWidth = 7,
    ibHeight = 8,
    ibOffsetX = 9,
    ibOffsetY = 10,
    ibPixelFormat = 11,
    ibBytesPerPixel = 12,
    ibBayerMosaicParity = 13,
    ibChannelCount = 14,
    ibChannelDesc = 15,
    ibPixelPitch = 16,
    ibLinePitch = 17,
    ibChannelBitDepth = 18,
    ibChannelOffset = 19,
  };

  // Builds the "ImageBuffer" template in the driver's hidden list and returns its handle. A failure
  // removes what was built and raises.
  static int CreateTemplate(int hiddenList);
  // Creates "PixelFormat" with the dictionary of every pixel format at the position of the list.
  static int CreatePixelFormatProperty(int list, int position);
  // Creates the property of a template entry. Its dictionary, when it has one, is added before the value.
  template <typename AddDictionary>
  static Property CreateTemplateProperty(int list, const TemplatePropertySpec& spec, AddDictionary addDictionary);
  // Adds the Bayer parity dictionary to a property (the 64-bit one of a buffer part when int64 is set).
  static void AddBayerParityDictionary(int property, bool int64);

  // Makes "name" at the position of the parent list as a copy of the template and binds its entries. A
  // store error raises.
  CImageBuffer(int templateList, int parentList, const std::string& name, LogMsgWriter& writer, int position);
  CImageBuffer(const CImageBuffer&) = delete;
  CImageBuffer& operator=(const CImageBuffer&) = delete;
  // Leaves the list in the store.
  virtual ~CImageBuffer();

  // Describes the layout from now on and caches what differs (null: no layout, nothing else changes).
  void SetLayout(CImageLayout2D* layout);
  // Publishes: the empty description without a layout, the image into the buffer part (-1: none), then
  // the changed values. Logs a store error and keeps the change bits for the next call; never raises.
  void UpdateProps(int bufferPart);
  void WriteBufferPart(int bufferPart);
  void WriteChangedProps();
  void SetChannelDesc(const std::string& text, int channel);
  // Makes "MemoryMode", "Data" and "Size" writable (on) or read-only.
  void SetConfigurable(bool on);
  void SetVisible(bool on);
  CImageLayout2D* GetLayout() const { return m_layout; }
  // Returns the described layout and forgets it.
  CImageLayout2D* DetachLayout();

  int GetList() const { return m_list; }
  int GetEntry(int position) const { return m_entries[position]; }
  uint32_t GetChangeMask() const { return m_changeMask; }

 private:
  // Positions of a buffer part that the image is written into, in binding order.
  static constexpr int kPartEntryCount = 16;

  template <typename T>
  void Update(T& cached, T value, uint32_t bit) {
    if (cached != value) {
      cached = value;
      m_changeMask |= bit;
    }
  }
  void ResetToEmpty();
  int PartEntry(int position) const;

  CImageLayout2D* m_layout = nullptr;  // not owned
  int m_list = -1;
  int m_entries[20];
  int m_bufferPart = -1;
  int m_partEntries[20];  // indexed by buffer-part position; -1 where not bound
  uint32_t m_changeMask = 0;

  void* m_data = nullptr;
  uint64_t m_size = 0;
  int32_t m_pixelFormat = 0;
  void* m_footer = nullptr;
  uint64_t m_footerSize = 0;
  int32_t m_channelCount = 0;
  int32_t m_pixelPitch[kMaxChannels] = {};
  int32_t m_linePitch[kMaxChannels] = {};
  int32_t m_channelOffset[kMaxChannels] = {};
  int32_t m_channelBitDepth[kMaxChannels] = {};
  std::string m_channelDesc[kMaxChannels];
  int32_t m_bytesPerPixel = 0;
  int32_t m_offsetX = 0;
  int32_t m_offsetY = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_widthTotal = 0;
  int32_t m_heightTotal = 0;
  int32_t m_bayerParity = -1;
  LogMsgWriter& m_logWriter;  // the driver's; not owned
};

template <typename AddDictionary>
Property CImageBuffer::CreateTemplateProperty(int list, const TemplatePropertySpec& spec, AddDictionary addDictionary) {
  Property p(Component(list).createProperty(spec.name, spec.type, spec.flags, 1, "", uint16_t(spec.position)));
  addDictionary(p);
  switch (spec.type) {
    case FEAT_TYPE_PTR:
      p.writePtr(nullptr, 0);
      break;
    case FEAT_TYPE_TEXT:
      p.writeString("", 0);
      break;
    case FEAT_TYPE_INT64:
      p.writeInt64(spec.value, 0);
      break;
    default:
      p.writeInt(int32_t(spec.value), 0);
      break;
  }
  if (spec.level != 0) p.setLevel(spec.level);
  p.setDocString(spec.doc);
  return p;
}

}  // namespace kz
