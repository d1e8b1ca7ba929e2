/*
 * Calibrates a correction image from a run of mono images and can show that correction image as
 * pixels. DoExecute either adds the current image to 32-bit sums or overwrites it with scaled
 * correction values, depending on the mode set beforehand. The run is ended by a separate call of
 * FinishCalibration, which averages the sums, lets the derived class turn them into correction
 * values and hands it a byte block to store. These steps share one correction image, whose size
 * and attributes decide which correction value belongs to an image pixel. The pixel loops run in
 * blocks of rows that write separate rows.
 */
#include "imageprocessing/filters/CFltPixelCorrectionBase.h"

#include "driver/Buffer.h"
#include "driver/CDriver.h"
#include "driver/DeviceDataBlock.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/StringHelpers.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kz {

namespace pixelcorrection {

namespace {
// Atomic, so one thread may set the switch while others read it. No other data depends on it,
// which is why relaxed ordering is enough.
std::atomic<bool> g_avx2RowsAllowed{true};
}  // namespace

// The processor is asked once, on the first call; the switch is read anew each time, so a change
// takes effect at the next call.
bool UseAvx2Rows() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available && g_avx2RowsAllowed.load(std::memory_order_relaxed);
}

// Allowing the rows does not force them: on a processor without AVX2, UseAvx2Rows still returns
// false.
void SetAvx2RowsAllowed(bool allowed) {
    g_avx2RowsAllowed.store(allowed, std::memory_order_relaxed);
}

}  // namespace pixelcorrection

using namespace kzKESTO::acquire;

namespace {

using pixelcorrection::RowOf;

// The stored width of the values: the low 16 bits of each, or all 32.
void Mono32ToMono16(const CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                    int shift) {
    runRowBlocks(width, height, [&](int32_t first, int32_t count) {
        for (int32_t y = first; y < first + count; ++y) {
            const uint32_t* s = RowOf<uint32_t>(source, y);
            uint16_t* d = RowOf<uint16_t>(destination, y);
            // The cast keeps the low 16 bits after the shift and does not saturate: with shift 0,
            // 65535 stays 65535 but 65537 becomes 1.
            for (int x = 0; x < width; ++x)
                d[x] = static_cast<uint16_t>(s[x] >> shift);
        }
    });
}

void Mono32ToMono32(const CImageLayout2D& source, CImageLayout2D& destination, int width, int height) {
    runRowBlocks(width, height, [&](int32_t first, int32_t count) {
        for (int32_t y = first; y < first + count; ++y) {
            // Copied row by row because the two layouts may have different line pitches; padding
            // behind the last pixel is not copied.
            std::memcpy(RowOf<uint32_t>(destination, y), RowOf<uint32_t>(source, y),
                        sizeof(uint32_t) * static_cast<size_t>(width));
        }
    });
}

// Writes the low byte first whatever the byte order of the host: 272 (0x110) becomes 10 01 00 00.
// There is no bounds check, so the caller must have four bytes left at this position.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// The correction image is used through this pointer for the filter's whole life, so it has to
// outlive the filter.
CFltPixelCorrectionBase::CFltPixelCorrectionBase(CImageLayout2D* correctionImage, std::string name)
    : CFltBase(std::move(name), false), m_correctionImage(correctionImage) {
    for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16})
        AddSupportedInputFormat(format);
}

CFltPixelCorrectionBase::~CFltPixelCorrectionBase() = default;

// A missing attribute and a stored 0 look the same here. Code that must tell them apart, as with
// the Bayer parity, asks HasAttribute or tests the result of GetAttribute.
int32_t CFltPixelCorrectionBase::AttributeOr0(const CImageLayout2D& image, int key) {
    int value = 0;
    image.GetAttribute(key, &value);
    return value;
}

// Callers compare the result with 1; another value counts as a full-size layout.
int32_t CFltPixelCorrectionBase::GetSingleLineFlag(const CImageLayout2D& image) {
    return AttributeOr0(image, CImageLayout2D::attrCorrectionData);
}

