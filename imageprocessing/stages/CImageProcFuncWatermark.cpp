/*
 * Publishes the settings of a stage that draws a watermark into the image and hands them to a
 * CFltWatermark. The constructor registers the change handler and puts the list into the image
 * processing settings; CreateData supplies a data object with its own filter. For a request,
 * ConfigureFilter reads the values from that request's settings and sets the filter up before the
 * image is processed. PropertyChanged works on the settings side alone: it shows or hides entries
 * and does not touch a filter.
 */
#include "imageprocessing/stages/CImageProcFuncWatermark.h"

#include "driver/CProcHead.h"
#include "foundation/Property.h"

#include <algorithm>
#include <vector>

namespace kz {

namespace {

// The switch, the published list and the reads in ConfigureFilter all find the list by this
// position, so it has to stay the same for the three of them.
constexpr uint16_t kListPosition = 25;
// The numbers serve both as positions in the published list and as lookup keys in ConfigureFilter
// and PropertyChanged.
enum Entry : uint16_t {
    eEnable = 0,
    eLayout = 1,
    ePositionMode = 2,
    ePositionUserX = 3,
    ePositionUserY = 4,
    eColorMode = 5,
    eColorUser = 6,
    eThicknessMode = 7,
    eThicknessUser = 8,
};
// These three repeat the values of "User" in the mode dictionaries of stageList and have to change
// together with them. The colour mode has "Inverted" in between, so its User value is 2 and not 1.
constexpr int kPositionUser = 1;
constexpr int kColorUser = 2;
constexpr int kThicknessUser = 1;
constexpr int kIntMax = 2147483647;

// The entries marked as handled are the four that PropertyChanged reads to decide what is visible:
// the switch and the position, colour and thickness modes. The layout and the user values decide
// nothing there and carry no mark.
StageEntry stageList() {
    return {
        .position = kListPosition,
        .name = "WatermarkGenerator",
        .kind = StageEntry::List,
        .flags = 3,
        .doc = "Features of this filter will allow to add a watermark to an image",
        .level = 1,
        .entries = {
            {.position = eEnable,
             .name = "WatermarkEnable",
             .values = {0},
             .dictionary = {{"On", 1}, {"Off", 0}},
             .doc = "Enables the filter",
             .level = 1,
             .representation = kRepresentationOnOff,
             .handled = true},
            {.position = eLayout,
             .name = "WatermarkLayout",
             .values = {0},
             .dictionary = {{"Cross-hair", 0}},
             .doc = "Allows the selection of the layout for the watermark to be added to the image",
             .level = 1},
            {.position = ePositionMode,
             .name = "WatermarkPositionMode",
             .values = {0},
             .dictionary = {{"Centered", 0}, {"User", 1}},
             .doc = "Allows the selection of the position for the watermark to be added to the image",
             .level = 1,
             .handled = true},
            {.position = ePositionUserX,
             .name = "WatermarkPositionUserX",
             .values = {0},
             .minimum = 0,
             .maximum = kIntMax,
             .doc =
                 "When 'WatermarkPositionMode' is set to 'User' this property defines the X-position of the "
                 "watermark",
             .level = 1},
            {.position = ePositionUserY,
             .name = "WatermarkPositionUserY",
             .values = {0},
             .minimum = 0,
             .maximum = kIntMax,
             .doc =
                 "When 'WatermarkPositionMode' is set to 'User' this property defines the Y-position of the "
                 "watermark",
             .level = 1},
            {.position = eColorMode,
             .name = "WatermarkColorMode",
             .values = {0},
             .dictionary = {{"Standard", 0}, {"Inverted", 1}, {"User", 2}},
             .doc = "This property defines how the watermark is generated. 'Standard' will add 25% of the "
                    "current pixel "
                    "formats value range to each pixel belonging to the watermark(this can result in "
                    "clipping effects), "
                    "'Inverted' will invert all pixels in the image belonging to the watermark and 'User' "
                    "will replace "
                    "all pixels by a user defined value",
             .level = 1,
             .handled = true},
            {.position = eColorUser,
             .name = "WatermarkColorUser",
             .flags = 0x47,
             .format = "0x%04x",
             .values = {0},
             .minimum = 0,
             .maximum = 65535,
             .doc = "This property defines a custom intensity per channel for the watermark. Values larger "
                    "than the max. "
                    "value of the corresponding channel will get truncated",
             .level = 1,
             .count = 4},
            {.position = eThicknessMode,
             .name = "WatermarkThicknessMode",
             .values = {0},
             .dictionary = {{"Standard", 0}, {"User", 1}},
             .doc = "Allows the selection of the thickness for the watermark to be added to the image",
             .level = 1,
             .handled = true},
            {.position = eThicknessUser,
             .name = "WatermarkThicknessUser",
             .values = {1},
             .minimum = 1,
             .maximum = 500,
             .doc = "When 'WatermarkThicknessMode' is set to 'User' this property defines the thickness of "
                    "the watermark",
             .level = 1},
        }};
}

}  // namespace

CImageProcFuncWatermark::CImageProcFuncWatermark(CDriver& driver)
    : CImageProcFunc(driver, "WatermarkGenerator") {
    m_switch = {sslImageProcessing, kListPosition, eEnable};
    // Registered before the list is published, because PublishStageList takes the resulting
    // handle.
    m_handler = RegisterHandler(
        "WatermarkPropHandler@ii",
        &StageHandlerStub<CImageProcFuncWatermark, &CImageProcFuncWatermark::PropertyChanged>);
    PublishStageList(sslImageProcessing, stageList(), m_handler);
}

std::unique_ptr<CFuncObj::CFuncObjData> CImageProcFuncWatermark::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltWatermark>());
    return data;
}

