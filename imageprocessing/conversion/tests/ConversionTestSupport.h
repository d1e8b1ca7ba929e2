/*
 * Supplies the conversion tests with zero-filled heap images, reproducible pixel data and a
 * converter ready to run. An image comes from makeImage, is filled by fillValid through the
 * pointer that bytes returns, goes through convert in the fixture, and can be copied out with
 * contents for comparison. The fixture builds the request and two temporary layouts before the
 * converter that is constructed from them, and takes them down in the opposite order.
 */
#pragma once

#include "driver/Buffer.h"
#include "driver/CProcHead.h"
#include "driver/PixelFormat.h"
#include "foundation/Component.h"
#include "imageprocessing/conversion/CFltFormatConvert.h"
#include "imageprocessing/filters/tests/FilterTestSupport.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kz::test {

using namespace kzKESTO::acquire;

// Heap memory for the images a test hands in.
class HeapBuffer : public CBuffer {
public:
    HeapBuffer() : CBuffer(0, 0) {}
    // The block is released here because a virtual Free called from the base destructor would no
    // longer reach this class. On null, delete[] does nothing.
    ~HeapBuffer() override { delete[] m_data; }
    unsigned char* Allocate(uint64_t size, uint64_t& capacity) override {
        // Capacity equals the request exactly, with no padding, and the trailing parentheses zero
        // every byte.
        capacity = size;
        return new unsigned char[size]();
    }
    void Free(unsigned char* memory) override { delete[] memory; }
    bool IsRingBlock() const override { return false; }
};

// An image of a format and size with memory of its own.
inline std::unique_ptr<CImageLayout2D> makeImage(int format, int width, int height) {
    auto image = std::make_unique<CImageLayout2D>(format);
    // Attached before Allocate, so that the layout already has a buffer to take its memory from.
    image->AttachBuffer(std::make_unique<HeapBuffer>());
    image->Allocate(format, width, height);
    return image;
}

// The layout is const but its pixels stay writable. The buffer pointer is used unchecked, so the
// image needs one attached.
inline uint8_t* bytes(const CImageLayout2D& image) {
    return image.GetBuffer()->GetAlignedPointer();
}

// Takes a snapshot: later writes to the image don't change the returned bytes.
inline std::vector<uint8_t> contents(const CImageLayout2D& image) {
    return std::vector<uint8_t>(bytes(image), bytes(image) + image.GetSize());
}

// Pseudo-random pixels that are valid for the format: 16-bit samples below 2^depth, BGR101010Packed_V2
// words with bits 30-31 clear, any byte otherwise.
inline void fillValid(CImageLayout2D& image, uint32_t seed) {
    // The standard fixes this generator's sequence, so equal seed, format and size give equal
    // pixels.
    std::mt19937 random(seed);
    const int format = image.GetFormat();
    const int depth = CImageLayout2D::GetChannelBitDepth(format, 0);
    uint8_t* data = bytes(image);
    const size_t size = image.GetSize();
    // The packed formats are excluded because their samples don't each fill a 16-bit word, so a
    // per-word mask would clear the wrong bits.
    const bool sixteen = depth > 8 && depth <= 16 && format != ibpfBGR101010Packed_V2 &&
                         format != ibpfMono12Packed_V1 && format != ibpfMono12Packed_V2;
    if (sixteen) {
        for (size_t i = 0; i + 1 < size; i += 2) {
            // A depth of 10 gives the mask 1023, and 16 gives 65535. The unsigned 32-bit shift
            // holds both.
            const uint16_t value = static_cast<uint16_t>(random() & ((1u << depth) - 1));
            std::memcpy(data + i, &value, 2);
        }
    } else if (format == ibpfBGR101010Packed_V2) {
        // Only whole words are written: a size of 10 fills offsets 0 and 4 and leaves the last two
        // bytes alone.
        for (size_t i = 0; i + 3 < size; i += 4) {
            const uint32_t value = static_cast<uint32_t>(random()) & 0x3FFFFFFFu;
            std::memcpy(data + i, &value, 4);
        }
    } else {
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(random());
    }
}

