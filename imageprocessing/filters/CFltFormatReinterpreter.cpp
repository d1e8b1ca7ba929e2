/*
 * Relabels a mono image in place, so that the same bytes read as packed three-channel pixels, or
 * keeps the format and changes the Bayer parity. One table of permitted conversions supplies both
 * the input formats the constructor registers and the check of the mode. Reinterpret validates
 * format and mode before it changes the image, and DoExecute links the image as output once that
 * has succeeded.
 */
#include "imageprocessing/filters/CFltFormatReinterpreter.h"

#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/filters/FilterExceptions.h"

#include <array>
#include <cstdio>
#include <string>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr int kColourChannels = 3;

struct FormatModes {
    int format;
    std::array<int, 3> outputs;  // 0: unused
};

// Each entry lists its own format first; that mode selects the path that changes the parity alone.
constexpr std::array<FormatModes, 5> kModes{{
    {ibpfMono8, {ibpfMono8, ibpfRGB888Packed, ibpfBGR888Packed}},
    {ibpfMono10, {ibpfMono10, ibpfRGB101010Packed, 0}},
    {ibpfMono12, {ibpfMono12, ibpfRGB121212Packed, 0}},
    {ibpfMono14, {ibpfMono14, ibpfRGB141414Packed, 0}},
    {ibpfMono16, {ibpfMono16, ibpfRGB161616Packed, 0}},
}};

const FormatModes* modesOf(int format) {
    for (const FormatModes& m : kModes) {
        if (m.format == format)
            return &m;
    }
    return nullptr;
}

// A mode may name numbers that are no format: those are shown as numbers.
std::string strippedName(int format) {
    return findPixelFormat(format) != nullptr ? CImageLayout2D::GetPixelFormatAsString_Stripped(format)
                                              : std::to_string(format);
}

}  // namespace

CFltFormatReinterpreter::CFltFormatReinterpreter() : CFltBase("FormatReinterpreter", false) {
    for (const FormatModes& m : kModes)
        AddSupportedInputFormat(m.format);
}

bool CFltFormatReinterpreter::IsModeValidFor(int32_t mode, int format) {
    const FormatModes* modes = modesOf(format);
    // The upper half of the mode must name the format of the image at hand, so a Mono8 mode is
    // refused for a Mono10 image.
    if (modes == nullptr || (mode >> 16) != format)
        return false;
    for (int output : modes->outputs) {
        // Skipping 0 keeps a mode with an empty lower half from matching an unused slot.
        if (output != 0 && output == (mode & 0xFFFF))
            return true;
    }
    return false;
}

CImageLayout2D* CFltFormatReinterpreter::DoExecute(CDriver&, CProcHead&, CImageLayout2D* image) {
    try {
        Reinterpret(*image);
    } catch (const EFilter&) {
        // The link is not yet set to this image here, so the buffer released is that of whatever
        // was linked before the call.
        if (OutputImageLink() != nullptr)
            OutputImageLink()->ReleaseBuffer();
        throw;
    }
    OutputImageLink() = image;
    return image;
}

void CFltFormatReinterpreter::Reinterpret(CImageLayout2D& image) const {
    const int format = image.GetFormat();
    if (modesOf(format) == nullptr)
        throw EInvalidInputFormat(GetName());
    const int input = m_mode >> 16;
    const int output = m_mode & 0xFFFF;
    if (!IsModeValidFor(m_mode, format)) {
        char message[256];
        std::snprintf(message, sizeof message,
                      "Unsupported mode(%s to %s) for filter '%s' while dealing with format '%s'",
                      strippedName(input).c_str(), strippedName(output).c_str(), GetName().c_str(),
                      image.GetPixelFormatAsString());
        raiseImageProcessingException(message);
    }
    if (output == format) {
        if (m_bayerParity == kParityUndefined) {
            image.RemoveAttribute(CImageLayout2D::attrBayerParity);
        } else if (m_bayerParity >= 0 && m_bayerParity <= 3) {
            image.SetAttribute(CImageLayout2D::attrBayerParity, m_bayerParity);
        }
        return;
    }
    // Read before Allocate sets up the new layout and put back for each channel afterwards, so
    // that rows still start at the same bytes. A Mono8 row of 1000 samples with a pitch of 1000
    // becomes 333 pixels in 999 bytes, and the next row still begins at byte 1000.
    const int pitch = image.GetLinePitch(0);
    // Up to two pixels at the end of each row are no longer part of the image.
    image.Allocate(output, image.GetWidth() / kColourChannels, image.GetHeight());
    for (int c = 0; c < CImageLayout2D::GetChannelCount(output); ++c)
        image.SetLinePitch(pitch, c);
    // Three neighbouring samples now form one pixel, so a mosaic parity no longer describes the
    // data.
    image.RemoveAttribute(CImageLayout2D::attrBayerParity);
    int totalWidth = 0;
    // The total width counts pixels as well and shrinks by the same factor, 3000 to 1000 for
    // instance; an image without the attribute gets none.
    if (image.GetAttribute(CImageLayout2D::attrTotalWidth, &totalWidth)) {
        image.SetAttribute(CImageLayout2D::attrTotalWidth, totalWidth / kColourChannels);
    }
}

}  // namespace kz
