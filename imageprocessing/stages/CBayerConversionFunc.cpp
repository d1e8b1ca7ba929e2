/*
 * Publishes the properties for turning Bayer images into colour, mono or plane images and runs the
 * conversion as one stage of a request. Prepare reads a request's properties, picks a kind of
 * output, hands mode and gains to that request's filter and records the resulting format. Execute
 * then runs the filter, stores the result of a finished white balance calibration in the property
 * lists, and applies a separate sharpen filter before the next stage. The pending flag of a
 * calibration belongs to the stage, so it spans requests. A change handler shows or hides
 * properties to fit the current settings.
 */
#include "imageprocessing/stages/CBayerConversionFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/PixelFormat.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"
#include "foundation/StringHelpers.h"
#include "imageprocessing/conversion/BayerMosaicConversion.h"
#include "imageprocessing/conversion/CFltBayer.h"
#include "imageprocessing/filters/CFltSharpen.h"

#include <string>

namespace kz {

namespace {

// Positions of the properties in the image processing list. The four user white balance sets take
// 16 to 19, which is why the next entry starts at 20.
enum Entry : uint16_t {
    eColorProcessing = 10,
    eBayerConversionMode = 11,
    eSharpenThreshold = 12,
    eSharpenGain = 13,
    eWhiteBalance = 14,
    eWhiteBalanceCalibration = 15,
    eWhiteBalanceSettings1 = 16,
    eFilter = 20,
    eSaturation = 21,
};
// Positions inside one white balance set. They must match the positions given in
// CreateWhiteBalanceParameter, because the values are read and written through them.
enum WhiteBalanceEntry : uint16_t {
    eWBAoiMode = 0,
    eWBAoi = 1,
    eTotalGain = 2,
    eOffset = 3,
    eRedGain = 4,
    eGreenGain = 5,
    eBlueGain = 6,
    eWBResult = 7,
};
// The numbers equal the dictionary values of the "ColorProcessing" property, so the value read
// from it can be compared directly.
enum ColorProcessing : int {
    cpAuto = 0,
    cpRaw = 1,
    cpColorBayer = 2,
    cpColorBayerToMono = 3,
    cpRawToPlanes = 4
};
// What the conversion produces, before the bit depth of the input is known. PrepareConversion
// chooses the kind first and outputFormatOf turns it into a pixel format later.
enum OutputKind : int { okColour = 0, okYuv = 1, okMono = 2, okPlanes = 3, okPlanarColour = 4 };
// Values written to "WBResult". They start at 1 because 0 is its initial "Unknown".
enum WBResult : int { wbrOK = 1, wbrUnknownError = 2, wbrTooDark = 3, wbrTooBright = 4 };
// The device's colour models that make "Auto" convert.
constexpr int kColorModelBayer = 2;
// This model also makes the "Auto" algorithm choose packed interpolation.
constexpr int kColorModelBayerPacked = 3;
// "WhiteBalance" values below this one index kPresets; 6 to 9 choose one of the user sets.
constexpr int kFirstUserSet = 6;
constexpr uint16_t kDestinationPixelFormat = 0;
constexpr int kUserSetCount = 4;
constexpr int kHiddenList = 19;  // list creation value with the hidden flag

const char* const kDeprecatedTail =
    "(This feature has been declared deprecated. Use 'ColorTwist' filter instead)";

// Describes a colour gain with the range 0.1 to 10. The minimum matters beyond input checking:
// FinishCalibration compares calibrated gains with it to tell a too bright image from a too dark
// one.
StageEntry gain(uint16_t position, const char* name, const char* doc) {
    return {.position = position,
            .name = name,
            .kind = StageEntry::Double,
            .format = "%.3f",
            .values = {1},
            .minimum = 0.1,
            .maximum = 10,
            .step = 0.005,
            .doc = doc,
            .level = 1};
}

// Describes one number of the white balance AOI by position, without a name, since "WBAoi" is
// created as a copy of the driver's AOI list. The two offsets pass no maximum.
StageEntry aoiEntry(uint16_t position, int value, int minimum, std::optional<double> maximum,
                    const char* doc) {
    return {.position = position,
            .values = {double(value)},
            .minimum = minimum,
            .maximum = maximum,
            .doc = doc,
            .level = 2};
}

// Needs at least three texts, for the entries of the saturation list. Their character pointers go
// into the result, so the constructor holds the strings in a local until the entries have been
// created.
std::vector<StageEntry> processingEntries(int colorProcessingDefault, const std::vector<std::string>& texts) {
    return {
        {.position = eColorProcessing,
         .name = "ColorProcessing",
         .values = {double(colorProcessingDefault)},
         .dictionary =
             {{"Auto", 0}, {"Raw", 1}, {"ColorBayer", 2}, {"ColorBayerToMono", 3}, {"RawToPlanes", 4}},
         .doc =
             "Defines the Bayer data processing mode of the driver. Whenever the driver encounters a Bayer "
             "data "
             "image it can be converted by this filter if this is desired.\nAuto: A driver specific default "
             "mode\nRaw: The Bayer data will NOT be converted\nColorBayer: The Bayer data will be converted "
             "into a "
             "color image\nColorBayerToMono: The Bayer data will be converted into a 'real' mono "
             "image\nRawToPlanes: The Bayer data will be converted into an image containing the 4 Bayer "
             "components "
             "as individual planes"},
        {.position = eBayerConversionMode,
         .name = "BayerConversionMode",
         .values = {2},
         .dictionary = {{"LinearInterpolation", 0},
                        {"AdaptiveEdgeSensing", 1},
                        {"Auto", 2},
                        {"PackedInterpolation", 3},
                        {"LinearPacked", 4},
                        {"AdaptiveEdgeSensingPlus", 5},
                        {"AdaptiveHomogeneityDirected", 6}},
         .doc = "Defines the algorithm to use to convert Bayer data into a color image"},
        {.position = eSharpenThreshold,
         .name = "AdaptiveEdgeSensingPlusSharpenThreshold",
         .values = {10},
         .minimum = 0,
         .maximum = 65535,
         .doc = "Differences in brightness levels under this threshold will be ignored by the sharpen filter "
                "(this "
                "prevents noise amplification)"},
        {.position = eSharpenGain,
         .name = "AdaptiveEdgeSensingPlusSharpenGain",
         .kind = StageEntry::Double,
         .format = "%.3f",
         .values = {10},
         .minimum = 0,
         .maximum = 100,
         .step = 0.25,
         .doc = "Determines the amount of sharpening applied (in percent)"},
        {.position = eWhiteBalance,
         .name = "WhiteBalance",
         .values = {6},
         .dictionary = {{"TungstenLamp", 0},
                        {"HalogenLamp", 1},
                        {"FluorescentLamp", 2},
                        {"DayLight", 3},
                        {"PhotoFlash", 4},
                        {"BlueSky", 5},
                        {"User1", 6},
                        {"User2", 7},
                        {"User3", 8},
                        {"User4", 9}},
         .doc = "Defines the gain factors to apply to the image during the Bayer to color conversion",
         .level = 1},
        {.position = eWhiteBalanceCalibration,
         .name = "WhiteBalanceCalibration",
         .values = {0},
         .dictionary = {{"Off", 0}, {"Calibrate Next Frame", 1}},
         .doc = "Defines the automatic white balance mode",
         .level = 1},
        {.position = eFilter,
         .name = "Filter",
         .values = {0},
         .dictionary = {{"Off", 0}, {"Sharpen", 1}},
         .doc = "Defines additional filters that can be applied to the image during color conversion",
         .level = 1},
        {.position = eSaturation,
         .name = "Saturation",
         .kind = StageEntry::List,
         .flags = kHiddenList,
         .doc = "Saturation property can be used only with PixelFormat YUV422Packed during Bayer "
                "conversion(These "
                "features have been declared deprecated. Use 'ColorTwist' filter instead)",
         .level = 1,
         .entries =
             {
                 {.position = 0,
                  .name = "Mode",
                  .flags = kStageFlagsHidden,
                  .values = {0},
                  .dictionary = {{"Off", 0}, {"On", 1}},
                  .doc = texts[0].c_str(),
                  .level = 1,
                  .representation = kRepresentationOnOff},
                 {.position = 1,
                  .name = "Saturation_pc",
                  .flags = kStageFlagsHidden,
                  .values = {100},
                  .minimum = 0,
                  .maximum = 400,
                  .step = 1,
                  .doc = texts[1].c_str(),
                  .level = 1},
                 {.position = 2,
                  .name = "UVWeighting",
                  .kind = StageEntry::Double,
                  .flags = kStageFlagsHidden,
                  .format = "%.3f",
                  .values = {1.4},
                  .minimum = 0,
                  .maximum = 2,
                  .step = 0.025,
                  .doc = texts[2].c_str(),
                  .level = 1},
             }},
    };
}

// Gains of one fixed light source. The rows of kPresets follow the "WhiteBalance" values 0 to 5,
// so "DayLight" (3) gives red 1, green 1.145 and blue 1.785.
struct Preset {
    double red, green, blue;
};
// "TungstenLamp" to "BlueSky".
constexpr Preset kPresets[] = {{1, 2.24, 7.5},    {1, 2, 6.8},     {1, 1.185, 2.4},
                               {1, 1.145, 1.785}, {1, 1.13, 1.65}, {1, 1.1, 1.5}};

// Steps from the entry that stands for a list to the list's first child, then looks up the
// position among the children. Calling listEntry on the list's own entry would search its siblings
// instead.
int entryOf(int listEntry, uint16_t position) {
    const int first = Component(listEntry).firstChild();
    return Component(first).listEntry(position);
}

// Reads index 0, the current value; limits such as the minimum have indices of their own.
double readDouble(int handle) {
    return Property(handle).readDouble(0);
}

// The unpacked formats above 8 bits, which mono and plane output keep as they are.
bool isMonoDeep(int format) {
    using namespace kzKESTO::acquire;
    return format == ibpfMono10 || format == ibpfMono12 || format == ibpfMono14 || format == ibpfMono16;
}

bool isMono12Packed(int format) {
    using namespace kzKESTO::acquire;
    return format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2;
}

// The format a kind of output takes for an input format and the request's destination.
int outputFormatOf(int kind, int input, int destination) {
    using namespace kzKESTO::acquire;
    // Colour output follows the input depth, so only inputs outside the listed deep formats look
    // at the destination. A 12-bit input gives ibpfRGB121212Packed whether it is packed or not.
    switch (kind) {
        case okColour:
            switch (input) {
                case ibpfMono16:
                    return ibpfRGB161616Packed;
                case ibpfMono10:
                    return ibpfRGB101010Packed;
                case ibpfMono12:
                case ibpfMono12Packed_V1:
                case ibpfMono12Packed_V2:
                    return ibpfRGB121212Packed;
                case ibpfMono14:
                    return ibpfRGB141414Packed;
                default:
                    // Three bytes per pixel are delivered only when the destination asks for
                    // exactly that format; other destinations get the four-byte layout.
                    return destination == ibpfRGB888Packed ? ibpfRGB888Packed : ibpfRGBx888Packed;
            }
        case okYuv:
            return ibpfYUV422Packed;
        case okPlanarColour:
            // Planar output needs a planar destination. This kind is also chosen when YUV is
            // wanted but not possible, and then the packed four-byte format is the fallback.
            return destination == ibpfRGBx888Planar || destination == ibpfRGB888Planar ? destination
                                                                                       : ibpfRGBx888Packed;
        // Serves both mono and plane output. For example, ibpfMono10 stays as it is,
        // ibpfMono12Packed_V1 is unpacked to ibpfMono12, and other inputs become ibpfMono8.
        default:
            if (isMonoDeep(input))
                return input;
            return isMono12Packed(input) ? int(ibpfMono12) : int(ibpfMono8);
    }
}

}  // namespace

CBayerConversionFunc::CBayerConversionFunc(CDriver& driver, int colorProcessingDefault)
    : CImageProcFunc(driver, "BayerConversion"),
      m_engine(std::make_unique<BayerMosaicConversion>()),
      m_workLayouts{CImageLayout2D(kzKESTO::acquire::ibpfMono8),
                    CImageLayout2D(kzKESTO::acquire::ibpfMono8)} {
    m_switch = {sslImageProcessing, eColorProcessing, -1};
    const std::vector<std::string> texts = {
        std::string("Enables the filter") + kDeprecatedTail,
        std::string("Defines the saturation in percent") + kDeprecatedTail,
        std::string("Weighting factor between the color differences U and V") + kDeprecatedTail};
    // Must run before the loop below, which copies this list once for each user set.
    CreateWhiteBalanceParameter();
    const int parent = TemplateStageParent(sslImageProcessing);
    CreateEntries(parent, processingEntries(colorProcessingDefault, texts), -1);
    // Puts "WhiteBalanceSettings-1" to "WhiteBalanceSettings-4" at positions 16 to 19.
    // PropertyChanged recognises the sets by this name prefix, so name and prefix have to change
    // together.
    for (int set = 0; set < kUserSetCount; ++set) {
        const std::string name = "WhiteBalanceSettings-" + std::to_string(set + 1);
        Component(parent).createListCopy(Component(m_whiteBalanceParameter), name,
                                         uint16_t(eWhiteBalanceSettings1 + set));
    }
    m_handler = RegisterHandler("BayerConversionPropChangedStub@ii", &CBayerConversionFunc::PropChangedStub);
    // Filter, saturation and the two sharpen values are not bound, as PropertyChanged does not
    // read them to decide what is visible.
    BindHandler(parent,
                {eColorProcessing, eBayerConversionMode, eWhiteBalance, eWhiteBalanceCalibration,
                 eWhiteBalanceSettings1, eWhiteBalanceSettings1 + 1, eWhiteBalanceSettings1 + 2,
                 eWhiteBalanceSettings1 + 3},
                m_handler);
}

// Builds the template from which the constructor copies the four user sets. Its entries therefore
// define the defaults and limits that each set starts with.
void CBayerConversionFunc::CreateWhiteBalanceParameter() {
    // In the driver's list that holds its "Aoi" list.
    Component holder(GetDriver().GetHiddenList());
    const int aoi = FindDriverAoi();
    m_whiteBalanceParameter = holder.createList("WhiteBalanceParameter", 0, 3, kEntryAny);
    Component(m_whiteBalanceParameter)
        .setDocString(
            "A list containing features to manually control automatic white balance correction of Bayer data")
        .setLevel(1);
    // The positions here are those of WhiteBalanceEntry. "WBAoi" starts hidden because the mode
    // starts as "Centered"; PropertyChanged shows it for the chosen set once the mode is "UseAoi".
    CreateEntries(
        m_whiteBalanceParameter,
        {
            {.position = 0,
             .name = "WBAoiMode",
             .values = {0},
             .dictionary = {{"Centered", 0}, {"Full", 1}, {"UseAoi", 2}},
             .doc = "Defines the AOI mode to use for white balancing the Bayer to color image conversion",
             .level = 2},
            {.position = 1,
             .name = "WBAoi",
             .kind = StageEntry::Copy,
             .level = 2,
             .hidden = true,
             .copySource = aoi,
             .entries =
                 {aoiEntry(0, 295, 0, std::nullopt, "The X-offset of the AOI used for white balancing"),
                  aoiEntry(1, 215, 0, std::nullopt, "The Y-offset of the AOI used for white balancing"),
                  aoiEntry(2, 50, 0, 100000, "The width of the AOI used for white balancing"),
                  aoiEntry(3, 50, 0, 100000, "The height of the AOI used for white balancing")}},
            {.position = 2,
             .name = "TotalGain",
             .kind = StageEntry::Double,
             .format = "%.3f",
             .values = {1},
             .minimum = 0.1,
             .maximum = 4,
             .step = 0.005,
             .doc = "The overall gain to apply during Bayer to color conversion",
             .level = 1},
            {.position = 3,
             .name = "Offset",
             .kind = StageEntry::Double,
             .flags = kStageFlagsHidden,
             .format = "%.1f",
             .values = {0},
             .minimum = -100,
             .maximum = 100,
             .step = 0.1,
             .doc = "The overall offset to apply during Bayer to color conversion",
             .level = 1},
            gain(4, "RedGain", "The red gain to apply during Bayer to color conversion"),
            gain(5, "GreenGain", "The green gain to apply during Bayer to color conversion"),
            gain(6, "BlueGain", "The blue gain to apply during Bayer to color conversion"),
            {.position = 7,
             .name = "WBResult",
             .flags = kStageFlagsReadOnly,
             .values = {0},
             .dictionary = {{"Unknown", 0},
                            {"OK", 1},
                            {"Unknown error", 2},
                            {"Image too dark", 3},
                            {"Image too bright", 4}},
             .doc = "The result of the last white balance calibration",
             .level = 1},
        },
        -1);
}

CBayerConversionFunc::~CBayerConversionFunc() = default;

// Gives each data object its own Bayer and sharpen filter, while the engine and the work layouts
// belong to the stage and are shared by reference. The stage must therefore outlive the data.
std::unique_ptr<CFuncObj::CFuncObjData> CBayerConversionFunc::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltBayer>(*m_engine, m_workLayouts));
    data->sharpen = std::make_unique<CFltSharpen>(m_workLayouts);
    // Only the Bayer filter goes through AdoptFilter, so the sharpen filter is given the stage's
    // statistics by hand.
    data->sharpen->SetSkippedBufferStatistics(&GetSkippedBufferStatistics());
    return data;
}