// The formats the converter accepts, and every output format it may be asked for.
inline const std::vector<int>& acceptedFormats() {
    static const std::vector<int> formats = {ibpfMono8,
                                             ibpfMono10,
                                             ibpfMono12,
                                             ibpfMono12Packed_V1,
                                             ibpfMono12Packed_V2,
                                             ibpfMono14,
                                             ibpfMono16,
                                             ibpfBGR888Packed,
                                             ibpfBGR101010Packed_V2,
                                             ibpfRGB888Packed,
                                             ibpfRGBx888Packed,
                                             ibpfRGB888Planar,
                                             ibpfRGBx888Planar,
                                             ibpfYUV411_UYYVYY_Packed,
                                             ibpfYUV422Packed,
                                             ibpfYUV422_UYVYPacked,
                                             ibpfYUV422_10Packed,
                                             ibpfYUV422_UYVY_10Packed,
                                             ibpfYUV422Planar,
                                             ibpfYUV444_UYVPacked,
                                             ibpfYUV444_UYV_10Packed,
                                             ibpfYUV444Packed,
                                             ibpfYUV444_10Packed,
                                             ibpfRGB101010Packed,
                                             ibpfRGB121212Packed,
                                             ibpfRGB141414Packed,
                                             ibpfRGB161616Packed};
    return formats;
}

inline const std::vector<int>& outputFormats() {
    // The lambda runs once, on the first call; later calls return the same vector.
    static const std::vector<int> formats = [] {
        std::vector<int> all;
        // Walks the constants' numeric values, both ends included, so renumbering the formats
        // changes this list.
        for (int f = ibpfMono8; f <= ibpfRGB888Planar; ++f) {
            if (f != 19)
                all.push_back(f);
        }
        return all;
    }();
    return formats;
}

// Depends on the output format alone, whatever the input is.
inline bool unsupportedOutput(int format) {
    return format == ibpfYUV444Planar || format == ibpfMono32;
}

inline std::string stripped(int format) {
    return CImageLayout2D::GetPixelFormatAsString_Stripped(format);
}

// A driver with one request and a converter whose stage shares two temporary layouts.
class ConverterFixture : public FilterFixture {
protected:
    void SetUp() override {
        FilterFixture::SetUp();
        // The request template is set up first because the list entry below is copied from it.
        driver_->CreateDefRequest(driver_->GetSettingTemplate(), driver_->GetRequestTemplate());
        const int entry =
            Component(driver_->GetHiddenList())
                .createListCopyEx(Component(driver_->GetRequestTemplate()), "Entry 0", kEntryAppend);
        request_ = std::make_unique<CProcHead>(entry, *driver_);
        for (int i = 0; i < 2; ++i)
            temporaries_.push_back(std::make_unique<CImageLayout2D>(ibpfMono8));
        converter_ = std::make_unique<CFltFormatConvert>(temporaries_);
    }
    void TearDown() override {
        // The converter goes first because it was built on the temporaries, and the base teardown
        // comes last because the request was built on the driver.
        converter_.reset();
        temporaries_.clear();
        request_.reset();
        FilterFixture::TearDown();
    }

    // Prepares the converter as the user-visible stage does and runs it on the image.
    CImageLayout2D* convert(CImageLayout2D& image, int outputFormat, int& status) {
        converter_->SetOutputFormat(outputFormat);
        // Read from the image on each call, so one fixture can convert images of different formats
        // in turn.
        converter_->SetInputFormat(image.GetFormat());
        converter_->SetActive(true);
        return converter_->Execute(*driver_, *request_, &image, status);
    }

    // Members are destroyed in reverse order of declaration, which matches the order in TearDown.
    std::unique_ptr<CProcHead> request_;
    CFltFormatConvert::Layouts temporaries_;
    std::unique_ptr<CFltFormatConvert> converter_;
};

}  // namespace kz::test
