/*
 * Picks the buffer class for a memory type and copies the active pool's usage into the statistics
 * list.
 */
#include "driver/MemMGR.h"

#include "driver/MemBlockBuffer.h"
#include "driver/PoolBuffer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kz {

namespace {

constexpr uint16_t kStatisticsBytesInUse = 3;
constexpr uint16_t kStatisticsBlocksInUse = 4;

// Clamps instead of wrapping negative: 3221225472 bytes are published as 2147483647.
int32_t saturated(uint64_t value) {
    return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::unique_ptr<CBuffer> CMemMGR::CreateBuffer(int memoryType) {
    if (memoryType == kMemoryTypeHeap) {
        return std::make_unique<CPoolBuffer>(m_heapAlignment);
    }
    if (memoryType == kMemoryTypePool && m_activePool != nullptr) {
        // The buffer keeps a reference to a pool owned by this manager, so it must be destroyed
        // first.
        return std::make_unique<CMemBlockBuffer>(*m_activePool, m_poolAlignment, m_poolAlignmentOffset,
                                                 m_activePool->IsRing());
    }
    return nullptr;
}

void CMemMGR::UpdateStatistics() {
    if (m_statisticsList.handle() == FEAT_NO_HANDLE || m_activePool == nullptr) {
        return;
    }
    // Each getter locks separately, so the two figures may stem from different moments.
    Component(m_statisticsList.listEntry(kStatisticsBytesInUse))
        .writeInt(saturated(m_activePool->GetBytesInUse()));
    Component(m_statisticsList.listEntry(kStatisticsBlocksInUse))
        .writeInt(saturated(m_activePool->GetBlocksInUse()));
}

}  // namespace kz
