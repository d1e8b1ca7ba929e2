// A small device plug-in for the device manager's tests: two cameras FK000001 and FK000002 whose drivers
// publish a reduced driver tree (settings, requests, methods, statistics) and fill each request at once with
// a ramp image that moves two pixels per frame.
//
// It reports every export call to `devhubTestPluginEvent` when the host program exports that function, and
// reports "overlap" when two export calls run at once or "enum-close-while-open" when DriverEnumClose comes
// while a driver is open.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devhub/devhubPlugin.h"
#include "platform/featstore/featstore.h"

namespace {

// The plug-in passes this access to the store calls that create, read and write entries. With it,
// the plug-in itself updates entries such as State, Result and the image fields, although they
// carry kReadOnly.
constexpr int32_t kOwner = FEAT_ACCESS_OWNER;
constexpr int32_t kAttrList = 1;
constexpr int32_t kAttrName = 11;
constexpr int32_t kReadOnly = FEAT_FLAG_READ | 0x4;
constexpr int32_t kWritable = FEAT_FLAG_READ | FEAT_FLAG_WRITE | 0x4;
constexpr int32_t kRequestCount = 4;
// These codes must agree in three places: the dictionaries added in buildDriver, the branches in
// render, and the value copied to each request's PixelFormat.
constexpr int32_t kMono8 = 1, kMono16 = 2, kRGB888Packed = 9, kRaw = 0;

// Looks the hook up once, on the first call, and keeps the result. The host program must export
// the symbol dynamically for dlsym to find it; otherwise the pointer stays null and events are
// dropped silently.
void event(const std::string& text) {
    using Hook = void (*)(const char*);
    static const Hook hook = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "devhubTestPluginEvent"));
    if (hook)
        hook(text.c_str());
}

// Carries a feature store error code out of nested helpers. ImageRequestSingle,
// ImageRequestUnlock, ImageRequestReset, DriverEnum and DriverInit catch it and turn it into a
// return value, so building code needs no check after each step.
struct StoreFailure {
    int32_t code;
};

// Treats any nonzero code as failure, positive ones included.
void check(int32_t rc) {
    if (rc != 0)
        throw StoreFailure{rc};
}

// Turns the handle of a list entry into the number of the list it refers to. The helpers here pass
// entry handles around, while creating children, registering methods and deleting need the list
// number.
int32_t listNumber(int32_t entry) {
    FeatInfoRecord out{};
    check(FeatGetInfo(entry, kAttrList, nullptr, 0, &out, 1, kOwner));
    return static_cast<int32_t>(out.value);
}

// Copies the name while the tree is locked, because the store hands back a pointer to its own
// text. A failed lookup gives an empty string instead of throwing, so this can be called outside a
// try block.
std::string nameOf(int32_t h) {
    FeatLockTree(0);
    FeatInfoRecord out{};
    const int32_t rc = FeatGetInfo(h, kAttrName, nullptr, 0, &out, 1, kOwner);
    std::string name = rc == 0 ? reinterpret_cast<const char*>(static_cast<intptr_t>(out.value)) : "";
    FeatUnlockTree();
    return name;
}

// Creates a list and hangs it below parentEntry, where 0 stands for the root list. Returns the
// entry handle, not the list number, so the result can serve as parentEntry for the next level.
int32_t makeList(int32_t parentEntry, const char* name) {
    int32_t number = -1;
    check(FeatCreateList(&number, name, 0, 1, kOwner));
    // The slot goes in as the wanted position and comes back as the handle of the new entry.
    int32_t slot = FEAT_POS_APPEND;
    check(FeatDeriveList(parentEntry == 0 ? 0 : listNumber(parentEntry), number, &slot, kOwner));
    return slot;
}

// Creates a single-value property without giving it a value. intProperty and textProperty add the
// first write; Data and the frame info fields use this directly.
int32_t makeProperty(int32_t list, const char* name, int32_t type, int32_t flags) {
    int32_t slot = FEAT_POS_APPEND;
    check(FeatCreateProperty(listNumber(list), name, type, 1, flags, "", &slot, kOwner));
    return slot;
}

void writeInt64(int32_t h, int64_t v, int32_t index = 0) {
    const FeatValueRecord r{FEAT_TYPE_INT64, 0, 1, &v};
    check(FeatWriteValues(h, &r, index, FEAT_WRITE_VALUES, nullptr, 0, kOwner));
}

