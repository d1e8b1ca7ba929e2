#include "firmware/core/Statistics.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "firmware/core/AtUnload.h"
#include "firmware/core/BoardVariant.h"
#include "firmware/core/CallbackManager.h"
#include "firmware/core/EntryGuard.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/InterruptThread.h"
#include "firmware/core/OsLayer.h"

namespace st = fw::stat;

alt_llist vs_statistic_dev_list = FW_EMPTY_LIST(vs_statistic_dev_list);

namespace {

constexpr std::uint32_t kCallbackSlots = 4;
constexpr std::int32_t kWaitMs = 1000;
constexpr std::uint32_t kThreadStack = 3072;
constexpr std::uint32_t kMaxBins = 256;
constexpr std::int32_t kPeakThresholdPercent = 12;
constexpr float kMaxLevel = 255.0f;
constexpr float kBinCentre = 1.5f;  // of the four levels a colour bin covers

VsStatisticDevice device0{
    {{nullptr, nullptr}, "/dev/vs_statistic_0", 0xA0000}, 16, 2, 12, 8, 32, 0x4000, 1, 0, 0, 0, 0, 0, 0, 0};

// The statistics lock: innermost, see the header.
std::mutex statisticLock;

struct Service {
    VsStatisticDevice* device = nullptr;
    StatisticSettings settings{};         // guarded by statisticLock
    std::int32_t method = 0;              // guarded by statisticLock
    std::int32_t filter = 0;              // guarded by statisticLock
    float gains[3] = {1.0f, 1.0f, 1.0f};  // guarded by statisticLock
    std::atomic<std::int32_t> usage{0};
    std::atomic<std::uint32_t> interrupts{0};
    // A statistic was requested and not taken yet: a second wake for one interrupt (a repeated or spurious
    // one) finds none and delivers nothing.
    std::atomic<bool> requested{false};
    std::uint32_t delivered = 0;           // the "Statistic" thread's alone
    CallbackManager* callbacks = nullptr;  // made once, thread-safe itself
    void* event = nullptr;                 // made once
    OsThreadRecord* thread = nullptr;      // by the lifecycle's single thread
    std::uint8_t run = 0;                  // the thread's run flag
    StatisticResult result{};              // the "Statistic" thread's alone
    bool initialised = false;
};
Service service;
fw::AtUnload serviceAtUnload{[] {
    if (service.event)
        osEventDestroy(&service.event);
    cbmDeleteCallbackMgr(service.callbacks);
}};

std::int32_t base(const VsStatisticDevice* d) {
    return static_cast<std::int32_t>(d->head.base);
}
bool present(const VsStatisticDevice* d) {
    return d && d->head.base != kCoreAbsent;
}
void write(VsStatisticDevice* d, std::uint32_t offset, std::uint32_t value) {
    if (present(d))
        IoWrite32(base(d), static_cast<std::int32_t>(offset), value);
}
std::uint32_t read(const VsStatisticDevice* d, std::uint32_t offset) {
    return present(d) ? IoRead32(base(d), static_cast<std::int32_t>(offset)) : 0;
}

std::uint32_t controlBits(const StatisticSettings& s) {
    std::uint32_t bits = 0;
    if (s.highlightAoi)
        bits |= st::kHighlightAoi;
    if (s.newStatistic)
        bits |= st::kNewStatistic;
    if (s.colourMode)
        bits |= st::kColourMode;
    if (s.fieldModeA)
        bits |= st::kFieldModeA;
    if (s.fieldModeB)
        bits |= st::kFieldModeB;
    if (s.allWhite)
        bits |= st::kAllWhite;
    return bits;
}

// Under statisticLock. Keeps the busy bit the core shows: writing it clear would cancel a pending request.
void configureLocked(VsStatisticDevice* d, const StatisticSettings& s, std::uint32_t current) {
    d->control = (current & st::kBusy) | controlBits(s);
    write(d, st::kControl, d->control);
}
void configureLocked(VsStatisticDevice* d, const StatisticSettings& s) {
    configureLocked(d, s, read(d, st::kControl));
}
void requestLocked(VsStatisticDevice* d) {
    service.requested.store(true, std::memory_order_release);
    d->control |= st::kBusy;
    write(d, st::kControl, d->control);
}
// Under statisticLock: a new statistic with the settings in force.
void requestWithSettingsLocked() {
    if (!service.device)
        return;
    service.settings.newStatistic = 1;
    configureLocked(service.device, service.settings);
    requestLocked(service.device);
}

void setAoiLocked(VsStatisticDevice* d, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                  std::uint32_t height) {
    d->aoiX = static_cast<std::uint16_t>(x);
    d->aoiY = static_cast<std::uint16_t>(y);
    d->aoiWidth = static_cast<std::uint16_t>(width);
    d->aoiHeight = static_cast<std::uint16_t>(height);
    const std::uint32_t beat = std::max<std::uint32_t>(d->pixelsPerBeat, 1);
    write(d, st::kFirstBeat, x / beat);
    write(d, st::kLastBeat, (x + width) / beat - 1);
    const std::uint32_t pictureHeight = d->pictureHeight;
    if (d->control & st::kFieldModeA) {
        write(d, st::kFirstRow, 2 * y);
        write(d, st::kLastRow, 2 * (y + height) - 2);
        write(d, st::kSecondFirstRow, 2 * (pictureHeight - y - height) + 2);
        write(d, st::kSecondLastRow, 2 * (pictureHeight - y));
    } else if (d->control & st::kFieldModeB) {
        write(d, st::kFirstRow, 2 * y);
        write(d, st::kLastRow, 2 * (y + height) - 2);
    } else {
        write(d, st::kFirstRow, y);
        write(d, st::kLastRow, y + height - 1);
    }
}

// The colours of the four core histograms (index into R, G1, G2, B) by the Bayer parity.
constexpr std::uint32_t kR = 0, kG1 = 1, kG2 = 2, kB = 3;
const std::uint32_t* colourOrder(std::int32_t filter) {
    static constexpr std::uint32_t kFilter1[4] = {kG1, kR, kB, kG2}, kFilter2[4] = {kB, kG2, kG1, kR},
                                   kFilter4[4] = {kG1, kB, kR, kG2}, kOther[4] = {kR, kG1, kG2, kB};
    switch (filter) {
        case 1:
            return kFilter1;
        case 2:
            return kFilter2;
        case 4:
            return kFilter4;
        default:
            return kOther;
    }
}

struct Snapshot {
    bool colour;
    std::int32_t method;
    std::int32_t filter;
    float gains[3];
};

// Mean of a colour's 64 bins, each standing for its four levels' centre; a channel without samples or with
// gain 0 has mean 0.
float channelMean(const std::uint32_t* bins, std::uint64_t count, float gain) {
    if (count == 0 || !(gain != 0.0f))
        return 0.0f;
    double sum = 0;
    for (std::uint32_t i = 0; i < st::kColourBins; ++i)
        sum += std::min(kMaxLevel, gain * (4.0f * static_cast<float>(i) + kBinCentre)) *
               static_cast<double>(bins[i]);
    return static_cast<float>(sum / (static_cast<double>(count) * gain));
}

// The evaluation of histograms already read: mono takes bins[0..255], colour the four core histograms of 64
// bins one after the other.
void evaluate(const std::uint32_t* bins, const Snapshot& s, StatisticResult& r) {
    const std::uint32_t length = s.colour ? st::kColourBins : kMaxBins;
    // The bins that count for the brightness: the single histogram, or G1 + G2.
    std::uint64_t weights[kMaxBins];
    std::uint64_t total = 0;
    if (s.colour) {
        const std::uint32_t* order = colourOrder(s.filter);
        const std::uint32_t* channel[4];
        for (std::uint32_t k = 0; k < st::kColourHistograms; ++k)
            channel[order[k]] = bins + k * st::kColourBins;
        std::uint64_t counts[4] = {};
        for (std::uint32_t c = 0; c < 4; ++c)
            for (std::uint32_t i = 0; i < st::kColourBins; ++i)
                counts[c] += channel[c][i];
        const float gainOf[4] = {s.gains[0], s.gains[1], s.gains[1], s.gains[2]};
        float* means[4] = {&r.meanR, &r.meanG1, &r.meanG2, &r.meanB};
        for (std::uint32_t c = 0; c < 4; ++c)
            *means[c] = channelMean(channel[c], counts[c], gainOf[c]);
        for (std::uint32_t i = 0; i < length; ++i)
            weights[i] = std::uint64_t{channel[kG1][i]} + channel[kG2][i];
        total = counts[kG1] + counts[kG2];
    } else {
        if (s.method == 0) {
            r.meanR = 0;
            r.meanG2 = 0;
        }
        for (std::uint32_t i = 0; i < length; ++i) {
            weights[i] = bins[i];
            total += bins[i];
        }
    }
    if (s.method == 0) {
        const std::int64_t threshold = static_cast<std::int64_t>(total) * kPeakThresholdPercent / 100;
        std::uint32_t k = 0;
        std::uint64_t sum = 0;
        for (std::uint32_t i = length; i-- > 0;) {
            sum += weights[i];
            if (static_cast<std::int64_t>(sum) > threshold) {
                k = i + 1;
                break;
            }
        }
        r.brightness = k * 100 / length;
    } else if (total == 0) {
        r.brightness = 0;
    } else {
        double sum = 0;
        for (std::uint32_t i = 0; i < length; ++i)
            sum += double(i + 1) * static_cast<double>(weights[i]) / static_cast<double>(total);
        r.brightness = static_cast<std::uint32_t>(sum * 100 / length);
    }
}

// The callbacks sit in the callback manager cast to its function type (through the generic function type),
// and are cast back before they are called.
using AnyFunction = void (*)();
CbmFunction stored(StatisticCallback callback) {
    return reinterpret_cast<CbmFunction>(reinterpret_cast<AnyFunction>(callback));
}
void deliver(void* state, CbmFunction function, void* context) {
    reinterpret_cast<StatisticCallback>(reinterpret_cast<AnyFunction>(function))(
        context, static_cast<const StatisticResult*>(state));
}

void processStatistic() {
    VsStatisticDevice* d = service.device;
    // Taken before the ready check: a request made after it stays for the next interrupt.
    if (!service.requested.exchange(false, std::memory_order_acq_rel))
        return;
    Snapshot s{};
    {
        const std::lock_guard guard(statisticLock);
        // The copy's busy bit tells the core's state without a register read: only a request sets the core
        // busy, and it sets the copy's bit too; the bit clears only where a read of register 0 found the core
        // done (the configure of the handler or of a setter). A request made since shows here as well.
        if (d->control & st::kBusy) {
            FW_DBG(fw::dbg::kFlow, "%s:  Trying to read statistics but the component is NOT READY!\n",
                   "statisticsIRQThread");
            service.requested.store(true, std::memory_order_release);
            return;
        }
        const StatisticSettings& set = service.settings;
        // The settings from the colour byte on, read as one word: any of the four selects the colour layout.
        s.colour = (set.colourMode | set.fieldModeA | set.fieldModeB | set.allWhite) != 0;
        s.method = service.method;
        s.filter = service.filter;
        std::memcpy(s.gains, service.gains, sizeof s.gains);
    }
    // The four colour histograms lie one after the other where the mono one lies: one burst reads either.
    static_assert(st::kBlockBytes == st::kColourBins * sizeof(std::uint32_t) &&
                  st::kColourHistograms * st::kColourBins == kMaxBins);
    std::uint32_t bins[kMaxBins];
    IoBurstRead32(base(d), static_cast<std::int32_t>(d->histogramOffsetX2 / 2), bins, kMaxBins);
    StatisticResult& r = service.result;
    evaluate(bins, s, r);
    r.sequence = service.delivered++;
    fw::cbmVisit(service.callbacks, deliver, &r);
    if (service.usage.load(std::memory_order_acquire) > 0) {
        const std::lock_guard guard(statisticLock);
        requestWithSettingsLocked();
    }
}

void statisticsIRQThread(void*) {
    std::uint32_t own = 0;
    while (fw::runFlagSet(&service.run)) {
        if (osEventWaitFor(service.event, kWaitMs) != 0)
            continue;
        if (!fw::runFlagSet(&service.run))
            break;
        if (service.interrupts.load(std::memory_order_acquire) != own && present(service.device))
            fw::guardedVoid("statisticsIRQThread", [] { processStatistic(); });
        ++own;
    }
}

}  // namespace

