/*
 * Renders moving colour ramps as YUV 4:4:4, 4:2:2 and 4:1:1 images. A full-image renderer goes
 * through yuvRamp, which splits the image into four bands and sets a colour mask for each; a band
 * function then builds the ramp line as RGB through MaskedRamp, converts it pixel by pixel or
 * group by group, and copies the finished line down the band. YUVComponentOffsets carries both the
 * sample positions within a pixel group and the mask. Nothing is kept between calls, so the caller
 * moves the start s on to animate the image.
 */
#include "virtualdevice/YuvTestRamps.h"

#include "virtualdevice/TestRamps.h"
#include "virtualdevice/UnalignedSamples.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace kz {

namespace {

// Range and chroma centre of n-bit samples of type T; both are taken in T's width, as the checks allow
// one bit more than T holds.
template <typename T>
struct YUVScale {
    // For n = 8 the maximum is 255 and the offset 128.5; for n = 16 they are 65535 and 32768.5.
    explicit YUVScale(int n) {
        constexpr unsigned kMaxShift = sizeof(T) * 8;
        // The cast to unsigned T also rejects n = 0, because -1 becomes the largest value of T.
        if (static_cast<T>(n - 1) > kMaxShift) {
            throw std::invalid_argument("shift value too large for this data type");
        }
        maximum = static_cast<T>((1u << n) - 1u);
        // The extra 0.5 makes the truncation in clamp round chroma to the nearest value. Luma has
        // no such term and is cut off.
        offset = static_cast<double>(static_cast<T>(1u << (n - 1))) + 0.5;
    }
    // The range is tested before the cast, as converting a double that does not fit T is
    // undefined.
    T clamp(double r) const { return r > maximum ? static_cast<T>(maximum) : (r < 0.0 ? T{0} : static_cast<T>(r)); }
    // The weights add up to 1, so the result stays within the range of the inputs. Because it is
    // truncated, the order of the additions can decide a sum close to a whole number.
    T luma(T R, T G, T B) const { return clamp((R * 0.299 + G * 0.587) + B * 0.114); }

