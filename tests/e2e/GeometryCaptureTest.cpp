// The rotation and the soft scaler end to end: the capture tool takes one frame of a static test image with
// the stage off and one with it on, a layout-only request tells the size announced for the second, and the
// delivered image has that size and OpenCV's warp or resize of the first frame as its pixels (the naive
// reference of the kit's tests where OpenCV's own rounding strays), within the tolerances of the kit's
// differential tests.
#include "platform/ipp/tests/IppResizeReference.h"
#include "tests/e2e/CaptureToolRun.h"
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// Odd sizes, tall enough that the hot and cold pixels far down the image are drawn.
constexpr int kWidth = 229;
constexpr int kHeight = 283;

struct Picture {
    const char* name;
    std::vector<std::string> properties;
    int type;  // of the file's samples
};

const Picture kPictures[] = {
    {"HotAndColdRGB888Packed", {"Camera/TestMode=30"}, CV_8UC3},
    {"LeakyMono8", {"Camera/TestMode=13"}, CV_8UC1},
    {"HotAndColdMono16", {"Camera/TestMode=29", "Camera/ChannelBitDepth=16"}, CV_16UC1},
};

enum class Kind { Rotate, Nearest, Linear };

struct Geometry {
    const char* name;
    Kind kind;
    std::vector<std::string> properties;
    double angle = 0;
    cv::Rect source = {};  // the part of the frame the scaler takes
    int cameraWidth = kWidth;
};

std::vector<std::string> scaler(const char* interpolation, cv::Rect aoi) {
    return {"ImageDestination/ScalerMode=On",
            std::string("ImageDestination/ScalerInterpolationMode=") + interpolation,
            "ImageDestination/ImageWidth=320",
            "ImageDestination/ImageHeight=240",
            "ImageDestination/ScalerAoiEnable=On",
            "ImageDestination/ScalerAoi/X=" + std::to_string(aoi.x),
            "ImageDestination/ScalerAoi/Y=" + std::to_string(aoi.y),
            "ImageDestination/ScalerAoi/W=" + std::to_string(aoi.width),
            "ImageDestination/ScalerAoi/H=" + std::to_string(aoi.height)};
}

std::vector<std::string> rotation(const char* angle) {
    return {"ImageProcessing/Rotation/RotationEnable=On",
            std::string("ImageProcessing/Rotation/RotationAngle=") + angle};
}

const Geometry kGeometries[] = {
    {"Rotate90", Kind::Rotate, rotation("90"), 90},
    {"Rotate30", Kind::Rotate, rotation("30"), 30},
    // 201 and 151 are odd, 640 and 480 even: (2x + 1) Ws / (2 Wd) is never a whole number.
    {"NearestFromAoi", Kind::Nearest, scaler("NearestNeighbor", {11, 101, 201, 151}), 0, {11, 101, 201, 151}},
    {"LinearFromAoi", Kind::Linear, scaler("Linear", {6, 40, 157, 213}), 0, {6, 40, 157, 213}},
    // Narrower than the area's least width: the whole width is taken.
    {"LinearThreeWide", Kind::Linear, scaler("Linear", {0, 40, 4, 100}), 0, {0, 40, 3, 100}, 3},
};

// A binary PGM or PPM as the tool writes it; wide samples most significant byte first.
cv::Mat readNetpbm(const std::string& file, int type) {
    std::istringstream in(file);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    cv::Mat image(height, width, type);
    const size_t bytes = image.total() * image.elemSize();
    const size_t at = size_t(in.tellg());
    EXPECT_EQ(magic, CV_MAT_CN(type) == 3 ? "P6" : "P5");
    EXPECT_EQ(maxval, CV_MAT_DEPTH(type) == CV_16U ? 65535 : 255);
    if (file.size() != at + bytes) {
        ADD_FAILURE() << "the file holds " << file.size() - at << " bytes for " << width << "x" << height;
        return {};
    }
    const auto* p = reinterpret_cast<const uint8_t*>(file.data() + at);
    if (CV_MAT_DEPTH(type) == CV_16U) {
        for (size_t i = 0; i < image.total(); ++i)
            image.ptr<uint16_t>()[i] = uint16_t(p[2 * i] << 8 | p[2 * i + 1]);
    } else {
        std::memcpy(image.data, p, bytes);
    }
    return image;
}