// Falls back to the base class when the request has no data or filter. An Ekz thrown while
// preparing becomes a log entry and an error code; exceptions of other types pass through.
int CBayerConversionFunc::Prepare(CProcHead& request) {
    try {
        auto* const data = static_cast<CData*>(GetData(request.GetRequestNr()));
        CFltBayer* const bayer = data ? static_cast<CFltBayer*>(data->filter.get()) : nullptr;
        if (!bayer)
            return CFuncObj::Prepare(request);
        return PrepareConversion(request, *data, *bayer);
    } catch (const Ekz& e) {
        const std::string text =
            formatString("ERROR!!! %s(%d).", e.getErrorString().c_str(), e.getErrorCode());
        logWriter().logError("%s(%d): %s.\n", "kz::CBayerConversionFunc::Prepare", __LINE__, text.c_str());
        // The caller gets one fixed code whatever was thrown; the original code survives only
        // inside the text.
        FeatSetErrorText(errc::notRunningOrNoData, text.c_str());
        return errc::notRunningOrNoData;
    }
}

// Works in two halves around the base class's Prepare. Before it, the kind of output is chosen and
// the filters are switched on or off; after it, the record's current format is taken as the input
// and replaced by the output format.
int CBayerConversionFunc::PrepareConversion(CProcHead& request, CData& data, CFltBayer& bayer) {
    using namespace kzKESTO::acquire;
    const int processing = request.GetImageProcessingFirstEntry();
    const Component list(processing);
    int mode = ReadInt(list.listEntry(eColorProcessing));
    const int algorithm = ReadInt(list.listEntry(eBayerConversionMode));
    const int device =
        GetDriver().GetDeviceOutputColorModel(Component(request.GetSettingFirstEntry()).owner());
    const bool deviceBayer = device == kColorModelBayer || device == kColorModelBayerPacked;
    bool converting = mode != cpRaw;
    // "Auto" converts only for a device with one of the two Bayer colour models, and from here on
    // counts as "ColorBayer".
    if (mode == cpAuto) {
        converting = deviceBayer;
        mode = cpColorBayer;
    }
    // Stays ibpfAuto when the request has no destination list, which leads to colour output below.
    int destination = ibpfAuto;
    const int destinationFirst = StageParentFirstEntry(request, sslImageDestination);
    if (destinationFirst != -1) {
        try {
            destination =
                ToBufferFormat(ReadInt(Component(destinationFirst).listEntry(kDestinationPixelFormat)));
        } catch (const Ekz&) {
            destination = ibpfAuto;  // a value without a buffer format asks for nothing in particular
        }
    }
    int kind = okColour;
    bool sharpen = false;
    if (converting) {
        const int saturationList = list.listEntry(eSaturation);
        const bool saturation = ReadInt(entryOf(saturationList, 0)) == 1;
        // YUV needs both the engine's capability and a request that supports the format; otherwise
        // the choices below fall back to RGB.
        const bool yuvPossible =
            m_engine->testCapabilityFlags() && IsFormatSupported(request, ibpfYUV422Packed);
        // Either the device or the chosen algorithm can ask for packed conversion. It matters only
        // for YUV and planar destinations, where it selects between planar and ordinary colour
        // output.
        const bool packedMode = device == kColorModelBayerPacked ||
                                algorithm == CFltBayer::cmPackedInterpolation ||
                                algorithm == CFltBayer::cmLinearPacked;
        // An explicit mono or planes mode wins over the destination format, so these two tests
        // come first. With "ColorBayer" the destination decides.
        if (mode == cpColorBayerToMono) {
            kind = okMono;
        } else if (mode == cpRawToPlanes) {
            kind = okPlanes;
        } else if (destination == ibpfRaw || destination == ibpfMono32) {
            // Such a destination turns the conversion off even though the mode asked for colour.
            converting = false;
        } else if (destination == ibpfMono8) {
            kind = okMono;
        } else if (destination == ibpfYUV422Packed && yuvPossible) {
            kind = okYuv;
        } else if (destination == ibpfYUV422Packed || destination == ibpfRGBx888Planar ||
                   destination == ibpfRGB888Planar) {
            // Example: for ibpfRGB888Planar without saturation, "PackedInterpolation" gives planar
            // colour and so ibpfRGB888Planar, while "LinearInterpolation" gives ordinary colour,
            // which for an 8-bit input means ibpfRGBx888Packed.
            kind = saturation && yuvPossible ? okYuv : packedMode ? okPlanarColour : okColour;
        } else {
            kind = saturation && yuvPossible ? okYuv : okColour;
        }
        if (converting) {
            // The filter keeps its fields from one prepare to the next, so neutral factors replace
            // those of an earlier request with saturation on.
            bayer.saturation[0] = 1.0;
            bayer.saturation[1] = 1.0;
            if (saturation) {
                // Index 1 is the plain factor and index 0 is also weighted, so it has to be
                // computed second. With 150 percent and a weighting of 1.4 they become 1.5 and
                // 2.1.
                bayer.saturation[1] = ReadInt(entryOf(saturationList, 1)) / 100.0;
                bayer.saturation[0] = readDouble(entryOf(saturationList, 2)) * bayer.saturation[1];
            }
            const double gain = readDouble(list.listEntry(eSharpenGain));
            const int threshold = ReadInt(list.listEntry(eSharpenThreshold));
            // Compares with the values of the previous prepare, so it must come before they are
            // overwritten. The flag is only raised here, which keeps a rebuild that is still due
            // from being lost.
            if (gain != bayer.sharpenGain || threshold != bayer.sharpenThreshold)
                bayer.sharpenTableStale = true;
            bayer.sharpenGain = gain;
            bayer.sharpenThreshold = threshold;
            const bool sharpenOn = ReadInt(list.listEntry(eFilter)) == 1;
            // At most one sharpening path is on: the Bayer filter does it itself for YUV output,
            // and the separate sharpen filter handles the other kinds.
            bayer.yuvSharpen = sharpenOn && kind == okYuv;
            sharpen = sharpenOn && kind != okYuv;
            static_cast<CFltSharpen&>(*data.sharpen).method = CFltSharpen::smColourChannels;
            std::vector<int> before;
            FilterSupportedFormats(request, bayer.GetSupportedFormats(), before);
        }
    }
    // SetActive is called for off as well as on, so a filter left on by an earlier request is
    // switched off. Each call that returns true adds one buffer, two at most.
    int extraBuffers = bayer.SetActive(converting) ? 1 : 0;
    if (data.sharpen->SetActive(sharpen))
        ++extraBuffers;
    // Adds to the number already in the request, so what was counted there before is kept.
    request.SetUserBufferDeferralCount(request.GetUserBufferDeferralCount() + extraBuffers);
    // A failure returns before SendWhiteBalance, so a requested calibration is not used up by a
    // request that could not be prepared.
    const int result = CFuncObj::Prepare(request);
    if (result != 0)
        return result;
    PrepareRecord& record = request.GetPrepareRecord();
    if (!converting) {
        // Without conversion the format passes through and the record is left unchanged.
        bayer.SetOutputFormat(record.currentFormat);
        return 0;
    }
    SendWhiteBalance(processing, data, bayer);
    // Written on each converting prepare, since the same filter may have produced planes for an
    // earlier request.
    bayer.rawToPlanes = kind == okPlanes ? 1 : 0;
    // AdaptiveHomogeneityDirected is converted like LinearInterpolation by the filter.
    bayer.conversionMode = algorithm != CFltBayer::cmAuto     ? algorithm
                           : device == kColorModelBayerPacked ? int(CFltBayer::cmPackedInterpolation)
                                                              : int(CFltBayer::cmLinearInterpolation);
    bayer.minimizeMemoryUsage = GetDriver().ImageBuffersDeleteWhenReleased();
    // What the filter will deliver: the output of the kind, fitted to the input's bit depth.
    const int format = CFltBayer::FitOutputFormat(record.currentFormat,
                                                  outputFormatOf(kind, record.currentFormat, destination));
    // Filter and record must get the same format: the filter produces it, and the record tells
    // whatever is prepared next what will arrive.
    bayer.SetOutputFormat(format);
    record.currentFormat = format;
    return 0;
}

