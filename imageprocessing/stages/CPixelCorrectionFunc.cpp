/*
 * Implements the dark current and flat field corrections on a common base that handles the
 * operation mode, calibration over several images and loading of stored correction data.
 * ConfigureFilter counts the images of a calibration run while requests are prepared and marks the
 * request that ends it; Execute later runs the filter and finishes the calibration at that mark.
 * Update loads a stored block into the stage's single correction image, which the filters of all
 * requests reach by pointer. Execute, Shutdown and Update take m_stageLock before they work with
 * that image.
 */
#include "imageprocessing/stages/CPixelCorrectionFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/DeviceDataBlock.h"
#include "driver/PixelFormat.h"
#include "foundation/ErrorCodes.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"
#include "foundation/StringHelpers.h"
#include "imageprocessing/filters/CFltDarkCurrent.h"
#include "imageprocessing/filters/CFltFlatField.h"

#include <cstring>
#include <string>

namespace kz {

namespace {

// Shared by both derived stages. The base publishes eMode and eCalibrationImageCount; the flat
// field stage adds the others to the same list, so the positions must not collide.
enum Entry : uint16_t {
    eMode = 0,
    eCorrectionMode = 1,
    eCorrectionAoiMode = 2,
    eCorrectionAoi = 3,
    eReverseX = 4,
    eReverseY = 5,
    eCalibrationImageCount = 6,
    eCalibrationAoiMode = 7,
    eCalibrationAoi = 8,
};
// The values of the "Mode" dictionary. Its fourth value, 3, has no name here: ConfigureFilter
// passes it on unchanged as the filter state and leaves the filter active.
enum Mode { mOff = 0, mOn = 1, mCalibrate = 2 };
// The value of "UseAoi" in the dictionary of aoiMode.
constexpr int kAoiModeUse = 2;
constexpr int kAoiMax = 100000;
// The correction values start at this offset in a headed block, however many attributes the block
// holds.
constexpr uint64_t kBlockHeaderSize = CFltPixelCorrectionBase::kHeaderSize;

// Assembles a little-endian value byte by byte, so neither the alignment of the payload nor the
// byte order of the host matters. The bytes 80 02 00 00 give 0x280, which is 640.
uint32_t word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The filter states of a running calibration count as calibrating too.
bool isCalibrating(int mode) {
    return mode == 2 || mode == 4 || mode == 5;
}

// Names the method of the base class, so this one stub serves both derived stages.
int32_t pixelCorrectionHandlerStub(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                   FeatCallContext* context, FeatInfoRecord* params) {
    return ObjectHandlerCall(&CPixelCorrectionFunc::PropertyChanged, ChangedHandleOf(method, context, params),
                             userData, context);
}

// Describes an AOI list as a copy of the source list, with its own defaults, limits and texts for
// the first four entries. Their order is X, Y, width, height; ConfigureFilterExtras reads them
// back by these positions, and docs must hold four texts in the same order.
StageEntry aoiCopy(uint16_t position, const char* name, int source, const char* const docs[4]) {
    static constexpr int kDefaults[4] = {0, 0, 640, 480};
    StageEntry copy{
        .position = position, .name = name, .kind = StageEntry::Copy, .level = 2, .copySource = source};
    for (uint16_t i = 0; i < 4; ++i) {
        copy.entries.push_back({.position = i,
                                .values = {double(kDefaults[i])},
                                .minimum = 0,
                                .maximum = kAoiMax,
                                .doc = docs[i],
                                .level = 2});
    }
    return copy;
}

StageEntry reverse(uint16_t position, const char* name, const char* doc) {
    return {.position = position,
            .name = name,
            .values = {0},
            .dictionary = {{"On", 1}, {"Off", 0}},
            .doc = doc,
            .level = 1};
}

// Starts at "Full", so an AOI has no effect until a user selects "UseAoi".
StageEntry aoiMode(uint16_t position, const char* name, const char* doc) {
    return {.position = position,
            .name = name,
            .values = {1},
            .dictionary = {{"Full", 1}, {"UseAoi", 2}},
            .doc = doc,
            .level = 1};
}

}  // namespace

// Publishes what both corrections have in common and keeps the list handle in m_list for the
// derived constructors. The handler is registered here but the list gets -1 in its place: the
// derived part does not exist yet, so a call at this point could not reach its PropertyChanged.
// The derived constructors bind m_handler themselves.
CPixelCorrectionFunc::CPixelCorrectionFunc(CDriver& driver, const char* name, int storedDataEntry,
                                           uint16_t listPosition)
    : CImageProcFunc(driver, name),
      m_storedDataEntry(storedDataEntry),
      m_listPosition(listPosition),
      m_correctionImage(std::make_unique<CImageLayout2D>(kzKESTO::acquire::ibpfMono32)) {
    m_switch = {sslImageProcessing, listPosition, eMode};
    const std::string handlerName = GetName() + "PropHandler@ii";
    m_handler = RegisterHandler(handlerName.c_str(), &pixelCorrectionHandlerStub);
    m_list = PublishStageList(
        sslImageProcessing,
        {.position = listPosition,
         .name = GetName().c_str(),
         .kind = StageEntry::List,
         .flags = 3,
         .doc = "Features of this filter will allow to compensate various image sensor related errors. "
                "Supported pixel "
                "input formats: Mono8, Mono10, Mono12, Mono14 and Mono16(Bayer and Mono)",
         .level = 1,
         .entries =
             {
                 {.position = eMode,
                  .name = "Mode",
                  .values = {0},
                  .dictionary = {{"Off", 0}, {"On", 1}, {"Calibrate", 2}, {"TransmitCorrectionData", 3}},
                  .doc = "Controls the operation mode this filter is currently operating in",
                  .level = 1},
                 {.position = eCalibrationImageCount,
                  .name = "CalibrationImageCount",
                  .values = {5},
                  .minimum = 1,
                  .maximum = 255,
                  .doc = "The number of consecutive images to use for the calculation of the correction data",
                  .level = 1},
             }},
        -1);
}

CPixelCorrectionFunc::~CPixelCorrectionFunc() = default;

// Each data object gets its own filter from the derived stage's MakeFilter, while the correction
// image behind these filters is shared.
std::unique_ptr<CFuncObj::CFuncObjData> CPixelCorrectionFunc::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, MakeFilter());
    return data;
}

