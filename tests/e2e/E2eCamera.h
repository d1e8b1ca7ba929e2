// The virtual camera VD000001 as the end-to-end tests drive it through the device manager's client interface.
#pragma once

#include "platform/devhub/devhub.h"
#include "platform/programs/Lookglass/DevhubClient.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "KzTestPaths.h"

extern "C" char** environ;

namespace e2e {

using namespace lookglass;

constexpr const char* kSerial = "VD000001";
constexpr int32_t kWaitTimedOut = -2119;
constexpr int32_t kResultOK = 0;
constexpr int32_t kResultTimeout = 1;
constexpr int32_t kStateIdle = 0;
constexpr int32_t kStateCapturing = 2;
// Long enough for the largest calibration under a sanitizer on a loaded machine; a wait ends with its
// request.
constexpr int32_t kWait_ms = 60000;

// Pixel formats as requests report them.
constexpr int32_t kMono8 = 1;
constexpr int32_t kMono16 = 2;
constexpr int32_t kMono10 = 6;
constexpr int32_t kMono12 = 7;
constexpr int32_t kMono14 = 8;

// Test modes of "Camera/TestMode".
constexpr int kMovingMonoRamp = 3;
constexpr int kHorizontalMonoRamp = 15;
constexpr int kVerticalMonoRamp = 16;
constexpr int kMovingVerticalMonoRamp = 17;
constexpr int kEmptyMonoBuffer = 23;

// One delivered image, copied out of the request before it is unlocked.
struct Frame {
    int32_t number = -1;
    int32_t result = -1;
    int64_t frameNr = -1;
    int64_t frameId = -1;
    int32_t pixelFormat = -1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t linePitch = 0;
    // Per plane of a planar format; plane 0 alone (linePitch, offset 0) otherwise.
    int32_t channelPitch[3] = {};
    int32_t channelOffset[3] = {};
    int64_t dataAddress = 0;
    std::vector<uint8_t> bytes;

