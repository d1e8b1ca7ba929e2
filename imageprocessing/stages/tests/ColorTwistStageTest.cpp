// The colour-twist stage over a real request: the resulting matrix its handler combines from the active
// matrices, the matrix the filter receives and the pixels it changes.
#include "imageprocessing/filters/CFltColorTwist.h"
#include "imageprocessing/stages/CColorTwistFunc.h"
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

using Matrix = std::array<std::array<double, 3>, 3>;
using Rows = std::array<std::array<double, 4>, 3>;  // 3x3 and the offsets

// Expected result when no matrix is switched on, and a neutral twist where a case has to show
// another matrix by itself.
constexpr Matrix kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
constexpr int kInputUser = 0x11000;
constexpr int kInputDeviceSpecific = 0x12000;
constexpr int kInputImx174 = 0x20010017;  // asks for normalisation
// The row sums are 0.96411, 1.00001 and 0.82516. The last is the smallest and below 1, so a
// combination that normalises divides by it.
constexpr Matrix kImx174 = {
    {{0.68307, 0.22175, 0.05929}, {0.16108, 0.99467, -0.15574}, {0.08020, -0.35082, 1.09578}}};
// Expected when the output correction is on with mode 2. In that mode the output rows written by
// the test must not show up in the result.
constexpr Matrix kXYZTosRGB_D50 = {{{3.2280270, -1.6654528, -0.5053573},
                                    {-1.0081799, 1.9737207, 0.0344593},
                                    {0.0741072, -0.2358725, 1.4474696}}};

// Plain matrix product a * b, so product(output, twist) applies the twist to a pixel first and the
// output correction second. The sum accumulates into c, which is why c has to start zeroed.
Matrix product(const Matrix& a, const Matrix& b) {
    Matrix c{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j)
                c[r][j] += a[r][k] * b[k][j];
    return c;
}

Matrix scaled(Matrix m, double divisor) {
    for (auto& row : m)
        for (double& v : row)
            v /= divisor;
    return m;
}

// Starts above any row sum used here, so the first row always replaces it.
double smallestRowSum(const Matrix& m) {
    double s = 1e300;
    for (const auto& row : m)
        s = std::min(s, row[0] + row[1] + row[2]);
    return s;
}

// Puts the offsets in the fourth column, the same layout that Resulting reads from the settings.
Rows withOffsets(const Matrix& m, std::array<double, 3> offsets = {0, 0, 0}) {
    Rows rows{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            rows[r][c] = m[r][c];
        rows[r][3] = offsets[r];
    }
    return rows;
}

class ColorTwistStageTest : public PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // The list is looked up after the base SetUp because driver_ is needed to find it. Every
        // Entry call goes through this handle.
        list_ = childOf(childOf(driver_->GetBaseSetting(), "ImageProcessing"), "ColorTwist");
    }
    Property Entry(const std::string& name) const { return Property(childOf(list_, name.c_str())); }
    void Switch(const char* name, bool on) const { Entry(name).writeInt(on ? 1 : 0, 0); }
    // Builds entry names such as "ColorTwistRow0" from the prefix. Values 0 to 2 of a row are the
    // coefficients and value 3 is the offset. With null offsets value 3 is not written, which
    // suits the input and output corrections.
    void WriteRows(const char* prefix, const Matrix& m,
                   const std::array<double, 3>* offsets = nullptr) const {
        for (int r = 0; r < 3; ++r) {
            Property row = Entry(std::string(prefix) + "Row" + std::to_string(r));
            for (int c = 0; c < 3; ++c)
                row.writeDouble(m[size_t(r)][size_t(c)], c);
            if (offsets)
                row.writeDouble((*offsets)[size_t(r)], 3);
        }
    }
    // Reads what the settings handler has combined, not what the filter holds. It can therefore be
    // checked before any request is prepared.
    Rows Resulting() const {
        Rows rows{};
        for (int r = 0; r < 3; ++r) {
            const Property row = Entry("ColorTwistResultingMatrixRow" + std::to_string(r));
            for (int c = 0; c < 4; ++c)
                rows[size_t(r)][size_t(c)] = row.readDouble(c);
        }
        return rows;
    }
    // The filter belongs to the data the stage keeps for this request's number, so it shows the
    // matrix of request_ only. The casts are unchecked and rely on foiColorTwist naming a
    // CColorTwistFunc.
    CFltColorTwist& Filter() const {
        auto& stage = static_cast<CColorTwistFunc&>(*driver_->GetFuncObject(foiColorTwist));
        auto* data = static_cast<CColorTwistFunc::CData*>(stage.GetData(request_->GetRequestNr()));
        return static_cast<CFltColorTwist&>(*data->filter);
    }

    int list_ = -1;
};

