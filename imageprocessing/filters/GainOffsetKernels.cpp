// The pixel passes of the gain/offset/knee filter: the bulk of every row through the kit's primitives,
// the samples that do not fill a four-sample group here.
#include "imageprocessing/filters/CFltGainOffsetKnee.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "platform/ipp/ippiArithmetic.h"

#include <algorithm>
#include <limits>
#include <string>

namespace kz {

namespace {

// Scale factor of the Sfs primitives, which divide their result by two to this power; zero keeps
// sums and differences as they are, apart from saturation to the sample type.
constexpr int kScaleExact = 0;
constexpr int kScaleGain = 4;  // multipliers carry four fraction bits
// Must stay 1 << kScaleGain: a gain of 1.5 becomes the multiplier 24, and 100 * 24 / 16 gives 150.
constexpr int kUnitGain = 16;
// The C4 primitives take four samples as one pixel, so a row is cut into groups of four samples
// whatever its real channel count is.
constexpr int kGroup = 4;

// Turns a status other than ippStsNoErr into an EImageProcessing. The comparison is for
// inequality, so the positive warning codes of IPP raise as well as the negative error codes.
void check(IppStatus status, const char* where, const char* primitive) {
    if (status != ippStsNoErr) {
        raiseInternalFilterExceptionWithCode(where, status, std::string("(") + primitive + ")");
    }
}

// The pitch is in bytes, not samples, hence the detour through unsigned char*. Widening it to
// ptrdiff_t before the multiplication keeps the offset of a far row from overflowing int.
template <typename T>
T* rowAt(T* data, int pitch, int row) {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(data) + ptrdiff_t(pitch) * row);
}

// The add and subtract vectors of a set of offsets, in the sample type.
template <typename T, int N>
struct OffsetVectors {
    // Holds the positive offsets, with zero in the other places, so that one primitive call leaves
    // those channels unchanged. For Ipp8u the values {5, -3, 0, 300} give add {5, 0, 0, 255} and
    // sub {0, 3, 0, 0}.
    T add[N] = {};
    // Magnitudes of the negative offsets, as the sample types are unsigned. A channel has a
    // nonzero entry in at most one of the two vectors, so running both passes never shifts a
    // channel twice.
    T sub[N] = {};
    bool anyAdd = false;
    bool anySub = false;
    // Limiting an offset to the largest sample value loses nothing, because the saturated result
    // is the same from there on.
    explicit OffsetVectors(const int* values) {
        constexpr int maxValue = std::numeric_limits<T>::max();
        for (int i = 0; i < N; ++i) {
            if (values[i] > 0) {
                add[i] = T(std::min(values[i], maxValue));
                anyAdd = true;
            } else if (values[i] < 0) {
                // The negation is done in 64 bits because the smallest int has no positive
                // counterpart in int.
                sub[i] = T(std::min(-int64_t(values[i]), int64_t(maxValue)));
                anySub = true;
            }
        }
    }
};

// The texts for the exception: the method reported as the failing place and the primitive that was
// called.
struct Names {
    const char* where;
    const char* add;
    const char* sub;
    const char* threshold;
};

// Chooses the primitives by sample type, so that fourSampleOffset can be written once for 8 and 16
// bits.
template <typename T>
struct Primitives;
template <>
struct Primitives<Ipp8u> {
    static constexpr auto addC4 = ippiAddC_8u_C4IRSfs;
    static constexpr auto subC4 = ippiSubC_8u_C4IRSfs;
};
template <>
struct Primitives<Ipp16u> {
    static constexpr auto addC4 = ippiAddC_16u_C4IRSfs;
    static constexpr auto subC4 = ippiSubC_16u_C4IRSfs;
};

// Four-sample offsets over rows `step` bytes apart; 16-bit samples are clamped to maxValue after the add.
template <typename T>
void fourSampleOffset(const Names& names, const int values[4], T* data, int n, int rows, int step,
                      int maxValue) {
    const OffsetVectors<T, kGroup> vectors(values);
    // n counts samples, not pixels. A row of 10 samples has 2 groups for the primitive and a rest
    // of 2 for the loops below.
    const int groups = n / kGroup;
    const int rest = n % kGroup;
    // The primitive saturates at the limit of the sample type, so a separate clamp is needed only
    // where 16-bit storage holds fewer significant bits, such as 12-bit samples with a maximum of
    // 4095.
    const bool clamp = sizeof(T) > 1 && maxValue != std::numeric_limits<T>::max();
    if (vectors.anyAdd) {
        // The row range is split into blocks that may run in parallel. The lambda touches only the
        // rows from first to first + count and reads the shared vectors, so blocks do not
        // interfere.
        runRowBlocks(groups, rows, [&](int32_t first, int32_t count) {
            if (count <= 0)
                return;
            T* block = rowAt(data, step, first);
            // IPP reports a size error for a region of zero width, which check would raise; rows
            // of fewer than four samples are therefore left to the tail loop alone.
            if (groups > 0) {
                check(Primitives<T>::addC4(vectors.add, block, step, {groups, count}, kScaleExact),
                      names.where, names.add);
            }
            for (int y = 0; y < count && rest > 0; ++y) {
                // The tail starts at a multiple of four samples, so its sample j takes entry j of
                // the vector, just as it would inside a group.
                T* tail = rowAt(block, step, y) + kGroup * groups;
                for (int j = 0; j < rest; ++j) {
                    // The sum is formed in int, where it cannot wrap, and then limited: 250 + 10
                    // becomes 255 for 8-bit samples.
                    tail[j] = T(std::min(int(tail[j]) + int(vectors.add[j]), maxValue));
                }
            }
            if constexpr (sizeof(T) > 1) {
                if (clamp) {
                    // Runs after the add, over n single samples rather than groups, so it needs no
                    // tail handling of its own. With 12-bit data 4000 + 200 gives 4200, which is
                    // brought back to 4095.
                    check(ippiThreshold_GT_16u_C1IR(block, step, {n, count}, Ipp16u(maxValue)), names.where,
                          names.threshold);
                }
            }
        });
    }
    // Subtraction needs no upper clamp, since it can only lower a sample; the floor at zero comes
    // from saturation in the primitive.
    if (vectors.anySub) {
        runRowBlocks(groups, rows, [&](int32_t first, int32_t count) {
            if (count <= 0)
                return;
            T* block = rowAt(data, step, first);
            if (groups > 0) {
                check(Primitives<T>::subC4(vectors.sub, block, step, {groups, count}, kScaleExact),
                      names.where, names.sub);
            }
            for (int y = 0; y < count && rest > 0; ++y) {
                T* tail = rowAt(block, step, y) + kGroup * groups;
                for (int j = 0; j < rest; ++j) {
                    // Comparing first keeps the unsigned result from wrapping: 3 minus 5 gives 0,
                    // as in the saturating primitive.
                    tail[j] = tail[j] < vectors.sub[j] ? T(0) : T(tail[j] - vectors.sub[j]);
                }
            }
        });
    }
}

// Four-sample multipliers over rows `step` bytes apart; see the four-gain multiply.
template <typename T, typename MulFn, typename ThreshFn>
void fourSampleGain(const char* where, const T multipliers[4], T* data, int n, int rows, int step,
                    int maxValue, MulFn mul, ThreshFn thresh) {
    const int groups = n / kGroup;
    const int rest = n % kGroup;
    // Multipliers of at most 16 cannot raise a sample, so data that was within maxValue stays
    // there and the threshold pass can be skipped.
    const bool raises = std::any_of(multipliers, multipliers + kGroup, [](T m) { return m > kUnitGain; });
    // A null thresh switches the clamp off, as does a maxValue equal to the limit of the type,
    // where the primitive's saturation already suffices.
    const bool clamp = thresh != nullptr && maxValue < int(std::numeric_limits<T>::max()) && raises;
    runRowBlocks(groups, rows, [&](int32_t first, int32_t count) {
        if (count <= 0)
            return;
        T* block = rowAt(data, step, first);
        if (groups > 0) {
            // Multiplies by the integer factor and divides by 16 in one call, through the scale
            // factor.
            check(mul(multipliers, block, step, {groups, count}, kScaleGain), where, "pMulFunc");
        }
        for (int y = 0; y < count && rest > 0; ++y) {
            T* tail = rowAt(block, step, y) + kGroup * groups;
            for (int j = 0; j < rest; ++j) {
                // Two 16-bit factors can give a product beyond int, so it is formed in double.
                const double v = double(tail[j]) * double(multipliers[j]) / double(kUnitGain);
                // The range is checked before the conversion, because converting a double that
                // does not fit the integer type is undefined.
                tail[j] = v > maxValue ? T(maxValue) : v < 0 ? T(0) : T(v);
            }
        }
        if (clamp) {
            // Covers the full width of n samples in the rows this block has just multiplied, so it
            // must follow the multiplication within the same block.
            check(thresh(block, step, {n, count}, T(maxValue)), where, "pThreshFunc");
        }
    });
}

template <typename T>
T multiplierOf(double gain) {
    // Only the low bits of the sample type are kept, as the kit's constant is of that type.
    return T(int64_t(gain * double(kUnitGain)));
}

// Largest sample value by the bit depth of channel 0, for example 4095 for 12 bits; that one limit
// is applied to the other channels too.
int maxOf(const CImageLayout2D& image) {
    return (1 << image.GetChannelBitDepth(0)) - 1;
}

// Handles one of the two row sets of a Bayer image. Rows of the same set share their two colours,
// so one four-sample pattern fits them, and a second call with the other value of even does the
// remaining rows.
template <typename T>
void bayerOffsetPass(const Names& names, const int offsets[4], CImageLayout2D& image, int parity,
                     int rowOffset, bool even) {
    const int cellRow = even ? 0 : 1;
    const int a = offsets[CFltGainOffsetKnee::BayerCellChannel(parity, cellRow, 0)];
    const int b = offsets[CFltGainOffsetKnee::BayerCellChannel(parity, cellRow, 1)];
    // Colours alternate along a row, so a group of four holds the two-column cell twice. A group
    // ends on a whole cell, which lets the tail begin with a again.
    const int pattern[kGroup] = {a, b, a, b};
    const int height = image.GetHeight();
    // The even set takes the extra row of an odd height: 5 rows split into 3 even and 2 odd ones.
    // An image of height 1 has no odd rows and returns below.
    const int rows = even ? (height + 1) / 2 : height / 2;
    if (rows <= 0)
        return;
    const int pitch = image.GetLinePitch(0);
    // rowOffset is in bytes and is added before the cast to the sample type. It has to select the
    // first row of the set named by even: 0 for the even rows, one line pitch for the odd ones.
    T* data = reinterpret_cast<T*>(imageData(image) + rowOffset);
    // The doubled pitch steps over the rows of the other set, and the image width is the sample
    // count, as a Bayer pixel is a single sample.
    fourSampleOffset<T>(names, pattern, data, image.GetWidth(), rows, 2 * pitch, maxOf(image));
}

// Multiplying counterpart of bayerOffsetPass, with the same split into rows and the same pattern;
// rowOffset and even have to agree in the same way.
template <typename T, typename MulFn, typename ThreshFn>
void bayerGainPass(CImageLayout2D& image, int parity, const double gains[4], int rowOffset, bool even,
                   MulFn mul, ThreshFn thresh) {
    const int cellRow = even ? 0 : 1;
    const T a = multiplierOf<T>(gains[CFltGainOffsetKnee::BayerCellChannel(parity, cellRow, 0)]);
    const T b = multiplierOf<T>(gains[CFltGainOffsetKnee::BayerCellChannel(parity, cellRow, 1)]);
    // Tested on the converted multipliers, so gains that differ from 1.0 by less than a sixteenth
    // upwards also end here without touching the data.
    if (a == kUnitGain && b == kUnitGain)
        return;
    const int height = image.GetHeight();
    const int rows = even ? (height + 1) / 2 : height / 2;
    if (rows <= 0)
        return;
    const T pattern[kGroup] = {a, b, a, b};
    const int pitch = image.GetLinePitch(0);
    T* data = reinterpret_cast<T*>(imageData(image) + rowOffset);
    fourSampleGain<T>("kz::CFltGainOffsetKnee::ApplyGain_T_C4_Bayer_2Channels", pattern, data,
                      image.GetWidth(), rows, 2 * pitch, maxOf(image), mul, thresh);
}

// Parity table of the Bayer cell: channel index of row 0 col 0, row 0 col 1, row 1 col 0, row 1 col 1.
constexpr int kBayerCell[4][4] = {{1, 0, 2, 3}, {0, 1, 3, 2}, {2, 3, 1, 0}, {3, 2, 0, 1}};

}  // namespace

