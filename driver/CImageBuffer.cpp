#include "driver/CImageBuffer.h"

#include "driver/CreationFlags.h"
#include "driver/ImageLayout2D.h"
#include "foundation/Property.h"
#include "foundation/Exceptions.h"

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
  try {
    Component(list).setDocString("The template of the description of a request's image");
    for (const TemplatePropertySpec& e : kEntries) {
      if (e.position == ibPixelFormat) {
        CreatePixelFormatProperty(list, e.position);
        continue;
      }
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

}  // namespace kz