// Maps an image row to the correction row that serves it. Row 7 maps to 7 in a full-size layout,
// to 1 (7 & 1) in a single-line Bayer layout, which keeps one row per row parity, and to 0 in a
// single-line grey layout.
int32_t CFltPixelCorrectionBase::GetCorrectionRow(const CImageLayout2D& image, int32_t row) {
    if (GetSingleLineFlag(image) != 1)
        return row;
    return image.HasAttribute(CImageLayout2D::attrBayerParity) ? (row & 1) : 0;
}

uint32_t* CFltPixelCorrectionBase::CorrectionData(const char* where) const {
    if (m_correctionImage == nullptr || m_correctionImage->GetBuffer() == nullptr) {
        raiseInternalFilterException(
            where,
            formatString("%s: Cannot process data. The correction image has no buffer", GetName().c_str()));
    }
    return reinterpret_cast<uint32_t*>(m_correctionImage->GetBuffer()->GetAlignedPointer());
}

CImageLayout2D* CFltPixelCorrectionBase::DoExecute(CDriver& driver, CProcHead&, CImageLayout2D* image) {
    // The filter works in place: the output is the input image itself, so no output buffer is
    // installed.
    OutputImageLink() = image;
    switch (m_mode) {
        case modeCalibrateNext:
        // The last image is summed like those before it. Averaging and storing wait for
        // FinishCalibration, which is not called from here.
        case modeCalibrateLast:
            SumCorrectionData(*image, driver, false);
            break;
        case modeCalibrateFirst:
            SumCorrectionData(*image, driver, true);
            break;
        case modeTransmitCorrectionData:
            CopyCorrectionImage(driver, *image);
            break;
        default:
            break;
    }
    return image;
}

// Shapes the correction image after the incoming image if needed, then adds the pixels to its
// values. The sums are 32 bits wide and hold 65537 images of 16-bit full scale (65535 * 65537 =
// 2^32 - 1); a longer run of such images would wrap around.
void CFltPixelCorrectionBase::SumCorrectionData(CImageLayout2D& image, CDriver& driver, bool clear) {
    CImageLayout2D& correction = *m_correctionImage;
    if (clear)
        correction.Attributes().clear();  // a new run keeps nothing of the last one's layout
    int32_t rows = image.GetHeight();
    const bool bayer = image.HasAttribute(CImageLayout2D::attrBayerParity);
    // The flag is copied to the correction image because CheckCorrectionInput later demands equal
    // flags on both. One row is enough for grey; Bayer needs two, as even and odd rows carry
    // different colours.
    if (GetSingleLineFlag(image) == 1) {
        correction.SetAttribute(CImageLayout2D::attrCorrectionData, 1);
        rows = bayer ? 2 : 1;
        if (bayer)
            correction.SetAttribute(CImageLayout2D::attrBayerParity, AttributeOr0(image, 0));
    }
    const int32_t width = image.GetWidth();
    // The sums of a run stay in the buffer installed for its first image: a new installation may fill the
    // memory with the driver's initialisation pattern.
    const bool keepSums = !clear && correction.GetBuffer() != nullptr &&
                          correction.GetFormat() == ibpfMono32 && correction.GetWidth() == width &&
                          correction.GetHeight() == rows;
    if (!keepSums) {
        correction.ReleaseBuffer();
        // Never delete-when-released: the sums live in this buffer from one image of the run to the next.
        driver.InstallBuffer(&correction, ibpfMono32, width, rows, false, 0, 0, 0, true);
    }
    // Has to follow the installation above, which is what gives the correction image its buffer at
    // the start of a run.
    RequireBuffers(image, "kz::CFltPixelCorrectionBase::SumCorrectionData");
    uint32_t* const values = CorrectionData("kz::CFltPixelCorrectionBase::SumCorrectionData");
    // The loops below add to what is there, so a new run must start from zero. Whole line pitches
    // are cleared, padding included.
    if (clear)
        std::memset(values, 0, static_cast<size_t>(correction.GetLinePitch(0)) * rows);
    const int bytesPerPixel = image.GetBytesPerPixel();
    // The loops below know samples of one and two bytes; another size would be read with the wrong
    // stride.
    if (bytesPerPixel != 1 && bytesPerPixel != 2) {
        driver.logWriter().logError(
            "%s: Invalid value for parameter bytesPerPixel during calibration: %d. Cannot process data\n",
            "kz::CFltPixelCorrectionBase::SumCorrectionData", bytesPerPixel);
        throw EInvalidInputFormat(GetName());
    }
    // A single-line Bayer layout wants two rows; an image of one row gives only that one.
    const int32_t summed = std::min(rows, image.GetHeight());
    // Blocks may run side by side because no two rows here share a correction row: a full-size row
    // maps to itself, a single-line Bayer layout sums rows 0 and 1 into their own rows, and a
    // single-line grey layout sums row 0 alone.
    runRowBlocks(width, summed, [&](int32_t first, int32_t count) {
        for (int32_t i = first; i < first + count; ++i) {
            uint32_t* sum = RowOf<uint32_t>(correction, GetCorrectionRow(image, i));
            if (bytesPerPixel == 1) {
                const uint8_t* src = RowOf<uint8_t>(image, i);
                for (int32_t j = 0; j < width; ++j)
                    sum[j] += src[j];
            } else {
                const uint16_t* src = RowOf<uint16_t>(image, i);
                for (int32_t j = 0; j < width; ++j)
                    sum[j] += src[j];
            }
        }
    });
}