// Returns the first row as bytes, or null for an image without a buffer. The passes above add row
// offsets to the result without testing it, so they need an image that has one.
unsigned char* imageData(const CImageLayout2D& image) {
    return image.GetBuffer() != nullptr ? image.GetBuffer()->GetAlignedPointer() : nullptr;
}

int CFltGainOffsetKnee::BayerCellChannel(int parity, int row, int column) {
    // Values outside 0..3 never reach here from an image; they take the cell of parity 0.
    const int p = parity >= 0 && parity < 4 ? parity : 0;
    // Only the lowest bit of row and column counts, so image coordinates work as well as cell
    // coordinates: parity 0, row 3, column 2 reads entry 2 of the first line, which is channel 2.
    return kBayerCell[p][2 * (row & 1) + (column & 1)];
}

// Adds one offset to n samples per row, whatever channel they belong to. The primitives work on
// single samples here, so there is no tail.
void CFltGainOffsetKnee::ApplyOffset_8u_C1(int value, Ipp8u* data, int n, int rows, int pitch) {
    constexpr const char* where = "kz::CFltGainOffsetKnee::ApplyOffset_8u_C1";
    if (value == 0)
        return;
    // The primitives take an unsigned amount, so the sign only selects add or subtract below. An
    // offset of 300 acts like 255, which already saturates any 8-bit sample.
    const Ipp8u amount = Ipp8u(std::min<int64_t>(value > 0 ? value : -int64_t(value), 255));
    runRowBlocks(n, rows, [&](int32_t first, int32_t count) {
        if (count <= 0)
            return;
        Ipp8u* block = rowAt(data, pitch, first);
        if (value > 0) {
            check(ippiAddC_8u_C1IRSfs(amount, block, pitch, {n, count}, kScaleExact), where,
                  "ippiAddC_8u_C1IRSfs");
        } else {
            check(ippiSubC_8u_C1IRSfs(amount, block, pitch, {n, count}, kScaleExact), where,
                  "ippiSubC_8u_C1IRSfs");
        }
    });
}

