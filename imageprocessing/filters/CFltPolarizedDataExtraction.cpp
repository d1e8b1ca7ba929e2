/*
 * Regroups or evaluates the repeating pixel windows of a mono image: it sorts window positions
 * into sub-images, reduces a window to one pixel, or computes degree, angle or pseudo-colour from
 * 2 x 2 cells. DoExecute sizes and installs the output and picks the sample type; Rearrange then
 * runs the loop of the current mode, so OutputSize and Rearrange must agree on the layout. Linear
 * interpolation and pseudo-colour branch off into methods of their own, the latter using the work
 * layout for an intermediate image. Degree and angle have AVX2 forms that must give the same
 * samples as the scalar ones, which finish the rows.
 */
#include "imageprocessing/filters/CFltPolarizedDataExtraction.h"

#include "driver/Buffer.h"
#include "driver/BufferInstallationScope.h"
#include "driver/CDriver.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/MonoFormats.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "platform/ipp/ippiColor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kDoExecute = "kz::CFltPolarizedDataExtraction::DoExecute";
constexpr const char* kRearrange = "kz::CFltPolarizedDataExtraction::Rearrange";
constexpr int kLinearPositions = 4;  // the positions of a 2 x 2 cell
constexpr double kByteMax = 255.0;   // the largest sample of the 8-bit pseudo-colour output

// The layout must have a buffer; there is no null test here.
unsigned char* dataOf(const CImageLayout2D& image) {
    return image.GetBuffer()->GetAlignedPointer();
}

template <typename T>
const T* rowOf(const CImageLayout2D& image, int y) {
    // The row is widened before the multiplication, so the byte offset into a large image does not
    // overflow an int.
    return reinterpret_cast<const T*>(dataOf(image) + ptrdiff_t(y) * image.GetLinePitch(0));
}

// The layout is const but its pixels are not: a const layout refers to a buffer that may still be
// written.
template <typename T>
T* mutableRowOf(const CImageLayout2D& image, int y) {
    return reinterpret_cast<T*>(dataOf(image) + ptrdiff_t(y) * image.GetLinePitch(0));
}

template <typename T, int Step>
void gatherFixed(const T* source, T* destination, int count) {
    for (int x = 0; x < count; ++x) {
        destination[x] = source[x * Step];
    }
}

// destination[x] = source[x * step]; the window widths of the stage get loops the compiler can vectorise.
template <typename T>
void gather(const T* source, int step, T* destination, int count) {
    switch (step) {
        case 1:
            // Adjacent samples need no picking. memcpy requires that source and destination do not
            // overlap.
            std::memcpy(destination, source, size_t(count) * sizeof(T));
            break;
        case 2:
            gatherFixed<T, 2>(source, destination, count);
            break;
        case 3:
            gatherFixed<T, 3>(source, destination, count);
            break;
        case 4:
            gatherFixed<T, 4>(source, destination, count);
            break;
        default:
            for (int x = 0; x < count; ++x) {
                destination[x] = source[ptrdiff_t(x) * step];
            }
            break;
    }
}

// Accepts a count of 0 or less, so callers can pass a difference of positions as it is. Without
// the test a negative count would turn into a huge size_t.
template <typename T>
void zeroSamples(T* destination, int count) {
    if (count > 0) {
        std::memset(destination, 0, size_t(count) * sizeof(T));
    }
}

// Clears from firstRow to the end of the image; a firstRow at or beyond the height clears nothing,
// so callers need not test whether rows are left over.
template <typename T>
void zeroRows(const CImageLayout2D& image, int firstRow) {
    for (int y = std::max(firstRow, 0); y < image.GetHeight(); ++y) {
        zeroSamples(mutableRowOf<T>(image, y), image.GetWidth());
    }
}

// acos(0) is pi / 2.
const double kPi = 2.0 * std::acos(0.0);

// Truncates and keeps the low eight bits, so it wraps instead of clamping: 300.7 becomes 300 and
// then 44, and -51.0 becomes 205.
uint8_t lowByte(double value) {
    return uint8_t(int(value) & 0xFF);
}

// One row of InterpolateChannel. Column and row cases as the position of the sample relative to the chosen
// cell position: 0 own, 1 other column, 2 other row, 3 diagonal; missing neighbours at the borders are left
// out of the averages.
template <typename T>
void interpolateRow(const CImageLayout2D& input, T* d, int width, int height, int y, uint32_t columnParity,
                    uint32_t rowParity) {
    // A null neighbour row marks the image border. With a height of at least 2, no more than one
    // of the two is null, which the cases below rely on.
    const T* cur = rowOf<T>(input, y);
    const T* up = y > 0 ? rowOf<T>(input, y - 1) : nullptr;
    const T* down = y < height - 1 ? rowOf<T>(input, y + 1) : nullptr;
    const int columnBit = columnParity != 0 ? 1 : 0;
    // Contributes 0 or 2 and the column bit 0 or 1, so their sum numbers the four cases. For
    // column parity 1 and row parity 0, the sample at x = 0, y = 1 has column bit 1 and row case
    // 2, which gives case 3, the diagonal.
    const int rowCase = 2 * ((y & 1) ^ int(rowParity & 1));
    const int last = width - 1;
    for (int x = 0; x < width; ++x) {
        const int c = (columnBit ^ (x & 1)) + rowCase;
        int v = 0;
        switch (c) {
            case 0:
                v = cur[x];
                break;
            case 1:
                // The sum is formed in int, so 16-bit samples do not overflow, and the shift
                // truncates: 10 and 13 give 11. At a border the one neighbour is taken as it is,
                // which needs a width of at least 2.
                v = x == 0 ? cur[x + 1] : x == last ? cur[x - 1] : (cur[x - 1] + cur[x + 1]) >> 1;
                break;
            case 2:
                v = !up ? down[x] : !down ? up[x] : (up[x] + down[x]) >> 1;
                break;
            default: {
                // In the first or last row just one neighbour row exists; its diagonal samples are
                // used alone.
                const T* only = !up ? down : !down ? up : nullptr;
                if (only) {
                    v = x == 0 ? only[x + 1] : x == last ? only[x - 1] : (only[x - 1] + only[x + 1]) >> 1;
                } else if (x == 0) {
                    v = (up[x + 1] + down[x + 1]) >> 1;
                } else if (x == last) {
                    v = (up[x - 1] + down[x - 1]) >> 1;
                } else {
                    // Away from the borders, the four diagonal neighbours carry equal weight.
                    v = (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) >> 2;
                }
                break;
            }
        }
        d[x] = T(v);
    }
}

