// The channel split gives the same bytes with one thread and with eight, on images large enough for many
// row blocks; packed 12-bit Bayer cells whose rows share a byte keep every nibble.
#include "imageprocessing/filters/CFltChannelSplit.h"

#include "imageprocessing/filters/tests/ChannelSplitTestSupport.h"
#include "imageprocessing/filters/tests/LUTTestSupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

namespace kz::test {
namespace {

uint8_t bytePattern(size_t i) {
    // i * 13 alone would repeat every 256 bytes; i / 509 shifts the sequence by one every 509
    // bytes, which makes a sample taken from the wrong row more likely to show.
    return uint8_t(i * 13 + i / 509 + 1);
}

struct ThreadCase {
    int format;
    bool bayer;
    uint32_t mode;
    int channel;
    int width, height;
};

void PrintTo(const ThreadCase& c, std::ostream* out) {
    *out << CImageLayout2D::GetPixelFormatAsString(c.format) << (c.bayer ? " Bayer" : "") << " mode "
         << c.mode << " channel " << c.channel << " " << c.width << "x" << c.height;
}

class ChannelSplitThreads : public ImageFilterFixture, public testing::WithParamInterface<ThreadCase> {
protected:
    void TearDown() override {
        // The thread count set by a case outlives it, so it goes back to the number of processors
        // for the tests that follow.
        omp_set_num_threads(omp_get_num_procs());
        ImageFilterFixture::TearDown();
    }
    // The output samples at the thread count, and the reference's for the same input.
    std::vector<int64_t> Result(int threads, std::vector<int64_t>* reference = nullptr) {
        const ThreadCase& c = GetParam();
        omp_set_num_threads(threads);
        CImageLayout2D& image = Image(c.format, c.width, c.height, bytePattern);
        if (c.bayer)
            image.SetAttribute(CImageLayout2D::attrBayerParity, 2);
        // The reference is computed from a copy made before the filter runs, so nothing the filter
        // does to its input can influence it. The attributes must be copied too: without the Bayer
        // parity, referencePlanes would treat a mosaic as one plane.
        CImageLayout2D copy(c.format);
        driver_->InstallBuffer(&copy, c.format, c.width, c.height, false, 0, 0, 0, true);
        std::memcpy(copy.GetBuffer()->GetAlignedPointer(), pixelsOf(image), size_t(image.GetSize()));
        copy.Attributes() = image.Attributes();
        filter_.SetMode(c.mode);
        filter_.SetChannelIndex(c.channel);
        filter_.SetInputFormat(c.format);
        filter_.SetActive(true);
        int status = -1;
        CImageLayout2D* out = filter_.Execute(*driver_, *request_, &image, status);
        EXPECT_EQ(status, CFltBase::statusApplied);
        std::vector<int64_t> samples = outputSamples(*out);
        if (reference)
            *reference = referenceSplit(copy, c.mode, c.channel, samples.size(), out->GetWidth());
        // Released after referenceSplit, whose plane functions read this buffer.
        copy.ReleaseBuffer();
        return samples;
    }

    CFltChannelSplit filter_;
};

// A row of 515 packed samples takes 515 * 12 / 8 = 772.5 bytes, so threads working on neighbouring
// rows can meet in one byte; a lost nibble shows up as a differing sample.
TEST_P(ChannelSplitThreads, SameAtOneAndEightThreadsAndAsTheReference) {
    std::vector<int64_t> reference;
    const std::vector<int64_t> one = Result(1);
    // The reference is needed once: if this result equals it and the single-threaded one equals
    // this result, both are right.
    const std::vector<int64_t> eight = Result(8, &reference);
    ASSERT_EQ(one.size(), eight.size());
    size_t differ = 0, wrong = 0;
    for (size_t i = 0; i < one.size(); ++i) {
        // Negative marks a sample the split does not define, such as row padding; its content may
        // differ between runs.
        if (reference[i] < 0)
            continue;
        differ += one[i] != eight[i];
        wrong += eight[i] != reference[i];
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(wrong, 0u);
}

// 1030 x 602 packed 12-bit mosaics: 515 samples per output row, so every other row starts inside a byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelSplitThreads,
    testing::Values(
        ThreadCase{ibpfMono12Packed_V1, true, CFltChannelSplit::csmVertical, 0, 1030, 602},
        ThreadCase{ibpfMono12Packed_V2, true, CFltChannelSplit::csmVertical, 0, 1030, 602},
        ThreadCase{ibpfMono12Packed_V1, true, CFltChannelSplit::csmExtractSingle, 3, 1030, 602},
        ThreadCase{ibpfMono12Packed_V2, true, CFltChannelSplit::csmHorizontal, 0, 1030, 602},
        ThreadCase{ibpfMono16, true, CFltChannelSplit::csmVertical, 0, 1030, 602},
        ThreadCase{ibpfBGR101010Packed_V2, false, CFltChannelSplit::csmHorizontal, 0, 517, 301},
        ThreadCase{ibpfBGR101010Packed_V2, false, CFltChannelSplit::csmExtractSingle, 1, 517, 301},
        ThreadCase{ibpfYUV411_UYYVYY_Packed, false, CFltChannelSplit::csmVertical, 0, 1024, 300},
        ThreadCase{ibpfYUV411_UYYVYY_Packed, false, CFltChannelSplit::csmExtractSingle, 2, 1024, 300},
        ThreadCase{ibpfYUV422_10Packed, false, CFltChannelSplit::csmHorizontal, 0, 518, 301},
        ThreadCase{ibpfRGB888Packed, false, CFltChannelSplit::csmVertical, 0, 517, 301}));

}  // namespace
}  // namespace kz::test
