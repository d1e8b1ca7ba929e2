#include "driver/ImageLayout.h"

namespace kz {

CImageLayout::~CImageLayout() = default;

void CImageLayout::ReleaseBuffer() {
    if (m_buffer && m_buffer->GetLockCount() > 0 && m_buffer->Release()) {
        // Release deleted the buffer itself.
        static_cast<void>(m_buffer.release());
    }
}

}  // namespace kz
