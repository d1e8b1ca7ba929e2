/*
 * Applies a 3 x 4 colour matrix (three factors and an offset per output channel) to an image in
 * place, and supplies general matrix helpers beside it. Each DoExecute call first builds a float
 * copy of twistMatrix in the memory order of the format, then runs the matching primitive over
 * blocks of rows, which share that copy read-only. The image that arrives is also the one
 * delivered, so its old pixel values are gone afterwards. The matrix product calls itself through
 * a small wrapper until the blocks are small enough for plain loops. The remaining helpers rescale
 * a 3 x 3 correction matrix and look one up by mode, and DoExecute calls none of them.
 */
#include "imageprocessing/filters/CFltColorTwist.h"

#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "imageprocessing/filters/CFltGainOffsetKnee.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "platform/ipp/ippiArithmetic.h"
#include "platform/ipp/ippiColor.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kDoExecute = "kz::CFltColorTwist::DoExecute";
constexpr unsigned kDirectProductLimit = 1024;

// Any status other than ippStsNoErr raises, so the positive IPP codes, which are warnings, stop
// the filter just as the negative error codes do.
void check(IppStatus status, const char* primitive) {
    if (status != ippStsNoErr) {
        raiseInternalFilterExceptionWithCode(kDoExecute, status, std::string("(") + primitive + ")");
    }
}

}  // namespace

CFltColorTwist::CFltColorTwist() : CFltBase("ColorTwist", false) {
    // Each format registered here needs a case in the switch of DoExecute, where an unlisted one
    // ends in EInvalidInputFormat.
    for (int format :
         {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono12Packed_V1, ibpfMono12Packed_V2, ibpfMono14, ibpfMono16,
          ibpfBGR888Packed, ibpfRGB888Packed, ibpfRGBx888Packed, ibpfRGB101010Packed, ibpfRGB121212Packed,
          ibpfRGB141414Packed, ibpfRGB161616Packed, ibpfRGB888Planar, ibpfRGBx888Planar}) {
        AddSupportedInputFormat(format);
    }
}

CImageLayout2D* CFltColorTwist::DoExecute(CDriver&, CProcHead&, CImageLayout2D* image) {
    const int format = image->GetFormat();
    const int pitch = image->GetLinePitch(0);
    Ipp32f twist[3][4];
    // Reversing the channel order means reversing rows and columns together. The first output
    // element then takes matrix row 2, with its factors read backwards: twist[0][2] is
    // twistMatrix[2][0]. The offset follows its row but stays in column 3.
    const bool mirrored = format == ibpfBGR888Packed;  // memory order R, G, B
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            twist[r][c] = Ipp32f(mirrored ? twistMatrix[2 - r][2 - c] : twistMatrix[r][c]);
        twist[r][3] = Ipp32f(mirrored ? twistMatrix[2 - r][3] : twistMatrix[r][3]);
    }
    const int width = image->GetWidth();
    unsigned char* data = imageData(*image);
    // The row index is widened before the multiplication, so the byte offset of a late row in a
    // large image cannot overflow 32 bits.
    const auto rows = [&](int32_t first) { return data + ptrdiff_t(first) * pitch; };
    switch (format) {
        // Mono images are accepted and passed on unchanged, since there are no three channels to
        // mix.
        case ibpfMono8:
        case ibpfMono10:
        case ibpfMono12:
        case ibpfMono14:
        case ibpfMono16:
        case ibpfMono12Packed_V1:
        case ibpfMono12Packed_V2:
            break;
        case ibpfRGB888Packed:
        case ibpfBGR888Packed:
            runRowBlocks(width, image->GetHeight(), [&](int32_t first, int32_t count) {
                check(ippiColorTwist32f_8u_C3IR(rows(first), pitch, {width, count}, twist),
                      "ippiColorTwist32f_8u_C3IR");
            });
            break;
        case ibpfRGBx888Packed:
            runRowBlocks(width, image->GetHeight(), [&](int32_t first, int32_t count) {
                // The AC4 variant leaves the fourth byte of each pixel as it was.
                check(ippiColorTwist32f_8u_AC4IR(rows(first), pitch, {width, count}, twist),
                      "ippiColorTwist32f_8u_AC4IR");
            });
            break;
        case ibpfRGB888Planar:
        case ibpfRGBx888Planar:
            runRowBlocks(width, image->GetHeight(), [&](int32_t first, int32_t count) {
                // Channel 2 comes first because the twist is not mirrored for planar formats: row
                // 0 of the matrix belongs to channel 2 and row 2 to channel 0. A fourth plane is
                // not handed over and so keeps its content.
                Ipp8u* const planes[3] = {rows(first) + image->GetChannelOffset(2),
                                          rows(first) + image->GetChannelOffset(1),
                                          rows(first) + image->GetChannelOffset(0)};
                check(ippiColorTwist32f_8u_IP3R(planes, pitch, {width, count}, twist),
                      "ippiColorTwist32f_8u_IP3R");
            });
            break;
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed: {
            // The 16-bit primitive saturates at 65535 only. With a maximum of 1023, a computed
            // 1100 would remain in the image as an out-of-range sample, so the narrower depths
            // need a second pass.
            const bool clamp = format != ibpfRGB161616Packed;
            const Ipp16u maxValue = Ipp16u(image->GetMaxPixelValue());
            runRowBlocks(width, image->GetHeight(), [&](int32_t first, int32_t count) {
                auto* block = reinterpret_cast<Ipp16u*>(rows(first));
                check(ippiColorTwist32f_16u_C3IR(block, pitch, {width, count}, twist),
                      "ippiColorTwist32f_16u_C3IR");
                if (clamp) {
                    // The interleaved samples are treated as one channel of 3 * width columns, as
                    // the limit is the same for all three. It runs inside the block, right after
                    // the twist of the same rows.
                    check(ippiThreshold_GT_16u_C1IR(block, pitch, {3 * width, count}, maxValue),
                          "ippiThreshold_GT_16u_C1IR");
                }
            });
            break;
        }
        default:
            throw EInvalidInputFormat(GetName());
    }
    OutputImageLink() = image;
    return image;
}

