#pragma once

#include "driver/ImageLayout.h"
#include "driver/PixelFormat.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kz {

// One image: its pixel format, width and height, the line pitch and byte offset of every channel, a map
// of integer attributes, and (through the base) the buffer that holds the pixels. The static functions
// answer the facts of every pixel format; each raises EImageLayout for a value that is no format (19, -1
// and everything outside the table), except where noted.
//
// Not thread-safe: its owner (a request, a stage) guards it.
class CImageLayout2D : public CImageLayout {
public:
    // Attribute keys the system uses; the map takes any key.
    static constexpr int attrBayerParity = 0;     // absent: no Bayer mosaic (reads as -1)
    static constexpr int attrOffsetX = 1;         // AOI offset from the origin, pixels (absent: 0)
    static constexpr int attrOffsetY = 2;         // lines (absent: 0)
    static constexpr int attrTotalWidth = 3;      // width of the larger image this one is part of
    static constexpr int attrTotalHeight = 4;     // its height
    static constexpr int attrCorrectionData = 5;  // value 1 on the pixel-correction filters' data layouts

    // A layout of the format, 0 x 0, without a buffer; raises for a value that is no format.
    explicit CImageLayout2D(int format);
    ~CImageLayout2D() override;

    static int GetBytesPerPixel(int format);
    static int GetChannelCount(int format);
    // One depth for all channels: the channel is ignored.
    static int GetChannelBitDepth(int format, int channel);
    // The channel's letter, or the stripped name of a one-channel format for any channel.
    static std::string GetChannelDesc(int format, int channel);
    // "ibpf" name; "ibpfAuto" for -1.
    static const char* GetPixelFormatAsString(int format);
    // The name without "ibpf"; "Auto" for -1.
    static const char* GetPixelFormatAsString_Stripped(int format);
    // Bytes between two horizontally adjacent samples of the channel.
    static int GetPixelPitch(int format, int channel);
    // -1 for a channel that the format has no pitch for. Raises the size error when the pitch does not fit.
    static int GetDefaultLinePitch(int format, int channel, int width);
    // -1 for a plane that the format does not have. Raises the size error when the offset does not fit.
    static int GetDefaultChannelOffset(int format, int channel, int width, int height);
    static bool IsPlanarFormat(int format);
    static bool IsYUVFormat(int format);
    // RGB and BGR with more than 8 and at most 16 bits per channel.
    static bool IsRGBFormat(int format);
    // One channel of two bytes per pixel.
    static bool IsMono2Byte(int format);
    // a x b; raises "The requested size(%ux%u) ..." when the product does not fit in 32 bits.
    static uint32_t MultiplyNoOverflow(uint32_t a, uint32_t b);

    // Makes this the layout of a format x width x height image with the default pitches and offsets and
    // reserves size plus footer size in an attached buffer. Returns the buffer's answer whether it had to
    // obtain memory anew (false without a buffer). A size, pitch or offset that does not fit, or a value
    // that is no format, raises and leaves the layout as it was.
    bool Allocate(int format, int width, int height);
    // Puts the default pitches and offsets of the current format, width and height back.
    void ApplyDefaultLayout();

    // -1 for a channel out of range.
    int GetLinePitch(int channel) const;
    // 0 for a channel out of range.
    int GetChannelOffset(int channel) const;
    // A channel out of range is ignored.
    void SetLinePitch(int value, int channel);
    void SetChannelOffset(int value, int channel);

    int GetBytesPerPixel() const { return GetBytesPerPixel(m_format); }
    int GetChannelCount() const { return GetChannelCount(m_format); }
    int GetChannelBitDepth(int channel) const { return GetChannelBitDepth(m_format, channel); }
    const char* GetPixelFormatAsString() const { return GetPixelFormatAsString(m_format); }
    // Largest sample value: (1 << bit depth) - 1, 0x7FFFFFFF for Mono32.
    int GetMaxPixelValue() const;

    int GetFormat() const { return m_format; }
    // Relabels the image; pitches and offsets stay until ApplyDefaultLayout.
    void SetFormat(int format) { m_format = format; }
    int GetWidth() const { return m_width; }
    void SetWidth(int width) { m_width = width; }
    int GetHeight() const { return m_height; }
    void SetHeight(int height) { m_height = height; }

    void SetAttribute(int key, int value) { m_attributes[key] = value; }
    // True and the value stored when the key exists; the value is untouched otherwise.
    bool GetAttribute(int key, int* value) const;
    bool HasAttribute(int key) const { return m_attributes.count(key) != 0; }
    // True when a value was removed.
    bool RemoveAttribute(int key) { return m_attributes.erase(key) != 0; }
    std::map<int, int>& Attributes() { return m_attributes; }
    const std::map<int, int>& Attributes() const { return m_attributes; }

private:
    // Default pitches and offsets of a format at a size, computed before anything is stored.
    struct Geometry {
        std::vector<int> linePitches;
        std::vector<int> channelOffsets;
    };
    static Geometry DefaultGeometry(int format, int width, int height);

    int m_format;
    int m_width = 0;
    int m_height = 0;
    std::map<int, int> m_attributes;
    std::vector<int> m_linePitches;
    std::vector<int> m_channelOffsets;
};

}  // namespace kz
