// Prepare and Execute of two requests on two threads, as the application and the completion thread run them.
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kz::test {
namespace {

class StagePatternRace : public PipelineFixture {};

// The two requests use their own data objects and filters; a stage shares nothing else between them.
TEST_F(StagePatternRace, OneRequestIsPreparedWhileAnotherIsExecuted) {
    constexpr int kRounds = 200;
    SwitchProbes(driver_->GetBaseSetting(), true, true);
    CProcHead* const second = driver_->GetRequest(1);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(Prepare(), 0);
    std::atomic<int> prepareFailures{0};
    std::vector<bool> delivered;
    std::thread completion([&] {
        for (int i = 0; i < kRounds; ++i) {
            driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_);
            driver_->GetDeviceFuncObject()->Execute(*request_);
            delivered.push_back(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()) ==
                                Expected(bothProbes));
        }
    });
    std::thread application([&] {
        for (int i = 0; i < kRounds; ++i) {
            second->BindRequestControl(driver_->baseControl);
            second->PrepareAcquisition();
            if (driver_->GetLastStage()->Prepare(*second) != 0)
                ++prepareFailures;
        }
    });
    completion.join();
    application.join();
    EXPECT_EQ(prepareFailures.load(), 0);
    EXPECT_EQ(driver_->completions.size(), size_t(kRounds));
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), true), kRounds);
    EXPECT_TRUE(driver_->Probe(kProbeAId).ProbeFilterOf(*second).IsActive());
    EXPECT_NE(&driver_->Probe(kProbeAId).ProbeFilterOf(*second),
              &driver_->Probe(kProbeAId).ProbeFilterOf(*request_));
}

}  // namespace
}  // namespace kz::test
