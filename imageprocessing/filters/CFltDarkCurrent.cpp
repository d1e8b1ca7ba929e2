/*
 * Turns averaged dark levels into signed offsets around their mean, then subtracts those offsets
 * from images in place. In the correcting mode DoExecute maps image positions to correction
 * positions and hands blocks of rows to a clamping loop for 8-bit or 16-bit samples; in other
 * modes it defers to the base class. The two calculation methods count the correction image into
 * histograms, take the means and overwrite the same buffer with level minus mean. That buffer
 * therefore changes meaning, from unsigned levels to signed offsets, and has to be converted
 * before correction reads it.
 */
#include "imageprocessing/filters/CFltDarkCurrent.h"

#include "driver/CDriver.h"
#include "driver/DeviceDataBlock.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <algorithm>

namespace kz {

using pixelcorrection::RowOf;

namespace {

// Histogram holding the values of a colour index: 1 R, 0 and 3 G, 2 B.
constexpr int kHistogramOfColour[4] = {2, 1, 3, 2};

// Bounds the offsets and the upper limit alike. It exceeds the largest 16-bit sample, and the
// largest possible difference is 65535 + 65536 = 131071, far inside int32_t.
constexpr int32_t kOffsetBound = 1 << 16;

// Restrict: 8-bit samples could alias the offsets and the bounds otherwise, which keeps the loop scalar.
template <typename T>
[[gnu::always_inline]] inline void SubtractRow(T* __restrict pixel, const int32_t* __restrict c,
                                               int32_t width, int32_t top) {
    for (int32_t x = 0; x < width; ++x) {
        // Offsets beyond +-2^16 give 0 or max for every sample like the bound itself does; so bounded,
        // the difference fits 32 bits and the loop vectorises.
        const int32_t offset = std::clamp(c[x], -kOffsetBound, kOffsetBound);
        // With top 255, a sample of 20 and an offset of 25 give -5, stored as 0; an offset of -240
        // gives 260, stored as 255. Without the two limits the cast to T would wrap.
        const int32_t d = static_cast<int32_t>(pixel[x]) - offset;
        pixel[x] = static_cast<T>(d > top ? top : (d < 0 ? 0 : d));
    }
}

// The same loop built for AVX2, for processors that have it.
__attribute__((target("avx2"))) void SubtractRowAvx2(uint8_t* __restrict pixel, const int32_t* __restrict c,
                                                     int32_t width, int32_t top) {
    // The template is forced inline so that its loop is compiled for this function's AVX2 target;
    // an ordinary call would run code built for the base instruction set.
    SubtractRow(pixel, c, width, top);
}
__attribute__((target("avx2"))) void SubtractRowAvx2(uint16_t* __restrict pixel, const int32_t* __restrict c,
                                                     int32_t width, int32_t top) {
    SubtractRow(pixel, c, width, top);
}

// Each row is corrected independently, so blocks can run side by side. Image column x takes its
// offset from correction column x + dx: with dx 60, column 0 uses column 60. The shifted region
// must lie inside the correction image.
template <typename T>
void SubtractRows(CImageLayout2D& image, const CImageLayout2D& correction, int32_t dx, int32_t dy,
                  int64_t max) {
    const int32_t width = image.GetWidth();
    const int32_t top = static_cast<int32_t>(std::min<int64_t>(max, kOffsetBound));
    const bool avx2 = pixelcorrection::UseAvx2Rows();
    runRowBlocks(width, image.GetHeight(), [&](int32_t first, int32_t rows) {
        for (int32_t y = first; y < first + rows; ++y) {
            T* const pixel = RowOf<T>(image, y);
            const int32_t* const c =
                RowOf<int32_t>(correction, CFltPixelCorrectionBase::GetCorrectionRow(image, y) + dy) + dx;
            if (avx2)
                SubtractRowAvx2(pixel, c, width, top);
            else
                SubtractRow(pixel, c, width, top);
        }
    });
}

}  // namespace

// The vector grows but never shrinks. After a run with 4096 bins, one with 256 clears the first
// 256 and leaves old counts behind them, so readers must stop at binCount, not at bins.size().
void CFltDarkCurrent::Histogram::Prepare(uint32_t fullScale) {
    if (bins.size() < fullScale)
        bins.resize(fullScale);
    binCount = fullScale;
    std::fill(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(fullScale), 0u);
}

CFltDarkCurrent::CFltDarkCurrent(CImageLayout2D* correctionImage)
    : CFltPixelCorrectionBase(correctionImage, "DarkCurrent") {}

CFltDarkCurrent::~CFltDarkCurrent() = default;

// Both sums are 64 bits wide because index times count, added over a whole image, can exceed 32
// bits. Bins {0, 2, 1} give n = 3 and s = 4, hence a mean of 1.
uint32_t CFltDarkCurrent::HistogramMean(const std::vector<uint32_t>& bins, uint64_t binCount) {
    uint64_t n = 0, s = 0;
    for (uint64_t i = 0; i < binCount; ++i) {
        n += bins[i];
        s += i * bins[i];
    }
    return n == 0 ? 0 : static_cast<uint32_t>(s / n);
}

// Needs two passes, because the mean is known after the whole image has been counted. Levels 10,
// 12 and 17 have the mean 13 and become -3, -1 and 4.
void CFltDarkCurrent::CalculateCorrectionImageGrey(const CorrectionAoi&, LogMsgWriter&, uint32_t fullScale) {
    CImageLayout2D& correction = *GetCorrectionImage();
    if (correction.GetBuffer() == nullptr)
        return;
    Histogram& histogram = m_histograms[0];
    histogram.Prepare(fullScale);
    const int32_t w = correction.GetWidth(), h = correction.GetHeight();
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* row = RowOf<uint32_t>(correction, y);
        for (int32_t x = 0; x < w; ++x)
            histogram.Add(row[x]);
    }
    const int32_t mean = static_cast<int32_t>(HistogramMean(histogram.bins, histogram.binCount));
    // The same memory is now read as signed, since levels below the mean turn negative. Repeating
    // the calculation on the result would count those negatives as huge unsigned levels.
    for (int32_t y = 0; y < h; ++y) {
        int32_t* row = RowOf<int32_t>(correction, y);
        for (int32_t x = 0; x < w; ++x)
            row[x] -= mean;
    }
}

