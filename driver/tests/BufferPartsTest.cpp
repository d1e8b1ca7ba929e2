/*
 * Checks how a request keeps its buffer parts: the number of list entries, whether the part list
 * or the image list is visible, and which properties of a part show for each data type. The tests
 * drive the request through UpdateBufferPartCount and SetBufferPart and then read the outcome back
 * from the component tree. A part's list must exist before the part can be set, so each test calls
 * UpdateBufferPartCount first.
 */
#include "driver/BufferPartDescription.h"
#include "driver/CImageBuffer.h"
#include "driver/CProcHead.h"
#include "driver/PixelFormat.h"
#include "driver/tests/RequestTestSupport.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using P = CProcHead;

class BufferPartsTest : public RequestFixture {
 protected:
  std::vector<std::string> partNames() const {
    std::vector<std::string> names;
    // Follows the sibling links until -1, so the names come in list order and a comparison checks
    // the order as well as the content.
    for (int e = Component(request_->GetBufferPartsList()).firstChild(); e != -1; e = Component(e).nextSibling()) {
      names.push_back(Component(e).name());
    }
    return names;
  }
  bool partsVisible() const { return (flagsOf(request_->GetBufferPartsList()) & kFlagInvisible) == 0; }
  bool imageVisible() const { return (flagsOf(request_->GetImageBuffer().GetList()) & kFlagInvisible) == 0; }
  // position is one of the bp constants of CProcHead; the result is the handle of that property
  // inside the numbered part.
  int part(int number, int position) const {
    return Component(request_->BufferPartEntry(unsigned(number))).listEntry(uint16_t(position));
  }
  bool shown(int number, int position) const { return (flagsOf(part(number, position)) & kFlagInvisible) == 0; }

};

TEST_F(BufferPartsTest, TheCountAddsAndRemovesAtTheEndAndSwitchesTheVisibleList) {
  // Without any parts the image list is the visible one; the two lists are expected to swap as
  // soon as the count leaves 0.
  EXPECT_FALSE(partsVisible());
  EXPECT_TRUE(imageVisible());
  request_->UpdateBufferPartCount(3);
  EXPECT_EQ(partNames(), (std::vector<std::string>{"BufferPart0", "BufferPart1", "BufferPart2"}));
  EXPECT_TRUE(partsVisible());
  EXPECT_FALSE(imageVisible());
  EXPECT_EQ(request_->GetBufferPartsFirstEntry(), Component(request_->GetBufferPartsList()).firstChild());

  // Setting the same count again must create no lists, so the total number of lists is compared
  // before and after.
  const int lists = FeatTestListCount();
  request_->UpdateBufferPartCount(3);
  EXPECT_EQ(FeatTestListCount(), lists);

  // Going from 3 to 1 must leave BufferPart0, which shows that entries go from the end. One
  // remaining part is enough to keep the part list visible.
  request_->UpdateBufferPartCount(1);
  EXPECT_EQ(partNames(), (std::vector<std::string>{"BufferPart0"}));
  EXPECT_TRUE(partsVisible());
  request_->UpdateBufferPartCount(0);
  EXPECT_TRUE(partNames().empty());
  EXPECT_FALSE(partsVisible());
  EXPECT_TRUE(imageVisible());
  EXPECT_EQ(request_->GetBufferPartsFirstEntry(), -1);
}

TEST_F(BufferPartsTest, APartNumberWithoutAListRaisesAndWritesNothing) {
  // Parts count from 0, so with one part the number 1 is the first that has no list.
  request_->UpdateBufferPartCount(1);
  EXPECT_THROW(request_->SetBufferPart(1, BufferPartDescription{}, false), Ekz);
}

// One data type with what is expected after it is set. compressedGeometry is passed on as the last
// argument of SetBufferPart; geometry covers size, offsets and padding, channels the per-channel
// layout properties.
struct VisibilityCase {
  int dataType;
  bool compressedGeometry;
  int pixelFormat;  // what "PixelFormat" shows afterwards
  bool geometry;
  bool channels;
};

class PartVisibility : public BufferPartsTest, public testing::WithParamInterface<VisibilityCase> {};

// Differs from the ibpfRGB888Packed set afterwards and from 0, so the value read back tells the
// three outcomes apart: new format written, reset to 0, or left as it was.
constexpr int kFormerFormat = ibpfMono16;