bool CImageProcFuncWatermark::IsActiveFor(CProcHead& request) {
    return ReadSwitch(request) == 1;
}

int CImageProcFuncWatermark::ConfigureFilter(CProcHead& request, CFuncObjData&, CFltBase& filter) {
    auto& watermark = static_cast<CFltWatermark&>(filter);
    // The watermark changes pixel values but not the pixel format, so the output format is the one
    // that reaches this stage.
    watermark.SetOutputFormat(request.GetPrepareRecord().currentFormat);
    const int first = request.GetImageProcessingFirstEntry();
    // Looks an entry up below the request's own first entry, so the values come from the setting
    // this request uses. For example, value(eThicknessUser) reads entry 8 of the list at position
    // 25.
    const auto value = [&](uint16_t entry) { return ReadInt(StageListEntry(first, kListPosition, entry)); };
    watermark.SetLayout(value(eLayout));
    watermark.SetPositionMode(value(ePositionMode));
    watermark.SetUserPosition(value(ePositionUserX), value(ePositionUserY));
    const int colorMode = value(eColorMode);
    watermark.SetColorMode(colorMode);
    // The colours are read and passed on in User mode alone; in the other modes SetUserColor is
    // not called and the filter keeps what it had.
    if (colorMode == kColorUser) {
        const Property colors(StageListEntry(first, kListPosition, eColorUser));
        // The clamp matters because a negative count turned into size_t would ask for an enormous
        // vector. With the four values published above, the loop fills indices 0 to 3 in channel
        // order.
        std::vector<int32_t> values(size_t(std::max(colors.valueCount(), 0)));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = colors.readInt(int32_t(i));
        watermark.SetUserColor(values);
    }
    const int thicknessMode = value(eThicknessMode);
    watermark.SetThicknessMode(thicknessMode);
    // Outside User mode the stored thickness is ignored: with 20 stored and the mode at Standard
    // the filter gets 1, with the mode at User it gets 20.
    watermark.SetThickness(thicknessMode == kThicknessUser ? value(eThicknessUser) : 1);
    return 0;
}

// Finds the other entries through the changed one, so it acts on the list in which the change
// happened. Switching off hides everything but the switch. While on, the modes are visible and a
// user value appears when its mode is User: with position User and colour Standard, X and Y are
// shown and the colour is hidden.
int CImageProcFuncWatermark::PropertyChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncWatermark::PropertyChanged", [&] {
        const Component changed(changedHandle);
        const bool off = ReadInt(changed.listEntry(eEnable)) == 0;
        for (uint16_t e : {eLayout, ePositionMode, eColorMode, eThicknessMode})
            SetHidden(changed.listEntry(e), off);
        // X and Y share one condition, and the mode is not read at all while the stage is off.
        const bool hidePosition = off || ReadInt(changed.listEntry(ePositionMode)) != kPositionUser;
        SetHidden(changed.listEntry(ePositionUserX), hidePosition);
        SetHidden(changed.listEntry(ePositionUserY), hidePosition);
        SetHidden(changed.listEntry(eColorUser), off || ReadInt(changed.listEntry(eColorMode)) != kColorUser);
        SetHidden(changed.listEntry(eThicknessUser),
                  off || ReadInt(changed.listEntry(eThicknessMode)) != kThicknessUser);
    });
}

}  // namespace kz