// Sends the white balance to the filter in one of three ways: a preset's fixed gains, the values
// of a user set, or, while a calibration is pending, just the AOI mode.
void CBayerConversionFunc::SendWhiteBalance(int processingFirst, CData& data, CFltBayer& bayer) {
    const Component list(processingFirst);
    const int whiteBalance = ReadInt(list.listEntry(eWhiteBalance));
    const int calibrationEntry = list.listEntry(eWhiteBalanceCalibration);
    const int calibration = ReadInt(calibrationEntry);
    if (whiteBalance >= 0 && whiteBalance < kFirstUserSet) {
        const Preset& p = kPresets[whiteBalance];
        bayer.SetGainParameters(calibration, p.red, p.green, p.blue, 0.0, 1.0);
        // Choosing a preset drops a calibration that is still pending, so a later switch to a user
        // set sends its gains again.
        m_calibrationPending = false;
        return;
    }
    // The switch to reset once a calibration is asked for; the calibration property itself unless the store
    // names another component for it.
    int home = calibrationEntry;
    // The redirection applies only while a calibration is asked for. A value of -1 names no
    // component, and an invalid handle is ignored; in both cases the request's own property is
    // used.
    if (calibration == CFltBayer::calCalibrateNextFrame) {
        const int named = int(Component(calibrationEntry).readInfo(FEAT_ATTR_23));
        if (named != -1 && Component(named).isValidHandle())
            home = named;
    }
    // Value 6 ("User1") plus 10 is 16, the position of the first set, and 9 leads to 19. The
    // result is the set's first entry, from which its other entries are looked up.
    const int set = entryOf(Component(home).listEntry(uint16_t(whiteBalance + 10)), 0);
    // Remembered so that FinishCalibration writes the gains to the set chosen here, even if
    // "WhiteBalance" is changed before the image has been processed.
    data.whiteBalanceSet = set;
    const Component wb(set);
    // Until the running calibration is finished, further requests neither send gains nor start
    // another calibration.
    if (!m_calibrationPending) {
        const double total = readDouble(wb.listEntry(eTotalGain));
        const double red = readDouble(wb.listEntry(eRedGain));
        const double green = readDouble(wb.listEntry(eGreenGain));
        const double blue = readDouble(wb.listEntry(eBlueGain));
        const double offset = readDouble(wb.listEntry(eOffset));
        if (calibration == CFltBayer::calCalibrateNextFrame) {
            // Makes the switch a one-shot: it returns to "Off" so that the next prepare does not
            // ask again. The local variable still holds the value read earlier, so this filter
            // does receive the order.
            Component(home).writeInt(CFltBayer::calOff, 0);
            m_calibrationPending = true;
        }
        bayer.SetGainParameters(calibration, red, green, blue, offset, total);
        const int aoi = wb.listEntry(eWBAoi);
        // The positions are X offset, Y offset, width and height, in that order.
        for (uint16_t i = 0; i < 4; ++i)
            bayer.whiteBalanceAoi[i] = ReadInt(entryOf(aoi, i));
    }
    bayer.whiteBalanceAoiMode = ReadInt(wb.listEntry(eWBAoiMode));
}

