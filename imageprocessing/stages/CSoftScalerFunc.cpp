/*
 * Publishes the scaler's settings in the image destination list and carries them into a filter
 * kept per request. The constructor creates the entries and ties one change handler to the two
 * switches among them, which hides or shows the other entries. Prepare reads the settings once and
 * leaves them in the request's filter. OutputLayoutOf answers from that filter and not from the
 * settings, so it relies on a Prepare that has already run.
 */
#include "imageprocessing/stages/CSoftScalerFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/stages/ImageProcessingControl.h"

namespace kz {

namespace {

enum Entry : uint16_t {
    eMode = 1,
    eInterpolationMode = 2,
    eAoiEnable = 3,
    eAoi = 4,
    eImageWidth = 5,
    eImageHeight = 6,
};
enum AoiEntry : uint16_t { eAoiX = 0, eAoiY = 1, eAoiWidth = 2, eAoiHeight = 3 };
constexpr int kIntMax = 2147483647;
constexpr int kAoiMax = 10000;

// The entry has no name; its position says which entry of the copied area list it belongs to. The
// value is widened because entry values are held as doubles.
StageEntry aoiEntry(uint16_t position, int minimum, int value, const char* doc) {
    return {.position = position,
            .values = {double(value)},
            .minimum = minimum,
            .maximum = kAoiMax,
            .doc = doc,
            .level = 1};
}

// The argument is the handle of the driver's own area list, which ScalerAoi gives as its copy
// source. The nested entries bring their own limits and start values: 320 by 240 at offset 0,0.
std::vector<StageEntry> entries(int aoi) {
    return {
        {.position = eMode,
         .name = "ScalerMode",
         .values = {0},
         .dictionary = {{"Off", 0}, {"On", 1}},
         .doc = "Enables the scaling filter",
         .level = 1},
        {.position = eInterpolationMode,
         .name = "ScalerInterpolationMode",
         .values = {0},
         .dictionary = {{"NearestNeighbor", 0}, {"Linear", 1}, {"Cubic", 2}},
         .doc = "The interpolation mode will only be taken into account when the scaling is done in "
                "software. See "
                "'ScalerMode' for details",
         .level = 1},
        {.position = eAoiEnable,
         .name = "ScalerAoiEnable",
         .values = {0},
         .dictionary = {{"Off", 0}, {"On", 1}},
         .doc = "Enable/Disable selecting an AOI to scale from",
         .level = 1},
        {.position = eAoi,
         .name = "ScalerAoi",
         .kind = StageEntry::Copy,
         .level = 1,
         .copySource = aoi,
         .entries = {aoiEntry(eAoiX, 0, 0, "The X-offset of the AOI used to scale from"),
                     aoiEntry(eAoiY, 0, 0, "The Y-offset of the AOI used to scale from"),
                     aoiEntry(eAoiWidth, 4, 320, "The width of the AOI used to scale from"),
                     aoiEntry(eAoiHeight, 4, 240, "The height of the AOI used to scale from")}},
        {.position = eImageWidth,
         .name = "ImageWidth",
         .values = {640},
         .minimum = 64,
         .maximum = kIntMax,
         .step = 1,
         .doc = "The desired width of the image after the scaling process",
         .level = 1},
        {.position = eImageHeight,
         .name = "ImageHeight",
         .values = {480},
         .minimum = 48,
         .maximum = kIntMax,
         .step = 1,
         .doc = "The desired height of the image after the scaling process",
         .level = 1},
    };
}

}  // namespace

CSoftScalerFunc::CSoftScalerFunc(CDriver& driver) : CImageProcFunc(driver, "SoftScaler") {
    // The switch lies directly in the destination list, so the third position, which a switch
    // inside a nested list would need, is -1.
    m_switch = {sslImageDestination, eMode, -1};
    const int parent = TemplateStageParent(sslImageDestination);
    CreateEntries(parent, entries(FindDriverAoi()), -1);
    m_handler = RegisterHandler("ScalerModeChangedHandler@ii", &CSoftScalerFunc::ScalerModeChangedHandler);
    // These two are the entries whose values ScalerModeChanged reads; a further entry that decides
    // visibility has to be bound here as well.
    BindHandler(parent, {eMode, eAoiEnable}, m_handler);
}

std::unique_ptr<CFuncObj::CFuncObjData> CSoftScalerFunc::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltSoftScaler>());
    return data;
}

