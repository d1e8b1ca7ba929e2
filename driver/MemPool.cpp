#include "driver/MemPool.h"

namespace kz {

uint64_t CMemPool::GetBytesInUse() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytesInUse;
}

size_t CMemPool::GetBlocksInUse() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_blocksInUse;
}

}  // namespace kz
