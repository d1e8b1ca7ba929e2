#pragma once
// Runs the capture tool as a test drives it: a data folder of the test's own, the tool's options from
// "key=value" words, and the files it writes read back as images.
#include "platform/programs/Lookglass/Capture.h"
#include "platform/programs/Lookglass/CaptureOptions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kz::e2e {

// One file the tool wrote: PGM ('g'), PPM ('c') or the raw dump with its text header ('r').
struct CapturedImage {
    char kind = '?';
    std::string format;  // the raw dump's format name; "" for PGM and PPM
    int width = 0, height = 0;
    int maxval = 0;         // PGM and PPM
    int linePitch = 0;      // raw dump
    int bytesPerPixel = 0;  // raw dump
    std::string data;       // the samples behind the header

    // Sample c of pixel (x, y): PGM and PPM as their files order them (16-bit PGM samples most significant
    // byte first), raw dumps of 16-bit samples little-endian as memory holds them.
    int sample(int x, int y, int c = 0) const {
        if (kind == 'r') {
            const size_t at =
                size_t(y) * size_t(linePitch) + size_t(x) * size_t(bytesPerPixel) + 2 * size_t(c);
            return uint8_t(data[at]) | uint8_t(data[at + 1]) << 8;
        }
        const int channels = kind == 'c' ? 3 : 1;
        if (maxval > 255) {
            const size_t at = 2 * (size_t(y) * size_t(width) * channels + size_t(x) * channels + size_t(c));
            return uint8_t(data[at]) << 8 | uint8_t(data[at + 1]);
        }
        return uint8_t(data[size_t(y) * size_t(width) * channels + size_t(x) * channels + size_t(c)]);
    }
};

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Reads a file the tool wrote; kind '?' when it is none of its three forms.
inline CapturedImage parseCapturedImage(const std::string& bytes) {
    CapturedImage image;
    if (bytes.rfind("P5\n", 0) == 0 || bytes.rfind("P6\n", 0) == 0) {
        std::istringstream header(bytes);
        std::string magic;
        header >> magic >> image.width >> image.height >> image.maxval;
        header.get();
        image.kind = magic == "P5" ? 'g' : 'c';
        image.data = bytes.substr(size_t(header.tellg()));
        return image;
    }
    const size_t end = bytes.find("\n\n");
    if (bytes.rfind("KZRAW\n", 0) != 0 || end == std::string::npos)
        return image;
    std::istringstream header(bytes.substr(0, end));
    for (std::string line; std::getline(header, line);) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        if (key == "PixelFormat")
            image.format = value.substr(0, value.find(' '));
        else if (key == "Width")
            image.width = std::stoi(value);
        else if (key == "Height")
            image.height = std::stoi(value);
        else if (key == "LinePitch")
            image.linePitch = std::stoi(value);
        else if (key == "BytesPerPixel")
            image.bytesPerPixel = std::stoi(value);
    }
    image.kind = 'r';
    image.data = bytes.substr(end + 2);
    return image;
}

// A fixture whose tests run the tool against the virtual camera with a data folder of their own.
class CaptureToolFixture : public testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("kz-e2e-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_ / "data" / "Logs");
        ::setenv("KZKESTO_ZEVERIV_DATA_DIR", (folder_ / "data").c_str(), 1);
        ::setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
        ::setenv("KZ_REGISTRY_ROOT", (folder_ / "registry").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Runs the tool on VD000001 for `frames` frames with the properties given (in order, behind a frame
    // delay of 0); returns the files it wrote in frame order.
    std::vector<std::string> capture(const std::string& name, const std::vector<std::string>& properties,
                                     int frames = 1) {
        const std::filesystem::path output = folder_ / name;
        std::vector<std::string> arguments = {"device=VD000001", "live=1", "frames=" + std::to_string(frames),
                                              "output=" + output.string(), "Camera/FrameDelay_us=0"};
        arguments.insert(arguments.end(), properties.begin(), properties.end());
        const lookglass::CaptureOptions options = lookglass::parseOptions(arguments);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const std::atomic<bool> stop{false};
        const int exitCode = lookglass::runCapture(options, out, err, stop);
        std::rewind(err);
        char text[512] = {};
        text[std::fread(text, 1, sizeof text - 1, err)] = '\0';
        std::fclose(out);
        std::fclose(err);
        EXPECT_EQ(exitCode, lookglass::kExitOk) << text;
        std::vector<std::filesystem::path> paths;
        if (std::filesystem::is_directory(output)) {
            for (const auto& entry : std::filesystem::directory_iterator(output))
                paths.push_back(entry.path());
        }
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> files;
        for (const auto& path : paths)
            files.push_back(readWholeFile(path));
        EXPECT_EQ(files.size(), size_t(frames)) << name;
        return files;
    }

    // The last frame of a run, read back.
    CapturedImage captureImage(const std::string& name, const std::vector<std::string>& properties,
                               int frames = 1) {
        const std::vector<std::string> files = capture(name, properties, frames);
        return files.empty() ? CapturedImage{} : parseCapturedImage(files.back());
    }

    std::filesystem::path folder_;
};

}  // namespace kz::e2e