// The degree of one 2 x 2 cell: |(s1, s2)| / s0 of the cell's differences, clamped to 1 and scaled to M.
template <typename T>
T degreeOfCell(int tl, int tr, int bl, int br, double M) {
    // With tl = 100, br = 300 and tr = bl = 250, s0 is 400, s1 is 200 and s2 is 0. The degree is
    // then 0.5, and M = 255 gives 127.5, truncated to 127. As samples are not negative, s0 = 0
    // means that tl and br are both 0, so s2 alone decides between M and 0, and the division by
    // zero is avoided.
    const int s0 = tl + br, s1 = br - tl, s2 = tr - bl;
    if (s0 == 0)
        return T(s2 != 0 ? M : 0);
    return T(int(M * std::min(std::sqrt(double(s1) * s1 + double(s2) * s2) / s0, 1.0)));
}

// The angle of one cell's differences, from -pi to pi mapped onto 0..M.
template <typename T>
T angleOfCell(int tl, int tr, int bl, int br, double M) {
    // An angle of 0 lands in the middle of the range: with M = 255 it gives 127. This holds for an
    // all-zero cell too, since atan2(0, 0) is 0. With s1 < 0 and s2 = 0 the angle is pi and the
    // result M.
    const int s1 = br - tl, s2 = tr - bl;
    return T(int((std::atan2(double(s2), double(s1)) + kPi) / (2.0 * kPi) * M));
}

#if defined(__x86_64__)
// Enables AVX2 for the marked functions alone, so the rest of the code still runs on processors
// without it. These functions may therefore be entered only after useAvx2Cells has returned true.
#define KZ_TARGET_AVX2 __attribute__((target("avx2")))

// The processor is asked once; later calls return the stored answer.
bool useAvx2Cells() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// Eight samples of a row as 32-bit lanes, the even ones (left of each cell) in the low half.
template <typename T>
KZ_TARGET_AVX2 inline __m256i cellPairs(const T* row) {
    // Reads exactly eight samples, that is 8 or 16 bytes, with no alignment needed. The caller
    // must have four whole cells left in the row.
    __m256i wide;
    if constexpr (sizeof(T) == 1)
        wide = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)));
    else
        wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    return _mm256_permutevar8x32_epi32(wide, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// Four results of 0..M in 32-bit lanes stored as samples.
template <typename T>
KZ_TARGET_AVX2 inline void storeCells(T* d, __m128i v) {
    // Writes exactly four samples, so nothing behind the last cell of a row is touched. The
    // packing saturates, which leaves results of 0..M unchanged.
    const __m128i packed = _mm_packus_epi32(v, v);
    if constexpr (sizeof(T) == 1) {
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(packed, packed));
        std::memcpy(d, &bytes, sizeof bytes);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), packed);
    }
}

// Four cells in double lanes: the square root and the division are correctly rounded in each lane as in
// the scalar form, and the products and the sum are separately rounded (no FMA is enabled), so every cell
// gives the scalar form's result.
template <typename T>
KZ_TARGET_AVX2 inline void degreeOfFourCells(const T* top, const T* bottom, T* d, double M) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256i t = cellPairs(top), b = cellPairs(bottom);
    const __m128i tl = _mm256_castsi256_si128(t), tr = _mm256_extracti128_si256(t, 1);
    const __m128i bl = _mm256_castsi256_si128(b), br = _mm256_extracti128_si256(b, 1);
    // Samples of at most 16 bits keep these sums and differences within 18 signed bits, so the
    // conversions to double below are exact.
    const __m128i s0 = _mm_add_epi32(tl, br), s1 = _mm_sub_epi32(br, tl), s2 = _mm_sub_epi32(tr, bl);
    const __m256d f1 = _mm256_cvtepi32_pd(s1), f2 = _mm256_cvtepi32_pd(s2);
    const __m256d norm = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(f1, f1), _mm256_mul_pd(f2, f2)));
    // min(q, 1) of the scalar form: the constant where it is below q.
    const __m256d q = _mm256_div_pd(norm, _mm256_cvtepi32_pd(s0));
    // In a dark cell q is infinite or NaN. The ordered comparison leaves a NaN in place, which
    // does no harm as the last blend replaces that lane.
    const __m256d degree = _mm256_blendv_pd(q, one, _mm256_cmp_pd(one, q, _CMP_LT_OQ));
    const __m128i v = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_set1_pd(M), degree));
    // Dark cells: M where s2 is not 0, else 0.
    const __m128i zero = _mm_setzero_si128();
    const __m128i darkValue = _mm_andnot_si128(_mm_cmpeq_epi32(s2, zero), _mm_set1_epi32(int(M)));
    storeCells(d, _mm_blendv_epi8(v, darkValue, _mm_cmpeq_epi32(s0, zero)));
}

