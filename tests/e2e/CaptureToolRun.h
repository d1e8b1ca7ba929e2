#pragma once
// Runs the capture tool as a test drives it: what it printed and the files it wrote, read back as images,
// and a fixture that gives each test a data folder of its own.
#include "platform/programs/Lookglass/Capture.h"
#include "platform/programs/Lookglass/CaptureOptions.h"
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::filesystem::path> files;  // in name order, which is frame order

    // The lines of `out` that report an image ("frame N: ...").
    std::vector<std::string> frameLines() const {
        std::vector<std::string> lines;
        std::istringstream text(out);
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("frame ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }
};

inline std::string contentsOf(std::FILE* file) {
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        text.push_back(char(c));
    return text;
}

inline std::string bytesOfFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// "Camera/TestImageBarWidth" for the ramps below.
constexpr int kRampBarWidth = 4;

// The camera's "HorizontalMonoRamp" of a fresh camera: bars of kRampBarWidth columns rising over the width.
inline std::vector<int> horizontalRamp(int width, int height) {
    std::vector<int> samples;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            samples.push_back(((x - x % kRampBarWidth) << 8) / width);
    }
    return samples;
}

// 8-bit samples as bytes.
inline std::string bytes(const std::vector<int>& samples) {
    return std::string(samples.begin(), samples.end());
}

// The header of an 8-bit PGM ("P5") or PPM ("P6") as the tool writes it.
inline std::string netpbm(const char* magic, int width, int height) {
    return std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// Runs the tool on the arguments; with an output folder it writes the images there. Without a "wait_ms" of
// their own the requests get the tests' long wait.
inline ToolRun runTool(std::vector<std::string> arguments, const std::filesystem::path& output = {}) {
    if (!output.empty())
        arguments.push_back("output=" + output.string());
    const bool waitGiven = std::any_of(arguments.begin(), arguments.end(),
                                       [](const std::string& a) { return a.rfind("wait_ms=", 0) == 0; });
    if (!waitGiven)
        arguments.push_back("wait_ms=" + std::to_string(kWait_ms));
    ToolRun run;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const std::atomic<bool> stop{false};
    run.exitCode = lookglass::runCapture(lookglass::parseOptions(arguments), out, err, stop);
    run.out = contentsOf(out);
    run.err = contentsOf(err);
    std::fclose(out);
    std::fclose(err);
    if (!output.empty() && std::filesystem::exists(output)) {
        for (const auto& entry : std::filesystem::directory_iterator(output))
            run.files.push_back(entry.path());
        std::sort(run.files.begin(), run.files.end());
    }
    return run;
}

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
    // Runs the tool on VD000001 for `frames` frames with the properties given (in order, behind a frame
    // delay of 0); returns the files it wrote in frame order.
    std::vector<std::string> capture(const std::string& name, const std::vector<std::string>& properties,
                                     int frames = 1) {
        std::vector<std::string> arguments = {"device=VD000001", "live=1", "frames=" + std::to_string(frames),
                                              "Camera/FrameDelay_us=0"};
        arguments.insert(arguments.end(), properties.begin(), properties.end());
        const ToolRun run = runTool(arguments, data_.path() / name);
        EXPECT_EQ(run.exitCode, lookglass::kExitOk) << run.err;
        std::vector<std::string> files;
        for (const auto& path : run.files)
            files.push_back(bytesOfFile(path));
        EXPECT_EQ(files.size(), size_t(frames)) << name;
        return files;
    }

    // The last frame of a run, read back.
    CapturedImage captureImage(const std::string& name, const std::vector<std::string>& properties,
                               int frames = 1) {
        const std::vector<std::string> files = capture(name, properties, frames);
        return files.empty() ? CapturedImage{} : parseCapturedImage(files.back());
    }

    DataFolder data_;
};

}  // namespace e2e
