/*
 * Keeps one list of defective pixels for the whole stage and has a filter replace them or, in a
 * calibration, find them. The list exists twice: as m_xs and m_ys, paired by index and guarded by
 * m_listLock, and as the offset entries of a setting. Execute loads the setting's copy when its
 * change stamps differ, and PublishList writes the stage's copy back after a calibration, a reset
 * or a merge. ConfigureFilter must set up a request's filter before Execute runs it. Update and
 * ReadFromDevice merge in what the setting and the device hold.
 */
#include "imageprocessing/stages/CDefectivePixelsFunc.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/DeviceDataBlock.h"
#include "foundation/ComponentAttributeScope.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"
#include "imageprocessing/filters/CFltDefectivePixel.h"

#include <set>
#include <utility>

namespace kz {

namespace {

constexpr uint16_t kListPosition = 2;
// Positions within the published list. PropertyChanged compares them with the low 16 bits of a
// handle to tell which entry changed, so they have to match the positions used when publishing.
enum Entry : uint16_t {
    eMode = 0,
    eLeakyPixelDeviation = 1,
    eColdPixelDeviation = 2,
    eMaxDetectionCount = 3,
    ePixelsFound = 4,
    eOffsetX = 5,
    eOffsetY = 6,
    eReadFromDevice = 7,
    eWriteToDevice = 8,
};
constexpr int kModeOff = 0;
constexpr int kModeReplace3x3Median = 2;
// Reset and the four calibrations form the unbroken range 3 to 7, which the range checks in
// ConfigureFilter and Execute rely on. The replacing modes 1, 2 and 8 lie outside it.
constexpr int kModeReset = 3;
constexpr int kModeCalibrateFirst = 4;
constexpr int kModeCalibrateLast = 7;
constexpr int kStoredBlockEntry = 0;
constexpr int kIntMax = 2147483647;
constexpr int kOffsetFlags = 67;
constexpr int kMethodFlags = 1;

// Reads all the values of an entry. A negative value count is treated as 0 and gives an empty
// vector.
std::vector<int32_t> readAll(int handle) {
    const Property p(handle);
    std::vector<int32_t> values(size_t(std::max(p.valueCount(), 0)));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = p.readInt(int32_t(i));
    return values;
}

// The store keeps coordinates as signed numbers while the pixel lists are unsigned; the entries'
// minimum of 0 makes the two agree.
std::vector<uint32_t> readCoordinates(int handle) {
    const std::vector<int32_t> values = readAll(handle);
    return {values.begin(), values.end()};
}

// Pairs need both coordinates: lists of differing length (a setting written by hand) are cut to the
// shorter one, which is logged.
void cutToPairs(std::vector<uint32_t>& xs, std::vector<uint32_t>& ys, LogMsgWriter& log, const char* where) {
    if (xs.size() == ys.size())
        return;
    // With 5 X and 3 Y coordinates, the first 3 pairs remain and the last 2 X values are dropped.
    // The code that walks the lists uses one index for both and would otherwise run past the
    // shorter one.
    const size_t pairs = std::min(xs.size(), ys.size());
    log.logError(
        "%s: The defective pixel lists differ in length(%zd X- and %zd Y-coordinates), both are "
        "cut to %zd.\n",
        where, static_cast<ptrdiff_t>(xs.size()), static_cast<ptrdiff_t>(ys.size()),
        static_cast<ptrdiff_t>(pairs));
    xs.resize(pairs);
    ys.resize(pairs);
}

// The count is set first, so that each index exists when it is written and the tail of a longer
// earlier list disappears. An empty vector just sets the count to 0.
void writeAll(int handle, const std::vector<uint32_t>& values) {
    Property p(handle);
    p.setValueCount(int64_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        p.writeInt(int32_t(values[i]), int32_t(i));
}

// A coordinate list that starts without values (count 0) and grows with what is published or
// entered.
StageEntry offsets(uint16_t position, const char* name, const char* doc) {
    return {.position = position,
            .name = name,
            .flags = kOffsetFlags,
            .format = "%d",
            .minimum = 0,
            .maximum = kIntMax,
            .doc = doc,
            .level = 1,
            .count = 0};
}

}  // namespace

CDefectivePixelsFunc::CDefectivePixelsFunc(CDriver& driver)
    : CImageProcFunc(driver, "DefectivePixelsFilter") {
    m_switch = {sslImageProcessing, kListPosition, eMode};
    // Has to come before publishing, because the resulting number becomes the default of
    // DefectivePixelsMaxDetectionCount. The variable goes in with the member's present value and
    // the driver may overwrite it with the device's storage size; a negative size becomes 0.
    if (driver.DeviceHasDefectivePixelStorage()) {
        int size = int(m_maxDetectionCount);
        driver.GetDeviceStorageBlockSize(size);
        m_maxDetectionCount = uint32_t(std::max(size, 0));
    }
    // Published without a handler (-1). The handler is bound further down, and only to the entries
    // it reacts to.
    const int list = PublishStageList(
        sslImageProcessing,
        {.position = kListPosition,
         .name = "DefectivePixelsFilter",
         .kind = StageEntry::List,
         .flags = 3,
         .doc = "Features of this filter will allow to compensate defective pixels on the image sensor. "
                "Supported pixel "
                "input formats: Mono8, Mono10, Mono12, Mono14 and Mono16(Bayer and Mono)",
         .level = 1,
         .entries =
             {
                 {.position = eMode,
                  .name = "Mode",
                  .values = {0},
                  .dictionary = {{"Off", 0},
                                 {"Replace 3x1 average", 1},
                                 {"Replace 3x3 median", 2},
                                 {"Replace 3x3 Filtered Data Averaged", 8},
                                 {"Reset Calibration Data", 3},
                                 {"Calibrate leaky pixel", 4},
                                 {"Calibrate cold pixel", 5},
                                 {"Calibrate Hot Pixel", 6},
                                 {"Calibrate Hot And Cold Pixel", 7}},
                  .doc = "Controls the operation mode this filter is currently operating in",
                  .level = 1},
                 {.position = eLeakyPixelDeviation,
                  .name = "LeakyPixelDeviation_ADCLimit",
                  .values = {50},
                  .minimum = 0,
                  .maximum = 255,
                  .doc = "When this filter is calibrated each pixel producing a grey value higher than the "
                         "average grey "
                         "value plus the value of this property will be considered as a leaky pixel and "
                         "therefore will be "
                         "replaced by a value depending on the operation mode of the filter",
                  .level = 1},
                 {.position = eColdPixelDeviation,
                  .name = "ColdPixelDeviation_pc",
                  .format = "%d %%",
                  .values = {15},
                  .minimum = 0,
                  .maximum = 100,
                  .doc = "If this filter is active every pixel that during the calibration produces a grey "
                         "value which is "
                         "lower than the average grey value of the image minus the allowed deviation in per "
                         "cent will be "
                         "considered as a cold pixel and therefore will be replaced by a value depending on "
                         "the operation "
                         "mode of the filter",
                  .level = 1},
                 {.position = eMaxDetectionCount,
                  .name = "DefectivePixelsMaxDetectionCount",
                  .format = "%d",
                  .values = {double(m_maxDetectionCount)},
                  .minimum = 256,
                  .maximum = 65536,
                  .doc = "The maximum number of defective pixels that will be detected during calibration "
                         "runs. If more "
                         "pixels are found they will be ignored. This is mainly meant to define a reasonable "
                         "upper limit in "
                         "order not to generate huge lists due to incorrect calibration(wrong lighting etc.)",
                  .level = 1},
                 {.position = ePixelsFound,
                  .name = "DefectivePixelsFound",
                  .flags = kStageFlagsReadOnly,
                  .format = "%d",
                  .values = {0},
                  .minimum = 0,
                  .maximum = kIntMax,
                  .doc = "The amount of defective pixels that have been detected during previous calibration "
                         "runs",
                  .level = 1},
                 offsets(eOffsetX, "DefectivePixelOffsetX",
                         "The X-offset of the defective pixels that have been detected during the last "
                         "calibration run"),
                 offsets(eOffsetY, "DefectivePixelOffsetY",
                         "The Y-offset of the defective pixels that have been detected during the last "
                         "calibration run"),
             }},
        -1);
    // Carries the stage's address as user data of both methods, from which the static stubs get
    // back to the object. The stage must therefore exist for as long as the methods can be called.
    FeatInfoRecord self{};
    self.kind = kUserDataPointerKind;
    self.value = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
    Component c(list);
    Component(c.registerMethod("DefectivePixelReadFromDevice@i",
                               &StageHandlerStub<CDefectivePixelsFunc, &CDefectivePixelsFunc::ReadFromDevice>,
                               &self, 1, kMethodFlags, eReadFromDevice))
        .setLevel(1)
        .setDocString(
            "Calling this function will read defective pixel data from the device if data can be found there "
            "in a compatible format and will merge it with the data already collected");
    Component(c.registerMethod("DefectivePixelWriteToDevice@i",
                               &StageHandlerStub<CDefectivePixelsFunc, &CDefectivePixelsFunc::WriteToDevice>,
                               &self, 1, kMethodFlags, eWriteToDevice))
        .setLevel(1)
        .setDocString(
            "Calling this function will write the current defective pixel data to the device if a compatible "
            "interface can be found there");
    m_handler = RegisterHandler("DefectivePixelsPropHandler@ii", &CDefectivePixelsFunc::PropHandlerStub);
    // Binding needs the finished list. The two deviation limits are not bound, as ConfigureFilter
    // reads them afresh for each request, and neither is DefectivePixelsFound, which the stage
    // writes itself.
    BindHandler(list, {eMode, eMaxDetectionCount, eOffsetX, eOffsetY}, m_handler);
}

// Every filter works on the stage's own lists under the stage's lock. What the filter of one
// request finds in a calibration is thus there for the filters of the next requests, and no filter
// may outlive the stage.
std::unique_ptr<CFuncObj::CFuncObjData> CDefectivePixelsFunc::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltDefectivePixel>(m_listLock, m_xs, m_ys, m_maxDetectionCount));
    return data;
}

