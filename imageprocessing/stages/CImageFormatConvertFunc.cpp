/*
 * Converts image buffers to the pixel format the application asked for, or to one the candidate
 * list of the prepare record accepts. The two derived stages differ in Prepare, which picks the
 * formats and switches the request's converter on or off. SetupRequestBuffer and Execute are
 * shared and rely on that decision, so Prepare has to come first for a request. The converters of
 * one stage work with the same scratch layouts, which the stage owns.
 */
#include "imageprocessing/stages/CImageFormatConvertFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/PixelFormat.h"

#include <algorithm>

namespace kz {

namespace {

constexpr uint16_t kPixelFormatPosition = 0;
constexpr int kScratchLayoutCount = 2;

// Destination values and their texts, in the order they are offered; the values are the destination
// numbering that ToBufferFormat maps, not pixel formats.
const StageEntry::DictText kDestinationFormats[] = {
    {"Auto", 0},
    {"Raw", 1},
    {"Mono8", 2},
    {"Mono10", 6},
    {"Mono12", 7},
    {"Mono12Packed_V1", 28},
    {"Mono12Packed_V2", 19},
    {"Mono14", 8},
    {"Mono16", 9},
    {"BGR888Packed", 22},
    {"BGR101010Packed_V2", 23},
    {"RGB888Packed", 10},
    {"RGB101010Packed", 14},
    {"RGB121212Packed", 15},
    {"RGB141414Packed", 16},
    {"RGB161616Packed", 17},
    {"RGBx888Packed", 3},
    {"RGB888Planar", 30},
    {"RGBx888Planar", 5},
    {"YUV411_UYYVYY_Packed", 29},
    {"YUV422Packed", 4},
    {"YUV422_UYVYPacked", 18},
    {"YUV422_10Packed", 20},
    {"YUV422_UYVY_10Packed", 21},
    {"YUV444_UYVPacked", 24},
    {"YUV444_UYV_10Packed", 25},
    {"YUV444Packed", 26},
    {"YUV444_10Packed", 27},
    {"YUV422Planar", 13},
};

}  // namespace

CImageFormatConvertFunc::CImageFormatConvertFunc(CDriver& driver, std::string name)
    : CImageProcFunc(driver, std::move(name)) {
    for (int i = 0; i < kScratchLayoutCount; ++i) {
        // Filled in the constructor because CreateData hands this vector to the converters it
        // creates. Mono8 is just the initial format of the layouts.
        m_scratchLayouts.push_back(std::make_unique<CImageLayout2D>(kzKESTO::acquire::ibpfMono8));
    }
}

std::unique_ptr<CFuncObj::CFuncObjData> CImageFormatConvertFunc::CreateData() {
    auto data = std::make_unique<CData>();
    // The layouts are held by unique_ptr and cannot be copied, so the converter only borrows them
    // and the stage has to keep them alive.
    auto converter = std::make_unique<CFltFormatConvert>(m_scratchLayouts);
    converter->SetSkippedBufferStatistics(&GetSkippedBufferStatistics());
    data->filter = std::move(converter);
    return data;
}

// Neither the data nor the filter is checked for null, so CreateData's object must already be in
// place for this request number.
CFltFormatConvert& CImageFormatConvertFunc::ConverterOf(CProcHead& request) {
    auto* data = static_cast<CData*>(GetData(request.GetRequestNr()));
    return static_cast<CFltFormatConvert&>(*data->filter);
}

int CImageFormatConvertFunc::Execute(CProcHead& request) {
    RequestTiming& timing = request.GetTiming();
    timing.formatConversion.restart();
    RunFilter(request, &ConverterOf(request));
    // Both times are taken before the successor runs, so later stages do not count. The
    // imageProcessing timer is not restarted here, which makes imageProcTime span everything since
    // its start elsewhere, this conversion included.
    timing.formatConvertTime = timing.formatConversion.elapsed();
    timing.imageProcTime = timing.imageProcessing.elapsed();
    return ExecuteSuccessor(request);
}

int CImageFormatConvertFunc::SetupRequestBuffer(CProcHead& request) {
    const CFltFormatConvert& converter = ConverterOf(request);
    // An inactive converter needs no destination buffer, and a request without a layout is passed
    // over. The installed buffer takes the converter's output format but keeps the image's width
    // and height. The base setup runs in either case.
    if (converter.IsActive()) {
        if (CImageLayout2D* layout = request.GetImageLayout()) {
            GetDriver().InstallBuffer(layout, converter.GetOutputFormat(), layout->GetWidth(),
                                      layout->GetHeight(), false, 0, 0, 0, false);
        }
    }
    return CFuncObj::SetupRequestBuffer(request);
}

// Frees the buffers but keeps the layout objects, so the converters' access to them stays valid.
void CImageFormatConvertFunc::Shutdown() {
    for (auto& layout : m_scratchLayouts)
        layout->ReleaseBuffer();
}

CImageFormatConvertFuncInternal::CImageFormatConvertFuncInternal(CDriver& driver)
    : CImageFormatConvertFunc(driver, "FormatConvertInternal") {}

int CImageFormatConvertFuncInternal::Prepare(CProcHead& request) {
    using namespace kzKESTO::acquire;
    CFltFormatConvert& converter = ConverterOf(request);
    if (const int result = CFuncObj::Prepare(request); result != 0)
        return result;
    PrepareRecord& prepare = request.GetPrepareRecord();
    const std::vector<int32_t>& candidates = prepare.candidateFormats;
    const int current = prepare.currentFormat;
    const auto accepted = [&](int format) {
        return std::find(candidates.begin(), candidates.end(), format) != candidates.end();
    };
    // An accepted format passes through unconverted. The converter is switched off explicitly
    // because it may still be active from an earlier preparation.
    if (accepted(current)) {
        converter.SetActive(false);
        return 0;
    }
    // The order of the targets decides, not the order of the candidates.
    std::vector<int> targets;
    // Targets go from the smallest bit depth upwards. With Mono12Packed_V1 and the candidates
    // Mono16 and Mono14, the search fails on Mono12 and then takes Mono14, even though Mono16 is
    // listed first.
    if (current == ibpfMono12Packed_V1 || current == ibpfMono12Packed_V2) {
        targets = {ibpfMono12, ibpfMono14, ibpfMono16};
    } else if (current == ibpfBGR101010Packed_V2) {
        targets = {ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed, ibpfRGB161616Packed};
    }
    const auto target = std::find_if(targets.begin(), targets.end(), accepted);
    // Also reached for formats without targets, since the search over an empty list returns its
    // end. The format then stays as it is and preparation still succeeds.
    if (target == targets.end()) {
        converter.SetActive(false);
        return 0;
    }
    converter.SetOutputFormat(*target);
    converter.SetInputFormat(current);
    // Whoever reads the record from here on sees the converted format. The converter's input comes
    // from the copy taken above, which this assignment does not touch.
    prepare.currentFormat = *target;
    converter.SetActive(true);
    return 0;
}

CImageFormatConvertFuncWithProperties::CImageFormatConvertFuncWithProperties(CDriver& driver)
    : CImageFormatConvertFunc(driver, "FormatConvert") {
    m_switch = {sslImageDestination, kPixelFormatPosition, -1};
    StageEntry pixelFormat{
        .position = kPixelFormatPosition,
        .name = "PixelFormat",
        .values = {0},
        .doc =
            "Defines the pixel format of the buffer as it will be delivered to the user application. This "
            "can differ "
            "from the format the capturing device uses to transfer the image data into the host systems "
            "memory if "
            "needed but requires to effectively modify and maybe even copy the original pixel data."};
    pixelFormat.dictionary.assign(std::begin(kDestinationFormats), std::end(kDestinationFormats));
    CreateEntries(TemplateStageParent(sslImageDestination), {pixelFormat}, -1);
}

int CImageFormatConvertFuncWithProperties::Prepare(CProcHead& request) {
    using namespace kzKESTO::acquire;
    CFltFormatConvert& converter = ConverterOf(request);
    // Without the request's setting bound the switch reads -1, which stands for "Auto" here.
    const int value = ReadSwitch(request);
    // Property values have their own numbering and must go through ToBufferFormat before they are
    // compared with pixel formats.
    const int destination = value < 0 ? ibpfAuto : ToBufferFormat(value);
    PrepareRecord& prepare = request.GetPrepareRecord();
    prepare.destinationFormat = destination;
    // Auto borrows the preference list of Raw, while destinationFormat keeps Auto itself. The
    // candidates are stored before the base preparation, whereas currentFormat is read after it to
    // pick up what that call left there.
    const std::vector<int>& preferred =
        converter.GetSupportedFormatsByPreference(destination == ibpfAuto ? ibpfRaw : destination);
    prepare.candidateFormats.assign(preferred.begin(), preferred.end());
    if (const int result = CFuncObj::Prepare(request); result != 0)
        return result;
    if (destination != ibpfAuto && destination != ibpfRaw) {
        const int current = prepare.currentFormat;
        converter.SetOutputFormat(destination);
        converter.SetInputFormat(current);
        // If the image already has the requested format, both formats are set but the converter
        // stays off, so SetupRequestBuffer installs no extra buffer. Auto and Raw never convert
        // here.
        converter.SetActive(current != destination);
    } else {
        converter.SetActive(false);
    }
    return 0;
}

}  // namespace kz