int CSoftScalerFunc::Prepare(CProcHead& request) {
    CFltSoftScaler& filter = static_cast<CFltSoftScaler&>(*FilterOf(GetData(request.GetRequestNr())));
    const bool on = ReadSwitch(request) > 0;
    // The supported formats are narrowed before the predecessors are prepared in
    // CFuncObj::Prepare. With scaling off the stage puts no limit on the format.
    if (on) {
        std::vector<int> before;
        FilterSupportedFormats(request, filter.GetSupportedFormats(), before);
    }
    const int result = CFuncObj::Prepare(request);
    if (result != 0)
        return result;
    // Needs the predecessors' preparation, since currentFormat is read from the record after they
    // have run.
    filter.SetOutputFormat(request.GetPrepareRecord().currentFormat);
    const int first = StageParentFirstEntry(request, sslImageDestination);
    const auto entry = [first](uint16_t position) { return Component(first).listEntry(position); };
    // With the area off, SetAoi receives offset 0,0 and the destination size the filter held
    // before this call, because SetDestinationSize follows further down.
    int x = 0, y = 0, width = 0, height = 0;
    filter.GetDestinationSize(&width, &height);
    const int aoiEnable = first == -1 ? 0 : ReadInt(entry(eAoiEnable));
    if (aoiEnable != 0) {
        const int aoi = entry(eAoi);
        x = ReadInt(EntryOfList(aoi, eAoiX));
        y = ReadInt(EntryOfList(aoi, eAoiY));
        width = ReadInt(EntryOfList(aoi, eAoiWidth));
        height = ReadInt(EntryOfList(aoi, eAoiHeight));
    }
    filter.SetAoi(x, y, width, height);
    filter.SetAoiEnable(aoiEnable);
    if (on) {
        filter.SetInterpolationMode(ReadInt(entry(eInterpolationMode)));
        filter.SetDestinationSize(ReadInt(entry(eImageWidth)), ReadInt(entry(eImageHeight)));
        filter.deleteWhenReleased = imageBuffersDeleteWhenReleased(GetDriver());
    }
    // The count grows on the result of SetActive and not on the switch itself, so the filter
    // decides whether this request needs one more deferral.
    if (filter.SetActive(on))
        request.SetUserBufferDeferralCount(request.GetUserBufferDeferralCount() + 1);
    return 0;
}

bool CSoftScalerFunc::OutputLayoutOf(CProcHead& request, CFltBase& filter, int& format, int& width,
                                     int& height) {
    format = request.GetImageLayout()->GetFormat();
    static_cast<CFltSoftScaler&>(filter).GetDestinationSize(&width, &height);
    return true;
}

int32_t CSoftScalerFunc::ScalerModeChangedHandler(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                                  FeatCallContext* context, FeatInfoRecord* params) {
    CSoftScalerFunc* stage = StageOfRecord<CSoftScalerFunc>(userData, context);
    if (!stage)
        return EComponentIDInvalid::errorCode;
    // Store errors are turned into a return code here, because the caller expects a status and not
    // an exception.
    try {
        stage->ScalerModeChanged(ChangedHandleOf(method, context, params));
    } catch (const Ekz& e) {
        return e.getErrorCode();
    }
    return 0;
}

// The changed handle may be either switch; listEntry finds the other entries of the same list from
// it.
void CSoftScalerFunc::ScalerModeChanged(int changedHandle) {
    const Component changed(changedHandle);
    const bool off = ReadInt(changed.listEntry(eMode)) == 0;
    for (uint16_t e : {eInterpolationMode, eImageHeight, eImageWidth, eAoiEnable})
        SetHidden(changed.listEntry(e), off);
    // The area shows when both switches are on: with the mode On and the area switch Off the
    // result is true, and with the mode Off it is true whatever the area switch says.
    const bool hideAoi = ReadInt(changed.listEntry(eAoiEnable)) != 0 ? off : true;
    const int aoi = changed.listEntry(eAoi);
    if (Component(aoi).isValidHandle())
        SetHidden(aoi, hideAoi, 1);
}

}  // namespace kz
