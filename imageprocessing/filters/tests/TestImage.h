#pragma once

#include "driver/Buffer.h"
#include "driver/ImageLayout2D.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kz::test {

// Heap memory, 64-byte aligned, for images that need no driver.
class HeapBuffer : public CBuffer {
public:
    HeapBuffer() : CBuffer(64, 0) {}
    ~HeapBuffer() override { Free(m_data); }
    unsigned char* Allocate(uint64_t size, uint64_t& capacity) override {
        capacity = size + 64;
        return new unsigned char[capacity]();
    }
    void Free(unsigned char* memory) override { delete[] memory; }
    bool IsRingBlock() const override { return false; }
};

// A layout of a format and size with a zero-filled buffer of its own.
class TestImage : public CImageLayout2D {
public:
    TestImage(int format, int width, int height) : CImageLayout2D(format) {
        AttachBuffer(std::make_unique<HeapBuffer>());
        Allocate(format, width, height);
    }
    unsigned char* data() const { return GetBuffer()->GetAlignedPointer(); }
    template <typename T>
    T* row(int y, int channel = 0) const {
        return reinterpret_cast<T*>(data() + GetChannelOffset(channel) +
                                    ptrdiff_t(y) * GetLinePitch(channel));
    }
    template <typename T>
    T& at(int x, int y, int sample = 0, int channel = 0) const {
        const int perPixel = GetPixelPitch(GetFormat(), channel) / int(sizeof(T));
        return row<T>(y, channel)[x * perPixel + sample];
    }
    // Copies of the pixel bytes, row by row (pitch padding left out).
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        const int rowBytes = GetWidth() * GetPixelPitch(GetFormat(), 0);
        for (int c = 0; c < (IsPlanarFormat(GetFormat()) ? GetChannelCount() : 1); ++c) {
            for (int y = 0; y < GetHeight(); ++y) {
                const uint8_t* r = row<uint8_t>(y, c);
                out.insert(out.end(), r, r + rowBytes);
            }
        }
        return out;
    }
};

}  // namespace kz::test