    uint32_t sample(int x, int y) const {
        const size_t at = size_t(y) * size_t(linePitch) + size_t(x) * size_t(bytesPerPixel);
        if (bytesPerPixel == 2)
            return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8;
        return bytes[at];
    }
    // Line y of a plane.
    const uint8_t* at(int channel, int y) const {
        return bytes.data() + channelOffset[channel] + size_t(y) * size_t(channelPitch[channel]);
    }
    // The 16-bit little-endian sample `index` of line y of a plane.
    uint32_t u16(int channel, int y, int index) const {
        const uint8_t* p = at(channel, y) + 2 * index;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    }
};

// Value `index` of an integer property; 0 when the property is missing or has no such value.
inline int32_t optionalInt(HOBJ property, int32_t index) {
    int32_t value = 0;
    return property != DEVHUB_INVALID_HANDLE && devhubReadInts(property, &value, index) == 0 ? value : 0;
}

// A data folder of the test's own (or of a suite's, named after it), so that no stored setting or log of
// the machine takes part.
class DataFolder {
public:
    DataFolder() : DataFolder(testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    explicit DataFolder(std::string name) {
        std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's name holds one
        path_ =
            std::filesystem::temp_directory_path() / ("kz-e2e-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::create_directories(path_ / "Logs");
        set(0, path_.string());
        set(1, KZ_PLUGIN_DIR);
        set(2, (path_ / "registry").string());
    }
    // The variables get their earlier values back: a later case of the process must not write into this
    // folder once it is gone.
    ~DataFolder() {
        for (int i = 0; i < kVariables; ++i) {
            if (earlier_[i])
                ::setenv(kNames[i], earlier_[i]->c_str(), 1);
            else
                ::unsetenv(kNames[i]);
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    static constexpr int kVariables = 3;
    static constexpr const char* kNames[kVariables] = {"KZKESTO_ZEVERIV_DATA_DIR",
                                                       DEVHUB_PLUGIN_PATH_VARIABLE, "KZ_REGISTRY_ROOT"};

    void set(int i, const std::string& value) {
        if (const char* earlier = std::getenv(kNames[i]))
            earlier_[i] = earlier;
        ::setenv(kNames[i], value.c_str(), 1);
    }

    std::filesystem::path path_;
    std::optional<std::string> earlier_[kVariables];
};

// A fixture whose cases share one data folder and one device manager session, set up once per suite: for
// cases that open the device afresh where they need a fresh one and change nothing process-wide.
class SharedSessionTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ =
            std::make_unique<DataFolder>(testing::UnitTest::GetInstance()->current_test_suite()->name());
        session_ = std::make_unique<DevhubSession>();
    }
    static void TearDownTestSuite() {
        session_.reset();
        folder_.reset();
    }
    static const std::filesystem::path& folder() { return folder_->path(); }

private:
    static inline std::unique_ptr<DataFolder> folder_;
    static inline std::unique_ptr<DevhubSession> session_;
};

// The device VD000001, opened, with the methods and lists the tests use.
class Camera {
public:
    Camera() {
        check(devhubFindDevice(&device_, dmdsmSerial, kSerial, 0, '\0'), "finding the device");
        open_ = std::make_unique<OpenDevice>(device_);
        driver_ = open_->driver();
        setting_ = findList(driver_, dmltSetting, "Base");
        const HOBJ methods = findList(driver_, dmltMethods);
        single_ = findComponent(methods, "ImageRequestSingle@ii", 1);
        waitFor_ = findComponent(methods, "ImageRequestWaitFor@iii", 1);
        unlock_ = findComponent(methods, "ImageRequestUnlock@ii", 1);
        reset_ = findComponent(methods, "ImageRequestReset@iii", 1);
    }

    HOBJ device() const { return device_; }
    HOBJ driver() const { return driver_; }
    HOBJ setting() const { return setting_; }
    void close() { open_.reset(); }

    // A property of the setting "Base", such as "Camera/TestMode".
    void set(const std::string& path, const std::string& value) {
        const HOBJ property = findComponent(setting_, path);
        ASSERT_NE(property, DEVHUB_INVALID_HANDLE) << path;
        check(devhubWriteStrings(property, value.c_str(), 0), "writing " + path);
    }
    void set(const std::string& path, int value) { set(path, std::to_string(value)); }
    // Writes a property of "Base" and gives the device manager's result, for writes that may be refused.
    int32_t write(const std::string& path, const std::string& value) {
        const HOBJ property = findComponent(setting_, path);
        EXPECT_NE(property, DEVHUB_INVALID_HANDLE) << path;
        return devhubWriteStrings(property, value.c_str(), 0);
    }
    HOBJ property(const std::string& path) const { return findComponent(setting_, path); }

    int32_t send() { return callMethod(single_, "0"); }
    int32_t waitFor(int32_t ms) { return callMethod(waitFor_, std::to_string(ms) + " 0"); }
    int32_t unlock(int32_t number) { return callMethod(unlock_, std::to_string(number)); }
    int32_t reset() { return callMethod(reset_, "0 0"); }

    HOBJ request(int32_t number) const {
        return findList(driver_, dmltRequest, ("Entry " + std::to_string(number)).c_str());
    }

    Frame read(int32_t number) const {
        const HOBJ r = request(number);
        Frame f;
        f.number = number;
        f.result = readInt(findComponent(r, "Result", 1));
        f.frameNr = readInt64(findComponent(r, "Info/FrameNr"));
        f.frameId = readInt64(findComponent(r, "Info/FrameID"));
        f.pixelFormat = readInt(findComponent(r, "Image/PixelFormat"));
        f.width = readInt(findComponent(r, "Image/Width"));
        f.height = readInt(findComponent(r, "Image/Height"));
        f.bytesPerPixel = readInt(findComponent(r, "Image/BytesPerPixel"));
        const HOBJ pitch = findComponent(r, "Image/LinePitch");
        f.linePitch = readInt(pitch);
        const HOBJ offset = findComponent(r, "Image/ChannelOffset");
        for (int c = 0; c < 3; ++c) {
            f.channelPitch[c] = optionalInt(pitch, c);
            f.channelOffset[c] = optionalInt(offset, c);
        }
        f.dataAddress = readInt64(findComponent(r, "Image/Data"));
        const int32_t size = readInt(findComponent(r, "Image/Size"));
        if (f.dataAddress != 0 && size > 0) {
            const auto* data = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(f.dataAddress));
            f.bytes.assign(data, data + size);
        }
        return f;
    }

    // Sends one request, waits for it, copies it out and gives it back.
    Frame acquire() {
        const int32_t sent = send();
        EXPECT_GE(sent, 0);
        const int32_t number = waitFor(kWait_ms);
        EXPECT_GE(number, 0);
        if (number < 0)
            return Frame{};
        Frame f = read(number);
        EXPECT_EQ(unlock(number), 0);
        return f;
    }

    double statistic(const char* name) const {
        return std::stod(readString(findComponent(findList(driver_, dmltStatistics), name, 1)));
    }

private:
    HOBJ device_ = DEVHUB_INVALID_HANDLE;
    std::unique_ptr<OpenDevice> open_;
    HOBJ driver_ = DEVHUB_INVALID_HANDLE;
    HOBJ setting_ = DEVHUB_INVALID_HANDLE;
    HOBJ single_ = DEVHUB_INVALID_HANDLE, waitFor_ = DEVHUB_INVALID_HANDLE, unlock_ = DEVHUB_INVALID_HANDLE,
         reset_ = DEVHUB_INVALID_HANDLE;
};

// Runs the disabled test `suite`.DISABLED_`test` of this binary in a process of its own, with `variables`
// ("NAME=value") set and the parent's environment otherwise (gtest's own variables, which could shard the
// child's run, and the names given left out); expects it to pass.
inline void runDisabledTestInChild(const std::string& suite, const std::string& test,
                                   const std::vector<std::string>& variables) {
    std::vector<std::string> env = variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const bool overridden = std::any_of(variables.begin(), variables.end(), [e](const std::string& v) {
            return std::strncmp(*e, v.c_str(), v.find('=') + 1) == 0;
        });
        if (!overridden && std::strncmp(*e, "GTEST_", 6) != 0)
            env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=" + suite + ".DISABLED_" + test,
                disabled = "--gtest_also_run_disabled_tests", brief = "--gtest_brief=1";
    std::vector<char*> argv = {self.data(), filter.data(), disabled.data(), brief.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string given;
    for (const std::string& v : variables)
        given += " " + v;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << test << given << ": " << status;
}

inline void runDisabledTestInChild(const std::string& suite, const std::string& test, const char* variable,
                                   const std::string& argument) {
    runDisabledTestInChild(suite, test, {std::string(variable) + "=" + argument});
}

}  // namespace e2e
