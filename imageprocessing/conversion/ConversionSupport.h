// Helpers shared by the converter's sources; not part of the public interface.
#pragma once

#include "driver/Buffer.h"
#include "driver/ImageLayout2D.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "platform/ipp/ippTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kz::conversion {

inline constexpr const char* kNullPointerText = "Either source or destination pointer is null";

// Start of the image data; null without a buffer or memory.
inline uint8_t* dataOf(const CImageLayout2D& image) {
    CBuffer* buffer = image.GetBuffer();
    return buffer == nullptr ? nullptr : buffer->GetAlignedPointer();
}

// Data of both images, or the missing-pointer error of the converter named.
inline void requireData(const CImageLayout2D& source, const CImageLayout2D& destination, const char* where) {
    if (dataOf(source) == nullptr || dataOf(destination) == nullptr) {
        raiseInternalFilterException(where, kNullPointerText);
    }
}

template <class T = uint8_t>
inline T* rowOf(const CImageLayout2D& image, int y, int channel = 0) {
    return reinterpret_cast<T*>(dataOf(image) + image.GetChannelOffset(channel) +
                                static_cast<std::ptrdiff_t>(image.GetLinePitch(channel)) * y);
}

inline uint8_t* planeOf(const CImageLayout2D& image, int channel) {
    return dataOf(image) + image.GetChannelOffset(channel);
}

inline int pitchOf(const CImageLayout2D& image, int channel = 0) {
    return image.GetLinePitch(channel);
}

// A failing primitive: "(<primitive>)" as additional information, its status as error code.
inline void check(IppStatus status, const char* where, const char* primitive) {
    if (status != 0) {
        raiseInternalFilterExceptionWithCode(where, status, std::string("(") + primitive + ")");
    }
}

// Line loop: rows 0 .. height-1 over the threads with a static schedule; body(y) for each row. The
// first exception leaves on the calling thread after the loop.
template <class Body>
void forLines(int height, Body&& body) {
    if (height <= 0) {
        return;
    }
    const ParallelBlockLayout lines{height, 1, 1};
    runRowBlocks(lines, [&](int32_t first, int32_t count) {
        for (int32_t y = first; y < first + count; ++y) {
            body(y);
        }
    });
}

// Block loop over the ROI: body(first line, line count) per block of kz::getParallelBlockLayout.
template <class Body>
void forBlocks(IppiSize roi, Body&& body) {
    runRowBlocks(roi.width, roi.height, std::forward<Body>(body));
}

// Chroma column of pixel x in the half-width planes of a planar 4:2:2 row: the planes hold width / 2
// samples, so the lone last pixel of an odd row has none of its own and takes the pair's before it (-1 for
// a row of one pixel, which has no chroma at all).
inline int chromaColumn(int x, int width) {
    const int column = x / 2;
    return column < width / 2 ? column : width / 2 - 1;
}

inline constexpr uint8_t kNeutralChroma8 = 128;

// 4:1:1 groups (U, Y0, Y1, V, Y2, Y3): byte of the luma of pixel x in its row. A row whose width is no
// multiple of 4 ends inside its last group, before some of that group's bytes: converters read and write
// only the bytes inside the row's pitch.
inline int yuv411LumaOffset(int x) {
    return 6 * (x / 4) + (x % 4) + 1 + (x % 4) / 2;
}

}  // namespace kz::conversion