// Finds an entry in the setting the request uses, which need not be the base setting that Update
// works on. Execute allows for -1, the entry not being found.
int CDefectivePixelsFunc::RequestEntry(CProcHead& request, uint16_t entry) {
    return StageListEntry(StageParentFirstEntry(request, sslImageProcessing), kListPosition, entry);
}

// Copies the request's settings into its filter. The mode is kept in the filter because the entry
// may be rewritten below: with mode 5, the filter keeps 5 and calibrates on this image, while the
// entry becomes 2 and the next request replaces pixels. Execute therefore has to ask the filter,
// not the setting, what to do.
int CDefectivePixelsFunc::ConfigureFilter(CProcHead& request, CFuncObjData&, CFltBase& base) {
    auto& filter = static_cast<CFltDefectivePixel&>(base);
    const int mode = ReadSwitch(request);
    filter.SetOutputFormat(request.GetPrepareRecord().currentFormat);
    filter.mode = mode;
    filter.SetActive(true);
    // The entry is published with a range of 0 to 255, so the value fits the narrower type.
    filter.leakyLimit = uint8_t(ReadInt(RequestEntry(request, eLeakyPixelDeviation)));
    filter.deviationPercent = ReadInt(RequestEntry(request, eColdPixelDeviation)) & 0xFF;
    if (mode >= kModeCalibrateFirst && mode <= kModeCalibrateLast) {
        // A calibration image must reach the stage even behind a stage that drops images.
        request.GetPrepareRecord().intermediateBuffer = true;
        // The requests after the calibration replace what it finds.
        Property(RequestEntry(request, eMode)).writeInt(kModeReplace3x3Median, 0);
    }
    return 0;
}