void writeInt(int32_t h, int32_t v, int32_t index = 0) {
    // Integers travel in a zero-extended 64-bit slot, so that all eight bytes are defined. For
    // example, -1 becomes 0x00000000FFFFFFFF, and readInt gets -1 back by cutting it to 32 bits
    // and casting to signed.
    uint64_t slot = static_cast<uint32_t>(v);
    const FeatValueRecord r{FEAT_TYPE_INT, 0, 1, &slot};
    check(FeatWriteValues(h, &r, index, FEAT_WRITE_VALUES, nullptr, 0, kOwner));
}

void writePtr(int32_t h, const void* p) {
    // The record points at the value, and here the value is itself a pointer, so the address of p
    // is passed and not p. writeText does the same with its string.
    const FeatValueRecord r{FEAT_TYPE_PTR, 0, 1, &p};
    check(FeatWriteValues(h, &r, 0, FEAT_WRITE_VALUES, nullptr, 0, kOwner));
}

void writeDouble(int32_t h, double v) {
    const FeatValueRecord r{FEAT_TYPE_DOUBLE, 0, 1, &v};
    check(FeatWriteValues(h, &r, 0, FEAT_WRITE_VALUES, nullptr, 0, kOwner));
}

void writeText(int32_t h, const char* text) {
    const FeatValueRecord r{FEAT_TYPE_TEXT, 0, 1, &text};
    check(FeatWriteValues(h, &r, 0, FEAT_WRITE_VALUES, nullptr, 0, kOwner));
}

int32_t readInt(int32_t h) {
    uint64_t slot = 0;
    FeatValueRecord r{FEAT_TYPE_INT, 0, 1, &slot};
    check(FeatReadValues(h, &r, 0, kOwner));
    return static_cast<int32_t>(static_cast<uint32_t>(slot));
}

void addDict(int32_t h, const char* text, int32_t value) {
    // Uses the same slot layout as writeInt, so a dictionary value compares equal to the property
    // value it names.
    uint64_t slot = static_cast<uint32_t>(value);
    const FeatValueRecord r{FEAT_TYPE_INT, 0, 1, &slot};
    check(FeatAddDictEntry(h, text, &r, kOwner));
}

void setLimits(int32_t h, int32_t min, int32_t max) {
    // Limits are written through the normal value call, with a special index choosing the minimum
    // or maximum instead of the value.
    writeInt(h, min, FEAT_INDEX_MIN);
    writeInt(h, max, FEAT_INDEX_MAX);
}

int32_t intProperty(int32_t list, const char* name, int32_t flags, int32_t value) {
    const int32_t h = makeProperty(list, name, FEAT_TYPE_INT, flags);
    writeInt(h, value);
    return h;
}

int32_t textProperty(int32_t list, const char* name, int32_t flags, const char* value) {
    const int32_t h = makeProperty(list, name, FEAT_TYPE_TEXT, flags);
    writeText(h, value);
    return h;
}

// Holds the store handles of one request's entries, plus the pixels its Data entry points at.
// buildDriver fills in the handles; render replaces the pixels.
struct Request {
    int32_t list, state, result, frameNr, frameId, timeStamp;
    int32_t data, size, width, height, pixelFormat, linePitch, bytesPerPixel, channelCount, bitDepth;
    // Data holds this vector's address, so the pointer a client reads is good until the same
    // request is rendered again or the driver is closed.
    std::vector<uint8_t> buffer;
};

// One open fake camera.
struct Driver {
    std::string serial;
    int32_t root = -1, driverData = -1;
    int32_t pixelFormat = -1, width = -1, height = -1, testMode = -1;
    int32_t frameCount = -1, fps = -1, errorCount = -1;
    // The position in this vector is the request number that the methods return and accept. The
    // vector must not change size after buildDriver.
    std::vector<Request> requests;
    std::mutex lock;  // guards results and frame
    std::condition_variable resultReady;
    // Numbers of filled requests, oldest first. ImageRequestSingle appends and ImageRequestWaitFor
    // takes from the front.
    std::deque<int32_t> results;
    // Next frame number to hand out. ImageRequestReset leaves it alone, so numbering continues
    // after a reset.
    int64_t frame = 0;
};

std::mutex gDriversLock;
// Owns the open drivers. The unique_ptr keeps each Driver at a fixed address, which matters
// because the registered methods hold a raw pointer to it.
std::map<int32_t, std::unique_ptr<Driver>> gDrivers;  // by "DriverData" handle
std::atomic<int> gBusy{0};
// Set once both device entries are complete; DriverInit refuses to run without it.
bool gEnumerated = false;

