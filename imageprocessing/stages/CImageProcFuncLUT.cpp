#include "imageprocessing/stages/CImageProcFuncLUT.h"

#include "foundation/Property.h"

#include <string>

namespace kz {

namespace {

constexpr uint16_t kListPosition = 23;
enum Entry : uint16_t {
  eEnable = 0,
  eMode = 1,
  eInterpolationMode = 2,
  eImplementation = 3,
  eMappingHardware = 4,
  eMappingSoftware = 5,
  eLUTs = 6,
};
enum LUTEntry : uint16_t {
  lGamma = 0,
  lGammaAlpha = 1,
  lGammaMode = 2,
  lGammaStartThreshold = 3,
  lGammaInverter = 4,
  lValueCount = 5,
  lInputValues = 6,
  lOutputValues = 7,
  lDirectValues = 8,
  lFileName = 9,
  lImport = 10,
};
enum Mode { mInterpolated = 0, mGamma = 1, mDirect = 2 };
constexpr int kGammaModeLinearStart = 1;
constexpr int kImplementationHardware = 0;
constexpr int32_t kImportNotAvailable = -2127;

// The attributes the store keeps for array properties: the count a client may resize to, and its
// allocation.
constexpr int kAttributeMaxCount = 41;
constexpr int kAttributeAllocatedCount = 40;

const char* const kGammaDoc =
    "The following formula is used for the gamma LUT calculation: (1 + GammaAlpha)*inputValue^(1/Gamma) - GammaAlpha";

const char* const kLUTTexts[CImageProcFuncLUT::kLUTCount] = {
    "GREY channel for MONO images or the GREEN channel of the RED-GREEN lines for Bayer images",
    "RED channel for RGB or Bayer images or the Y channel for YUV images",
    "GREEN channel for RGB images, the U channel for YUV images or the GREEN channel of the BLUE-GREEN lines for "
    "Bayer images",
    "BLUE channel for RGB or Bayer images or the V channel for YUV images",
};

std::string lutChannelDescription(int lut) { return std::string("This LUT will be applied to the ") + kLUTTexts[lut]; }

std::vector<StageEntry> lutEntries() {
  return {
      {.position = lGamma, .name = "Gamma", .kind = StageEntry::Double, .values = {1.0}, .minimum = 0.01,
       .maximum = 10.0, .step = 0.01, .doc = kGammaDoc, .level = 1},
      {.position = lGammaAlpha, .name = "GammaAlpha", .kind = StageEntry::Double, .values = {0.0}, .minimum = 0.0,
       .maximum = 1.0, .step = 0.001, .doc = kGammaDoc, .level = 2},
      {.position = lGammaMode, .name = "GammaMode", .values = {0}, .dictionary = {{"Standard", 0}, {"LinearStart", 1}},
       .doc = "When 'LUTMode' is set to 'Gamma' this allows the selection of the gamma mode", .level = 2},
      {.position = lGammaStartThreshold, .name = "GammaStartThreshold", .flags = 0x107, .values = {12}, .minimum = 1,
       .doc = "This property defines the first input value, that shall be transformed to the corresponding output "
              "using gamma correction in GammaMode = LinearStart. Values below that threshold will be transformed "
              "using linear interpolation.",
       .level = 2},
      {.position = lGammaInverter, .name = "GammaInverter", .values = {1}, .dictionary = {{"On", 1}, {"Off", 0}},
       .doc = "Inverts the gamma response function. The default is 'On' since this is the original behaviour of the "
              "filter while 'Off' would result in the same response as implemented in GenICam compliant devices",
       .level = 1, .representation = kRepresentationOnOff},
      {.position = lValueCount, .name = "ValueCount", .flags = 0x103, .values = {2}, .minimum = 2, .maximum = 256,
       .extra = 2,
       .doc = "This property defines the number of input to output value pairs used for interpolated LUT modes.",
       .level = 1},
      {.position = lInputValues, .name = "InputValues", .flags = 0x147, .values = {0, 255}, .minimum = 0,
       .doc = "This property contains the input values that shall be transformed to the corresponding output values "
              "specified in the OutputValues property. Values between two value pairs will be interpolated with the "
              "selected interpolation method.",
       .level = 1, .count = 2},
      {.position = lOutputValues, .name = "OutputValues", .flags = 0x147, .values = {255, 0}, .minimum = 0,
       .doc = "This property contains the output values for the corresponding input values specified in the "
              "InputValues property. Values between two value pairs will be interpolated with the selected "
              "interpolation method.",
       .level = 1, .count = 2},
      {.position = lDirectValues, .name = "DirectValues", .flags = 0x147, .minimum = 0,
       .doc = "When 'LUTMode' is set to 'Direct' this allows a 1:1 access to the LUT values", .level = 1},
      {.position = lFileName, .name = "FileName", .kind = StageEntry::String, .text = "",
       .doc = "Selects the file name for import/export operations", .level = 1,
       .representation = kRepresentationFileName},
  };
}

}  // namespace

CImageProcFuncLUT::CImageProcFuncLUT(CDriver& driver) : CImageProcFunc(driver, "LUTOperations") {
  m_switch = {sslImageProcessing, kListPosition, eEnable};
  using Self = CImageProcFuncLUT;
  const int gammaValue = RegisterHandler("LUTGammaValueHandler@ii", &StageHandlerStub<Self, &Self::GammaValueChanged>);
  const int gammaMode = RegisterHandler("LUTGammaModeHandler@ii", &StageHandlerStub<Self, &Self::GammaModeChanged>);
  const int interpolationMode =
      RegisterHandler("LUTInterpolationModeHandler@ii", &StageHandlerStub<Self, &Self::InterpolationModeChanged>);
  const int interpolationValues =
      RegisterHandler("LUTInterpolationValuesHandler@ii", &StageHandlerStub<Self, &Self::InterpolationValuesChanged>);
  const int valueCount = RegisterHandler("LUTInterpolationValueCountHandler@ii",
                                         &StageHandlerStub<Self, &Self::InterpolationValueCountChanged>);
  m_handler = RegisterHandler("LUTOperationsPropHandler@ii", &StageHandlerStub<Self, &Self::PropertyChanged>);

  const int list = PublishStageList(
      sslImageProcessing,
      {.position = kListPosition,
       .name = "LUTOperations",
       .kind = StageEntry::List,
       .flags = 3,
       .doc = "Features of this filter will allow to apply various LUT operations to an image",
       .level = 1,
       .entries = {
           {.position = eEnable, .name = "LUTEnable", .values = {0}, .dictionary = {{"On", 1}, {"Off", 0}},
            .doc = "Enables the filter", .level = 1, .representation = kRepresentationOnOff},
           {.position = eMode, .name = "LUTMode", .values = {1},
            .dictionary = {{"Interpolated", 0}, {"Gamma", 1}, {"Direct", 2}},
            .doc = "Selects the mode the LUT filter is operated in", .level = 1},
           {.position = eInterpolationMode, .name = "LUTInterpolationMode", .values = {1},
            .dictionary = {{"Threshold", 0}, {"Linear", 1}, {"Cubic", 2}},
            .doc = "When 'LUTMode' is set to 'Interpolated' this will allow the selection of an interpolation mode",
            .level = 2},
           {.position = eImplementation, .name = "LUTImplementation", .values = {1}, .dictionary = {{"Software", 1}},
            .doc = "Defines where the LUT operation shall take place. When set to 'Hardware' the LUT operation will "
                   "NOT introduce additional CPU load",
            .level = 2},
           {.position = eMappingHardware, .name = "LUTMappingHardware",
            .doc = "Selects the LUT mapping for hardware based implementations", .level = 2},
           {.position = eMappingSoftware, .name = "LUTMappingSoftware", .values = {0x80008},
            .dictionary = {{"8To8", 0x80008}, {"10To10", 0xA000A}, {"12To12", 0xC000C}, {"14To14", 0xE000E},
                           {"16To16", 0x100010}},
            .doc = "Selects the LUT mapping for software based implementations", .level = 2},
           {.position = eLUTs, .name = "LUTs", .kind = StageEntry::List, .flags = 7, .listReserved = 4,
            .doc = "Contains features that can be configured per LUT", .level = 1},
       }},
      -1);

  const int luts = Component(Component(list).firstChild()).listEntry(eLUTs);
  for (int n = 0; n < kLUTCount; ++n) {
    m_recalculate[size_t(n)] = 1;
    const std::string name = "LUT-" + std::to_string(n);
    const std::string text = lutChannelDescription(n);
    CreateEntries(luts,
                  {{.position = uint16_t(n), .name = name.c_str(), .kind = StageEntry::List, .flags = 7,
                    .listReserved = 11, .doc = text.c_str(), .displayText = text.c_str(), .level = 1,
                    .entries = lutEntries()}},
                  -1);
    const int lut = Component(Component(luts).firstChild()).listEntry(uint16_t(n));
    FeatInfoRecord self{};
    self.kind = kUserDataPointerKind;
    self.value = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
    const int import =
        Component(lut).registerMethod("Import@i", &StageHandlerStub<Self, &Self::FileImport>, &self, 1, 3, lImport);
    Component(import)
        .setDocString("Currently this operation will support *.csv-files with ',' or ';' as separators only. For "
                      "'LUTMode = Direct' use one output value per line, for 'LUTMode = Interpolated' use one pair of "
                      "<inputValue><',' or ';'><outputValue>(e.g. 2;3) per line")
        .setLevel(1);
    BindHandler(lut, {lGamma, lGammaAlpha, lGammaStartThreshold, lGammaInverter}, gammaValue);
    BindHandler(lut, {lGammaMode}, gammaMode);
    BindHandler(lut, {lValueCount}, valueCount);
    BindHandler(lut, {lInputValues, lOutputValues}, interpolationValues);
  }
  BindHandler(list, {eEnable, eMode, eImplementation, eMappingHardware, eMappingSoftware}, m_handler);
  BindHandler(list, {eInterpolationMode}, interpolationMode);
}

int CImageProcFuncLUT::LUTNumberOf(int entryHandle) {
  const int owner = Component(entryHandle).owner();
  return owner == -1 ? -1 : int(uint32_t(owner) & 0xFFFFu);
}

void CImageProcFuncLUT::MarkForRecalculation(int entryHandle) {
  const int lut = LUTNumberOf(entryHandle);
  if (lut >= 0 && lut < kLUTCount) m_recalculate[size_t(lut)] = 1;
}

int CImageProcFuncLUT::PropertyChanged(int changedHandle) {
  return GuardedHandler("kz::CImageProcFuncLUT::PropertyChanged", [&] {
    const Component changed(changedHandle);
    const bool off = ReadInt(changed.listEntry(eEnable)) != 1;
    const bool hardware = ReadInt(changed.listEntry(eImplementation)) == kImplementationHardware;
    const unsigned mapping = unsigned(ReadInt(changed.listEntry(hardware ? eMappingHardware : eMappingSoftware)));
    SetHidden(changed.listEntry(eMode), off);
    const int mode = ReadInt(changed.listEntry(eMode));
    SetHidden(changed.listEntry(eInterpolationMode), mode != mInterpolated || off);
    SetHidden(changed.listEntry(eImplementation), off);
    SetHidden(changed.listEntry(eMappingHardware), !hardware || off);
    SetHidden(changed.listEntry(eMappingSoftware), hardware || off);
    const int luts = changed.listEntry(eLUTs);
    SetHidden(luts, off);
    const int inBits = int(mapping >> 16);
    const int outBits = int(mapping & 0xFFFFu);
    const int inCount = inBits > 0 && inBits < 31 ? 1 << inBits : 0;
    const int outMax = outBits > 0 && outBits < 31 ? (1 << outBits) - 1 : 0;
    for (int lut = Component(luts).firstChild(); lut != -1 && Component(lut).isValidHandle();
         lut = Component(lut).nextSibling()) {
      SetHidden(lut, off);
      const Component first(Component(lut).firstChild());
      Property(first.listEntry(lGammaStartThreshold)).writeInt(outMax, kValueIndexMax);
      Property direct(first.listEntry(lDirectValues));
      direct.writeInfo(kAttributeMaxCount, FEAT_REC_INT64, inCount);
      direct.setValueCount(inCount);
      direct.writeInt(outMax, kValueIndexMax);
      direct.writeInfo(kAttributeAllocatedCount, FEAT_REC_INT64, inCount);
      Property(first.listEntry(lValueCount)).writeInt(inCount, kValueIndexMax);
      Property(first.listEntry(lOutputValues)).writeInt(outMax, kValueIndexMax);
      Property(first.listEntry(lInputValues)).writeInt(inCount - 1, kValueIndexMax);
      const bool gammaMode = mode == mGamma;
      const bool interpolated = mode == mInterpolated;
      for (uint16_t e : {lGamma, lGammaAlpha, lGammaMode, lGammaInverter}) SetHidden(first.listEntry(e), !gammaMode);
      SetHidden(first.listEntry(lGammaStartThreshold),
                !gammaMode || ReadInt(first.listEntry(lGammaMode)) != kGammaModeLinearStart);
      for (uint16_t e : {lValueCount, lInputValues, lOutputValues}) SetHidden(first.listEntry(e), !interpolated);
      SetHidden(first.listEntry(lDirectValues), mode != mDirect);
      SetHidden(first.listEntry(lFileName), gammaMode);
      SetHidden(first.listEntry(lImport), gammaMode);
      if (gammaMode || interpolated) MarkForRecalculation(first.handle());
    }
  });
}

int CImageProcFuncLUT::GammaValueChanged(int changedHandle) {
  return GuardedHandler("kz::CImageProcFuncLUT::GammaValueChanged", [&] { MarkForRecalculation(changedHandle); });
}

int CImageProcFuncLUT::GammaModeChanged(int changedHandle) {
  return GuardedHandler("kz::CImageProcFuncLUT::GammaModeChanged", [&] {
    const Component changed(changedHandle);
    SetHidden(changed.listEntry(lGammaStartThreshold), ReadInt(changed.listEntry(lGammaMode)) != kGammaModeLinearStart);
    MarkForRecalculation(changedHandle);
  });
}

int CImageProcFuncLUT::InterpolationModeChanged(int changedHandle) {
  return GuardedHandler("kz::CImageProcFuncLUT::InterpolationModeChanged", [&] {
    const Component changed(changedHandle);
    if (ReadInt(changed.listEntry(eEnable)) == 1 && ReadInt(changed.listEntry(eMode)) == mInterpolated &&
        ReadInt(changed.listEntry(eImplementation)) == kImplementationHardware) {
      m_recalculate.fill(1);
    }
  });
}

int CImageProcFuncLUT::InterpolationValuesChanged(int changedHandle) {
  return GuardedHandler("kz::CImageProcFuncLUT::InterpolationValuesChanged",
                        [&] { MarkForRecalculation(changedHandle); });
}

int CImageProcFuncLUT::InterpolationValueCountChanged(int changedHandle) {
  return GuardedHandler("kz::CImageProcFuncLUT::InterpolationValueCountChanged", [&] {
    const Component changed(changedHandle);
    const int count = ReadInt(changed.listEntry(lValueCount));
    for (uint16_t e : {lOutputValues, lInputValues}) {
      Property values(changed.listEntry(e));
      values.writeInfo(kAttributeMaxCount, FEAT_REC_INT64, count);
      values.setValueCount(count);
      values.writeInfo(kAttributeAllocatedCount, FEAT_REC_INT64, count);
    }
    MarkForRecalculation(changedHandle);
  });
}

int CImageProcFuncLUT::FileImport(int) { return kImportNotAvailable; }

}  // namespace kz