// Returns 0 when there is no data object or it has no filter yet, so callers need no check of
// their own.
int CPixelCorrectionFunc::FilterStateOf(CFuncObjData* data) {
    auto* record = static_cast<CData*>(data);
    return record && record->filter ? static_cast<CFltPixelCorrectionBase&>(*record->filter).GetMode() : 0;
}

// Resolves the entry below the request's own parent list, so reads and writes go to the setting
// this request uses.
int CPixelCorrectionFunc::RequestEntry(CProcHead& request, uint16_t entry) const {
    return StageListEntry(StageParentFirstEntry(request, sslImageProcessing), m_listPosition, entry);
}

// Clears what the data object kept from its last use before the common preparation runs.
// ConfigureFilter sets finishesCalibration but does not reset it, so a mark left by a request that
// was not executed would otherwise end a calibration at the wrong image.
int CPixelCorrectionFunc::Prepare(CProcHead& request) {
    if (auto* data = static_cast<CData*>(GetData(request.GetRequestNr()))) {
        data->finishesCalibration = false;
        data->calibrationCount = 0;
        // ConfigureFilter returns early for an unsupported format; the filter is then left in
        // modeOff and not in the state of an earlier request.
        if (data->filter)
            static_cast<CFltPixelCorrectionBase&>(*data->filter).SetMode(CFltPixelCorrectionBase::modeOff);
    }
    return CImageProcFunc::Prepare(request);
}

