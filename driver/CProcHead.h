#pragma once

namespace kz {

class CDriver;

// One image request of a driver.
class CProcHead {
 public:
  // Positions of the "BufferPart" template (and of every buffer part of a request).
  enum TBufferPartEntry : int {
    bpAddress = 0,
    bpDataSize = 1,
    bpDataType = 2,
    bpPixelFormat = 3,
    bpWidth = 4,
    bpHeight = 5,
    bpOffsetX = 6,
    bpOffsetY = 7,
    bpPaddingX = 8,
    bpBytesPerPixel = 9,
    bpBayerMosaicParity = 10,
    bpChannelCount = 11,
    bpChannelDesc = 12,
    bpPixelPitch = 13,
    bpLinePitch = 14,
    bpChannelBitDepth = 15,
    bpChannelOffset = 16,
    bpSourceID = 17,
    bpRegionID = 18,
    bpGroupID = 19,
  };

  // Builds the driver's "BufferPart" template in its hidden list and hands the handle to the driver.
  static void CreateBufferPartTemplate(CDriver& driver);
};

}  // namespace kz
