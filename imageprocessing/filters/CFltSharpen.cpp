/*
 * Sharpens an 8-bit mono or packed RGBx image into an installed output buffer and releases the
 * input's buffer once the result is complete. DoExecute first records the image size in m_region,
 * which the other methods read, so none of them may run before that. RGBx images are either
 * filtered in their colour channels or converted to YUV, where Mono8 handles the brightness plane
 * alone. Both ways run the kit's filter on the rows between the first and the last, then let
 * CopyBorder fill in the outermost pixels from the unsharpened data.
 */
#include "imageprocessing/filters/CFltSharpen.h"

#include "driver/Buffer.h"
#include "driver/BufferInstallationScope.h"
#include "driver/CDriver.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "platform/ipp/ippCore.h"
#include "platform/ipp/ippiColor.h"
#include "platform/ipp/ippiCopy.h"
#include "platform/ipp/ippiFilter.h"

#include <memory>
#include <string>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kMono8 = "kz::CFltSharpen::Mono8";
constexpr const char* kRGBx888Packed = "kz::CFltSharpen::RGBx888Packed";
constexpr const char* kYMethod = "kz::CFltSharpen::RGBx888Packed_YMethod";
constexpr const char* kCopyBorder = "kz::CFltSharpen::CopyBorder";

// Anything but ippStsNoErr raises, the kit's positive warning codes included.
void check(IppStatus status, const char* where, const char* call) {
    if (status != ippStsNoErr)
        raiseInternalFilterExceptionWithCode(where, status, std::string("(") + call + ")");
}

unsigned char* dataOf(const CImageLayout2D& image) {
    return image.GetBuffer()->GetAlignedPointer();
}

// The kit's work buffer for a sharpening of that region and channel count, freed on every way out.
IppBuffer workBuffer(IppiSize region, int channels, const char* where) {
    int size = 0;
    check(ippiFilterSharpenBorderGetBufferSize(region, ippMskSize3x3, ipp8u, ipp8u, channels, &size), where,
          "ippiFilterSharpenBorderGetBufferSize");
    return IppBuffer(ippsMalloc_8u(size));
}

}  // namespace

// The array is held by reference, so the stage's two layouts must outlive this filter.
CFltSharpen::CFltSharpen(CImageLayout2D (&scratchLayouts)[2])
    : CFltBase("Sharpen", false), m_scratchLayouts(scratchLayouts) {
    AddSupportedInputFormat(ibpfMono8);
    AddSupportedInputFormat(ibpfRGBx888Packed);
}

CImageLayout2D* CFltSharpen::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) {
    const int format = image->GetFormat();
    m_region = {image->GetWidth(), image->GetHeight()};
    SetOutputFormat(format);
    if (format != ibpfMono8 && format != ibpfRGBx888Packed) {
        throw EInvalidOutputFormat(formatString("Invalid output format(%s) reached filter %s",
                                                CImageLayout2D::GetPixelFormatAsString(GetOutputFormat()),
                                                GetName().c_str()));
    }
    // The format is checked before this call, so a refused image leaves no output buffer
    // installed.
    driver.InstallBuffer(request, OutputImageLink(), format, m_region.width, m_region.height,
                         driver.ImageBuffersDeleteWhenReleased(), 0, 0, 0);
    CImageLayout2D& out = *OutputImageLink();
    if (&out != image)
        out.Attributes() = image->Attributes();
    // The method matters for colour only, and a value other than smLuminance sharpens the colour
    // channels.
    if (format == ibpfMono8)
        Mono8(dataOf(*image), image->GetLinePitch(0), dataOf(out), out.GetLinePitch(0));
    else if (method == smLuminance)
        RGBx888Packed_YMethod(*image, driver);
    else
        RGBx888Packed(*image);
    image->ReleaseBuffer();
    return OutputImageLink();
}

void CFltSharpen::Mono8(const Ipp8u* source, int sourcePitch, Ipp8u* destination, int destinationPitch) {
    // For 640 x 480 the filter covers 640 x 478, starting one pitch into both buffers; CopyBorder
    // supplies the two rows left out. An image of fewer than three rows leaves no positive height,
    // which the kit answers with an error status that check raises.
    const IppiSize inner{m_region.width, m_region.height - 2};
    {
        const auto buffer = workBuffer(inner, 1, kMono8);
        check(ippiFilterSharpenBorder_8u_C1R(source + sourcePitch, sourcePitch,
                                             destination + destinationPitch, destinationPitch, inner,
                                             ippMskSize3x3, ippBorderRepl, 0, buffer.get()),
              kMono8, "ippiFilterSharpenBorder_8u_C1R");
    }
    CopyBorder(ippiCopy_8u_C1R, source, sourcePitch, destination, destinationPitch, m_region.width - 1);
}