// Turns the mode setting into a filter state and advances the calibration run by one image per
// call. With an image count of 3, the first call sets the remaining count to 2 and the state to
// modeCalibrateFirst, the second lowers it to 1 and keeps the plain calibrate state, and the third
// sets it to 0 with modeCalibrateLast. The count then returns to -1, ready for the next run.
int CPixelCorrectionFunc::ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase& filter) {
    auto& record = static_cast<CData&>(data);
    auto& correction = static_cast<CFltPixelCorrectionBase&>(filter);
    const int format = request.GetPrepareRecord().currentFormat;
    int state = ReadSwitch(request);
    if (state == mCalibrate) {
        // Checked before the counting below, so an image of an unsupported format does not use up
        // a place in the run.
        if (filter.GetSupportedFormats().count(format) == 0) {
            const std::string message = formatString(
                "Pixel format '%s' is not supported by filter '%s'. Processing of this buffer has been "
                "skipped by this "
                "particular filter and will be forwarded to the next filter in line!",
                CImageLayout2D::GetPixelFormatAsString(format), filter.GetName().c_str());
            logWriter().logError("%s(%d): %s.\n", (std::string(QualifiedName()) + "::Prepare").c_str(),
                                 __LINE__, message.c_str());
            FeatSetErrorText(errc::missingArgument, message.c_str());
            return errc::missingArgument;
        }
        // A calibration image must reach the stage even behind a stage that drops images.
        request.GetPrepareRecord().intermediateBuffer = true;
        // -1 means that no run is in progress. The image count is read at this point alone, so
        // changing the setting during a run does not alter that run.
        if (m_remainingCalibrationImages == -1) {
            m_calibrationImageCount = ReadInt(RequestEntry(request, eCalibrationImageCount));
            m_remainingCalibrationImages = m_calibrationImageCount - 1;
            state = CFltPixelCorrectionBase::modeCalibrateFirst;
        } else if (m_remainingCalibrationImages > 1) {
            --m_remainingCalibrationImages;
        } else {
            m_remainingCalibrationImages = 0;
            state = CFltPixelCorrectionBase::modeCalibrateLast;
        }
        if (m_remainingCalibrationImages == 0) {
            // The last image of the run (a run of one image is its first as well).
            m_remainingCalibrationImages = -1;
            // Switches the setting itself off so that later requests do not start a new run. This
            // request still calibrates, because its state was read before.
            Property(RequestEntry(request, eMode)).writeInt(mOff, 0);
            record.finishesCalibration = true;
            // The count is copied into the request's record because a new run may overwrite the
            // member before this request is executed.
            record.calibrationCount = static_cast<uint32_t>(m_calibrationImageCount);
        }
    }
    // The correction keeps the pixel format, so the output format is the incoming one.
    filter.SetOutputFormat(format);
    correction.SetMode(state);
    filter.SetActive(state != mOff);
    // Runs for each state, off included, after the common values have been set.
    ConfigureFilterExtras(request, correction);
    return 0;
}

// Runs the filter and, for the request that ends a calibration, computes the correction data from
// what was gathered. Both happen under one lock, so Update cannot replace the correction image in
// between. The inner block ends the lock before the successor is called, which keeps the rest of
// the chain from running under it.
int CPixelCorrectionFunc::Execute(CProcHead& request) {
    auto* data = static_cast<CData*>(GetData(request.GetRequestNr()));
    CFltBase* const filter = FilterOf(data);
    {
        CLockGuard<CCriticalSection> guard(m_stageLock);
        RunFilter(request, filter);
        if (data && filter && data->finishesCalibration && request.GetImageLayout()) {
            // Cleared before the attempt, so a calibration that throws is not tried again with the
            // same record.
            data->finishesCalibration = false;
            try {
                static_cast<CFltPixelCorrectionBase&>(*filter).FinishCalibration(
                    GetDriver(), *request.GetImageLayout(), data->calibrationCount);
            } catch (const Ekz& e) {
                // A failed calibration is logged and goes no further: the image still travels on
                // to the next stage.
                logWriter().logError("%s: ERROR! The calibration of %s could not be finished(%s/%d).\n",
                                     (std::string(QualifiedName()) + "::Execute").c_str(), GetName().c_str(),
                                     e.getErrorString().c_str(), e.getErrorCode());
            }
        }
    }
    return ExecuteSuccessor(request);
}

// Takes the lock so that the buffer is not released while a filter in Execute is working with it.
void CPixelCorrectionFunc::Shutdown() {
    CLockGuard<CCriticalSection> guard(m_stageLock);
    m_correctionImage->ReleaseBuffer();
}

// Extends a stored 16-bit value to the 32 bits of the correction image. For a stage with signed
// values 0xFFFF becomes 0xFFFFFFFF, which is -1; otherwise it becomes 65535.
uint32_t CPixelCorrectionFunc::Widen(uint16_t value) const {
    return StoresSignedValues() ? uint32_t(int32_t(int16_t(value))) : uint32_t(value);
}

