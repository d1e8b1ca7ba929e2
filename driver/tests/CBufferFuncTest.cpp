/*
 * Runs the buffer stage on a single request and checks where the image ends up, what is logged and
 * how the request is completed. A case places a patterned image with Capture, sets a result on the
 * request and calls Execute on the stage, which sits directly behind the device. The driver used
 * here records completions in a list, so a test can tell that there was exactly one and what it
 * carried. A failed copy leaves the image in the device's layout, a successful one moves it to the
 * request's copy-out layout.
 */
#include "driver/CBufferFunc.h"

#include "driver/ImageLayout2D.h"
#include "driver/MemBlockBuffer.h"
#include "driver/PixelFormat.h"
#include "driver/RingPool.h"
#include "driver/tests/DeliveryTestSupport.h"
#include "driver/tests/MemPoolTestAccess.h"
#include "driver/tests/RequestTestSupport.h"
#include "foundation/DebugOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// Index of the entry below the image processing control that the second test writes.
constexpr uint16_t kImageProcessingOptimization = 0;

// A driver whose chain is the device and the buffer stage; it keeps every completion instead of queueing it.
class CompletionDriver : public CDriver {
public:
    // The device object is set first because the buffer stage is inserted behind foiDevice.
    // UpdateRequestArray comes last; SetUp then fetches request 0 from the finished driver.
    explicit CompletionDriver(DeviceBase& device) : CDriver(device) {
        SetDeviceFuncObject(std::make_unique<NullDevice>(*this));
        auto buffer = std::make_unique<CBufferFunc>(*this);
        buffer->SetChainPosition(0);
        InsertCustomFuncObject({std::move(buffer), foiDevice, foiBuffer});
        CreateRecommendedLists();
        CreateDefRequest(GetSettingTemplate(), GetRequestTemplate());
        CreateSettingLists(4, -1);
        UpdateRequestArray();
    }
    // Just notes the arguments and reports success, so the request does not travel on and can
    // still be inspected after Execute.
    int PushCompletion(int result, CProcHead* request, bool countable) override {
        completions.push_back({result, request, countable});
        return 0;
    }
    std::vector<Completion> completions;
};

// Where the image lies: in heap memory, in a block of the ring, in a layout that has no memory, or
// nowhere because the request has no layout.
enum class Source { Heap, Ring, NoMemory, None };

class BufferFuncTest : public StoreFixture {
protected:
    // The ring gets its memory before any image asks it for a block. The request and stage
    // pointers belong to the driver and are fetched anew each time.
    void SetUp() override {
        StoreFixture::SetUp();
        enableDeviceLog(dataDir_);
        MemPoolTestAccess::giveMemory(ring_, ringMemory_.data(), ringMemory_.size());
        device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
        driver_ = std::make_unique<CompletionDriver>(*device_);
        request_ = driver_->GetRequest(0);
        stage_ = driver_->GetLastStage();
    }
    // The image and the ring live on across a restart, so the image gives up its buffer first and
    // no block is carried into the next case. The driver refers to the device and must be
    // destroyed before it.
    void TearDown() override {
        image_.AttachBuffer(nullptr);
        driver_.reset();
        device_.reset();
        StoreFixture::TearDown();
    }

    // A fresh store, driver and request for the next case of a table.
    void Restart() {
        TearDown();
        SetUp();
    }
    // The image the device hands over: a pattern in memory of the kind asked for.
    void Capture(Source source) {
        if (source == Source::None) {
            request_->SetImageLayout(nullptr);
            return;
        }
        if (source == Source::Ring) {
            // With a ring block buffer already attached, the installation below uses that one
            // instead of creating a heap buffer.
            image_.AttachBuffer(std::make_unique<CMemBlockBuffer>(ring_, 0, 0, true));
        }
        if (source == Source::NoMemory) {
            image_.Allocate(ibpfMono8, kImageWidth, kImageHeight);
        } else {
            // The last argument takes a lock on the buffer, as a device does while the image is in
            // its hands. The second test sees this lock given back after the copy.
            driver_->InstallBuffer(&image_, ibpfMono8, kImageWidth, kImageHeight, false, 0, 0, 0, true);
            unsigned char* data = image_.GetBuffer()->GetAlignedPointer();
            // Byte i holds i * 5 + 1 modulo 256: 1, 6, 11 and so on, wrapping to 0 at i = 51.
            // Neighbouring bytes differ, so a shifted copy would not match.
            for (size_t i = 0; i < kImageBytes; ++i)
                data[i] = uint8_t(i * 5 + 1);
        }
        request_->SetImageLayout(&image_);
    }
    // The status is read from the request's published properties, which have to be updated first.
    int PublishedStatus() {
        request_->UpdateRequestProperties();
        return publishedStatus(*request_, stage_->GetChainPosition());
    }
    // The device's result, here a timeout, must pass through the stage unchanged, whether or not
    // the copy worked.
    void ExpectCompletedOnce() {
        ASSERT_EQ(driver_->completions.size(), 1u);
        EXPECT_EQ(driver_->completions[0].result, rrTimeout);
        EXPECT_EQ(driver_->completions[0].request, request_);
        EXPECT_TRUE(driver_->completions[0].countable);
        EXPECT_GE(request_->GetTiming().captureTime, 0.0);
        EXPECT_EQ(PublishedStatus(), iprApplied);
    }

