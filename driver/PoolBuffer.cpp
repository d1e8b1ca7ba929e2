#include "driver/PoolBuffer.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace kz {

CPoolBuffer::~CPoolBuffer() {
    Free(m_data);
}

unsigned char* CPoolBuffer::Allocate(uint64_t size, uint64_t& capacity) {
    Free(m_data);
    m_data = nullptr;
    capacity = 0;
    if (size == 0 || size > SIZE_MAX) {
        return nullptr;
    }
    unsigned char* const memory = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
    if (memory != nullptr) {
        capacity = size;
    }
    return memory;
}

void CPoolBuffer::Free(unsigned char* memory) {
    delete[] memory;
}

}  // namespace kz
