#pragma once

#include "driver/Buffer.h"
#include "driver/MemBlockPool.h"
#include "driver/RingPool.h"
#include "foundation/Component.h"

#include <memory>

class LogMsgWriter;

namespace kz {

// Memory types of CMemMGR::CreateBuffer.
constexpr int kMemoryTypeHeap = 0;
constexpr int kMemoryTypePool = 1;

// The memory manager of one driver: creates buffers by memory type and owns a block pool and a ring
// pool. Nothing in the system gives a pool its memory or makes one active, so every buffer comes from
// the heap.
//
// Thread-bound to its driver, except for the pools, which are thread-safe.
class CMemMGR {
public:
    // The log writer is the device's (not owned; it outlives the manager).
    explicit CMemMGR(LogMsgWriter* logWriter) : m_logWriter(logWriter) {}
    CMemMGR(const CMemMGR&) = delete;
    CMemMGR& operator=(const CMemMGR&) = delete;
    virtual ~CMemMGR() = default;

    // A new buffer for the caller: heap memory with the heap alignment, or a block of the active pool
    // with the pool alignment; null for a pool block while no pool is active and for other types.
    std::unique_ptr<CBuffer> CreateBuffer(int memoryType);

    // Publishes the active pool's bytes and blocks in use in the statistics list; nothing while no pool
    // is active or no list is set. Store failures raise the family's exceptions.
    void UpdateStatistics();

    int GetHeapAlignment() const { return m_heapAlignment; }
    void SetHeapAlignment(int alignment) { m_heapAlignment = alignment; }

private:
    friend struct MemPoolTestAccess;

    CMemBlockPool m_blockPool;
    CRingPool m_ringPool;
    CMemPool* m_activePool = nullptr;  // one of the two pools, or null
    LogMsgWriter* m_logWriter;
    Component m_statisticsList;  // a handle inside the list; none by default
    int m_poolAlignmentOffset = 0;
    int m_heapAlignment = 0;
    int m_poolAlignment = 0;
};

}  // namespace kz
