#include "driver/MemBlockBuffer.h"

#include "driver/MemPool.h"

namespace kz {

CMemBlockBuffer::~CMemBlockBuffer() {
    if (m_holdsBlock) {
        // A destructor must not throw; the id came from the pool, so it is in range.
        try {
            m_pool.FreeBlock(m_blockId);
        } catch (...) {
        }
    }
}

unsigned char* CMemBlockBuffer::Allocate(uint64_t size, uint64_t& capacity) {
    unsigned char* data = nullptr;
    m_pool.GetBlock(m_blockId, size, capacity, data);
    m_holdsBlock = true;
    return data;
}

void CMemBlockBuffer::Free(unsigned char*) {
    if (m_holdsBlock) {
        m_pool.FreeBlock(m_blockId);
        m_holdsBlock = false;
    }
}

}  // namespace kz
