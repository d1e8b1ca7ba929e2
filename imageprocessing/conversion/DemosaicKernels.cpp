#include "imageprocessing/conversion/DemosaicKernels.h"

#include "imageprocessing/filters/ChunkBands.h"

#include <algorithm>
#include <atomic>

namespace kz::demosaic {

namespace {

std::atomic<bool> g_vectorPaths{true};

template <typename T>
T* pixelAt(const PackedDestination& dst, int x, int y) {
    return reinterpret_cast<T*>(dst.data + ptrdiff_t(y) * dst.pitch + ptrdiff_t(x) * dst.pixelPitch);
}

constexpr int kChunkRows = 8;

// Rows first .. first + count - 1 in chunks, a band of them per thread.
template <typename Body>
void forRows(int first, int count, int width, Body&& body) {
    runRowChunks(width, count, kChunkRows, [&](int32_t chunkFirst, int32_t rows, bool) {
        for (int y = first + chunkFirst; y < first + chunkFirst + rows; ++y)
            body(y);
    });
}

struct Rgb {
    int r, g, b;
};

// Bilinear estimates of one pixel from its row and the rows above and below (already mirrored at the
// image's edges), with xl and xr the mirrored left and right columns.
template <typename T>
inline Rgb bilinearAt(const T* up, const T* cur, const T* dn, int xl, int x, int xr, int phase) {
    const int s = cur[x];
    const int left = cur[xl], right = cur[xr], above = up[x], below = dn[x];
    const int d = (up[xl] + up[xr] + dn[xl] + dn[xr]) >> 2;
    switch (phase) {
        case 0:
            return {(left + right) >> 1, (d + s) >> 1, (above + below) >> 1};
        case 1:
            return {s, (left + right + above + below) >> 2, d};
        case 2:
            return {d, (left + right + above + below) >> 2, s};
        default:
            return {(above + below) >> 1, (d + s) >> 1, (left + right) >> 1};
    }
}

// Every pixel of row y through out(x, estimates); the vectorised prefix, when given, does columns
// 1 .. done and returns done.
template <typename T, typename Out, typename Prefix>
inline void bilinearRow(const Source<T>& src, int y, Out&& out, Prefix&& prefix) {
    const int w = src.width, h = src.height;
    const T* up = src.row(y == 0 ? 1 : y - 1);
    const T* cur = src.row(y);
    const T* dn = src.row(y == h - 1 ? h - 2 : y + 1);
    const int phase0 = phaseOf(src.parity, 0, y);
    out(0, bilinearAt(up, cur, dn, 1, 0, 1, phase0));
    const int done = prefix(y);
    for (int x = 1 + done; x < w - 1; ++x) {
        out(x, bilinearAt(up, cur, dn, x - 1, x, x + 1, phase0 ^ (x & 1)));
    }
    out(w - 1, bilinearAt(up, cur, dn, w - 2, w - 1, w - 2, phase0 ^ ((w - 1) & 1)));
}

// Source rows 0 and H - 1 on the calling thread, the others in parallel.
template <typename T, typename RowFn>
void bilinearRows(const Source<T>& src, RowFn&& rowFn) {
    rowFn(0);
    rowFn(src.height - 1);
    forRows(1, src.height - 2, src.width, rowFn);
}

// The cells of a row pair: one R, one B and two G samples placed by the parity.
template <typename T>
struct Cell {
    int r, g1, g2, b;
};

template <typename T>
Cell<T> cellAt(const T* top, const T* bottom, int parity, int x) {
    const int s[4] = {top[x], top[x + 1], bottom[x], bottom[x + 1]};
    // Position of R, B, G1, G2 in the 2x2 cell by parity (row-major).
    static constexpr int kPositions[4][4] = {{1, 2, 0, 3}, {0, 3, 1, 2}, {3, 0, 1, 2}, {2, 1, 0, 3}};
    const int* p = kPositions[parity & 3];
    return {s[p[0]], s[p[2]], s[p[3]], s[p[1]]};
}

template <typename T>
Rgb cellColour(const Cell<T>& c, const Weights* gains, int maxValue) {
    if (gains == nullptr)
        return {c.r, (c.g1 + c.g2) >> 1, c.b};
    return {std::min((c.r * gains->r) >> 5, maxValue), std::min(((c.g1 + c.g2) * gains->g) >> 6, maxValue),
            std::min((c.b * gains->b) >> 5, maxValue)};
}

// One packed-interpolation output row: cell 0, then the mean of each pair of neighbouring cells before
// each further cell; the last computed pixel is repeated to the end of the row. A row of a single
// cell holds that cell's colour throughout.
template <typename T, typename Out>
void packedRow(const Source<T>& src, int i, const Weights* gains, int maxValue, Out&& out) {
    const T* top = src.row(2 * i);
    const T* bottom = src.row(2 * i + 1);
    const int cells = src.width / 2;
    Rgb previous = cellColour(cellAt(top, bottom, src.parity, 0), gains, maxValue);
    out(0, previous);
    int x = 1;
    for (int j = 1; j < cells - 1; ++j) {
        const Rgb c = cellColour(cellAt(top, bottom, src.parity, 2 * j), gains, maxValue);
        out(x++, Rgb{(previous.r + c.r) >> 1, (previous.g + c.g) >> 1, (previous.b + c.b) >> 1});
        out(x++, c);
        previous = c;
    }
    if (cells >= 2) {
        previous = cellColour(cellAt(top, bottom, src.parity, 2 * (cells - 1)), gains, maxValue);
        out(x++, previous);
    }
    for (; x < src.width; ++x)
        out(x, previous);
}

// A value that stands for one sample or for the pair mean of two.
struct Term {
    int a, b;
    bool pair;
};
inline Term one(int a) {
    return {a, 0, false};
}
inline Term two(int a, int b) {
    return {a, b, true};
}
inline int evaluate(const Term& t, const int* weight, int maxValue) {
    if (weight == nullptr)
        return t.pair ? (t.a + t.b) >> 1 : t.a;
    return t.pair ? std::min(((t.a + t.b) * *weight) >> 6, maxValue)
                  : std::min((t.a * *weight) >> 5, maxValue);
}

// One linear-packed output row from top row t = 2i and bottom row u = 2i + 1.
template <typename T, typename Out>
void linearPackedRow(const Source<T>& src, int i, const Weights* gains, int maxValue, Out&& out) {
    const int w = src.width;
    const int t = 2 * i;
    const T* top = src.row(t);
    const T* bottom = src.row(t + 1);
    const T* above = i > 0 ? src.row(t - 1) : nullptr;
    const int phase0 = phaseOf(src.parity, 0, t);
    for (int x = 0; x < w; ++x) {
        const int p = phase0 ^ (x & 1);
        const bool first = x == 0, last = x == w - 1;
        Term r{}, g{}, b{};
        // The horizontal pair of a row, or its replacement at the first and last column.
        const auto topPair = [&] {
            return first ? one(top[1]) : last ? one(top[w - 2]) : two(top[x - 1], top[x + 1]);
        };
        const auto bottomPair = [&] {
            if (!first && !last)
                return two(bottom[x - 1], bottom[x + 1]);
            const int c = first ? 1 : w - 2;
            return above == nullptr ? one(bottom[c]) : two(above[c], bottom[c]);
        };
        switch (p) {
            case 0:
                r = topPair(), g = one(top[x]), b = one(bottom[x]);
                break;
            case 1:
                r = one(top[x]), g = one(bottom[x]), b = bottomPair();
                break;
            case 2:
                r = bottomPair(), g = one(bottom[x]), b = one(top[x]);
                break;
            default:
                r = one(bottom[x]), g = one(top[x]), b = topPair();
                // The GBRG quirk: below the first row pixel 0 takes the R above as well.
                if (first && src.parity == 3 && above != nullptr)
                    r = two(above[0], bottom[0]);
                break;
        }
        out(x, Rgb{evaluate(r, gains ? &gains->r : nullptr, maxValue),
                   evaluate(g, gains ? &gains->g : nullptr, maxValue),
                   evaluate(b, gains ? &gains->b : nullptr, maxValue)});
    }
}

template <typename T>
auto packedWriter(const PackedDestination& dst, int y) {
    return [&dst, y](int x, const Rgb& c) {
        T* p = pixelAt<T>(dst, x, y);
        p[0] = T(c.b);
        p[1] = T(c.g);
        p[2] = T(c.r);
    };
}

auto planarWriter(uint8_t* dst, int dstPitch, size_t planeSize, int y) {
    return [=](int x, const Rgb& c) {
        uint8_t* p = dst + ptrdiff_t(y) * dstPitch + x;
        p[0] = uint8_t(c.r);
        p[planeSize] = uint8_t(c.g);
        p[2 * planeSize] = uint8_t(c.b);
    };
}

int noPrefix(int) {
    return 0;
}

}  // namespace

void setVectorPaths(bool enabled) {
    g_vectorPaths.store(enabled, std::memory_order_relaxed);
}

bool vectorPathsEnabled() {
    return g_vectorPaths.load(std::memory_order_relaxed);
}

template <typename T>
void linearLuminance(const Source<T>& src, T* dst, int dstPitch, const Weights& w, int maxValue) {
    bilinearRows(src, [&](int y) {
        T* row = reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + ptrdiff_t(y) * dstPitch);
        bilinearRow(
            src, y,
            [&](int x, const Rgb& c) {
                const int64_t sum = int64_t(w.r) * c.r + int64_t(w.g) * c.g + int64_t(w.b) * c.b;
                row[x] = T(std::min<int64_t>(sum >> 5, maxValue));
            },
            noPrefix);
    });
}

