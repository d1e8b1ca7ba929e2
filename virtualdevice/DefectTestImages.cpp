/*
 * Writes white-balance mosaics and plants fixed defects in images that the caller owns. The public
 * overloads for 8 and 16 bits forward to one template each, which addresses lines by byte pitch
 * and moves samples with memcpy. The hot and cold map is a table of groups, each with a size
 * condition, an operation and its pixels; PixelAccess carries out the operations and drops pixels
 * outside the image. The leaky pixels are a separate 8-bit table guarded by a single size test.
 */
#include "virtualdevice/DefectTestImages.h"

#include "virtualdevice/TestRamps.h"

#include <cmath>
#include <cstring>

namespace kz {

namespace {

template <typename T>
void whiteBalance(T* samples, int W, int H, int linePitch, T red, T green, T blue, int parity) {
    if (samples == nullptr || W < 1 || H < 2) {
        return;
    }
    const T byColour[3] = {red, green, blue};
    uint8_t* const bytes = reinterpret_cast<uint8_t*>(samples);
    const size_t lineBytes = static_cast<size_t>(W) * sizeof(T);
    // The mosaic repeats every two lines: build them once, copy them on.
    for (int l = 0; l < 2; ++l) {
        uint8_t* line = bytes + static_cast<ptrdiff_t>(l) * linePitch;
        for (int x = 0; x < W; ++x) {
            // The range test comes first, so bayerSiteColour sees only parities 0 to 3; its result
            // indexes byColour and has to stay within 0 to 2.
            const T v = parity < 0 || parity > 3 ? green : byColour[bayerSiteColour(parity, l, x)];
            std::memcpy(line + static_cast<size_t>(x) * sizeof(T), &v, sizeof(T));
        }
    }
    for (int y = 2; y < H; ++y) {
        std::memcpy(bytes + static_cast<ptrdiff_t>(y) * linePitch, bytes + static_cast<ptrdiff_t>(y & 1) * linePitch,
                    lineBytes);
    }
}

// The first three are integer operations that round down: a sample of 100 becomes 50, 33 or 25.
// Only multiply reads the group's factor; cluster has its own fixed weights.
enum class DefectOp { halve, third, quarter, multiply, cluster };

struct Pixel {
    int line;
    int column;
};

// One group of the map with the pixels it touches; clusters name their anchors.
struct DefectGroup {
    DefectOp op;
    double factor;
    // Number of valid entries in pixels, at most 4.
    int pixelCount;
    Pixel pixels[4];
};

// Samples of one pixel; T is 8 or 16 bits, lines may be padded by any number of bytes.
template <typename T>
struct PixelAccess {
    uint8_t* bytes;
    int W;
    int H;
    int linePitch;
    int channelCount;
    // Bytes from one pixel to the next, which may exceed the channels changed: with 8-bit samples,
    // a pitch of 4 and channelCount 3, the fourth byte keeps its value.
    int pixelPitch;

