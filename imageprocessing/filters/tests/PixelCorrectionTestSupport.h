#pragma once

#include "FilterTestSupport.h"
#include "driver/Buffer.h"
#include "driver/ImageLayout2D.h"
#include "driver/PixelFormat.h"
#include "foundation/Component.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kz::test {

// An image of a format and size with a driver buffer, filled from a list of sample values row by row.
struct TestImage : CImageLayout2D {
    TestImage(CDriver& driver, int format, int width, int height) : CImageLayout2D(format) {
        driver.InstallBuffer(this, format, width, height, false, 0, 0, 0, false);
    }
    uint8_t* Row(int y) const {
        return GetBuffer()->GetAlignedPointer() + std::ptrdiff_t(GetLinePitch(0)) * y;
    }
    // Sample s of pixel (x, y), 8 or 16 bits wide by the format.
    uint32_t Get(int x, int y, int s = 0) const {
        const int pitch = GetPixelPitch(GetFormat(), 0), wide = GetChannelBitDepth(0) > 8;
        const uint8_t* p = Row(y) + x * pitch + s * (wide ? 2 : 1);
        if (GetFormat() == kzKESTO::acquire::ibpfMono32)
            return *reinterpret_cast<const uint32_t*>(p);
        return wide ? *reinterpret_cast<const uint16_t*>(p) : *p;
    }
    void Set(int x, int y, uint32_t v, int s = 0) {
        const int pitch = GetPixelPitch(GetFormat(), 0), wide = GetChannelBitDepth(0) > 8;
        uint8_t* p = Row(y) + x * pitch + s * (wide ? 2 : 1);
        if (GetFormat() == kzKESTO::acquire::ibpfMono32) {
            *reinterpret_cast<uint32_t*>(p) = v;
        } else if (wide) {
            *reinterpret_cast<uint16_t*>(p) = static_cast<uint16_t>(v);
        } else {
            *p = static_cast<uint8_t>(v);
        }
    }
    void Fill(const std::vector<uint32_t>& values) {
        for (int y = 0; y < GetHeight(); ++y)
            for (int x = 0; x < GetWidth(); ++x)
                Set(x, y, values[size_t(y) * size_t(GetWidth()) + size_t(x)]);
    }
    // Every sample of the image, row by row.
    std::vector<uint32_t> Values(int samples = 1) const {
        std::vector<uint32_t> out;
        for (int y = 0; y < GetHeight(); ++y)
            for (int x = 0; x < GetWidth(); ++x)
                for (int s = 0; s < samples; ++s)
                    out.push_back(Get(x, y, s));
        return out;
    }
};

// A driver with a request to execute filters on.
class RequestFixture : public FilterFixture {
protected:
    void SetUp() override {
        FilterFixture::SetUp();
        driver_->CreateDefRequest(driver_->GetSettingTemplate(), driver_->GetRequestTemplate());
        driver_->CreateSettingLists(4, -1);  // the "DeviceSpecificData" that calibration blocks go to
        const int entry =
            Component(driver_->GetHiddenList())
                .createListCopyEx(Component(driver_->GetRequestTemplate()), "Entry 0", kEntryAppend);
        request_ = std::make_unique<CProcHead>(entry, *driver_);
    }
    void TearDown() override {
        request_.reset();
        FilterFixture::TearDown();
    }
    std::unique_ptr<TestImage> MakeImage(int format, int width, int height,
                                         const std::vector<uint32_t>& values = {}) {
        auto image = std::make_unique<TestImage>(*driver_, format, width, height);
        if (!values.empty())
            image->Fill(values);
        return image;
    }
    // Pseudo-random samples below limit, the same for every run.
    static std::vector<uint32_t> Noise(size_t count, uint32_t limit, uint32_t seed) {
        std::vector<uint32_t> out(count);
        uint32_t state = seed * 2654435761u + 1;
        for (uint32_t& v : out) {
            state = state * 1664525u + 1013904223u;
            v = (state >> 8) % limit;
        }
        return out;
    }

    std::unique_ptr<CProcHead> request_;
};

}  // namespace kz::test