// Compares the header of a block with its real size and returns the reason for a rejection, or an
// empty string if it fits. Restore takes the header at its word, so a headed block has to pass
// here first.
std::string CPixelCorrectionFunc::CheckHeadedBlock(uint32_t tag, const uint8_t* payload, uint64_t size) {
    if (size < kBlockHeaderSize) {
        return formatString("%llu bytes, shorter than the header of %llu bytes",
                            static_cast<unsigned long long>(size),
                            static_cast<unsigned long long>(kBlockHeaderSize));
    }
    // The header holds width, height, format and attribute count as four-byte words at offsets 0,
    // 4, 8 and 12; the attributes follow from offset 16.
    const uint32_t width = word(payload), height = word(payload + 4), attributes = word(payload + 12);
    const int32_t format = int32_t(word(payload + 8));
    if (format != kzKESTO::acquire::ibpfMono32)
        return formatString("format %d instead of Mono32", format);
    // Restore reads eight bytes per attribute inside the header; a larger count would run on into
    // the correction values.
    if (attributes > CFltPixelCorrectionBase::kMaxAttributes) {
        return formatString("%u attributes, at most %u fit", attributes,
                            unsigned(CFltPixelCorrectionBase::kMaxAttributes));
    }
    // Restore converts both sizes to int, where larger values would turn negative.
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX))
        return formatString("size %ux%u out of range", width, height);
    const uint64_t valueSize = tag == DeviceDataBlock::kTagBeef ? 4 : 2;
    // Widened before multiplying, and with both sides limited above even the largest product times
    // 4 stays below 2^64. For 640x480 the result is 614400 bytes with two-byte values and 1228800
    // with four-byte values.
    const uint64_t expected = uint64_t(width) * height * valueSize;
    // The subtraction cannot wrap, because blocks shorter than the header were turned away at the
    // top.
    if (expected != size - kBlockHeaderSize) {
        return formatString("%llu value bytes for %ux%u values of %llu bytes",
                            static_cast<unsigned long long>(size - kBlockHeaderSize), width, height,
                            static_cast<unsigned long long>(valueSize));
    }
    return {};
}

// Replaces the correction image with the contents of a block; the caller must hold m_stageLock.
// Both paths store 32-bit values, whatever the width in the block, and return true; a failed
// allocation shows up as an exception.
bool CPixelCorrectionFunc::Restore(uint32_t tag, const uint8_t* payload, uint64_t size) {
    CImageLayout2D& correction = *m_correctionImage;
    if (tag == DeviceDataBlock::kTagDead || tag == DeviceDataBlock::kTagBeef) {
        const uint64_t valueSize = tag == DeviceDataBlock::kTagBeef ? 4 : 2;
        const uint32_t width = word(payload), height = word(payload + 4);
        const int32_t format = int32_t(word(payload + 8));
        const uint32_t attributes = word(payload + 12);
        // The former data is given up before the new buffer is requested, so it is gone even if
        // the allocation throws.
        correction.ReleaseBuffer();
        GetDriver().InstallBuffer(&correction, format, int(width), int(height), false, 0, 0, 0, true);
        // Attributes of the former correction would otherwise remain next to those of the block.
        correction.Attributes().clear();
        for (uint32_t k = 0; k < attributes; ++k) {
            // Each attribute is a pair of words, key then value: the one with k = 1 is read from
            // offsets 24 and 28.
            correction.SetAttribute(int32_t(word(payload + 16 + 8 * k)), int32_t(word(payload + 20 + 8 * k)));
        }
        uint32_t* values = reinterpret_cast<uint32_t*>(correction.GetBuffer()->GetAlignedPointer());
        const uint8_t* from = payload + kBlockHeaderSize;
        for (uint64_t i = 0; i < uint64_t(width) * height; ++i, from += valueSize) {
            // Four-byte values are taken as they are; two-byte values go through Widen, which
            // extends the sign if the stage stores signed values.
            values[i] = valueSize == 4 ? word(from) : Widen(uint16_t(from[0] | from[1] << 8));
        }
        return true;
    }
    // Older blocks: 16-bit values only; the filter lays them out at the size of the first image that fits.
    const uint64_t count = size / 2;
    correction.ReleaseBuffer();
    correction.Attributes().clear();
    // These blocks carry no dimensions, so the size is set to zero and not left at that of the
    // former image.
    correction.SetWidth(0);
    correction.SetHeight(0);
    // Every 16-bit value needs a 32-bit place: a payload of 1000 bytes holds 500 values and needs
    // a buffer of 2000 bytes.
    GetDriver().InstallBuffer(&correction, count * 4, false, 0, 0, 0);
    uint32_t* values = reinterpret_cast<uint32_t*>(correction.GetBuffer()->GetAlignedPointer());
    for (uint64_t i = 0; i < count; ++i) {
        const uint16_t v = uint16_t(payload[2 * i] | payload[2 * i + 1] << 8);
        values[i] = Widen(v);
    }
    return true;
}