// Flags export calls that overlap one another.
class ExportCall {
public:
    explicit ExportCall(const std::string& what) {
        // fetch_add returns the count before this call, so a nonzero result means another export
        // is still inside its scope. "overlap" is therefore reported just before the name of the
        // later call.
        if (gBusy.fetch_add(1) != 0)
            event("overlap");
        event(what);
    }
    ~ExportCall() { gBusy.fetch_sub(1); }
};

// Stores the error text and passes the code through, so that callers can report and return in one
// statement.
int32_t fail(int32_t code, const char* text) {
    FeatSetErrorText(code, text);
    return code;
}

// Draws one frame using the camera settings as they are now, then publishes pixels and description
// in the request's entries. It doesn't touch State; the caller does that once everything here has
// succeeded.
void render(Driver& d, Request& r, int64_t frame) {
    const int32_t format = readInt(d.pixelFormat);
    const int32_t w = readInt(d.width), h = readInt(d.height);
    // Raw and unknown formats fall through to one byte per pixel and are drawn like Mono8.
    const int32_t bpp = format == kMono16 ? 2 : format == kRGB888Packed ? 3 : 1;
    const int32_t pitch = w * bpp;
    // Rows are packed without padding. With a width of 16, a height of 4 and RGB888Packed, the
    // pitch is 48 and the buffer is 192 bytes.
    r.buffer.assign(static_cast<size_t>(pitch) * static_cast<size_t>(h), 0);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = r.buffer.data() + static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bpp;
            // The ramp wraps at the image width. With w = 16 and frame = 3, pixel x = 12 gets (12
            // + 6) % 16 = 2. Pixel 0 of frame 1 shows what pixel 2 showed in frame 0, so the
            // picture moves left.
            const int64_t v = (x + 2 * frame) % w;
            if (format == kMono16) {
                // Keeps the low 16 bits, so wide images wrap: v = 66 in row 0 gives 66000 - 65536
                // = 464.
                const uint16_t s = static_cast<uint16_t>(v * 1000 + y);
                // The sample is stored in the host's byte order.
                std::memcpy(p, &s, sizeof s);
            } else if (format == kRGB888Packed) {
                p[0] = static_cast<uint8_t>(v);  // blue first in memory
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(frame);
            } else {
                // Wraps at 256, so v = 255 in row 1 gives 0.
                p[0] = static_cast<uint8_t>(v + y);
            }
        }
    }
    writeInt64(r.frameNr, frame);
    writeInt64(r.frameId, 1000 + frame);
    writeInt64(r.timeStamp, 40000 * frame);
    // Must follow the assign above, which may move the buffer to a new address.
    writePtr(r.data, r.buffer.data());
    writeInt(r.size, static_cast<int32_t>(r.buffer.size()));
    writeInt(r.width, w);
    writeInt(r.height, h);
    writeInt(r.pixelFormat, format);
    writeInt(r.linePitch, pitch);
    writeInt(r.bytesPerPixel, bpp);
    writeInt(r.channelCount, format == kRGB888Packed ? 3 : 1);
    writeInt(r.bitDepth, format == kMono16 ? 16 : 8);
    // The image is filled in either case, and the request still goes through the queue.
    // ImageRequestWaitFor returns its number as usual, and the client sees the timeout in Result.
    writeInt(r.result, readInt(d.testMode) == 1 ? 1 : 0);  // TestMode "Timeout": every request times out
}

// Reverses the cast in registerMethod. The reference is good while the driver is in gDrivers.
Driver& driverOf(FeatInfoRecord* userData) {
    return *reinterpret_cast<Driver*>(static_cast<intptr_t>(userData->value));
}

// A missing context or argument reads as 0, so ImageRequestWaitFor without arguments polls queue 0
// with no waiting time.
int32_t param(FeatCallContext* context, FeatInfoRecord* params, int32_t i) {
    return context && i < context->paramCount ? static_cast<int32_t>(params[i].value) : 0;
}

