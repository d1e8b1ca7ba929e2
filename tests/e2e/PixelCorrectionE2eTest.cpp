// The dark-current, flat-field and defective-pixel stages as an application drives them through the device
// manager: calibrated on the virtual camera's static defect images, applied to the next images, kept across
// processes by the stored settings, and checked against plain detection and replacement written here.
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace e2e;

constexpr int kLeakyPixelTestImage = 13;
constexpr int kHotAndColdBayer = 29;
constexpr int kHotAndColdRGB888 = 30;
constexpr int32_t kRGB888Packed = 9;
constexpr int kRegistry = 1, kUserScope = 1;
constexpr int kCalibrationImages = 5;
constexpr int kModeReplace3x3Median = 2;
constexpr uint32_t kDefectBackground = 128;
constexpr const char* kChildVariable = "KZ_E2E_PIXEL_CORRECTION_CHILD";

using PixelList = std::vector<std::pair<int, int>>;  // (x, y), sorted by row, then column

std::string darkCurrent(const char* entry) {
    return std::string("ImageProcessing/DarkCurrentFilter/") + entry;
}
std::string flatField(const char* entry) {
    return std::string("ImageProcessing/FlatFieldFilter/") + entry;
}
std::string defects(const char* entry) {
    return std::string("ImageProcessing/DefectivePixelsFilter/") + entry;
}

// Colour of a site of the camera's mosaic (parity 0): 0 green (both diagonal sites), 1 red, 2 blue.
int colourOf(int x, int y) {
    const int site = (x & 1) ^ (2 * (y & 1));
    return site == 3 ? 0 : site;
}

std::array<uint32_t, 3> colourMeans(const Frame& f) {
    std::array<uint64_t, 3> sums{}, counts{};
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            sums[size_t(colourOf(x, y))] += f.sample(x, y);
            ++counts[size_t(colourOf(x, y))];
        }
    }
    return {uint32_t(sums[0] / counts[0]), uint32_t(sums[1] / counts[1]), uint32_t(sums[2] / counts[2])};
}

// The samples of a frame row by row, k samples per pixel, without line padding.
std::vector<uint32_t> samplesOf(const Frame& f, int perPixel = 1) {
    std::vector<uint32_t> out;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            for (int k = 0; k < perPixel; ++k) {
                out.push_back(perPixel == 1 ? f.sample(x, y)
                                            : f.bytes[size_t(y) * size_t(f.linePitch) +
                                                      size_t(x) * size_t(f.bytesPerPixel) + size_t(k)]);
            }
        }
    }
    return out;
}

// Hot and cold pixels of an 8-bit three-sample image as the calibration defines them: a sample outside
// (100 - p) % to (100 + p) % of its window's average; the window of 2a x 2a pixels (a = half the smaller
// side, at most 10) holds the pixel and is moved inside the image at its borders. Averages come from a
// summed-area table of each sample.
PixelList naiveHotAndCold(const std::vector<uint32_t>& samples, int w, int h, uint32_t percent) {
    const int a = std::min(std::max(std::min(w, h) / 2, 1), 10);
    PixelList found;
    std::array<std::vector<uint64_t>, 3> table;
    for (int k = 0; k < 3; ++k) {
        table[size_t(k)].assign(size_t(w + 1) * size_t(h + 1), 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t at = size_t(y + 1) * size_t(w + 1) + size_t(x + 1);
                table[size_t(k)][at] = samples[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)] +
                                       table[size_t(k)][at - 1] + table[size_t(k)][at - size_t(w + 1)] -
                                       table[size_t(k)][at - size_t(w + 1) - 1];
            }
        }
    }
    auto windowStart = [a](int p, int size) { return p < a ? 0 : p > size - a ? size - 2 * a : p - a; };
    for (int y = 0; y < h; ++y) {
        const int y0 = windowStart(y, h);
        for (int x = 0; x < w; ++x) {
            const int x0 = windowStart(x, w);
            bool defective = false;
            for (int k = 0; k < 3; ++k) {
                const std::vector<uint64_t>& t = table[size_t(k)];
                const auto at = [&](int cx, int cy) { return t[size_t(cy) * size_t(w + 1) + size_t(cx)]; };
                const uint64_t sum =
                    at(x0 + 2 * a, y0 + 2 * a) - at(x0, y0 + 2 * a) - at(x0 + 2 * a, y0) + at(x0, y0);
                const uint32_t m = uint32_t(sum / uint64_t(4 * a * a));
                const uint32_t s = samples[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)];
                defective = defective || s < (100 - percent) * m / 100 ||
                            s > std::min<uint32_t>((100 + percent) * m / 100, 255);
            }
            if (defective)
                found.emplace_back(x, y);
        }
    }
    return found;
}

