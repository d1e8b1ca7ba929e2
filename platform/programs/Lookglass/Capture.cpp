/*
 * Applies command-line settings to a camera through the device manager and, in live mode, captures
 * frames, reports them and optionally saves them. Settings go to the device's list entry before it
 * is opened and to the driver's lists afterwards. An acquisition then keeps several image requests
 * in flight: it waits for one, reports and saves its image, unlocks it and sends the next.
 * Counters of sent, done and failed frames decide when to stop and which exit code to return.
 * Failures of the device manager travel as exceptions up to runCapture.
 */
#include "platform/programs/Lookglass/Capture.h"

#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/programs/Lookglass/DevhubClient.h"
#include "platform/programs/Lookglass/ImageFile.h"

namespace lookglass {

namespace {

constexpr int32_t kResultOk = 0;
constexpr int32_t kWaitTimedOut = -2119;
constexpr int32_t kResultQueue = 0;
constexpr int32_t kRequestControl = 0;  // "Base"

// The property below the device's lists that a command-line name means: the first found in this order.
HOBJ locateProperty(HOBJ driver, const std::string& name) {
    // Lists that the driver does not have come back as invalid handles and are skipped below. The
    // driver itself stands last, so a setting or control property of the same name takes
    // precedence.
    const HOBJ places[] = {findList(driver, dmltSetting, "Base"), findList(driver, dmltRequestCtrl, "Base"),
                           findList(driver, dmltSystemSettings), driver};
    for (HOBJ list : places) {
        if (list == DEVHUB_INVALID_HANDLE)
            continue;
        const HOBJ h = findComponent(list, name);
        // A match that is not a property is passed over and the search goes on in the next place.
        if (h != DEVHUB_INVALID_HANDLE && isProperty(h))
            return h;
    }
    return DEVHUB_INVALID_HANDLE;
}

void applySetting(HOBJ property, const PropertySetting& setting, std::FILE* out) {
    check(devhubWriteStrings(property, setting.value.c_str(), 0),
          "Setting '" + setting.name + "' to '" + setting.value + "' failed");
    // Prints the value read back, not the one asked for, so the output shows what the property
    // holds after the write.
    std::fprintf(out, "%s = %s\n", setting.name.c_str(), readString(property).c_str());
}

// Turns a missing method into an exception, so an Acquisition cannot be built for a driver that
// lacks one of the four it needs.
HOBJ requireMethod(HOBJ methods, const char* name) {
    const HOBJ h = methods == DEVHUB_INVALID_HANDLE ? DEVHUB_INVALID_HANDLE : findComponent(methods, name, 1);
    if (h == DEVHUB_INVALID_HANDLE)
        throw DevhubFailure(std::string("The driver offers no method '") + name + "'", DEVHUB_NOT_SUPPORTED);
    return h;
}

// Handles of one request's entries, looked up once; -1 for what the driver does not publish.
struct RequestBinding {
    HOBJ result, frameNr, frameId, timeStamp;
    HOBJ data, size, width, height, pixelFormat, bytesPerPixel, channelCount, bitDepth, linePitch,
        channelOffset;