// Takes the first request whose State is 0, fills it at once and returns its number. With four
// requests, a fifth call without an unlock or reset in between gets -2118.
int32_t imageRequestSingle(int32_t, int32_t, FeatInfoRecord* userData, FeatCallContext*, FeatInfoRecord*) {
    try {
        Driver& d = driverOf(userData);
        for (size_t n = 0; n < d.requests.size(); ++n) {
            Request& r = d.requests[n];
            if (readInt(r.state) != 0)
                continue;
            int64_t frame;
            {
                // The lock covers just the counter. It has to be released before the second guard
                // below, since std::mutex can't be locked twice by one thread, and drawing then
                // doesn't hold up a waiting client.
                std::lock_guard guard(d.lock);
                frame = d.frame++;
            }
            render(d, r, frame);
            // Set after render, so a store failure there leaves the request free, though its frame
            // number is used up. Set before the result is queued, so a client woken by it can
            // unlock the request straight away.
            writeInt(r.state, 3);
            writeInt(d.frameCount, static_cast<int32_t>(frame + 1));
            writeDouble(d.fps, 25.0);
            std::lock_guard guard(d.lock);
            d.results.push_back(static_cast<int32_t>(n));
            d.resultReady.notify_one();
            return static_cast<int32_t>(n);
        }
        return fail(-2118, "There is currently no free request available");
    } catch (const StoreFailure& e) {
        return e.code;
    }
}

int32_t imageRequestWaitFor(int32_t, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                            FeatInfoRecord* params) {
    Driver& d = driverOf(userData);
    if (param(context, params, 1) != 0)
        return fail(-2144, "Queue index is invalid");
    std::unique_lock guard(d.lock);
    // The predicate is tested before waiting, so a result queued earlier is returned at once, and
    // a spurious wake-up doesn't end the wait. On timeout the bare code is returned without an
    // error text.
    if (!d.resultReady.wait_for(guard, std::chrono::milliseconds(param(context, params, 0)),
                                [&] { return !d.results.empty(); }))
        return -2119;
    const int32_t n = d.results.front();
    d.results.pop_front();
    return n;
}

int32_t imageRequestUnlock(int32_t, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                           FeatInfoRecord* params) {
    try {
        Driver& d = driverOf(userData);
        const int32_t n = param(context, params, 0);
        if (n < 0 || n >= static_cast<int32_t>(d.requests.size()))
            return fail(-2116, "Request number is invalid");
        // State 3 is what ImageRequestSingle leaves behind. Unlocking the same request twice fails
        // here, because the first unlock set it back to 0.
        if (readInt(d.requests[static_cast<size_t>(n)].state) != 3)
            return fail(-2115, "requestNr was already unlocked or is in use");
        writeInt(d.requests[static_cast<size_t>(n)].state, 0);
        return 0;
    } catch (const StoreFailure& e) {
        return e.code;
    }
}

int32_t imageRequestReset(int32_t, int32_t, FeatInfoRecord* userData, FeatCallContext*, FeatInfoRecord*) {
    try {
        Driver& d = driverOf(userData);
        // Queue and states are reset under one lock, so a waiting client can't take an old result
        // halfway through.
        std::lock_guard guard(d.lock);
        d.results.clear();
        for (Request& r : d.requests)
            writeInt(r.state, 0);
        return 0;
    } catch (const StoreFailure& e) {
        return e.code;
    }
}

// Serves both LoadSettings and SaveSettings, telling them apart by the name of the called method.
// No settings are read or stored; the arguments are reported as an event so that a test can check
// them.
int32_t settingsMethod(int32_t method, int32_t, FeatInfoRecord*, FeatCallContext* context,
                       FeatInfoRecord* params) {
    // A null context counts as zero arguments and ends in the error below, before params is
    // touched.
    const int32_t count = context ? context->paramCount : 0;
    if (count != 3) {
        char text[96];
        std::snprintf(text, sizeof text, "Invalid parameter count(got: %d, need: 3)", count);
        return fail(-2113, text);
    }
    const char* name = reinterpret_cast<const char*>(static_cast<intptr_t>(params[0].value));
    event(nameOf(method) + " " + name + " " + std::to_string(params[1].value) + " " +
          std::to_string(params[2].value));
    return 0;
}

void registerMethod(int32_t list, const char* name, FeatMethodCallback callback, Driver* d) {
    // The store keeps the driver's address as a plain integer, without owning it. The methods must
    // be gone from the tree before the Driver is destroyed.
    const FeatInfoRecord user{FEAT_TYPE_PTR, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(d))};
    int32_t slot = FEAT_POS_APPEND;
    check(FeatRegisterMethod(listNumber(list), name, callback, &user, 1, 1, &slot, kOwner));
}