// The largest 10-bit sample. The doubt margin grows with the value: about 0.001 of a sample at
// 1023 but 0.066 at 65535, and one doubtful lane out of eight sends the whole group to the slower
// form.
constexpr double kFloatDegreeMax = 1023.0;

// Eight cells a step in float lanes, whose square root and division take half the time of the double
// ones. The float value of M |(s1, s2)| / s0 lies within 3.2e-7 of it relatively; where a whole sample
// lies within 1e-6 of it (near a clamped 1 among them), the four-cell double form gives the results, so
// they stay the scalar form's. Returns the cells done.
template <typename T>
KZ_TARGET_AVX2 int degreeRowAvx2(const T* top, const T* bottom, T* d, int cells, double M) {
    const __m256 maxValue = _mm256_set1_ps(float(M));
    const __m256 tolerance = _mm256_set1_ps(1e-6f);
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    // Beyond 10 bits the margin catches too many groups for the float lanes to gain.
    const int floatCells = M <= kFloatDegreeMax ? cells : 0;
    for (; x + 8 <= floatCells; x += 8) {
        // Eight cells span sixteen samples per row, so two loads are needed: the first covers
        // cells x to x + 3, the second x + 4 to x + 7.
        const __m256i t0 = cellPairs(top + 2 * x), t1 = cellPairs(top + 2 * x + 8);
        const __m256i b0 = cellPairs(bottom + 2 * x), b1 = cellPairs(bottom + 2 * x + 8);
        // 0x20 joins the two low halves, the left samples of eight cells in order; 0x31 joins the
        // two high halves, the right samples.
        const __m256i tl = _mm256_permute2x128_si256(t0, t1, 0x20),
                      tr = _mm256_permute2x128_si256(t0, t1, 0x31);
        const __m256i bl = _mm256_permute2x128_si256(b0, b1, 0x20),
                      br = _mm256_permute2x128_si256(b0, b1, 0x31);
        const __m256i s0 = _mm256_add_epi32(tl, br), s2 = _mm256_sub_epi32(tr, bl);
        // These integers stay below 2^24, so they convert to float without rounding; the error
        // starts with the squares.
        const __m256 f1 = _mm256_cvtepi32_ps(_mm256_sub_epi32(br, tl)), f2 = _mm256_cvtepi32_ps(s2);
        const __m256 norm = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(f1, f1), _mm256_mul_ps(f2, f2)));
        const __m256 y = _mm256_mul_ps(_mm256_div_ps(norm, _mm256_cvtepi32_ps(s0)), maxValue);
        const __m256 margin = _mm256_mul_ps(y, tolerance);
        // If y less and y plus the margin have the same whole part, the rounding error cannot
        // change the truncated result. For y = 127.5 both give 127. For y = 127.00005 the margin
        // is about 0.000127, the floors are 126 and 127, and the lane is in doubt.
        const __m256 below = _mm256_floor_ps(_mm256_sub_ps(y, margin));
        const __m256 above = _mm256_floor_ps(_mm256_add_ps(y, margin));
        const __m256i dark = _mm256_cmpeq_epi32(s0, zero);
        // Certain: one whole sample on both sides, or M or more (the clamp); dark cells apart.
        const __m256 certain = _mm256_or_ps(
            _mm256_or_ps(_mm256_cmp_ps(below, above, _CMP_EQ_OQ), _mm256_cmp_ps(below, maxValue, _CMP_GE_OQ)),
            _mm256_castsi256_ps(dark));
        // A single doubtful lane sends the eight cells through the double form. The loop still
        // advances by eight, as both calls together write the same cells.
        if (_mm256_movemask_ps(certain) != 0xFF) {
            degreeOfFourCells(top + 2 * x, bottom + 2 * x, d + x, M);
            degreeOfFourCells(top + 2 * x + 8, bottom + 2 * x + 8, d + x + 4, M);
            continue;
        }
        // Clamps after scaling, which equals the scalar form's clamp of the degree to 1 before it.
        // Dark lanes hold no meaningful value yet and are replaced next.
        __m256i v = _mm256_cvttps_epi32(_mm256_min_ps(below, maxValue));
        const __m256i darkValue =
            _mm256_andnot_si256(_mm256_cmpeq_epi32(s2, zero), _mm256_set1_epi32(int(M)));
        v = _mm256_blendv_epi8(v, darkValue, dark);
        storeCells(d + x, _mm256_castsi256_si128(v));
        storeCells(d + x + 4, _mm256_extracti128_si256(v, 1));
    }
    // Takes over the last four to seven cells, or the whole row when M is above the float limit.
    // At most three cells remain for the scalar form.
    for (; x + 4 <= cells; x += 4)
        degreeOfFourCells(top + 2 * x, bottom + 2 * x, d + x, M);
    return x;
}