// The 3x3 median replacement of an image of three samples per pixel: in list order, each sample of a listed
// pixel takes the median of its up to eight neighbours (the two middle values averaged, rounded down, for
// an even count).
void naiveMedianReplacement(std::vector<uint32_t>& samples, int w, int h, const PixelList& list) {
    for (const auto& [x, y] : list) {
        for (int k = 0; k < 3; ++k) {
            std::vector<uint32_t> around;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if ((dx != 0 || dy != 0) && nx >= 0 && nx < w && ny >= 0 && ny < h)
                        around.push_back(samples[(size_t(ny) * size_t(w) + size_t(nx)) * 3 + size_t(k)]);
                }
            }
            std::sort(around.begin(), around.end());
            const size_t n = around.size();
            samples[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)] =
                n % 2 == 1 ? around[n / 2] : (around[n / 2 - 1] + around[n / 2]) >> 1;
        }
    }
}

void writeSamples(const std::string& path, const std::vector<uint32_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              std::streamsize(samples.size() * sizeof(uint32_t)));
}

std::vector<uint32_t> readSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint32_t> samples(bytes.size() / sizeof(uint32_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(uint32_t));
    return samples;
}

class PixelCorrectionE2e : public testing::Test {
protected:
    PixelCorrectionE2e() {
        if (std::getenv(kChildVariable) == nullptr)
            folder_.emplace();  // a child keeps the folder and registry of its parent
        session_.emplace();
        camera_.emplace();
        camera_->set("Camera/FrameDelay_us", 1000);
    }

    int read(const std::string& path, int index = 0) const {
        return readInt(findComponent(camera_->setting(), path), index);
    }
    PixelList defectList() const {
        PixelList list;
        for (int i = 0; i < read(defects("DefectivePixelsFound")); ++i)
            list.emplace_back(read(defects("DefectivePixelOffsetX"), i),
                              read(defects("DefectivePixelOffsetY"), i));
        return list;
    }
    // A grey image, or one of the mosaic's raw samples.
    Frame acquireMono(int testMode) {
        camera_->set("Camera/TestMode", testMode);
        camera_->set("ImageDestination/PixelFormat", "Mono8");
        camera_->set("ImageProcessing/ColorProcessing", "Raw");  // the mosaic as the stages see it
        Frame f = camera_->acquire();
        EXPECT_EQ(f.result, kResultOK);
        EXPECT_EQ(f.pixelFormat, kMono8);
        return f;
    }
    void calibrate(const std::string& mode) {
        camera_->set(mode, "Calibrate");
        for (int i = 0; i < kCalibrationImages; ++i)
            EXPECT_EQ(camera_->acquire().result, kResultOK);
        EXPECT_EQ(read(mode), 0) << "Mode reads Off once the run is prepared";
    }

    // Runs PixelCorrectionE2e.DISABLED_<test> in a process of its own with `argument`.
    static void runChild(const std::string& test, const std::string& argument) {
        runDisabledTestInChild("PixelCorrectionE2e", test, kChildVariable, argument);
    }

    std::optional<DataFolder> folder_;
    std::optional<DevhubSession> session_;
    std::optional<Camera> camera_;
};

// Five frames of the static Bayer defect image calibrate the dark current: the next frame holds each colour's
// mean exactly. The flat field of the same image brings every pixel within 1 of its colour's mean. Both
// corrections come back from the stored blocks in a second process that opens the device with the saved
// settings.
TEST_F(PixelCorrectionE2e, DarkCurrentAndFlatFieldOfTheBayerDefectImageSurviveTheProcess) {
    const Frame raw = acquireMono(kHotAndColdBayer);
    const std::array<uint32_t, 3> means = colourMeans(raw);
    EXPECT_NE(samplesOf(raw), std::vector<uint32_t>(samplesOf(raw).size(), raw.sample(0, 0)));

    calibrate(darkCurrent("Mode"));
    camera_->set(darkCurrent("Mode"), "On");
    const Frame dark = camera_->acquire();
    ASSERT_EQ(dark.width, raw.width);
    ASSERT_EQ(dark.height, raw.height);
    for (int y = 0; y < dark.height; ++y)
        for (int x = 0; x < dark.width; ++x)
            ASSERT_EQ(dark.sample(x, y), means[size_t(colourOf(x, y))]) << x << "," << y;

    camera_->set(darkCurrent("Mode"), "Off");
    calibrate(flatField("Mode"));
    camera_->set(flatField("Mode"), "On");
    const Frame flat = camera_->acquire();
    for (int y = 0; y < flat.height; ++y) {
        for (int x = 0; x < flat.width; ++x) {
            const int mean = int(means[size_t(colourOf(x, y))]);
            ASSERT_LE(std::abs(int(flat.sample(x, y)) - mean), 1) << x << "," << y;
        }
    }

    // Stored with the dark current on and the flat field off; the second process switches between them.
    camera_->set(flatField("Mode"), "Off");
    camera_->set(darkCurrent("Mode"), "On");
    const HOBJ save = findComponent(findList(camera_->driver(), dmltMethods), "SaveSettings@isii", 1);
    ASSERT_EQ(callMethod(save, std::string(kSerial) + " " + std::to_string(kRegistry) + " " +
                                   std::to_string(kUserScope)),
              0)
        << lastErrorText();
    camera_.reset();
    const std::string prefix = testing::TempDir() + "kz-e2e-pixel-correction-" + std::to_string(::getpid());
    runChild("SecondProcess", prefix);
    EXPECT_EQ(readSamples(prefix + "-dark"), samplesOf(dark));
    EXPECT_EQ(readSamples(prefix + "-flat"), samplesOf(flat));
    std::remove((prefix + "-dark").c_str());
    std::remove((prefix + "-flat").c_str());
}

