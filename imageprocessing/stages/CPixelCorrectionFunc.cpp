#include "imageprocessing/stages/CPixelCorrectionFunc.h"

#include "driver/CDriver.h"
#include "driver/PixelFormat.h"

#include <string>

namespace kz {

namespace {

enum Entry : uint16_t {
  eMode = 0,
  eCorrectionMode = 1,
  eCorrectionAoiMode = 2,
  eCorrectionAoi = 3,
  eReverseX = 4,
  eReverseY = 5,
  eCalibrationImageCount = 6,
  eCalibrationAoiMode = 7,
  eCalibrationAoi = 8,
};
enum Mode { mOff = 0, mOn = 1, mCalibrate = 2 };
constexpr int kAoiModeUse = 2;
constexpr int kAoiMax = 100000;

// The filter states of a running calibration count as calibrating too.
bool isCalibrating(int mode) { return mode == 2 || mode == 4 || mode == 5; }

int32_t pixelCorrectionHandlerStub(FeatHandle method, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                                   FeatInfoRecord* params) {
  return ObjectHandlerCall(&CPixelCorrectionFunc::PropertyChanged, ChangedHandleOf(method, context, params), userData,
                           context);
}

StageEntry aoiCopy(uint16_t position, const char* name, int source, const char* const docs[4]) {
  static constexpr int kDefaults[4] = {0, 0, 640, 480};
  StageEntry copy{.position = position, .name = name, .kind = StageEntry::Copy, .level = 2, .copySource = source};
  for (uint16_t i = 0; i < 4; ++i) {
    copy.entries.push_back({.position = i, .values = {double(kDefaults[i])}, .minimum = 0, .maximum = kAoiMax,
                            .doc = docs[i], .level = 2});
  }
  return copy;
}

StageEntry reverse(uint16_t position, const char* name, const char* doc) {
  return {.position = position, .name = name, .values = {0}, .dictionary = {{"On", 1}, {"Off", 0}}, .doc = doc,
          .level = 1};
}

StageEntry aoiMode(uint16_t position, const char* name, const char* doc) {
  return {.position = position, .name = name, .values = {1}, .dictionary = {{"Full", 1}, {"UseAoi", 2}}, .doc = doc,
          .level = 1};
}

}  // namespace

CPixelCorrectionFunc::CPixelCorrectionFunc(CDriver& driver, const char* name, int storedDataEntry,
                                           uint16_t listPosition)
    : CImageProcFunc(driver, name),
      m_storedDataEntry(storedDataEntry),
      m_listPosition(listPosition),
      m_correctionImage(std::make_unique<CImageLayout2D>(kzKESTO::acquire::ibpfMono32)) {
  m_switch = {sslImageProcessing, listPosition, eMode};
  const std::string handlerName = GetName() + "PropHandler@ii";
  m_handler = RegisterHandler(handlerName.c_str(), &pixelCorrectionHandlerStub);
  m_list = PublishStageList(
      sslImageProcessing,
      {.position = listPosition,
       .name = GetName().c_str(),
       .kind = StageEntry::List,
       .flags = 3,
       .doc = "Features of this filter will allow to compensate various image sensor related errors. Supported pixel "
              "input formats: Mono8, Mono10, Mono12, Mono14 and Mono16(Bayer and Mono)",
       .level = 1,
       .entries = {
           {.position = eMode, .name = "Mode", .values = {0},
            .dictionary = {{"Off", 0}, {"On", 1}, {"Calibrate", 2}, {"TransmitCorrectionData", 3}},
            .doc = "Controls the operation mode this filter is currently operating in", .level = 1},
           {.position = eCalibrationImageCount, .name = "CalibrationImageCount", .values = {5}, .minimum = 1,
            .maximum = 255,
            .doc = "The number of consecutive images to use for the calculation of the correction data", .level = 1},
       }},
      -1);
}

CDarkCurrentFunc::CDarkCurrentFunc(CDriver& driver, const char* name, int storedDataEntry, uint16_t listPosition)
    : CPixelCorrectionFunc(driver, name, storedDataEntry, listPosition) {
  BindHandler(m_list, {eMode}, m_handler);
}

int CDarkCurrentFunc::PropertyChanged(int changedHandle) {
  return GuardedHandler("kz::CDarkCurrentFunc::PropertyChanged", [&] {
    const Component changed(changedHandle);
    SetHidden(changed.listEntry(eCalibrationImageCount), !isCalibrating(ReadInt(changed.listEntry(eMode))));
  });
}

CFlatFieldFunc::CFlatFieldFunc(CDriver& driver, const char* name, int storedDataEntry, uint16_t listPosition)
    : CPixelCorrectionFunc(driver, name, storedDataEntry, listPosition) {
  static const char* const kCorrectionAoiDocs[4] = {
      "The X-offset of the AOI used for the correction", "The Y-offset of the AOI used for the correction",
      "The width of the AOI used for the correction", "The height of the AOI used for the correction"};
  static const char* const kCalibrationAoiDocs[4] = {
      "The X-offset of the AOI used for calibration", "The Y-offset of the AOI used for calibration",
      "The width of the AOI used for calibration", "The height of the AOI used for calibration"};
  m_minimumCorrectionFactor = 0;
  const int aoi = FindDriverAoi();
  CreateEntries(
      m_list,
      {
          {.position = eCorrectionMode, .name = "CorrectionMode", .values = {0}, .dictionary = {{"Default", 0}},
           .doc = "Selects the flat field correction Mode.", .level = 1},
          aoiMode(eCorrectionAoiMode, "CorrectionAoiMode",
                  "Selects the correction AOI Mode. Only in the selected AOI the image will be corrected. The area "
                  "outside of the AOI will not be changed."),
          reverse(eReverseX, "CorrectionModeReverseX",
                  "When active the calibration image will be applied reversed X direction thus the last correction "
                  "factor of each line of the correction image will be applied to the first pixel of the image etc.. "
                  "This can be useful e.g. if the calibration has been done and the device shall transmit the image "
                  "flipped on a vertical axis in some configurations."),
          reverse(eReverseY, "CorrectionModeReverseY",
                  "When active the calibration image will be applied reversed Y direction thus the last line of "
                  "correction factors of the correction image will be applied to the first line of the image etc.. "
                  "This can be useful e.g. if the calibration has been done and the device shall transmit the image "
                  "flipped on a horizontal axis in some configurations."),
          aoiCopy(eCorrectionAoi, "CorrectionAOI", aoi, kCorrectionAoiDocs),
          aoiMode(eCalibrationAoiMode, "CalibrationAoiMode",
                  "Selects the flat field calibration AOI Mode. This AOI is used to calculate the correction values "
                  "for the image. Regions outside this AOI are not taken into account."),
          aoiCopy(eCalibrationAoi, "CalibrationAOI", aoi, kCalibrationAoiDocs),
      },
      -1);
  BindHandler(m_list, {eCalibrationAoiMode, eCorrectionAoiMode, eMode}, m_handler);
}

int CFlatFieldFunc::PropertyChanged(int changedHandle) {
  return GuardedHandler("kz::CFlatFieldFunc::PropertyChanged", [&] {
    const Component changed(changedHandle);
    const int mode = ReadInt(changed.listEntry(eMode));
    if (isCalibrating(mode)) {
      SetHidden(changed.listEntry(eCalibrationImageCount), false);
      SetHidden(changed.listEntry(eCalibrationAoiMode), false);
      SetHidden(changed.listEntry(eCalibrationAoi), ReadInt(changed.listEntry(eCalibrationAoiMode)) != kAoiModeUse);
    } else {
      for (uint16_t e : {eCalibrationImageCount, eCalibrationAoiMode, eCalibrationAoi}) {
        SetHidden(changed.listEntry(e), true);
      }
    }
    for (uint16_t e : {eCorrectionMode, eCorrectionAoiMode, eReverseX, eReverseY}) {
      SetHidden(changed.listEntry(e), mode != mOn);
    }
    SetHidden(changed.listEntry(eCorrectionAoi),
              !(mode == mOn && ReadInt(changed.listEntry(eCorrectionAoiMode)) == kAoiModeUse));
  });
}

}  // namespace kz