// Builds the tree for one camera from the top down, since each list needs its parent's handle.
// Handles that are needed later are kept in the Driver; the others are dropped.
std::unique_ptr<Driver> buildDriver(const std::string& serial) {
    auto d = std::make_unique<Driver>();
    d->serial = serial;
    d->root = makeList(0, serial.c_str());
    d->driverData = makeList(d->root, "DriverData");
    const int32_t imaging = makeList(d->driverData, "ImagingSubsystem");
    const int32_t settings = makeList(imaging, "Setting");
    const int32_t base = makeList(settings, "Base");
    const int32_t camera = makeList(base, "Camera");
    d->pixelFormat = intProperty(camera, "PixelFormat", kWritable, kMono8);
    addDict(d->pixelFormat, "Raw", kRaw);
    addDict(d->pixelFormat, "Mono8", kMono8);
    addDict(d->pixelFormat, "Mono16", kMono16);
    addDict(d->pixelFormat, "RGB888Packed", kRGB888Packed);
    d->width = intProperty(camera, "Width", kWritable, 16);
    setLimits(d->width, 2, 256);
    d->height = intProperty(camera, "Height", kWritable, 4);
    setLimits(d->height, 1, 256);
    d->testMode = intProperty(camera, "TestMode", kWritable, 0);
    addDict(d->testMode, "MovingRamp", 0);
    addDict(d->testMode, "Timeout", 1);
    const int32_t destination = makeList(base, "ImageDestination");
    intProperty(destination, "PixelFormat", kWritable, -1);
    const int32_t ctrl = makeList(imaging, "ImageRequestCtrl");
    intProperty(makeList(ctrl, "Base"), "Mode", kWritable, 0);
    const int32_t requests = makeList(imaging, "Requests");
    for (int32_t n = 0; n < kRequestCount; ++n) {
        Request r{};
        // The entry number equals the index in d->requests, which is the number clients pass to
        // the methods.
        r.list = makeList(requests, ("Entry " + std::to_string(n)).c_str());
        r.state = intProperty(r.list, "State", kReadOnly, 0);
        r.result = intProperty(r.list, "Result", kReadOnly, 0);
        addDict(r.result, "OK", 0);
        addDict(r.result, "Timeout", 1);
        const int32_t image = makeList(r.list, "Image");
        r.data = makeProperty(image, "Data", FEAT_TYPE_PTR, kReadOnly);
        r.size = intProperty(image, "Size", kReadOnly, 0);
        r.pixelFormat = intProperty(image, "PixelFormat", kReadOnly, kRaw);
        addDict(r.pixelFormat, "Raw", kRaw);
        addDict(r.pixelFormat, "Mono8", kMono8);
        addDict(r.pixelFormat, "Mono16", kMono16);
        addDict(r.pixelFormat, "RGB888Packed", kRGB888Packed);
        r.width = intProperty(image, "Width", kReadOnly, 0);
        r.height = intProperty(image, "Height", kReadOnly, 0);
        r.linePitch = intProperty(image, "LinePitch", kReadOnly, 0);
        r.bytesPerPixel = intProperty(image, "BytesPerPixel", kReadOnly, 0);
        r.channelCount = intProperty(image, "ChannelCount", kReadOnly, 1);
        r.bitDepth = intProperty(image, "ChannelBitDepth", kReadOnly, 0);
        const int32_t info = makeList(r.list, "Info");
        r.frameNr = makeProperty(info, "FrameNr", FEAT_TYPE_INT64, kReadOnly | FEAT_FLAG_HIDDEN);
        r.timeStamp = makeProperty(info, "TimeStamp_us", FEAT_TYPE_INT64, kReadOnly | FEAT_FLAG_HIDDEN);
        r.frameId = makeProperty(info, "FrameID", FEAT_TYPE_INT64, kReadOnly | FEAT_FLAG_HIDDEN);
        // Frame numbers start at 0, so -1 marks a request that has not been filled yet.
        writeInt64(r.frameNr, -1);
        writeInt64(r.timeStamp, -1);
        writeInt64(r.frameId, -1);
        d->requests.push_back(std::move(r));
    }
    const int32_t methods = makeList(d->driverData, "Methods");
    registerMethod(methods, "ImageRequestSingle@ii", imageRequestSingle, d.get());
    registerMethod(methods, "ImageRequestWaitFor@iii", imageRequestWaitFor, d.get());
    registerMethod(methods, "ImageRequestUnlock@ii", imageRequestUnlock, d.get());
    registerMethod(methods, "ImageRequestReset@iii", imageRequestReset, d.get());
    registerMethod(methods, "LoadSettings@isii", settingsMethod, d.get());
    registerMethod(methods, "SaveSettings@isii", settingsMethod, d.get());
    const int32_t statistics = makeList(d->driverData, "Statistics");
    d->fps = makeProperty(statistics, "FramesPerSecond", FEAT_TYPE_DOUBLE, kReadOnly);
    writeDouble(d->fps, 0.0);
    d->frameCount = intProperty(statistics, "FrameCount", kReadOnly, 0);
    d->errorCount = intProperty(statistics, "ErrorCount", kReadOnly, 0);
    const int32_t system = makeList(d->driverData, "System");
    intProperty(system, "RequestCount", kWritable, kRequestCount);
    const int32_t info = makeList(d->driverData, "Info");
    textProperty(info, "DriverVersion", kReadOnly, "1.0.0.0");
    return d;
}