// Reports the filter's output format with the size of the incoming image, as the conversion keeps
// width and height. The request must already hold an image, because its layout is read without a
// check.
bool CBayerConversionFunc::OutputLayoutOf(CProcHead& request, CFltBase& filter, int& format, int& width,
                                          int& height) {
    const CImageLayout2D* image = request.GetImageLayout();
    format = filter.GetOutputFormat();
    width = image->GetWidth();
    height = image->GetHeight();
    return true;
}

// The order matters: the calibration result exists only after the Bayer filter has run, and
// sharpening works on the image which that filter left in the request.
int CBayerConversionFunc::Execute(CProcHead& request) {
    auto* const data = static_cast<CData*>(GetData(request.GetRequestNr()));
    CFltBayer* const bayer = data ? static_cast<CFltBayer*>(data->filter.get()) : nullptr;
    RunFilter(request, bayer);
    if (bayer && bayer->IsActive())
        FinishCalibration(*data, *bayer);
    if (data && data->sharpen) {
        // The status of sharpening is dropped; the stage goes on to its successor whatever it was.
        int ignored = CFltBase::statusSkipped;
        request.SetImageLayout(
            data->sharpen->Execute(GetDriver(), request, request.GetImageLayout(), ignored));
    }
    return ExecuteSuccessor(request);
}