    double maximum;
    double offset;
};

// Chroma is computed from the truncated Y, not from the exact sum. For n = 8 and R = 200, G = B =
// 0: Y = 59.8 becomes 59, U = -59 * 0.492 + 128.5 becomes 99, and V = 141 * 0.877 + 128.5 becomes
// 252.
template <typename T>
void yuv444(T R, T G, T B, T& Y, T& U, T& V, int n) {
    const YUVScale<T> scale(n);
    Y = scale.luma(R, G, B);
    U = scale.clamp((static_cast<double>(B) - Y) * 0.492 + scale.offset);
    V = scale.clamp((static_cast<double>(R) - Y) * 0.877 + scale.offset);
}

// Two pixels keep their own luma and share the chroma of their mean colour difference. Blue
// differences of 10 and 30 at n = 8 give U = 20 * 0.492 + 128.5, stored as 138.
template <typename T>
void yuv422(T R0, T G0, T B0, T R1, T G1, T B1, T& Y0, T& U, T& Y1, T& V, int n) {
    const YUVScale<T> scale(n);
    Y0 = scale.luma(R0, G0, B0);
    Y1 = scale.luma(R1, G1, B1);
    const double blue = (static_cast<double>(B0) - Y0) + (static_cast<double>(B1) - Y1);
    const double red = (static_cast<double>(R0) - Y0) + (static_cast<double>(R1) - Y1);
    U = scale.clamp(blue * 0.5 * 0.492 + scale.offset);
    V = scale.clamp(red * 0.5 * 0.877 + scale.offset);
}

// Takes four pixels as consecutive R, G, B triples and gives four lumas with one U and V from the
// mean of the four differences. The order of the output parameters is not the order in memory;
// yuv411Band places them by offset.
template <typename T>
void yuv411(const T (&rgb)[12], T& Y0, T& Y1, T& U, T& Y2, T& Y3, T& V, int n) {
    const YUVScale<T> scale(n);
    // Pointers in pixel order let the loop store luma i and read the truncated value back for the
    // differences.
    T* const lumas[4] = {&Y0, &Y1, &Y2, &Y3};
    double blue = 0.0;
    double red = 0.0;
    for (int i = 0; i < 4; ++i) {
        const T R = rgb[3 * i];
        const T B = rgb[3 * i + 2];
        *lumas[i] = scale.luma(R, rgb[3 * i + 1], B);
        blue += static_cast<double>(B) - *lumas[i];
        red += static_cast<double>(R) - *lumas[i];
    }
    U = scale.clamp(blue * 0.25 * 0.492 + scale.offset);
    V = scale.clamp(red * 0.25 * 0.877 + scale.offset);
}

// The band's ramp line as RGB pixels through the channel mask.
template <typename T>
struct MaskedRamp {
    MaskedRamp(int W, int s, int n, double gain, int barWidth, const YUVComponentOffsets& mask)
        : values(rampLine(W, s, n, gain, barWidth, rampMaximum(n, 32))), m(mask) {}
    // Pixel i of the line, i taken modulo W.
    void rgb(size_t i, T& R, T& G, T& B) const {
        // The modulo lets a pixel group run past the end of the line: with W = 6, pixel 7 takes
        // the value of pixel 1. It needs W of at least 1, which the band functions check before
        // they build the ramp.
        const T v = static_cast<T>(values[i % values.size()]);
        R = m.red ? v : T{0};
        G = m.green ? v : T{0};
        B = m.blue ? v : T{0};
    }
    std::vector<int64_t> values;
    // A reference to the caller's offsets, so the ramp must not outlive them.
    const YUVComponentOffsets& m;
};

// Copies the whole pitch including padding, so the buffer must hold a full pitch for the last line
// of the band as well.
template <typename T>
void copyFirstLine(T* first, int bandHeight, int linePitch) {
    for (int y = 1; y < bandHeight; ++y) {
        std::memcpy(lineAt(first, y, linePitch), first, static_cast<size_t>(linePitch));
    }
}

// Writes two pixels as a group of four samples placed by the offsets, which lets one function
// serve the different component orders.
template <typename T>
void yuv422Band(T* first, int W, int bandHeight, int linePitch, int n, double gain, int barWidth,
                const YUVComponentOffsets& o, int s) {
    if (first == nullptr || W < 1) {
        return;
    }
    const MaskedRamp<T> ramp(W, s, n, gain, barWidth, o);
    typename Unaligned<T>::type* line = lineAt(first, 0, linePitch);
    const int pairs = W / 2;
    for (int j = 0; j < pairs; ++j) {
        T R0, G0, B0, R1, G1, B1, Y0, U, Y1, V;
        ramp.rgb(static_cast<size_t>(2 * j), R0, G0, B0);
        ramp.rgb(static_cast<size_t>(2 * j + 1), R1, G1, B1);
        yuv422(R0, G0, B0, R1, G1, B1, Y0, U, Y1, V, n);
        typename Unaligned<T>::type* macro = line + 4 * j;
        macro[o.y0] = Y0;
        macro[o.u] = U;
        macro[o.y1] = Y1;
        macro[o.v] = V;
    }
    // An odd width leaves one pixel without a partner. It is converted on its own and stored as
    // luma and U, half a group, so V is dropped. For W = 5 it starts at sample 8.
    if ((W & 1) != 0) {
        T R, G, B, Y, U, V;
        ramp.rgb(static_cast<size_t>(W - 1), R, G, B);
        yuv444(R, G, B, Y, U, V, n);
        typename Unaligned<T>::type* macro = line + 4 * pairs;
        macro[o.y0] = Y;
        macro[o.u] = U;
    }
    copyFirstLine(first, bandHeight, linePitch);
}

// Every pixel has its own chroma here, so an odd width needs no special case, and of the luma
// offsets just y0 is used.
template <typename T>
void yuv444Band(T* first, int W, int bandHeight, int linePitch, int n, double gain, int barWidth,
                const YUVComponentOffsets& o, int s) {
    if (first == nullptr || W < 1) {
        return;
    }
    const MaskedRamp<T> ramp(W, s, n, gain, barWidth, o);
    typename Unaligned<T>::type* line = lineAt(first, 0, linePitch);
    for (int x = 0; x < W; ++x) {
        T R, G, B, Y, U, V;
        ramp.rgb(static_cast<size_t>(x), R, G, B);
        yuv444(R, G, B, Y, U, V, n);
        typename Unaligned<T>::type* pixel = line + 3 * x;
        pixel[o.y0] = Y;
        pixel[o.u] = U;
        pixel[o.v] = V;
    }
    copyFirstLine(first, bandHeight, linePitch);
}

// Four pixels make a group of six samples. W = 10 gives two full groups at samples 0 and 6 and a
// partial one at sample 12 for the last two pixels.
template <typename T>
void yuv411Band(T* first, int W, int bandHeight, int linePitch, int n, double gain, int barWidth,
                const YUVComponentOffsets& o, int s) {
    if (first == nullptr || W < 1) {
        return;
    }
    const MaskedRamp<T> ramp(W, s, n, gain, barWidth, o);
    typename Unaligned<T>::type* line = lineAt(first, 0, linePitch);
    const int quads = W / 4;
    const int left = W % 4;
    // Runs one step beyond the full groups to handle the remaining pixels; the break skips that
    // step when W is a multiple of 4.
    for (int j = 0; j <= quads; ++j) {
        if (j == quads && left == 0) {
            break;
        }
        T rgb[12];
        for (int i = 0; i < 4; ++i) {
            // In a partial group the missing pixels come from the start of the ramp through the
            // modulo in rgb. For W = 10 the last group reads pixels 8, 9, 0 and 1, and all four go
            // into its chroma.
            ramp.rgb(static_cast<size_t>(4 * j + i), rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        }
        T Y0, Y1, U, Y2, Y3, V;
        yuv411(rgb, Y0, Y1, U, Y2, Y3, V, n);
        typename Unaligned<T>::type* macro = line + 6 * j;
        if (j < quads) {
            macro[o.u] = U;
            macro[o.y0] = Y0;
            macro[o.y1] = Y1;
            macro[o.v] = V;
            macro[o.y2] = Y2;
            macro[o.y3] = Y3;
            continue;
        }
        // A partial group stores one, three or four samples for one, two or three pixels left; V
        // and the fourth luma are not written, so the line does not grow by a full group.
        macro[o.y0] = Y0;
        if (left >= 2) {
            macro[o.u] = U;
            macro[o.y1] = Y1;
        }
        if (left == 3) {
            macro[o.y2] = Y2;
        }
    }
    copyFirstLine(first, bandHeight, linePitch);
}

// Red, green, blue and grey bands of H div 4 lines, the grey one with the lines left over.
template <typename T, typename Band>
void yuvRamp(T* samples, int W, int H, int linePitch, int n, double gain, int barWidth, YUVComponentOffsets o, int s,
             Band band) {
    const int k = H / 4;
    static constexpr bool kMasks[4][3] = {{true, false, false}, {false, true, false}, {false, false, true},
                                          {true, true, true}};
    for (int b = 0; b < 4; ++b) {
        // The offsets were passed by value, so setting the mask here does not reach the caller;
        // the sample positions stay as given.
        o.red = kMasks[b][0];
        o.green = kMasks[b][1];
        o.blue = kMasks[b][2];
        // Null is passed on unchanged for the band function to reject, since an offset added to it
        // would look like a valid address. The cast drops the unaligned type, which the band
        // function restores through lineAt.
        T* first = samples == nullptr ? nullptr : reinterpret_cast<T*>(lineAt(samples, b * k, linePitch));
        band(first, W, b == 3 ? k + H % 4 : k, linePitch, n, gain, barWidth, o, s);
    }
}

}  // namespace

// The conversion functions raise std::invalid_argument for a depth that YUVScale rejects.
void rgbToYUV444(uint8_t R, uint8_t G, uint8_t B, uint8_t& Y, uint8_t& U, uint8_t& V, int n) {
    yuv444(R, G, B, Y, U, V, n);
}
void rgbToYUV444(uint16_t R, uint16_t G, uint16_t B, uint16_t& Y, uint16_t& U, uint16_t& V, int n) {
    yuv444(R, G, B, Y, U, V, n);
}
void rgbToYUV422(uint8_t R0, uint8_t G0, uint8_t B0, uint8_t R1, uint8_t G1, uint8_t B1, uint8_t& Y0, uint8_t& U,
                 uint8_t& Y1, uint8_t& V, int n) {
    yuv422(R0, G0, B0, R1, G1, B1, Y0, U, Y1, V, n);
}
void rgbToYUV422(uint16_t R0, uint16_t G0, uint16_t B0, uint16_t R1, uint16_t G1, uint16_t B1, uint16_t& Y0,
                 uint16_t& U, uint16_t& Y1, uint16_t& V, int n) {
    yuv422(R0, G0, B0, R1, G1, B1, Y0, U, Y1, V, n);
}
void rgbToYUV411(const uint8_t (&rgb)[12], uint8_t& Y0, uint8_t& Y1, uint8_t& U, uint8_t& Y2, uint8_t& Y3,
                 uint8_t& V, int n) {
    yuv411(rgb, Y0, Y1, U, Y2, Y3, V, n);
}
void rgbToYUV411(const uint16_t (&rgb)[12], uint16_t& Y0, uint16_t& Y1, uint16_t& U, uint16_t& Y2, uint16_t& Y3,
                 uint16_t& V, int n) {
    yuv411(rgb, Y0, Y1, U, Y2, Y3, V, n);
}

// Renders a single band with the mask the caller set in the offsets, unlike the full-image
// renderers below, which replace that mask band by band.
void renderYUV422PackedBand(uint8_t* first, int W, int bandHeight, int linePitch, int n, double gain, int barWidth,
                            const YUVComponentOffsets& offsets, int s) {
    yuv422Band(first, W, bandHeight, linePitch, n, gain, barWidth, offsets, s);
}
void renderYUV422PackedBand(uint16_t* first, int W, int bandHeight, int linePitch, int n, double gain,
                            int barWidth, const YUVComponentOffsets& offsets, int s) {
    yuv422Band(first, W, bandHeight, linePitch, n, gain, barWidth, offsets, s);
}
void renderYUV444PackedBand(uint8_t* first, int W, int bandHeight, int linePitch, int n, double gain, int barWidth,
                            const YUVComponentOffsets& offsets, int s) {
    yuv444Band(first, W, bandHeight, linePitch, n, gain, barWidth, offsets, s);
}
void renderYUV444PackedBand(uint16_t* first, int W, int bandHeight, int linePitch, int n, double gain,
                            int barWidth, const YUVComponentOffsets& offsets, int s) {
    yuv444Band(first, W, bandHeight, linePitch, n, gain, barWidth, offsets, s);
}
void renderYUV411PackedBand(uint8_t* first, int W, int bandHeight, int linePitch, int n, double gain, int barWidth,
                            const YUVComponentOffsets& offsets, int s) {
    yuv411Band(first, W, bandHeight, linePitch, n, gain, barWidth, offsets, s);
}
void renderYUV411PackedBand(uint16_t* first, int W, int bandHeight, int linePitch, int n, double gain,
                            int barWidth, const YUVComponentOffsets& offsets, int s) {
    yuv411Band(first, W, bandHeight, linePitch, n, gain, barWidth, offsets, s);
}

// The band function is named with its sample type because yuvRamp deduces the type of its last
// parameter and could not do so from a bare template name.
void renderYUV422PackedRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s) {
    yuvRamp(samples, W, H, linePitch, n, gain, barWidth, offsets, s, yuv422Band<uint8_t>);
}
void renderYUV422PackedRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s) {
    yuvRamp(samples, W, H, linePitch, n, gain, barWidth, offsets, s, yuv422Band<uint16_t>);
}
void renderYUV444PackedRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s) {
    yuvRamp(samples, W, H, linePitch, n, gain, barWidth, offsets, s, yuv444Band<uint8_t>);
}
void renderYUV444PackedRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s) {
    yuvRamp(samples, W, H, linePitch, n, gain, barWidth, offsets, s, yuv444Band<uint16_t>);
}
void renderYUV411PackedRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s) {
    yuvRamp(samples, W, H, linePitch, n, gain, barWidth, offsets, s, yuv411Band<uint8_t>);
}
void renderYUV411PackedRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s) {
    yuvRamp(samples, W, H, linePitch, n, gain, barWidth, offsets, s, yuv411Band<uint16_t>);
}

