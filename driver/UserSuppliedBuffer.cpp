/*
 * Hands out the application's address for each size that fits, with the size asked for as the
 * capacity.
 */
#include "driver/UserSuppliedBuffer.h"

#include "driver/BufferErrors.h"

namespace kz {

unsigned char* CUserSuppliedBuffer::Allocate(uint64_t size, uint64_t& capacity) {
    if (size > m_size) {
        detail::raiseMaxBufferSizeExceeded(size, m_size);
    }
    capacity = size;
    return m_address;
}

}  // namespace kz