// Loads the correction data stored under this stage's entry. If the entry is absent, has no
// payload or fails the header check, the correction image in use stays as it is.
void CPixelCorrectionFunc::Update() {
    DeviceDataBlock block(GetDriver(), DeviceDataBlock::kTagDead);
    uint64_t size = 0;
    const uint8_t* payload = nullptr;
    try {
        payload = block.read(m_storedDataEntry, size);
    } catch (const Ekz&) {
        return;  // the setting has no such entry
    }
    if (payload == nullptr)
        return;
    const std::string where = std::string(QualifiedName()) + "::Update";
    // The tag is looked at after reading, as it tells which layout the block has. Blocks with
    // other tags have no header to check and go straight to the older path of Restore.
    if (block.tag() == DeviceDataBlock::kTagDead || block.tag() == DeviceDataBlock::kTagBeef) {
        // The block comes from a client-writable property or a settings file.
        const std::string failed = CheckHeadedBlock(block.tag(), payload, size);
        if (!failed.empty()) {
            logWriter().logError("%s of %s: ERROR! Invalid calibration data block(%s), not loaded.\n",
                                 where.c_str(), GetName().c_str(), failed.c_str());
            return;
        }
    }
    try {
        // The lock covers just the replacement; reading and checking work on the payload alone and
        // need not hold up Execute.
        CLockGuard<CCriticalSection> guard(m_stageLock);
        Restore(block.tag(), payload, size);
    } catch (const Ekz& e) {
        logWriter().logError("%s of %s: ERROR! An exception was raised during buffer allocation(%s/%d).\n",
                             where.c_str(), GetName().c_str(), e.getErrorString().c_str(), e.getErrorCode());
    }
}

CDarkCurrentFunc::CDarkCurrentFunc(CDriver& driver, const char* name, int storedDataEntry,
                                   uint16_t listPosition)
    : CPixelCorrectionFunc(driver, name, storedDataEntry, listPosition) {
    // The mode alone decides what this stage shows, so no other entry needs the handler.
    BindHandler(m_list, {eMode}, m_handler);
}

std::unique_ptr<CFltPixelCorrectionBase> CDarkCurrentFunc::MakeFilter() {
    return std::make_unique<CFltDarkCurrent>(&GetCorrectionImage());
}

// Shows the image count while the mode is one of the calibrating values and hides it in the
// others, such as Off or On.
int CDarkCurrentFunc::PropertyChanged(int changedHandle) {
    return GuardedHandler("kz::CDarkCurrentFunc::PropertyChanged", [&] {
        const Component changed(changedHandle);
        SetHidden(changed.listEntry(eCalibrationImageCount),
                  !isCalibrating(ReadInt(changed.listEntry(eMode))));
    });
}

// Extends the list published by the base constructor with the correction and calibration entries.
CFlatFieldFunc::CFlatFieldFunc(CDriver& driver, const char* name, int storedDataEntry, uint16_t listPosition)
    : CPixelCorrectionFunc(driver, name, storedDataEntry, listPosition) {
    static const char* const kCorrectionAoiDocs[4] = {
        "The X-offset of the AOI used for the correction", "The Y-offset of the AOI used for the correction",
        "The width of the AOI used for the correction", "The height of the AOI used for the correction"};
    static const char* const kCalibrationAoiDocs[4] = {
        "The X-offset of the AOI used for calibration", "The Y-offset of the AOI used for calibration",
        "The width of the AOI used for calibration", "The height of the AOI used for calibration"};
    m_minimumCorrectionFactor = 0;
    // One source AOI serves for both copies below; each copy has its own values and texts.
    const int aoi = FindDriverAoi();
    CreateEntries(m_list,
                  {
                      {.position = eCorrectionMode,
                       .name = "CorrectionMode",
                       .values = {0},
                       .dictionary = {{"Default", 0}},
                       .doc = "Selects the flat field correction Mode.",
                       .level = 1},
                      aoiMode(eCorrectionAoiMode, "CorrectionAoiMode",
                              "Selects the correction AOI Mode. Only in the selected AOI the image will be "
                              "corrected. The area "
                              "outside of the AOI will not be changed."),
                      reverse(eReverseX, "CorrectionModeReverseX",
                              "When active the calibration image will be applied reversed X direction thus "
                              "the last correction "
                              "factor of each line of the correction image will be applied to the first "
                              "pixel of the image etc.. "
                              "This can be useful e.g. if the calibration has been done and the device shall "
                              "transmit the image "
                              "flipped on a vertical axis in some configurations."),
                      reverse(eReverseY, "CorrectionModeReverseY",
                              "When active the calibration image will be applied reversed Y direction thus "
                              "the last line of "
                              "correction factors of the correction image will be applied to the first line "
                              "of the image etc.. "
                              "This can be useful e.g. if the calibration has been done and the device shall "
                              "transmit the image "
                              "flipped on a horizontal axis in some configurations."),
                      aoiCopy(eCorrectionAoi, "CorrectionAOI", aoi, kCorrectionAoiDocs),
                      aoiMode(eCalibrationAoiMode, "CalibrationAoiMode",
                              "Selects the flat field calibration AOI Mode. This AOI is used to calculate "
                              "the correction values "
                              "for the image. Regions outside this AOI are not taken into account."),
                      aoiCopy(eCalibrationAoi, "CalibrationAOI", aoi, kCalibrationAoiDocs),
                  },
                  -1);
    // Must follow CreateEntries, since the two AOI modes do not exist before it. Bound are the
    // three entries whose values PropertyChanged reads.
    BindHandler(m_list, {eCalibrationAoiMode, eCorrectionAoiMode, eMode}, m_handler);
}

