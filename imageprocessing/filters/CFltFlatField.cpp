#include "imageprocessing/filters/CFltFlatField.h"

#include "driver/CDriver.h"
#include "driver/DeviceDataBlock.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <algorithm>
#include <cstdint>

namespace kz {

using pixelcorrection::RowOf;

namespace {

constexpr uint32_t kFactorBound = 0xFFFF;

// One region of the image multiplied by its factors. Image row of region row r: imageRow + r; factor row:
// the correction row of that image row for a single-line layout, else factorRow + r (mirrored with
// reverseY); factor column of region column k: factorColumn + k (mirrored with reverseX).
struct Region {
    int32_t imageRow, imageColumn, width, height;
    int32_t factorRow, factorColumn;
    bool singleLine, reverseX, reverseY;
};

// (p * f) >> depth from 16 x 16-bit products, which vectorise well. 16-bit samples: with
// f = q * 2^depth + r it is p * q + ((p * r) >> depth), r below 2^depth <= 2^16. An integer part of 2^16 - 1
// or more saturates every sample above 0 as 2^16 - 1 itself does, so it is bounded there and the sum stays
// below 2^32.
inline uint16_t Multiply(uint16_t p, uint32_t f, uint32_t depth, uint32_t mask, uint32_t max) {
    const uint16_t q = static_cast<uint16_t>(std::min(f >> depth, kFactorBound));
    const uint16_t r = static_cast<uint16_t>(f & mask);
    const uint32_t product = uint32_t(p) * q + ((uint32_t(p) * r) >> depth);
    return static_cast<uint16_t>(std::min(product, max));
}

// 8-bit samples need one product: a factor of 2^16 - 1 saturates every sample above 0 at depths up to 8.
inline uint8_t Multiply(uint8_t p, uint32_t f, uint32_t depth, uint32_t, uint32_t max) {
    const uint32_t product = (uint32_t(p) * static_cast<uint16_t>(std::min(f, kFactorBound))) >> depth;
    return static_cast<uint8_t>(std::min(product, max));
}

// Two loops, so that the common one walks both rows forward and vectorises; restrict, because 8-bit
// samples could alias the factors and the bounds otherwise.
template <typename T>
[[gnu::always_inline]] inline void MultiplyRow(T* __restrict pixel, const uint32_t* __restrict factor,
                                               int32_t width, bool reverseX, uint32_t depth, uint32_t max) {
    const uint32_t mask = (1u << depth) - 1u;
    if (reverseX) {
        for (int32_t k = 0; k < width; ++k)
            pixel[k] = Multiply(pixel[k], factor[width - 1 - k], depth, mask, max);
    } else {
        for (int32_t k = 0; k < width; ++k)
            pixel[k] = Multiply(pixel[k], factor[k], depth, mask, max);
    }
}

// The same loops built for AVX2, for processors that have it.
__attribute__((target("avx2"))) void MultiplyRowAvx2(uint8_t* __restrict pixel,
                                                     const uint32_t* __restrict factor, int32_t width,
                                                     bool reverseX, uint32_t depth, uint32_t max) {
    MultiplyRow(pixel, factor, width, reverseX, depth, max);
}
__attribute__((target("avx2"))) void MultiplyRowAvx2(uint16_t* __restrict pixel,
                                                     const uint32_t* __restrict factor, int32_t width,
                                                     bool reverseX, uint32_t depth, uint32_t max) {
    MultiplyRow(pixel, factor, width, reverseX, depth, max);
}

template <typename T>
void MultiplyRegion(CImageLayout2D& image, const CImageLayout2D& correction, const Region& r) {
    const uint32_t depth = static_cast<uint32_t>(image.GetChannelBitDepth(0));
    const uint32_t max = static_cast<uint32_t>(std::min<int64_t>(image.GetMaxPixelValue(), UINT16_MAX));
    const bool avx2 = pixelcorrection::UseAvx2Rows();
    runRowBlocks(r.width, r.height, [&](int32_t first, int32_t rows) {
        for (int32_t row = first; row < first + rows; ++row) {
            const int32_t y = r.imageRow + row;
            const int32_t factorRow = r.singleLine ? CFltPixelCorrectionBase::GetCorrectionRow(image, y)
                                                   : r.factorRow + (r.reverseY ? r.height - 1 - row : row);
            T* const pixel = RowOf<T>(image, y) + r.imageColumn;
            const uint32_t* const factor = RowOf<uint32_t>(correction, factorRow) + r.factorColumn;
            if (avx2)
                MultiplyRowAvx2(pixel, factor, r.width, r.reverseX, depth, max);
            else
                MultiplyRow(pixel, factor, r.width, r.reverseX, depth, max);
        }
    });
}

}  // namespace

CFltFlatField::CFltFlatField(CImageLayout2D* correctionImage)
    : CFltPixelCorrectionBase(correctionImage, "FlatField") {}

CFltFlatField::~CFltFlatField() = default;

CorrectionAoi CFltFlatField::Intersect(const CorrectionAoi& a, const CorrectionAoi& b) {
    CorrectionAoi r;
    r.x = std::max(a.x, b.x);
    r.y = std::max(a.y, b.y);
    r.width = static_cast<int32_t>(std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width) - r.x);
    r.height =
        static_cast<int32_t>(std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height) - r.y);
    return r;
}