// The tolerance allows for rounding in the products and the division. Row and value are printed
// because one wrong factor order can shift several elements.
void expectRows(const Rows& actual, const Rows& expected, double tolerance = 1e-9) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual[size_t(r)][size_t(c)], expected[size_t(r)][size_t(c)], tolerance)
                << "row " << r << " value " << c;
}

TEST_F(ColorTwistStageTest, WithEverySwitchOffTheResultIsTheIdentityAndTheStageIsInactive) {
    WriteRows("ColorTwist", {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}});
    // Switching on first lets the doubled matrix into the result. The identity read after
    // switching off therefore has to come from a new combination.
    Switch("ColorTwistEnable", true);
    Switch("ColorTwistEnable", false);
    expectRows(Resulting(), withOffsets(kIdentity));
    driver_->patternDevice->format = ibpfRGB888Packed;
    Run();
    EXPECT_FALSE(Filter().IsActive());
    // The statuses are brought up to date before PublishedStatus reads them, here and in the next
    // test.
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(driver_->GetFuncObject(foiColorTwist)->GetChainPosition()), iprNotActive);
}

// A user twist matrix of whole numbers, so that the reference needs no rounding rule: the pixels change
// as the matrix says, the offsets added and the results saturated.
TEST_F(ColorTwistStageTest, AUserTwistMatrixChangesThePixelsAsItSays) {
    const Matrix twist = {{{0, 0, 1}, {1, 0, 0}, {0, 2, 0}}};  // R' = B + 10, G' = R - 20, B' = 2 G
    const std::array<double, 3> offsets = {10, -20, 0};
    WriteRows("ColorTwist", twist, &offsets);
    Switch("ColorTwistEnable", true);
    expectRows(Resulting(), withOffsets(twist, offsets));

    driver_->patternDevice->format = ibpfRGB888Packed;
    Run();
    ASSERT_TRUE(Filter().IsActive());
    // The filter works in memory order B, G, R: the rows come reversed, each row's elements too.
    for (int k = 0; k < 3; ++k) {
        // For k = 0, the blue row, the expected coefficients are twist[2][2], twist[2][1],
        // twist[2][0] = 0, 2, 0, which is B' = 2 G. For k = 2, the red row, they are 1, 0, 0 with
        // the offset 10, which is R' = B + 10.
        for (int c = 0; c < 3; ++c)
            EXPECT_DOUBLE_EQ(Filter().twistMatrix[k][c], twist[size_t(2 - k)][size_t(2 - c)]);
        EXPECT_DOUBLE_EQ(Filter().twistMatrix[k][3], offsets[size_t(2 - k)]);
    }
    const CImageLayout2D* image = request_->GetImageLayout();
    ASSERT_EQ(image->GetFormat(), ibpfRGB888Packed);
    const unsigned char* data = image->GetBuffer()->GetAlignedPointer();
    for (int y = 0; y < kImageHeight; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            // Uses the line pitch rather than three times the width, so padding at the end of a
            // line does no harm. The same byte offset indexes both the result and the source
            // pattern.
            const size_t at = size_t(y) * size_t(image->GetLinePitch(0)) + 3 * size_t(x);
            // The source values are computed again from pattern, because the request's image
            // already holds the result.
            const double b = pattern(at), g = pattern(at + 1), r = pattern(at + 2);
            // Both ends occur: b = 250 gives 260 and is cut to 255, r = 5 gives -15 and becomes 0.
            // The values are whole numbers, so the conversion to int loses nothing.
            const auto saturate = [](double v) { return int(std::clamp(v, 0.0, 255.0)); };
            EXPECT_EQ(int(data[at + 2]), saturate(b + 10)) << x << "," << y;
            EXPECT_EQ(int(data[at + 1]), saturate(r - 20)) << x << "," << y;
            EXPECT_EQ(int(data[at]), saturate(2 * g)) << x << "," << y;
        }
    }
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(driver_->GetFuncObject(foiColorTwist)->GetChainPosition()), iprApplied);
}

