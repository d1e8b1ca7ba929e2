/*
 * Checks how a request publishes the description of its image to the property store. Each test
 * gives the request a layout, triggers the update and reads the properties back, or compares write
 * counters taken before and after to see which entries were touched. The description goes to the
 * request's image list or, once buffer parts exist, to the part chosen as the image part. Later
 * tests cover buffers without memory, a missing layout and a store error in the middle of an
 * update.
 */
#include "driver/CImageBuffer.h"

#include "driver/CProcHead.h"
#include "driver/ImageLayout2D.h"
#include "driver/Buffer.h"
#include "driver/tests/RequestTestSupport.h"
#include "foundation/DebugOutput.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using P = CProcHead;

class CImageBufferTest : public RequestFixture {
 protected:
  // A layout of the format and size with memory of its own.
  std::unique_ptr<CImageLayout2D> makeLayout(int format, int width, int height) {
    auto layout = std::make_unique<CImageLayout2D>(format);
    driver_->InstallBuffer(layout.get(), format, width, height, false, 0, 0, 0, false);
    return layout;
  }

  int image(int position) const { return request_->GetImageBuffer().GetEntry(position); }
  // Valid only after UpdateBufferPartCount has created the part.
  int part(int number, int position) const { return Component(request_->BufferPartEntry(unsigned(number))).listEntry(uint16_t(position)); }

  // Snapshots the write counter of positions 0 to 19. Comparing two snapshots reveals a redundant
  // write even when the stored value is the same.
  std::map<int, int64_t> imageWrites() const {
    std::map<int, int64_t> counts;
    for (int i = 0; i < 20; ++i) counts[i] = FeatTestWriteCount(image(i));
    return counts;
  }
  std::map<int, int64_t> partWrites() const {
    std::map<int, int64_t> counts;
    for (int i = 0; i < 20; ++i) counts[i] = FeatTestWriteCount(part(0, i));
    return counts;
  }

  // Result and layout are set first because the update publishes what the request holds at that
  // moment. A null layout publishes the empty description.
  void publish(CImageLayout2D* layout) {
    request_->SetResult(rrOK);
    request_->SetImageBufferLayout(layout);
    request_->UpdateImageBufferProps();
  }

};

TEST_F(CImageBufferTest, ASecondIdenticalPublicationWritesNothing) {
  auto layout = makeLayout(ibpfRGB888Packed, 64, 32);
  publish(layout.get());
  EXPECT_EQ(Property(image(CImageBuffer::ibWidth)).readInt(0), 64);
  EXPECT_EQ(Property(image(CImageBuffer::ibChannelCount)).readInt(0), 3);
  EXPECT_EQ(Property(image(CImageBuffer::ibData)).readPtr(0), layout->GetBuffer()->GetAlignedPointer());

  // From here on the local variable hides the member function of the same name, so entries have to
  // be read before this line.
  const auto image = imageWrites();
  const int64_t result = FeatTestWriteCount(entryIn(request_->GetListHandle(), reResult));
  publish(layout.get());
  EXPECT_EQ(imageWrites(), image);
  EXPECT_EQ(FeatTestWriteCount(entryIn(request_->GetListHandle(), reResult)), result);
}

// The part that carries the image is written in full each time; what the device wrote stays.
TEST_F(CImageBufferTest, TheImagePartIsWrittenInFullEachTime) {
  auto layout = makeLayout(ibpfRGB888Packed, 64, 32);
  // The part has to exist before it can be named as the one that carries the image.
  request_->UpdateBufferPartCount(1);
  request_->SetImagePartIndex(0);
  publish(layout.get());
  // 64 x 32 pixels of 3 bytes make 6144 bytes, and a line takes 192. The pitch is stored once per
  // channel, hence three values.
  EXPECT_EQ(Property(part(0, P::bpDataSize)).readInt64(0), 64 * 32 * 3);
  EXPECT_EQ(Property(part(0, P::bpPixelFormat)).readInt(0), ibpfRGB888Packed);
  EXPECT_EQ(Component(part(0, P::bpLinePitch)).valueCount(), 3);
  EXPECT_EQ(Property(part(0, P::bpLinePitch)).readInt64(0), 64 * 3);

  const auto image = imageWrites();
  const auto before = partWrites();
  publish(layout.get());
  EXPECT_EQ(imageWrites(), image);
  const auto after = partWrites();
  // Unlike the image list, these entries are written again although nothing changed. The test asks
  // for more writes, not for an exact number, so how often an entry is written per update stays
  // open.
  for (int position : {P::bpAddress, P::bpDataSize, P::bpPixelFormat, P::bpWidth, P::bpHeight, P::bpOffsetX,
                       P::bpOffsetY, P::bpBytesPerPixel, P::bpChannelCount, P::bpBayerMosaicParity, P::bpPixelPitch,
                       P::bpLinePitch, P::bpChannelOffset, P::bpChannelBitDepth, P::bpChannelDesc}) {
    EXPECT_GT(after.at(position), before.at(position)) << position;
  }
  // Publication must leave these positions alone, so their counters have to match exactly.
  for (int position : {P::bpDataType, P::bpPaddingX, P::bpSourceID, P::bpRegionID, P::bpGroupID}) {
    EXPECT_EQ(after.at(position), before.at(position)) << position;
  }
}

