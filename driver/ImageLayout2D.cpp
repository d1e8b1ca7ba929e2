/*
 * Answers pixel format questions from a table of per-format facts and derives the geometry of an
 * image from them. The static functions go through findPixelFormat, directly or by way of each
 * other, and raise EImageLayout for an unknown format. Allocate and ApplyDefaultLayout both take
 * their pitches and offsets from DefaultGeometry, which holds one entry per channel. Format,
 * width, height, pitches and offsets are stored separately, so a setter changes one of them and
 * leaves the others as they were.
 */
#include "driver/ImageLayout2D.h"

#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"

#include <limits>

namespace kz {

namespace {

using namespace kzKESTO::acquire;

constexpr uint64_t kMaxPitchOrOffset = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

[[noreturn]] void raiseUnhandledFormat(const char* function, int format) {
    throw EImageLayout(formatString("An unhandled format was encountered in '%s': %d", function, format));
}

// The caller passes its own name so that the exception text tells which query met the bad format.
const PixelFormatInfo& lookup(int format, const char* function) {
    const PixelFormatInfo* info = findPixelFormat(format);
    if (info == nullptr) {
        raiseUnhandledFormat(function, format);
    }
    return *info;
}

[[noreturn]] void raiseSizeTooLarge(uint32_t a, uint32_t b) {
    throw EImageLayout(formatString("The requested size(%ux%u) is larger than this buffer can store", a, b));
}

// base * num / den as a pitch or offset; a value that does not fit a signed 32-bit int raises the size
// error with the multiplication that produced it.
int scaledNoOverflow(uint32_t base, int num, int den) {
    // Multiplying in 64 bits before dividing keeps the fraction: a base of 5 with 3/2 gives 7,
    // where dividing first would give 6. The result is rounded down.
    const uint64_t value =
        static_cast<uint64_t>(base) * static_cast<uint64_t>(num) / static_cast<uint64_t>(den);
    if (value > kMaxPitchOrOffset) {
        raiseSizeTooLarge(base, static_cast<uint32_t>(num));
    }
    return static_cast<int>(value);
}

}  // namespace

CImageLayout2D::CImageLayout2D(int format) : m_format(format) {
    const int channels = GetChannelCount(format);
    m_linePitches.resize(static_cast<size_t>(channels));
    m_channelOffsets.resize(static_cast<size_t>(channels));
    // Width and height are still 0 here, so every default is 0, or -1 where the format has no
    // pitch or plane for that channel.
    ApplyDefaultLayout();
}

CImageLayout2D::~CImageLayout2D() = default;

int CImageLayout2D::GetBytesPerPixel(int format) {
    return lookup(format, "kz::CImageLayout2D::GetBytesPerPixel").bytesPerPixel;
}

int CImageLayout2D::GetChannelCount(int format) {
    return lookup(format, "kz::CImageLayout2D::GetChannelCount").channelCount;
}

int CImageLayout2D::GetChannelBitDepth(int format, int) {
    return lookup(format, "kz::CImageLayout2D::GetChannelBitDepth").bitDepth;
}

std::string CImageLayout2D::GetChannelDesc(int format, int channel) {
    static constexpr const char* function = "kz::CImageLayout2D::GetChannelDesc";
    const PixelFormatInfo& info = lookup(format, function);
    if (info.channelCount == 1) {
        // A one-channel format has no letter of its own; moving the pointer past the prefix gives
        // the stripped name, and the channel argument is not checked.
        return info.name + kPixelFormatPrefixLength;
    }
    if (channel < 0 || channel >= info.channelCount) {
        throw EImageLayout(formatString("Invalid channel(%d) encountered in '%s' for format '%s'", channel,
                                        function, info.name));
    }
    return info.channelDesc[channel];
}

const char* CImageLayout2D::GetPixelFormatAsString(int format) {
    // Auto has no entry in the table, so it must be answered before lookup would raise.
    if (format == ibpfAuto) {
        return "ibpfAuto";
    }
    return lookup(format, "kz::CImageLayout2D::GetPixelFormatAsString").name;
}

const char* CImageLayout2D::GetPixelFormatAsString_Stripped(int format) {
    if (format == ibpfAuto) {
        return "Auto";
    }
    // Points into the table's own name, past the prefix; the caller must not free it.
    return lookup(format, "kz::CImageLayout2D::GetPixelFormatAsString_Stripped").name +
           kPixelFormatPrefixLength;
}

int CImageLayout2D::GetPixelPitch(int format, int channel) {
    const PixelFormatInfo& info = lookup(format, "kz::CImageLayout2D::GetPixelPitch");
    // Channels 0 and 1 have their own entry and any other value, negative ones included, uses the
    // third, so the index stays within 0 to 2.
    return info.pixelPitch[channel == 0 || channel == 1 ? channel : 2];
}

int CImageLayout2D::GetDefaultLinePitch(int format, int channel, int width) {
    const PixelFormatInfo& info = lookup(format, "kz::CImageLayout2D::GetDefaultLinePitch");
    // With linePitchChannels 0 the first numerator serves any channel, and the channel is not
    // range-checked.
    int num = info.linePitchNum[0];
    if (info.linePitchChannels != 0) {
        if (channel < 0 || channel >= info.linePitchChannels) {
            return -1;
        }
        num = info.linePitchNum[channel];
    }
    return scaledNoOverflow(static_cast<uint32_t>(width), num, info.linePitchDen);
}

int CImageLayout2D::GetDefaultChannelOffset(int format, int channel, int width, int height) {
    const PixelFormatInfo& info = lookup(format, "kz::CImageLayout2D::GetDefaultChannelOffset");
    // A format without offset entries has all its channels start at byte 0, so any channel number
    // is accepted.
    if (info.offsetChannels == 0) {
        return 0;
    }
    if (channel < 0 || channel >= info.offsetChannels) {
        return -1;
    }
    const int num = info.offsetNum[channel];
    // Returning before the multiplication lets a plane at offset 0 succeed even when width x
    // height does not fit in 32 bits.
    if (num == 0) {
        return 0;
    }
    // The offset is a fraction of the pixel count: 640 x 480 is 307200 pixels, and a factor of 5/4
    // would put the plane at byte 384000.
    const uint32_t n = MultiplyNoOverflow(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    return scaledNoOverflow(n, num, info.offsetDen);
}

bool CImageLayout2D::IsPlanarFormat(int format) {
    return lookup(format, "kz::CImageLayout2D::IsPlanarFormat").planar;
}

bool CImageLayout2D::IsYUVFormat(int format) {
    return lookup(format, "kz::CImageLayout2D::IsYUVFormat").yuv;
}

bool CImageLayout2D::IsRGBFormat(int format) {
    return lookup(format, "kz::CImageLayout2D::IsRGBFormat").deepRGB;
}

bool CImageLayout2D::IsMono2Byte(int format) {
    return GetChannelCount(format) == 1 && GetBytesPerPixel(format) == 2;
}

uint32_t CImageLayout2D::MultiplyNoOverflow(uint32_t a, uint32_t b) {
    // The product is formed in 64 bits so that the overflow can be seen: 65535 x 65537 is
    // 4294967295 and passes, 65536 x 65536 is one more and raises.
    const uint64_t product = static_cast<uint64_t>(a) * b;
    if (a != 0 && product > std::numeric_limits<uint32_t>::max()) {
        raiseSizeTooLarge(a, b);
    }
    return static_cast<uint32_t>(product);
}

// Works on a local result only, so an exception from any channel leaves the caller's layout
// untouched. A -1 for a missing pitch or plane is stored like any other value.
CImageLayout2D::Geometry CImageLayout2D::DefaultGeometry(int format, int width, int height) {
    const int channels = GetChannelCount(format);
    Geometry geometry;
    geometry.linePitches.resize(static_cast<size_t>(channels));
    geometry.channelOffsets.resize(static_cast<size_t>(channels));
    for (int i = 0; i < channels; ++i) {
        geometry.linePitches[static_cast<size_t>(i)] = GetDefaultLinePitch(format, i, width);
        geometry.channelOffsets[static_cast<size_t>(i)] = GetDefaultChannelOffset(format, i, width, height);
    }
    return geometry;
}

bool CImageLayout2D::Allocate(int format, int width, int height) {
    const uint32_t n = MultiplyNoOverflow(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    const PixelFormatInfo* info = findPixelFormat(format);
    if (info == nullptr) {
        raiseUnhandledFormat("kz::CImageLayout2D::Allocate", format);
    }
    uint64_t size = n;
    if (info->packed12) {
        const uint32_t t = MultiplyNoOverflow(n, 3);
        // Two pixels share three bytes, and an odd last pixel takes three of its own: 4 pixels
        // give 6 bytes, 5 give 8 + 1 = 9. The 64-bit cast keeps the + 1 from wrapping at the
        // largest t.
        size = (static_cast<uint64_t>(t) + 1) / 2 + (n % 2);
    } else if (info->sizeFactor != 1) {
        size = MultiplyNoOverflow(n, static_cast<uint32_t>(info->sizeFactor));
    }
    // Pitches and offsets are 32-bit signed: an image of 2 to 4 GiB fits the size check but not them.
    Geometry geometry = DefaultGeometry(format, width, height);

    // The format, size, pitch and offset checks are all done by now, so the members change
    // together. Reserve comes last because it needs the new m_size.
    m_width = width;
    m_height = height;
    m_format = format;
    m_linePitches = std::move(geometry.linePitches);
    m_channelOffsets = std::move(geometry.channelOffsets);
    m_size = size;
    return m_buffer ? m_buffer->Reserve(m_size + m_footerSize) : false;
}

void CImageLayout2D::ApplyDefaultLayout() {
    // Pitches and offsets set by hand are lost here. If this raises, the old ones stay.
    Geometry geometry = DefaultGeometry(m_format, m_width, m_height);
    m_linePitches = std::move(geometry.linePitches);
    m_channelOffsets = std::move(geometry.channelOffsets);
}

int CImageLayout2D::GetLinePitch(int channel) const {
    // The bound is the number of stored pitches, not the channel count of m_format: after
    // SetFormat the two can differ until ApplyDefaultLayout runs.
    if (channel < 0 || static_cast<size_t>(channel) >= m_linePitches.size()) {
        return -1;
    }
    return m_linePitches[static_cast<size_t>(channel)];
}

int CImageLayout2D::GetChannelOffset(int channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= m_channelOffsets.size()) {
        return 0;
    }
    return m_channelOffsets[static_cast<size_t>(channel)];
}

void CImageLayout2D::SetLinePitch(int value, int channel) {
    if (channel >= 0 && static_cast<size_t>(channel) < m_linePitches.size()) {
        // The value is stored unchecked and m_size is not adjusted, so a larger pitch set after
        // Allocate reserves no further memory.
        m_linePitches[static_cast<size_t>(channel)] = value;
    }
}

void CImageLayout2D::SetChannelOffset(int value, int channel) {
    if (channel >= 0 && static_cast<size_t>(channel) < m_channelOffsets.size()) {
        m_channelOffsets[static_cast<size_t>(channel)] = value;
    }
}

int CImageLayout2D::GetMaxPixelValue() const {
    // Answered apart from the shift below, which is undefined for a depth of 32.
    if (m_format == ibpfMono32) {
        return 0x7FFFFFFF;
    }
    const int depth = GetChannelBitDepth(0);
    // A depth of 12 gives 4096 - 1 = 4095.
    return static_cast<int>((1u << depth) - 1u);
}

bool CImageLayout2D::GetAttribute(int key, int* value) const {
    // Uses find because operator[] would insert the missing key. A null value pointer just asks
    // whether the key exists.
    const auto it = m_attributes.find(key);
    if (it == m_attributes.end()) {
        return false;
    }
    if (value != nullptr) {
        *value = it->second;
    }
    return true;
}

}  // namespace kz