class GeometryCaptureTest : public CaptureToolFixture {
protected:
    // The references on the test's own thread: OpenCV's pool threads run in a library that is not
    // instrumented for ThreadSanitizer, which reports their teardown as races.
    static void SetUpTestSuite() { cv::setNumThreads(0); }

    // Runs the tool for one frame with the properties; returns the image it wrote.
    cv::Mat captureMat(const std::string& name, const std::vector<std::string>& properties, int type) {
        const std::vector<std::string> files = capture(name, properties);
        return files.empty() ? cv::Mat() : readNetpbm(files.front(), type);
    }

    // The size a layout-only request announces with the properties set.
    cv::Size announced(const std::vector<std::string>& properties) {
        Camera camera;
        for (const std::string& setting : properties) {
            const size_t at = setting.find('=');
            camera.set(setting.substr(0, at), setting.substr(at + 1));
        }
        const HOBJ mode = findComponent(findList(camera.driver(), dmltRequestCtrl, "Base"), "Mode", 1);
        check(devhubWriteStrings(mode, "UpdateBufferLayout", 0), "writing Mode");
        EXPECT_EQ(camera.send(), 0);
        EXPECT_EQ(camera.waitFor(0), kWaitTimedOut);
        const HOBJ layout = findComponent(findList(camera.driver(), dmltInfo), "CurrentRequestLayout", 1);
        return {readInt(findComponent(layout, "Image/Width")),
                readInt(findComponent(layout, "Image/Height"))};
    }

    // Held for the whole test, as an application holds it: the plug-in stays loaded between captures.
    DevhubSession session_;
};

bool nearInteger(double v, double eps) {
    return std::fabs(v - std::nearbyint(v)) < eps;
}

template <class T>
TestImage<T> testImageOf(const cv::Mat& m) {
    TestImage<T> image(m.cols, m.rows, m.channels());
    for (int y = 0; y < m.rows; ++y)
        std::memcpy(image.row(y), m.ptr(y), m.cols * m.elemSize());
    return image;
}

// The naive double-precision resize of the kit's tests, on a cv::Mat.
cv::Mat naiveResize(const cv::Mat& src, cv::Size size, int interpolation) {
    cv::Mat out(size, src.type());
    auto copy = [&](const auto& r) {
        for (int y = 0; y < size.height; ++y)
            std::memcpy(out.ptr(y), r.row(y), out.cols * out.elemSize());
    };
    if (src.depth() == CV_16U)
        copy(referenceResize(testImageOf<Ipp16u>(src), size.width, size.height, interpolation));
    else
        copy(referenceResize(testImageOf<Ipp8u>(src), size.width, size.height, interpolation));
    return out;
}

// The rotation as the filter sets it up: about (W div 2, H div 2), the rotated box moved to the origin.
cv::Mat rotationMatrix(cv::Size frame, double angle, cv::Size& box) {
    double xs = 0, ys = 0, c[2][3], bound[2][2];
    ippiGetRotateShift(frame.width / 2, frame.height / 2, angle, &xs, &ys);
    ippiGetRotateTransform(angle, xs, ys, c);
    ippiGetAffineBound({0, 0, frame.width, frame.height}, bound, c);
    box = {int(std::trunc(bound[1][0] - bound[0][0])) + 1, int(std::trunc(bound[1][1] - bound[0][1])) + 1};
    ippiGetRotateTransform(angle, xs - bound[0][0], ys - bound[0][1], c);
    return (cv::Mat_<double>(2, 3) << c[0][0], c[0][1], c[0][2], c[1][0], c[1][1], c[1][2]);
}

// Samples of the pixel at (x, y) differing by more than the tolerance.
bool differs(const cv::Mat& a, const cv::Mat& b, int x, int y, int tolerance) {
    for (int c = 0; c < a.channels(); ++c) {
        const int i = x * a.channels() + c;
        const int u = a.depth() == CV_16U ? a.ptr<uint16_t>(y)[i] : a.ptr<uint8_t>(y)[i];
        const int v = b.depth() == CV_16U ? b.ptr<uint16_t>(y)[i] : b.ptr<uint8_t>(y)[i];
        if (std::abs(u - v) > tolerance)
            return true;
    }
    return false;
}

// Pixels differing beyond the tolerance, leaving out those `skip` names; the first one in `where`.
template <class Skip>
int mismatches(const cv::Mat& a, const cv::Mat& b, int tolerance, Skip skip, std::string& where) {
    int wrong = 0;
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols; ++x) {
            if (skip(x, y) || !differs(a, b, x, y, tolerance))
                continue;
            if (wrong++ == 0)
                where = std::to_string(x) + "," + std::to_string(y);
        }
    }
    return wrong;
}

