/*
 * Decides per request whether the data of a multi-tap source has to be re-ordered, and sets up the
 * request's filter for it. Prepare first lets the predecessors fill in the tap geometry, then
 * classifies it with the three helpers, configures the filter and switches it last. An active
 * filter replaces the geometry in the prepare record, so whatever reads the record afterwards sees
 * an untapped image.
 */
#include "imageprocessing/stages/CTapSortFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "foundation/LogMsgWriter.h"
#include "imageprocessing/filters/CFltTapSort.h"

namespace kz {

namespace {

constexpr uint16_t kListPosition = 5;
constexpr uint16_t kEnable = 0;

using F = CFltTapSort;

// Horizontal geometries that need sorting whatever the vertical one.
bool sortsHorizontally(int32_t x) {
    // A geometry left out of this list is not an error: it is sorted if the vertical one has two
    // taps and is otherwise passed on unsorted.
    switch (x) {
        case F::tgx2X:
        case F::tgx2XE:
        case F::tgx2XM:
        case F::tgx3X:
        case F::tgx4X:
        case F::tgx2X2:
        case F::tgx2X2E:
        case F::tgx2X2M:
        case F::tgx4XE:
        case F::tgx8X:
        case F::tgx4X2:
        case F::tgx4X2E:
            return true;
        default:
            return false;
    }
}

bool hasTwoVerticalTaps(int32_t y) {
    return y == F::tgy1Y2 || y == F::tgy2YE;
}

// The single-line readouts of three, four and eight samples do not combine with two vertical taps.
bool refusesVerticalTaps(int32_t x) {
    return x == F::tgx1X3 || x == F::tgx1X4 || x == F::tgx1X8;
}

}  // namespace

CTapSortFunc::CTapSortFunc(CDriver& driver) : CImageProcFunc(driver, "TapSort") {
    // The switch is found through two positions, the stage's own list and the entry inside it.
    m_switch = {sslImageProcessing, kListPosition, kEnable};
    PublishStageList(
        sslImageProcessing,
        {.position = kListPosition,
         .name = "TapSort",
         .kind = StageEntry::List,
         .flags = 3,
         .doc = "Features of this filter will allow to re-arrange data from multi-tap image sources",
         .entries = {{.position = kEnable,
                      .name = "TapSortEnable",
                      .values = {1},
                      .dictionary = {{"Off", 0}, {"On", 1}},
                      .doc = "Enables the filter",
                      .representation = kRepresentationOnOff}}},
        -1);
}

std::unique_ptr<CFuncObj::CFuncObjData> CTapSortFunc::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltTapSort>());
    return data;
}

int CTapSortFunc::Prepare(CProcHead& request) {
    auto& filter = static_cast<CFltTapSort&>(*FilterOf(GetData(request.GetRequestNr())));
    const bool enabled = ReadSwitch(request) > 0;
    const int result = CFuncObj::Prepare(request);
    if (result != 0)
        return result;
    PrepareRecord& record = request.GetPrepareRecord();
    filter.SetOutputFormat(record.currentFormat);
    bool sort = false;
    if (enabled) {
        const int32_t x = record.tapGeometryX;
        const int32_t y = record.tapGeometryY;
        // The horizontal test comes first, so the refusal below concerns just the geometries
        // missing from its list. For example tgx2X with tgy2YE sorts, tgx1X with tgy2YE sorts too,
        // and tgx1X3 with tgy2YE does not.
        if (sortsHorizontally(x)) {
            sort = true;
        } else if (hasTwoVerticalTaps(y)) {
            // A refused combination is logged but does not fail the preparation: the filter stays
            // off and the request goes on with its geometry unchanged.
            sort = !refusesVerticalTaps(x);
            if (!sort)
                logWriter().logError("%s: Invalid tap geometry: %d_%d.\n", "kz::CTapSortFunc::Prepare", x, y);
        }
        std::vector<int> before;
        FilterSupportedFormats(request, filter.GetSupportedFormats(), before);
        filter.SetTapGeometryX(x);
        filter.SetTapGeometryY(y);
        // Two vertical taps write lines that are still to be read: those images always get a destination.
        filter.SetInPlace(!hasTwoVerticalTaps(y) && GetDriver().ImageBuffersDeleteWhenReleased());
    }
    // Last: whether the active filter needs a destination depends on the in-place flag.
    if (filter.SetActive(sort))
        request.SetUserBufferDeferralCount(request.GetUserBufferDeferralCount() + 1);
    // The filter has already received the real geometry from the local copies, so overwriting the
    // record does not affect the sorting.
    if (filter.IsActive()) {
        record.tapGeometryX = F::tgx1X;
        record.tapGeometryY = F::tgy1Y;
    }
    return 0;
}

}  // namespace kz