template <typename T>
void linearRgb(const Source<T>& src, const PackedDestination& dst, const GainTables& tables, int maxValue) {
    if (tables.entries == 0) {
        const bool vector = g_vectorPaths.load(std::memory_order_relaxed);
        bilinearRows(src, [&](int y) {
            const auto prefix = [&](int row) {
                return vector ? linearRgbRowVector(src, row, dst.data + ptrdiff_t(row) * dst.pitch,
                                                   dst.pixelPitch)
                              : 0;
            };
            bilinearRow(src, y, packedWriter<T>(dst, y), prefix);
        });
        return;
    }
    const size_t last = tables.entries - 1;
    const auto look = [&](const uint16_t* table, int v) {
        return std::min<int>(table[std::min<size_t>(size_t(v), last)], maxValue);
    };
    bilinearRows(src, [&](int y) {
        const auto write = packedWriter<T>(dst, y);
        bilinearRow(
            src, y,
            [&](int x, const Rgb& c) {
                write(x, Rgb{look(tables.r, c.r), look(tables.g, c.g), look(tables.b, c.b)});
            },
            noPrefix);
    });
}

template <typename T>
void packedInterpolation(const Source<T>& src, const PackedDestination& dst, const Weights* gains,
                         int maxValue) {
    forRows(0, src.height / 2, src.width,
            [&](int i) { packedRow(src, i, gains, maxValue, packedWriter<T>(dst, i)); });
}