const auto kNoSkip = [](int, int) { return false; };

void checkRotation(const cv::Mat& off, const cv::Mat& on, double angle) {
    cv::Size box;
    const cv::Mat m = rotationMatrix(off.size(), angle, box);
    ASSERT_EQ(on.size(), box);
    cv::Mat expected;
    cv::warpAffine(off, expected, m, box, cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
    cv::Mat inverse;
    cv::invertAffineTransform(m, inverse);
    // OpenCV's fixed-point step breaks a tie within 1/1024 of it either way.
    const auto tie = [&](int x, int y) {
        const double* r0 = inverse.ptr<double>(0);
        const double* r1 = inverse.ptr<double>(1);
        return nearInteger(r0[0] * x + r0[1] * y + r0[2] + 0.5, 1.0 / 1024) ||
               nearInteger(r1[0] * x + r1[1] * y + r1[2] + 0.5, 1.0 / 1024);
    };
    std::string where;
    EXPECT_EQ(mismatches(on, expected, 0, tie, where), 0) << "first at " << where;
    EXPECT_GT(cv::countNonZero(on.reshape(1)), 0);
}

void checkNearest(const cv::Mat& source, const cv::Mat& on) {
    std::string where;
    EXPECT_EQ(mismatches(on, naiveResize(source, on.size(), ippNearest), 0, kNoSkip, where), 0)
        << "first at " << where;
    cv::Mat expected;
    cv::resize(source, expected, on.size(), 0, 0, cv::INTER_NEAREST_EXACT);
    // OpenCV's 16.16 fixed point breaks ties either way within (x + 1) 2^-16.
    const auto tie = [&](int x, int y) {
        const auto near = [](int i, int s, int d) {
            return nearInteger((2.0 * i + 1) * s / (2.0 * d), (i + 1) * std::ldexp(1.0, -16));
        };
        return near(x, source.cols, on.cols) || near(y, source.rows, on.rows);
    };
    EXPECT_EQ(mismatches(on, expected, 0, tie, where), 0) << "first at " << where;
}

void checkLinear(const cv::Mat& source, const cv::Mat& on) {
    std::string where;
    cv::Mat expected;
    // Full-range 16-bit data: OpenCV's single-precision coordinates stray further than 1.
    if (source.depth() == CV_16U)
        expected = naiveResize(source, on.size(), ippLinear);
    else
        cv::resize(source, expected, on.size(), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(mismatches(on, expected, 1, kNoSkip, where), 0) << "first at " << where;
}

TEST_F(GeometryCaptureTest, DeliversTheAnnouncedSizeWithOpenCvsPixels) {
    for (const Picture& picture : kPictures) {
        for (const Geometry& g : kGeometries) {
            SCOPED_TRACE(std::string(picture.name) + " " + g.name);
            std::vector<std::string> camera = {
                "Camera/Aoi/W=" + std::to_string(g.cameraWidth), "Camera/Aoi/H=" + std::to_string(kHeight),
                "Camera/FrameDelay_us=0", "ImageProcessing/ColorProcessing=Raw"};
            camera.insert(camera.end(), picture.properties.begin(), picture.properties.end());
            std::vector<std::string> staged = camera;
            staged.insert(staged.end(), g.properties.begin(), g.properties.end());
            const std::string name = std::string(picture.name) + "-" + g.name;
            const cv::Mat off = captureMat(name + "-off", camera, picture.type);
            const cv::Mat on = captureMat(name + "-on", staged, picture.type);
            ASSERT_FALSE(off.empty());
            ASSERT_FALSE(on.empty());
            ASSERT_EQ(off.size(), cv::Size(g.cameraWidth, kHeight));
            EXPECT_EQ(on.size(), announced(staged));
            switch (g.kind) {
                case Kind::Rotate:
                    checkRotation(off, on, g.angle);
                    break;
                case Kind::Nearest:
                    ASSERT_EQ(on.size(), cv::Size(320, 240));
                    checkNearest(off(g.source), on);
                    break;
                case Kind::Linear:
                    ASSERT_EQ(on.size(), cv::Size(320, 240));
                    checkLinear(off(g.source), on);
                    break;
            }
        }
    }
}

}  // namespace