TEST_F(CImageBufferTest, WithPartsButNoImagePartNothingIsPublished) {
  auto layout = makeLayout(ibpfMono8, 8, 8);
  // A part is created but none is chosen as the image part. The layout must then not fall back to
  // the image list, whose counters stay as they were.
  request_->UpdateBufferPartCount(1);
  const auto image = imageWrites();
  publish(layout.get());
  EXPECT_EQ(imageWrites(), image);
}

TEST_F(CImageBufferTest, FewerChannelsShrinkThePerChannelValues) {
  auto rgb = makeLayout(ibpfRGB888Packed, 16, 4);
  publish(rgb.get());
  // One value per channel. After the change to a single channel the surplus values must disappear,
  // or a reader would still find the old entries of channels 1 and 2.
  EXPECT_EQ(Component(image(CImageBuffer::ibChannelDesc)).valueCount(), 3);
  auto mono = makeLayout(ibpfMono16, 16, 4);
  publish(mono.get());
  EXPECT_EQ(Property(image(CImageBuffer::ibChannelCount)).readInt(0), 1);
  for (int position : {CImageBuffer::ibPixelPitch, CImageBuffer::ibLinePitch, CImageBuffer::ibChannelOffset,
                       CImageBuffer::ibChannelBitDepth, CImageBuffer::ibChannelDesc}) {
    EXPECT_EQ(Component(image(position)).valueCount(), 1) << position;
  }
  // 16 pixels of 2 bytes each.
  EXPECT_EQ(Property(image(CImageBuffer::ibLinePitch)).readInt(0), 32);
  EXPECT_EQ(Property(image(CImageBuffer::ibChannelBitDepth)).readInt(0), 16);
}

TEST_F(CImageBufferTest, GeometryComesFromTheAttributesOrTheSize) {
  auto layout = makeLayout(ibpfMono8, 20, 10);
  publish(layout.get());
  // With no attributes set, the offset is 0, the totals equal the layout's own 20 x 10 and the
  // parity is -1.
  EXPECT_EQ(Property(image(CImageBuffer::ibOffsetX)).readInt(0), 0);
  EXPECT_EQ(Property(image(CImageBuffer::ibWidthTotal)).readInt(0), 20);
  EXPECT_EQ(Property(image(CImageBuffer::ibHeightTotal)).readInt(0), 10);
  EXPECT_EQ(Property(image(CImageBuffer::ibBayerMosaicParity)).readInt(0), -1);

  // The same layout object is published again, so the change has to be noticed from its attributes
  // and not from a new pointer.
  layout->SetAttribute(CImageLayout2D::attrOffsetX, 4);
  layout->SetAttribute(CImageLayout2D::attrTotalWidth, 128);
  layout->SetAttribute(CImageLayout2D::attrBayerParity, 2);
  publish(layout.get());
  EXPECT_EQ(Property(image(CImageBuffer::ibOffsetX)).readInt(0), 4);
  EXPECT_EQ(Property(image(CImageBuffer::ibWidthTotal)).readInt(0), 128);
  EXPECT_EQ(Property(image(CImageBuffer::ibBayerMosaicParity)).readInt(0), 2);
}

// A buffer that never has memory, as a layout-only request's.
class NoMemoryBuffer : public CBuffer {
 public:
  NoMemoryBuffer() : CBuffer(0, 0) {}
  // Returns null and reports a capacity of 0, so the layout knows its geometry but has no address
  // to publish.
  unsigned char* Allocate(uint64_t, uint64_t& capacity) override {
    capacity = 0;
    return nullptr;
  }
  void Free(unsigned char*) override {}
  bool IsRingBlock() const override { return false; }
};