namespace {

// A matrix of row pointers into one block, zero-filled.
struct Matrix {
    std::vector<double> values;
    std::vector<double*> rows;
    Matrix(unsigned m, unsigned n) : values(size_t(m) * n, 0.0), rows(m) {
        for (unsigned i = 0; i < m; ++i)
            rows[i] = values.data() + size_t(i) * n;
    }
};

// Row pointers of a quarter block of a parent matrix: rows from `row`, columns from `column`.
template <typename T>
std::vector<T*> quarter(T* const* parent, unsigned row, unsigned column, unsigned m) {
    std::vector<T*> rows(m);
    for (unsigned i = 0; i < m; ++i)
        rows[i] = parent[row + i] + column;
    return rows;
}

Matrix combine(const double* const* x, const double* const* y, double sign, unsigned m, unsigned n) {
    Matrix out(m, n);
    for (unsigned i = 0; i < m; ++i)
        for (unsigned j = 0; j < n; ++j)
            out.rows[i][j] = x[i][j] + sign * y[i][j];
    return out;
}

Matrix product(const double* const* a, const double* const* b, unsigned m, unsigned n, unsigned k) {
    Matrix out(m, n);
    multiplyMatrices(m, n, k, a, b, out.rows.data());
    return out;
}

}  // namespace

