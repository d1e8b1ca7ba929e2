/*
 * Reads each usage counter under m_lock, so pool changes on other threads cannot race.
 */
#include "driver/MemPool.h"

namespace kz {

uint64_t CMemPool::GetBytesInUse() const {
    CLockGuard<CCriticalSection> guard(m_lock);
    return m_bytesInUse;
}

size_t CMemPool::GetBlocksInUse() const {
    CLockGuard<CCriticalSection> guard(m_lock);
    return m_blocksInUse;
}

}  // namespace kz
