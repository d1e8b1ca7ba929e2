#pragma once

#include "imageprocessing/conversion/BayerImage.h"
#include "imageprocessing/conversion/DemosaicKernels.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace kz::test {

// Colour (0 R, 1 G, 2 B) at (x, y) of a mosaic of the parity: GRBG, RGGB, BGGR, GBRG.
inline int colourAt(int parity, int x, int y) {
    static constexpr int kColours[4][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}};
    return kColours[parity & 3][2 * (y & 1) + (x & 1)];
}

struct Rgb3 {
    int r, g, b;
    int operator[](int c) const { return c == 0 ? r : c == 1 ? g : b; }
};

// A mosaic of T samples in rows of `pitch` bytes (a few bytes of padding, so that pitches are used).
template <typename T>
struct Mosaic {
    int width, height, pitch, bits;
    std::vector<uint8_t> bytes;

    Mosaic(int w, int h, int bitDepth)
        : width(w), height(h), pitch(int(sizeof(T)) * w + 6), bits(bitDepth), bytes(size_t(pitch) * h, 0) {}
    T& at(int x, int y) { return reinterpret_cast<T*>(bytes.data() + size_t(y) * pitch)[x]; }
    int at(int x, int y) const { return reinterpret_cast<const T*>(bytes.data() + size_t(y) * pitch)[x]; }
    demosaic::Source<T> source(int parity) const {
        return {reinterpret_cast<const T*>(bytes.data()), pitch, width, height, parity};
    }
    // An engine record of the mosaic.
    TIMAGE record() {
        TIMAGE r;
        r.pData = bytes.data();
        r.linePitch = uint32_t(pitch);
        r.width = uint32_t(width);
        r.height = uint32_t(height);
        r.pixelPitch = sizeof(T);
        r.bitsPerPixel = int16_t(bits);
        r.channelCount = 1;
        return r;
    }
};

// The mosaic of a colour image of the parity.
template <typename T>
Mosaic<T> mosaicOf(int w, int h, int bits, int parity, const std::function<Rgb3(int, int)>& colour) {
    Mosaic<T> m(w, h, bits);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at(x, y) = T(colour(x, y)[colourAt(parity, x, y)]);
    return m;
}

template <typename T>
Mosaic<T> randomMosaic(int w, int h, int bits, uint32_t seed) {
    Mosaic<T> m(w, h, bits);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at(x, y) = T(rng() & ((1u << bits) - 1));
    return m;
}

// Packed B, G, R pixels of T, pixelPitch bytes apart, filled with a marker byte.
struct PackedImage {
    int width, height, pixelPitch, pitch, sampleBytes;
    std::vector<uint8_t> bytes;
    static constexpr uint8_t kMarker = 0xA5;

    PackedImage(int w, int h, int pixelBytes, int sampleSize)
        : width(w),
          height(h),
          pixelPitch(pixelBytes),
          pitch(pixelBytes * w + 4),
          sampleBytes(sampleSize),
          bytes(size_t(pitch) * h, kMarker) {}
    demosaic::PackedDestination destination() { return {bytes.data(), pitch, pixelPitch}; }
    int sample(int x, int y, int s) const {
        const uint8_t* p = bytes.data() + size_t(y) * pitch + size_t(x) * pixelPitch;
        return sampleBytes == 1 ? p[s] : reinterpret_cast<const uint16_t*>(p)[s];
    }
    Rgb3 rgb(int x, int y) const { return {sample(x, y, 2), sample(x, y, 1), sample(x, y, 0)}; }
    uint8_t byte(int x, int y, int k) const {
        return bytes[size_t(y) * pitch + size_t(x) * pixelPitch + size_t(k)];
    }
    TIMAGE record(int bitsPerChannel) {
        TIMAGE r;
        r.pData = bytes.data();
        r.linePitch = uint32_t(pitch);
        r.width = uint32_t(width);
        r.height = uint32_t(height);
        r.pixelPitch = uint16_t(pixelPitch);
        r.bitsPerPixel = int16_t(bitsPerChannel * 3);
        r.channelCount = 3;
        return r;
    }
};

// Peak signal to noise ratio in dB of two colour images given as functions of (x, y), over an area.
inline double psnr(int w, int h, int maxValue, int border, const std::function<Rgb3(int, int)>& a,
                   const std::function<Rgb3(int, int)>& b) {
    double sum = 0;
    long n = 0;
    for (int y = border; y < h - border; ++y)
        for (int x = border; x < w - border; ++x) {
            const Rgb3 p = a(x, y), q = b(x, y);
            for (int c = 0; c < 3; ++c) {
                const double d = p[c] - q[c];
                sum += d * d;
                ++n;
            }
        }
    if (sum == 0)
        return 200.0;
    return 10.0 * std::log10(double(maxValue) * maxValue / (sum / double(n)));
}

}  // namespace kz::test
