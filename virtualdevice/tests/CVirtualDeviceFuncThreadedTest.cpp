// The virtual camera's device function object with its two threads, in a driver of the test's own whose
// chain is the device object and a stage that records what reaches it.
#include "virtualdevice/CVirtualDeviceFunc.h"

#include "driver/CProcHead.h"
#include "driver/tests/DriverTestSupport.h"
#include "foundation/CriticalSection.h"
#include "foundation/Property.h"
#include "foundation/SyncObj.h"
#include "virtualdevice/ProcHeadVirtualDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kz {
namespace {

using namespace kz::test;
using namespace kzKESTO::acquire;

struct Arrival {
    CProcHead* request = nullptr;
    int result = -1;
    int64_t frameNr = -1;
    int64_t frameID = -1;
    int format = -1;
    std::vector<uint8_t> line0;
    std::vector<std::string> userData;
};

// The stage behind the device: copies what it needs of every request that reaches it.
class RecordingStage : public CFuncObj {
public:
    explicit RecordingStage(CDriver& driver) : CFuncObj(driver, "Recorder") {}
    int Execute(CProcHead& request) override {
        Arrival a;
        a.request = &request;
        a.result = request.GetResult();
        a.frameNr = request.GetRequestInfo().frameNr;
        a.frameID = request.GetRequestInfo().frameID;
        if (const CImageLayout2D* layout = request.GetImageLayout()) {
            a.format = layout->GetFormat();
            if (const uint8_t* data = layoutData(*layout)) {
                a.line0.assign(data, data + layout->GetLinePitch(0));
            }
        }
        if (auto* v = dynamic_cast<ProcHeadVirtualDevice*>(&request))
            a.userData = v->GetUserData();
        {
            CLockGuard guard(lock_);
            arrivals_.push_back(std::move(a));
        }
        arrived_.set();
        return 0;
    }
    std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CFuncObjData>(); }

    // Waits until n requests have arrived; false after 10 s without them.
    bool waitFor(size_t n) {
        for (int i = 0; i < 100; ++i) {
            if (count() >= n)
                return true;
            arrived_.wait(100);
        }
        return count() >= n;
    }
    size_t count() {
        CLockGuard guard(lock_);
        return arrivals_.size();
    }
    Arrival at(size_t i) {
        CLockGuard guard(lock_);
        return arrivals_.at(i);
    }

private:
    CCriticalSection lock_;
    std::vector<Arrival> arrivals_;  // guarded by lock_
    CEvent arrived_{false, false};
};

class VirtualTestDriver : public CDriver {
public:
    explicit VirtualTestDriver(DeviceBase& device) : CDriver(device) {
        auto func = std::make_unique<CVirtualDeviceFunc>(*this);
        device_ = func.get();
        SetDeviceFuncObject(std::move(func));
        auto recorder = std::make_unique<RecordingStage>(*this);
        recorder_ = recorder.get();
        InsertCustomFuncObject({std::move(recorder), foiDevice, foiMirror});
        CreateRecommendedLists();
        CreateDefRequest(GetSettingTemplate(), GetRequestTemplate());
        CreateSettingLists(4, -1);
        CreateBaseSetting();
        UpdateRequestArray();
    }
    ~VirtualTestDriver() override { ShutdownAllFuncObjects(); }
    std::unique_ptr<CProcHead> CreateProcHead(int listHandle) override {
        return std::make_unique<ProcHeadVirtualDevice>(listHandle, *this);
    }

    CVirtualDeviceFunc* device_ = nullptr;
    RecordingStage* recorder_ = nullptr;
};

class CVirtualDeviceFuncTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
        driver_ = std::make_unique<VirtualTestDriver>(*device_);
        control_ = Component(driver_->GetImageRequestCtrlList()).firstChild();
        camera_ = Component(Component(driver_->GetBaseSetting()).firstChild()).listEntry(1);
    }
    void TearDown() override {
        driver_.reset();
        device_.reset();
        StoreFixture::TearDown();
    }

    int at(int position) const {
        return Component(Component(camera_).firstChild()).listEntry(uint16_t(position));
    }
    void set(int position, int value) {
        if (value >= 0)
            Property(at(position)).writeInt(value, 0);
    }
    void setAoi(int w, int h) {
        const int aoi = Component(at(ceAoi)).firstChild();
        Property(Component(aoi).listEntry(aeW)).writeInt(w, 0);
        Property(Component(aoi).listEntry(aeH)).writeInt(h, 0);
    }

    // Prepares request n with the setting "Base" and hands it to the device.
    void send(size_t n) {
        CProcHead& r = *driver_->GetRequest(n);
        r.BindRequestControl(control_);
        r.PrepareAcquisition();
        ASSERT_EQ(driver_->device_->Prepare(r), 0);
        ASSERT_EQ(driver_->device_->Execute(r), 0);
    }

    std::unique_ptr<TestDevice> device_;
    std::unique_ptr<VirtualTestDriver> driver_;
    int control_ = -1;
    int camera_ = -1;
};