// Skips a handle that was never set. The result of the deletion is ignored.
void deleteList(int32_t entry) {
    if (entry != -1)
        FeatDeleteList(listNumber(entry), kOwner);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t DriverEnum(int32_t hostList) {
    ExportCall call("DriverEnum");
    // Repeated calls return the device count without adding the entries a second time.
    if (gEnumerated)
        return 2;
    try {
        for (int i = 1; i <= 2; ++i) {
            char serial[16];
            // The number is padded to six digits, so i = 1 gives FK000001. DriverInit later reads
            // this list name back as the serial.
            std::snprintf(serial, sizeof serial, "FK%06d", i);
            const int32_t device = makeList(hostList, serial);
            intProperty(device, "DeviceClass", kReadOnly, 1);
            textProperty(device, "Family", kReadOnly, "fakecam");
            textProperty(device, "Product", kReadOnly, i == 1 ? "FakeDevice" : "FakeDeviceColor");
            textProperty(device, "Serial", kReadOnly, serial);
            intProperty(device, "State", kReadOnly, 1);
            intProperty(device, "DeviceID", kReadOnly, i - 1);
            const int32_t load = intProperty(device, "LoadSettings", kWritable, 0);
            addDict(load, "Auto", 0);
            addDict(load, "NoLoad", 1);
            makeProperty(device, "UserBlock", FEAT_TYPE_TEXT, kWritable | FEAT_FLAG_BINARY);
        }
        // Set last, so after a store failure the call returns 0 and DriverInit keeps refusing.
        gEnumerated = true;
        return 2;
    } catch (const StoreFailure&) {
        return 0;
    }
}

extern "C" __attribute__((visibility("default"))) int32_t DriverInit(int32_t deviceList,
                                                                     int32_t* driverData) {
    ExportCall call("DriverInit " + nameOf(deviceList));
    if (!driverData)
        return -2108;
    if (!gEnumerated)
        return fail(-2102, "DriverInit before DriverEnum");
    std::unique_ptr<Driver> d;
    try {
        d = buildDriver(nameOf(deviceList));
    } catch (const StoreFailure& e) {
        return fail(e.code, "The fake driver could not be built");
    }
    *driverData = d->driverData;
    std::lock_guard guard(gDriversLock);
    // The key is taken by reference from the Driver itself. That works because moving the
    // unique_ptr doesn't move the object it points to.
    gDrivers.emplace(d->driverData, std::move(d));
    return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t DriverClose(int32_t driverData) {
    ExportCall call("DriverClose");
    std::unique_ptr<Driver> d;
    {
        std::lock_guard guard(gDriversLock);
        auto it = gDrivers.find(driverData);
        if (it == gDrivers.end())
            return -2112;
        // Ownership moves to the local variable, so the map lock can be released before the tree
        // is deleted.
        d = std::move(it->second);
        gDrivers.erase(it);
    }
    // The Driver lives until the function returns. Its image buffers and the address registered
    // with the methods therefore outlast the tree that refers to them.
    deleteList(d->root);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t DriverEnumClose() {
    ExportCall call("DriverEnumClose");
    std::lock_guard guard(gDriversLock);
    if (!gDrivers.empty())
        event("enum-close-while-open");
    // The next DriverEnum builds the device entries again, and DriverInit fails with -2102 until
    // then. Drivers still open are reported but stay open.
    gEnumerated = false;
    return 0;
}

// Answers every parameter with the same error code and reports no event.
extern "C" __attribute__((visibility("default"))) int32_t DriverGetParam(int32_t, int32_t, void*, void*,
                                                                         void*, void*) {
    return -2120;
}

extern "C" __attribute__((visibility("default"))) int32_t DriverSetParam(int32_t, int32_t, const void* value,
                                                                         void*) {
    // A null value gets its own code; any other value is refused just as in DriverGetParam.
    return value ? -2120 : -2112;
}
