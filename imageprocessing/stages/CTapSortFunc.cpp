#include "imageprocessing/stages/CTapSortFunc.h"

namespace kz {

namespace {

constexpr uint16_t kListPosition = 5;
constexpr uint16_t kEnable = 0;

}  // namespace

CTapSortFunc::CTapSortFunc(CDriver& driver) : CImageProcFunc(driver, "TapSort") {
  m_switch = {sslImageProcessing, kListPosition, kEnable};
  PublishStageList(sslImageProcessing,
                   {.position = kListPosition,
                    .name = "TapSort",
                    .kind = StageEntry::List,
                    .flags = 3,
                    .doc = "Features of this filter will allow to re-arrange data from multi-tap image sources",
                    .entries = {{.position = kEnable, .name = "TapSortEnable", .values = {1},
                                 .dictionary = {{"Off", 0}, {"On", 1}}, .doc = "Enables the filter",
                                 .representation = kRepresentationOnOff}}},
                   -1);
}

}  // namespace kz