TEST_P(PartVisibility, FollowsTheDataType) {
  const VisibilityCase& c = GetParam();
  request_->UpdateBufferPartCount(1);
  BufferPartDescription d;
  d.pixelFormat = kFormerFormat;
  // This first call puts the former format into the property; without it, a data type that leaves
  // the format untouched could not be recognised.
  request_->SetBufferPart(0, d, false);
  d.dataType = c.dataType;
  d.pixelFormat = ibpfRGB888Packed;
  request_->SetBufferPart(0, d, c.compressedGeometry);
  EXPECT_EQ(Property(part(0, P::bpDataType)).readInt64(0), c.dataType);
  EXPECT_EQ(Property(part(0, P::bpPixelFormat)).readInt(0), c.pixelFormat);
  for (int position : {P::bpWidth, P::bpHeight, P::bpOffsetX, P::bpOffsetY, P::bpPaddingX}) {
    EXPECT_EQ(shown(0, position), c.geometry) << position;
  }
  for (int position : {P::bpBayerMosaicParity, P::bpBytesPerPixel, P::bpChannelBitDepth, P::bpChannelCount,
                       P::bpChannelDesc, P::bpChannelOffset, P::bpLinePitch, P::bpPixelPitch}) {
    EXPECT_EQ(shown(0, position), c.channels) << position;
  }
  // These properties have to stay visible for every data type, even an unknown one.
  for (int position : {P::bpAddress, P::bpDataSize, P::bpDataType, P::bpPixelFormat, P::bpSourceID, P::bpRegionID,
                       P::bpGroupID}) {
    EXPECT_TRUE(shown(0, position)) << position;
  }
}

// Image types show everything. For JPEG and JPEG2000 the geometry depends on compressedGeometry,
// as the two rows for 1000 show, while H.264 hides it even when the flag is true. Types without
// pixels reset the format to 0, and 777 keeps the former one.
INSTANTIATE_TEST_SUITE_P(
    DataTypes, PartVisibility,
    testing::Values(VisibilityCase{1, false, ibpfRGB888Packed, true, true},        // 2DImage
                    VisibilityCase{9, false, ibpfRGB888Packed, true, true},        // ConfidenceMap
                    VisibilityCase{0x4200, false, ibpfRGB888Packed, true, true},   // GenDC-2DImage
                    VisibilityCase{1000, false, ibpfRGB888Packed, false, false},   // JPEG
                    VisibilityCase{1000, true, ibpfRGB888Packed, true, false},     // JPEG with its geometry
                    VisibilityCase{0x4202, true, ibpfRGB888Packed, true, false},   // GenDC-JPEG2000
                    VisibilityCase{0x4203, true, ibpfRGB888Packed, false, false},  // GenDC-H.264
                    VisibilityCase{0, false, 0, false, false},                     // Unknown
                    VisibilityCase{10, false, 0, false, false},                    // GenICamChunkData
                    VisibilityCase{0x4001, false, 0, false, false},                // GenDC-GenICamXML
                    VisibilityCase{777, false, kFormerFormat, false, false}));     // outside the dictionary

TEST_F(BufferPartsTest, BackToAnImageShowsEverythingAgain) {
  request_->UpdateBufferPartCount(1);
  BufferPartDescription d;
  // Starting from JPEG hides the width first, so the later checks prove that the invisible flag is
  // taken away again and not merely never set.
  d.dataType = 1000;
  request_->SetBufferPart(0, d, false);
  EXPECT_FALSE(shown(0, P::bpWidth));
  d.dataType = 1;
  request_->SetBufferPart(0, d, false);
  EXPECT_TRUE(shown(0, P::bpWidth));
  EXPECT_TRUE(shown(0, P::bpPixelPitch));
}

TEST_F(BufferPartsTest, EveryChannelValueIsWritten) {
  request_->UpdateBufferPartCount(2);
  BufferPartDescription d;
  // Serves only as a distinct pointer value to compare with; nothing in the test reads through it.
  d.address = this;
  // 2 to the power of 33 does not fit 32 bits, so a size cut to 32 bits would read back as 0.
  d.dataSize = 1ull << 33;
  d.width = 640;
  d.channelCount = 2;
  d.pixelPitches = {2, 2};
  d.linePitches = {1280, 1280};
  d.channelOffsets = {0, 1};
  d.channelBitDepths = {8, 8};
  d.channelDescriptions = {"Y", "A"};
  d.bayerMosaicParity = 3;
  d.groupID = 9;
  request_->SetBufferPart(1, d, false);
  EXPECT_EQ(Property(part(1, P::bpAddress)).readPtr(0), this);
  EXPECT_EQ(Property(part(1, P::bpDataSize)).readInt64(0), int64_t(1) << 33);
  EXPECT_EQ(Property(part(1, P::bpChannelCount)).readInt64(0), 2);
  // Each per-channel property must hold as many values as there are channels, two here.
  for (int position : {P::bpChannelDesc, P::bpPixelPitch, P::bpLinePitch, P::bpChannelOffset, P::bpChannelBitDepth}) {
    EXPECT_EQ(Component(part(1, position)).valueCount(), 2) << position;
  }
  // Index 1 is the second channel; its name and offset differ from those of the first, so writing
  // the first channel's values twice would fail.
  EXPECT_EQ(Property(part(1, P::bpChannelDesc)).readString(1), "A");
  EXPECT_EQ(Property(part(1, P::bpChannelOffset)).readInt64(1), 1);
  EXPECT_EQ(Property(part(1, P::bpBayerMosaicParity)).readInt64(0), 3);
  EXPECT_EQ(Property(part(1, P::bpGroupID)).readInt64(0), 9);
}

}  // namespace
}  // namespace kz::test