void CFltFlatField::CalculateCorrectionImageGrey(const CorrectionAoi& aoi, LogMsgWriter& log,
                                                 uint32_t fullScale) {
    if (minimumFactorTarget)
        *minimumFactorTarget = 0xFFFFFFFFu;
    CImageLayout2D& correction = *GetCorrectionImage();
    const int32_t w = correction.GetWidth(), h = correction.GetHeight();
    const CorrectionAoi area = calibrationAoiMode == aoiFull ? CorrectionAoi{0, 0, w, h} : aoi;
    if (correction.GetBuffer() == nullptr) {
        log.logError("%s: ERROR! Invalid data pointer.\n", "kz::CFltFlatField::CalculateCorrectionImageGrey");
        return;
    }
    uint64_t sum = 0;
    for (int32_t y = area.y; y < area.y + area.height; ++y) {
        const uint32_t* row = RowOf<uint32_t>(correction, y);
        for (int32_t x = area.x; x < area.x + area.width; ++x)
            sum += row[x];
    }
    const uint64_t pixels = static_cast<uint64_t>(area.width) * static_cast<uint64_t>(area.height);
    uint32_t mean = static_cast<uint32_t>(sum / (pixels == 0 ? 1 : pixels));
    if (mean == 0)
        mean = 1;
    const uint32_t a = fullScale * mean;
    uint32_t minimum = 0xFFFFFFFFu;
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = RowOf<uint32_t>(correction, y);
        for (int32_t x = 0; x < w; ++x) {
            row[x] = a / (row[x] == 0 ? 1 : row[x]);
            minimum = std::min(minimum, row[x]);
        }
    }
    if (minimumFactorTarget)
        *minimumFactorTarget = minimum;
}

void CFltFlatField::CalculateCorrectionImageBayer(const CorrectionAoi& aoi, LogMsgWriter& log, int32_t parity,
                                                  uint32_t fullScale) {
    CImageLayout2D& correction = *GetCorrectionImage();
    if (correction.GetBuffer() == nullptr) {
        log.logError("%s: ERROR! Invalid data pointer.\n",
                     "kz::CFltFlatField::CalculateCorrectionImageBayer");
        return;
    }
    // Sums and counts by colour: G (indices 0 and 3), R, B.
    constexpr int kColour[4] = {0, 1, 2, 0};
    uint64_t sums[3] = {}, counts[3] = {};
    for (int32_t y = aoi.y; y < aoi.y + aoi.height; ++y) {
        const uint32_t* row = RowOf<uint32_t>(correction, y);
        for (int32_t x = aoi.x; x < aoi.x + aoi.width; ++x) {
            const int c = kColour[ColourIndex(parity, x, y) & 3];
            sums[c] += row[x];
            ++counts[c];
        }
    }
    uint32_t scaled[3];
    for (int c = 0; c < 3; ++c) {
        uint32_t mean = static_cast<uint32_t>(sums[c] / (counts[c] == 0 ? 1 : counts[c]));
        scaled[c] = fullScale * (mean == 0 ? 1 : mean);
    }
    const int32_t w = correction.GetWidth(), h = correction.GetHeight();
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = RowOf<uint32_t>(correction, y);
        for (int32_t x = 0; x < w; ++x) {
            row[x] = scaled[kColour[ColourIndex(parity, x, y) & 3]] / (row[x] == 0 ? 1 : row[x]);
        }
    }
}

CorrectionAoi CFltFlatField::GetCalibrationAoi() const {
    if (calibrationAoiMode == aoiFull) {
        const CImageLayout2D& correction = *GetCorrectionImage();
        return {0, 0, correction.GetWidth(), correction.GetHeight()};
    }
    return calibrationAoi;
}

void CFltFlatField::StoreCorrectionData(DeviceDataBlock& block, const uint8_t* bytes, uint64_t byteCount) {
    block.write(kBlockNumber, bytes, byteCount);
}

CImageLayout2D* CFltFlatField::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) {
    constexpr const char* kWhere = "kz::CFltFlatField::DoExecute";
    RequireSupportedInputFormat(image);
    if (GetMode() != modeCorrect)
        return CFltPixelCorrectionBase::DoExecute(driver, request, image);
    const bool singleLine = CheckCorrectionInput(*image, kWhere);
    OutputImageLink() = image;
    const CImageLayout2D& correction = *GetCorrectionImage();
    const int32_t ix = AttributeOr0(*image, 1), iy = AttributeOr0(*image, 2);
    const int32_t cx = AttributeOr0(correction, 1), cy = AttributeOr0(correction, 2);
    const CorrectionAoi whole{ix, iy, image->GetWidth(), image->GetHeight()};
    const CorrectionAoi r = correctionAoiMode == aoiUseAoi ? Intersect(correctionAoi, whole) : whole;
    if (r.width <= 0 || r.height <= 0)
        return image;
    if (!singleLine && correctionMode != 0)
        return image;  // mode 1 is not built; others leave images alone
    const int bytesPerPixel = RequireCorrectablePixelSize(driver, *image, kWhere);
    // The region lies inside the image and so inside the correction image; mirroring stays inside it.
    const Region region{r.y - iy,   r.x - ix, r.width,
                        r.height,   r.y - cy, r.x - cx,
                        singleLine, reverseX, reverseY && !singleLine};
    if (bytesPerPixel == 1) {
        MultiplyRegion<uint8_t>(*image, correction, region);
    } else {
        MultiplyRegion<uint16_t>(*image, correction, region);
    }
    return image;
}

}  // namespace kz
