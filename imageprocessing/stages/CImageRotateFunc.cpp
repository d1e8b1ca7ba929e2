/*
 * Publishes the switch and angle of a rotation stage and passes them to a CFltRotate.
 * ConfigureFilter loads the filter from the request's settings, and OutputLayoutOf then asks that
 * filter how large the rotated image becomes.
 */
#include "imageprocessing/stages/CImageRotateFunc.h"

#include "driver/CProcHead.h"
#include "foundation/Property.h"
#include "imageprocessing/stages/ImageProcessingControl.h"

namespace kz {

namespace {

constexpr uint16_t kListPosition = 26;
enum Entry : uint16_t { eEnable = 0, eAngle = 1 };

StageEntry stageList() {
    return {.position = kListPosition,
            .name = "Rotation",
            .kind = StageEntry::List,
            .flags = 3,
            .doc =
                "Features of this filter will allow to rotate the image before passing it back to the "
                "application",
            .entries = {
                {.position = eEnable,
                 .name = "RotationEnable",
                 .dictionary = {{"Off", 0}, {"On", 1}},
                 .doc = "Enables the filter",
                 .representation = kRepresentationOnOff,
                 .handled = true},
                {.position = eAngle,
                 .name = "RotationAngle",
                 .kind = StageEntry::Double,
                 .format = "%.3f",
                 .values = {90},
                 .minimum = 0,
                 .maximum = 360,
                 .doc = "Defines the desired rotation value in degrees (counterclockwise)"},
            }};
}

}  // namespace

CImageRotateFunc::CImageRotateFunc(CDriver& driver) : CImageProcFunc(driver, "Rotation") {
    m_switch = {sslImageProcessing, kListPosition, eEnable};
    // The handle has to exist before PublishStageList, which connects it with the list.
    m_handler = RegisterHandler("RotationPropHandler@ii",
                                &StageHandlerStub<CImageRotateFunc, &CImageRotateFunc::PropertyChanged>);
    PublishStageList(sslImageProcessing, stageList(), m_handler);
}

std::unique_ptr<CFuncObj::CFuncObjData> CImageRotateFunc::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltRotate>());
    return data;
}

int CImageRotateFunc::ConfigureFilter(CProcHead& request, CFuncObjData&, CFltBase& filter) {
    CFltRotate& rotate = static_cast<CFltRotate&>(filter);
    rotate.SetOutputFormat(request.GetPrepareRecord().currentFormat);
    // The entry is a Double, so it is read with readDouble and a fraction such as 22.5 degrees
    // reaches the filter.
    rotate.angle =
        Property(StageListEntry(request.GetImageProcessingFirstEntry(), kListPosition, eAngle)).readDouble(0);
    // Fetched from the driver at each configuration, so a changed buffer setting takes effect with
    // the next one.
    rotate.deleteWhenReleased = imageBuffersDeleteWhenReleased(GetDriver());
    return 0;
}

// The dimension call receives the image but no angle; the angle is the one held by the filter.
// ConfigureFilter therefore has to run first, or the size would belong to an earlier angle.
bool CImageRotateFunc::OutputLayoutOf(CProcHead& request, CFltBase& filter, int& format, int& width,
                                      int& height) {
    const CImageLayout2D& image = *request.GetImageLayout();
    format = image.GetFormat();
    static_cast<CFltRotate&>(filter).GetOutputDimension(image, &width, &height);
    return true;
}

// The angle is the one entry that depends on the switch, so the shared helper is enough here.
int CImageRotateFunc::PropertyChanged(int changedHandle) {
    return HideDependants(changedHandle, {eAngle}, "kz::CImageRotateFunc::PropertyChanged");
}

}  // namespace kz