TEST_F(CImageBufferTest, ABufferWithoutMemoryPublishesNullAddressesAndTheGeometry) {
  // Publishes a real address first; the null values below then prove that stale pointers are
  // overwritten.
  auto filled = makeLayout(ibpfMono8, 8, 8);
  publish(filled.get());
  CImageLayout2D layout(ibpfMono8);
  // The buffer must be attached before Allocate, which would otherwise not go through this class.
  layout.AttachBuffer(std::make_unique<NoMemoryBuffer>());
  layout.Allocate(ibpfMono8, 32, 2);
  publish(&layout);
  EXPECT_EQ(Property(image(CImageBuffer::ibData)).readPtr(0), nullptr);
  EXPECT_EQ(Property(image(CImageBuffer::ibFooter)).readPtr(0), nullptr);
  // 32 x 2 pixels of one byte: the size comes from the geometry, not from the capacity of 0.
  EXPECT_EQ(Property(image(CImageBuffer::ibSize)).readInt(0), 64);
  EXPECT_EQ(Property(image(CImageBuffer::ibWidth)).readInt(0), 32);
}

TEST_F(CImageBufferTest, WithoutALayoutTheEmptyDescriptionKeepsTheApplicationsBufferInUserMode) {
  auto layout = makeLayout(ibpfRGB888Packed, 8, 8);
  publish(layout.get());
  // The layout is detached first, so the following update has no image to describe and must
  // replace the old values with the empty description: null address, size 0, one channel, raw
  // format.
  request_->DetachImageBufferLayout();
  publish(nullptr);
  EXPECT_EQ(Property(image(CImageBuffer::ibData)).readPtr(0), nullptr);
  EXPECT_EQ(Property(image(CImageBuffer::ibSize)).readInt(0), 0);
  EXPECT_EQ(Property(image(CImageBuffer::ibChannelCount)).readInt(0), 1);
  EXPECT_EQ(Property(image(CImageBuffer::ibPixelFormat)).readInt(0), ibpfRaw);
  EXPECT_EQ(Property(image(CImageBuffer::ibBayerMosaicParity)).readInt(0), -1);

  // Publishes a real image again, so the user-mode half also starts from filled entries.
  publish(layout.get());
  request_->DetachImageBufferLayout();
  // In user mode the address and size belong to the application. The empty description must keep
  // both while it still resets the rest, such as the width, to 0.
  Property(image(CImageBuffer::ibMemoryMode)).writeInt(rimmUser, 0);
  int userMemory = 0;
  Property(image(CImageBuffer::ibData)).writePtr(&userMemory, 0);
  Property(image(CImageBuffer::ibSize)).writeInt(4, 0);
  publish(nullptr);
  EXPECT_EQ(Property(image(CImageBuffer::ibData)).readPtr(0), &userMemory);
  EXPECT_EQ(Property(image(CImageBuffer::ibSize)).readInt(0), 4);
  EXPECT_EQ(Property(image(CImageBuffer::ibWidth)).readInt(0), 0);
}

TEST_F(CImageBufferTest, AStoreErrorKeepsTheChangesForTheNextPublication) {
  auto layout = makeLayout(ibpfMono8, 24, 6);
  DebugOutputCapture log;
  // The helper is not used here: the layout is set before the failure is armed, so the error
  // strikes inside the update.
  request_->SetImageBufferLayout(layout.get());
  FeatTestFailCall(1, ENoWriteRights::errorCode);
  request_->UpdateImageBufferProps();
  // Disarms the failure, so that the second update can reach the store.
  FeatTestFailCall(0, 0);
  EXPECT_NE(log.text().find("kz::CImageBuffer::UpdateProps: ERROR!!! Writing image buffer properties failed("),
            std::string::npos)
      << log.text();
  // The update logs the error instead of throwing and keeps its change bits. The retry below
  // therefore writes the values without the layout being set again, and clears the mask once it
  // succeeds.
  EXPECT_NE(request_->GetImageBuffer().GetChangeMask(), 0u);
  request_->UpdateImageBufferProps();
  EXPECT_EQ(Property(image(CImageBuffer::ibWidth)).readInt(0), 24);
  EXPECT_EQ(Property(image(CImageBuffer::ibPixelFormat)).readInt(0), ibpfMono8);
  EXPECT_EQ(request_->GetImageBuffer().GetChangeMask(), 0u);
}

}  // namespace
}  // namespace kz::test