// Brings the pixel list up to date with the request's setting, runs the filter, publishes a
// changed list and passes the request on. The reloading happens even if the filter is inactive, so
// the list is current once it is switched on.
int CDefectivePixelsFunc::Execute(CProcHead& request) {
    request.GetTiming().imageProcessing.restart();
    CFuncObjData* const data = GetData(request.GetRequestNr());
    auto* filter = static_cast<CFltDefectivePixel*>(FilterOf(data));
    // A missing or inactive filter counts as mode Off, which keeps the publishing step below from
    // running.
    const int mode = filter && filter->IsActive() ? filter->mode : kModeOff;
    const int first = RequestEntry(request, eMode);
    if (first != -1) {
        const Component entry(first);
        // Held over the whole reload, so that no other thread sees new X coordinates next to old Y
        // coordinates.
        CLockGuard<CCriticalSection> guard(m_listLock);
        const int found = ReadInt(entry.listEntry(ePixelsFound));
        const int xStamp = Component(entry.listEntry(eOffsetX)).changeStamp();
        // Reloads if this request uses another setting than the last one or if the entry has been
        // changed since. PublishList records the stamps of its own writes, so a list the stage has
        // just published is not read back needlessly.
        if (first != m_loadedList || xStamp != m_xChangeCount) {
            // The count of found pixels decides, not the length of the list: after a reset the
            // offset entries hold a single 0 while the count is 0, and that must not turn into a
            // defective pixel at (0, 0).
            m_xs = found <= 0 ? std::vector<uint32_t>{} : readCoordinates(entry.listEntry(eOffsetX));
            m_xChangeCount = xStamp;
        }
        const int yStamp = Component(entry.listEntry(eOffsetY)).changeStamp();
        if (first != m_loadedList || yStamp != m_yChangeCount) {
            m_ys = found <= 0 ? std::vector<uint32_t>{} : readCoordinates(entry.listEntry(eOffsetY));
            m_yChangeCount = yStamp;
        }
        cutToPairs(m_xs, m_ys, logWriter(), "kz::CDefectivePixelsFunc::Execute");
        // The replacement routines walk the list in row order.
        sortPixelList(m_xs, m_ys);
    }
    {
        // Noted only after both comparisons above, since setting it earlier would keep the Y
        // coordinates from reloading on a change of setting. It is also set to -1 when the request
        // has no list, which makes the next request with one reload.
        CLockGuard<CCriticalSection> guard(m_listLock);
        m_loadedList = first;
    }
    // Runs after the guards above have ended; the filter was given the same lock when it was
    // created.
    RunFilter(request, filter);
    // Modes 3 to 7 are those that alter the list. A reset empties it here, a calibration has just
    // filled it through the filter, and in both cases the request's setting receives the result.
    if (first != -1 && mode >= kModeReset && mode <= kModeCalibrateLast) {
        if (mode == kModeReset) {
            CLockGuard<CCriticalSection> guard(m_listLock);
            m_xs.clear();
            m_ys.clear();
        }
        PublishList(first);
    }
    return ExecuteSuccessor(request);
}

