#include "imageprocessing/stages/CSoftScalerFunc.h"

#include "driver/CDriver.h"

namespace kz {

namespace {

enum Entry : uint16_t {
  eMode = 1,
  eInterpolationMode = 2,
  eAoiEnable = 3,
  eAoi = 4,
  eImageWidth = 5,
  eImageHeight = 6,
};
constexpr int kIntMax = 2147483647;
constexpr int kAoiMax = 10000;
constexpr int32_t kComponentIdInvalid = -2021;

StageEntry aoiEntry(uint16_t position, int minimum, int value, const char* doc) {
  return {.position = position, .values = {double(value)}, .minimum = minimum, .maximum = kAoiMax, .doc = doc,
          .level = 1};
}

std::vector<StageEntry> entries(int aoi) {
  return {
      {.position = eMode, .name = "ScalerMode", .values = {0}, .dictionary = {{"Off", 0}, {"On", 1}},
       .doc = "Enables the scaling filter", .level = 1},
      {.position = eInterpolationMode, .name = "ScalerInterpolationMode", .values = {0},
       .dictionary = {{"NearestNeighbor", 0}, {"Linear", 1}, {"Cubic", 2}},
       .doc = "The interpolation mode will only be taken into account when the scaling is done in software. See "
              "'ScalerMode' for details",
       .level = 1},
      {.position = eAoiEnable, .name = "ScalerAoiEnable", .values = {0}, .dictionary = {{"Off", 0}, {"On", 1}},
       .doc = "Enable/Disable selecting an AOI to scale from", .level = 1},
      {.position = eAoi, .name = "ScalerAoi", .kind = StageEntry::Copy, .level = 1, .copySource = aoi,
       .entries = {aoiEntry(0, 0, 0, "The X-offset of the AOI used to scale from"),
                   aoiEntry(1, 0, 0, "The Y-offset of the AOI used to scale from"),
                   aoiEntry(2, 4, 320, "The width of the AOI used to scale from"),
                   aoiEntry(3, 4, 240, "The height of the AOI used to scale from")}},
      {.position = eImageWidth, .name = "ImageWidth", .values = {640}, .minimum = 64, .maximum = kIntMax, .step = 1,
       .doc = "The desired width of the image after the scaling process", .level = 1},
      {.position = eImageHeight, .name = "ImageHeight", .values = {480}, .minimum = 48, .maximum = kIntMax, .step = 1,
       .doc = "The desired height of the image after the scaling process", .level = 1},
  };
}

}  // namespace

CSoftScalerFunc::CSoftScalerFunc(CDriver& driver) : CImageProcFunc(driver, "SoftScaler") {
  m_switch = {sslImageDestination, eMode, -1};
  const int parent = TemplateStageParent(sslImageDestination);
  CreateEntries(parent, entries(FindDriverAoi()), -1);
  m_handler = RegisterHandler("ScalerModeChangedHandler@ii", &CSoftScalerFunc::ScalerModeChangedHandler);
  BindHandler(parent, {eMode, eAoiEnable}, m_handler);
}

int32_t CSoftScalerFunc::ScalerModeChangedHandler(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                                  FeatCallContext* context, FeatInfoRecord* params) {
  CSoftScalerFunc* stage = StageOfRecord<CSoftScalerFunc>(userData, context);
  if (!stage) return kComponentIdInvalid;
  try {
    stage->ScalerModeChanged(ChangedHandleOf(method, context, params));
  } catch (const Ekz& e) {
    return e.getErrorCode();
  }
  return 0;
}

void CSoftScalerFunc::ScalerModeChanged(int changedHandle) {
  const Component changed(changedHandle);
  const bool off = ReadInt(changed.listEntry(eMode)) == 0;
  for (uint16_t e : {eInterpolationMode, eImageHeight, eImageWidth, eAoiEnable}) SetHidden(changed.listEntry(e), off);
  const bool hideAoi = ReadInt(changed.listEntry(eAoiEnable)) != 0 ? off : true;
  const int aoi = changed.listEntry(eAoi);
  if (Component(aoi).isValidHandle()) SetHidden(aoi, hideAoi, 1);
}

}  // namespace kz
