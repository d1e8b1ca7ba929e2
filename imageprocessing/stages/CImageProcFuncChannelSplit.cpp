/*
 * Rearranges the channels of a multi-channel image into a single-channel buffer, or extracts one
 * of them, as set in the "ChannelSplit" list. The constructor publishes that list and then binds a
 * handler that keeps the visible entries in step with the switch and the mode. Prepare replaces
 * the base's version, because the filter must know its input format and mode before it is
 * activated. It then changes the request's current format, so the stages behind this one prepare
 * for the mono result.
 */
#include "imageprocessing/stages/CImageProcFuncChannelSplit.h"

#include "driver/CProcHead.h"
#include "driver/PixelFormat.h"
#include "imageprocessing/filters/MonoFormats.h"

namespace kz {

namespace {

// Used to publish the list, to place the switch and to read the settings in Prepare; all three
// must name the same position.
constexpr uint16_t kListPosition = 24;
enum Entry : uint16_t { eEnable = 0, eMode = 1, eChannelIndex = 2, eDeinterlace = 3 };
// Must equal the value of "ExtractSingle" in the ChannelSplitMode dictionary.
constexpr int kModeExtractSingle = 2;

// The mode and channel index are created hidden, matching a switch that starts at Off. The mode is
// handled as well as the switch, since the channel index is shown or hidden by it.
StageEntry stageList() {
    return {.position = kListPosition,
            .name = "ChannelSplit",
            .kind = StageEntry::List,
            .flags = 3,
            .doc =
                "Features of this filter will allow to re-arrange pixel data of various multi-channel "
                "formats into a "
                "single channel buffer",
            .level = 1,
            .entries = {
                {.position = eEnable,
                 .name = "ChannelSplitEnable",
                 .values = {0},
                 .dictionary = {{"On", 1}, {"Off", 0}},
                 .doc = "Enables the filter",
                 .level = 1,
                 .representation = kRepresentationOnOff,
                 .handled = true},
                {.position = eMode,
                 .name = "ChannelSplitMode",
                 .flags = kStageFlagsHidden,
                 .values = {0},
                 .dictionary = {{"Vertical", 0}, {"Horizontal", 1}, {"ExtractSingle", 2}},
                 .doc = "Defines the way the data will be processed. In 'Vertical' mode the channels will be "
                        "re-arranged "
                        "one after the other thus the resulting image will have the same width but 'channel "
                        "count' times "
                        "more lines then the input image. In 'Horizontal' mode, the resulting image will "
                        "have the same "
                        "height but 'channel count' times more pixels per line. In 'ExtractSingle' only one "
                        "selectable "
                        "channel will be extracted and forwarded.",
                 .level = 1,
                 .handled = true},
                {.position = eChannelIndex,
                 .name = "ChannelSplitChannelIndex",
                 .flags = kStageFlagsHidden,
                 .values = {0},
                 .minimum = 0,
                 .maximum = 3,
                 .doc = "If 'ChannelSplitMode' is set to 'ExtractSingle' this property will define which "
                        "channel shall be "
                        "extracted.",
                 .level = 1},
                {.position = eDeinterlace,
                 .name = "ChannelSplitDeinterlaceEnable",
                 .values = {0},
                 .dictionary = {{"On", 1}, {"Off", 0}},
                 .doc = "Enables deinterlacing within this filter. If Active odd and even lines within the "
                        "image will also "
                        "be split(for Bayer data every 2 lines will be considered to belong to one frame)",
                 .level = 1,
                 .representation = kRepresentationOnOff},
            }};
}

}  // namespace

CImageProcFuncChannelSplit::CImageProcFuncChannelSplit(CDriver& driver)
    : CImageProcFunc(driver, "ChannelSplit") {
    m_switch = {sslImageProcessing, kListPosition, eEnable};
    // Published with handler -1, so the `handled` marks attach nothing yet; BindHandler below
    // connects the two entries once the handler is registered.
    const int list = PublishStageList(sslImageProcessing, stageList(), -1);
    m_handler = RegisterHandler(
        "ChannelSplitPropertyChangedHandler@ii",
        &StageHandlerStub<CImageProcFuncChannelSplit, &CImageProcFuncChannelSplit::PropertyChanged>);
    BindHandler(list, {eEnable, eMode}, m_handler);
}

// Each data object gets a filter of its own, so requests prepared with different modes don't
// disturb each other.
std::unique_ptr<CFuncObj::CFuncObjData> CImageProcFuncChannelSplit::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltChannelSplit>());
    return data;
}

// Calls CFuncObj::Prepare directly, since the base stage's version would activate the filter
// before the predecessors have fixed the current format. If a predecessor fails, the filter keeps
// its previous active state.
int CImageProcFuncChannelSplit::Prepare(CProcHead& request) {
    auto* const filter = static_cast<CFltChannelSplit*>(FilterOf(GetData(request.GetRequestNr())));
    // Only the value 1 activates the stage; Off and a missing switch (-1) both leave it inactive.
    const bool active = filter && ReadSwitch(request) == 1;
    if (active) {
        std::vector<int> before;
        FilterSupportedFormats(request, filter->GetSupportedFormats(), before);
    }
    const int result = CFuncObj::Prepare(request);
    if (result != 0 || !filter)
        return result;
    PrepareRecord& record = request.GetPrepareRecord();
    if (active) {
        const int first = request.GetImageProcessingFirstEntry();
        const auto value = [&](uint16_t entry) {
            return ReadInt(StageListEntry(first, kListPosition, entry));
        };
        // Everything the buffer count depends on is this request's before the filter is asked for it.
        filter->SetInputFormat(record.currentFormat);
        filter->SetDeinterlace(value(eDeinterlace) == 1);
        filter->SetChannelIndex(value(eChannelIndex));
        filter->SetMode(uint32_t(value(eMode)));
    }
    // Also reached when the stage is inactive, to switch off a filter that an earlier request left
    // active.
    if (filter->SetActive(active))
        request.SetUserBufferDeferralCount(request.GetUserBufferDeferralCount() + 1);
    // Must follow SetInputFormat, which needs the format before it is replaced. The successors
    // then see the mono format chosen for the incoming one: a three-channel input is passed on as
    // mono. A format that findPixelFormat doesn't know stays unchanged.
    if (active && findPixelFormat(record.currentFormat) != nullptr) {
        record.currentFormat = monoFormatForBitDepth(record.currentFormat);
    }
    return 0;
}

// Bound to both the switch and the mode; either handle works, as the entries are looked up by
// position in their common list. With the switch On, mode 2 shows the channel index, while modes 0
// and 1 hide it. With the switch Off, all three entries are hidden whatever the mode.
int CImageProcFuncChannelSplit::PropertyChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncChannelSplit::PropertyChanged", [&] {
        const Component changed(changedHandle);
        const bool off = ReadInt(changed.listEntry(eEnable)) == 0;
        const bool single = ReadInt(changed.listEntry(eMode)) == kModeExtractSingle;
        SetHidden(changed.listEntry(eMode), off);
        SetHidden(changed.listEntry(eChannelIndex), off || !single);
        SetHidden(changed.listEntry(eDeinterlace), off);
    });
}

}  // namespace kz
