#include "driver/MemMGR.h"

#include "driver/MemBlockBuffer.h"
#include "driver/PoolBuffer.h"

namespace kz {

std::unique_ptr<CBuffer> CMemMGR::CreateBuffer(int memoryType) {
    if (memoryType == kMemoryTypeHeap) {
        return std::make_unique<CPoolBuffer>(m_heapAlignment);
    }
    if (memoryType == kMemoryTypePool && m_activePool != nullptr) {
        return std::make_unique<CMemBlockBuffer>(*m_activePool, m_poolAlignment, m_poolAlignmentOffset,
                                                 m_activePool->IsRing());
    }
    return nullptr;
}

}  // namespace kz
