#include "driver/CProcHead.h"

#include "driver/CDriver.h"
#include "driver/CImageBuffer.h"
#include "driver/CreationFlags.h"
#include "foundation/Property.h"

namespace kz {

namespace {

using namespace kz::flags;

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

void CProcHead::CreateBufferPartTemplate(CDriver& driver) {
  const int list = Component(driver.GetHiddenList()).createList("BufferPart", 0, kListTemplate, kPosAny);
  Component part(list);
  part.setDocString("The template of the description of one part of a request's buffer");
  part.setLevel(1);
  driver.SetBufferPartTemplate(list);
  for (const TemplatePropertySpec& e : kEntries) {
    if (e.position == bpPixelFormat) {
      CImageBuffer::CreatePixelFormatProperty(list, e.position);
      continue;
    }
    CImageBuffer::CreateTemplateProperty(list, e, [&e](Property& p) {
      if (e.position == bpDataType) {
        for (const auto& d : kDataTypes) p.addDictEntryInt64(d.text, d.value);
      } else if (e.position == bpBayerMosaicParity) {
        CImageBuffer::AddBayerParityDictionary(p.handle(), true);
      }
    });
  }
}

}  // namespace kz