std::int32_t vs_statistic_init(void) {
    device0.pixelsPerBeat = fw::VARIANT_STATISTIC_PIXELS_PER_BEAT;
    return alt_dev_llist_insert(&device0.head, &vs_statistic_dev_list);
}

VsStatisticDevice* vs_statistic_open(const char* name) {
    return reinterpret_cast<VsStatisticDevice*>(alt_find_dev(name, &vs_statistic_dev_list));
}

std::uint32_t vs_statistic_get_irq_nr(VsStatisticDevice* device) {
    return device ? device->irq : 0;
}

std::int32_t vs_statistic_configure(VsStatisticDevice* device, const StatisticSettings* settings) {
    if (!device || !settings)
        return -1;
    const std::lock_guard guard(statisticLock);
    configureLocked(device, *settings);
    return 0;
}

void vs_statistic_request_new_statistic(VsStatisticDevice* device) {
    if (!device)
        return;
    const std::lock_guard guard(statisticLock);
    requestLocked(device);
}

std::int32_t vs_statistic_is_done(VsStatisticDevice* device) {
    if (!device)
        return 0;
    // Reads of register 0 acknowledge the interrupt: they stay under the lock with the other accesses.
    const std::lock_guard guard(statisticLock);
    return (read(device, st::kControl) & st::kBusy) == 0 ? 1 : 0;
}

