// A device whose host processing runs on a thread of its own, through the capture tool: every request
// comes back, and in "ProcessLatestOnly" a backlog is delivered unprocessed except for the newest image.
#include "platform/programs/Lookglass/Capture.h"
#include "tests/e2e/CaptureToolRun.h"
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

// What the tool reports of one image.
struct Reported {
    int64_t frameNr = -1;
    std::string result;
    std::string size;  // "WxH"
    std::string file;  // where the tool wrote it, when it did
};

Reported parse(const std::string& line) {
    Reported r;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        if (word.rfind("FrameNr=", 0) == 0)
            r.frameNr = std::stoll(word.substr(8));
        else if (word.rfind("Result=", 0) == 0)
            r.result = word.substr(7);
        else if (word.rfind("file=", 0) == 0)
            r.file = word.substr(5);
        else if (word.find('x') != std::string::npos && std::isdigit(static_cast<unsigned char>(word[0])))
            r.size = word;
    }
    return r;
}

std::vector<Reported> reported(const ToolRun& run) {
    std::vector<Reported> images;
    for (const std::string& line : run.frameLines())
        images.push_back(parse(line));
    return images;
}

std::vector<std::string> decoupledCamera(const std::string& mode, int width, int height, int frames) {
    return {"device=VD000001",
            "live=1",
            "frames=" + std::to_string(frames),
            "UserControlledImageProcessingEnable=Yes",
            "ImageProcessingMode=" + mode,
            "Camera/TestMode=HorizontalMonoRamp",
            "Camera/TestImageBarWidth=" + std::to_string(kRampBarWidth),
            "Camera/Aoi/W=" + std::to_string(width),
            "Camera/Aoi/H=" + std::to_string(height)};
}

// Every image the tool asked for arrived, each a frame of its own, none failed.
void expectAllDelivered(const ToolRun& run, int frames) {
    ASSERT_EQ(run.exitCode, lookglass::kExitOk) << run.err;
    const std::vector<Reported> images = reported(run);
    ASSERT_EQ(images.size(), size_t(frames)) << run.out;
    std::set<int64_t> frameNumbers;
    for (const Reported& image : images) {
        EXPECT_EQ(image.result, "OK");
        frameNumbers.insert(image.frameNr);
    }
    EXPECT_EQ(frameNumbers.size(), size_t(frames)) << run.out;
}

TEST(DecouplerCaptureTest, EveryRequestIsDeliveredInEitherMode) {
    constexpr int kFrames = 40;
    for (const char* mode : {"Default", "ProcessLatestOnly"}) {
        SCOPED_TRACE(mode);
        DataFolder folder;
        std::vector<std::string> arguments = decoupledCamera(mode, 64, 10, kFrames);
        arguments.push_back("Camera/FrameDelay_us=0");
        const ToolRun run = runTool(arguments);
        EXPECT_NE(run.out.find(std::string("ImageProcessingMode = ") + mode), std::string::npos) << run.out;
        expectAllDelivered(run, kFrames);
    }
}

TEST(DecouplerCaptureTest, TheModeExistsOnlyForADeviceOpenedForUserControlledProcessing) {
    DataFolder folder;
    const ToolRun run = runTool({"device=VD000001", "ImageProcessingMode=ProcessLatestOnly"});
    EXPECT_EQ(run.exitCode, lookglass::kExitUsage);
    EXPECT_NE(run.err.find("has no property 'ImageProcessingMode'"), std::string::npos) << run.err;
}

// Rotation of a large image takes far longer than the camera needs for a frame, so requests wait behind
// the one being rotated.
constexpr int kSide = 1024;
const std::string kCameraSize = std::to_string(kSide) + "x" + std::to_string(kSide);

std::vector<std::string> backlog(const std::string& mode, int frames) {
    std::vector<std::string> arguments = decoupledCamera(mode, kSide, kSide, frames);
    arguments.insert(arguments.end(),
                     {"Camera/FrameDelay_us=1000", "ImageProcessing/Rotation/RotationEnable=On",
                      "ImageProcessing/Rotation/RotationAngle=30"});
    return arguments;
}

// An unprocessed image is the camera's ramp as rendered; a rotated one is larger.
TEST(DecouplerCaptureTest, ABacklogIsDeliveredUnprocessedOnlyInProcessLatestOnly) {
    constexpr int kFrames = 24;
    for (const char* mode : {"Default", "ProcessLatestOnly"}) {
        SCOPED_TRACE(mode);
        DataFolder folder;
        const std::filesystem::path output = std::filesystem::temp_directory_path() /
                                             ("kz-e2e-backlog-" + std::to_string(::getpid()) + "-" + mode);
        const ToolRun run = runTool(backlog(mode, kFrames), output);
        expectAllDelivered(run, kFrames);
        const std::string camera = netpbm("P5", kSide, kSide) + bytes(horizontalRamp(kSide, kSide));
        size_t unprocessed = 0;
        for (const Reported& image : reported(run)) {
            if (image.size != kCameraSize)
                continue;
            ++unprocessed;
            EXPECT_TRUE(bytesOfFile(image.file) == camera) << image.file;
        }
        std::error_code ignored;
        std::filesystem::remove_all(output, ignored);
        if (std::string(mode) == "Default") {
            EXPECT_EQ(unprocessed, 0u) << run.out;
        } else {
            EXPECT_GT(unprocessed, 0u) << run.out;
            EXPECT_LT(unprocessed, size_t(kFrames)) << run.out;
        }
    }
}

// The images of a dark-current calibration must be processed: none of them is bypassed, however many newer
// ones wait behind them.
TEST(DecouplerCaptureTest, CalibrationImagesAreProcessedDespiteABacklog) {
    constexpr int kCalibrationImages = 5;
    constexpr int kFrames = 12;
    DataFolder folder;
    std::vector<std::string> arguments = backlog("ProcessLatestOnly", kFrames);
    arguments.insert(arguments.end(), {"ImageProcessing/DarkCurrentFilter/Mode=Calibrate",
                                       "ImageProcessing/DarkCurrentFilter/CalibrationImageCount=" +
                                           std::to_string(kCalibrationImages)});
    const ToolRun run = runTool(arguments);
    expectAllDelivered(run, kFrames);
    const std::vector<Reported> images = reported(run);
    ASSERT_EQ(images.size(), size_t(kFrames));
    for (int n = 0; n < kCalibrationImages; ++n)
        EXPECT_NE(images[size_t(n)].size, kCameraSize) << run.out;
}

}  // namespace
}  // namespace e2e
