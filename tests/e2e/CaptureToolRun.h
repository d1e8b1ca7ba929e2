// One run of the capture tool as an application starts it: what it printed and the files it wrote.
#pragma once

#include "platform/programs/Lookglass/Capture.h"
#include "platform/programs/Lookglass/CaptureOptions.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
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

// Runs the tool on the arguments; with an output folder it writes the images there.
inline ToolRun runTool(std::vector<std::string> arguments, const std::filesystem::path& output = {}) {
    if (!output.empty())
        arguments.push_back("output=" + output.string());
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

}  // namespace e2e