std::uint32_t vs_statistic_ack_irq(VsStatisticDevice* device) {
    if (!device)
        return 0;
    const std::lock_guard guard(statisticLock);
    return read(device, st::kControl);
}

std::uint32_t vs_statistic_read_control_word(VsStatisticDevice* device) {
    return vs_statistic_ack_irq(device);
}

std::int32_t vs_statistic_check_picture_size(VsStatisticDevice* device, std::uint32_t width,
                                             std::uint32_t height) {
    if (!device)
        return -1;
    const std::lock_guard guard(statisticLock);
    device->pictureWidth = static_cast<std::uint16_t>(width);
    device->pictureHeight = static_cast<std::uint16_t>(height);
    if (device->pictureSizeLimitLog2 < 31 &&
        std::uint64_t{width} * height >
            (std::uint64_t{16} << device->pictureSizeLimitLog2) * device->samplesDivisor)
        return -1;
    const std::uint32_t beat = std::max<std::uint32_t>(device->pixelsPerBeat, 1);
    write(device, st::kPictureBeats, width / beat);
    write(device, st::kPictureRows, height);
    return 0;
}

void vs_statistic_set_aoi(VsStatisticDevice* device, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                          std::uint32_t height) {
    if (!device)
        return;
    const std::lock_guard guard(statisticLock);
    setAoiLocked(device, x, y, width, height);
}