// Collects the known defective pixels from three sources: the base setting, the block stored in
// the device data and the device's own list. A failure reported as Ekz ends the merge with a log
// entry and does not reach the caller; pixels merged until then stay in the list.
void CDefectivePixelsFunc::Update() {
    try {
        const int settingFirst = Component(GetDriver().GetBaseSetting()).firstChild();
        const int processingFirst =
            Component(Component(settingFirst).listEntry(sslImageProcessing)).firstChild();
        const int mode = StageListEntry(processingFirst, kListPosition, eMode);
        if (mode == -1)
            return;
        const Component entry(mode);
        std::vector<uint32_t> xs = readCoordinates(entry.listEntry(eOffsetX));
        std::vector<uint32_t> ys = readCoordinates(entry.listEntry(eOffsetY));
        cutToPairs(xs, ys, logWriter(), "kz::CDefectivePixelsFunc::Update");
        const size_t pairs = xs.size();
        const bool placeholder =
            pairs == 1 && xs[0] == 0 && ys[0] == 0;  // a list of one pair (0, 0) is empty
        if (!placeholder) {
            CLockGuard<CCriticalSection> guard(m_listLock);
            for (size_t i = 0; i < pairs; ++i) {
                // Pixels already in the list are skipped, so calling Update repeatedly does not
                // add the setting's pixels again.
                if (!isPixelInList(xs[i], ys[i], m_xs, m_ys)) {
                    m_xs.push_back(xs[i]);
                    m_ys.push_back(ys[i]);
                }
            }
        }
        // A temporary filter that processes no image. It serves to interpret the stored block and
        // is given the stage's own lists to work on.
        CFltDefectivePixel loader(m_listLock, m_xs, m_ys, m_maxDetectionCount);
        DeviceDataBlock block(GetDriver(), DeviceDataBlock::kTagPlain);
        uint64_t size = 0;
        const uint8_t* payload = nullptr;
        // Has its own handler because a device without a stored block is an ordinary case: the
        // merge goes on with a null payload of size 0 and does not end in the outer catch.
        try {
            payload = block.read(kStoredBlockEntry, size);
        } catch (const Ekz&) {
            payload = nullptr;  // no stored block in this device's data
        }
        loader.SetPixelListFromDeviceData(payload, payload ? size : 0);
        {
            CLockGuard<CCriticalSection> guard(m_listLock);
            sortPixelList(m_xs, m_ys);
        }
        PublishList(mode);
        bool grew = false;
        {
            // Held across the call so that the two sizes differ by what ReadFromDevice added and
            // not by another thread's work. ReadFromDevice and PublishList take the same lock
            // again on this thread, so m_listLock must allow nested locking.
            CLockGuard<CCriticalSection> guard(m_listLock);
            const size_t before = m_xs.size();
            ReadFromDevice(entry.listEntry(eReadFromDevice));
            grew = m_xs.size() > before;
        }
        // A device that does not hide its defective pixels itself gets them replaced from now on.
        if (grew && !GetDriver().GetDeviceDefectivePixelFlag() && entry.readInfo(FEAT_ATTR_18) != 0)
            Property(mode).writeInt(kModeReplace3x3Median, 0);
    } catch (const Ekz& e) {
        logWriter().logError("%s failed (exception: %s(%d))\n", "kz::CDefectivePixelsFunc::Update",
                             e.getErrorString().c_str(), e.getErrorCode());
    }
}