// Moves the outcome of a calibration from the filter into the user set it was started for. Either
// all three gains are accepted and stored, or all three go back to 1.
void CBayerConversionFunc::FinishCalibration(CData& data, CFltBayer& bayer) {
    if (!bayer.calibrationDone)
        return;
    // Both flags are cleared as they are read, so one calibration is reported once although this
    // runs after each active conversion.
    bayer.calibrationDone = false;
    const bool failed = bayer.calibrationFailed;
    bayer.calibrationFailed = false;
    // Cleared on failure too; otherwise no later request would send its gains or start a new
    // calibration.
    m_calibrationPending = false;
    // A set of 0 means that there is no list to write the result to.
    if (data.whiteBalanceSet == 0)
        return;
    const Component wb(data.whiteBalanceSet);
    Property result(wb.listEntry(eWBResult));
    try {
        if (failed) {
            result.writeInt(wbrUnknownError, 0);
            return;
        }
        double gains[3] = {1.0, 1.0, 1.0};
        bayer.GetCalibratedGains(&gains[0], &gains[1], &gains[2]);
        const uint16_t entries[3] = {eRedGain, eGreenGain, eBlueGain};
        bool accepted = true;
        bool aboveMinimum = true;
        // Checks all three gains before any is written, so a refused blue gain cannot leave new
        // red and green values behind.
        for (int c = 0; c < 3; ++c) {
            Property gain(wb.listEntry(entries[c]));
            accepted = accepted && gain.acceptsDouble(gains[c]);
            // A gain equal to the minimum does not count as above it, so 0.1 is treated like a
            // smaller value.
            aboveMinimum = aboveMinimum && gains[c] > gain.readDouble(kValueIndexMin);
        }
        if (accepted) {
            for (int c = 0; c < 3; ++c)
                Property(wb.listEntry(entries[c])).writeDouble(gains[c], 0);
            result.writeInt(wbrOK, 0);
            return;
        }
        // Reached only when a gain was refused. If one is at or below its minimum the image counts
        // as too bright; otherwise, for instance with a blue gain of 12 refused against the
        // maximum of 10, it counts as too dark.
        result.writeInt(aboveMinimum ? wbrTooDark : wbrTooBright, 0);
        for (uint16_t entry : entries)
            Property(wb.listEntry(entry)).writeDouble(1.0, 0);
        // Puts the filter in step with the reset properties, so that it does not go on with the
        // refused gains.
        bayer.SetGainParameters(CFltBayer::calOff, 1.0, 1.0, 1.0, 0.0, 1.0);
    } catch (const Ekz&) {
        // Records the failure for the user before the exception goes on to the caller of Execute.
        result.writeInt(wbrUnknownError, 0);
        throw;
    }
}