// atan(t) for 0 <= t <= 1: t is moved by k pi / 8 (k = 0, 1, 2) into |u| <= tan(pi / 16), where the
// series to u^13 / 13 leaves at most u^15 / 15 < 2.1e-12 out.
KZ_TARGET_AVX2 inline __m256d atanUnit(__m256d t) {
    // Uses atan(t) = atan(c) + atan((t - c) / (1 + t c)). For t = 0.5 the centre c is tan(pi / 8)
    // = 0.4142, so u = 0.0858 / 1.2071 = 0.0711; its arctangent 0.0709 plus pi / 8 = 0.3927 gives
    // 0.4636.
    const double tan1 = std::tan(kPi / 16), tan3 = std::tan(3 * kPi / 16);
    const __m256d one = _mm256_set1_pd(1.0);
    // A t above the upper bound passes both comparisons, so the blend for the third centre has to
    // be the outer one.
    const __m256d second = _mm256_cmp_pd(t, _mm256_set1_pd(tan1), _CMP_GT_OQ);
    const __m256d third = _mm256_cmp_pd(t, _mm256_set1_pd(tan3), _CMP_GT_OQ);
    // The centre of t's eighth: its tangent and its angle.
    const __m256d c = _mm256_blendv_pd(
        _mm256_blendv_pd(_mm256_setzero_pd(), _mm256_set1_pd(std::tan(kPi / 8)), second), one, third);
    // The base angle is taken back from the tangent used as the centre, so angle and centre match
    // even after the tangent was rounded.
    const __m256d base = _mm256_blendv_pd(
        _mm256_blendv_pd(_mm256_setzero_pd(), _mm256_set1_pd(std::atan(std::tan(kPi / 8))), second),
        _mm256_set1_pd(kPi / 4), third);
    const __m256d u = _mm256_div_pd(_mm256_sub_pd(t, c), _mm256_add_pd(one, _mm256_mul_pd(t, c)));
    const __m256d u2 = _mm256_mul_pd(u, u);
    __m256d p = _mm256_set1_pd(1.0 / 13);
    // Horner's scheme from the highest term down; with the final multiplication by u it yields u -
    // u^3 / 3 + u^5 / 5 and so on up to u^13 / 13. k / 2 counts the terms, and odd counts are
    // negative: k = 11 gives -1 / 11, k = 9 gives 1 / 9.
    for (int k = 11; k >= 1; k -= 2) {
        const double term = (k / 2) % 2 == 0 ? 1.0 / k : -1.0 / k;
        p = _mm256_add_pd(_mm256_set1_pd(term), _mm256_mul_pd(u2, p));
    }
    return _mm256_add_pd(base, _mm256_mul_pd(u, p));
}

// Four cells a step: the angle from the series above is within 2.2e-12 of the exact one, as the library's
// atan2 is within an ulp, so the mapped value y lies within M * 4e-13 of the scalar form's. Where a whole
// sample lies within M * 1e-11 of y, the group takes the scalar form, so the results stay the scalar
// form's. Returns the cells done.
template <typename T>
KZ_TARGET_AVX2 int angleRowAvx2(const T* top, const T* bottom, T* d, int cells, double M) {
    const __m256d pi = _mm256_set1_pd(kPi), halfPi = _mm256_set1_pd(kPi / 2);
    const __m256d twoPi = _mm256_set1_pd(2.0 * kPi), maxValue = _mm256_set1_pd(M);
    const __m256d margin = _mm256_set1_pd(M * 1e-11);
    const __m256d zero = _mm256_setzero_pd(), sign = _mm256_set1_pd(-0.0);
    int x = 0;
    for (; x + 4 <= cells; x += 4) {
        const __m256i t = cellPairs(top + 2 * x), b = cellPairs(bottom + 2 * x);
        const __m128i s1 = _mm_sub_epi32(_mm256_extracti128_si256(b, 1), _mm256_castsi256_si128(t));
        const __m128i s2 = _mm_sub_epi32(_mm256_extracti128_si256(t, 1), _mm256_castsi256_si128(b));
        const __m256d f1 = _mm256_cvtepi32_pd(s1), f2 = _mm256_cvtepi32_pd(s2);
        // Clearing the sign bit gives the absolute value. The smaller over the larger magnitude
        // then lies in 0..1, the range that atanUnit accepts.
        const __m256d a1 = _mm256_andnot_pd(sign, f1), a2 = _mm256_andnot_pd(sign, f2);
        const __m256d lo = _mm256_min_pd(a1, a2), hi = _mm256_max_pd(a1, a2);
        // A dark cell (both 0) takes t = 0, the angle 0 of atan2(0, 0).
        const __m256d ratio = _mm256_div_pd(lo, _mm256_max_pd(hi, _mm256_set1_pd(1.0)));
        __m256d angle = atanUnit(ratio);
        // Unfolds the angle from the first eighth of the circle to the whole of it, and the order
        // of the three steps matters. For s1 = -1 and s2 = -2 the ratio 0.5 gives 0.4636; the swap
        // makes it 1.1071, the negative s1 makes it 2.0344 and the negative s2 makes it -2.0344,
        // which is atan2(-2, -1).
        angle = _mm256_blendv_pd(angle, _mm256_sub_pd(halfPi, angle), _mm256_cmp_pd(a2, a1, _CMP_GT_OQ));
        angle = _mm256_blendv_pd(angle, _mm256_sub_pd(pi, angle), _mm256_cmp_pd(f1, zero, _CMP_LT_OQ));
        angle = _mm256_blendv_pd(angle, _mm256_sub_pd(zero, angle), _mm256_cmp_pd(f2, zero, _CMP_LT_OQ));
        const __m256d y = _mm256_mul_pd(_mm256_div_pd(_mm256_add_pd(angle, pi), twoPi), maxValue);
        const __m256d below = _mm256_floor_pd(_mm256_sub_pd(y, margin));
        const __m256d above = _mm256_floor_pd(_mm256_add_pd(y, margin));
        // Values next to 0 or M are caught as well: for y = 0 the lower floor is -1 and the upper
        // one 0, so the scalar form decides and no -1 reaches the store.
        if (_mm256_movemask_pd(_mm256_cmp_pd(below, above, _CMP_NEQ_OQ)) != 0) {
            for (int i = x; i < x + 4; ++i)
                d[i] = angleOfCell<T>(top[2 * i], top[2 * i + 1], bottom[2 * i], bottom[2 * i + 1], M);
            continue;
        }
        // Both floors are equal here, so the lower one is already the truncated y.
        storeCells(d + x, _mm256_cvttpd_epi32(below));
    }
    return x;
}
#undef KZ_TARGET_AVX2
#endif

