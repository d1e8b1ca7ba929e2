#include "imageprocessing/stages/CImageProcFuncMirror.h"

#include "driver/PixelFormat.h"

namespace kz {

namespace {

constexpr uint16_t kDeprecatedModePosition = 8;
constexpr uint16_t kListPosition = 9;
enum Entry : uint16_t { eOperationMode = 0, eModeGlobal = 1, eChannels = 2 };
constexpr int kModeFlags = 0x27;
constexpr int kChannelCount = 3;
constexpr int kGlobal = 0;
constexpr int kChannelBased = 1;

StageEntry modeProperty(uint16_t position, const char* name, const char* doc) {
  return {.position = position,
          .name = name,
          .flags = kModeFlags,
          .values = {0},
          .dictionary = {{"Off", 0}, {"TopDown", 1}, {"LeftRight", 2}},
          .doc = doc};
}

StageEntry stageList() {
  StageEntry channels{.position = eChannels,
                      .name = "MirrorChannels",
                      .kind = StageEntry::List,
                      .flags = 7,
                      .listReserved = 3,
                      .doc = "Contains features that can be configured per channel of the input image"};
  for (int c = 0; c < kChannelCount; ++c) {
    channels.entries.push_back(channelList(
        c, false, 1, 0,
        {modeProperty(0, "MirrorMode", "Defines the mirror mode to be applied to this channel of the image")}));
  }
  return {.position = kListPosition,
          .name = "Mirror",
          .kind = StageEntry::List,
          .flags = 3,
          .doc = "Features of this filter will allow to flip channels of an image vertically and/or horizontally",
          .entries = {
              {.position = eOperationMode, .name = "MirrorOperationMode", .values = {0},
               .dictionary = {{"Global", 0}, {"ChannelBased", 1}},
               .doc = "When set to global, 'MirrorModeGlobal' will be applied to ALL channels of the image, when set "
                      "to 'ChannelBased' each channel of the image get have a different mirror mode."},
              modeProperty(eModeGlobal, "MirrorModeGlobal",
                           "Defines the global mirror mode to be applied to all channels of the image"),
              channels,
          }};
}

}  // namespace

CImageProcFuncMirror::CImageProcFuncMirror(CDriver& driver)
    : CImageProcFunc(driver, "Mirror"), m_workLayout(kzKESTO::acquire::ibpfMono8) {
  m_switch = {sslImageProcessing, kListPosition, eOperationMode};
  StageEntry deprecated = modeProperty(
      kDeprecatedModePosition, "MirrorMode",
      "This feature has been declared deprecated. Use the features grouped under the list 'Mirror' instead");
  deprecated.hidden = true;
  CreateEntries(TemplateStageParent(sslImageProcessing), {deprecated}, -1);
  m_handler = RegisterHandler("MirrorOperationModeHandler@ii",
                              &StageHandlerStub<CImageProcFuncMirror, &CImageProcFuncMirror::MirrorOperationModeChanged>);
  const int list = PublishStageList(sslImageProcessing, stageList(), -1);
  BindHandler(list, {eOperationMode}, m_handler);
}

int CImageProcFuncMirror::MirrorOperationModeChanged(int changedHandle) {
  return GuardedHandler("kz::CImageProcFuncMirror::MirrorOperationModeChanged", [&] {
    const int v = ReadInt(changedHandle);
    if (v != kGlobal && v != kChannelBased) return;
    // The channel lists, their lists and their entries.
    SetHidden(Component(changedHandle).listEntry(eChannels), v == kGlobal, 2);
    SetHidden(Component(changedHandle).listEntry(eModeGlobal), v == kChannelBased);
  });
}

}  // namespace kz
