/*
 * Cuts blocks from one memory ring in order and takes them back oldest first. GetBlock and
 * CanAllocate share Place: GetBlock runs it on the pool's own cursor and then commits the write
 * position and a block record, while CanAllocate runs it on a copy and changes nothing. FreeBlock
 * moves the read position past the oldest block, which makes room for Place again.
 */
#include "driver/RingPool.h"

#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"

namespace kz {

bool CRingPool::Place(Cursor& cursor, uint64_t totalSize, uint64_t size, uint64_t& offset, uint64_t& end) {
    offset = cursor.writePosition;
    end = offset + size;
    // A block that would end exactly at the ring's end goes to the start too. With 100 bytes,
    // write position 80 and read position 30, a block of 20 lands at 0 to 20 and fits, since 30 is
    // not below 20.
    if (end >= totalSize) {
        if (cursor.writePosition == cursor.readPosition) {
            cursor.readPosition = 0;
        } else {
            ++cursor.wrapCount;
        }
        cursor.writePosition = 0;
        offset = 0;
        end = size;
    }
    return cursor.wrapCount == 0 || (cursor.wrapCount == 1 && cursor.readPosition >= end);
}

void CRingPool::GetBlock(size_t& blockId, uint64_t size, uint64_t& capacity, unsigned char*& data) {
    CLockGuard<CCriticalSection> guard(m_lock);
    uint64_t offset = 0;
    uint64_t end = 0;
    if (!Place(m_cursor, m_totalSize, size, offset, end)) {
        throw ENoBufferAvailable();
    }
    blockId = m_nextBlockId++;
    data = m_base + offset;
    capacity = size;
    // Place accepts a block larger than the whole ring when the ring is empty; this test refuses
    // it before anything is recorded.
    if (m_totalSize < size + m_bytesInUse) {
        throw EInternalMemBlock(formatString(
            "Internal buffer queue error. Current amount of memory used: %zu, requested block size: %zu, "
            "total memory pool size: %zu",
            static_cast<size_t>(m_bytesInUse), static_cast<size_t>(size), static_cast<size_t>(m_totalSize)));
    }
    m_blocks.push_back({blockId, offset, size});
    m_cursor.writePosition = end;
    m_bytesInUse += size;
    m_blocksInUse = m_blocks.size();
    m_lastRequestedSize = size;
}

void CRingPool::FreeBlock(size_t blockId) {
    CLockGuard<CCriticalSection> guard(m_lock);
    if (m_blocks.empty() || m_blocks.front().id != blockId) {
        return;
    }
    const Block oldest = m_blocks.front();
    m_blocks.pop_front();
    m_bytesInUse -= oldest.size;
    m_cursor.readPosition = oldest.offset + oldest.size;
    // Once the read position has followed the write position past the ring's start, the blocks in
    // use no longer wrap.
    if (m_cursor.writePosition >= m_cursor.readPosition) {
        m_cursor.wrapCount = 0;
    }
    m_blocksInUse = m_blocks.size();
}

bool CRingPool::CanAllocate() {
    CLockGuard<CCriticalSection> guard(m_lock);
    Cursor trial = m_cursor;
    uint64_t offset = 0;
    uint64_t end = 0;
    return Place(trial, m_totalSize, m_lastRequestedSize, offset, end);
}

}  // namespace kz