int CDefectivePixelsFunc::GetMaxDetectionCount() const {
    // The guard needs a lock it can change, while this method is const; the cast affects the lock
    // alone and no visible state.
    CLockGuard<CCriticalSection> guard(const_cast<CCriticalSection&>(m_listLock));
    return int(m_maxDetectionCount);
}

size_t CDefectivePixelsFunc::GetPixelCount() const {
    CLockGuard<CCriticalSection> guard(const_cast<CCriticalSection&>(m_listLock));
    return m_xs.size();
}

// Entry point for the store, which knows only a plain function and a user data record. Exceptions
// end here and become return codes: an Ekz gives its own code, while the others go through helpers
// that also get the log writer.
int32_t CDefectivePixelsFunc::PropHandlerStub(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                              FeatCallContext* context, FeatInfoRecord* params) {
    CDefectivePixelsFunc* stage = StageOfRecord<CDefectivePixelsFunc>(userData, context);
    if (!stage)
        return EComponentIDInvalid::errorCode;
    try {
        return stage->PropertyChanged(ChangedHandleOf(method, context, params));
    } catch (const Ekz& e) {
        return e.getErrorCode();
    } catch (const std::exception& e) {
        return detail::objectHandlerFailed(&stage->logWriter(), e, __LINE__);
    } catch (...) {
        return detail::objectHandlerFailedUnknown(&stage->logWriter(), __LINE__);
    }
}