// Divides the sums in place with truncation: a sum of 1003 over 4 images gives 250. It must run
// once per run, since a second call would divide the averages again.
void CFltPixelCorrectionBase::AverageCorrectionLayout(LogMsgWriter& log, uint32_t count) {
    // The division below needs a count of at least 1.
    if (count == 0) {
        log.logError("%s: Invalid parameter: Calibration end count %d.\n",
                     "kz::CFltPixelCorrectionBase::AverageCorrectionLayout", 0);
        return;
    }
    CImageLayout2D& correction = *m_correctionImage;
    if (correction.GetBuffer() == nullptr)
        return;
    const int32_t width = correction.GetWidth();
    runRowBlocks(width, correction.GetHeight(), [&](int32_t first, int32_t rows) {
        for (int32_t y = first; y < first + rows; ++y) {
            uint32_t* row = RowOf<uint32_t>(correction, y);
            for (int32_t x = 0; x < width; ++x)
                row[x] /= count;
        }
    });
}

// Lays out the block as four 32-bit words (width, height, format, attribute count), then key and
// value pairs of 8 bytes from offset 16, then the values from offset 272. That leaves room for
// (272 - 16) / 8 = 32 pairs; the caller must check the limit first, because more pairs would run
// into the values.
std::vector<uint8_t> CFltPixelCorrectionBase::BuildCalibrationBlock(const CImageLayout2D& correction,
                                                                    const uint8_t* values,
                                                                    uint64_t valueBytes) {
    // Zero-filled, so unused attribute slots are stored as 0: with two attributes, bytes 32 to 271
    // stay 0.
    std::vector<uint8_t> block(kHeaderSize + valueBytes, 0);
    Put32(block, 0, static_cast<uint32_t>(correction.GetWidth()));
    Put32(block, 4, static_cast<uint32_t>(correction.GetHeight()));
    // This is the format of the correction image, not of the values behind the header, which may
    // be narrower; their width follows from the tag that FinishCalibration chooses.
    Put32(block, 8, static_cast<uint32_t>(correction.GetFormat()));
    Put32(block, 12, static_cast<uint32_t>(correction.Attributes().size()));
    size_t at = 16;
    for (const auto& [key, value] : correction.Attributes()) {
        Put32(block, at, static_cast<uint32_t>(key));
        Put32(block, at + 4, static_cast<uint32_t>(value));
        at += 8;
    }
    // With no values the pointer may be null, and memcpy must not be given a null pointer even for
    // 0 bytes.
    if (valueBytes != 0)
        std::memcpy(block.data() + kHeaderSize, values, valueBytes);
    return block;
}

