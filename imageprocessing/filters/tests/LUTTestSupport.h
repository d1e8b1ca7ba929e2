/*
 * Prepares what a filter needs for Execute, and lets a test compare the results byte by byte.
 * SetUp copies the request template into a new list entry and wraps it as request_. Image creates
 * layouts whose buffers come from driver_ and keeps them in images_ until TearDown.
 */
#pragma once

// Images with buffers of their own and a request for the LUT and mirror filter tests.
#include "driver/Buffer.h"
#include "driver/PixelFormat.h"
#include "imageprocessing/filters/tests/FilterTestSupport.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kz::test {

class ImageFilterFixture : public FilterFixture {
protected:
    void SetUp() override {
        FilterFixture::SetUp();
        driver_->CreateDefRequest(driver_->GetSettingTemplate(), driver_->GetRequestTemplate());
        const int entry =
            Component(driver_->GetHiddenList())
                .createListCopyEx(Component(driver_->GetRequestTemplate()), "Entry 0", kEntryAppend);
        request_ = std::make_unique<CProcHead>(entry, *driver_);
    }
    void TearDown() override {
        // Images and request were both made with driver_, so they go before the base class tears
        // down.
        images_.clear();
        request_.reset();
        FilterFixture::TearDown();
    }

    // A new image of the format and size with memory of its own, filled by fill(byte index).
    template <typename Fill>
    CImageLayout2D& Image(int format, int width, int height, Fill fill) {
        // The vector holds pointers, so references returned earlier stay valid when it grows.
        images_.push_back(std::make_unique<CImageLayout2D>(format));
        CImageLayout2D& image = *images_.back();
        driver_->InstallBuffer(&image, format, width, height, false, 0, 0, 0, false);
        unsigned char* data = image.GetBuffer()->GetAlignedPointer();
        // Fills the same GetSize() range that Bytes copies, so comparisons meet no unset bytes.
        for (size_t i = 0; i < image.GetSize(); ++i) {
            data[i] = fill(i);
        }
        return image;
    }
    static std::vector<uint8_t> Bytes(const CImageLayout2D& image) {
        const unsigned char* data = image.GetBuffer()->GetAlignedPointer();
        return {data, data + image.GetSize()};
    }
    static uint16_t Sample16(const CImageLayout2D& image, size_t index) {
        uint16_t v = 0;
        std::memcpy(&v, image.GetBuffer()->GetAlignedPointer() + 2 * index, 2);
        return v;
    }

    std::unique_ptr<CProcHead> request_;
    std::vector<std::unique_ptr<CImageLayout2D>> images_;
};

}  // namespace kz::test
