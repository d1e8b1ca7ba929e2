/*
 * Finds defective pixels by comparing samples with the mean of their surroundings, and repairs
 * listed ones from neighbouring pixels in place. The coordinate list belongs to the creator of the
 * filter and is shared with other threads under its lock; it is filled by detection, by
 * AddDefectivePixel or from device data. DoExecute describes the image in a Samples view and picks
 * the sample type and the rule for the mode. Replacement holds the lock throughout and needs the
 * list sorted by row and column, so the bulk fillers sort it when they finish. List coordinates
 * include the image offset, which is removed before a pixel is touched.
 */
#include "imageprocessing/filters/CFltDefectivePixel.h"

#include "driver/Buffer.h"
#include "driver/CDriver.h"
#include "driver/PixelFormat.h"
#include "foundation/CriticalSection.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/StringHelpers.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <algorithm>
#include <utility>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

// Fixes two things for the code below: the sample type (uint8_t or uint16_t) and the number of
// samples per pixel (1 or 3).
enum TGroup { groupMono8, groupMono16, groupColour8, groupColour16, groupNone };

// Packed YUV 4:4:4 counts as colour because it also has three full samples per pixel, which the
// replacement rules can treat one by one.
TGroup GroupOf(int format) {
    switch (format) {
        case ibpfMono8:
            return groupMono8;
        case ibpfMono10:
        case ibpfMono12:
        case ibpfMono14:
        case ibpfMono16:
            return groupMono16;
        case ibpfRGBx888Packed:
        case ibpfRGB888Packed:
        case ibpfBGR888Packed:
        case ibpfYUV444_UYVPacked:
        case ibpfYUV444Packed:
            return groupColour8;
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed:
        case ibpfYUV444_UYV_10Packed:
        case ibpfYUV444_10Packed:
            return groupColour16;
        default:
            return groupNone;
    }
}

// Serves error messages. The default covers modeReplaceAfter3x3Filter, the one remaining mode for
// which DoExecute reports a format error.
const char* ModeName(int32_t mode) {
    switch (mode) {
        case CFltDefectivePixel::modeReplace3x1Average:
            return "3x1Average";
        case CFltDefectivePixel::modeReplace3x3Median:
            return "3x3Median";
        case CFltDefectivePixel::modeCalibrateLeaky:
            return "CalibrateLeakyPixel";
        case CFltDefectivePixel::modeCalibrateCold:
            return "CalibrateColdPixel";
        case CFltDefectivePixel::modeCalibrateHot:
            return "CalibrateHotPixel";
        case CFltDefectivePixel::modeCalibrateHotAndCold:
            return "CalibrateHotAndColdPixel";
        default:
            return "ReplaceDefectivePixelAfter3x3Filter";
    }
}

// Rows between the entries of two ranges of a replacement run: no entry of one reads or writes a row that
// an entry of the other writes (the widest rule writes one row and reads two rows around its centre).
constexpr uint32_t kRangeRowGap = 4;
// Upper limit for the number of ranges; short lists or lists with few row gaps give fewer.
constexpr int32_t kRanges = 32;

}  // namespace

// A view of the image memory that owns nothing, so it must not outlive the image buffer.
struct CFltDefectivePixel::Samples {
    uint8_t* data;
    int32_t width, height;
    uint32_t offsetX, offsetY;
    int64_t linePitch;
    int32_t pixelPitch;   // bytes between two pixels
    int32_t sampleCount;  // 1 for mono, 3 for colour
    int32_t step;         // distance to the nearest pixel of the same colour
    bool bayer;