// Releases only the buffers. The layouts themselves stay, because the filters of each data object
// hold references to them.
void CBayerConversionFunc::Shutdown() {
    for (CImageLayout2D& layout : m_workLayouts)
        layout.ReleaseBuffer();
}

// The plain function the property system calls. It recovers the stage from the record stored with
// the handler and passes on the handle of the property that changed.
int32_t CBayerConversionFunc::PropChangedStub(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                              FeatCallContext* context, FeatInfoRecord* params) {
    CBayerConversionFunc* const stage = StageOfRecord<CBayerConversionFunc>(userData, context);
    if (!stage)
        return errc::missingArgument;
    return stage->PropertyChanged(ChangedHandleOf(method, context, params));
}

// Works out from the current values which properties apply and hides the rest. It changes
// visibility only, not values.
int CBayerConversionFunc::PropertyChanged(int changedHandle) {
    return GuardedHandler("kz::CBayerConversionFunc::PropertyChanged", [&] {
        // A change inside a white-balance set names the set's entry; the handler works on the list holding
        // it.
        int changed = changedHandle;
        const int owner = Component(changed).owner();
        // Searching backwards from position 0 matches only at the start of the name, which makes
        // this a prefix test. An owner of -1 has no name to compare and is skipped first.
        if (owner != -1 && Component(owner).name().rfind("WhiteBalanceSettings-", 0) == 0)
            changed = owner;
        const Component list(changed);
        const int mode = ReadInt(list.listEntry(eColorProcessing));
        const int algorithm = ReadInt(list.listEntry(eBayerConversionMode));
        const int whiteBalance = ReadInt(list.listEntry(eWhiteBalance));
        bool hidden = mode == cpRaw;
        if (mode == cpAuto) {
            // The setting the changed entry belongs to: the owner of its "ImageProcessing" list.
            const int setting = Component(Component(changed).owner()).owner();
            const int device = GetDriver().GetDeviceOutputColorModel(setting);
            // Under "Auto" the properties apply only to a Bayer device, the same rule by which
            // PrepareConversion decides whether to convert.
            hidden = device != kColorModelBayer && device != kColorModelBayerPacked;
        }
        const bool userSet = whiteBalance >= kFirstUserSet && whiteBalance < kFirstUserSet + kUserSetCount;
        SetHidden(list.listEntry(eWhiteBalance), hidden);
        // Hides all four sets first and shows the chosen one afterwards, so going from "User1" to
        // "User2" does not leave the first one visible.
        for (int set = 0; set < kUserSetCount; ++set)
            SetHidden(list.listEntry(uint16_t(eWhiteBalanceSettings1 + set)), true);
        if (!hidden && userSet) {
            const int set = list.listEntry(uint16_t(whiteBalance + 10));
            SetHidden(set, false);
            const int aoiMode = entryOf(set, eWBAoiMode);
            // The AOI numbers are shown only in the "UseAoi" mode.
            SetHidden(entryOf(set, eWBAoi), ReadInt(aoiMode) != CFltBayer::wbamUseAoi);
        }
        // The algorithm applies to colour output only, so mono and planes hide it although they
        // convert.
        SetHidden(list.listEntry(eBayerConversionMode), hidden || (mode != cpAuto && mode != cpColorBayer));
        // Calibration needs a user set to store its gains in; the presets are constants.
        SetHidden(list.listEntry(eWhiteBalanceCalibration), hidden || !userSet);
        SetHidden(list.listEntry(eFilter), hidden);
        const bool edgeSensingPlus = algorithm == CFltBayer::cmAdaptiveEdgeSensingPlus;
        // These two follow the chosen algorithm alone and do not depend on the processing mode.
        SetHidden(list.listEntry(eSharpenThreshold), !edgeSensingPlus);
        SetHidden(list.listEntry(eSharpenGain), !edgeSensingPlus);
    });
}

}  // namespace kz