void packedInterpolationPlanar(const Source<uint8_t>& src, uint8_t* dst, int dstPitch, size_t planeSize,
                               const Weights& gains) {
    forRows(0, src.height / 2, src.width,
            [&](int i) { packedRow(src, i, &gains, 255, planarWriter(dst, dstPitch, planeSize, i)); });
}

template <typename T>
void linearPacked(const Source<T>& src, const PackedDestination& dst, const Weights* gains, int maxValue) {
    const int rows = src.height / 2;
    if (rows <= 0)
        return;
    linearPackedRow(src, 0, gains, maxValue, packedWriter<T>(dst, 0));
    forRows(1, rows - 1, src.width,
            [&](int i) { linearPackedRow(src, i, gains, maxValue, packedWriter<T>(dst, i)); });
}

void linearPackedPlanar(const Source<uint8_t>& src, uint8_t* dst, int dstPitch, size_t planeSize,
                        const Weights& gains) {
    const int rows = src.height / 2;
    if (rows <= 0)
        return;
    linearPackedRow(src, 0, &gains, 255, planarWriter(dst, dstPitch, planeSize, 0));
    forRows(1, rows - 1, src.width,
            [&](int i) { linearPackedRow(src, i, &gains, 255, planarWriter(dst, dstPitch, planeSize, i)); });
}

template <typename T>
void splitToPlanes(const Source<T>& src, T* dst, int dstPitch) {
    const int w = src.width, h = src.height;
    const int half = (w + 1) / 2;
    const auto dstRow = [&](int y) {
        return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + ptrdiff_t(y) * dstPitch);
    };
    int rRows = 0, bRows = 0;
    for (int y = 0; y < h; ++y) {
        const T* s = src.row(y);
        const bool rRow = phaseOf(src.parity, 0, y) < 2;
        // Colour samples to the upper quadrant, G samples to the lower one, of the row's half.
        const int upperRow = rRow ? rRows : bRows;
        T* upper = dstRow(upperRow) + (rRow ? 0 : half);
        T* lower = dstRow(h / 2 + upperRow) + (rRow ? 0 : half);
        int nu = 0, nl = 0;
        for (int x = 0; x < w; ++x) {
            const bool green = (phaseOf(src.parity, x, y) & 1) == (rRow ? 0 : 1);
            if (green)
                lower[nl++] = s[x];
            else
                upper[nu++] = s[x];
        }
        if (w % 2 != 0) {
            // The quadrant short of a sample takes a second copy of the one before the last.
            if (nu < half)
                upper[nu] = s[w - 2];
            else
                lower[nl] = s[w - 2];
        }
        (rRow ? rRows : bRows)++;
    }
}

#define KZ_DEMOSAIC_INSTANTIATE(T)                                                                         \
    template void linearLuminance<T>(const Source<T>&, T*, int, const Weights&, int);                      \
    template void linearRgb<T>(const Source<T>&, const PackedDestination&, const GainTables&, int);        \
    template void packedInterpolation<T>(const Source<T>&, const PackedDestination&, const Weights*, int); \
    template void linearPacked<T>(const Source<T>&, const PackedDestination&, const Weights*, int);        \
    template void splitToPlanes<T>(const Source<T>&, T*, int);
KZ_DEMOSAIC_INSTANTIATE(uint8_t)
KZ_DEMOSAIC_INSTANTIATE(uint16_t)
#undef KZ_DEMOSAIC_INSTANTIATE

}  // namespace kz::demosaic