void CFltGainOffsetKnee::ApplyOffset_16u_C1(int value, Ipp16u* data, int n, int rows, int pitch,
                                            int maxValue) {
    constexpr const char* where = "kz::CFltGainOffsetKnee::ApplyOffset_16u_C1";
    if (value == 0)
        return;
    const Ipp16u amount = Ipp16u(std::min<int64_t>(value > 0 ? value : -int64_t(value), 65535));
    runRowBlocks(n, rows, [&](int32_t first, int32_t count) {
        if (count <= 0)
            return;
        Ipp16u* block = rowAt(data, pitch, first);
        if (value > 0) {
            check(ippiAddC_16u_C1IRSfs(amount, block, pitch, {n, count}, kScaleExact), where,
                  "ippiAddC_16u_C1IRSfs");
            // Only the add branch needs this: at full 16-bit range the primitive saturates by
            // itself, and with a smaller maxValue the sum can pass it without reaching 65535.
            if (maxValue != 65535) {
                check(ippiThreshold_GT_16u_C1IR(block, pitch, {n, count}, Ipp16u(maxValue)), where,
                      "ippiThreshold_GT_16u_C1IR");
            }
        } else {
            check(ippiSubC_16u_C1IRSfs(amount, block, pitch, {n, count}, kScaleExact), where,
                  "ippiSubC_16u_C1IRSfs");
        }
    });
}

