#include "imageprocessing/stages/CImageFormatConvertFunc.h"

#include "driver/PixelFormat.h"

namespace kz {

namespace {

constexpr uint16_t kPixelFormatPosition = 0;
constexpr int kScratchLayoutCount = 2;

// Destination values and their texts, in the order they are offered; the values are the destination
// numbering that ToBufferFormat maps, not pixel formats.
const StageEntry::DictText kDestinationFormats[] = {
    {"Auto", 0},
    {"Raw", 1},
    {"Mono8", 2},
    {"Mono10", 6},
    {"Mono12", 7},
    {"Mono12Packed_V1", 28},
    {"Mono12Packed_V2", 19},
    {"Mono14", 8},
    {"Mono16", 9},
    {"BGR888Packed", 22},
    {"BGR101010Packed_V2", 23},
    {"RGB888Packed", 10},
    {"RGB101010Packed", 14},
    {"RGB121212Packed", 15},
    {"RGB141414Packed", 16},
    {"RGB161616Packed", 17},
    {"RGBx888Packed", 3},
    {"RGB888Planar", 30},
    {"RGBx888Planar", 5},
    {"YUV411_UYYVYY_Packed", 29},
    {"YUV422Packed", 4},
    {"YUV422_UYVYPacked", 18},
    {"YUV422_10Packed", 20},
    {"YUV422_UYVY_10Packed", 21},
    {"YUV444_UYVPacked", 24},
    {"YUV444_UYV_10Packed", 25},
    {"YUV444Packed", 26},
    {"YUV444_10Packed", 27},
    {"YUV422Planar", 13},
};

}  // namespace

CImageFormatConvertFunc::CImageFormatConvertFunc(CDriver& driver, std::string name)
    : CImageProcFunc(driver, std::move(name)) {
  for (int i = 0; i < kScratchLayoutCount; ++i) {
    m_scratchLayouts.push_back(std::make_unique<CImageLayout2D>(kzKESTO::acquire::ibpfMono8));
  }
}

int CImageFormatConvertFunc::Execute(CProcHead& request) { return RunCommonExecute(request); }

void CImageFormatConvertFunc::Shutdown() {
  for (auto& layout : m_scratchLayouts) layout->ReleaseBuffer();
}

CImageFormatConvertFuncInternal::CImageFormatConvertFuncInternal(CDriver& driver)
    : CImageFormatConvertFunc(driver, "FormatConvertInternal") {}

CImageFormatConvertFuncWithProperties::CImageFormatConvertFuncWithProperties(CDriver& driver)
    : CImageFormatConvertFunc(driver, "FormatConvert") {
  m_switch = {sslImageDestination, kPixelFormatPosition, -1};
  StageEntry pixelFormat{
      .position = kPixelFormatPosition,
      .name = "PixelFormat",
      .values = {0},
      .doc = "Defines the pixel format of the buffer as it will be delivered to the user application. This can differ "
             "from the format the capturing device uses to transfer the image data into the host systems memory if "
             "needed but requires to effectively modify and maybe even copy the original pixel data."};
  pixelFormat.dictionary.assign(std::begin(kDestinationFormats), std::end(kDestinationFormats));
  CreateEntries(TemplateStageParent(sslImageDestination), {pixelFormat}, -1);
}

}  // namespace kz
