/*
 * Prepares the reduction or re-arrangement of small pixel windows into a single-channel image,
 * which CFltPolarizedDataExtraction carries out. The constructor publishes the settings list and
 * binds two handlers: one shows or hides entries to suit the switch and the mode, the other fits
 * the range of the channel index to the window size. For each request, Prepare reads the switch,
 * lets the base class prepare, and then hands the filter its input format and one block of
 * parameters. Last, it replaces the request's current format with a mono one, so whatever reads
 * the record afterwards sees the filter's output format.
 */
#include "imageprocessing/stages/CImageProcFuncPolarizedDataExtraction.h"

#include "driver/CProcHead.h"
#include "driver/PixelFormat.h"
#include "foundation/Property.h"
#include "imageprocessing/filters/MonoFormats.h"

#include <vector>

namespace kz {

namespace {

constexpr uint16_t kListPosition = 7;
// Positions inside the list, used to declare the entries, to bind the handlers and to read the
// values. They must stay in step with stageList.
enum Entry : uint16_t {
    eEnable = 0,
    eMode = 1,
    eWindowWidth = 2,
    eWindowHeight = 3,
    eChannelIndex = 4,
    eInterpolationMode = 5,
    eLowerLimit = 6,
    eUpperLimit = 7,
};
constexpr int kFlags = 0x17;
// This and the next constant repeat numbers from the mode dictionary in stageList, and
// PropertyChanged compares the stored mode with them. Renumbering a mode there means changing it
// here as well.
constexpr int kModeExtractSingle = 2;
constexpr int kModeMeanValue = 4;

// The defaults of three entries belong together: a window of 2 by 2 has four pixels, so the
// channel index starts with a maximum of 3. WindowChanged applies the same rule when the width or
// height changes. The mode numbers reach the filter unchanged through Prepare, so they have to be
// the ones the filter understands.
StageEntry stageList() {
    return {
        .position = kListPosition,
        .name = "PolarizedDataExtraction",
        .kind = StageEntry::List,
        .flags = 3,
        .doc =
            "Features of this filter will allow to extract or re-arrange pixel data of various multi-channel "
            "formats "
            "as well as from image sensors fitted with polarization filters into a single channel buffer",
        .entries = {
            {.position = eEnable,
             .name = "PolarizedDataExtractionEnable",
             .values = {0},
             .dictionary = {{"On", 1}, {"Off", 0}},
             .doc = "Enables the filter",
             .representation = kRepresentationOnOff},
            {.position = eMode,
             .name = "PolarizedDataExtractionMode",
             .flags = kFlags,
             .values = {0},
             .dictionary = {{"Vertical", 0},
                            {"Horizontal", 1},
                            {"ExtractSingle", 2},
                            {"MinimumValue", 3},
                            {"MeanValue", 4},
                            {"2By2", 5},
                            {"DegreeOfPolarization", 7},
                            {"AngleOfPolarization", 6},
                            {"PseudoColorRepresentation", 8}},
             .doc =
                 "Defines the way the data will be processed. In 'Vertical' mode the channels will be "
                 "re-arranged one "
                 "after the other thus the resulting image will have a reduced width but 'window width' "
                 "times more "
                 "lines then the input image. In 'Horizontal' mode, the resulting image will have a reduced "
                 "height "
                 "but 'window height' times more pixels per line. In 'ExtractSingle' only one selectable "
                 "pixel from "
                 "a user defined window will be extracted and forwarded. In 'MinimumValue' the pixel with "
                 "the "
                 "minimum value from a user defined window will be extracted an forwarded. In 'MeanValue' "
                 "mode the "
                 "mean value of all pixels within certain limits will be calculated and forwarded from a "
                 "user "
                 "defined window. In '2By2' mode the resulting image will have the same dimensions as the "
                 "input "
                 "image but the pixels of a 2 by 2 region will be rearranged into 2 by 2 macro blocks. In "
                 "'DegreeOfPolarization' mode the degree of the polarization in the image is visualized. In "
                 "'AngleOfPolarization' mode the angle of the polarization in the image is visualized. In "
                 "'PseudoColorRepresentation' mode the degree and the angle of the polarization in the image "
                 "are "
                 "used to generate a pseudo-color image to visualize the degree and angle of the "
                 "polarization in "
                 "the image. "},
            {.position = eWindowWidth,
             .name = "PolarizedDataExtractionWindowWidth",
             .flags = kFlags,
             .values = {2},
             .minimum = 1,
             .maximum = 4,
             .doc = "Defines the width of the window to be considered as a single region. For modes working "
                    "with a "
                    "fixed window width this property will be invisible."},
            {.position = eWindowHeight,
             .name = "PolarizedDataExtractionWindowHeight",
             .flags = kFlags,
             .values = {2},
             .minimum = 1,
             .maximum = 4,
             .doc = "Defines the height of the window to be considered as a single region. For modes working "
                    "with a "
                    "fixed window height this property will be invisible."},
            {.position = eChannelIndex,
             .name = "PolarizedDataExtractionChannelIndex",
             .flags = 0x117,
             .values = {0},
             .minimum = 0,
             .maximum = 3,
             .extra = 0,
             .doc = "If 'PolarizedDataExtractionMode' is set to 'ExtractSingle' this property will define "
                    "which pixel "
                    "from a given window(default: 2 by 2) shall be extracted."},
            {.position = eInterpolationMode,
             .name = "PolarizedDataExtractionInterpolationMode",
             .flags = kFlags,
             .values = {0},
             .dictionary = {{"Off", 0}, {"Linear", 1}},
             .doc = "Defines the interpolation mode for the data extraction. Everything different from 'Off' "
                    "will "
                    "result in a larger output image. Interpolation will be applied to a "
                    "'PolarizedDataExtractionWindow' of 2 by 2 only."},
            {.position = eLowerLimit,
             .name = "PolarizedDataExtractionLowerLimit",
             .flags = kFlags,
             .values = {0},
             .minimum = 0,
             .maximum = 65535,
             .doc = "If 'PolarizedDataExtractionMode' is set to 'MeanValue' this property will define the "
                    "minimum "
                    "value for a pixel to be taken into account for the mean calculation."},
            {.position = eUpperLimit,
             .name = "PolarizedDataExtractionUpperLimit",
             .flags = kFlags,
             .values = {255},
             .minimum = 0,
             .maximum = 65535,
             .doc = "If 'PolarizedDataExtractionMode' is set to 'MeanValue' this property will define the "
                    "maximum "
                    "value for a pixel to be taken into account for the mean calculation."},
        }};
}

}  // namespace

CImageProcFuncPolarizedDataExtraction::CImageProcFuncPolarizedDataExtraction(CDriver& driver)
    : CImageProcFunc(driver, "PolarizedDataExtraction"), m_workLayout(kzKESTO::acquire::ibpfMono8) {
    m_switch = {sslImageProcessing, kListPosition, eEnable};
    // The list has to exist before the handlers can be bound, since BindHandler takes the handle
    // returned here.
    const int list = PublishStageList(sslImageProcessing, stageList(), -1);
    m_handler = RegisterHandler("PolarizedDataExtractionPropertyChangedHandler@ii",
                                &StageHandlerStub<CImageProcFuncPolarizedDataExtraction,
                                                  &CImageProcFuncPolarizedDataExtraction::PropertyChanged>);
    const int windowHandler =
        RegisterHandler("PolarizedDataExtractionWindowChangedHandler@ii",
                        &StageHandlerStub<CImageProcFuncPolarizedDataExtraction,
                                          &CImageProcFuncPolarizedDataExtraction::WindowChanged>);
    // Visibility and index range have separate handlers, so a new window size touches only the
    // maximum of the index, and a new mode touches only what is shown.
    BindHandler(list, {eEnable, eMode, eInterpolationMode}, m_handler);
    BindHandler(list, {eWindowWidth, eWindowHeight}, windowHandler);
}

std::unique_ptr<CFuncObj::CFuncObjData> CImageProcFuncPolarizedDataExtraction::CreateData() {
    auto data = std::make_unique<CData>();
    // Prepare casts the request's filter back to this type without a check, so the data must be
    // given this filter and no other.
    AdoptFilter(*data, std::make_unique<CFltPolarizedDataExtraction>(&m_workLayout));
    return data;
}

int CImageProcFuncPolarizedDataExtraction::Prepare(CProcHead& request) {
    auto* const filter = static_cast<CFltPolarizedDataExtraction*>(FilterOf(GetData(request.GetRequestNr())));
    // Only the value 1, On, activates the filter; any other result of the switch leaves the image
    // format untouched.
    const bool active = ReadSwitch(request) == 1;
    if (active) {
        std::vector<int> before;
        // Comes before CFuncObj::Prepare so that the formats the filter can take are already in
        // place when the base class prepares. An inactive filter sets no such limit.
        FilterSupportedFormats(request, filter->GetSupportedFormats(), before);
    }
    const int result = CFuncObj::Prepare(request);
    // On failure the filter keeps its earlier state and the request's format is not changed by
    // this stage.
    if (result != 0)
        return result;
    // Runs before the early return below, so that switching the feature off also reaches a filter
    // left active by an earlier run of the same request data. The deferral count grows by one only
    // where SetActive returns true.
    if (filter->SetActive(active))
        request.SetUserBufferDeferralCount(request.GetUserBufferDeferralCount() + 1);
    if (!active)
        return 0;
    auto& record = request.GetPrepareRecord();
    // The record still holds the incoming format here. This must precede the assignment at the end
    // of the method, which overwrites it with the output format.
    filter->SetInputFormat(record.currentFormat);
    const int first = request.GetImageProcessingFirstEntry();
    const auto value = [&](uint16_t entry) { return ReadInt(StageListEntry(first, kListPosition, entry)); };
    const int w = value(eWindowWidth);
    const int c = value(eChannelIndex);
    const int upper = value(eUpperLimit);
    const int lower = value(eLowerLimit);
    const int h = value(eWindowHeight);
    const int interpolation = value(eInterpolationMode);
    const int mode = value(eMode);
    // The store keeps the width at 1 or more; an empty one reaches the filter, which refuses it.
    const int column = w > 0 ? c % w : 0;
    const int row = w > 0 ? c / w : 0;
    // The block is filled by position and all its values are plain integers, so two swapped values
    // would still compile. The index itself is not passed, only the column and row made from it.
    filter->SetParameterBlock({mode, interpolation, w, h, column, row, lower, upper});
    // Picks the mono format from the bit depth of the incoming one, as the filter delivers a
    // single channel.
    record.currentFormat = monoFormatForBitDepth(record.currentFormat);
    return 0;
}

// Works from any entry of the list, because the others are looked up through the changed one. With
// the switch off, all five entries handled here are hidden. With it on, mode 4 shows both limits
// and hides interpolation and channel index, while mode 2 shows those two and hides the limits.
int CImageProcFuncPolarizedDataExtraction::PropertyChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncPolarizedDataExtraction::PropertyChanged", [&] {
        const Component changed(changedHandle);
        const bool off = ReadInt(changed.listEntry(eEnable)) == 0;
        const int m = ReadInt(changed.listEntry(eMode));
        SetHidden(changed.listEntry(eMode), off);
        // Relies on the numbering of the modes: Vertical, Horizontal and ExtractSingle are 0 to 2
        // and offer interpolation, and the higher ones do not. A new mode that supports it needs a
        // change to this test.
        SetHidden(changed.listEntry(eInterpolationMode), off || m > kModeExtractSingle);
        SetHidden(changed.listEntry(eChannelIndex), off || m != kModeExtractSingle);
        SetHidden(changed.listEntry(eLowerLimit), off || m != kModeMeanValue);
        SetHidden(changed.listEntry(eUpperLimit), off || m != kModeMeanValue);
    });
}

// Keeps the largest channel index at the number of window pixels minus 1. A window of 3 by 2 has 6
// pixels, so the maximum becomes 5; the largest window, 4 by 4, gives 15.
int CImageProcFuncPolarizedDataExtraction::WindowChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncPolarizedDataExtraction::WindowChanged", [&] {
        const Component changed(changedHandle);
        const int pixels =
            ReadInt(changed.listEntry(eWindowWidth)) * ReadInt(changed.listEntry(eWindowHeight));
        Property index(changed.listEntry(eChannelIndex));
        // Both calls address the entry's maximum through kValueIndexMax, not its current value.
        // The maximum is written only if it differs, so swapping a 2 by 3 window for a 3 by 2 one
        // needs no write once both values are set.
        if (pixels != index.readInt(kValueIndexMax) + 1)
            index.writeInt(pixels - 1, kValueIndexMax);
    });
}

}  // namespace kz
