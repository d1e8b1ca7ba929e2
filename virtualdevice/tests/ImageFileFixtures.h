#pragma once

#include "driver/ImageLayout2D.h"
#include "driver/PoolBuffer.h"
#include "foundation/DebugOutput.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/tests/LogFixture.h"
#include "virtualdevice/ImageFiles.h"
#include "virtualdevice/TestPatternGenerator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kz::testing {

using Bytes = std::vector<uint8_t>;

// Heap memory for a file image, filled with a marker so that tests see which bytes a reader left alone.
class HeapFileInstaller : public FileImageBufferInstaller {
public:
    static constexpr uint8_t marker = 0xA5;

    void InstallFileBuffer(CImageLayout2D& layout, int format, int width, int height) override {
        ++calls;
        if (layout.GetBuffer() == nullptr) {
            layout.AttachBuffer(std::make_unique<CPoolBuffer>(64));
        }
        layout.Allocate(format, width, height);
        if (uint8_t* data = layoutData(layout)) {
            std::memset(data, marker, layout.GetSize());
        }
    }

    int calls = 0;
};

inline void appendText(Bytes& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// A binary PGM: the header text, then the samples (two bytes big-endian above 255).
inline Bytes pgmFile(const std::string& header, const std::vector<uint16_t>& samples, bool wide) {
    Bytes bytes;
    appendText(bytes, header);
    for (uint16_t v : samples) {
        if (wide) {
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

inline void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A BMP with a 256-entry palette for 8 bits; rows are given top-down and stored as the height's sign says.
// The pixel byte of (x, y), channel c, is pixel(x, y, c).
template <typename Pixel>
Bytes bmpFile(int32_t width, int32_t height, uint16_t bits, Pixel pixel) {
    const uint32_t palette = bits == 8 ? 1024 : 0;
    const uint32_t bytesPerPixel = bits / 8u;
    const uint32_t stride = (bytesPerPixel * static_cast<uint32_t>(width) + 3) / 4 * 4;
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    Bytes b(54 + palette + stride * rows, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<uint32_t>(b.size()));
    put32(b, 10, 54 + palette);
    put32(b, 14, 40);
    put32(b, 18, static_cast<uint32_t>(width));
    put32(b, 22, static_cast<uint32_t>(height));
    put16(b, 26, 1);
    put16(b, 28, bits);
    for (uint32_t i = 0; i < palette / 4; ++i) {
        b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = static_cast<uint8_t>(i);
    }
    for (uint32_t y = 0; y < rows; ++y) {
        const uint32_t stored = height < 0 ? y : rows - 1 - y;
        for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x) {
            for (uint32_t c = 0; c < bytesPerPixel; ++c) {
                b[54 + palette + stored * stride + x * bytesPerPixel + c] = static_cast<uint8_t>(
                    pixel(static_cast<int>(x), static_cast<int>(y), static_cast<int>(c)));
            }
        }
    }
    return b;
}

// A file that a reader refuses, with a piece of the message it logs.
struct RefusedCase {
    const char* name;
    Bytes file;
    const char* message;
};
inline void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

// A request's AOI on a file image and what lands in the output: output pixel (x, y) is file pixel
// (x0 + x, y0 + y) for x below columns and y below rows, 0 elsewhere.
struct AoiCase {
    const char* name;
    FileImageAoi aoi;
    int width;
    int height;
    int x0;
    int y0;
    int columns;
    int rows;
};
inline void PrintTo(const AoiCase& c, std::ostream* os) {
    *os << c.name;
}

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& p) {
    return std::string(p.param.name);
}

// A data directory with a log writer whose messages the test reads, and a folder for image files.
class ImageFilesFixture : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        writeFlags(R"(<DebugWriter name="imagefiles" flags="111110" outputmask="010" />)");
        writer = std::make_unique<LogMsgWriter>("imagefiles", "kzDebugFlags.kzd");
        imageDir = dataDir_ + "/images/";
        std::filesystem::create_directories(imageDir);
        log.clear();
    }

    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::string path = imageDir + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    bool read(const std::string& path, const FileImageAoi& aoi = {}) {
        ImageFileReadContext context{*writer, installer};
        return ReadImageFromFile(path, layout, aoi, context);
    }

    // Byte i of line y of the image.
    uint8_t byteAt(int i, int y) const {
        return layoutData(layout)[static_cast<size_t>(y) * static_cast<size_t>(layout.GetLinePitch(0)) +
                                  static_cast<size_t>(i)];
    }
    // The layout holds the part of an 8-bit file image that the case says; value(x, y) is the file's pixel.
    template <typename Value>
    void expectCrop(const AoiCase& c, Value value) const {
        ASSERT_EQ(layout.GetWidth(), c.width);
        ASSERT_EQ(layout.GetHeight(), c.height);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const int expected = x < c.columns && y < c.rows ? value(c.x0 + x, c.y0 + y) : 0;
                EXPECT_EQ(byteAt(x, y), expected) << x << "," << y;
            }
        }
    }
    uint16_t sample16(int x, int y) const {
        uint16_t v;
        std::memcpy(&v,
                    layoutData(layout) +
                        static_cast<size_t>(y) * static_cast<size_t>(layout.GetLinePitch(0)) +
                        2 * static_cast<size_t>(x),
                    2);
        return v;
    }

    kz::DebugOutputCapture log;
    std::unique_ptr<LogMsgWriter> writer;
    HeapFileInstaller installer;
    CImageLayout2D layout{kzKESTO::acquire::ibpfMono8};
    std::string imageDir;
};

}  // namespace kz::testing