    explicit RequestBinding(HOBJ request)
        : result(findComponent(request, "Result", 1)),
          frameNr(findComponent(request, "Info/FrameNr")),
          frameId(findComponent(request, "Info/FrameID")),
          timeStamp(findComponent(request, "Info/TimeStamp_us")),
          data(findComponent(request, "Image/Data")),
          size(findComponent(request, "Image/Size")),
          width(findComponent(request, "Image/Width")),
          height(findComponent(request, "Image/Height")),
          pixelFormat(findComponent(request, "Image/PixelFormat")),
          bytesPerPixel(findComponent(request, "Image/BytesPerPixel")),
          channelCount(findComponent(request, "Image/ChannelCount")),
          bitDepth(findComponent(request, "Image/ChannelBitDepth")),
          linePitch(findComponent(request, "Image/LinePitch")),
          channelOffset(findComponent(request, "Image/ChannelOffset")) {}
};

// Counters that are not published print as -1; imageOf passes 0 instead, so that a missing data
// address becomes a null pointer.
int64_t optionalInt64(HOBJ h, int64_t otherwise = -1) {
    return h == DEVHUB_INVALID_HANDLE ? otherwise : readInt64(h);
}

// Both a missing property and a failed read give 0. For Result this equals kResultOk, so a driver
// without that property has its frames counted as good. The index selects one value of a property
// with several, such as the line pitch per channel.
int32_t optionalInt(HOBJ h, int32_t index = 0) {
    if (h == DEVHUB_INVALID_HANDLE)
        return 0;
    int32_t value = 0;
    return devhubReadInts(h, &value, index) == 0 ? value : 0;
}

// Builds a view without copying pixels: data points to the address the driver reports. The view
// must therefore be used before the request is unlocked, which is why run reports first and
// unlocks afterwards.
ImageView imageOf(const RequestBinding& r) {
    ImageView image;
    image.pixelFormat = optionalInt(r.pixelFormat);
    image.formatName = r.pixelFormat == DEVHUB_INVALID_HANDLE ? "Raw" : readString(r.pixelFormat);
    image.width = optionalInt(r.width);
    image.height = optionalInt(r.height);
    image.bytesPerPixel = optionalInt(r.bytesPerPixel);
    image.channelCount = optionalInt(r.channelCount);
    image.bitDepth = optionalInt(r.bitDepth);
    const bool planar = image.pixelFormat == kRGB888Planar || image.pixelFormat == kRGBx888Planar;
    // Planar formats have a pitch and an offset for each of three channels; for the others just
    // the first value is read.
    for (int c = 0; c < (planar ? 3 : 1); ++c) {
        image.linePitch[c] = optionalInt(r.linePitch, c);
        image.channelOffset[c] = optionalInt(r.channelOffset, c);
    }
    image.data = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(optionalInt64(r.data, 0)));
    const int32_t size = optionalInt(r.size);
    // A negative size would turn into a huge number when converted to the unsigned type, so it
    // becomes 0.
    image.size = size > 0 ? static_cast<size_t>(size) : 0;
    return image;
}

// Runs one capture on an open driver. The difference between sent_ and done_ is the number of
// requests still with the driver, and run keeps it near inFlight_ until enough have been sent or
// stop is set.
class Acquisition {
public:
    Acquisition(HOBJ driver, const CaptureOptions& options, std::FILE* out, std::FILE* err)
        : driver_(driver), options_(options), out_(out), err_(err) {
        const HOBJ methods = findList(driver, dmltMethods);
        single_ = requireMethod(methods, "ImageRequestSingle@ii");
        waitFor_ = requireMethod(methods, "ImageRequestWaitFor@iii");
        unlock_ = requireMethod(methods, "ImageRequestUnlock@ii");
        reset_ = requireMethod(methods, "ImageRequestReset@iii");
        uint32_t requests = 0;
        check(devhubListSize(findList(driver, dmltRequest), &requests),
              "The driver's requests cannot be counted");
        // One request per entry the driver lists, at least one and at most the frames wanted. With
        // 4 entries, 2 frames give 2 and an endless capture (0 frames) gives 4.
        inFlight_ = std::max<uint32_t>(requests, 1);
        if (options.frames > 0)
            inFlight_ = std::min(inFlight_, options.frames);
    }