// The values are in the order of the samples in memory, not by colour. With {10, 0, -10} the add
// pass raises the first sample of a pixel and the subtract pass then lowers the third.
void CFltGainOffsetKnee::ApplyOffset_8u_C3(const int values[3], CImageLayout2D& image, AddC3Fn8 add,
                                           AddC3Fn8 sub) {
    constexpr const char* where = "kz::CFltGainOffsetKnee::ApplyOffset_8u_C3";
    const OffsetVectors<Ipp8u, 3> vectors(values);
    const int width = image.GetWidth();
    const int pitch = image.GetLinePitch(0);
    Ipp8u* data = imageData(image);
    if (vectors.anyAdd) {
        runRowBlocks(width, image.GetHeight(), [&](int32_t first, int32_t count) {
            if (count <= 0)
                return;
            check(add(vectors.add, rowAt(data, pitch, first), pitch, {width, count}, kScaleExact), where,
                  "pAddFunc");
        });
    }
    if (vectors.anySub) {
        runRowBlocks(width, image.GetHeight(), [&](int32_t first, int32_t count) {
            if (count <= 0)
                return;
            check(sub(vectors.sub, rowAt(data, pitch, first), pitch, {width, count}, kScaleExact), where,
                  "pSubFunc");
        });
    }
}

