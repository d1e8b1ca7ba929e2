#pragma once

#include "driver/Buffer.h"

namespace kz {

// A buffer over memory that the application supplied. The memory stays the application's: it is never
// freed, and the buffer cannot grow beyond it.
class CUserSuppliedBuffer : public CBuffer {
public:
    CUserSuppliedBuffer(void* address, uint64_t size)
        : CBuffer(0, 0), m_address(static_cast<unsigned char*>(address)), m_size(size) {}

    // Raises EMaxBufferSizeExceeded when size exceeds the supplied memory.
    unsigned char* Allocate(uint64_t size, uint64_t& capacity) override;
    void Free(unsigned char*) override {}
    bool CanResize() const override { return false; }
    void SetDeleteWhenReleased(bool) override {}
    bool IsRingBlock() const override { return false; }

    void* GetAddress() const { return m_address; }
    uint64_t GetSize() const { return m_size; }

private:
    unsigned char* m_address;
    uint64_t m_size;
};

}  // namespace kz
