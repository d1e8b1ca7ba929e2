// The geometry filters split their output rows over the parallel row blocks: the result does not depend on
// the number of threads.
#include "GeometryTestSupport.h"
#include "imageprocessing/filters/CFltRotate.h"
#include "imageprocessing/filters/CFltSoftScaler.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <omp.h>

#include <functional>
#include <memory>
#include <vector>

namespace kz::test {
namespace {

// Runs each geometry filter twice from equal input and compares the output bytes. The thread count
// is global to OpenMP, so run sets it before executing the filter and the teardown puts it back to
// the processor count.
class GeometryThreadsTest : public GeometryFixture {
protected:
    void TearDown() override {
        omp_set_num_threads(omp_get_num_procs());
        GeometryFixture::TearDown();
    }
    // The output bytes of a fresh filter on a fresh image, with the given number of threads.
    std::vector<uint8_t> run(int threads, int format, int width, int height,
                             const std::function<std::unique_ptr<CFltBase>()>& make) {
        omp_set_num_threads(threads);
        auto in = makeImage(format, width, height);
        std::unique_ptr<CFltBase> filter = make();
        filter->SetActive(true);
        filter->SetOutputFormat(format);
        // Starts at a value other than the expected 1, so the check passes only if Execute has set
        // the status.
        int status = 3;
        CImageLayout2D* out = filter->Execute(*driver_, *request_, in.get(), status);
        EXPECT_EQ(status, 1) << takeLog();
        const unsigned char* data = dataOf(*out);
        // Copies the bytes while the filter and the input image are still alive; both are
        // destroyed on return, and out is only a plain pointer.
        return {data, data + out->GetSize()};
    }
};

TEST_F(GeometryThreadsTest, OneThreadAndEightGiveTheSameImage) {
    constexpr int kWidth = 1031, kHeight = 517;
    // With a single block the work would not be divided, and equal results would say nothing about
    // threading.
    ASSERT_GT(getParallelBlockLayout(8, kWidth, kHeight).blockCount, 1) << "the rows are split";
    struct Case {
        const char* what;
        int format;
        // A factory and not a filter object, so each run gets a new filter and no state passes
        // from one thread count to the other.
        std::function<std::unique_ptr<CFltBase>()> make;
    } cases[] = {
        {"rotation by 30 degrees", ibpfRGB888Packed,
         [] {
             auto f = std::make_unique<CFltRotate>();
             f->angle = 30;
             return std::unique_ptr<CFltBase>(std::move(f));
         }},
        {"rotation by 90 degrees", ibpfMono16,
         [] {
             auto f = std::make_unique<CFltRotate>();
             f->angle = 90;
             return std::unique_ptr<CFltBase>(std::move(f));
         }},
        {"linear resize", ibpfRGBx888Packed,
         [] {
             auto f = std::make_unique<CFltSoftScaler>();
             // Enlarges in both directions, from 1031 x 517; the cubic case below shrinks in both.
             f->SetDestinationSize(1920, 1080);
             f->SetInterpolationMode(CFltSoftScaler::imLinear);
             return std::unique_ptr<CFltBase>(std::move(f));
         }},
        {"cubic resize", ibpfMono12,
         [] {
             auto f = std::make_unique<CFltSoftScaler>();
             f->SetDestinationSize(640, 301);
             f->SetInterpolationMode(CFltSoftScaler::imCubic);
             return std::unique_ptr<CFltBase>(std::move(f));
         }},
        {"YUV 4:2:2 resize", ibpfYUV422_UYVYPacked,
         [] {
             auto f = std::make_unique<CFltSoftScaler>();
             // UYVY stores two pixels in one group, so the even output width holds whole groups,
             // while the height is odd.
             f->SetDestinationSize(1280, 721);
             f->SetInterpolationMode(CFltSoftScaler::imLinear);
             return std::unique_ptr<CFltBase>(std::move(f));
         }},
    };
    for (const Case& c : cases) {
        // Adds the case name to failures, including those raised inside run.
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> one = run(1, c.format, kWidth, kHeight, c.make);
        const std::vector<uint8_t> eight = run(8, c.format, kWidth, kHeight, c.make);
        // A size mismatch stops the test here, before the contents are compared.
        ASSERT_EQ(one.size(), eight.size());
        // Comparing to a bool reports only that the images differ, without printing elements from
        // buffers of several megabytes.
        EXPECT_TRUE(one == eight);
    }
}

}  // namespace
}  // namespace kz::test