TEST_F(CVirtualDeviceFuncTest, SuccessiveRequestsShowSuccessiveFramesWithTheirNumbers) {
    setAoi(64, 8);
    set(ceTestImageBarWidth, 1);
    set(ceFrameDelay_us, 0);
    for (size_t k = 0; k < 3; ++k) {
        send(0);
        ASSERT_TRUE(driver_->recorder_->waitFor(k + 1));
    }
    for (size_t k = 0; k < 3; ++k) {
        const Arrival a = driver_->recorder_->at(k);
        EXPECT_EQ(a.result, rrOK);
        EXPECT_EQ(a.frameNr, int64_t(k));
        EXPECT_EQ(a.frameID, int64_t(k + 1));
        EXPECT_EQ(a.format, ibpfMono8);
        ASSERT_EQ(a.line0.size(), 64u);
        // Line 0 is inverted: 255 minus the ramp from phase 2k, value 4p at position p.
        for (int x = 0; x < 64; ++x)
            EXPECT_EQ(a.line0[x], 255 - 4 * ((x + 2 * int(k)) % 64)) << x;
        ASSERT_EQ(a.userData.size(), 1u);
        EXPECT_EQ(a.userData[0], CameraSettings::kDefaultUserData);
    }
}

TEST_F(CVirtualDeviceFuncTest, PixelFormatRawDeliversTheRampAsRawOverAMono8Layout) {
    setAoi(16, 4);
    set(cePixelFormat, ibpfRaw);
    set(ceFrameDelay_us, 0);
    send(0);
    EXPECT_EQ(driver_->GetRequest(0)->GetPrepareRecord().currentFormat, ibpfRaw);
    ASSERT_TRUE(driver_->recorder_->waitFor(1));
    EXPECT_EQ(driver_->recorder_->at(0).format, ibpfRaw);
}

TEST_F(CVirtualDeviceFuncTest, RequestTimeoutShorterThanTheFrameSkipsTheStagesAndReleasesTheBuffer) {
    setAoi(16, 4);
    set(ceFrameDelay_us, 50000);
    set(ceImageRequestTimeout_ms, 10);
    send(0);
    set(ceImageRequestTimeout_ms, 0);
    set(ceFrameDelay_us, 0);
    send(1);
    ASSERT_TRUE(driver_->recorder_->waitFor(1));
    // Only the second request reached the stage; the first one's buffer was given back.
    EXPECT_EQ(driver_->recorder_->at(0).request, driver_->GetRequest(1));
    EXPECT_EQ(driver_->GetRequest(0)->GetImageLayout()->GetBuffer(), nullptr);
}

TEST_F(CVirtualDeviceFuncTest, AbortHandsTheQueuedRequestsBackAbortedWithAMono8Buffer) {
    setAoi(32, 6);
    set(ceFrameDelay_us, 600000000);
    set(ceTestMode, 1);  // RGB888Packed, so that the aborted ones stand out by their Mono8 buffer
    for (size_t n = 0; n < 3; ++n)
        send(n);
    // Abort only acts while requests are queued for the generator; the first is in its frame wait by now or
    // will be when the abort lands, either way all three come back.
    EXPECT_EQ(driver_->device_->DeviceControl(4), 0);
    ASSERT_TRUE(driver_->recorder_->waitFor(3));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(driver_->recorder_->at(i).result, rrRequestAborted) << i;
    EXPECT_EQ(driver_->recorder_->at(2).format, ibpfMono8);
}

TEST_F(CVirtualDeviceFuncTest, BufferPartsFollowBufferPartCount) {
    setAoi(16, 4);
    set(ceFrameDelay_us, 0);
    set(ceBufferPartCount, 3);
    send(0);
    ASSERT_TRUE(driver_->recorder_->waitFor(1));
    const CProcHead& r = *driver_->GetRequest(0);
    EXPECT_EQ(Component(r.GetBufferPartsList()).childCount(), 3);
    const int part3 = Component(Component(r.GetBufferPartsList()).firstChild()).listEntry(2);
    const int part3First = Component(part3).firstChild();
    EXPECT_EQ(Property(Component(part3First).listEntry(CProcHead::bpWidth)).readInt64(), 256);
    EXPECT_EQ(Property(Component(part3First).listEntry(CProcHead::bpDataSize)).readInt64(), 16384);
    const uint8_t* image = CVirtualDeviceFunc::ProcessTestImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image[255], 255);
    EXPECT_EQ(image[256 * 63 + 17], 17);
}

TEST_F(CVirtualDeviceFuncTest, OutputColorModelFollowsTheTestModeOrThePixelFormat) {
    const struct {
        int testMode;
        int pixelFormat;
        int parity;
        int model;
    } cases[] = {
        {3, -1, 0, 1},                   // mono ramp
        {10, -1, 0, 2},                  // Bayer ramp
        {1, -1, 0, 4},                   // RGB picture
        {4, -1, 0, 5},                   // YUV ramp
        {12, -1, -1, 1},                 // files without a mosaic
        {12, -1, 2, 2},                  // files with one
        {3, ibpfRGB888Packed, 0, 4},     // the pixel format decides
        {3, ibpfMono12Packed_V1, 1, 2},  // a mono format with a mosaic gives the Bayer ramp
        {3, ibpfYUV422_UYVYPacked, -1, 5},
    };
    for (const auto& c : cases) {
        set(ceTestMode, c.testMode);
        Property(at(cePixelFormat)).writeInt(c.pixelFormat, 0);
        Property(at(ceBayerMosaicParity)).writeInt(c.parity, 0);
        EXPECT_EQ(driver_->GetDeviceOutputColorModel(driver_->GetBaseSetting()), c.model)
            << c.testMode << " " << c.pixelFormat << " " << c.parity;
    }
}

}  // namespace
}  // namespace kz