TEST_F(ColorTwistStageTest, TheResultingMatrixCombinesTheActiveMatrices) {
    const Matrix twist = {{{0.9, 0.1, 0}, {0.05, 0.9, 0.05}, {0, 0.2, 0.8}}};
    const Matrix input = {{{1.1, -0.1, 0}, {0, 1, 0}, {0.1, 0, 0.9}}};
    const Matrix output = {{{1, 0.5, 0}, {0, 1, 0}, {0, -0.5, 1}}};
    const std::array<double, 3> offsets = {1, 2, 3};
    const Matrix downhill = {{{1, -1, 0}, {0, 1, 0}, {0, 0, 1}}};  // a row sum of 0 after the input
    const double norm = smallestRowSum(kImx174);
    // A row names the matrices switched on, the two mode values and the combination expected.
    // Modes kInputUser and 0 take the rows written by the test, while the others select a built-in
    // matrix. The order is output * twist * input, and the offsets are the twist's own, neither
    // multiplied by the output matrix nor scaled by the normalisation. In the scaled case 0.68307
    // becomes 0.68307 / 0.82516, about 0.8278.
    struct Case {
        const char* what;
        bool in, tw, out;
        int inputMode, outputMode;
        Matrix twist;
        Rows expected;
    } cases[] = {
        {"the twist alone, offsets included", false, true, false, kInputUser, 0, twist,
         withOffsets(twist, offsets)},
        {"the output's default sRGB D50 alone", false, false, true, kInputUser, 2, twist,
         withOffsets(kXYZTosRGB_D50)},
        {"output by twist, offsets untransformed", false, true, true, kInputUser, 0, twist,
         withOffsets(product(output, twist), offsets)},
        {"all three", true, true, true, kInputUser, 0, twist,
         withOffsets(product(product(output, twist), input), offsets)},
        {"the input alone, DeviceSpecific on a device that answers User", true, false, false,
         kInputDeviceSpecific, 0, twist, withOffsets(input)},
        {"a normalised entry with the twist: scaled to a smallest row sum of 1", true, true, false,
         kInputImx174, 0, kIdentity, withOffsets(scaled(kImx174, norm), offsets)},
        {"a normalised entry alone: not scaled", true, false, false, kInputImx174, 0, twist,
         withOffsets(kImx174)},
        {"a smallest row sum below 0: kept", true, true, false, kInputImx174, 0, downhill,
         withOffsets(product(downhill, kImx174), offsets)},
    };
    // These two checks guard the table itself: the scaled case means something only if the
    // smallest row sum is not already 1.
    ASSERT_LT(norm, 1.0);
    // Row 0 of the product is row 0 minus row 1 of kImx174, which sums to 0.96411 - 1.00001 =
    // -0.0359. Dividing by a negative sum would flip the signs of the matrix, and the expected
    // rows are undivided.
    ASSERT_LT(smallestRowSum(product(downhill, kImx174)), 0.0);
    // Written once for all cases. A case leaves them out through its switch or by choosing a
    // built-in matrix.
    WriteRows("ColorTwistInputCorrectionMatrix", input);
    WriteRows("ColorTwistOutputCorrectionMatrix", output);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRows("ColorTwist", c.twist, &offsets);
        // Both modes and all three switches are written for each case, so nothing is left over
        // from the case before.
        Entry("ColorTwistInputCorrectionMatrixMode").writeInt(c.inputMode, 0);
        Entry("ColorTwistOutputCorrectionMatrixMode").writeInt(c.outputMode, 0);
        Switch("ColorTwistInputCorrectionMatrixEnable", c.in);
        Switch("ColorTwistEnable", c.tw);
        Switch("ColorTwistOutputCorrectionMatrixEnable", c.out);
        // Checked ahead of Prepare, since writing the settings alone must update the result.
        // Prepare then hands the matrix to the filter.
        expectRows(Resulting(), c.expected);
        ASSERT_EQ(Prepare(), 0);
        EXPECT_TRUE(Filter().IsActive());
        // Two samples are enough to see that the reversed order also holds for combined matrices.
        // The pixel test above compares all the elements.
        EXPECT_NEAR(Filter().twistMatrix[0][0], c.expected[2][2], 1e-9) << "blue row, blue value";
        EXPECT_NEAR(Filter().twistMatrix[2][3], c.expected[0][3], 1e-9) << "red row's offset";
    }
}

}  // namespace
}  // namespace kz::test