    int run(const std::atomic<bool>& stop) {
        if (!options_.outputFolder.empty()) {
            // The error-code form does not throw for a file system error, so the failure is
            // reported with the folder's name and ends the run before any request is sent.
            std::error_code error;
            std::filesystem::create_directories(options_.outputFolder, error);
            if (error) {
                std::fprintf(err_, "Lookglass: the output folder %s cannot be made: %s\n",
                             options_.outputFolder.c_str(), error.message().c_str());
                return kExitDeviceManager;
            }
        }
        while (sent_ < inFlight_)
            send();
        // With a frame count the loop ends when that many are done; with 0 it runs until stop is
        // set.
        while (options_.frames == 0 ? !stop : done_ < options_.frames) {
            const int32_t number = callMethod(
                waitFor_, std::to_string(options_.waitTimeout_ms) + " " + std::to_string(kResultQueue));
            // A timeout after a stop request is an ordinary end and goes on to the reset and the
            // statistics. Without a stop request it is an error, so this test has to come first.
            if (number == kWaitTimedOut && stop)
                break;
            if (number == kWaitTimedOut) {
                throw DevhubFailure(
                    "No image arrived within " + std::to_string(options_.waitTimeout_ms) + " ms", number);
            }
            // A result of 0 or more is the number of the finished request, not an error code, so
            // it is mapped to 0 before the check.
            check(number < 0 ? number : 0, "Waiting for an image failed");
            // Counted before the report, so the first frame is number 1 in the output and in the
            // file name.
            ++done_;
            report(number);
            check(callMethod(unlock_, std::to_string(number)),
                  "Unlocking request " + std::to_string(number) + " failed");
            // Refills the queue as long as frames are missing. For 5 frames with 3 in flight, the
            // fourth and fifth requests go out after frames 1 and 2, and frames 3 to 5 then drain
            // the queue.
            if (options_.frames == 0 ? !stop : sent_ < options_.frames)
                send();
        }
        // Requests are left over when a stop ended the loop; a completed frame count leaves none,
        // because no more are sent than wanted.
        if (sent_ > done_)
            check(callMethod(reset_, "0 0"), "Resetting the request queue failed");
        printStatistics();
        if (failed_ > 0) {
            std::fprintf(
                err_,
                "Lookglass: %u of %u images ended with a result other than OK or could not be written\n",
                failed_, done_);
            return kExitBadResults;
        }
        return kExitOk;
    }

private:
    // The request number is not kept, since the wait call tells which request has finished.
    void send() {
        const int32_t result = callMethod(single_, std::to_string(kRequestControl));
        check(result < 0 ? result : 0, "Sending an image request failed");
        ++sent_;
    }

    // Looks a request up the first time its number appears and keeps the handles, so later frames
    // skip the search by name. The returned reference stays valid when more entries are added, as
    // std::map does not move its elements.
    const RequestBinding& binding(int32_t number) {
        auto it = bindings_.find(number);
        if (it == bindings_.end()) {
            const std::string entry = "Entry " + std::to_string(number);
            const HOBJ request = findList(driver_, dmltRequest, entry.c_str());
            if (request == DEVHUB_INVALID_HANDLE)
                throw DevhubFailure(
                    "The driver returned request " + std::to_string(number) + ", which it does not list",
                    DEVHUB_LIST_NOT_FOUND);
            it = bindings_.emplace(number, RequestBinding(request)).first;
        }
        return it->second;
    }

    void report(int32_t number) {
        const RequestBinding& r = binding(number);
        const int32_t result = optionalInt(r.result);
        const std::string resultText = r.result == DEVHUB_INVALID_HANDLE ? "OK" : readString(r.result);
        const ImageView image = imageOf(r);
        std::string line =
            "frame " + std::to_string(done_) + ": FrameNr=" + std::to_string(optionalInt64(r.frameNr)) +
            " FrameID=" + std::to_string(optionalInt64(r.frameId)) +
            " TimeStamp_us=" + std::to_string(optionalInt64(r.timeStamp)) + " Result=" + resultText + " " +
            image.formatName + " " + std::to_string(image.width) + "x" + std::to_string(image.height);
        // A frame with a bad result counts as failed and is not saved. Since write is reached for
        // good results alone, a frame adds at most one to failed_.
        if (result != kResultOk) {
            ++failed_;
        } else if (!options_.outputFolder.empty()) {
            line += write(image);
        }
        std::fprintf(out_, "%s\n", line.c_str());
        // Flushed per frame, so a program reading the output sees progress while the capture is
        // still running.
        std::fflush(out_);
    }

    // " file=<path>", or why nothing was written.
    std::string write(const ImageView& image) {
        char name[32];
        // The number has at least six digits, which keeps files in frame order when sorted by
        // name: frame 7 becomes "frame_000007" plus the extension for its pixel format.
        std::snprintf(name, sizeof name, "frame_%06u.%s", done_,
                      fileExtension(fileKindOf(image.pixelFormat)));
        const std::string path = (std::filesystem::path(options_.outputFolder) / name).string();
        try {
            // Encoding comes before opening the file, so an image that cannot be encoded neither
            // creates a file nor empties an existing one.
            const std::string bytes = encodeImage(image);
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Closing flushes the buffered bytes; the state is tested afterwards so that a disk
            // error at that point is noticed too.
            file.close();
            if (!file)
                throw ImageError("The file " + path + " cannot be written");
            return " file=" + path;
        } catch (const ImageError& e) {
            // An image that cannot be saved is counted and reported, but the capture goes on; the
            // exit code shows it at the end.
            ++failed_;
            std::fprintf(err_, "Lookglass: image %u not written: %s\n", done_, e.what());
            return " (not written)";
        }
    }

