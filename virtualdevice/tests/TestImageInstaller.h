#pragma once

#include "driver/ImageLayout2D.h"
#include "driver/PoolBuffer.h"
#include "virtualdevice/TestPatternGenerator.h"

#include <cstring>
#include <memory>
#include <vector>

namespace kz::testing {

// Installs heap memory as the driver does for a request without a user buffer, fills it with a marker byte
// so that tests see what a renderer left alone, and pads every line by paddingX bytes of a packed format.
class HeapInstaller : public TestImageBufferInstaller {
public:
    explicit HeapInstaller(int paddingX = 0, uint8_t marker = 0xA5) : m_paddingX(paddingX), m_marker(marker) {}

    void InstallBuffer(CImageLayout2D*& layout, int format, int width, int height, bool padding) override {
        ++calls;
        if (layout->GetBuffer() == nullptr) {
            layout->AttachBuffer(std::make_unique<CPoolBuffer>(64));
        }
        layout->Allocate(format, width, height);
        if (padding && m_paddingX != 0) {
            pad(*layout, height);
        }
        if (uint8_t* data = layoutData(*layout)) {
            std::memset(data, m_marker, layout->GetSize());
        }
    }

    int calls = 0;

private:
    // Every line of every channel grows by paddingX bytes; planes follow each other.
    void pad(CImageLayout2D& layout, int height) const {
        const int channels = layout.GetChannelCount();
        const bool planes = channels > 1 && CImageLayout2D::IsPlanarFormat(layout.GetFormat());
        const uint64_t grow = static_cast<uint64_t>(m_paddingX) * static_cast<uint64_t>(height);
        layout.SetSize(layout.GetSize() + grow * static_cast<uint64_t>(planes ? channels : 1));
        layout.GetBuffer()->Reserve(layout.GetSize());
        int offset = 0;
        for (int c = 0; c < channels; ++c) {
            layout.SetLinePitch(layout.GetLinePitch(c) + m_paddingX, c);
            if (planes) {
                layout.SetChannelOffset(offset, c);
                offset += layout.GetLinePitch(c) * height;
            }
        }
    }

    int m_paddingX;
    uint8_t m_marker;
};

// A request's image layout with an installer and a generator: renders frames and reads samples back.
struct Rendering {
    explicit Rendering(int paddingX = 0) : installer(paddingX) {}

    CImageLayout2D& render(const TestImageSettings& settings) {
        slot = &image;
        generator.GenerateImage(settings, slot, installer);
        return *slot;
    }
    const uint8_t* data() const { return layoutData(*slot); }
    // Sample x of line y of channel 0 of a one-channel layout.
    uint32_t sample(int x, int y) const {
        const uint8_t* p = data() + static_cast<size_t>(y) * static_cast<size_t>(slot->GetLinePitch(0));
        switch (slot->GetBytesPerPixel()) {
            case 2: {
                uint16_t v;
                std::memcpy(&v, p + 2 * x, 2);
                return v;
            }
            case 4: {
                uint32_t v;
                std::memcpy(&v, p + 4 * x, 4);
                return v;
            }
            default:
                return p[x];
        }
    }
    std::vector<uint32_t> samples() const {
        std::vector<uint32_t> all;
        for (int y = 0; y < slot->GetHeight(); ++y) {
            for (int x = 0; x < slot->GetWidth(); ++x) {
                all.push_back(sample(x, y));
            }
        }
        return all;
    }

    CImageLayout2D image{kzKESTO::acquire::ibpfMono8};
    CImageLayout2D* slot = &image;
    HeapInstaller installer;
    TestPatternGenerator generator;
};

}  // namespace kz::testing