// The cells of a row that the vector forms do; the scalar forms finish the row.
template <typename T>
int vectorCells([[maybe_unused]] bool angle, [[maybe_unused]] const T* top, [[maybe_unused]] const T* bottom,
                [[maybe_unused]] T* d, [[maybe_unused]] int cells, [[maybe_unused]] double M) {
#if defined(__x86_64__)
    // Both forms return a multiple of four that does not exceed cells, and the caller continues at
    // that index. Without AVX2 the 0 below leaves the whole row to the scalar form.
    if (useAvx2Cells())
        return angle ? angleRowAvx2(top, bottom, d, cells, M) : degreeRowAvx2(top, bottom, d, cells, M);
#endif
    return 0;
}

}  // namespace

// The work layout is merely remembered here; PseudoColor installs a buffer into it when that mode
// runs.
CFltPolarizedDataExtraction::CFltPolarizedDataExtraction(CImageLayout2D* workLayout)
    : CFltPixelProcessingBase("PolarizedDataExtraction"), m_workLayout(workLayout) {
    // DoExecute reads Mono8 as one byte per sample and the other formats as two. A format added
    // here has to fit one of these.
    for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16}) {
        AddSupportedInputFormat(format);
    }
}

// Takes the values over unchecked, in the order that GetParameterBlock returns them. The window
// size is tested in DoExecute. A negative column or row turns into a large unsigned number, which
// the plain single extraction cuts to the last column or row of the window.
void CFltPolarizedDataExtraction::SetParameterBlock(const ParameterBlock& block) {
    m_mode = block[0];
    m_interpolation = uint32_t(block[1]);
    m_windowWidth = block[2];
    m_windowHeight = block[3];
    m_column = uint32_t(block[4]);
    m_row = uint32_t(block[5]);
    m_lowerLimit = uint32_t(block[6]);
    m_upperLimit = uint32_t(block[7]);
}

// The order must match SetParameterBlock, so that a block read here and set again restores the
// same state.
CFltPolarizedDataExtraction::ParameterBlock CFltPolarizedDataExtraction::GetParameterBlock() const {
    return {m_mode,         int32_t(m_interpolation), m_windowWidth,        m_windowHeight, int32_t(m_column),
            int32_t(m_row), int32_t(m_lowerLimit),    int32_t(m_upperLimit)};
}

// Expects a window already cut to the image and at least 1 x 1, since it divides by both sizes.
// Divisions truncate, so columns and rows that fill no whole window add nothing to a reduced size.
void CFltPolarizedDataExtraction::OutputSize(int width, int height, int ww, int wh, int& outWidth,
                                             int& outHeight) const {
    const bool linear = m_interpolation == pdeiLinear;
    outWidth = width;
    outHeight = height;
    switch (m_mode) {
        // For 640 x 480 and a 2 x 2 window, the plain form stacks four tiles of 320 x 240 into 320
        // x 960. The linear form stacks four full-size images into 640 x 1920.
        case pdemVertical:
            outWidth = linear ? width : width / ww;
            outHeight = linear ? kLinearPositions * height : height * ww;
            break;
        // The same image gives 1280 x 240 in the plain form, four tiles side by side, and 2560 x
        // 480 in the linear form.
        case pdemHorizontal:
            outWidth = linear ? kLinearPositions * width : width * wh;
            outHeight = linear ? height : height / wh;
            break;
        case pdemExtractSingle:
            outWidth = linear ? width : width / ww;
            outHeight = linear ? height : height / wh;
            break;
        case pdemMinimumValue:
        case pdemMeanValue:
            outWidth = width / ww;
            outHeight = height / wh;
            break;
        // These modes work on 2 x 2 cells whatever the window parameters say; an odd last column
        // or row is dropped, so 641 columns give 320.
        case pdemAngleOfPolarization:
        case pdemDegreeOfPolarization:
        case pdemPseudoColorRepresentation:
            outWidth = width / 2;
            outHeight = height / 2;
            break;
        default:  // 2By2 and modes without a rule keep the size
            break;
    }
}

// Prepares the output and lets Rearrange fill it. The output has to be installed before Rearrange,
// which finds it through the output link, and the input buffer may be released only afterwards.
CImageLayout2D* CFltPolarizedDataExtraction::DoExecute(CDriver& driver, CProcHead& request,
                                                       CImageLayout2D* image) {
    const int outputFormat = monoFormatForBitDepth(image->GetFormat());
    SetOutputFormat(outputFormat);
    const int width = image->GetWidth();
    const int height = image->GetHeight();
    // A window larger than the image shrinks to it. Rearrange repeats this cut, and both must stay
    // alike for its loops to match the installed size.
    const int ww = std::min(m_windowWidth, width);
    const int wh = std::min(m_windowHeight, height);
    // The sizes divide by the window; an empty one cannot be laid out.
    if (ww < 1 || wh < 1) {
        raiseInternalFilterException(
            kDoExecute, formatString("Invalid window size(%dx%d)", int(m_windowWidth), int(m_windowHeight)));
    }
    int outWidth = 0;
    int outHeight = 0;
    OutputSize(width, height, ww, wh, outWidth, outHeight);
    const int format = m_mode == pdemPseudoColorRepresentation ? ibpfRGB888Planar : outputFormat;
    driver.InstallBuffer(request, OutputImageLink(), format, outWidth, outHeight,
                         driver.ImageBuffersDeleteWhenReleased(), 0, 0, 0);
    CImageLayout2D* output = OutputImageLink();
    // If the output link is the input image itself, its attributes are already in place.
    if (output != image) {
        output->Attributes() = image->Attributes();
        // The pseudo-colour output has complete colour planes, so a Bayer parity copied from the
        // input would misdescribe it.
        if (m_mode == pdemPseudoColorRepresentation) {
            output->RemoveAttribute(CImageLayout2D::attrBayerParity);
        }
    }
    if (image->GetFormat() == ibpfMono8) {
        Rearrange<uint8_t>(driver, *image);
    } else {
        Rearrange<uint16_t>(driver, *image);
    }
    // The input is no longer needed once Rearrange has returned. Were input and output one image,
    // releasing it would throw away the result.
    if (output != image) {
        image->ReleaseBuffer();
    }
    return output;
}