// Works like the grey calculation but with one mean per colour, so that the different levels of R,
// G and B do not end up in the offsets. Both green positions share histogram 2; histogram 0 is
// left to grey data.
void CFltDarkCurrent::CalculateCorrectionImageBayer(const CorrectionAoi&, LogMsgWriter&, int32_t parity,
                                                    uint32_t fullScale) {
    CImageLayout2D& correction = *GetCorrectionImage();
    if (correction.GetBuffer() == nullptr)
        return;
    for (int i = 1; i < 4; ++i)
        m_histograms[i].Prepare(fullScale);
    const int32_t w = correction.GetWidth(), h = correction.GetHeight();
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* row = RowOf<uint32_t>(correction, y);
        for (int32_t x = 0; x < w; ++x)
            m_histograms[kHistogramOfColour[ColourIndex(parity, x, y) & 3]].Add(row[x]);
    }
    int32_t means[4] = {};
    for (int i = 1; i < 4; ++i) {
        means[i] = static_cast<int32_t>(HistogramMean(m_histograms[i].bins, m_histograms[i].binCount));
    }
    // The colour lookup must match the one used for counting, or a pixel would lose the mean of
    // another colour.
    for (int32_t y = 0; y < h; ++y) {
        int32_t* row = RowOf<int32_t>(correction, y);
        for (int32_t x = 0; x < w; ++x)
            row[x] -= means[kHistogramOfColour[ColourIndex(parity, x, y) & 3]];
    }
}

CorrectionAoi CFltDarkCurrent::GetCalibrationAoi() const {
    const CImageLayout2D& correction = *GetCorrectionImage();
    return {0, 0, correction.GetWidth(), correction.GetHeight()};
}

void CFltDarkCurrent::StoreCorrectionData(DeviceDataBlock& block, const uint8_t* bytes, uint64_t byteCount) {
    block.write(kBlockNumber, bytes, byteCount);
}

CImageLayout2D* CFltDarkCurrent::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) {
    constexpr const char* kWhere = "kz::CFltDarkCurrent::DoExecute";
    RequireSupportedInputFormat(image);
    if (GetMode() != modeCorrect)
        return CFltPixelCorrectionBase::DoExecute(driver, request, image);
    OutputImageLink() = image;
    const bool singleLine = CheckCorrectionInput(*image, kWhere);
    const CImageLayout2D& correction = *GetCorrectionImage();
    // The correction may cover a different region than the image, so the difference of the two
    // positions becomes the shift. For single-line input dy is 0 and the row comes from
    // GetCorrectionRow alone.
    const int32_t dx = AttributeOr0(*image, 1) - AttributeOr0(correction, 1);
    const int32_t dy = singleLine ? 0 : AttributeOr0(*image, 2) - AttributeOr0(correction, 2);
    const int64_t max = image->GetMaxPixelValue();
    if (RequireCorrectablePixelSize(driver, *image, kWhere) == 1) {
        SubtractRows<uint8_t>(*image, correction, dx, dy, max);
    } else {
        SubtractRows<uint16_t>(*image, correction, dx, dy, max);
    }
    return image;
}

}  // namespace kz
