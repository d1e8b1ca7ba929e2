// The vectorised arithmetic against the generic form and a naive reference: every sample value, in every
// channel layout, at the scale factors the filters use and at the edges of the vector form's range.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "IppTestImage.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

namespace {

enum class Op { Add, Sub, Mul };

// (v op c) / 2^sf rounded half to even, saturated; a negative sf multiplies.
template <class T>
T reference(Op op, int v, int c, int sf) {
    std::int64_t t = op == Op::Add   ? std::int64_t{v} + c
                     : op == Op::Sub ? std::max(v - c, 0)
                                     : std::int64_t{v} * c;
    if (sf < 0) {
        t <<= -sf;
    } else if (sf > 0) {
        std::int64_t q = t >> sf;
        const std::int64_t twice = 2 * (t - (q << sf));
        const std::int64_t unit = std::int64_t{1} << sf;
        if (twice > unit || (twice == unit && (q & 1)))
            ++q;
        t = q;
    }
    constexpr std::int64_t kMax = std::numeric_limits<T>::max();
    return static_cast<T>(t > kMax ? kMax : t);
}

template <class T>
using Primitive = std::function<IppStatus(const T*, T*, int, IppiSize, int)>;

template <class T>
struct Layout {
    const char* name;
    int channels;        // samples a pixel
    int constants;       // channels changed
    Primitive<T> fn[3];  // add, sub, mul
};

const std::vector<Layout<Ipp8u>>& layouts8u() {
    static const std::vector<Layout<Ipp8u>> l = {
        {"C1",
         1,
         1,
         {[](const Ipp8u* c, Ipp8u* p, int s, IppiSize r, int f) {
              return ippiAddC_8u_C1IRSfs(*c, p, s, r, f);
          },
          [](const Ipp8u* c, Ipp8u* p, int s, IppiSize r, int f) {
              return ippiSubC_8u_C1IRSfs(*c, p, s, r, f);
          },
          [](const Ipp8u* c, Ipp8u* p, int s, IppiSize r, int f) {
              return ippiMulC_8u_C1IRSfs(*c, p, s, r, f);
          }}},
        {"C3", 3, 3, {ippiAddC_8u_C3IRSfs, ippiSubC_8u_C3IRSfs, ippiMulC_8u_C3IRSfs}},
        {"AC4", 4, 3, {ippiAddC_8u_AC4IRSfs, ippiSubC_8u_AC4IRSfs, ippiMulC_8u_AC4IRSfs}},
        {"C4", 4, 4, {ippiAddC_8u_C4IRSfs, ippiSubC_8u_C4IRSfs, ippiMulC_8u_C4IRSfs}},
    };
    return l;
}

const std::vector<Layout<Ipp16u>>& layouts16u() {
    static const std::vector<Layout<Ipp16u>> l = {
        {"C1",
         1,
         1,
         {[](const Ipp16u* c, Ipp16u* p, int s, IppiSize r, int f) {
              return ippiAddC_16u_C1IRSfs(*c, p, s, r, f);
          },
          [](const Ipp16u* c, Ipp16u* p, int s, IppiSize r, int f) {
              return ippiSubC_16u_C1IRSfs(*c, p, s, r, f);
          },
          [](const Ipp16u* c, Ipp16u* p, int s, IppiSize r, int f) {
              return ippiMulC_16u_C1IRSfs(*c, p, s, r, f);
          }}},
        {"C3", 3, 3, {ippiAddC_16u_C3IRSfs, ippiSubC_16u_C3IRSfs, ippiMulC_16u_C3IRSfs}},
        {"C4", 4, 4, {ippiAddC_16u_C4IRSfs, ippiSubC_16u_C4IRSfs, ippiMulC_16u_C4IRSfs}},
    };
    return l;
}

// The filters' 0 and 4, the vector forms' edges (1, 9 and 10 for 8-bit products, 15 and 16) and the generic
// form's beyond them.
constexpr int kScales[] = {0, 4, 1, 8, 9, 10, 15, 16, 17, -1};
constexpr Op kOps[] = {Op::Add, Op::Sub, Op::Mul};

// An image whose samples take every value of T (an odd multiplier runs through all of them), two rows
// apart by one, with a tail that the vector blocks leave to the generic form.
template <class T>
TestImage<T> everyValue(int channels, int width = 0) {
    constexpr int kValues = 1 << (8 * sizeof(T));
    TestImage<T> img(width > 0 ? width : kValues / channels + 45, 2, channels);
    for (int y = 0; y < img.height; ++y) {
        for (int i = 0; i < img.width * channels; ++i)
            img.row(y)[i] = static_cast<T>(i * 40503 + y);
    }
    return img;
}

template <class T>
void expectPathsAgree(const Layout<T>& layout, const T* constants, int width = 0) {
    const TestImage<T> source = everyValue<T>(layout.channels, width);
    for (int o = 0; o < 3; ++o) {
        for (int sf : kScales) {
            // AVX-512 where the processor has it, then AVX2 alone.
            for (bool avx512 : {true, false}) {
                TestImage<T> vector = source, generic = source;
                ipp_seam::setVectorPaths(true);
                ipp_seam::setAvx512Paths(avx512);
                ASSERT_EQ(layout.fn[o](constants, vector.ptr(), vector.step(), vector.size(), sf),
                          ippStsNoErr);
                ipp_seam::setVectorPaths(false);
                ASSERT_EQ(layout.fn[o](constants, generic.ptr(), generic.step(), generic.size(), sf),
                          ippStsNoErr);
                ipp_seam::setVectorPaths(true);
                ASSERT_TRUE(sameRegion(vector, generic))
                    << layout.name << " op " << o << " sf " << sf << " constant " << int(constants[0])
                    << " avx512 " << avx512;
                TestImage<T> expect = source;
                for (int y = 0; y < source.height; ++y) {
                    for (int x = 0; x < source.width; ++x) {
                        for (int c = 0; c < layout.constants; ++c)
                            expect.at(x, y, c) = reference<T>(kOps[o], source.at(x, y, c), constants[c], sf);
                    }
                }
                ASSERT_TRUE(sameRegion(vector, expect))
                    << layout.name << " op " << o << " sf " << sf << " constant " << int(constants[0]);
            }
        }
    }
}

TEST(IppArithmeticVector, EveryValueAndConstant8u) {
    for (const Layout<Ipp8u>& layout : layouts8u()) {
        for (int c = 0; c < 256; c += layout.channels == 1 ? 1 : 5) {
            const Ipp8u constants[4] = {Ipp8u(c), Ipp8u(c + 1), Ipp8u(255 - c), Ipp8u(c + 128)};
            expectPathsAgree(layout, constants);
            if (HasFatalFailure())
                return;
        }
    }
    ipp_seam::reset();
}

TEST(IppArithmeticVector, EveryValue16u) {
    // Around the unit gain of four fraction bits, the bit depths' maxima, the carries out of 16 bits and the
    // largest products that single precision holds exactly (constants up to 256) and just beyond.
    const Ipp16u kConstants[][4] = {
        {0, 1, 2, 3},          {16, 17, 24, 15},   {255, 256, 1023, 4095}, {32768, 65535, 7, 40000},
        {65535, 32767, 16, 1}, {24, 16, 65535, 0}, {256, 255, 160, 1},     {257, 256, 16, 24}};
    for (const Layout<Ipp16u>& layout : layouts16u()) {
        for (const auto& constants : kConstants) {
            expectPathsAgree(layout, constants);
            if (HasFatalFailure())
                return;
        }
    }
    ipp_seam::reset();
}

// Rows shorter than one vector block and just around it, which the vector forms work in a copy.
TEST(IppArithmeticVector, ShortRows) {
    const Ipp8u constants8[4] = {24, 16, 255, 3};
    const Ipp16u constants16[4] = {24, 16, 40000, 3};
    for (int width : {1, 2, 7, 31, 32, 33, 47, 48, 49, 95, 97}) {
        for (const Layout<Ipp8u>& layout : layouts8u())
            expectPathsAgree(layout, constants8, width);
        for (const Layout<Ipp16u>& layout : layouts16u())
            expectPathsAgree(layout, constants16, width);
        if (HasFatalFailure())
            return;
    }
    ipp_seam::reset();
}

}  // namespace
