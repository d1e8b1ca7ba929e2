#include "driver/PoolBuffer.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace kz {

namespace {
constexpr std::align_val_t kAlignment{64};
}  // namespace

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
    // Cache-line aligned, so that rows of a pitch that is a multiple of 64 bytes start on a line and wide
    // vector loads and stores do not straddle two.
    unsigned char* const memory = new (kAlignment, std::nothrow) unsigned char[static_cast<size_t>(size)];
    if (memory != nullptr) {
        capacity = size;
    }
    return memory;
}

void CPoolBuffer::Free(unsigned char* memory) {
    ::operator delete[](memory, kAlignment);
}

}  // namespace kz