    template <typename T>
    T* At(int32_t c, int32_t r, int32_t k) const {
        // With a pixelPitch of 6 and 16-bit samples, sample 1 of column 2 lies 6 * 2 + 2 = 14
        // bytes into its row.
        return reinterpret_cast<T*>(data + linePitch * r + static_cast<int64_t>(pixelPitch) * c +
                                    static_cast<int64_t>(sizeof(T)) * k);
    }
    bool Inside(int32_t c, int32_t r) const { return c >= 0 && r >= 0 && c < width && r < height; }
    // Image position of a list entry; false when it lies outside the image.
    bool ToImage(uint32_t x, uint32_t y, int32_t& c, int32_t& r) const {
        // The lower bounds are tested first because the unsigned subtraction would wrap below the
        // offset. With offsetX 100 and width 640, x = 150 becomes column 50, while 99 and 740 are
        // rejected.
        if (x < offsetX || y < offsetY || x - offsetX >= static_cast<uint32_t>(width) ||
            y - offsetY >= static_cast<uint32_t>(height)) {
            return false;
        }
        c = static_cast<int32_t>(x - offsetX);
        r = static_cast<int32_t>(y - offsetY);
        return true;
    }
};

// Scans linearly, since the list may be unsorted while entries are being added.
bool isPixelInList(uint32_t x, uint32_t y, const std::vector<uint32_t>& xs, const std::vector<uint32_t>& ys) {
    for (size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
        if (xs[i] == x && ys[i] == y)
            return true;
    }
    return false;
}

// Puts y first in the pairs so that the order is by row, then by column: (5,2), (9,1), (3,2)
// become (9,1), (3,2), (5,2). Replace3x1Average finds defective neighbours in adjacent entries and
// ForEachEntry measures row gaps, and both depend on this order. Lists of unequal length are left
// alone, as their entries cannot be paired.
void sortPixelList(std::vector<uint32_t>& xs, std::vector<uint32_t>& ys) {
    if (xs.empty() || ys.empty() || xs.size() != ys.size())
        return;
    std::vector<std::pair<uint32_t, uint32_t>> pairs(xs.size());
    for (size_t i = 0; i < xs.size(); ++i)
        pairs[i] = {ys[i], xs[i]};
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 0; i < xs.size(); ++i) {
        ys[i] = pairs[i].first;
        xs[i] = pairs[i].second;
    }
}

// The lock, both lists and the maximum are held by reference, so they must outlive the filter, and
// a changed maximum takes effect at the next check.
CFltDefectivePixel::CFltDefectivePixel(CCriticalSection& listLock, std::vector<uint32_t>& xs,
                                       std::vector<uint32_t>& ys, uint32_t& maximumCount)
    : CFltBase("DefectivePixel", true),
      m_listLock(listLock),
      m_xs(xs),
      m_ys(ys),
      m_maximumCount(maximumCount) {
    // These are the formats GroupOf assigns to a group. A format added here needs a case there
    // too, or DoExecute throws in the replacement and calibration modes.
    for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfBGR888Packed,
                       ibpfRGB888Packed, ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed,
                       ibpfRGB161616Packed, ibpfRGBx888Packed, ibpfYUV444_UYVPacked, ibpfYUV444_UYV_10Packed,
                       ibpfYUV444Packed, ibpfYUV444_10Packed}) {
        AddSupportedInputFormat(format);
    }
}

CFltDefectivePixel::~CFltDefectivePixel() = default;

// An empty list switches off replacement, which would have nothing to do, but not calibration,
// which has to start from an empty list.
bool CFltDefectivePixel::IsActive() const {
    if (mode == modeReplace3x1Average || mode == modeReplace3x3Median || mode == modeReplaceAfter3x3Filter) {
        // The stage's handlers change the list on other threads.
        CLockGuard<CCriticalSection> guard(m_listLock);
        if (m_xs.empty())
            return false;
    }
    return CFltBase::IsActive();
}

// False means that the list is full, even if the pixel is already in it; a duplicate in a list
// with room gives true and adds nothing. The lock covers both the search and the insertion, so
// parallel detection blocks cannot enter a pixel twice.
bool CFltDefectivePixel::AddDefectivePixel(uint32_t x, uint32_t y) {
    CLockGuard<CCriticalSection> guard(m_listLock);
    if (m_xs.size() >= m_maximumCount)
        return false;
    if (!isPixelInList(x, y, m_xs, m_ys)) {
        m_xs.push_back(x);
        m_ys.push_back(y);
    }
    return true;
}