// Runs the loop of the current mode, with T matching the sample size of the input. It relies on
// the output having the size that OutputSize gave for the same parameters.
template <typename T>
void CFltPolarizedDataExtraction::Rearrange(CDriver& driver, const CImageLayout2D& input) {
    const int W = input.GetWidth();
    const int H = input.GetHeight();
    const int ww = std::min(m_windowWidth, W);
    const int wh = std::min(m_windowHeight, H);
    CImageLayout2D& output = *OutputImageLink();
    if (W <= 0 || H <= 0 || ww <= 0 || wh <= 0) {
        return;
    }
    // Whole windows only: columns and rows left over at the right and bottom edges are not read by
    // the window loops.
    const int windowColumns = W / ww;
    const int windowRows = H / wh;
    const auto in = [&](int y) { return rowOf<T>(input, y); };
    const auto out = [&](int y) { return mutableRowOf<T>(output, y); };
    const bool rearranging =
        m_mode == pdemVertical || m_mode == pdemHorizontal || m_mode == pdemExtractSingle;
    // Linear interpolation replaces the plain loops of these three modes, so it has to branch off
    // before the switch.
    if (rearranging && m_interpolation == pdeiLinear) {
        Interpolate<T>(input, output);
        return;
    }
    if ((rearranging && m_interpolation != pdeiOff) || m_mode < pdemVertical ||
        m_mode > pdemPseudoColorRepresentation) {
        zeroRows<T>(output, 0);  // no rule writes it; no earlier image shows through
        return;
    }
    switch (m_mode) {
        // With H = 7 and a 2 x 2 window, three window rows fill 4 * 3 = 12 of the 14 output rows;
        // rows 12 and 13 are cleared.
        case pdemVertical:
            // Rows that no whole window fills (H not a multiple of the window height).
            zeroRows<T>(output, ww * wh * windowRows);
            // One item of the block loop is a row of windows, which covers wh input rows and hence
            // W * wh samples.
            runRowBlocks(W * wh, windowRows, [&](int32_t first, int32_t count) {
                for (int r = first; r < first + count; ++r) {
                    for (int i = 0; i < wh; ++i) {
                        for (int j = 0; j < ww; ++j) {
                            // Numbers the window positions row by row, and position k owns the
                            // output rows from k * windowRows on. With a 2 x 2 window and 240
                            // window rows, the lower left position (i = 1, j = 0) is k = 2 and
                            // starts at row 480. Different r never write the same output row, so
                            // the blocks do not collide.
                            const int k = i * ww + j;
                            gather(in(r * wh + i) + j, ww, out(k * windowRows + r), windowColumns);
                        }
                    }
                }
            });
            break;
        case pdemHorizontal:
            runRowBlocks(W * wh, windowRows, [&](int32_t first, int32_t count) {
                for (int r = first; r < first + count; ++r) {
                    T* d = out(r);
                    int written = 0;
                    for (int i = 0; i < wh; ++i) {
                        for (int j = 0; j < ww; ++j) {
                            // Spreads the tiles evenly over the row, which leaves gaps when W is
                            // not a multiple of ww. For W = 7 and a 2 x 2 window the tiles are 3
                            // wide and start at 0, 3, 7 and 10; columns 6 and 13 belong to no tile
                            // and are cleared here and after the loops.
                            const int start = ((i * ww + j) * W) / ww;
                            zeroSamples(d + written, start - written);
                            gather(in(r * wh + i) + j, ww, d + start, windowColumns);
                            written = start + windowColumns;
                        }
                    }
                    zeroSamples(d + written, output.GetWidth() - written);
                }
            });
            break;
        case pdemExtractSingle: {
            // A channel index beyond the window (the window shrank, or a narrow image cut it) takes the
            // window's last column or row instead of reading past it.
            const int column = int(std::min<uint32_t>(m_column, uint32_t(ww - 1)));
            const int row = int(std::min<uint32_t>(m_row, uint32_t(wh - 1)));
            runRowBlocks(windowColumns, windowRows, [&](int32_t first, int32_t count) {
                for (int r = first; r < first + count; ++r) {
                    gather(in(r * wh + row) + column, ww, out(r), windowColumns);
                }
            });
            break;
        }
        case pdemMinimumValue:
            for (int r = 0; r < windowRows; ++r) {
                T* d = out(r);
                // Starts from the largest value of T so that the first sample replaces it. The
                // outer cast is needed because ~ promotes to int and would otherwise yield -1.
                std::fill(d, d + windowColumns, T(~T(0)));
                // Folds the window in one input row at a time, so the input is read in memory
                // order while d keeps the minimum so far.
                for (int i = 0; i < wh; ++i) {
                    const T* s = in(r * wh + i);
                    for (int x = 0; x < windowColumns; ++x) {
                        for (int j = 0; j < ww; ++j) {
                            d[x] = std::min(d[x], s[x * ww + j]);
                        }
                    }
                }
            }
            break;
        // Averages the samples within the limits, both ends included, and truncates. Samples 10,
        // 20, 30 and 255 with limits 0 and 254 give 60 / 3 = 20.
        case pdemMeanValue:
            runRowBlocks(W * wh, windowRows, [&](int32_t first, int32_t count) {
                for (int r = first; r < first + count; ++r) {
                    T* d = out(r);
                    for (int x = 0; x < windowColumns; ++x) {
                        // 32 bits hold the sum of 65537 samples at 16-bit full scale, which bounds
                        // the window size for an exact mean.
                        uint32_t sum = 0;
                        uint32_t n = 0;
                        for (int i = 0; i < wh; ++i) {
                            const T* s = in(r * wh + i) + x * ww;
                            for (int j = 0; j < ww; ++j) {
                                const uint32_t v = s[j];
                                if (v >= m_lowerLimit && v <= m_upperLimit) {
                                    sum += v;
                                    ++n;
                                }
                            }
                        }
                        // If no sample lies within the limits, the sum is 0 and the divisor
                        // becomes 1, so the pixel is 0.
                        d[x] = T(sum / std::max(n, 1u));
                    }
                }
            });
            break;
        // Keeps the image size and gathers the window positions into a grid of ww by wh tiles. In
        // an 8 x 8 image with a 2 x 2 window, the pixel at x = 5, y = 2 has position i = 0, j = 1
        // in window column 2 and window row 1, and moves to x = 4 + 2 = 6, y = 1.
        case pdem2By2: {
            const int tileWidth = windowColumns;
            // Clears the rows below the last tile: with H = 7 and wh = 2 that is row 6. The
            // columns to the right of the last tile are cleared row by row in the loop.
            zeroRows<T>(output, wh * windowRows);
            runRowBlocks(W * wh, windowRows, [&](int32_t first, int32_t count) {
                for (int r = first; r < first + count; ++r) {
                    for (int i = 0; i < wh; ++i) {
                        T* d = out(i * windowRows + r);
                        for (int j = 0; j < ww; ++j) {
                            gather(in(r * wh + i) + j, ww, d + j * tileWidth, tileWidth);
                        }
                        zeroSamples(d + ww * tileWidth, W - ww * tileWidth);
                    }
                }
            });
            break;
        }
        case pdemAngleOfPolarization:
        case pdemDegreeOfPolarization: {
            // Results are scaled to the largest value of the output format, so a degree of 1
            // becomes full scale.
            const double M = output.GetMaxPixelValue();
            const bool angle = m_mode == pdemAngleOfPolarization;
            const int cells = W / 2;
            runRowBlocks(W * 2, H / 2, [&](int32_t first, int32_t count) {
                for (int r = first; r < first + count; ++r) {
                    const T* top = in(2 * r);
                    const T* bottom = in(2 * r + 1);
                    T* d = out(r);
                    // The scalar loop starts where the vector form stopped. Both give the same
                    // samples, so the split point does not show in the image.
                    for (int x = vectorCells(angle, top, bottom, d, cells, M); x < cells; ++x) {
                        const int tl = top[2 * x], tr = top[2 * x + 1];
                        const int bl = bottom[2 * x], br = bottom[2 * x + 1];
                        d[x] = angle ? angleOfCell<T>(tl, tr, bl, br, M) : degreeOfCell<T>(tl, tr, bl, br, M);
                    }
                }
            });
            break;
        }
        case pdemPseudoColorRepresentation:
            PseudoColor<T>(driver, input, output);
            break;
        default:
            break;
    }
}

