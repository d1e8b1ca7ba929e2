#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kz {

// How a device describes one part of a request's buffer (an image, a compressed image, chunk data, ...).
struct BufferPartDescription {
  void* address = nullptr;  // first byte of the part's data; null: none
  uint64_t dataSize = 0;
  int32_t dataType = 1;  // a "DataType" value
  int32_t pixelFormat = 0;
  int64_t geometryFlag = 0;  // not 0: a compressed-image part shows its geometry
  int64_t width = 0;
  int64_t height = 0;
  int64_t offsetX = 0;
  int64_t offsetY = 0;
  int64_t paddingX = 0;
  int64_t channelCount = 1;
  std::vector<int64_t> pixelPitches;  // one per channel
  std::vector<int64_t> channelOffsets;  // bytes from the first channel's first byte
  std::vector<int64_t> linePitches;
  std::vector<std::string> channelDescriptions;
  std::vector<int64_t> channelBitDepths;
  int64_t bytesPerPixel = 0;
  int32_t bayerMosaicParity = -1;
  int64_t sourceID = 0;
  int64_t regionID = 0;
  int64_t groupID = 0;
};

}  // namespace kz
