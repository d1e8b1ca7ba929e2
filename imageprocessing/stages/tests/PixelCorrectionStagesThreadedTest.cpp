// The pixel-correction stages while requests run: change handlers, method calls and settings loads on a
// second thread change the defective-pixel lists and the correction images that the requests use.
#include "driver/DeviceDataBlock.h"
#include "foundation/Property.h"
#include "imageprocessing/stages/CDefectivePixelsFunc.h"
#include "imageprocessing/stages/CPixelCorrectionFunc.h"
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kz::test {
namespace {

// Two threads work on one driver: one prepares and executes the same request again and again, the
// other rewrites the defective-pixel list, calls its device methods and reloads saved settings.
// Both write to the same base setting and reach the same stage objects. The correction stages are
// calibrated and the settings saved beforehand, so that each load has a state to restore. Once
// both threads are joined, the test checks that no request failed, that the X and Y lists have
// equal counts and that the correction images still have the full image size.
constexpr int kRegistry = 1, kUser = 1;
constexpr int kClient = 0;

class PixelCorrectionStagesRace : public PipelineFixture {
protected:
    int Entry(const char* list, const char* name) {
        return childOf(childOf(childOf(driver_->GetBaseSetting(), "ImageProcessing"), list), name);
    }
    void Write(const char* list, const char* name, int value) {
        Property(Entry(list, name)).writeInt(value, 0);
    }
    // The expectation covers only the call itself; what the method reported comes back separately
    // through result and is left to the caller.
    int CallMethod(const char* name) {
        int32_t result = 0;
        EXPECT_EQ(FeatCallMethod(Entry("DefectivePixelsFilter", name), nullptr, 0, &result, nullptr, kClient),
                  0);
        return result;
    }
};

TEST_F(PixelCorrectionStagesRace, HandlersMethodsAndSettingsLoadsWhileRequestsRun) {
    constexpr int kRounds = 60;
    PatternDevice& device = *driver_->patternDevice;
    device.defectListStored = true;
    // Read index by index with the Y values below, these give the positions (2,1), (6,3) and
    // (11,5).
    device.defectXs = {2, 6, 11};
    device.defectYs = {1, 3, 5};
    Write("DarkCurrentFilter", "CalibrationImageCount", 1);
    Write("FlatFieldFilter", "CalibrationImageCount", 2);
    // A saved state for the loads: calibrated correction images and a list of the device's.
    Write("DarkCurrentFilter", "Mode", 2);
    Write("FlatFieldFilter", "Mode", 2);
    // Two runs, because the flat field asks for two calibration images while the dark current
    // needs one.
    Run();
    Run();
    // This must succeed before the threads start, since every load below names the same saved
    // settings, registry and user scope.
    ASSERT_EQ(driver_->SaveSettings("VD000001", kRegistry, kUser), 0);

    std::atomic<int> requestFailures{0};
    // A step that returns nonzero skips the later steps of its round, so a failed round counts
    // once. The counter is atomic and is compared only after the join.
    std::thread requests([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Every fourth request calibrates the dark current anew (a run of one image); the others correct.
            Write("DarkCurrentFilter", "Mode", i % 4 == 0 ? 2 : 1);
            Write("FlatFieldFilter", "Mode", 1);
            if (i % 5 == 0)
                Write("DefectivePixelsFilter", "Mode", 7);  // calibrate, then replace
            // The modes are written before the request is bound and prepared, so this round uses
            // them unless the other thread reloads the settings in between.
            request_->BindRequestControl(driver_->baseControl);
            request_->PrepareAcquisition();
            if (driver_->GetLastStage()->Prepare(*request_) != 0 ||
                driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_) != 0 ||
                driver_->GetDeviceFuncObject()->Execute(*request_) != 0)
                ++requestFailures;
        }
    });
    std::thread changes([&] {
        // Sixty rounds give ten passes through each of the cases 0 to 3 and twenty settings loads,
        // because the remainders 4 and 5 both take the default.
        for (int i = 0; i < kRounds; ++i) {
            switch (i % 6) {
                case 0: {
                    Property x(Entry("DefectivePixelsFilter", "DefectivePixelOffsetX"));
                    Property y(Entry("DefectivePixelsFilter", "DefectivePixelOffsetY"));
                    // Only the X list is resized here; the final check expects the Y list to have
                    // the same count. The loop then writes the positions (0,1), (3,2), (6,3) and
                    // (9,4).
                    x.setValueCount(4);
                    for (int k = 0; k < 4; ++k) {
                        x.writeInt(k * 3, k);
                        y.writeInt(k + 1, k);
                    }
                    break;
                }
                case 1:
                    Write("DefectivePixelsFilter", "Mode", 3);  // reset
                    break;
                case 2:
                    // The limit alternates: rounds 2, 14 and 26 set 256, rounds 8, 20 and 32 set
                    // 1024.
                    Write("DefectivePixelsFilter", "DefectivePixelsMaxDetectionCount",
                          i % 12 == 2 ? 256 : 1024);
                    break;
                case 3:
                    CallMethod("DefectivePixelReadFromDevice@i");
                    CallMethod("DefectivePixelWriteToDevice@i");
                    break;
                default:
                    // Reloads the settings and, through every stage's Update, the stored blocks.
                    EXPECT_EQ(driver_->LoadSettings("VD000001", kRegistry, kUser, true), 0);
                    break;
            }
        }
    });
    requests.join();
    changes.join();
    EXPECT_EQ(requestFailures.load(), 0);
    // The lists stayed pairs and the correction images whole.
    auto& defects = static_cast<CDefectivePixelsFunc&>(*driver_->GetFuncObject(foiDefectivePixels));
    // The bound is read back from the stage because the limit was changed and reloaded during the
    // run, so no constant would fit.
    EXPECT_LE(defects.GetPixelCount(), size_t(defects.GetMaxDetectionCount()));
    EXPECT_EQ(Component(Entry("DefectivePixelsFilter", "DefectivePixelOffsetX")).valueCount(),
              Component(Entry("DefectivePixelsFilter", "DefectivePixelOffsetY")).valueCount());
    for (int id : {foiDarkCurrent, foiFlatField}) {
        auto& stage = static_cast<CPixelCorrectionFunc&>(*driver_->GetFuncObject(id));
        CLockGuard<CCriticalSection> guard(stage.GetStageLock());
        EXPECT_EQ(stage.GetCorrectionImage().GetWidth(), kImageWidth);
        EXPECT_EQ(stage.GetCorrectionImage().GetHeight(), kImageHeight);
    }
}

}  // namespace
}  // namespace kz::test