// Works like the packed 4:2:2 band but writes to three separate 8-bit planes, so of the offsets
// argument just the colour mask is used. The pointers uLine and vLine must be given whenever yLine
// is.
void renderYUV422PlanarBand(uint8_t* yLine, uint8_t* uLine, uint8_t* vLine, int W, int bandHeight, int yPitch,
                            int uPitch, int vPitch, double gain, int barWidth, const YUVComponentOffsets& mask,
                            int s) {
    constexpr int n = 8;
    if (yLine == nullptr || W < 1) {
        return;
    }
    const MaskedRamp<uint8_t> ramp(W, s, n, gain, barWidth, mask);
    const int pairs = W / 2;
    for (int j = 0; j < pairs; ++j) {
        uint8_t R0, G0, B0, R1, G1, B1;
        ramp.rgb(static_cast<size_t>(2 * j), R0, G0, B0);
        ramp.rgb(static_cast<size_t>(2 * j + 1), R1, G1, B1);
        // Chroma sample j belongs to pixels 2j and 2j + 1; the conversion writes straight into the
        // planes through its reference parameters.
        yuv422(R0, G0, B0, R1, G1, B1, yLine[2 * j], uLine[j], yLine[2 * j + 1], vLine[j], n);
    }
    // The last pixel of an odd line gets luma alone, so the chroma planes hold W div 2 samples per
    // line: W = 5 fills five lumas and two chroma pairs.
    if ((W & 1) != 0) {
        uint8_t R, G, B;
        ramp.rgb(static_cast<size_t>(W - 1), R, G, B);
        yLine[W - 1] = YUVScale<uint8_t>(n).luma(R, G, B);
    }
    // Chroma is halved across the line but not down the image, so the three planes are copied over
    // the same number of lines, each with its own pitch.
    copyFirstLine(yLine, bandHeight, yPitch);
    copyFirstLine(uLine, bandHeight, uPitch);
    copyFirstLine(vLine, bandHeight, vPitch);
}

}  // namespace kz