// Keeps the entries of the list consistent after a change. The check for a reset comes first and
// looks at the mode whichever entry changed, so a reset chosen by the user takes effect at once
// and does not wait for an image.
int CDefectivePixelsFunc::PropertyChanged(int changedHandle) {
    const Component changed(changedHandle);
    if (ReadInt(changed.listEntry(eMode)) == kModeReset) {
        CLockGuard<CCriticalSection> guard(m_listLock);
        m_xs.clear();
        m_ys.clear();
        // Goes back to Off before any list is written. Writes can call this handler again, and a
        // nested call that still found the reset mode would start the reset over.
        Property(changed.listEntry(eMode)).writeInt(kModeOff);
        PublishList(changedHandle);
        // Leaves a single 0 in each offset entry, the pair (0, 0) that Update treats as an empty
        // list. The stamps are taken right after the writes so that Execute does not mistake them
        // for a user's change.
        Property(changed.listEntry(eOffsetX)).writeInt(0);
        m_xChangeCount = Component(changed.listEntry(eOffsetX)).changeStamp();
        Property(changed.listEntry(eOffsetY)).writeInt(0);
        m_yChangeCount = Component(changed.listEntry(eOffsetY)).changeStamp();
        // Has to be the last write: changing an offset entry makes the handler store the length of
        // that entry as the count, here 1, although no pixel is left.
        Property(changed.listEntry(ePixelsFound)).writeInt(0);
    }
    // The low 16 bits of a handle are the entry's position within its list.
    switch (uint32_t(changedHandle) & 0xFFFFu) {
        case eOffsetX:
        case eOffsetY: {
            // The writes of a publication pass through intermediate lengths; the other array follows none.
            if (m_publishing)
                break;
            // Keeps both coordinate lists at the same length when one is edited. If X grows from 3
            // to 4 values, the count becomes 4 and Y is extended to 4 as well, its new value still
            // to be filled in. When the lengths already match, the other list is left alone.
            const bool x = (uint32_t(changedHandle) & 0xFFFFu) == eOffsetX;
            const int count = Component(changedHandle).valueCount();
            Property(changed.listEntry(ePixelsFound)).writeInt(count);
            Component other(changed.listEntry(x ? eOffsetY : eOffsetX));
            if (other.valueCount() != count)
                other.setValueCount(count);
            break;
        }
        case eMaxDetectionCount: {
            CLockGuard<CCriticalSection> guard(m_listLock);
            m_maxDetectionCount = uint32_t(std::max(ReadInt(changedHandle), 0));
            // Lists longer than the new limit lose their tail: with 300 pixels and a limit of 256,
            // the last 44 in list order go. The vectors and the entries of the setting are cut
            // together so that both copies keep the same pairs.
            if (m_xs.size() > size_t(m_maxDetectionCount) || m_ys.size() > size_t(m_maxDetectionCount)) {
                m_xs.resize(size_t(m_maxDetectionCount));
                m_ys.resize(size_t(m_maxDetectionCount));
                Component(changed.listEntry(eOffsetX)).setValueCount(int64_t(m_maxDetectionCount));
                Component(changed.listEntry(eOffsetY)).setValueCount(int64_t(m_maxDetectionCount));
                // A new value count calls no handler: the count of found pixels follows the cut here.
                Property(changed.listEntry(ePixelsFound)).writeInt(int(m_maxDetectionCount));
            }
            break;
        }
        default:
            break;
    }
    return 0;
}

// Writes the stage's list into the setting that `handle` belongs to; the handle of any entry or
// method in that list will do. The lock is held throughout, so the coordinates and the count come
// from the same state.
void CDefectivePixelsFunc::PublishList(int handle) {
    const Component entry(handle);
    CLockGuard<CCriticalSection> guard(m_listLock);
    // Tells PropertyChanged to leave the offset entries alone. Without it, setting X to 4 values
    // while Y still has 3 would make the handler resize Y in the middle of the publication.
    m_publishing = true;
    // Clears the flag even if one of the writes throws. Being created after the guard, it is
    // destroyed first, so the flag is cleared while the lock is still held.
    struct Reset {
        std::atomic<bool>& flag;
        ~Reset() { flag = false; }
    } reset{m_publishing};
    writeAll(entry.listEntry(eOffsetX), m_xs);
    // Taken after the last write to the entry; an earlier stamp would be outdated at once and make
    // Execute load the list again.
    m_xChangeCount = Component(entry.listEntry(eOffsetX)).changeStamp();
    writeAll(entry.listEntry(eOffsetY), m_ys);
    m_yChangeCount = Component(entry.listEntry(eOffsetY)).changeStamp();
    // Must be written here, as the handler skips its own update of the count during a publication.
    Property(entry.listEntry(ePixelsFound)).writeInt(int(m_xs.size()));
}

