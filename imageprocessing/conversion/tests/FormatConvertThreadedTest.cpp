// Every route gives the same bytes on one thread and on eight.
#include "ConversionTestSupport.h"

#include <omp.h>

#include <tuple>

namespace kz::test {
namespace {

// Above 32768 pixels, so that the block loops cut the rows into several blocks; odd in both directions.
constexpr int kWidth = 301;
constexpr int kHeight = 123;

// The tuple parameter is the input format followed by the output format, in the order that
// convertOn takes them.
class RouteThreads : public ConverterFixture, public testing::WithParamInterface<std::tuple<int, int>> {
protected:
    // omp_set_num_threads outlasts the test that calls it, so the count goes back to the number of
    // processors before the next test runs.
    void TearDown() override {
        omp_set_num_threads(omp_get_num_procs());
        ConverterFixture::TearDown();
    }

    // The image is built anew with the same seed for each run, because a conversion may change its
    // input in place. A null result gives an empty vector.
    std::vector<uint8_t> convertOn(int threads, int input, int output) {
        omp_set_num_threads(threads);
        auto image = makeImage(input, kWidth, kHeight);
        fillValid(*image, 11);
        int status = -1;
        CImageLayout2D* result = convert(*image, output, status);
        EXPECT_EQ(CFltBase::statusApplied, status) << takeLog();
        return result == nullptr ? std::vector<uint8_t>{} : contents(*result);
    }
};

TEST_P(RouteThreads, OneAndEightThreadsAgree) {
    const auto [input, output] = GetParam();
    const std::vector<uint8_t> one = convertOn(1, input, output);
    const std::vector<uint8_t> eight = convertOn(8, input, output);
    // Sizes are compared first, so a length mismatch is reported as two numbers; the bytes then
    // need a single yes or no.
    ASSERT_EQ(one.size(), eight.size());
    EXPECT_TRUE(one == eight);
}

std::vector<int> supportedOutputs() {
    std::vector<int> formats;
    for (int f : outputFormats()) {
        if (!unsupportedOutput(f))
            formats.push_back(f);
    }
    return formats;
}

std::string pairName(const testing::TestParamInfo<std::tuple<int, int>>& pair) {
    return stripped(std::get<0>(pair.param)) + "_" + stripped(std::get<1>(pair.param));
}

INSTANTIATE_TEST_SUITE_P(AllPairs, RouteThreads,
                         testing::Combine(testing::ValuesIn(acceptedFormats()),
                                          testing::ValuesIn(supportedOutputs())),
                         pairName);

}  // namespace
}  // namespace kz::test
