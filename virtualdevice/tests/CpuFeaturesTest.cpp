/*
 * Checks the text made from a CPU feature mask and the report built around it. The report receives
 * its query as a callable, so two tests feed it a fixed mask or an error, and only the last test
 * asks the real processor.
 */
#include "virtualdevice/CpuFeatures.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct DescribeCase {
  uint64_t mask;
  const char* text;
};

// GoogleTest picks this up for the parameter, so a failing case is shown by its mask in hex.
void PrintTo(const DescribeCase& c, std::ostream* os) { *os << "0x" << std::hex << c.mask; }

class DescribeCpuFeatures : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeCpuFeatures, NamesTheSetBitsInOrder) {
  EXPECT_EQ(kz::describeCpuFeatures(GetParam().mask), GetParam().text);
}

// Bit 0 is the first name, so 0x5 (bits 0 and 2) reads "MMX, SSE2". Bits above 19 have no name: a
// mask of only such bits gives an empty text, while "None" is kept for zero.
INSTANTIATE_TEST_SUITE_P(
    Masks, DescribeCpuFeatures,
    testing::Values(DescribeCase{0, "None"}, DescribeCase{0x5, "MMX, SSE2"}, DescribeCase{1u << 9, "AVX support by OS"},
                    DescribeCase{(1u << 8) | (1u << 9) | (1u << 10), "AVX, AVX support by OS, AES"},
                    DescribeCase{1u << 19, "SHA"}, DescribeCase{1ull << 20 | 1ull << 40, ""},
                    DescribeCase{0xFFFFF,
                                 "MMX, SSE, SSE2, SSE3, SSSE3, MOVBE, SSE41, SSE42, AVX, AVX support by OS, AES, "
                                 "CLMUL, ABR, RDRAND, F16C, AVX2, ADCOX, RDSEED, PREFETCHW, SHA"}));

TEST(ReportCpuFeatures, ReportsTheMaskOfTheQuery) {
  std::ostringstream out;
  uint64_t mask = 0;
  EXPECT_TRUE(kz::reportCpuFeatures(
      &mask, out, [](uint64_t& m) {
        m = 0x3;
        return 0;
      }));
  EXPECT_EQ(mask, 0x3u);
  EXPECT_EQ(out.str(), "Detected CPU features = MMX, SSE");
}

TEST(ReportCpuFeatures, ReportsAFailedQueryWithItsStatus) {
  std::ostringstream out;
  // The mask pointer may be null; the outcome then shows only in the return value and the text.
  EXPECT_FALSE(kz::reportCpuFeatures(nullptr, out, [](uint64_t& m) {
    m = 0;
    return -7;
  }));
  EXPECT_EQ(out.str(), "Failed to query CPU features (error code: -7)");
}

TEST(ReportCpuFeatures, ThisMachineHasAtLeastSse2) {
  uint64_t mask = 0;
  ASSERT_EQ(kz::queryCpuFeatures(mask), 0);
  EXPECT_TRUE(mask & kz::cpuSSE2);
}

}  // namespace
