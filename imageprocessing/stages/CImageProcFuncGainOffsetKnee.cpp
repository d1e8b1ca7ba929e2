/*
 * Publishes the settings list of the gain and offset stage and carries its values into a
 * CFltGainOffsetKnee filter. The constructor registers the change handler and publishes the list,
 * and CreateData makes a data object with a filter of its own. For a request, IsActiveFor reads
 * the switch and ConfigureFilter copies the master offset and four channel pairs from that
 * request's settings into the filter. The entry positions tie both halves together: settings are
 * found again by the position under which they were published.
 */
#include "imageprocessing/stages/CImageProcFuncGainOffsetKnee.h"

#include "driver/CProcHead.h"
#include "foundation/Property.h"

#include <array>

namespace kz {

namespace {

constexpr uint16_t kListPosition = 6;
// These values serve both as published positions and as lookup keys in ConfigureFilter and
// PropertyChanged, so a changed number moves the setting for both sides at once.
enum Entry : uint16_t { eEnable = 0, eMasterOffset = 1, eChannels = 2 };
constexpr int kChannelCount = 4;

// Builds the description from the inside out: the channel list is filled first, then placed as the
// last entry of the stage list. Only the Enable entry sets the handled mark, which fits
// PropertyChanged, since that handler does nothing but hide or show the other two entries.
StageEntry stageList() {
    StageEntry channels{
        .position = eChannels,
        .name = "GainOffsetKneeChannels",
        .kind = StageEntry::List,
        .flags = 7,
        .listReserved = 4,
        .doc =
            "Defines the channel to which the different gains, offsets and knee points should be "
            "applied to",
        .level = 1};
    // Each channel gets the same two entries, Gain at position 0 and Offset_pc at position 1.
    // ConfigureFilter reads them back by these bare numbers, so a reordering here must be repeated
    // there.
    for (int c = 0; c < kChannelCount; ++c) {
        channels.entries.push_back(channelList(c, true, 2, 1,
                                               {{.position = 0,
                                                 .name = "Gain",
                                                 .kind = StageEntry::Double,
                                                 .format = "%.4f",
                                                 .values = {1},
                                                 .minimum = 0,
                                                 .maximum = 10,
                                                 .step = 0.0625,
                                                 .level = 1},
                                                {.position = 1,
                                                 .name = "Offset_pc",
                                                 .kind = StageEntry::Double,
                                                 .format = "%.2f %%",
                                                 .values = {0},
                                                 .minimum = -100,
                                                 .maximum = 100,
                                                 .step = 0.05,
                                                 .level = 1}}));
    }
    return {.position = kListPosition,
            .name = "GainOffsetKnee",
            .kind = StageEntry::List,
            .flags = 3,
            .doc =
                "Features of this filter will allow to apply different gains, offsets and knee points to all "
                "channels of an image",
            .level = 1,
            .entries = {
                {.position = eEnable,
                 .name = "GainOffsetKneeEnable",
                 .values = {0},
                 .dictionary = {{"On", 1}, {"Off", 0}},
                 .doc = "Enables the filter",
                 .level = 1,
                 .representation = kRepresentationOnOff,
                 .handled = true},
                {.position = eMasterOffset,
                 .name = "GainOffsetKneeMasterOffset_pc",
                 .kind = StageEntry::Double,
                 .format = "%.2f %%",
                 .values = {0},
                 .minimum = -100,
                 .maximum = 100,
                 .step = 0.05,
                 .doc = "Defines the master offset(in percent) of this filter",
                 .level = 1},
                channels,
            }};
}

}  // namespace

CImageProcFuncGainOffsetKnee::CImageProcFuncGainOffsetKnee(CDriver& driver)
    : CImageProcFunc(driver, "GainOffsetKnee") {
    m_switch = {sslImageProcessing, kListPosition, eEnable};
    // The handler has to be registered before the list is published, because PublishStageList
    // takes its handle.
    m_handler = RegisterHandler(
        "GainOffsetKneePropHandler@ii",
        &StageHandlerStub<CImageProcFuncGainOffsetKnee, &CImageProcFuncGainOffsetKnee::PropertyChanged>);
    PublishStageList(sslImageProcessing, stageList(), m_handler);
}

std::unique_ptr<CFuncObj::CFuncObjData> CImageProcFuncGainOffsetKnee::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltGainOffsetKnee>());
    return data;
}

bool CImageProcFuncGainOffsetKnee::IsActiveFor(CProcHead& request) {
    return ReadSwitch(request) == 1;
}

int CImageProcFuncGainOffsetKnee::ConfigureFilter(CProcHead& request, CFuncObjData&, CFltBase& filter) {
    auto& gain = static_cast<CFltGainOffsetKnee&>(filter);
    const int first = request.GetImageProcessingFirstEntry();
    // Gain 1 and offset 0 are the neutral values. A channel that the walk below does not reach
    // keeps them, so the filter still receives four complete pairs.
    std::array<double, kChannelCount> gains{1, 1, 1, 1};
    std::array<double, kChannelCount> offsets{0, 0, 0, 0};
    // Walks the channel lists as siblings, so the index follows list order. The walk ends at four
    // channels, at -1 or at an invalid handle, whichever comes first.
    int channel = Component(StageListEntry(first, kListPosition, eChannels)).firstChild();
    for (size_t i = 0; i < gains.size() && channel != -1 && Component(channel).isValidHandle(); ++i) {
        // The first child serves only as a way into the channel's list; listEntry then finds the
        // entries by position.
        const Component entries(Component(channel).firstChild());
        gains[i] = Property(entries.listEntry(0)).readDouble(0);
        offsets[i] = Property(entries.listEntry(1)).readDouble(0);
        channel = Component(channel).nextSibling();
    }
    gain.SetChannelGains(gains[0], gains[1], gains[2], gains[3]);
    // Offsets are handed over in percent, just as they are stored: a setting of 2.5 reaches the
    // filter as 2.5, not as 0.025.
    gain.SetOffsets(Property(StageListEntry(first, kListPosition, eMasterOffset)).readDouble(0), offsets[0],
                    offsets[1], offsets[2], offsets[3]);
    gain.SetOutputFormat(request.GetPrepareRecord().currentFormat);
    return 0;
}

int CImageProcFuncGainOffsetKnee::PropertyChanged(int changedHandle) {
    return HideDependants(changedHandle, {eMasterOffset, eChannels},
                          "kz::CImageProcFuncGainOffsetKnee::PropertyChanged");
}

}  // namespace kz