    // Declared before the ring so that it is destroyed after it.
    std::vector<unsigned char> ringMemory_ = std::vector<unsigned char>(1024);
    CRingPool ring_;                   // outlives the image's ring block
    CImageLayout2D image_{ibpfMono8};  // the device's image
    std::unique_ptr<TestDevice> device_;
    std::unique_ptr<CompletionDriver> driver_;
    CProcHead* request_ = nullptr;
    CFuncObj* stage_ = nullptr;
};

// A copy that cannot be made is logged; the request is completed with the device's result and the image
// is delivered where it lies.
TEST_F(BufferFuncTest, CopyFailuresAreLoggedAndTheRequestIsCompletedAllTheSame) {
    // The logged line is this prefix, then the error text and its code separated by a slash, then
    // the suffix.
    constexpr const char* kPrefix =
        "kz::CBufferFunc::Execute of Buffer: ERROR! An exception was raised during filter execution(";
    constexpr const char* kSuffix = "). Image content may no longer be consistent.\n";
    struct Case {
        const char* what;
        Source source;
        size_t userBytes;      // 0: no user buffer
        bool userBufferTaken;  // the request's installation took it before it turned out too small
        std::string error;
    } cases[] = {
        {"user buffer too small", Source::Heap, kImageBytes - 1, false,
         "Too much memory requested. Wanted: 91, have: 90/-4052"},
        {"user buffer too small for a ring block", Source::Ring, kImageBytes - 1, true,
         "Too much memory requested. Wanted: 91, have: 90/-4052"},
        {"image without memory", Source::NoMemory, kImageBytes, false,
         "No image memory to copy from for request number 0/-2124"},
        {"no image", Source::None, kImageBytes, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        // The image's 91 bytes contain no 0xEE, so a single copied byte would show in the
        // comparison after Execute.
        std::vector<unsigned char> userMemory(c.userBytes, 0xEE);
        if (c.userBytes != 0) {
            ASSERT_EQ(assignUserBuffer(*request_, userMemory), 0);
        }
        Capture(c.source);
        request_->SetResult(rrTimeout);
        DebugOutputCapture log;
        // A failed copy is no failure of the stage: it returns 0, and the error shows up in the
        // log alone.
        EXPECT_EQ(stage_->Execute(*request_), 0);
        const std::string text = log.text();
        if (c.error.empty()) {
            EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(kPrefix + c.error + kSuffix), std::string::npos) << text;
        }
        ExpectCompletedOnce();
        EXPECT_EQ(userMemory, std::vector<unsigned char>(c.userBytes, 0xEE));
        EXPECT_EQ(request_->IsUserBufferInstalled(), c.userBufferTaken);
        if (c.source != Source::None) {
            // Nothing was copied, so both the request and its image buffer object still refer to
            // the device's layout.
            EXPECT_EQ(request_->GetImageLayout(), &image_);
            EXPECT_EQ(request_->GetImageBuffer().GetLayout(), &image_);
        }
    }
}

// "ImageProcessingOptimization" decides whether the copy's buffer goes back once released.
TEST_F(BufferFuncTest, TheCopyOutBufferFollowsTheImageProcessingOptimization) {
    for (const int optimization : {0, 1}) {
        SCOPED_TRACE(optimization);
        Restart();
        const int control = entryIn(driver_->GetSystemList(), seImageProcessingControl);
        // The setting is written before Execute, which derives the delete flag of the copy's
        // buffer from it: 0 keeps the buffer for reuse, 1 lets it go at the last release.
        Property(entryIn(control, kImageProcessingOptimization)).writeInt(optimization, 0);
        // An image in a ring block is copied out even though no user buffer is assigned.
        Capture(Source::Ring);
        request_->SetResult(rrTimeout);
        EXPECT_EQ(stage_->Execute(*request_), 0);
        CImageLayout2D& copy = request_->GetCopyOutLayout();
        ASSERT_EQ(request_->GetImageLayout(), &copy);
        ASSERT_NE(copy.GetBuffer(), nullptr);
        EXPECT_EQ(copy.GetBuffer()->IsDeleteWhenReleased(), optimization == 1);
        // The copy is locked once for the request that now carries it.
        EXPECT_EQ(copy.GetBuffer()->GetLockCount(), 1);
        const unsigned char* data = copy.GetBuffer()->GetAlignedPointer();
        for (size_t i = 0; i < kImageBytes; ++i)
            ASSERT_EQ(data[i], uint8_t(i * 5 + 1)) << i;
        // The device's own buffer is unlocked once its content has been copied, which frees the
        // ring block for another image.
        EXPECT_EQ(image_.GetBuffer()->GetLockCount(), 0);
        ExpectCompletedOnce();
    }
}

}  // namespace
}  // namespace kz::test