// The second process: the device opened with the stored settings; writes the dark-current corrected frame
// and the flat-field corrected one to "<prefix>-dark" and "<prefix>-flat".
TEST_F(PixelCorrectionE2e, DISABLED_SecondProcess) {
    const std::string prefix = std::getenv(kChildVariable);
    ASSERT_EQ(read("Camera/TestMode"), kHotAndColdBayer);
    ASSERT_EQ(read(darkCurrent("Mode")), 1);
    Frame f = camera_->acquire();
    ASSERT_EQ(f.result, kResultOK);
    writeSamples(prefix + "-dark", samplesOf(f));
    camera_->set(darkCurrent("Mode"), "Off");
    camera_->set(flatField("Mode"), "On");
    f = camera_->acquire();
    ASSERT_EQ(f.result, kResultOK);
    writeSamples(prefix + "-flat", samplesOf(f));
}

// The leaky-pixel image holds 14 pixels 30 to 40 levels above its background: a calibration with a limit
// of 20 finds exactly those, the median replacement then delivers the background everywhere, and a reset
// empties the list and switches the stage off.
TEST_F(PixelCorrectionE2e, LeakyPixelsAreFoundReplacedAndReset) {
    const PixelList leaky = {{50, 100}, {49, 101}, {51, 101}, {50, 102}, {25, 150}, {25, 152}, {25, 154},
                             {25, 156}, {25, 175}, {27, 175}, {29, 175}, {31, 175}, {40, 275}, {50, 275}};
    const Frame raw = acquireMono(kLeakyPixelTestImage);
    EXPECT_EQ(raw.sample(50, 100), kDefectBackground + 40);
    camera_->set(defects("LeakyPixelDeviation_ADCLimit"), 20);
    camera_->set(defects("Mode"), "Calibrate leaky pixel");
    EXPECT_EQ(camera_->acquire().result, kResultOK);
    EXPECT_EQ(read(defects("Mode")), kModeReplace3x3Median);
    EXPECT_EQ(defectList(), leaky);

    const Frame replaced = camera_->acquire();
    EXPECT_EQ(samplesOf(replaced), std::vector<uint32_t>(samplesOf(raw).size(), kDefectBackground));

    camera_->set(defects("Mode"), "Reset Calibration Data");
    EXPECT_EQ(read(defects("Mode")), 0);
    EXPECT_EQ(read(defects("DefectivePixelsFound")), 0);
    EXPECT_EQ(samplesOf(camera_->acquire()), samplesOf(raw));
}

// Hot and cold pixels of the colour defect image: the calibration finds what the plain detector above finds,
// and the replaced image is the plain median replacement of the raw one.
TEST_F(PixelCorrectionE2e, HotAndColdPixelsOfTheColourImageMatchAPlainDetectorAndReplacement) {
    camera_->set("Camera/TestMode", kHotAndColdRGB888);
    camera_->set("ImageDestination/PixelFormat", "RGB888Packed");
    const Frame raw = camera_->acquire();
    ASSERT_EQ(raw.pixelFormat, kRGB888Packed);
    std::vector<uint32_t> samples = samplesOf(raw, 3);
    const PixelList expected =
        naiveHotAndCold(samples, raw.width, raw.height, uint32_t(read(defects("ColdPixelDeviation_pc"))));
    ASSERT_FALSE(expected.empty());
    ASSERT_LE(expected.size(), size_t(read(defects("DefectivePixelsMaxDetectionCount"))));

    camera_->set(defects("Mode"), "Calibrate Hot And Cold Pixel");
    EXPECT_EQ(samplesOf(camera_->acquire(), 3), samples) << "the calibration frame is delivered unchanged";
    EXPECT_EQ(defectList(), expected);

    naiveMedianReplacement(samples, raw.width, raw.height, expected);
    EXPECT_EQ(samplesOf(camera_->acquire(), 3), samples);
}

// A calibration that would find more than the maximum count stops there, and a lower maximum cuts the
// published list.
TEST_F(PixelCorrectionE2e, TheMaximumDetectionCountBoundsAndCutsTheList) {
    acquireMono(kHorizontalMonoRamp);
    camera_->set(defects("DefectivePixelsMaxDetectionCount"), 300);
    camera_->set(defects("LeakyPixelDeviation_ADCLimit"), 0);  // half of a ramp lies above its average
    camera_->set(defects("Mode"), "Calibrate leaky pixel");
    EXPECT_EQ(camera_->acquire().result, kResultOK);
    EXPECT_EQ(read(defects("DefectivePixelsFound")), 300);

    camera_->set(defects("DefectivePixelsMaxDetectionCount"), 256);
    EXPECT_EQ(read(defects("DefectivePixelsFound")), 256);
    EXPECT_EQ(defectList().size(), 256u);
}

}  // namespace