std::uint32_t vs_statistic_get_length(VsStatisticDevice* device) {
    if (!device)
        return 0;
    const std::lock_guard guard(statisticLock);
    return (device->control & st::kColourMode) ? st::kColourBins : 1u << device->histogramLengthLog2;
}

std::uint32_t vs_statistic_get_pointer(VsStatisticDevice* device, std::uint32_t channel) {
    return device ? device->histogramOffsetX2 / 2 + st::kBlockBytes * channel : 0;
}

std::uint32_t vs_statistic_get_nr_of_pixels(VsStatisticDevice* device) {
    if (!device)
        return 0;
    const std::lock_guard guard(statisticLock);
    const std::uint32_t beat = std::max<std::uint32_t>(device->pixelsPerBeat, 1);
    const std::uint32_t divisor = std::max<std::uint32_t>(device->samplesDivisor, 1);
    return std::uint32_t{device->aoiWidth} * device->aoiHeight / beat / divisor;
}

void InitStatistics(void) {
    fw::guardedVoid("InitStatistics", [] {
        if (service.initialised)
            return;
        service.device = vs_statistic_open("/dev/vs_statistic_0");
        fw::setRunFlag(&service.run, true);
        service.event = osEventCreate();
        service.callbacks = cbmCreateCallbackMgr(kCallbackSlots);
        const std::lock_guard guard(statisticLock);
        service.method = 0;
        service.settings = StatisticSettings{};
        service.initialised = true;
    });
}

void statisticsIRQHandler(void*, std::int32_t) {
    if (!service.device)
        return;
    {
        const std::lock_guard guard(statisticLock);
        // The acknowledge's read is the register 0 that the configure keeps the busy bit of.
        configureLocked(service.device, service.settings, read(service.device, st::kControl));
    }
    service.interrupts.fetch_add(1, std::memory_order_acq_rel);
    osEventSet(service.event);
}