void CFltSharpen::RGBx888Packed(const CImageLayout2D& source) {
    CImageLayout2D& out = *OutputImageLink();
    const IppiSize inner{m_region.width, m_region.height - 2};
    const int srcPitch = source.GetLinePitch(0), dstPitch = out.GetLinePitch(0);
    {
        const auto buffer = workBuffer(inner, 4, kRGBx888Packed);
        check(ippiFilterSharpenBorder_8u_AC4R(dataOf(source) + srcPitch, srcPitch, dataOf(out) + dstPitch,
                                              dstPitch, inner, ippMskSize3x3, ippBorderRepl, nullptr,
                                              buffer.get()),
              kRGBx888Packed, "ippiFilterSharpenBorder_8u_AC4R");
    }
    // The last column's offset counts bytes, not pixels: in a 640-pixel row the last pixel starts
    // at byte 2556.
    CopyBorder(ippiCopy_8u_C4R, dataOf(source), srcPitch, dataOf(out), dstPitch, 4 * m_region.width - 4);
}

void CFltSharpen::RGBx888Packed_YMethod(CImageLayout2D& source, CDriver& driver) {
    CImageLayout2D& rgb = m_scratchLayouts[0];
    CImageLayout2D& yuv = m_scratchLayouts[1];
    // The conversion below writes 4:2:2 planes into this 4:4:4 layout, so the chroma fills only
    // half of each chroma line. Both named scopes last to the end of the method, past the final
    // use of the chroma planes.
    const BufferInstallationScope yuvScope(driver, &yuv, ibpfYUV444Planar, m_region.width, m_region.height,
                                           false, 0, 0, 0);
    const BufferInstallationScope rgbScope(driver, &rgb, ibpfRGBx888Packed, m_region.width, m_region.height,
                                           false, 0, 0, 0);
    // Drops the fourth byte, and must come before the Mono8 call, which overwrites the source's
    // pixels.
    check(ippiCopy_8u_AC4C3R(dataOf(source), source.GetLinePitch(0), dataOf(rgb), rgb.GetLinePitch(0),
                             m_region),
          kYMethod, "ippiCopy_8u_AC4C3R");
    Ipp8u* const planes[3] = {dataOf(yuv) + yuv.GetChannelOffset(0), dataOf(yuv) + yuv.GetChannelOffset(1),
                              dataOf(yuv) + yuv.GetChannelOffset(2)};
    const int planePitches[3] = {yuv.GetLinePitch(0), yuv.GetLinePitch(1), yuv.GetLinePitch(2)};
    check(ippiRGBToYUV422_8u_C3P3R(dataOf(rgb), rgb.GetLinePitch(0), planes, planePitches, m_region),
          kYMethod, "ippiRGBToYUV422_8u_C3P3R");

    // The Y plane, sharpened into the first bytes of the source's own lines: its content is not needed again.
    Mono8(planes[0], planePitches[0], dataOf(source), source.GetLinePitch(0));

    // The sharpened luminance now lies in the source's buffer while the chroma still comes from
    // the scratch layout, each plane with its own pitch.
    const Ipp8u* const sharpened[3] = {dataOf(source), planes[1], planes[2]};
    const int sharpenedPitches[3] = {source.GetLinePitch(0), planePitches[1], planePitches[2]};
    check(ippiYUV422ToRGB_8u_P3AC4R(sharpened, sharpenedPitches, dataOf(*OutputImageLink()),
                                    OutputImageLink()->GetLinePitch(0), m_region),
          kYMethod, "ippiYUV422ToRGB_8u_P3AC4R");
}

void CFltSharpen::CopyBorder(CopyFn copy, const Ipp8u* src, int srcPitch, Ipp8u* dst, int dstPitch,
                             int lastColumnOffset) {
    // Regions one pixel thick let the same copy function serve rows and columns; its pixel size
    // decides how many bytes a column takes. The corners are written twice with the same value.
    const IppiSize row{m_region.width, 1}, column{1, m_region.height};
    const ptrdiff_t last = m_region.height - 1;
    check(copy(src, srcPitch, dst, dstPitch, row), kCopyBorder, "pFn");
    check(copy(src + last * srcPitch, srcPitch, dst + last * dstPitch, dstPitch, row), kCopyBorder, "pFn");
    check(copy(src, srcPitch, dst, dstPitch, column), kCopyBorder, "pFn");
    check(copy(src + lastColumnOffset, srcPitch, dst + lastColumnOffset, dstPitch, column), kCopyBorder,
          "pFn");
}

}  // namespace kz