// Works like the 8-bit form, with values in memory order, but limits the sums to the bit depth of
// channel 0 when that is below 16.
void CFltGainOffsetKnee::ApplyOffset_16u_C3(const int values[3], CImageLayout2D& image) {
    constexpr const char* where = "kz::CFltGainOffsetKnee::ApplyOffset_16u_C3";
    const OffsetVectors<Ipp16u, 3> vectors(values);
    const int width = image.GetWidth();
    const int pitch = image.GetLinePitch(0);
    const Ipp16u maxValue = Ipp16u(maxOf(image));
    const Ipp16u thresholds[3] = {maxValue, maxValue, maxValue};
    const bool clamp = image.GetChannelBitDepth(0) < 16;
    Ipp16u* data = reinterpret_cast<Ipp16u*>(imageData(image));
    if (vectors.anyAdd) {
        runRowBlocks(width, image.GetHeight(), [&](int32_t first, int32_t count) {
            if (count <= 0)
                return;
            Ipp16u* block = rowAt(data, pitch, first);
            check(ippiAddC_16u_C3IRSfs(vectors.add, block, pitch, {width, count}, kScaleExact), where,
                  "ippiAddC_16u_C3IRSfs");
            // Done block by block right after the add, while the rows still belong to this block;
            // the same limit serves the three channels.
            if (clamp) {
                check(ippiThreshold_GT_16u_C3IR(block, pitch, {width, count}, thresholds), where,
                      "ippiThreshold_GT_16u_C3IR");
            }
        });
    }
    if (vectors.anySub) {
        runRowBlocks(width, image.GetHeight(), [&](int32_t first, int32_t count) {
            if (count <= 0)
                return;
            check(ippiSubC_16u_C3IRSfs(vectors.sub, rowAt(data, pitch, first), pitch, {width, count},
                                       kScaleExact),
                  where, "ippiSubC_16u_C3IRSfs");
        });
    }
}

// n is the number of samples per row, so single-channel rows can be passed too, with the four
// values then repeating along the row. The limit 255 gives the tail loop the same saturation as
// the primitive.
void CFltGainOffsetKnee::ApplyOffset_8u_C4(const int values[4], Ipp8u* data, int n, int rows, int pitch) {
    fourSampleOffset<Ipp8u>(
        {"kz::CFltGainOffsetKnee::ApplyOffset_8u_C4", "ippiAddC_8u_C4IRSfs", "ippiSubC_8u_C4IRSfs", ""},
        values, data, n, rows, pitch, 255);
}

// maxValue limits both the grouped samples and the tail after an add; 65535 leaves the limiting to
// saturation.
void CFltGainOffsetKnee::ApplyOffset_16u_C4(const int values[4], Ipp16u* data, int n, int rows, int pitch,
                                            int maxValue) {
    fourSampleOffset<Ipp16u>({"kz::CFltGainOffsetKnee::ApplyOffset_16u_C4", "ippiAddC_16u_C4IRSfs",
                              "ippiSubC_16u_C4IRSfs", "ippiThreshold_GT_16u_C1IR"},
                             values, data, n, rows, pitch, maxValue);
}

void CFltGainOffsetKnee::ApplyOffset_8u_C4_Bayer_2Channels(const int offsets[4], CImageLayout2D& image,
                                                           int parity, int rowOffset, bool even) {
    bayerOffsetPass<Ipp8u>({"kz::CFltGainOffsetKnee::ApplyOffset_8u_C4_Bayer_2Channels",
                            "ippiAddC_8u_C4IRSfs", "ippiSubC_8u_C4IRSfs", ""},
                           offsets, image, parity, rowOffset, even);
}

