/*
 * Hands out aligned image memory, replaces it when a request outgrows it, and lets a release
 * destroy the object; Reserve relies on the derived class's Allocate and Free.
 */
#include "driver/Buffer.h"

#include <cstdint>
#include <stdexcept>

namespace kz {

unsigned char* CBuffer::GetAlignedPointer() const {
    if (m_alignment != 0 && (m_alignment < 0 || (m_alignment & (m_alignment - 1)) != 0)) {
        throw std::invalid_argument("align: Invalid alignment");
    }
    if (m_data == nullptr) {
        return nullptr;
    }
    unsigned char* const start = m_data + m_leadingOffset;
    if (m_alignment == 0) {
        return start;
    }
    const uintptr_t p = reinterpret_cast<uintptr_t>(start);
    const uintptr_t alignment = static_cast<uintptr_t>(m_alignment);
    const uintptr_t offset = static_cast<uintptr_t>(m_alignmentOffset);
    // With alignment 16, offset 4 and p = 0x1005, the masked sum is 0x1010 and q is 0x1014.
    const uintptr_t q = ((p + alignment - offset - 1) & ~(alignment - 1)) + offset;
    return start + (q - p);
}

bool CBuffer::Reserve(uint64_t size) {
    const uint64_t need = size + static_cast<uint64_t>(m_leadingOffset) +
                          (m_alignment > 0 ? static_cast<uint64_t>(m_alignment) - 1 : 0);
    if (m_capacity >= need) {
        return false;
    }
    // Clearing the fields first leaves an empty buffer, not a dangling pointer, if Allocate
    // throws.
    unsigned char* const old = m_data;
    m_data = nullptr;
    m_capacity = 0;
    Free(old);
    m_data = Allocate(need, m_capacity);
    return true;
}

bool CBuffer::Release() {
    if (m_lockCount > 0) {
        --m_lockCount;
    }
    if (m_deleteWhenReleased && m_lockCount == 0) {
        delete this;
        return true;
    }
    return false;
}

}  // namespace kz
