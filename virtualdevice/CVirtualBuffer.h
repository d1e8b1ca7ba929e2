#pragma once

#include "driver/Buffer.h"

namespace kz {

// A buffer without memory of its own, for requests that only ask for the layout of their image: it
// reports every size as its capacity and hands out no memory.
class CVirtualBuffer : public CBuffer {
public:
    explicit CVirtualBuffer(int alignment) : CBuffer(alignment, 0) {}

    unsigned char* Allocate(uint64_t size, uint64_t& capacity) override {
        capacity = size;
        return nullptr;
    }
    void Free(unsigned char*) override {}
    bool CanResize() const override { return false; }
    void SetDeleteWhenReleased(bool) override {}
    bool IsRingBlock() const override { return false; }
};

}  // namespace kz
