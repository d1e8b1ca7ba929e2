#include "imageprocessing/stages/CBayerConversionFunc.h"

#include "driver/CDriver.h"
#include "driver/PixelFormat.h"

#include <string>

namespace kz {

namespace {

enum Entry : uint16_t {
  eColorProcessing = 10,
  eBayerConversionMode = 11,
  eSharpenThreshold = 12,
  eSharpenGain = 13,
  eWhiteBalance = 14,
  eWhiteBalanceCalibration = 15,
  eWhiteBalanceSettings1 = 16,
  eFilter = 20,
  eSaturation = 21,
};
constexpr int kUserSetCount = 4;
constexpr int32_t kHandlerWithoutObject = -2108;
constexpr int kHiddenList = 19;  // list creation value with the hidden flag

const char* const kDeprecatedTail = "(This feature has been declared deprecated. Use 'ColorTwist' filter instead)";

StageEntry gain(uint16_t position, const char* name, const char* doc) {
  return {.position = position, .name = name, .kind = StageEntry::Double, .format = "%.3f", .values = {1},
          .minimum = 0.1, .maximum = 10, .step = 0.005, .doc = doc, .level = 1};
}

StageEntry aoiEntry(uint16_t position, int value, int minimum, std::optional<double> maximum, const char* doc) {
  return {.position = position, .values = {double(value)}, .minimum = minimum, .maximum = maximum, .doc = doc,
          .level = 2};
}

std::vector<StageEntry> processingEntries(int colorProcessingDefault, const std::vector<std::string>& texts) {
  return {
      {.position = eColorProcessing, .name = "ColorProcessing", .values = {double(colorProcessingDefault)},
       .dictionary = {{"Auto", 0}, {"Raw", 1}, {"ColorBayer", 2}, {"ColorBayerToMono", 3}, {"RawToPlanes", 4}},
       .doc = "Defines the Bayer data processing mode of the driver. Whenever the driver encounters a Bayer data "
              "image it can be converted by this filter if this is desired.\nAuto: A driver specific default "
              "mode\nRaw: The Bayer data will NOT be converted\nColorBayer: The Bayer data will be converted into a "
              "color image\nColorBayerToMono: The Bayer data will be converted into a 'real' mono "
              "image\nRawToPlanes: The Bayer data will be converted into an image containing the 4 Bayer components "
              "as individual planes"},
      {.position = eBayerConversionMode, .name = "BayerConversionMode", .values = {2},
       .dictionary = {{"LinearInterpolation", 0}, {"AdaptiveEdgeSensing", 1}, {"Auto", 2}, {"PackedInterpolation", 3},
                      {"LinearPacked", 4}, {"AdaptiveEdgeSensingPlus", 5}, {"AdaptiveHomogeneityDirected", 6}},
       .doc = "Defines the algorithm to use to convert Bayer data into a color image"},
      {.position = eSharpenThreshold, .name = "AdaptiveEdgeSensingPlusSharpenThreshold", .values = {10}, .minimum = 0,
       .maximum = 65535,
       .doc = "Differences in brightness levels under this threshold will be ignored by the sharpen filter (this "
              "prevents noise amplification)"},
      {.position = eSharpenGain, .name = "AdaptiveEdgeSensingPlusSharpenGain", .kind = StageEntry::Double,
       .format = "%.3f", .values = {10}, .minimum = 0, .maximum = 100, .step = 0.25,
       .doc = "Determines the amount of sharpening applied (in percent)"},
      {.position = eWhiteBalance, .name = "WhiteBalance", .values = {6},
       .dictionary = {{"TungstenLamp", 0}, {"HalogenLamp", 1}, {"FluorescentLamp", 2}, {"DayLight", 3},
                      {"PhotoFlash", 4}, {"BlueSky", 5}, {"User1", 6}, {"User2", 7}, {"User3", 8}, {"User4", 9}},
       .doc = "Defines the gain factors to apply to the image during the Bayer to color conversion", .level = 1},
      {.position = eWhiteBalanceCalibration, .name = "WhiteBalanceCalibration", .values = {0},
       .dictionary = {{"Off", 0}, {"Calibrate Next Frame", 1}}, .doc = "Defines the automatic white balance mode",
       .level = 1},
      {.position = eFilter, .name = "Filter", .values = {0}, .dictionary = {{"Off", 0}, {"Sharpen", 1}},
       .doc = "Defines additional filters that can be applied to the image during color conversion", .level = 1},
      {.position = eSaturation, .name = "Saturation", .kind = StageEntry::List, .flags = kHiddenList,
       .doc = "Saturation property can be used only with PixelFormat YUV422Packed during Bayer conversion(These "
              "features have been declared deprecated. Use 'ColorTwist' filter instead)",
       .level = 1,
       .entries = {
           {.position = 0, .name = "Mode", .flags = kStageFlagsHidden, .values = {0},
            .dictionary = {{"Off", 0}, {"On", 1}}, .doc = texts[0].c_str(), .level = 1,
            .representation = kRepresentationOnOff},
           {.position = 1, .name = "Saturation_pc", .flags = kStageFlagsHidden, .values = {100}, .minimum = 0,
            .maximum = 400, .step = 1, .doc = texts[1].c_str(), .level = 1},
           {.position = 2, .name = "UVWeighting", .kind = StageEntry::Double, .flags = kStageFlagsHidden,
            .format = "%.3f", .values = {1.4}, .minimum = 0, .maximum = 2, .step = 0.025, .doc = texts[2].c_str(),
            .level = 1},
       }},
  };
}

}  // namespace

CBayerConversionFunc::CBayerConversionFunc(CDriver& driver, int colorProcessingDefault)
    : CImageProcFunc(driver, "BayerConversion"),
      m_workLayouts{CImageLayout2D(kzKESTO::acquire::ibpfMono8), CImageLayout2D(kzKESTO::acquire::ibpfMono8)} {
  m_switch = {sslImageProcessing, eColorProcessing, -1};
  const std::vector<std::string> texts = {std::string("Enables the filter") + kDeprecatedTail,
                                          std::string("Defines the saturation in percent") + kDeprecatedTail,
                                          std::string("Weighting factor between the color differences U and V") +
                                              kDeprecatedTail};
  CreateWhiteBalanceParameter();
  const int parent = TemplateStageParent(sslImageProcessing);
  CreateEntries(parent, processingEntries(colorProcessingDefault, texts), -1);
  for (int set = 0; set < kUserSetCount; ++set) {
    const std::string name = "WhiteBalanceSettings-" + std::to_string(set + 1);
    Component(parent).createListCopy(Component(m_whiteBalanceParameter), name, uint16_t(eWhiteBalanceSettings1 + set));
  }
  m_handler = RegisterHandler("BayerConversionPropChangedStub@ii", &CBayerConversionFunc::PropChangedStub);
  BindHandler(parent,
              {eColorProcessing, eBayerConversionMode, eWhiteBalance, eWhiteBalanceCalibration, eWhiteBalanceSettings1,
               eWhiteBalanceSettings1 + 1, eWhiteBalanceSettings1 + 2, eWhiteBalanceSettings1 + 3},
              m_handler);
}

void CBayerConversionFunc::CreateWhiteBalanceParameter() {
  // In the driver's list that holds its "Aoi" list.
  Component holder(GetDriver().GetHiddenList());
  const int aoi = FindDriverAoi();
  m_whiteBalanceParameter = holder.createList("WhiteBalanceParameter", 0, 3, kEntryAny);
  Component(m_whiteBalanceParameter)
      .setDocString("A list containing features to manually control automatic white balance correction of Bayer data")
      .setLevel(1);
  CreateEntries(
      m_whiteBalanceParameter,
      {
          {.position = 0, .name = "WBAoiMode", .values = {0}, .dictionary = {{"Centered", 0}, {"Full", 1}, {"UseAoi", 2}},
           .doc = "Defines the AOI mode to use for white balancing the Bayer to color image conversion", .level = 2},
          {.position = 1, .name = "WBAoi", .kind = StageEntry::Copy, .level = 2, .hidden = true, .copySource = aoi,
           .entries = {aoiEntry(0, 295, 0, std::nullopt, "The X-offset of the AOI used for white balancing"),
                       aoiEntry(1, 215, 0, std::nullopt, "The Y-offset of the AOI used for white balancing"),
                       aoiEntry(2, 50, 0, 100000, "The width of the AOI used for white balancing"),
                       aoiEntry(3, 50, 0, 100000, "The height of the AOI used for white balancing")}},
          {.position = 2, .name = "TotalGain", .kind = StageEntry::Double, .format = "%.3f", .values = {1},
           .minimum = 0.1, .maximum = 4, .step = 0.005,
           .doc = "The overall gain to apply during Bayer to color conversion", .level = 1},
          {.position = 3, .name = "Offset", .kind = StageEntry::Double, .flags = kStageFlagsHidden, .format = "%.1f",
           .values = {0}, .minimum = -100, .maximum = 100, .step = 0.1,
           .doc = "The overall offset to apply during Bayer to color conversion", .level = 1},
          gain(4, "RedGain", "The red gain to apply during Bayer to color conversion"),
          gain(5, "GreenGain", "The green gain to apply during Bayer to color conversion"),
          gain(6, "BlueGain", "The blue gain to apply during Bayer to color conversion"),
          {.position = 7, .name = "WBResult", .flags = kStageFlagsReadOnly, .values = {0},
           .dictionary = {{"Unknown", 0}, {"OK", 1}, {"Unknown error", 2}, {"Image too dark", 3},
                          {"Image too bright", 4}},
           .doc = "The result of the last white balance calibration", .level = 1},
      },
      -1);
}

void CBayerConversionFunc::Shutdown() {
  for (CImageLayout2D& layout : m_workLayouts) layout.ReleaseBuffer();
}

int32_t CBayerConversionFunc::PropChangedStub(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                                              FeatInfoRecord*) {
  return StageOfRecord<CBayerConversionFunc>(userData, context) ? 0 : kHandlerWithoutObject;
}

}  // namespace kz