// The order matters: the derived class computes from averages, not sums, the area must be cut to
// the image before it is used, and the attributes must be complete before the block is built from
// them.
void CFltPixelCorrectionBase::FinishCalibration(CDriver& driver, CImageLayout2D& image, uint32_t count) {
    LogMsgWriter& log = driver.logWriter();
    AverageCorrectionLayout(log, count);
    CImageLayout2D& correction = *m_correctionImage;
    // 64-bit, so the sums of offset and size below cannot overflow.
    const int64_t w = correction.GetWidth(), h = correction.GetHeight();
    CorrectionAoi aoi = GetCalibrationAoi();
    // Cuts the area to the correction image. With a width of 100, an area at x = 90 that is 20
    // wide is cut to 10; one starting at x = 150 moves to column 99. For a single-line image with
    // h = 1, an area at y = 50 ends up as row 0 with a height of at most 1.
    aoi.x = std::max(aoi.x, 0);
    aoi.y = std::max(aoi.y, 0);
    if (aoi.x >= w)
        aoi.x = w == 0 ? 0 : static_cast<int32_t>(w - 1);
    if (static_cast<int64_t>(aoi.x) + aoi.width >= w)
        aoi.width = static_cast<int32_t>(w - aoi.x);
    if (aoi.y >= h)
        aoi.y = h == 0 ? 0 : static_cast<int32_t>(h - 1);
    if (static_cast<int64_t>(aoi.y) + aoi.height >= h)
        aoi.height = static_cast<int32_t>(h - aoi.y);
    // A negative size, given or left over, becomes an empty area.
    aoi.width = std::max(aoi.width, 0);
    aoi.height = std::max(aoi.height, 0);

    const int depth = image.GetChannelBitDepth(0);
    // One more than the largest sample: 4096 for 12 bits. The depth comes from the image, since
    // the correction image itself holds 32-bit values.
    const uint32_t fullScale = 1u << depth;
    int parity = 0;
    // The presence of the attribute selects the Bayer path, not its value: parity 0 is a valid
    // Bayer layout.
    if (image.GetAttribute(CImageLayout2D::attrBayerParity, &parity)) {
        CalculateCorrectionImageBayer(aoi, log, parity, fullScale);
    } else {
        CalculateCorrectionImageGrey(aoi, log, fullScale);
    }
    // Set before the block is built, so the position of the calibrated area is stored with the
    // values. Both entries count towards the attribute limit below.
    correction.SetAttribute(CImageLayout2D::attrOffsetX, AttributeOr0(image, CImageLayout2D::attrOffsetX));
    correction.SetAttribute(CImageLayout2D::attrOffsetY, AttributeOr0(image, CImageLayout2D::attrOffsetY));
    if (correction.GetBuffer() == nullptr)
        return;

    // Runs of up to 8 bits are stored as 16-bit values without scaling, so their correction values
    // have to stay below 65536; deeper ones keep 32 bits.
    const bool wide = depth > 8;
    CImageLayout2D storage(wide ? ibpfMono32 : ibpfMono16);
    // A scratch layout of this step: it frees its buffer when it goes.
    driver.InstallBuffer(&storage, storage.GetFormat(), correction.GetWidth(), correction.GetHeight(),
                         driver.ImageBuffersDeleteWhenReleased(), 0, 0, 0, true);
    if (wide) {
        Mono32ToMono32(correction, storage, correction.GetWidth(), correction.GetHeight());
    } else {
        Mono32ToMono16(correction, storage, correction.GetWidth(), correction.GetHeight(), 0);
    }
    const size_t attributes = correction.Attributes().size();
    // The check comes before the block is built, as BuildCalibrationBlock writes the pairs without
    // looking at the limit.
    if (attributes > kMaxAttributes) {
        log.logError("%s: Too many attributes(%zu) detected while there is only storage space for %zu\n",
                     GetName().c_str(), attributes, static_cast<size_t>(kMaxAttributes));
        return;
    }
    // Counts whole line pitches, so row padding is stored too, and a reader has to step through
    // the values by pitch rather than by width.
    const uint64_t valueBytes = static_cast<uint64_t>(storage.GetLinePitch(0)) * storage.GetHeight();
    const std::vector<uint8_t> block =
        BuildCalibrationBlock(correction, storage.GetBuffer()->GetAlignedPointer(), valueBytes);
    // The tag tells a reader whether the values are 32 or 16 bits wide.
    DeviceDataBlock device(driver, wide ? DeviceDataBlock::kTagBeef : DeviceDataBlock::kTagDead);
    StoreCorrectionData(device, block.data(), block.size());
}