void CFltGainOffsetKnee::ApplyOffset_16u_C4_Bayer_2Channels(const int offsets[4], CImageLayout2D& image,
                                                            int parity, int rowOffset, bool even) {
    bayerOffsetPass<Ipp16u>({"kz::CFltGainOffsetKnee::ApplyOffset_16u_C4_Bayer_2Channels",
                             "ippiAddC_16u_C4IRSfs", "ippiSubC_16u_C4IRSfs", "ippiThreshold_GT_16u_C1IR"},
                            offsets, image, parity, rowOffset, even);
}

void CFltGainOffsetKnee::ApplyGain_T_C4(const double gains[4], Ipp8u* data, int n, int rows, int pitch,
                                        int maxValue, MulC4Fn8 mul, ThreshFn8 thresh) {
    const Ipp8u m[kGroup] = {multiplierOf<Ipp8u>(gains[0]), multiplierOf<Ipp8u>(gains[1]),
                             multiplierOf<Ipp8u>(gains[2]), multiplierOf<Ipp8u>(gains[3])};
    // The decision is made on the converted multipliers, since these are what the primitive would
    // apply; four times 16 would change nothing.
    if (std::all_of(m, m + kGroup, [](Ipp8u v) { return v == kUnitGain; }))
        return;
    fourSampleGain<Ipp8u>("kz::CFltGainOffsetKnee::ApplyGain_T_C4", m, data, n, rows, pitch, maxValue, mul,
                          thresh);
}

void CFltGainOffsetKnee::ApplyGain_T_C4(const double gains[4], Ipp16u* data, int n, int rows, int pitch,
                                        int maxValue, MulC4Fn16 mul, ThreshFn16 thresh) {
    const Ipp16u m[kGroup] = {multiplierOf<Ipp16u>(gains[0]), multiplierOf<Ipp16u>(gains[1]),
                              multiplierOf<Ipp16u>(gains[2]), multiplierOf<Ipp16u>(gains[3])};
    if (std::all_of(m, m + kGroup, [](Ipp16u v) { return v == kUnitGain; }))
        return;
    fourSampleGain<Ipp16u>("kz::CFltGainOffsetKnee::ApplyGain_T_C4", m, data, n, rows, pitch, maxValue, mul,
                           thresh);
}

void CFltGainOffsetKnee::ApplyGain_T_C4_Bayer_2Channels(CImageLayout2D& image, int parity,
                                                        const double gains[4], int rowOffset, bool even,
                                                        MulC4Fn8 mul, ThreshFn8 thresh) {
    bayerGainPass<Ipp8u>(image, parity, gains, rowOffset, even, mul, thresh);
}

void CFltGainOffsetKnee::ApplyGain_T_C4_Bayer_2Channels(CImageLayout2D& image, int parity,
                                                        const double gains[4], int rowOffset, bool even,
                                                        MulC4Fn16 mul, ThreshFn16 thresh) {
    bayerGainPass<Ipp16u>(image, parity, gains, rowOffset, even, mul, thresh);
}

void CFltGainOffsetKnee::Process_8u_Cx_Data(CImageLayout2D& image, AddC3Fn8 add, AddC3Fn8 mul, AddC3Fn8 sub,
                                            const int positions[3], int master, const int offsets[3]) const {
    constexpr const char* where = "kz::CFltGainOffsetKnee::Process_8u_Cx_Data";
    const int masters[3] = {master, master, master};
    ApplyOffset_8u_C3(masters, image, add, sub);
    if (m_channelGains[0] != 1.0 || m_channelGains[1] != 1.0 || m_channelGains[2] != 1.0) {
        Ipp8u m[3] = {};
        // positions[i] is the place of channel i within a pixel in memory, so {2, 1, 0} puts the
        // first gain on the third sample. It has to be a permutation of 0 to 2; a place left out
        // would keep the multiplier 0 and turn that channel black.
        for (int i = 0; i < 3; ++i)
            m[positions[i]] = multiplierOf<Ipp8u>(m_channelGains[i]);
        const int width = image.GetWidth();
        const int pitch = image.GetLinePitch(0);
        Ipp8u* data = imageData(image);
        runRowBlocks(width, image.GetHeight(), [&](int32_t first, int32_t count) {
            if (count <= 0)
                return;
            check(mul(m, rowAt(data, pitch, first), pitch, {width, count}, kScaleGain), where, "pMulFunc");
        });
    }
    int placed[3] = {};
    // The channel offsets need the same reordering as the gains, because ApplyOffset_8u_C3 expects
    // memory order; the master offset is equal in the three places and needs none.
    for (int i = 0; i < 3; ++i)
        placed[positions[i]] = offsets[i];
    ApplyOffset_8u_C3(placed, image, add, sub);
}

