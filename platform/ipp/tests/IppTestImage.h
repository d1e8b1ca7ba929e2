// Small image buffers for the kit's tests: rows padded past the region, so that steps are real.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "platform/ipp/ippTypes.h"

template <class T>
struct TestImage {
    int width = 0;
    int height = 0;
    int channels = 1;
    int pad = 0;  // samples after each row
    std::vector<T> data;

    TestImage(int w, int h, int c = 1, int padding = 5) : width(w), height(h), channels(c), pad(padding) {
        data.assign(static_cast<std::size_t>(rowSamples()) * h, T{0});
    }
    int rowSamples() const { return width * channels + pad; }
    int step() const { return rowSamples() * static_cast<int>(sizeof(T)); }
    IppiSize size() const { return {width, height}; }
    T* ptr() { return data.data(); }
    const T* ptr() const { return data.data(); }
    T* row(int y) { return data.data() + static_cast<std::size_t>(y) * rowSamples(); }
    const T* row(int y) const { return data.data() + static_cast<std::size_t>(y) * rowSamples(); }
    T& at(int x, int y, int c = 0) { return row(y)[x * channels + c]; }
    T at(int x, int y, int c = 0) const { return row(y)[x * channels + c]; }

    void fillRandom(std::uint32_t seed, unsigned maxValue = (1u << (8 * sizeof(T))) - 1) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<unsigned> dist(0, maxValue);
        for (T& v : data) v = static_cast<T>(dist(rng));
    }
};

// Whether the pixels of two images of one size are equal (padding not compared).
template <class T>
bool sameRegion(const TestImage<T>& a, const TestImage<T>& b) {
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width * a.channels; ++x) {
            if (a.row(y)[x] != b.row(y)[x]) return false;
        }
    }
    return true;
}

using Image8 = TestImage<Ipp8u>;
using Image16 = TestImage<Ipp16u>;

// Odd sizes so that vector tails and row ends run.
inline const std::vector<IppiSize>& oddSizes() {
    static const std::vector<IppiSize> sizes = {{1, 1}, {3, 2}, {31, 3}, {63, 5}, {65, 4}, {130, 61}, {131, 61},
                                                {257, 7}};
    return sizes;
}
