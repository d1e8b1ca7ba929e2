/*
 * Hands out equal blocks through a queue of free ids and a bitmap that mirrors it. Both change
 * together under m_lock, along with the usage counters.
 */
#include "driver/MemBlockPool.h"

#include "driver/BufferErrors.h"
#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"

#include <stdexcept>

namespace kz {

void CMemBlockPool::GetBlock(size_t& blockId, uint64_t size, uint64_t& capacity, unsigned char*& data) {
    if (size > m_blockSize) {
        detail::raiseMaxBufferSizeExceeded(size, m_blockSize);
    }
    CLockGuard<CCriticalSection> guard(m_lock);
    if (m_freeBlocks.empty()) {
        throw ENoBufferAvailable();
    }
    const size_t d = m_freeBlocks.front();
    m_freeBlocks.pop_front();
    if (!m_isFree[d]) {
        throw EInternalMemBlock(
            formatString("Internal buffer queue error. Current buffer %zu is marked as 'in use'", d));
    }
    m_isFree[d] = false;
    capacity = m_blockSize;
    // With blocks of 4096 bytes, block 2 starts at m_base + 8192.
    data = m_base + d * m_blockSize;
    blockId = d;
    // Counts the whole block, however few bytes were requested.
    m_bytesInUse += m_blockSize;
    ++m_blocksInUse;
}

void CMemBlockPool::FreeBlock(size_t blockId) {
    CLockGuard<CCriticalSection> guard(m_lock);
    if (blockId >= m_isFree.size()) {
        throw std::out_of_range("invalid vector<bool> subscript");
    }
    // Queuing an id twice would hand one block to two buffers and count it out of use twice.
    if (m_isFree[blockId]) {
        return;
    }
    m_freeBlocks.push_back(blockId);
    m_isFree[blockId] = true;
    m_bytesInUse -= m_blockSize;
    --m_blocksInUse;
}

bool CMemBlockPool::CanAllocate() {
    CLockGuard<CCriticalSection> guard(m_lock);
    return !m_freeBlocks.empty();
}

}  // namespace kz
