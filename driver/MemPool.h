#pragma once

#include "foundation/CriticalSection.h"

#include <cstddef>
#include <cstdint>

namespace kz {

// Gives tests the memory that the system never gives a pool (defined by the tests only).
struct MemPoolTestAccess;

// A pool of image memory that hands out blocks. The memory itself is not owned by the pool.
//
// Thread-safe: m_lock guards the counters and every structure of the derived pools.
class CMemPool {
public:
    CMemPool() = default;
    CMemPool(const CMemPool&) = delete;
    CMemPool& operator=(const CMemPool&) = delete;
    virtual ~CMemPool() = default;

    // Hands out a block for size bytes: its id, its capacity and its memory.
    virtual void GetBlock(size_t& blockId, uint64_t size, uint64_t& capacity, unsigned char*& data) = 0;
    virtual void FreeBlock(size_t blockId) = 0;
    virtual bool IsRing() const = 0;
    virtual bool IsTooSmall(uint64_t size) const = 0;
    virtual bool CanAllocate() = 0;

    uint64_t GetBytesInUse() const;
    size_t GetBlocksInUse() const;

protected:
    friend struct MemPoolTestAccess;

    unsigned char* m_base = nullptr;
    uint64_t m_totalSize = 0;
    mutable CCriticalSection m_lock;
    uint64_t m_bytesInUse = 0;  // guarded by m_lock
    size_t m_blocksInUse = 0;   // guarded by m_lock
};

}  // namespace kz