// The image has to lie wholly inside the correction image; a partial overlap is refused. An image
// at x = 100 with width 200 fits a correction image at x = 50 with width 300, because 100 + 200 -
// 50 = 250 <= 300.
void CFltPixelCorrectionBase::CheckSrcLayoutIntersection(CImageLayout2D& image) {
    CImageLayout2D& correction = *m_correctionImage;
    const int64_t ix = AttributeOr0(image, 1), iy = AttributeOr0(image, 2);
    const int64_t iw = image.GetWidth(), ih = image.GetHeight();
    // A correction image with a buffer but no dimensions takes those of the image if its byte
    // count matches exactly, for example 4 * 640 * 480 = 1228800. The comparison below needs these
    // dimensions.
    if (correction.GetWidth() == 0 && correction.GetHeight() == 0 && correction.GetBuffer() != nullptr &&
        correction.GetSize() == static_cast<uint64_t>(correction.GetBytesPerPixel()) * iw * ih) {
        correction.Allocate(correction.GetFormat(), static_cast<int>(iw), static_cast<int>(ih));
    }
    const int64_t cx = AttributeOr0(correction, 1), cy = AttributeOr0(correction, 2);
    const int64_t cw = correction.GetWidth(), ch = correction.GetHeight();
    const bool columnsFit = ix >= cx && ix + iw - cx <= cw;
    const bool rowsFit = iy >= cy && iy + ih - cy <= ch;
    bool fits = columnsFit;
    if (GetSingleLineFlag(image) == 1) {
        // The correction rows an image row maps to must exist.
        fits = fits && ch >= (image.HasAttribute(CImageLayout2D::attrBayerParity) ? 2 : 1);
    } else {
        fits = fits && rowsFit;
    }
    if (!fits) {
        raiseInternalFilterException(
            "kz::CFltPixelCorrectionBase::CheckSrcLayoutIntersection",
            formatString(
                "%s: Cannot process data. The ROI of the input image(%d, %d(%dx%d)) does not intersect "
                "with the ROI of the correction image(%d, %d(%dx%d))",
                GetName().c_str(), static_cast<int>(ix), static_cast<int>(iy), static_cast<int>(iw),
                static_cast<int>(ih), static_cast<int>(cx), static_cast<int>(cy), static_cast<int>(cw),
                static_cast<int>(ch)));
    }
}

void CFltPixelCorrectionBase::RequireBuffers(const CImageLayout2D& image, const char* where) const {
    const CImageLayout2D& correction = *m_correctionImage;
    if (image.GetBuffer() == nullptr || correction.GetBuffer() == nullptr) {
        raiseInternalFilterException(
            where, formatString(
                       "%s: Cannot process data. Either the destination buffer pointer(%p) or the correction "
                       "image buffer pointer(%p) is zero",
                       GetName().c_str(), static_cast<void*>(image.GetBuffer()),
                       static_cast<void*>(correction.GetBuffer())));
    }
}

