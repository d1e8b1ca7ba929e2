/*
 * Exercises FunctionInterface, which presents a device's requests as C++ objects, against
 * simulated devices. The tests follow the request list as it shrinks and grows, capture one image
 * and compare it pixel by pixel, and check how copies share requests. They also cover chunk data,
 * found on one request and absent on another, and the hook that lets a caller construct the
 * requests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "GenICamSession.h"
#include "tools/common/FunctionInterface.h"

using namespace kzKESTO::acquire;
using toolscommon_test::GenICamTest;

namespace {

// The virtual camera's horizontal mono ramp, written out as the end-to-end tests have it: position p of a
// ramp of length L at n bits with bars of B positions.
uint32_t rampValue(int p, int L, int n, int B) {
    // Rounds down to the start of the bar, so all positions of a bar share one value. With L =
    // 130, n = 8 and B = 3, position 100 gives a = 99, then 99 * 256 / 130 = 194 after truncation.
    const int64_t a = p - p % B;
    const int64_t q = (a << n) / L;
    // The limit takes effect only for positions at or beyond L; inside the ramp the quotient stays
    // below 2^n.
    const int64_t maximum = (int64_t(1) << n) - 1;
    return uint32_t(q > maximum ? maximum : q);
}

// 130 is not a multiple of 3, so the ramp ends in a bar cut to a single pixel, at x = 129.
constexpr int kWidth = 130;
constexpr int kHeight = 61;
constexpr int kBarWidth = 3;
constexpr int kHorizontalMonoRamp = 15;
constexpr int32_t kMono8 = 1;
constexpr int32_t kWait_ms = 60000;

// Writes the number as text, so the caller need not know the property's type. Paths are relative
// to the "Base" setting.
void set(Device* device, const std::string& path, int value) {
    const DeviceComponentLocator base(device, dmltSetting, "Base");
    Property(base.findComponent(path)).writeS(std::to_string(value));
}

Method method(Device* device, const char* name) {
    return Method(DeviceComponentLocator(device, dmltMethods).findComponent(name, 0, 1));
}

}  // namespace

TEST_F(GenICamTest, RequestsFollowTheDevicesRequestList) {
    Device* d = device("VD000001");
    FunctionInterface fi(d);
    EXPECT_TRUE(d->isOpen());
    ASSERT_EQ(fi.requestCount(), 4u);
    for (unsigned int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Request* r = fi.getRequest(i);
        EXPECT_EQ(r->getNumber(), static_cast<int32_t>(i));
        EXPECT_EQ(r->requestData().name, "Entry " + std::to_string(i));
        EXPECT_EQ(Component(r->requestData().locator.hObj()).name(), "Entry " + std::to_string(i));
        EXPECT_TRUE(r->requestResult.isValid());
        EXPECT_TRUE(r->frameNr.isValid());
        EXPECT_TRUE(r->width.isValid());
        EXPECT_NE(r->requestData().imageBuffer.getBuffer(), nullptr);
    }
    ASSERT_NE(fi.currentRequestLayout(), nullptr);
    // The layout is a request too, but numbered -1 and without a name in its data, so it cannot be
    // mistaken for a list entry.
    EXPECT_EQ(fi.currentRequestLayout()->getNumber(), -1);
    EXPECT_TRUE(fi.currentRequestLayout()->requestData().name.empty());
    EXPECT_EQ(Component(fi.currentRequestLayout()->requestData().locator.hObj()).name(),
              "CurrentRequestLayout");

    // These addresses are kept to show that updateRequests reuses the surviving objects, so
    // pointers to them stay valid. Entries 2 and 3 leave the list in between and are not compared
    // by address.
    const Request* first = fi.getRequest(0);
    const Request* second = fi.getRequest(1);
    fi.interfaceData().requestCount.write(2);
    fi.updateRequests();
    ASSERT_EQ(fi.requestCount(), 2u);
    EXPECT_EQ(fi.getRequest(0), first);
    EXPECT_EQ(fi.getRequest(1), second);
    fi.interfaceData().requestCount.write(4);
    fi.updateRequests();
    ASSERT_EQ(fi.requestCount(), 4u);
    EXPECT_EQ(fi.getRequest(0), first);
    EXPECT_EQ(fi.getRequest(3)->getNumber(), 3);
    // A further update with an unchanged count must neither add nor drop requests.
    fi.updateRequests();
    EXPECT_EQ(fi.requestCount(), 4u);
}

TEST_F(GenICamTest, AnImageReadsThroughItsRequest) {
    Device* d = device("VD000001");
    FunctionInterface fi(d);
    set(d, "Camera/Aoi/W", kWidth);
    set(d, "Camera/Aoi/H", kHeight);
    set(d, "Camera/TestImageBarWidth", kBarWidth);
    set(d, "Camera/FrameDelay_us", 1000);
    set(d, "Camera/TestMode", kHorizontalMonoRamp);
    ASSERT_EQ(method(d, "ImageRequestSingle@ii").call("0"), 0);
    // The wait returns the number of the finished request, and a negative value means none
    // arrived. It is checked against both bounds before it serves as an index.
    const int32_t number =
        method(d, "ImageRequestWaitFor@iii").call((std::to_string(kWait_ms) + " 0").c_str());
    ASSERT_GE(number, 0);
    ASSERT_LT(number, static_cast<int32_t>(fi.requestCount()));
    const Request& r = *fi.getRequest(static_cast<unsigned int>(number));
    EXPECT_EQ(static_cast<int>(r.requestResult.read()), 0);
    EXPECT_GE(r.frameNr.read(), 0);
    ASSERT_EQ(r.width.read(), kWidth);
    ASSERT_EQ(r.height.read(), kHeight);
    EXPECT_EQ(static_cast<int32_t>(r.pixelFormat.read()), kMono8);
    // Rows are addressed by the pitch, because a row in memory may be longer than its 130 pixels.
    const int32_t linePitch = r.linePitch.read();
    ASSERT_EQ(r.size.read(), linePitch * kHeight);
    const auto* bytes = static_cast<const uint8_t*>(r.data.read());
    ASSERT_NE(bytes, nullptr);
    // Mismatches are counted and checked once, so a bad image gives one failure and not up to
    // 7930.
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            wrong += bytes[y * linePitch + x] != rampValue(x, kWidth, 8, kBarWidth);
    }
    EXPECT_EQ(wrong, 0);
    // Unlocking comes last, after the final read of the request's buffer.
    EXPECT_EQ(method(d, "ImageRequestUnlock@ii").call(std::to_string(number).c_str()), 0);
}

// Copying an interface raises a shared count and duplicates no requests, hence the counts of 1 on
// the request and its image buffer. The first interface is held by unique_ptr so it can be
// destroyed midway, after which the copy must still return the same request and handles.
TEST_F(GenICamTest, CopiesShareTheRequestsUntilTheLastGoes) {
    Device* d = device("VD000001");
    auto first = std::make_unique<FunctionInterface>(d);
    const Request* request = first->getRequest(0);
    const HOBJ result = request->requestResult.hObj();
    const FunctionInterface second(*first);
    EXPECT_EQ(second.referenceCount(), 2);
    first.reset();
    EXPECT_EQ(second.referenceCount(), 1);
    EXPECT_EQ(second.getRequest(0), request);
    EXPECT_EQ(second.getRequest(0)->requestResult.hObj(), result);
    EXPECT_EQ(second.getRequest(0)->referenceCount(), 1);
    EXPECT_EQ(second.getRequest(0)->requestData().imageBuffer.referenceCount(), 1);
}

TEST_F(GenICamTest, ChunkDataIsFoundInNestedListsAndGainsAreIndexedBySelector) {
    Device* d = device("CHUNK001");
    const FunctionInterface fi(d);
    ASSERT_EQ(fi.requestCount(), 2u);
    // A device may have no request layout, in which case the pointer is null and callers have to
    // test it.
    EXPECT_EQ(fi.currentRequestLayout(), nullptr);
    EXPECT_EQ(fi.interfaceData().captureBufferAlignment.read(), 64);
    const Request& r = *fi.getRequest(0);
    const RequestData& data = r.requestData();
    EXPECT_EQ(r.chunkWidth.read(), 640);
    // Converting the text to a number keeps the check independent of how the value is formatted.
    EXPECT_EQ(std::stod(r.chunkExposureTime.readS()), 2000);
    ASSERT_EQ(data.chunkCounters.size(), 2u);
    EXPECT_EQ(data.chunkCounters[0]->read(), 11);
    EXPECT_EQ(data.chunkCounters[1]->read(), 12);
    ASSERT_EQ(data.chunkTimers.size(), 2u);
    EXPECT_EQ(std::stod(data.chunkTimers[0]->readS()), 0.5);
    EXPECT_EQ(std::stod(data.chunkTimers[1]->readS()), 0.25);
    // Four gains share three names, so the vector has one more element than the map below; the
    // repeated name gets no entry of its own.
    ASSERT_EQ(data.chunkGains.size(), 4u);
    // The first gain of a name keeps its index; AllGain does not begin with "Gain" and stays whole.
    EXPECT_EQ(data.gainIndex,
              (std::map<std::string, size_t>{{"AnalogAll", 0}, {"DigitalAll", 1}, {"AllGain", 2}}));
    EXPECT_EQ(std::stod(data.chunkGains[data.gainIndex.at("DigitalAll")]->readS()), 4);
    EXPECT_TRUE(data.bufferParts.isValid());
    EXPECT_EQ(data.firstInfoEntry.name(), "FrameID");
    EXPECT_EQ(data.firstProcessingResult.name(), "Filter");
    EXPECT_EQ(r.frameNr.read(), 8);
    EXPECT_EQ(r.width.read(), 640);

    // The second request carries no chunk data. Its chunk members must then hold INVALID_ID and
    // its lists be empty, without construction failing, while ordinary members such as width still
    // read.
    const Request& plain = *fi.getRequest(1);
    const ComponentAccess* chunks[] = {&plain.chunkOffsetX,
                                       &plain.chunkOffsetY,
                                       &plain.chunkWidth,
                                       &plain.chunkHeight,
                                       &plain.chunkPixelFormat,
                                       &plain.chunkDynamicRangeMin,
                                       &plain.chunkDynamicRangeMax,
                                       &plain.chunkExposureTime,
                                       &plain.chunkTimestamp,
                                       &plain.chunkLineStatusAll,
                                       &plain.chunkSequencerSetActive,
                                       &plain.chunkkzCustomIdentifier};
    for (const ComponentAccess* member : chunks)
        EXPECT_EQ(member->hObj(), INVALID_ID);
    EXPECT_TRUE(plain.requestData().chunkCounters.empty());
    EXPECT_TRUE(plain.requestData().chunkGains.empty());
    EXPECT_FALSE(plain.requestData().bufferParts.isValid());
    EXPECT_EQ(plain.width.read(), 320);
}

namespace {

// Records the order of creation and keeps no pointer to the requests, which it hands to the
// caller.
class CountingCreator : public RequestCreator {
public:
    Request* createRequest(Device* device, int32_t number) override {
        numbers.push_back(number);
        return new Request(device, number);
    }
    std::vector<int32_t> numbers;
};

}  // namespace

TEST_F(GenICamTest, ARequestCreatorMakesEveryRequest) {
    CountingCreator creator;
    const FunctionInterface fi(device("VD000001"), &creator);
    // The four list entries are made in order and the layout, numbered -1, comes last through the
    // same hook.
    EXPECT_EQ(creator.numbers, (std::vector<int32_t>{0, 1, 2, 3, -1}));
}
