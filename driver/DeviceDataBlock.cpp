/*
 * Unpacks and packs the tagged binary blocks kept in the driver's device-specific data. read
 * copies a block into m_block, works out from its tag where the payload starts and returns a
 * pointer into that buffer, so the pointer holds only until the next read. write puts the 8-byte
 * header with m_tag in front of a payload.
 */
#include "driver/DeviceDataBlock.h"

#include "driver/CDriver.h"

#include <cstring>

namespace kz {

namespace {

uint32_t readWord(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

DeviceDataBlock::DeviceDataBlock(CDriver& driver, uint32_t tag) : m_driver(driver), m_tag(tag) {}

const uint8_t* DeviceDataBlock::read(int position, uint64_t& size) {
  const uint64_t stored = m_driver.GetDeviceSpecificDataSize(position);
  if (stored != m_block.size()) m_block.assign(size_t(stored), 0);
  size = stored;
  if (stored == 0) return nullptr;
  m_driver.ReadDeviceSpecificData(position, m_block.data(), stored);
  // A block shorter than its header, or whose header claims more than it holds, is a block of unknown
  // tag: it is never read past its end.
  if (stored < kHeaderSize) {
    m_tag = 0;
    return nullptr;
  }
  const uint32_t tag = readWord(m_block.data());
  // Held in 64 bits so that adding kHeaderSize below cannot wrap.
  const uint64_t header = readWord(m_block.data() + 4);
  uint64_t offset = 0;
  switch (tag) {
    case kTagPlain:
    case kTagDead:
    case kTagBeef:
      offset = header;
      break;
    case kTagSkipped:
      // In a 20-byte block, a second word of 4 puts the payload at 12, with 8 bytes; under the
      // other tags a word of 8 puts it at 8, with 12 bytes.
      offset = kHeaderSize + header;
      break;
    default:
      m_tag = 0;
      return nullptr;
  }
  if (offset > stored) {
    m_tag = 0;
    return nullptr;
  }
  m_tag = tag;
  size = stored - offset;
  return m_block.data() + offset;
}

// The tag written is the constructor's until a read replaces it.
void DeviceDataBlock::write(int position, const uint8_t* payload, uint64_t size) {
  std::vector<uint8_t> block(size_t(size) + kHeaderSize);
  writeWord(block.data(), m_tag);
  writeWord(block.data() + 4, kHeaderSize);
  if (size != 0) std::memcpy(block.data() + kHeaderSize, payload, size_t(size));
  m_driver.WriteDeviceSpecificData(position, block.data(), block.size());
}

}  // namespace kz