// The 16-bit form of the same three stages in the same order, with the limit of the image's bit
// depth enforced after the stages that can raise a sample.
void CFltGainOffsetKnee::Process_16u_C3_Data(CImageLayout2D& image, const int positions[3], int master,
                                             const int offsets[3]) const {
    constexpr const char* where = "kz::CFltGainOffsetKnee::Process_16u_C3_Data";
    const int masters[3] = {master, master, master};
    ApplyOffset_16u_C3(masters, image);
    if (m_channelGains[0] != 1.0 || m_channelGains[1] != 1.0 || m_channelGains[2] != 1.0) {
        Ipp16u m[3] = {};
        for (int i = 0; i < 3; ++i)
            m[positions[i]] = multiplierOf<Ipp16u>(m_channelGains[i]);
        // Gains of at most 1.0 cannot lift a sample above the limit, so the threshold is then
        // skipped. With 12 bits, 3000 times 1.5 gives 4500 and is cut to 4095 before the channel
        // offsets are applied.
        const bool clamp = image.GetChannelBitDepth(0) < 16 &&
                           (m_channelGains[0] > 1.0 || m_channelGains[1] > 1.0 || m_channelGains[2] > 1.0);
        const Ipp16u maxValue = Ipp16u(maxOf(image));
        const Ipp16u thresholds[3] = {maxValue, maxValue, maxValue};
        const int width = image.GetWidth();
        const int pitch = image.GetLinePitch(0);
        Ipp16u* data = reinterpret_cast<Ipp16u*>(imageData(image));
        runRowBlocks(width, image.GetHeight(), [&](int32_t first, int32_t count) {
            if (count <= 0)
                return;
            Ipp16u* block = rowAt(data, pitch, first);
            check(ippiMulC_16u_C3IRSfs(m, block, pitch, {width, count}, kScaleGain), where,
                  "ippiMulC_16u_C3IRSfs");
            if (clamp) {
                check(ippiThreshold_GT_16u_C3IR(block, pitch, {width, count}, thresholds), where,
                      "ippiThreshold_GT_16u_C3IR");
            }
        });
    }
    // Reorders the offsets to memory order, as was done for the multipliers.
    int placed[3] = {};
    for (int i = 0; i < 3; ++i)
        placed[positions[i]] = offsets[i];
    ApplyOffset_16u_C3(placed, image);
}

// Two calls cover the image: the even rows from the start of the data and the odd rows from one
// line pitch further on. They share no row, so their order does not affect the result.
void applyBayerGains8u(CImageLayout2D& image, int parity, const double gains[4]) {
    CFltGainOffsetKnee::ApplyGain_T_C4_Bayer_2Channels(image, parity, gains, 0, true, ippiMulC_8u_C4IRSfs,
                                                       ippiThreshold_GT_8u_C1IR);
    CFltGainOffsetKnee::ApplyGain_T_C4_Bayer_2Channels(image, parity, gains, image.GetLinePitch(0), false,
                                                       ippiMulC_8u_C4IRSfs, ippiThreshold_GT_8u_C1IR);
}

// Same split for 16-bit storage. Here the threshold takes effect when the bit depth is below 16
// and a multiplier of the row set exceeds the unit gain.
void applyBayerGains16u(CImageLayout2D& image, int parity, const double gains[4]) {
    CFltGainOffsetKnee::ApplyGain_T_C4_Bayer_2Channels(image, parity, gains, 0, true, ippiMulC_16u_C4IRSfs,
                                                       ippiThreshold_GT_16u_C1IR);
    CFltGainOffsetKnee::ApplyGain_T_C4_Bayer_2Channels(image, parity, gains, image.GetLinePitch(0), false,
                                                       ippiMulC_16u_C4IRSfs, ippiThreshold_GT_16u_C1IR);
}

}  // namespace kz