// Writes full-size images in which a chosen cell position is filled in for every pixel: four for
// the vertical and horizontal modes, one for single extraction.
template <typename T>
void CFltPolarizedDataExtraction::Interpolate(const CImageLayout2D& input, CImageLayout2D& output) {
    const int W = input.GetWidth();
    const int H = input.GetHeight();
    if (input.HasAttribute(CImageLayout2D::attrBayerParity)) {
        throw EInvalidInputFormat(
            formatString("Linear interpolation for Bayer images is currently not supported by filter %s",
                         GetName().c_str()));
    }
    // The neighbour rules need a second row and column to read.
    if (W < 2 || H < 2) {
        raiseInternalFilterException(
            kRearrange,
            formatString("Linear interpolation needs an image of at least 2x2 pixels(%dx%d)", W, H));
    }
    const int pitch = output.GetLinePitch(0);
    unsigned char* base = dataOf(output);
    switch (m_mode) {
        case pdemVertical:
        case pdemHorizontal:
            // Bit 0 of the position is the column parity and bit 1 the row parity, so position 2
            // stands for the lower left sample of a cell.
            for (int position = 0; position < kLinearPositions; ++position) {
                // Vertically, an image starts H rows below the previous one; horizontally, W
                // samples further along the same row, which is 1280 bytes for 640 16-bit samples.
                // Both use the pitch of the whole output, so a row step skips the images lying
                // alongside.
                const ptrdiff_t offset = m_mode == pdemVertical
                                             ? ptrdiff_t(position) * H * pitch
                                             : ptrdiff_t(position) * W * ptrdiff_t(sizeof(T));
                InterpolateChannel<T>(input, reinterpret_cast<T*>(base + offset), pitch, W, H,
                                      uint32_t(position & 1), uint32_t(position >> 1));
            }
            break;
        default:
            InterpolateChannel<T>(input, reinterpret_cast<T*>(base), pitch, W, H, m_column != 0 ? 1u : 0u,
                                  m_row & 1u);
            break;
    }
}