// Adds the stored pixels to the present list instead of replacing it, and stops at the first one
// that finds the list full. The words are assembled byte by byte as little-endian, which makes the
// result independent of the processor's byte order and of the payload's alignment.
void CFltDefectivePixel::SetPixelListFromDeviceData(const uint8_t* payload, uint64_t size) {
    if (payload == nullptr || size <= kPayloadHeadSize)
        return;
    std::vector<uint32_t> words((size - kPayloadHeadSize) / 4);
    for (size_t i = 0; i < words.size(); ++i) {
        const uint8_t* p = payload + kPayloadHeadSize + 4 * i;
        words[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // Counts coordinates, not pixels: three pixels are stored as 6.
    const uint32_t count = uint32_t(payload[2]) | uint32_t(payload[3]) << 8;
    std::vector<uint32_t> values;
    m_bitAlign.Unpack(words, values, kPackedWidth, count);
    // Values alternate between x and y; an odd one at the end has no partner and is dropped.
    for (size_t k = 0; k + 1 < values.size(); k += 2) {
        if (!AddDefectivePixel(values[k], values[k + 1]))
            break;
    }
    // Taken after the loop because AddDefectivePixel acquires the same lock for each entry.
    CLockGuard<CCriticalSection> guard(m_listLock);
    sortPixelList(m_xs, m_ys);
}

// Builds the payload that SetPixelListFromDeviceData reads: a head with the packed width and the
// value count, then the packed words in little-endian order. The caller must keep the lists from
// changing meanwhile, as no lock is taken here.
std::vector<uint8_t> CFltDefectivePixel::PackPixelList(const std::vector<uint32_t>& xs,
                                                       const std::vector<uint32_t>& ys) {
    std::vector<uint32_t> values;
    // The head has 16 bits for the count, so packing ends at 65534 values, which is 32767 pixels.
    // Coordinates keep their low 12 bits, a range of 0 to 4095.
    for (size_t i = 0; i < xs.size() && i < ys.size() && values.size() + 2 <= 0xFFFF; ++i) {
        values.push_back(xs[i] & 0xFFF);
        values.push_back(ys[i] & 0xFFF);
    }
    std::vector<uint32_t> words;
    CBitAlign().Pack(values, kPackedWidth, words);
    std::vector<uint8_t> payload(kPayloadHeadSize + 4 * words.size(), 0);
    payload[0] = static_cast<uint8_t>(kPackedWidth);
    // Low byte first: 300 values are stored as 44 and 1, since 300 = 1 * 256 + 44.
    payload[2] = static_cast<uint8_t>(values.size());
    payload[3] = static_cast<uint8_t>(values.size() >> 8);
    for (size_t i = 0; i < words.size(); ++i) {
        for (int b = 0; b < 4; ++b)
            payload[kPayloadHeadSize + 4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    }
    return payload;
}

// Works on the input image itself and returns it, also when the mode asks for nothing or the image
// has no buffer to replace in.
CImageLayout2D* CFltDefectivePixel::DoExecute(CDriver& driver, CProcHead&, CImageLayout2D* image) {
    SetOutputFormat(image->GetFormat());
    OutputImageLink() = image;
    const TGroup group = GroupOf(image->GetFormat());
    const bool bayer = image->HasAttribute(CImageLayout2D::attrBayerParity);
    const bool colour = group == groupColour8 || group == groupColour16;
    auto& attributes = image->Attributes();
    // Raw Bayer data gets a step of 2, because the nearest pixel of the same colour is two columns
    // or rows away. Colour images have all samples in every pixel and keep a step of 1 even if
    // they carry a parity attribute.
    Samples samples{
        image->GetBuffer() ? image->GetBuffer()->GetAlignedPointer() : nullptr,
        image->GetWidth(),
        image->GetHeight(),
        static_cast<uint32_t>(attributes[CImageLayout2D::attrOffsetX]),
        static_cast<uint32_t>(attributes[CImageLayout2D::attrOffsetY]),
        image->GetLinePitch(0),
        colour ? CImageLayout2D::GetPixelPitch(image->GetFormat(), 0) : (group == groupMono8 ? 1 : 2),
        colour ? 3 : 1,
        !colour && bayer ? 2 : 1,
        !colour && bayer};
    // Builds the exception without throwing it, so that the throw stays visible at the place of
    // the check.
    auto formatError = [&](int32_t m) {
        return EInvalidInputFormat(formatString("Invalid input format(%s) reached filter %s in '%s' mode",
                                                image->GetPixelFormatAsString(), GetName().c_str(),
                                                ModeName(m)));
    };
    const bool wide = group == groupMono16 || group == groupColour16;
    switch (mode) {
        case modeReplace3x1Average:
        case modeReplace3x3Median:
        case modeReplaceAfter3x3Filter: {
            if (group == groupNone || (mode == modeReplaceAfter3x3Filter && !colour))
                throw formatError(mode);
            // The rule rewrites 3x3 blocks, so smaller images are refused before the list is
            // consulted.
            if (mode == modeReplaceAfter3x3Filter && (samples.width < 3 || samples.height < 3)) {
                throw EInvalidInputFormat(formatString(
                    "When operating the filter %s in 'ReplaceDefectivePixelAfter3x3Filter' mode the "
                    "minimum image size is 3x3. Here we got %ux%u",
                    GetName().c_str(), samples.width, samples.height));
            }
            if (samples.data == nullptr)
                return image;
            // Held until the replacement is finished: the rules address the lists by index, and an
            // insertion or sort by another thread would shift entries or move the storage. The
            // replacement methods rely on this and take no lock themselves.
            CLockGuard<CCriticalSection> guard(m_listLock);
            if (mode == modeReplace3x1Average) {
                wide ? Replace3x1Average<uint16_t>(samples) : Replace3x1Average<uint8_t>(samples);
            } else if (mode == modeReplace3x3Median) {
                wide ? Replace3x3Median<uint16_t>(samples) : Replace3x3Median<uint8_t>(samples);
            } else {
                wide ? ReplaceDefectivePixelAfter3x3Filter<uint16_t>(samples)
                     : ReplaceDefectivePixelAfter3x3Filter<uint8_t>(samples);
            }
            break;
        }
        case modeCalibrateLeaky:
        case modeCalibrateCold:
        case modeCalibrateHot:
        case modeCalibrateHotAndCold:
            if (group == groupNone)
                throw formatError(mode);
            // Called without the lock, since detection enters its finds through AddDefectivePixel.
            DetectDefectivePixels(*image, driver.logWriter());
            break;
        default:
            break;
    }
    return image;
}

void CFltDefectivePixel::DetectDefectivePixels(CImageLayout2D& image, LogMsgWriter& log) {
    {
        // This early exit saves a costly search when nothing can be added. The lock is released at
        // the end of the block because the detection below needs it again, possibly on other
        // threads.
        CLockGuard<CCriticalSection> guard(m_listLock);
        if (m_xs.size() >= m_maximumCount)
            return;
    }
    const int32_t width = image.GetWidth(), height = image.GetHeight();
    if (width < 2 || height < 2 || image.GetBuffer() == nullptr)
        return;  // the 2x2 window does not fit
    // Half the side of the comparison window, limited so that 2 * area fits both dimensions. A
    // 100x15 image gives 15 / 2 = 7 and a 14x14 window; from 20x20 upwards the area is 10 and the
    // window 20x20.
    int32_t area = std::max(std::min(width, height) / 2, 1);
    if (area < 10) {
        log.logWarning(
            "%s(%d): Forcefully decreasing local area size from %dx%d to %dx%d due to small input image "
            "size(%dx%d)!\n",
            "kz::CFltDefectivePixel::DetectDefectivePixels", 379, 10, 10, area, area, width, height);
    }
    area = std::min(area, 10);
    const TGroup group = GroupOf(image.GetFormat());
    const bool colour = group == groupColour8 || group == groupColour16;
    auto& attributes = image.Attributes();
    const uint32_t offsetX = static_cast<uint32_t>(attributes[CImageLayout2D::attrOffsetX]);
    const uint32_t offsetY = static_cast<uint32_t>(attributes[CImageLayout2D::attrOffsetY]);
    // A negative parity stands for data without a Bayer pattern; the view's bayer flag is derived
    // from it below.
    int parity = -1;
    if (!colour)
        image.GetAttribute(CImageLayout2D::attrBayerParity, &parity);
    // The step of 1 has no effect here, as Detect selects pixels of equal colour by parity and not
    // by distance.
    const Samples samples{
        image.GetBuffer()->GetAlignedPointer(),
        width,
        height,
        offsetX,
        offsetY,
        image.GetLinePitch(0),
        colour ? CImageLayout2D::GetPixelPitch(image.GetFormat(), 0) : (group == groupMono8 ? 1 : 2),
        colour ? 3 : 1,
        1,
        parity >= 0};
    if (group == groupMono16 || group == groupColour16) {
        Detect<uint16_t>(samples, area, parity);
    } else {
        Detect<uint8_t>(samples, area, parity);
    }
    // Parallel blocks add their finds in no fixed order, so the list is sorted again before a
    // replacement uses it.
    CLockGuard<CCriticalSection> guard(m_listLock);
    sortPixelList(m_xs, m_ys);
}

// Judges each sample against the mean of a window of 2 * area rows and columns, which includes the
// sample itself. The image is only read, so rows can be examined in parallel. The cost per sample
// grows with the square of area.
template <typename T>
void CFltDefectivePixel::Detect(const Samples& s, int32_t area, int32_t parity) {
    const uint32_t limit = leakyLimit, percent = static_cast<uint32_t>(deviationPercent);
    const uint32_t maxSample = sizeof(T) == 1 ? 255u : 65535u;
    const bool leaky = mode == modeCalibrateLeaky;
    const bool cold = mode == modeCalibrateCold || mode == modeCalibrateHotAndCold;
    const bool hot = mode == modeCalibrateHot || mode == modeCalibrateHotAndCold;
    // Leaky detection compares with the neighbours of all colours; cold and hot detection on Bayer
    // data uses those of the pixel's own colour, whose levels are comparable.
    const bool byColour = !leaky && s.bayer;
    // Near a border the window is moved inwards instead of cut, so it keeps its size. With area 10
    // and size 100, position 5 starts at 0, position 50 at 40 and position 95 at 80. The window
    // contains the position in each case.
    auto windowStart = [area](int32_t at, int32_t size) {
        if (at < area)
            return 0;
        if (at > size - area)
            return size - 2 * area;
        return at - area;
    };
    // Colour class of a Bayer pixel: 0 and 3 together, 1, 2.
    auto colourOf = [parity](int32_t r, int32_t c) {
        // With parity 0 the even rows alternate between 0 and 1 and the odd rows between 2 and 3;
        // folding 3 into 0 joins the two positions of the shared colour.
        const int32_t index = parity ^ (2 * (r & 1)) ^ (c & 1);
        return index == 3 ? 0 : index;
    };
    // With a mean of 100 and 10 percent, samples below 90 are cold and samples above 110 are hot.
    // The hot limit is cut to the range of the type: a mean of 240 gives 264, cut to 255, which no
    // 8-bit sample exceeds.
    auto defective = [&](uint32_t sample, uint32_t m) {
        if (leaky)
            return sample > m + limit;
        const bool isCold = cold && sample < (100 - percent) * m / 100;
        const bool isHot = hot && sample > std::min((100 + percent) * m / 100, maxSample);
        return isCold || isHot;
    };
    // Examines one row; false when the list was found full.
    auto examineRow = [&](int32_t r) {
        const int32_t r0 = windowStart(r, s.height);
        for (int32_t c = 0; c < s.width; ++c) {
            const int32_t c0 = windowStart(c, s.width);
            bool found = false;
            for (int32_t k = 0; k < s.sampleCount && !found; ++k) {
                // At most 20 * 20 samples of 65535 add up to 26214000, which fits 32 bits. The
                // count is at least 1, because the window holds the pixel itself and that matches
                // its own colour.
                uint32_t sum = 0, count = 0;
                const int32_t own = byColour ? colourOf(r, c) : 0;
                for (int32_t y = r0; y < r0 + 2 * area; ++y) {
                    for (int32_t x = c0; x < c0 + 2 * area; ++x) {
                        if (byColour && colourOf(y, x) != own)
                            continue;
                        sum += *s.At<T>(x, y, k);
                        ++count;
                    }
                }
                found = defective(*s.At<T>(c, r, k), sum / count);
            }
            // The offset is added so that the entry stays valid for images of another region;
            // ToImage takes it off again. The position is entered once, however many of its
            // samples deviate.
            if (found && !AddDefectivePixel(static_cast<uint32_t>(c) + s.offsetX,
                                            static_cast<uint32_t>(r) + s.offsetY)) {
                return false;
            }
        }
        return true;
    };
    if (!leaky && s.sampleCount == 1 && !s.bayer) {
        // Plain mono cold and hot detection runs in order and ends at a full list.
        for (int32_t r = 0; r < s.height; ++r) {
            if (!examineRow(r))
                return;
        }
        return;
    }
    // A full list ends just the block that notices it; other blocks stop at their own next find.
    // If the list fills up here, the pixels it holds depend on how the blocks were scheduled.
    runRowBlocks(s.width, s.height, [&](int32_t first, int32_t rows) {
        for (int32_t r = first; r < first + rows; ++r) {
            if (!examineRow(r))
                return;
        }
    });
}

// Calls entry with the index of each list element, in parallel between ranges but in list order
// within one. That order matters, because an entry may read a neighbour that an earlier one has
// repaired. The caller holds the list lock.
template <typename Entry>
void CFltDefectivePixel::ForEachEntry(Entry&& entry) {
    const size_t n = std::min(m_xs.size(), m_ys.size());
    if (n == 0)
        return;
    // Range starts moved forward to the next gap of rows, so that ranges never meet.
    std::vector<size_t> starts{0};
    const size_t ranges = std::min<size_t>(n, kRanges);
    for (size_t k = 1; k < ranges; ++k) {
        // Starts from an even split and moves on until the row gap is large enough. Rows 0, 1, 2,
        // 10, 11, 20 give the starts 0, 3 and 5. The unsigned difference requires ascending rows;
        // a step back would wrap to a large gap.
        size_t at = std::max(k * n / ranges, starts.back() + 1);
        while (at < n && m_ys[at] - m_ys[at - 1] < kRangeRowGap)
            ++at;
        if (at >= n)
            break;
        if (at > starts.back())
            starts.push_back(at);
    }
    // The closing element lets each range end where the next one starts, the last one included.
    starts.push_back(n);
    const int32_t count = static_cast<int32_t>(starts.size() - 1);
    runRowBlocks(ParallelBlockLayout{count, 1, 1}, [&](int32_t first, int32_t blocks) {
        for (int32_t b = first; b < first + blocks; ++b) {
            for (size_t i = starts[size_t(b)]; i < starts[size_t(b) + 1]; ++i)
                entry(i);
        }
    });
}

// Repairs a pixel from its own row, avoiding neighbours that the adjacent list entries mark as
// defective. In a run of three, the first copies from its left, the second copies the value just
// repaired there, and the third copies from its right.
template <typename T>
void CFltDefectivePixel::Replace3x1Average(const Samples& s) {
    const size_t n = m_xs.size();
    const uint32_t step = static_cast<uint32_t>(s.step);
    ForEachEntry([&](size_t i) {
        const uint32_t x = m_xs[i], y = m_ys[i];
        int32_t c = 0, r = 0;
        if (!s.ToImage(x, y, c, r))
            return;
        const bool right = i + 1 < n && m_ys[i + 1] == y && m_xs[i + 1] == x + step;
        const bool left = i > 0 && m_ys[i - 1] == y && m_xs[i - 1] == x - step;
        const int32_t st = s.step;
        // Source columns: one, two (averaged), or none (unchanged).
        int32_t from[2] = {-1, -1};
        // At the left border there is no source to the left. Column 0 with step 1 copies column 1,
        // or column 2 if 1 is listed too; with 0, 1 and 2 all listed it stays unchanged.
        if (c < st) {
            if (!right || c + 2 * st >= s.width) {
                from[0] = c + st;
            } else if (!(i + 2 < n && m_ys[i + 2] == m_ys[i + 1] && m_xs[i + 2] == m_xs[i + 1] + step)) {
                from[0] = c + 2 * st;
            } else {
                return;
            }
        } else if (c >= s.width - st || right) {
            from[0] = c - st;
        } else if (left) {
            from[0] = c + st;
        } else {
            // With two usable neighbours the mean is taken, rounded down: 100 and 105 give 205 >>
            // 1 = 102.
            from[0] = c - st;
            from[1] = c + st;
        }
        for (int32_t f : from) {
            if (f != -1 && !s.Inside(f, r))
                return;  // a neighbour the rule names lies outside the image
        }
        for (int32_t k = 0; k < s.sampleCount; ++k) {
            const uint32_t a = *s.At<T>(from[0], r, k);
            *s.At<T>(c, r, k) = static_cast<T>(from[1] == -1 ? a : (a + *s.At<T>(from[1], r, k)) >> 1);
        }
    });
}

// Takes the median of up to eight surrounding pixels at the step distance, separately for each
// sample. Neighbours in the list are not left out; those handled earlier contribute their repaired
// value.
template <typename T>
void CFltDefectivePixel::Replace3x3Median(const Samples& s) {
    const int32_t st = s.step;
    ForEachEntry([&](size_t i) {
        int32_t c = 0, r = 0;
        if (!s.ToImage(m_xs[i], m_ys[i], c, r))
            return;
        for (int32_t k = 0; k < s.sampleCount; ++k) {
            uint32_t values[8];
            int count = 0;
            // Runs through -st, 0 and st, which on Bayer data means -2, 0 and 2 and so stays on
            // one colour. Rows and columns beyond the border are skipped, leaving 3 values in a
            // corner and 5 along an edge of an image that is large enough.
            for (int32_t dy = -st; dy <= st; dy += st) {
                if ((dy < 0 && r < st) || (dy > 0 && r >= s.height - st))
                    continue;
                for (int32_t dx = -st; dx <= st; dx += st) {
                    if ((dx == 0 && dy == 0) || (dx < 0 && c < st) || (dx > 0 && c >= s.width - st))
                        continue;
                    values[count++] = *s.At<T>(c + dx, r + dy, k);
                }
            }
            if (count == 0)
                return;  // a median of no values leaves the pixel unchanged
            for (int a = 1; a < count; ++a) {  // at most 8 values
                for (int b = a; b > 0 && values[b - 1] > values[b]; --b) std::swap(values[b - 1], values[b]);
            }
            // An even count has no middle value, so the two central ones are averaged: 10, 20, 30,
            // 40, 50, 60, 70, 200 give (40 + 50) >> 1 = 45, unaffected by the outlier.
            const uint32_t median =
                count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) >> 1;
            *s.At<T>(c, r, k) = static_cast<T>(median);
        }
    });
}

// Rewrites the 3x3 block around each entry, not just its centre. The sources lie two columns or
// two rows from the centre, outside the block, so no value written for an entry feeds another
// position of the same block.
template <typename T>
void CFltDefectivePixel::ReplaceDefectivePixelAfter3x3Filter(const Samples& s) {
    ForEachEntry([&](size_t i) {
        int32_t c = 0, r = 0;
        if (!s.ToImage(m_xs[i], m_ys[i], c, r))
            return;
        // Edge means within two pixels of the border; block positions towards it are skipped. The
        // left and top edges take precedence, so a pixel of a narrow image counts as being at one
        // side, not both.
        const bool leftEdge = c <= 1, rightEdge = !leftEdge && c >= s.width - 2;
        const bool topEdge = r <= 1, bottomEdge = !topEdge && r >= s.height - 2;
        // Sources of each block position (dx, dy), up to four, and how they are combined.
        struct Plan {
            int32_t dx, dy, count;
            int32_t sx[4], sy[4];
        };
        // Planning is kept apart from writing so that a missing source is noticed before the first
        // sample changes. Each block is thus replaced completely or not at all.
        Plan plans[9];
        int planCount = 0;
        for (int32_t dy = -1; dy <= 1; ++dy) {
            if ((dy < 0 && topEdge) || (dy > 0 && bottomEdge))
                continue;
            for (int32_t dx = -1; dx <= 1; ++dx) {
                if ((dx < 0 && leftEdge) || (dx > 0 && rightEdge))
                    continue;
                Plan p{dx, dy, 0, {}, {}};
                auto add = [&p](int32_t x, int32_t y) {
                    p.sx[p.count] = x;
                    p.sy[p.count++] = y;
                };
                // Corners use the two outer pixels beside them: position (-1,-1) reads (-1,-2) and
                // (-2,-1). Positions above, below or beside the centre read two outer pixels
                // straddling their axis, with the one towards a nearby border moved onto the axis.
                if (dx != 0 && dy != 0) {
                    add(dx, 2 * dy);
                    add(2 * dx, dy);
                } else if (dx == 0 && dy != 0) {
                    add(leftEdge ? 0 : -1, 2 * dy);
                    add(rightEdge ? 0 : 1, 2 * dy);
                } else if (dx != 0) {
                    add(2 * dx, topEdge ? 0 : -1);
                    add(2 * dx, bottomEdge ? 0 : 1);
                } else {
                    // The centre has four sources inside the image, three at an edge and two in a
                    // corner.
                    if (!leftEdge)
                        add(-2, 0);
                    if (!rightEdge)
                        add(2, 0);
                    if (!topEdge)
                        add(0, -2);
                    if (!bottomEdge)
                        add(0, 2);
                }
                for (int j = 0; j < p.count; ++j) {
                    // In an image 3 wide, column 1 counts as left edge and would read column 3, so
                    // the pixel is left as it is.
                    if (!s.Inside(c + p.sx[j], r + p.sy[j]))
                        return;  // the whole block stays unchanged
                }
                plans[planCount++] = p;
            }
        }
        for (int32_t k = 0; k < s.sampleCount; ++k) {
            for (int j = 0; j < planCount; ++j) {
                const Plan& p = plans[j];
                uint32_t sum = 0;
                for (int q = 0; q < p.count; ++q)
                    sum += *s.At<T>(c + p.sx[q], r + p.sy[q], k);
                // The divisor follows the number of sources, which is 2, 3 or 4; results are
                // rounded down.
                const uint32_t value = p.count == 4 ? sum >> 2 : p.count == 3 ? sum / 3 : sum >> 1;
                *s.At<T>(c + p.dx, r + p.dy, k) = static_cast<T>(value);
            }
        }
    });
}

}  // namespace kz
