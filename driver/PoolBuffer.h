#pragma once

#include "driver/Buffer.h"

namespace kz {

// A buffer of heap memory. When the heap is exhausted it has no memory (capacity 0) and raises nothing;
// its users test the pointer.
class CPoolBuffer : public CBuffer {
public:
    explicit CPoolBuffer(int alignment) : CBuffer(alignment, 0) {}
    ~CPoolBuffer() override;

    unsigned char* Allocate(uint64_t size, uint64_t& capacity) override;
    void Free(unsigned char* memory) override;
    bool IsRingBlock() const override { return false; }
};

}  // namespace kz