    void printStatistics() {
        const HOBJ statistics = findList(driver_, dmltStatistics);
        // Statistics are optional: a driver without the list ends the capture normally.
        if (statistics == DEVHUB_INVALID_HANDLE)
            return;
        std::fprintf(out_, "Statistics:\n");
        HOBJ h = DEVHUB_INVALID_HANDLE;
        check(devhubFirstChild(statistics, &h), "Reading the statistics failed");
        while (h != DEVHUB_INVALID_HANDLE) {
            if (isProperty(h)) {
                char* name = nullptr;  // ours after the call: the allocator made it
                // The callback allocates the copy with new[], so it is released below with
                // delete[]. The copy is bounded by the size passed in.
                check(devhubGetStringParam(
                          h, dmspName, &name,
                          [](const char* text, size_t size) {
                              char* copy = new char[size];
                              std::snprintf(copy, size, "%s", text);
                              return copy;
                          },
                          0, 0),
                      "Reading the statistics failed");
                std::fprintf(out_, "  %s: %s\n", name ? name : "?", readString(h).c_str());
                delete[] name;
            }
            // The handle is replaced by its next sibling, and an invalid handle ends the walk.
            // Entries that are not properties are stepped over without printing.
            check(devhubNextSibling(h, &h), "Reading the statistics failed");
        }
    }

    HOBJ driver_;
    // A reference, so the options must outlive the acquisition; runCapture holds them for the
    // whole call.
    const CaptureOptions& options_;
    std::FILE* out_;
    std::FILE* err_;
    HOBJ single_, waitFor_, unlock_, reset_;
    uint32_t inFlight_ = 1;
    uint32_t sent_ = 0, done_ = 0, failed_ = 0;
    std::map<int32_t, RequestBinding> bindings_;
};

}  // namespace

// Order matters here: session, device-level settings, opening, driver-level settings, capture.
// Without live mode it stops after the settings and returns kExitOk.
int runCapture(const CaptureOptions& options, std::FILE* out, std::FILE* err, const std::atomic<bool>& stop) {
    if (options.interfaceConfiguration) {
        std::fprintf(out, "Lookglass: this capture tool has no interface configuration\n");
        return kExitOk;
    }
    try {
        // Declared before the opened device and the acquisition, so it is destroyed after them on
        // every way out, including an exception.
        DevhubSession session;
        HOBJ device = DEVHUB_INVALID_HANDLE;
        check(devhubFindDevice(&device, dmdsmSerial, options.device.c_str(), 0, '\0'),
              "Device " + options.device + " not found");
        // Entries of the device list become read-only once the device is open: they are set first.
        std::vector<PropertySetting> driverSettings;
        for (const PropertySetting& setting : options.properties) {
            const HOBJ h = findComponent(device, setting.name, 1);
            if (h != DEVHUB_INVALID_HANDLE && isProperty(h)) {
                applySetting(h, setting, out);
            } else {
                // Names the device entry does not know are kept in command-line order and tried
                // again once the driver is open.
                driverSettings.push_back(setting);
            }
        }
        OpenDevice open(device);
        std::fprintf(out, "Opened device %s\n", options.device.c_str());
        for (const PropertySetting& setting : driverSettings) {
            const HOBJ h = locateProperty(open.driver(), setting.name);
            if (h == DEVHUB_INVALID_HANDLE) {
                std::fprintf(err, "Lookglass: device %s has no property '%s'\n", options.device.c_str(),
                             setting.name.c_str());
                // An unknown name ends the run with the usage code before any capture; settings
                // handled earlier have already been applied and printed.
                return kExitUsage;
            }
            applySetting(h, setting, out);
        }
        if (!options.live)
            return kExitOk;
        Acquisition acquisition(open.driver(), options, out, err);
        return acquisition.run(stop);
    } catch (const DevhubFailure& e) {
        std::fprintf(err, "Lookglass: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(err, "Lookglass: %s\n", e.what());
    }
    // Reached after either handler, so a caught exception gives this code, while bad or unsaved
    // images give kExitBadResults from run.
    return kExitDeviceManager;
}

}  // namespace lookglass