// The area check runs first because it may still give the correction image its dimensions.
bool CFltPixelCorrectionBase::CheckCorrectionInput(CImageLayout2D& image, const char* where) {
    CheckSrcLayoutIntersection(image);
    const bool singleLine = GetSingleLineFlag(image) == 1;
    // GetCorrectionRow looks at the image's flag alone, so a single-line image would take row 0 or
    // 1 of a full-size correction image for its whole height.
    if (singleLine != (GetSingleLineFlag(*m_correctionImage) == 1))
        throw EInvalidInputFormat(GetName());
    RequireBuffers(image, where);
    return singleLine;
}

int CFltPixelCorrectionBase::RequireCorrectablePixelSize(CDriver& driver, const CImageLayout2D& image,
                                                         const char* where) const {
    const int bytesPerPixel = image.GetBytesPerPixel();
    if (bytesPerPixel != 1 && bytesPerPixel != 2) {
        driver.logWriter().logError(
            "%s: Invalid value for parameter bytesPerPixel during calculation: %d. Can't process data\n",
            where, bytesPerPixel);
        throw EInvalidInputFormat(GetName());
    }
    return bytesPerPixel;
}

// Overwrites the image with the correction values scaled to its bit depth. The area check must
// come first: it guarantees that the column offset is not negative and that the shifted rows end
// inside the correction image.
void CFltPixelCorrectionBase::CopyCorrectionImage(CDriver& driver, CImageLayout2D& image) {
    CheckSrcLayoutIntersection(image);
    CImageLayout2D& correction = *m_correctionImage;
    const bool singleLine = GetSingleLineFlag(image) == 1;
    // An image at offset 100 over a correction image at offset 50 starts reading at correction
    // column 50.
    const int32_t dx = AttributeOr0(image, 1) - AttributeOr0(correction, 1);
    // A single-line image maps its rows onto the stored rows; its y offset does not shift them.
    const int32_t dy = singleLine ? 0 : AttributeOr0(image, 2) - AttributeOr0(correction, 2);
    RequireBuffers(image, "kz::CFltPixelCorrectionBase::CopyCorrectionImage");
    const int bytesPerPixel = image.GetBytesPerPixel();
    if (bytesPerPixel != 1 && bytesPerPixel != 2) {
        driver.logWriter().logError(
            "%s: Invalid value for parameter bytesPerPixel during copying correction data: %d. Can't process "
            "data\n",
            "kz::CFltPixelCorrectionBase::CopyCorrectionImage", bytesPerPixel);
        throw EInvalidInputFormat(GetName());
    }
    // Bit depth minus one: 7 for 8 bits, 11 for 12 bits. At 8 bits the value 32640 becomes 255.
    const int shift = bytesPerPixel == 1 ? 7 : image.GetChannelBitDepth(0) - 1;
    const int32_t width = image.GetWidth();
    runRowBlocks(width, image.GetHeight(), [&](int32_t first, int32_t rows) {
        for (int32_t y = first; y < first + rows; ++y) {
            const int32_t* v = RowOf<int32_t>(correction, GetCorrectionRow(image, y) + dy) + dx;
            if (bytesPerPixel == 1) {
                uint8_t* d = RowOf<uint8_t>(image, y);
                // The lowest bit is set in every pixel, so none comes out as 0: at 8 bits, 0 gives
                // 1 and 256 gives 2 | 1 = 3.
                for (int32_t x = 0; x < width; ++x)
                    d[x] = static_cast<uint8_t>((v[x] >> shift) | 1);
            } else {
                uint16_t* d = RowOf<uint16_t>(image, y);
                for (int32_t x = 0; x < width; ++x)
                    d[x] = static_cast<uint16_t>((v[x] >> shift) | 1);
            }
        }
    });
}

}  // namespace kz
