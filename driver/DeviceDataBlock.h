#pragma once

#include <cstdint>
#include <vector>

namespace kz {

class CDriver;

// Reader and writer of one tagged binary block in the driver's public "DeviceSpecificData" list.
// Block format (little endian): tag (4 bytes), header size (4 bytes), payload from the header size on;
// for kTagSkipped the second word counts the bytes between the 8-byte header and the payload.
//
// Not thread-safe: one stage uses it at a time.
class DeviceDataBlock {
 public:
  static constexpr uint32_t kTagPlain = 0x00FF00FF;
  static constexpr uint32_t kTagDead = 0x44454144;  // bytes "DAED" in storage order
  static constexpr uint32_t kTagBeef = 0x46454542;  // bytes "BEEF" in storage order
  static constexpr uint32_t kTagSkipped = 0x12345678;
  static constexpr uint32_t kHeaderSize = 8;

  DeviceDataBlock(CDriver& driver, uint32_t tag);

  // The payload of the block at the position, or null; size receives the payload's size (the block's
  // whole size for a block of unknown tag, also one too short for its header).
  const uint8_t* read(int position, uint64_t& size);
  void write(int position, const uint8_t* payload, uint64_t size);

  uint32_t tag() const { return m_tag; }

 private:
  CDriver& m_driver;
  std::vector<uint8_t> m_block;  // the last block read
  uint32_t m_tag;
};

}  // namespace kz