// Merges the device's list into the stage's, raises the detection limit if the device's list is
// longer, and publishes the result. The returned value is the driver's status, or an error code if
// the lists do not pair up or an Ekz was raised.
int CDefectivePixelsFunc::ReadFromDevice(int methodHandle) {
    static const char* const kFunction = "kz::CDefectivePixelsFunc::ReadFromDevice";
    try {
        std::vector<int32_t> xs, ys;
        const int status = GetDriver().ReadDefectivePixelsFromDevice(xs, ys);
        // Without equal lengths there is no telling which coordinates belong together, so nothing
        // is merged and the present list stays as it is.
        if (xs.size() != ys.size()) {
            logWriter().logError(
                "%s: ERROR while reading pixel correction data from device. There are %u X-coordinates and "
                "%u "
                "Y-coordinates\n",
                kFunction, unsigned(xs.size()), unsigned(ys.size()));
            return errc::notRunningOrNoData;
        }
        {
            CLockGuard<CCriticalSection> guard(m_listLock);
            std::set<std::pair<uint32_t, uint32_t>> known;
            for (size_t i = 0; i < m_xs.size(); ++i)
                known.insert({m_xs[i], m_ys[i]});
            for (size_t i = 0; i < xs.size(); ++i) {
                // The insertion succeeds just once for each pair, which filters out pixels known
                // before as well as repetitions within the device's data. If (10, 20) is already
                // listed, it is not appended a second time.
                if (known.insert({uint32_t(xs[i]), uint32_t(ys[i])}).second) {
                    m_xs.push_back(uint32_t(xs[i]));
                    m_ys.push_back(uint32_t(ys[i]));
                }
            }
            sortPixelList(m_xs, m_ys);
        }
        uint32_t previousMaximum = 0;
        {
            CLockGuard<CCriticalSection> guard(m_listLock);
            // The old limit is noted under the lock, as the messages and the property update below
            // need it after the member has been raised. With a limit of 256 and 300 pixels from
            // the device, the member becomes 300.
            previousMaximum = m_maxDetectionCount;
            if (xs.size() > previousMaximum)
                m_maxDetectionCount = uint32_t(xs.size());
        }
        if (xs.size() > previousMaximum) {
            const unsigned count = unsigned(xs.size());
            logWriter().logError(
                "%s: Will automatically increase the value of 'DefectivePixelsMaxDetectionCount' from %u to "
                "%u as the "
                "device did come with a larger list of defective pixels.\n",
                kFunction, unsigned(previousMaximum), count);
            Property maximum(Component(methodHandle).listEntry(eMaxDetectionCount));
            // Marks the writes below as the driver's own, not a user's.
            const ComponentAttributeScope mark(maximum, 0);
            // Index -1 addresses the property's maximum and index 0 its value. The maximum is
            // raised first, because the new value would otherwise lie outside the permitted range.
            if (maximum.readInt(-1) < int32_t(count)) {
                logWriter().logError(
                    "%s: Will automatically increase the maximum value of 'DefectivePixelsMaxDetectionCount' "
                    "from %u to %u "
                    "as the device did come with a larger list of defective pixels.\n",
                    kFunction, unsigned(maximum.readInt(-1)), count);
                maximum.writeInt(int32_t(count), -1);
            }
            maximum.writeInt(int32_t(count), 0);
        }
        PublishList(methodHandle);
        return status;
    } catch (const Ekz& e) {
        logWriter().logError("%s: ERROR while reading pixel correction data from device(exception: %s(%d))\n",
                             kFunction, e.getErrorString().c_str(), e.getErrorCode());
        return e.getErrorCode();
    }
}

// Sends the list of the setting the method was called on, not the stage's m_xs and m_ys, so edits
// that no image has loaded yet are included.
int CDefectivePixelsFunc::WriteToDevice(int methodHandle) {
    try {
        const Component entry(methodHandle);
        std::vector<int32_t> xs, ys;
        // With a count of 0 the vectors stay empty and the driver is given an empty list. The
        // single (0, 0) left behind by a reset is thus not sent as a real pixel.
        if (ReadInt(entry.listEntry(ePixelsFound)) > 0) {
            xs = readAll(entry.listEntry(eOffsetX));
            ys = readAll(entry.listEntry(eOffsetY));
        }
        return GetDriver().WriteDefectivePixelsToDevice(xs, ys);
    } catch (const Ekz& e) {
        logWriter().logError("%s: ERROR while writing pixel correction data to device(exception: %s(%d))\n",
                             "kz::CDefectivePixelsFunc::WriteToDevice", e.getErrorString().c_str(),
                             e.getErrorCode());
        return e.getErrorCode();
    }
}

}  // namespace kz