std::unique_ptr<CFltPixelCorrectionBase> CFlatFieldFunc::MakeFilter() {
    auto filter = std::make_unique<CFltFlatField>(&GetCorrectionImage());
    // The filters of this stage all get the address of the same member, so they share one minimum
    // factor.
    filter->minimumFactorTarget = &m_minimumCorrectionFactor;
    return filter;
}

// Called at the end of ConfigureFilter to add the flat field values. The cast relies on MakeFilter
// of this class having created the filter.
void CFlatFieldFunc::ConfigureFilterExtras(CProcHead& request, CFltPixelCorrectionBase& base) {
    auto& filter = static_cast<CFltFlatField&>(base);
    // Reads the first four entries of an AOI list in the order laid down by aoiCopy; with the
    // defaults the result is {0, 0, 640, 480}.
    auto aoiOf = [&](uint16_t entry) {
        const int list = RequestEntry(request, entry);
        return CorrectionAoi{ReadInt(EntryOfList(list, 0)), ReadInt(EntryOfList(list, 1)),
                             ReadInt(EntryOfList(list, 2)), ReadInt(EntryOfList(list, 3))};
    };
    filter.reverseY = ReadInt(RequestEntry(request, eReverseY)) == 1;
    filter.reverseX = ReadInt(RequestEntry(request, eReverseX)) == 1;
    filter.correctionMode = ReadInt(RequestEntry(request, eCorrectionMode));
    // The AOIs are handed over even when their mode is "Full", so it is left to the filter to look
    // at the mode.
    filter.correctionAoiMode = ReadInt(RequestEntry(request, eCorrectionAoiMode));
    filter.correctionAoi = aoiOf(eCorrectionAoi);
    filter.calibrationAoiMode = ReadInt(RequestEntry(request, eCalibrationAoiMode));
    filter.calibrationAoi = aoiOf(eCalibrationAoi);
}

// Shows the entries that matter in the current mode. While calibrating these are the image count
// and the calibration AOI mode; with the mode On they are the correction mode, the correction AOI
// mode and the two reversals. Off and TransmitCorrectionData hide both groups.
int CFlatFieldFunc::PropertyChanged(int changedHandle) {
    return GuardedHandler("kz::CFlatFieldFunc::PropertyChanged", [&] {
        const Component changed(changedHandle);
        const int mode = ReadInt(changed.listEntry(eMode));
        if (isCalibrating(mode)) {
            SetHidden(changed.listEntry(eCalibrationImageCount), false);
            SetHidden(changed.listEntry(eCalibrationAoiMode), false);
            // The AOI itself appears when its mode is "UseAoi", so a change of that mode has to
            // reach this handler too.
            SetHidden(changed.listEntry(eCalibrationAoi),
                      ReadInt(changed.listEntry(eCalibrationAoiMode)) != kAoiModeUse);
        } else {
            for (uint16_t e : {eCalibrationImageCount, eCalibrationAoiMode, eCalibrationAoi}) {
                SetHidden(changed.listEntry(e), true);
            }
        }
        for (uint16_t e : {eCorrectionMode, eCorrectionAoiMode, eReverseX, eReverseY}) {
            SetHidden(changed.listEntry(e), mode != mOn);
        }
        // Needs both conditions: with the mode Off the AOI stays hidden even if its AOI mode is
        // still at "UseAoi".
        SetHidden(changed.listEntry(eCorrectionAoi),
                  !(mode == mOn && ReadInt(changed.listEntry(eCorrectionAoiMode)) == kAoiModeUse));
    });
}

}  // namespace kz
