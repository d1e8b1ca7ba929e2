#pragma once

#include "driver/Buffer.h"

#include <cstdint>
#include <memory>

namespace kz {

// The memory side of an image: the buffer that holds it (owned), the bytes of image data and the bytes
// reserved behind them for a footer, which starts at the aligned data pointer plus the size.
//
// Not thread-safe: its owner (a request, a stage) guards it.
class CImageLayout {
public:
    CImageLayout() = default;
    CImageLayout(const CImageLayout&) = delete;
    CImageLayout& operator=(const CImageLayout&) = delete;
    // Deletes the attached buffer whatever its lock count.
    virtual ~CImageLayout();

    CBuffer* GetBuffer() const { return m_buffer.get(); }
    // Attaches a buffer; a buffer attached before is deleted.
    void AttachBuffer(std::unique_ptr<CBuffer> buffer) { m_buffer = std::move(buffer); }
    // Hands the buffer to the caller and forgets it.
    std::unique_ptr<CBuffer> DetachBuffer() { return std::move(m_buffer); }
    // Drops one lock of a locked buffer and forgets the buffer when that deleted it.
    void ReleaseBuffer();

    uint64_t GetSize() const { return m_size; }
    void SetSize(uint64_t size) { m_size = size; }
    uint64_t GetFooterSize() const { return m_footerSize; }
    void SetFooterSize(uint64_t footerSize) { m_footerSize = footerSize; }

protected:
    std::unique_ptr<CBuffer> m_buffer;
    uint64_t m_size = 0;
    uint64_t m_footerSize = 0;
};

}  // namespace kz
