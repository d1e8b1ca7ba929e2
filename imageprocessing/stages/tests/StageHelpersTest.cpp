/*
 * Checks two free helpers of the stages without a driver or a request: the allocation of a
 * row-pointer array over one block, including its null results, and the wording of a channel's
 * description.
 */
#include "imageprocessing/stages/CImageProcFunc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kz {
namespace {

TEST(Allocate2DArray, RowsPointIntoOneBlock) {
  double** a = allocate2DArray(3, 4);
  ASSERT_NE(a, nullptr);
  // With four columns, a[1] is a[0] + 4 and a[2] is a[0] + 8, so the block can also be walked
  // linearly from a[0].
  for (size_t r = 0; r < 3; ++r) EXPECT_EQ(a[r], a[0] + r * 4);
  a[2][3] = 7.0;
  EXPECT_EQ(a[0][11], 7.0);
  freeArray2D(a);
}

TEST(Allocate2DArray, EdgeSizes) {
  // No rows gives a null array, whereas rows without columns give a real array of null row
  // pointers that still has to be freed.
  EXPECT_EQ(allocate2DArray(0, 5), nullptr);
  double** noColumns = allocate2DArray(2, 0);
  ASSERT_NE(noColumns, nullptr);
  EXPECT_EQ(noColumns[0], nullptr);
  EXPECT_EQ(noColumns[1], nullptr);
  freeArray2D(noColumns);
  // The element count overflows size_t, so the helper must return null instead of allocating a
  // wrapped, smaller size.
  EXPECT_EQ(allocate2DArray(std::numeric_limits<size_t>::max() / 2, 4), nullptr);
}

// A channel without a meaning, such as 4, -1 or 3 without Bayer, yields the opening alone.
TEST(ChannelDescription, TextsPerChannelAndWording) {
  const std::string opening = "Parameters in this list will be applied to the ";
  struct Case {
    int channel;
    bool bayer;
    const char* rest;
  };
  const Case cases[] = {
      {0, false, "GREY channel for MONO images, the RED channel for RGB images or the Y channel for YUV images"},
      {0, true, "GREY channel for MONO images, the RED channel for RGB or Bayer images or the Y channel for YUV images"},
      {1, false, "GREEN channel for RGB images or the U channel for YUV images"},
      {1, true,
       "GREEN channel for RGB images, the GREEN channel of the RED-GREEN lines for Bayer images or the U channel for "
       "YUV images"},
      {2, false, "BLUE channel for RGB images or the V channel for YUV images"},
      {2, true, "BLUE channel for RGB or Bayer images or the V channel for YUV images"},
      {3, true, "GREEN channel of the BLUE-GREEN lines for Bayer images"},
      {3, false, ""},
      {4, true, ""},
      {-1, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(channelDescription(c.channel, c.bayer), opening + c.rest) << c.channel << " " << c.bayer;
  }
}

}  // namespace
}  // namespace kz