// Computes c = a * b for a of m x k and b of k x n, using Strassen's scheme of seven half-size
// products instead of eight. The dimensions must be even at each level that splits, as the halves
// have to cover the whole matrix. c must not overlap a or b, because it is cleared before they are
// read.
void multiplyMatrices(unsigned m, unsigned n, unsigned k, const double* const* a, const double* const* b,
                      double* const* c) {
    for (unsigned i = 0; i < m; ++i)
        std::fill(c[i], c[i] + n, 0.0);
    // A 3 x 3 product (27) runs directly; 16 x 16 x 16 (4096) splits once into products of 8 x 8 x
    // 8 (512), which then run directly.
    if (k * n * m < kDirectProductLimit) {
        for (unsigned i = 0; i < m; ++i)
            for (unsigned j = 0; j < n; ++j)
                for (unsigned l = 0; l < k; ++l)
                    c[i][j] += a[i][l] * b[l][j];
        return;
    }
    const unsigned hm = m / 2, hn = n / 2, hk = k / 2;
    const auto a11 = quarter(a, 0, 0, hm), a12 = quarter(a, 0, hk, hm), a21 = quarter(a, hm, 0, hm),
               a22 = quarter(a, hm, hk, hm);
    const auto b11 = quarter(b, 0, 0, hk), b12 = quarter(b, 0, hn, hk), b21 = quarter(b, hk, 0, hk),
               b22 = quarter(b, hk, hn, hk);
    const auto sum = [](const std::vector<const double*>& x, const std::vector<const double*>& y, double sign,
                        unsigned rows,
                        unsigned columns) { return combine(x.data(), y.data(), sign, rows, columns); };
    const Matrix s1 = sum(a11, a22, 1, hm, hk), t1 = sum(b11, b22, 1, hk, hn);
    const Matrix p1 = product(s1.rows.data(), t1.rows.data(), hm, hn, hk);
    const Matrix s2 = sum(a21, a22, 1, hm, hk);
    const Matrix p2 = product(s2.rows.data(), b11.data(), hm, hn, hk);
    const Matrix t3 = sum(b12, b22, -1, hk, hn);
    const Matrix p3 = product(a11.data(), t3.rows.data(), hm, hn, hk);
    const Matrix t4 = sum(b21, b11, -1, hk, hn);
    const Matrix p4 = product(a22.data(), t4.rows.data(), hm, hn, hk);
    const Matrix s5 = sum(a11, a12, 1, hm, hk);
    const Matrix p5 = product(s5.rows.data(), b22.data(), hm, hn, hk);
    const Matrix s6 = sum(a21, a11, -1, hm, hk), t6 = sum(b11, b12, 1, hk, hn);
    const Matrix p6 = product(s6.rows.data(), t6.rows.data(), hm, hn, hk);
    const Matrix s7 = sum(a12, a22, -1, hm, hk), t7 = sum(b21, b22, 1, hk, hn);
    const Matrix p7 = product(s7.rows.data(), t7.rows.data(), hm, hn, hk);
    const auto c11 = quarter(c, 0, 0, hm), c12 = quarter(c, 0, hn, hm), c21 = quarter(c, hm, 0, hm),
               c22 = quarter(c, hm, hn, hm);
    // The surplus terms cancel. For rows {1, 2}, {3, 4} times {5, 6}, {7, 8}, taking each number
    // as a quarter, p3 = 1 * (6 - 8) = -2 and p5 = (1 + 2) * 8 = 24, so c12 = 22 = 1 * 6 + 2 * 8.
    for (unsigned i = 0; i < hm; ++i)
        for (unsigned j = 0; j < hn; ++j) {
            c11[i][j] = p1.rows[i][j] + p4.rows[i][j] - p5.rows[i][j] + p7.rows[i][j];
            c12[i][j] = p3.rows[i][j] + p5.rows[i][j];
            c21[i][j] = p2.rows[i][j] + p4.rows[i][j];
            c22[i][j] = p1.rows[i][j] - p2.rows[i][j] + p3.rows[i][j] + p6.rows[i][j];
        }
}

bool normalizeColorCorrectionMatrix(double (&matrix)[3][3], LogMsgWriter* log, const char* where) {
    double smallest = 0.0;
    for (int r = 0; r < 3; ++r) {
        const double sum = matrix[r][0] + matrix[r][1] + matrix[r][2];
        // The first row seeds the minimum; otherwise the initial 0.0 would win over every positive
        // sum.
        smallest = r == 0 ? sum : std::min(smallest, sum);
    }
    if (smallest >= 1.0)
        return false;
    // Dividing by zero has no usable result and a negative divisor would flip every sign, so the
    // matrix stays as it is. A null log only drops the warning.
    if (smallest <= 0.0) {
        if (log != nullptr) {
            log->logWarning(
                "%s: WARNING!!! The smallest row sum of the correction matrix is %f; the matrix is kept "
                "without "
                "normalisation.\n",
                where, smallest);
        }
        return false;
    }
    for (auto& row : matrix)
        for (double& v : row)
            v /= smallest;
    return true;
}

// Returns false for a mode without an entry and leaves the caller's matrix untouched, so a default
// set beforehand survives.
bool deviceSpecificInputCorrectionMatrix(int mode, double (&matrix)[3][3]) {
    struct Entry {
        int mode;
        double rows[3][3];
    };
    static constexpr Entry kEntries[] = {
        {0x20010017,  // "Sony_IMX174_CIECAM16"
         {{0.68307, 0.22175, 0.05929}, {0.16108, 0.99467, -0.15574}, {0.08020, -0.35082, 1.09578}}},
    };
    for (const Entry& e : kEntries) {
        if (e.mode != mode)
            continue;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                matrix[r][c] = e.rows[r][c];
        return true;
    }
    return false;
}

}  // namespace kz