    template <typename F>
    void apply(int line, int column, F f) const {
        // Clusters rely on this test: one centred on a corner pixel has five of its nine pixels
        // outside the image.
        if (line < 0 || column < 0 || line >= H || column >= W) {
            return;
        }
        uint8_t* p = bytes + static_cast<ptrdiff_t>(line) * linePitch + static_cast<ptrdiff_t>(column) * pixelPitch;
        for (int c = 0; c < channelCount; ++c) {
            T s;
            std::memcpy(&s, p + c * sizeof(T), sizeof(T));
            s = f(s);
            std::memcpy(p + c * sizeof(T), &s, sizeof(T));
        }
    }
    // trunc(s * factor), wrapped into T.
    void multiply(int line, int column, double factor) const {
        // The detour through uint64_t makes the wrap well defined, as converting an out-of-range
        // double straight to T is not. With 8 bits, 200 times 1.5 is 300 and is stored as 44.
        apply(line, column, [factor](T s) {
            return static_cast<T>(static_cast<uint64_t>(std::trunc(static_cast<double>(s) * factor)));
        });
    }
    // Brightens a 3 by 3 block, strongest at the centre and weakest on the diagonals: a flat area
    // of 100 becomes 170 at the centre, 150 beside it and 130 at the corners.
    void cluster(int line, int column) const {
        multiply(line, column, 1.7);
        multiply(line - 1, column, 1.5);
        multiply(line + 1, column, 1.5);
        multiply(line, column - 1, 1.5);
        multiply(line, column + 1, 1.5);
        multiply(line - 1, column - 1, 1.3);
        multiply(line - 1, column + 1, 1.3);
        multiply(line + 1, column - 1, 1.3);
        multiply(line + 1, column + 1, 1.3);
    }
};

template <typename T>
void hotAndCold(T* samples, int W, int H, int linePitch, int channelCount, int pixelPitch) {
    if (samples == nullptr) {
        return;
    }
    const PixelAccess<T> image{reinterpret_cast<uint8_t*>(samples), W, H, linePitch, channelCount, pixelPitch};
    const int half = H / 2;
    const bool corners = H > 2 && W > 2;
    // The map in its order, each group with the condition under which it applies.
    const struct {
        bool applies;
        DefectGroup group;
    } map[] = {
        {H > 102 && W > 51, {DefectOp::halve, 0.0, 4, {{100, 50}, {101, 49}, {101, 51}, {102, 50}}}},
        {H > 152 && W > 25, {DefectOp::third, 0.0, 2, {{150, 25}, {152, 25}}}},
        {H > 175 && W > 27, {DefectOp::quarter, 0.0, 2, {{175, 25}, {175, 27}}}},
        {H > 275 && W > 50, {DefectOp::halve, 0.0, 2, {{275, 40}, {275, 50}}}},
        {H > 52 && W > 51, {DefectOp::multiply, 1.5, 4, {{50, 50}, {51, 49}, {51, 51}, {52, 50}}}},
        {H > 152 && W > 50, {DefectOp::multiply, 1.1, 2, {{150, 50}, {152, 50}}}},
        {H > 175 && W > 57, {DefectOp::multiply, 1.2, 2, {{175, 55}, {175, 57}}}},
        {H > 275 && W > 70, {DefectOp::multiply, 1.4, 2, {{275, 60}, {275, 70}}}},
        {H >= 2 && W >= 2, {DefectOp::cluster, 0.0, 1, {{0, 0}}}},
        {H >= 2 && W > 21, {DefectOp::cluster, 0.0, 1, {{0, W / 2}}}},
        {corners, {DefectOp::cluster, 0.0, 1, {{0, W - 1}}}},
        {half > 10 && W > 50, {DefectOp::cluster, 0.0, 2, {{half, 0}, {half, W - 1}}}},
        {corners, {DefectOp::cluster, 0.0, 1, {{H - 1, 0}}}},
        {half > 10 && W > 21, {DefectOp::cluster, 0.0, 1, {{H - 1, W / 2}}}},
        {corners, {DefectOp::cluster, 0.0, 1, {{H - 1, W - 1}}}},
        {H > 52 && W > 76, {DefectOp::cluster, 0.0, 1, {{51, 75}}}},
    };
    for (const auto& entry : map) {
        if (!entry.applies) {
            continue;
        }
        const DefectGroup& group = entry.group;
        for (int i = 0; i < group.pixelCount; ++i) {
            const Pixel& p = group.pixels[i];
            switch (group.op) {
                case DefectOp::halve:
                    image.apply(p.line, p.column, [](T s) { return static_cast<T>(s >> 1); });
                    break;
                case DefectOp::third:
                    image.apply(p.line, p.column, [](T s) { return static_cast<T>(s / 3); });
                    break;
                case DefectOp::quarter:
                    image.apply(p.line, p.column, [](T s) { return static_cast<T>(s >> 2); });
                    break;
                case DefectOp::multiply:
                    image.multiply(p.line, p.column, group.factor);
                    break;
                case DefectOp::cluster:
                    image.cluster(p.line, p.column);
                    break;
            }
        }
    }
}

}  // namespace

void renderBayerWhiteBalance(uint8_t* samples, int W, int H, int linePitch, uint8_t red, uint8_t green,
                             uint8_t blue, int parity) {
    whiteBalance(samples, W, H, linePitch, red, green, blue, parity);
}
void renderBayerWhiteBalance(uint16_t* samples, int W, int H, int linePitch, uint16_t red, uint16_t green,
                             uint16_t blue, int parity) {
    whiteBalance(samples, W, H, linePitch, red, green, blue, parity);
}

void applyHotAndColdPixels(uint8_t* samples, int W, int H, int linePitch, int channelCount, int pixelPitch) {
    hotAndCold(samples, W, H, linePitch, channelCount, pixelPitch);
}
void applyHotAndColdPixels(uint16_t* samples, int W, int H, int linePitch, int channelCount, int pixelPitch) {
    hotAndCold(samples, W, H, linePitch, channelCount, pixelPitch);
}

void applyLeakyPixels(uint8_t* samples, int W, int H, int linePitch) {
    // The limits come from the largest line and column in the table, 275 and 51, so the loop needs
    // no test per pixel. A new entry further out must raise them.
    if (samples == nullptr || W <= 51 || H <= 275) {
        return;
    }
    static constexpr struct {
        Pixel pixel;
        uint8_t added;
    } kLeaky[] = {
        {{100, 50}, 40}, {{101, 49}, 40}, {{101, 51}, 40}, {{102, 50}, 40}, {{150, 25}, 35}, {{152, 25}, 35},
        {{154, 25}, 35}, {{156, 25}, 35}, {{175, 25}, 30}, {{175, 27}, 30}, {{175, 29}, 30}, {{175, 31}, 30},
        {{275, 40}, 30}, {{275, 50}, 30},
    };
    for (const auto& leaky : kLeaky) {
        uint8_t& s = samples[static_cast<ptrdiff_t>(leaky.pixel.line) * linePitch + leaky.pixel.column];
        // The sum wraps instead of saturating: 240 plus 40 is stored as 24.
        s = static_cast<uint8_t>(s + leaky.added);
    }
}

}  // namespace kz