std::int32_t RegisterStatisticsIRHandler(void) {
    return fw::guarded("RegisterStatisticsIRHandler", -1, [] {
        if (!service.device)
            return -1;
        const std::int32_t status =
            osRegisterIRQCallBack(static_cast<std::int32_t>(vs_statistic_get_irq_nr(service.device)),
                                  service.device, statisticsIRQHandler, 0, 0, 0);
        const std::lock_guard guard(statisticLock);
        requestWithSettingsLocked();
        return status;
    });
}

OsThreadRecord* CreateStatisticThread(void) {
    return fw::guarded("CreateStatisticThread", static_cast<OsThreadRecord*>(nullptr), [] {
        if (!service.thread)
            service.thread =
                osThreadCreate(statisticsIRQThread, nullptr, &service.run, "Statistic", kThreadStack);
        return service.thread;
    });
}

void DestroyStatisticThread(void) {
    fw::guardedVoid("DestroyStatisticThread", [] {
        if (!service.thread)
            return;
        // The thread sees the cleared flag at its next wake: wake it now rather than after its time-out.
        fw::setRunFlag(&service.run, false);
        osEventSet(service.event);
        osThreadDestroy(&service.thread);
    });
}

void StartStatisticThread(void) {}

std::int32_t statisticsRegisterCallback(StatisticCallback callback, void* context, const char* callerName) {
    const std::int32_t status =
        callback ? cbmRegisterCallback(service.callbacks, stored(callback), context) : -1;
    FW_DBG(fw::dbg::kFlow, "%s called by %s, %s\n", "statisticsRegisterCallback",
           callerName ? callerName : "", status == 0 ? "OK" : "FAILED");
    return status;
}

std::int32_t statisticsUnregisterCallback(StatisticCallback callback, const char* callerName) {
    const std::int32_t status = callback ? cbmUnregisterCallback(service.callbacks, stored(callback)) : -1;
    FW_DBG(fw::dbg::kFlow, "%s called by %s, %s\n", "statisticsUnregisterCallback",
           callerName ? callerName : "", status == 0 ? "OK" : "FAILED");
    return status;
}

std::int32_t statisticsRequestUsage(void) {
    service.usage.fetch_add(1, std::memory_order_acq_rel);
    const std::lock_guard guard(statisticLock);
    if (!service.device)
        return -1;
    requestWithSettingsLocked();
    return 0;
}

void statisticsRevokeUsageRequest(void) {
    std::int32_t n = service.usage.load(std::memory_order_acquire);
    while (n > 0 && !service.usage.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
    }
}

void setHighlightAOI(std::int32_t on) {
    const std::lock_guard guard(statisticLock);
    service.settings.highlightAoi = on == 1 ? 1 : 0;
    if (service.device)
        configureLocked(service.device, service.settings);
}

void setAllWhite(std::int32_t on) {
    const std::lock_guard guard(statisticLock);
    service.settings.allWhite = on == 1 ? 1 : 0;
    if (service.device)
        configureLocked(service.device, service.settings);
}

std::int32_t setStatisticAOI(std::uint32_t x, std::uint32_t width, std::uint32_t y, std::uint32_t height,
                             std::int32_t colour, std::int32_t fieldModeA, std::int32_t fieldModeB) {
    const std::lock_guard guard(statisticLock);
    service.settings.colourMode = colour ? 1 : 0;
    service.settings.fieldModeA = fieldModeA ? 1 : 0;
    service.settings.fieldModeB = fieldModeB ? 1 : 0;
    if (!service.device)
        return 0;
    // The rows follow the modes of the configuration in force: a new mode shows from the next call on.
    setAoiLocked(service.device, x, y, width, height);
    configureLocked(service.device, service.settings);
    return 0;
}

void setStatisticBrightnessMethod(std::int32_t method) {
    const std::lock_guard guard(statisticLock);
    service.method = method;
}

void setStatisticColorFilter(std::int32_t filter) {
    const std::lock_guard guard(statisticLock);
    service.filter = filter;
}

void setStatisticsColorGain(float gainR, float gainG, float gainB) {
    const std::lock_guard guard(statisticLock);
    service.gains[0] = gainR;
    service.gains[1] = gainG;
    service.gains[2] = gainB;
}

std::int32_t setStatisticDimension(std::uint32_t width, std::uint32_t height) {
    return vs_statistic_check_picture_size(service.device, width, height);
}