// Fills one output image from one cell position. The destination may be a part of a larger image,
// which is why it comes as a pointer with its own pitch instead of as a layout. Width and height
// must be at least 2, as Interpolate ensures.
template <typename T>
void CFltPolarizedDataExtraction::InterpolateChannel(const CImageLayout2D& input, T* destination,
                                                     int destinationPitch, int width, int height,
                                                     uint32_t columnParity, uint32_t rowParity) {
    const auto rowAt = [&](int y) {
        return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(destination) +
                                    ptrdiff_t(y) * destinationPitch);
    };
    // The first and last rows are done outside the block loop, which covers just the rows that
    // have a neighbour on both sides.
    interpolateRow<T>(input, rowAt(0), width, height, 0, columnParity, rowParity);
    if (height > 2) {
        runRowBlocks(width, height - 2, [&](int32_t first, int32_t count) {
            // Block index 0 stands for image row 1, hence the shift by one; the last index, height
            // - 3, stands for row height - 2.
            for (int y = first + 1; y < first + 1 + count; ++y) {
                interpolateRow<T>(input, rowAt(y), width, height, y, columnParity, rowParity);
            }
        });
    }
    if (height >= 2) {
        interpolateRow<T>(input, rowAt(height - 1), width, height, height - 1, columnParity, rowParity);
    }
}

// Writes three bytes per 2 x 2 cell into the work layout, then converts them in one call into the
// colour planes of the output.
template <typename T>
void CFltPolarizedDataExtraction::PseudoColor(CDriver& driver, const CImageLayout2D& input,
                                              CImageLayout2D& output) {
    const int cellColumns = input.GetWidth() / 2;
    const int cellRows = input.GetHeight() / 2;
    if (cellColumns == 0 || cellRows == 0) {
        return;  // no cell: nothing to write, and the kit refuses an empty region
    }
    // Provides the buffer of the work layout. The scope must stay open until the conversion below
    // has read it.
    BufferInstallationScope scope(driver, m_workLayout, ibpfRGB888Packed, cellColumns, cellRows, true, 0, 0,
                                  0);
    const double inputMax = input.GetMaxPixelValue();
    runRowBlocks(cellColumns * 4, cellRows, [&](int32_t first, int32_t count) {
        for (int r = first; r < first + count; ++r) {
            const T* top = rowOf<T>(input, 2 * r);
            const T* bottom = rowOf<T>(input, 2 * r + 1);
            uint8_t* hls = mutableRowOf<uint8_t>(*m_workLayout, r);
            for (int x = 0; x < cellColumns; ++x, hls += 3) {
                const int tl = top[2 * x], tr = top[2 * x + 1];
                const int bl = bottom[2 * x], br = bottom[2 * x + 1];
                const int S0 = tl + br, S2 = tr - bl;
                // Dark cells are set apart because the degree divides by s0: they become 255, 255,
                // 255 if tr and bl differ, else 0, 0, 0.
                if (S0 == 0) {
                    std::memset(hls, S2 != 0 ? 0xFF : 0, 3);
                    continue;
                }
                // Normalised by the largest input sample, so the results do not depend on the bit
                // depth. s0 is the sum of two samples and ranges up to 2, not 1.
                const double s0 = S0 / inputMax, s1 = (br - tl) / inputMax, s2 = S2 / inputMax;
                const double d = std::min(std::sqrt(s1 * s1 + s2 * s2) / s0, 1.0);
                // Maps the angle from -pi..pi onto 0..1, as the angle mode does before scaling.
                const double h = (std::atan2(s2, s1) + kPi) / (2.0 * kPi);
                // An 8-bit cell with tl = br = 51 and tr = bl has s0 = 0.4, d = 0 and h = 0.5.
                // That gives m2 = 0 and m1 = 0.8, and the bytes 0, 102 and 204.
                const double m2 = s0 >= d ? (s0 + 1.0) * d : d + s0 - d * s0;
                const double m1 = 2.0 * s0 - m2;
                hls[0] = lowByte(kByteMax * m2);
                hls[1] = lowByte(kByteMax * (m1 + (m2 - m1) * h));
                hls[2] = lowByte(kByteMax * m1);
            }
        }
    });
    unsigned char* planes = dataOf(output);
    // The conversion delivers blue, green and red in this order while the planar output starts
    // with red, so the plane pointers are passed in reverse.
    Ipp8u* const destinations[3] = {planes + output.GetChannelOffset(2), planes + output.GetChannelOffset(1),
                                    planes};
    // The region is counted in cells, since both the work layout and the output hold one pixel per
    // cell.
    const IppStatus status =
        ippiHLSToBGR_8u_C3P3R(dataOf(*m_workLayout), m_workLayout->GetLinePitch(0), destinations,
                              output.GetLinePitch(0), {cellColumns, cellRows});
    // Anything but ippStsNoErr raises, so a warning status from the library is treated as a
    // failure too.
    if (status != ippStsNoErr) {
        raiseInternalFilterExceptionWithCode(kRearrange, status, "(ippiHLSToBGR_8u_C3P3R)");
    }
}

// The template bodies live in this source file, so other translation units can link only against
// the versions instantiated here. Interpolate and PseudoColor need no lines of their own because
// Rearrange uses them for both sample types.
template void CFltPolarizedDataExtraction::Rearrange<uint8_t>(CDriver&, const CImageLayout2D&);
template void CFltPolarizedDataExtraction::Rearrange<uint16_t>(CDriver&, const CImageLayout2D&);
template void CFltPolarizedDataExtraction::InterpolateChannel<uint8_t>(const CImageLayout2D&, uint8_t*, int,
                                                                       int, int, uint32_t, uint32_t);
template void CFltPolarizedDataExtraction::InterpolateChannel<uint16_t>(const CImageLayout2D&, uint16_t*, int,
                                                                        int, int, uint32_t, uint32_t);

}  // namespace kz
