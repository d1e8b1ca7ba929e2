/*
 * Works out, for each request, which way each of up to three channels is flipped, and sets up the
 * request's CFltMirror with the result. The constructor publishes the settings and ties a
 * visibility handler to the operation mode. CreateData gives a request's data its filter, which
 * Prepare later fetches by request number. Prepare reads the settings in order of precedence: the
 * list's global or per-channel modes first, then the older single mode where the list gives none.
 * It changes the filter's format and modes only when some channel is to be flipped.
 */
#include "imageprocessing/stages/CImageProcFuncMirror.h"

#include "driver/CProcHead.h"
#include "driver/PixelFormat.h"
#include "foundation/Property.h"

#include <array>

namespace kz {

namespace {

constexpr uint16_t kDeprecatedModePosition = 8;
constexpr uint16_t kListPosition = 9;
// Positions inside the 'Mirror' list. Prepare and the handler find the entries by these numbers,
// so they must match the positions given in stageList.
enum Entry : uint16_t { eOperationMode = 0, eModeGlobal = 1, eChannels = 2 };
constexpr int kModeFlags = 0x27;
// Sizes the mode array in Prepare, which passes exactly three modes to the filter, so a change
// here needs a change there.
constexpr int kChannelCount = 3;
constexpr int kGlobal = 0;
constexpr int kChannelBased = 1;
// The store's attribute whose 0 on `MirrorModeGlobal` leaves the deprecated mode unread.
constexpr int kAttributeDeprecatedFallback = 18;

// Builds the global, the per-channel and the deprecated mode alike, so that their values mean the
// same and Prepare can pass any of them on without translation.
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
            {modeProperty(0, "MirrorMode",
                          "Defines the mirror mode to be applied to this channel of the image")}));
    }
    return {
        .position = kListPosition,
        .name = "Mirror",
        .kind = StageEntry::List,
        .flags = 3,
        .doc =
            "Features of this filter will allow to flip channels of an image vertically and/or horizontally",
        .entries = {
            {.position = eOperationMode,
             .name = "MirrorOperationMode",
             .values = {0},
             .dictionary = {{"Global", 0}, {"ChannelBased", 1}},
             .doc = "When set to global, 'MirrorModeGlobal' will be applied to ALL channels of the image, "
                    "when set "
                    "to 'ChannelBased' each channel of the image get have a different mirror mode."},
            modeProperty(eModeGlobal, "MirrorModeGlobal",
                         "Defines the global mirror mode to be applied to all channels of the image"),
            channels,
        }};
}

}  // namespace

CImageProcFuncMirror::CImageProcFuncMirror(CDriver& driver)
    : CImageProcFunc(driver, "Mirror"), m_workLayout(kzKESTO::acquire::ibpfMono8) {
    // Value 0 of this entry means Global, not off, so Prepare derives from the modes themselves
    // whether the filter is active.
    m_switch = {sslImageProcessing, kListPosition, eOperationMode};
    StageEntry deprecated = modeProperty(kDeprecatedModePosition, "MirrorMode",
                                         "This feature has been declared deprecated. Use the features "
                                         "grouped under the list 'Mirror' instead");
    deprecated.hidden = true;
    CreateEntries(TemplateStageParent(sslImageProcessing), {deprecated}, -1);
    m_handler = RegisterHandler(
        "MirrorOperationModeHandler@ii",
        &StageHandlerStub<CImageProcFuncMirror, &CImageProcFuncMirror::MirrorOperationModeChanged>);
    const int list = PublishStageList(sslImageProcessing, stageList(), -1);
    BindHandler(list, {eOperationMode}, m_handler);
}

std::unique_ptr<CFuncObj::CFuncObjData> CImageProcFuncMirror::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltMirror>(&m_workLayout));
    return data;
}

int CImageProcFuncMirror::Prepare(CProcHead& request) {
    auto* const filter = static_cast<CFltMirror*>(FilterOf(GetData(request.GetRequestNr())));
    const int first = request.GetImageProcessingFirstEntry();
    std::array<int, kChannelCount> modes{0, 0, 0};
    bool active = false;
    bool deprecatedRule = true;
    const int operation = StageListEntry(first, kListPosition, eOperationMode);
    if (operation != -1) {
        const int op = ReadInt(operation);
        if (op == kGlobal) {
            const int global = StageListEntry(first, kListPosition, eModeGlobal);
            const int g = ReadInt(global);
            if (g != 0) {
                modes.fill(g);
                active = true;
                deprecatedRule = false;
            } else {
                deprecatedRule = Component(global).readInfo(kAttributeDeprecatedFallback) != 0;
            }
        } else if (op == kChannelBased) {
            int channel = Component(StageListEntry(first, kListPosition, eChannels)).firstChild();
            // Stops at the third channel or at the end of the list; channels not reached keep 0,
            // which is Off. Modes read as 0, 2, 0 flip only the second channel, left to right.
            for (size_t n = 0; n < modes.size() && channel != -1 && Component(channel).isValidHandle(); ++n) {
                modes[n] = ReadInt(Component(Component(channel).firstChild()).listEntry(0));
                channel = Component(channel).nextSibling();
            }
            active = modes[0] != 0 || modes[1] != 0 || modes[2] != 0;
            deprecatedRule = !active;
        }
    }
    // Reached with the rule still set when the list is absent, when all channels are Off, or when
    // the global mode is Off and its attribute is not 0. The old mode then replaces all three: a
    // value of 1 gives 1, 1, 1 and activates the filter.
    if (deprecatedRule && first != -1) {
        const int d = ReadInt(Component(first).listEntry(kDeprecatedModePosition));
        modes.fill(d);
        active = d != 0;
    }
    if (active) {
        // Done ahead of CFuncObj::Prepare, and only for an active filter, so that an inactive one
        // puts no limit on the formats.
        std::vector<int> before;
        FilterSupportedFormats(request, filter->GetSupportedFormats(), before);
    }
    const int result = CFuncObj::Prepare(request);
    if (result != 0)
        return result;
    if (active) {
        filter->SetOutputFormat(request.GetPrepareRecord().currentFormat);
        filter->SetChannelMirrorModes(modes[0], modes[1], modes[2]);
    }
    // Called for an inactive filter too, because the filter belongs to the request's data and
    // could otherwise stay active from an earlier run.
    if (filter->SetActive(active))
        request.SetUserBufferDeferralCount(request.GetUserBufferDeferralCount() + 1);
    return 0;
}

int CImageProcFuncMirror::MirrorOperationModeChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncMirror::MirrorOperationModeChanged", [&] {
        const int v = ReadInt(changedHandle);
        // Any other value leaves the visibility as it is.
        if (v != kGlobal && v != kChannelBased)
            return;
        // The channel lists, their lists and their entries.
        SetHidden(Component(changedHandle).listEntry(eChannels), v == kGlobal, 2);
        SetHidden(Component(changedHandle).listEntry(eModeGlobal), v == kChannelBased);
    });
}

}  // namespace kz
