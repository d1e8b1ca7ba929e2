/*
 * Takes a multi-channel image apart into a mono image: the channels stacked below each other, set
 * beside each other, or one alone. DoExecute picks the mono format, has the driver install a
 * destination sized by OutputSize, and hands over to DoExecuteChannelSplit or
 * DoExecuteExtractSingle, which choose IPP copies or own loops over row blocks by pixel format.
 * Their return value says whether the destination was written; if not, the input itself travels
 * on. m_mode steers sizes and offsets alike, so OutputSize and the copy routines have to agree on
 * the layout.
 */
#include "imageprocessing/filters/CFltChannelSplit.h"

#include "driver/Buffer.h"
#include "driver/CDriver.h"
#include "driver/Mono12Packed.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/MonoFormats.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "imageprocessing/filters/StridedCopies.h"
#include "platform/ipp/ippiCopy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kDoExecute = "kz::CFltChannelSplit::DoExecute";
constexpr const char* kChannelSplit = "kz::CFltChannelSplit::DoExecuteChannelSplit";
constexpr const char* kExtractSingle = "kz::CFltChannelSplit::DoExecuteExtractSingle";
constexpr const char* kCopyChannel = "kz::CFltChannelSplit::CopyChannel";
constexpr const char* kBayerData = "kz::CFltChannelSplit::Process_Bayer_Data";
constexpr const char* kBayerDataChannel = "kz::CFltChannelSplit::Process_Bayer_DataChannel";
constexpr const char* kBayerMono12 = "kz::CFltChannelSplit::Process_Bayer_DataChannel_Mono12Packed";
constexpr const char* kBGR101010 = "kz::CFltChannelSplit::Process_BGR101010Packed_V2_Data";
constexpr const char* kXuC3 = "kz::CFltChannelSplit::Process_xu_C3_Data";
constexpr const char* kInvalidMode = "Invalid channel split mode for this code branch(internal error)";
constexpr const char* kInvalidBitDepth = "Invalid bit depth for this code branch(internal error)";

constexpr int kBayerChannels = 4;
constexpr int kRGBxChannels = 4;
constexpr int kYUV411GroupBytes = 6;
constexpr int kYUV411GroupPixels = 4;
constexpr int kBGR101010Bits = 10;
constexpr uint32_t kBGR101010Mask = 0x3FF;

// Block k takes element kElements...[k] of a three-element pixel.
constexpr int kElementsRGB[3] = {2, 1, 0};
constexpr int kElementsInOrder[3] = {0, 1, 2};
constexpr int kElementsUYV[3] = {1, 0, 2};
// Block k of a split RGBx888Packed image takes byte kRGBxSplitBytes[k].
constexpr int kRGBxSplitBytes[kRGBxChannels] = {2, 1, 0, 3};

// Where Y, U and V lie in the four elements of a 4:2:2 pixel pair.
struct YUV422Elements {
    // Positions count samples, not bytes, so one table serves both the 8-bit and the 16-bit
    // formats.
    int y, u, v;
};
constexpr YUV422Elements kYUYV{0, 1, 3};
constexpr YUV422Elements kUYVY{1, 0, 2};

// Channel c of a 4:2:2 format is its c-th sample in memory order: Y, U, V or U, Y, V.
int channelElement(const YUV422Elements& e, int c) {
    // Y at position 0 identifies the YUYV table, where channels 0, 1 and 2 are elements 0, 1 and
    // 3. For UYVY they are elements 0, 1 and 2, so channel 0 is U there.
    if (e.y == 0) {
        return c == 0 ? e.y : c == 1 ? e.u : e.v;
    }
    return c == 0 ? e.u : c == 1 ? e.y : e.v;
}

void check(IppStatus status, const char* where, const char* call) {
    // Anything but ippStsNoErr raises, which includes IPP's positive warning codes.
    if (status != ippStsNoErr) {
        raiseInternalFilterExceptionWithCode(where, status, std::string("(") + call + ")");
    }
}

unsigned char* dataOf(const CImageLayout2D& image) {
    return image.GetBuffer()->GetAlignedPointer();
}

// The offset is applied in bytes before the cast, the unit of line pitches and channel offsets.
// Whatever a caller adds to the returned pointer counts in samples of T.
template <typename T>
T* at(const CImageLayout2D& image, ptrdiff_t byteOffset) {
    return reinterpret_cast<T*>(dataOf(image) + byteOffset);
}

// Bayer is no pixel format of its own here but a one-channel image carrying the parity attribute,
// so the format alone cannot tell it from plain mono.
bool isBayerMono(const CImageLayout2D& image) {
    return CImageLayout2D::GetChannelCount(image.GetFormat()) == 1 &&
           image.HasAttribute(CImageLayout2D::attrBayerParity);
}

bool isMono12Packed(int format) {
    return format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2;
}

bool isPlanarRGB(int format) {
    return format == ibpfRGB888Planar || format == ibpfRGBx888Planar;
}

bool isYUV422(int format) {
    switch (format) {
        case ibpfYUV422Packed:
        case ibpfYUV422Planar:
        case ibpfYUV422_UYVYPacked:
        case ibpfYUV422_10Packed:
        case ibpfYUV422_UYVY_10Packed:
            return true;
        default:
            return false;
    }
}

// The element table of a three-element packed format; null for every other format.
const int* threeElementTable(int format) {
    switch (format) {
        case ibpfRGB888Packed:
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed:
            return kElementsRGB;
        case ibpfBGR888Packed:
        case ibpfYUV444Packed:
        case ibpfYUV444_10Packed:
            return kElementsInOrder;
        case ibpfYUV444_UYVPacked:
        case ibpfYUV444_UYV_10Packed:
            return kElementsUYV;
        default:
            return nullptr;
    }
}

bool isThreeElement8(int format) {
    return threeElementTable(format) != nullptr && CImageLayout2D::GetChannelBitDepth(format, 0) == 8;
}

// How many times the channel count widens or heightens the image.
int channelFactor(int format, bool bayer) {
    if (bayer) {
        // Four colour blocks of half width and half height need twice the room in one direction,
        // because the other direction is halved.
        return 2;
    }
    if (CImageLayout2D::GetChannelCount(format) == 1) {
        return 1;
    }
    if (format == ibpfRGBx888Packed) {
        return kRGBxChannels;
    }
    // For 4:2:2, Y fills one full image and U and V, each half as wide, share a second. For 4:1:1
    // OutputSize uses one and a half instead of this factor.
    if (isYUV422(format) || format == ibpfYUV411_UYYVYY_Packed) {
        return 2;
    }
    return CImageLayout2D::GetChannelCount(format);
}

}  // namespace

// The order of this list matters: the base class keeps it in its class lists, so among formats of
// one class the earlier ones come first in the preference list unless a match with the input moves
// another to the front.
CFltChannelSplit::CFltChannelSplit() : CFltPixelProcessingBase("ChannelSplit") {
    for (int format : {ibpfMono8,
                       ibpfMono10,
                       ibpfMono12,
                       ibpfMono12Packed_V1,
                       ibpfMono12Packed_V2,
                       ibpfMono14,
                       ibpfMono16,
                       ibpfBGR888Packed,
                       ibpfBGR101010Packed_V2,
                       ibpfRGBx888Packed,
                       ibpfRGB888Packed,
                       ibpfRGB101010Packed,
                       ibpfRGB121212Packed,
                       ibpfRGB141414Packed,
                       ibpfRGB161616Packed,
                       ibpfRGB888Planar,
                       ibpfRGBx888Planar,
                       ibpfYUV411_UYYVYY_Packed,
                       ibpfYUV422Packed,
                       ibpfYUV422_10Packed,
                       ibpfYUV422_UYVYPacked,
                       ibpfYUV422_UYVY_10Packed,
                       ibpfYUV444_UYVPacked,
                       ibpfYUV444_UYV_10Packed,
                       ibpfYUV444Packed,
                       ibpfYUV444_10Packed,
                       ibpfYUV422Planar}) {
        AddSupportedInputFormat(format);
    }
}

bool CFltChannelSplit::NeedsOutputBuffer(int format) const {
    // Planar RGB planes already lie one below the other: the input is re-declared instead.
    return !(m_mode == csmVertical && isPlanarRGB(format));
}

bool CFltChannelSplit::RequiresOutputBuffer() const {
    return IsActive() && NeedsOutputBuffer(m_inputFormat);
}

void CFltChannelSplit::OutputSize(int format, bool bayer, uint32_t mode, int channel, int width, int height,
                                  int& outWidth, int& outHeight) {
    // For a 640x480 input, Bayer gives 320x960 in vertical, 1280x240 in horizontal and 320x240 in
    // extract mode. A format with a factor of three gives 640x1440, 1920x480 and 640x480. 4:2:2
    // gives 640x960 or 1280x480, and 320x480 for a single chroma channel. Divisions round down, so
    // a Bayer side of one pixel can become 0, which DoExecute rejects.
    const int n = channelFactor(format, bayer);
    const bool mono = bayer || CImageLayout2D::GetChannelCount(format) == 1;
    const bool yuv411 = format == ibpfYUV411_UYYVYY_Packed;
    outWidth = width;
    outHeight = height;
    switch (mode) {
        case csmVertical:
            if (mono) {
                outWidth = width / n;
                outHeight = height * n;
            } else {
                // U and V of 4:1:1 each need a quarter of the Y samples, hence one and a half
                // heights: 480 rows become 720.
                outHeight = yuv411 ? height * 3 / 2 : n * height;
            }
            break;
        case csmHorizontal:
            if (mono) {
                outWidth = n * width;
                outHeight = height / n;
            } else {
                outWidth = yuv411 ? width * 3 / 2 : n * width;
            }
            break;
        case csmExtractSingle:
            if (mono) {
                outWidth = width / n;
                outHeight = height / n;
            } else if (format == ibpfYUV422Packed || format == ibpfYUV422Planar ||
                       format == ibpfYUV422_10Packed) {
                // Y is channel 0 in this order but channel 1 in the UYVY formats below. The
                // numbering has to match channelElement, or the destination gets the width of the
                // wrong channel.
                outWidth = channel == 0 ? width : width / 2;
            } else if (format == ibpfYUV422_UYVYPacked || format == ibpfYUV422_UYVY_10Packed) {
                outWidth = channel == 1 ? width : width / 2;
            } else if (yuv411) {
                outWidth = channel == 0 ? width : width / kYUV411GroupPixels;
            }
            break;
        default:
            break;
    }
}

int CFltChannelSplit::ClampedChannel(const CImageLayout2D& input) const {
    const int format = input.GetFormat();
    // Bayer mono and RGBx888Packed offer four channels, the others as many as the format reports.
    // An index outside is pulled to the nearest valid one: on a Bayer image 7 becomes 3 and -1
    // becomes 0.
    const int highest =
        format == ibpfRGBx888Packed || isBayerMono(input) ? kBayerChannels - 1 : input.GetChannelCount() - 1;
    return std::clamp(m_channelIndex, 0, highest);
}

CImageLayout2D* CFltChannelSplit::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) {
    const int format = image->GetFormat();
    // Besides storing the format, this points the output link back at the own layout, declared at
    // 0 x 0, so the link does not carry over from an earlier run.
    SetOutputFormat(monoFormatForBitDepth(format));
    // A mode outside the three would hand on a destination nobody wrote.
    if (m_mode > csmExtractSingle) {
        raiseInternalFilterException(kDoExecute, kInvalidMode);
    }
    // The destination follows the image that arrived, not the format recorded while preparing.
    if (NeedsOutputBuffer(format)) {
        int width = 0, height = 0;
        OutputSize(format, isBayerMono(*image), m_mode, ClampedChannel(*image), image->GetWidth(),
                   image->GetHeight(), width, height);
        if (width <= 0 || height <= 0) {
            raiseInternalFilterException(
                kDoExecute,
                formatString("No %s image of %dx%d pixels can be split in this mode",
                             image->GetPixelFormatAsString(), image->GetWidth(), image->GetHeight()));
        }
        driver.InstallBuffer(request, OutputImageLink(), GetOutputFormat(), width, height,
                             driver.ImageBuffersDeleteWhenReleased(), 0, 0, 0);
        CImageLayout2D* out = OutputImageLink();
        // The copies read the input while they write, and the input is released afterwards, so the
        // destination has to be a different image with a buffer of its own.
        if (out == nullptr || out->GetBuffer() == nullptr || out == image) {
            raiseInternalFilterException(kDoExecute, "No destination buffer could be installed");
        }
        out->Attributes() = image->Attributes();
    }
    bool written = false;
    try {
        written = m_mode == csmExtractSingle ? DoExecuteExtractSingle(image) : DoExecuteChannelSplit(image);
    } catch (const Ekz&) {
        // A partly written destination is given up before the exception goes on to Execute, which
        // logs it and passes on the input. The comparison keeps the input's buffer from being
        // released here.
        if (OutputImageLink() != image) {
            OutputImageLink()->ReleaseBuffer();
        }
        throw;
    }
    // The input's buffer is let go only once its pixels are in the destination. Otherwise the
    // input travels on: a planar image that was re-declared, or a mono format outside the
    // supported set.
    if (written) {
        image->ReleaseBuffer();
    } else {
        if (OutputImageLink() != image) {
            OutputImageLink()->ReleaseBuffer();
        }
        OutputImageLink() = image;
    }
    CImageLayout2D* out = OutputImageLink();
    // One line has no pair to be put beside.
    if (m_deinterlace && out->GetHeight() > 1) {
        // Declares two successive lines as one row of double width, so 640x480 becomes 1280x240.
        // The halving rounds down: 5 lines become 2 rows and the last line drops out.
        out->Allocate(out->GetFormat(), 2 * out->GetWidth(), out->GetHeight() / 2);
    }
    return out;
}

// Both steps are in bytes, also in the 16-bit overload, while width and height count destination
// pixels. The function passed in decides which source samples are taken: C1C1 takes each one, C2C1
// every second, C3C1 every third.
void CFltChannelSplit::CopyChannel(const Ipp8u* src, int width, int height, int srcStep, Ipp8u* dst,
                                   int dstStep, CopyFn8 copy) {
    check(copy(src, srcStep, dst, dstStep, {width, height}), kCopyChannel, "pCopyFunc");
}

void CFltChannelSplit::CopyChannel(const Ipp16u* src, int width, int height, int srcStep, Ipp16u* dst,
                                   int dstStep, CopyFn16 copy) {
    check(copy(src, srcStep, dst, dstStep, {width, height}), kCopyChannel, "pCopyFunc");
}

void CFltChannelSplit::CopyMono(const CImageLayout2D& input, CImageLayout2D& output) {
    const int width = input.GetWidth();
    const int height = input.GetHeight();
    if (isMono12Packed(input.GetFormat())) {
        // Two packed 12-bit pixels fill three bytes, so a row need not end on a whole byte: 5
        // pixels take 7.5. The image is therefore copied as one run of bytes, limited to the
        // smaller of the two sizes so that neither buffer is overrun.
        std::memcpy(dataOf(output), dataOf(input), size_t(std::min(input.GetSize(), output.GetSize())));
        return;
    }
    switch (input.GetBytesPerPixel()) {
        case 1:
            CopyChannel(dataOf(input), width, height, input.GetLinePitch(0), dataOf(output),
                        output.GetLinePitch(0), ippiCopy_8u_C1R);
            break;
        case 2:
            CopyChannel(at<Ipp16u>(input, 0), width, height, input.GetLinePitch(0), at<Ipp16u>(output, 0),
                        output.GetLinePitch(0), ippiCopy_16u_C1R);
            break;
        default:
            break;
    }
}

// Returns true when the destination holds the result and false when the input is to travel on;
// DoExecute releases one or the other accordingly.
bool CFltChannelSplit::DoExecuteChannelSplit(CImageLayout2D* input) {
    if (m_mode != csmVertical && m_mode != csmHorizontal) {
        raiseInternalFilterException(kChannelSplit, kInvalidMode);
    }
    const bool vertical = m_mode == csmVertical;
    const int format = input->GetFormat();
    const int width = input->GetWidth();
    const int height = input->GetHeight();
    const int pitch = input->GetLinePitch(0);
    // Supported mono images, Bayer or not, are settled here. A one-channel format outside the
    // supported set falls through to the default case, which returns false and leaves the image as
    // it is.
    if (CImageLayout2D::GetChannelCount(format) == 1 && GetSupportedFormats().count(format) != 0) {
        if (isBayerMono(*input)) {
            Process_Bayer_Data(*input, *OutputImageLink());
        } else {
            CopyMono(*input, *OutputImageLink());
        }
        return true;
    }
    if (isPlanarRGB(format) && vertical) {
        // Three planes become one Mono8 image of triple height in the order they have in memory,
        // so 640x480 turns into 640x1440. No destination was installed for this case, hence the
        // false.
        input->Allocate(ibpfMono8, width, 3 * height);
        return false;
    }
    CImageLayout2D& out = *OutputImageLink();
    const int outPitch = out.GetLinePitch(0);
    const ptrdiff_t blockRows = ptrdiff_t(height) * outPitch;
    const int* elements = threeElementTable(format);
    if (elements != nullptr) {
        if (isThreeElement8(format)) {
            Process_xu_C3_Data(dataOf(*input), width, height, pitch, dataOf(out), outPitch, elements,
                               ippiCopy_8u_C3P3R);
        } else {
            Process_xu_C3_Data(at<Ipp16u>(*input, 0), width, height, pitch, at<Ipp16u>(out, 0), outPitch,
                               elements, ippiCopy_16u_C3P3R);
        }
        return true;
    }
    const YUV422Elements* yuv = nullptr;
    switch (format) {
        case ibpfRGBx888Packed: {
            Ipp8u* blocks[kRGBxChannels];
            Ipp8u* planes[kRGBxChannels];
            for (int k = 0; k < kRGBxChannels; ++k) {
                blocks[k] = dataOf(out) + (vertical ? k * blockRows : ptrdiff_t(k) * width);
            }
            // The IPP copy writes byte j of each pixel to planes[j], so the table has to be
            // applied in reverse: block 0 is handed in as planes[2] and receives byte 2, while
            // byte 3 goes to the last block.
            for (int k = 0; k < kRGBxChannels; ++k) {
                planes[kRGBxSplitBytes[k]] = blocks[k];
            }
            check(ippiCopy_8u_C4P4R(dataOf(*input), pitch, planes, outPitch, {width, height}), kChannelSplit,
                  "ippiCopy_8u_C4P4R");
            return true;
        }
        case ibpfBGR101010Packed_V2:
            Process_BGR101010Packed_V2_Data(*input, out);
            return true;
        case ibpfRGB888Planar:
        case ibpfRGBx888Planar:
            for (int k = 0; k < 3; ++k) {
                // Plane 2 goes to the left and plane 0 to the right: k = 0 writes plane 2 at
                // column 0, k = 2 writes plane 0 at column 2 * width. The vertical mode has
                // already returned above.
                const int plane = 2 - k;
                check(ippiCopy_8u_C1R(at<Ipp8u>(*input, input->GetChannelOffset(plane)),
                                      input->GetLinePitch(plane), dataOf(out) + ptrdiff_t(k) * width,
                                      outPitch, {width, height}),
                      kChannelSplit, "ippiCopy_8u_C1R");
            }
            return true;
        case ibpfYUV411_UYYVYY_Packed:
            // The channel number counts in extract mode only, so the 0 has no effect here.
            SplitYUV411(*input, out, 0);
            return true;
        case ibpfYUV422Planar: {
            const IppiSize chroma{width / 2, height};
            // For 640x480 with an output pitch of 640, vertical mode puts U at byte 307200 and V
            // 320 bytes further in the same rows; horizontal mode puts them at columns 640 and
            // 960. The copies step by the full output pitch, so U and V share each row.
            unsigned char* u = dataOf(out) + (vertical ? blockRows : ptrdiff_t(width));
            unsigned char* v = dataOf(out) + (vertical ? blockRows + width / 2 : ptrdiff_t(3 * width / 2));
            check(ippiCopy_8u_C1R(dataOf(*input), pitch, dataOf(out), outPitch, {width, height}),
                  kChannelSplit, "ippiCopy_8u_C1R");
            check(ippiCopy_8u_C1R(at<Ipp8u>(*input, input->GetChannelOffset(1)), input->GetLinePitch(1), u,
                                  outPitch, chroma),
                  kChannelSplit, "ippiCopy_8u_C1R");
            check(ippiCopy_8u_C1R(at<Ipp8u>(*input, input->GetChannelOffset(2)), input->GetLinePitch(2), v,
                                  outPitch, chroma),
                  kChannelSplit, "ippiCopy_8u_C1R");
            return true;
        }
        case ibpfYUV422Packed:
        case ibpfYUV422_10Packed:
            yuv = &kYUYV;
            break;
        case ibpfYUV422_UYVYPacked:
        case ibpfYUV422_UYVY_10Packed:
            yuv = &kUYVY;
            break;
        default:
            if (CImageLayout2D::GetChannelCount(format) == 1) {
                return false;
            }
            throw EInvalidInputFormat(formatString("Invalid input format(%s) reached filter %s",
                                                   CImageLayout2D::GetPixelFormatAsString(format),
                                                   GetName().c_str()));
    }
    // 4:2:2 pairs: Y as a full image first, then U and V at half width beside each other below it, or
    // behind it on the same rows.
    const IppiSize luma{width, height};
    const IppiSize chroma{width / 2, height};
    if (format == ibpfYUV422Packed || format == ibpfYUV422_UYVYPacked) {
        const Ipp8u* src = dataOf(*input);
        Ipp8u* dst = dataOf(out);
        Ipp8u* u = dst + (vertical ? blockRows : ptrdiff_t(width));
        Ipp8u* v = dst + (vertical ? blockRows + width / 2 : ptrdiff_t(3 * width / 2));
        // C2C1R takes every second sample, which is Y from either start position. C4C1R takes
        // every fourth, one U or V for each pixel pair, which is why the chroma size has half the
        // width.
        check(ippiCopy_8u_C2C1R(src + yuv->y, pitch, dst, outPitch, luma), kChannelSplit,
              "ippiCopy_8u_C2C1R");
        check(ippiCopy_8u_C4C1R(src + yuv->u, pitch, u, outPitch, chroma), kChannelSplit,
              "ippiCopy_8u_C4C1R");
        check(ippiCopy_8u_C4C1R(src + yuv->v, pitch, v, outPitch, chroma), kChannelSplit,
              "ippiCopy_8u_C4C1R");
    } else {
        const Ipp16u* src = at<Ipp16u>(*input, 0);
        Ipp16u* dst = at<Ipp16u>(out, 0);
        // blockRows is a byte count and goes through at, while width and width / 2 are added to
        // typed pointers and count 16-bit samples. Exchanging the two would shift the planes by a
        // factor of two.
        Ipp16u* u = vertical ? at<Ipp16u>(out, blockRows) : dst + width;
        Ipp16u* v = vertical ? at<Ipp16u>(out, blockRows) + width / 2 : dst + 3 * width / 2;
        check(ippiCopy_16u_C2C1R(src + yuv->y, pitch, dst, outPitch, luma), kChannelSplit,
              "ippiCopy_16u_C2C1R");
        check(ippiCopy_16u_C4C1R(src + yuv->u, pitch, u, outPitch, chroma), kChannelSplit,
              "ippiCopy_16u_C4C1R");
        check(ippiCopy_16u_C4C1R(src + yuv->v, pitch, v, outPitch, chroma), kChannelSplit,
              "ippiCopy_16u_C4C1R");
    }
    return true;
}

bool CFltChannelSplit::DoExecuteExtractSingle(CImageLayout2D* input) {
    const int format = input->GetFormat();
    const int width = input->GetWidth();
    const int height = input->GetHeight();
    const int pitch = input->GetLinePitch(0);
    // This is the same clamped channel DoExecute sized the destination with. Using m_channelIndex
    // directly could pair a chroma-sized destination with a full-width copy, or read past the last
    // channel.
    const int c = ClampedChannel(*input);
    if (CImageLayout2D::GetChannelCount(format) == 1 && GetSupportedFormats().count(format) != 0) {
        if (isBayerMono(*input)) {
            Process_Bayer_DataChannel(*input, *OutputImageLink(), 0, c);
        } else {
            CopyMono(*input, *OutputImageLink());
        }
        return true;
    }
    CImageLayout2D& out = *OutputImageLink();
    const int outPitch = out.GetLinePitch(0);
    const IppiSize all{width, height};
    const IppiSize half{width / 2, height};
    if (const int* elements = threeElementTable(format)) {
        if (isThreeElement8(format)) {
            // elements[c] makes channel c the one that a split would put into block c: channel 0
            // of RGB888Packed is byte 2 of each pixel.
            CopyChannel(dataOf(*input) + elements[c], width, height, pitch, dataOf(out), outPitch,
                        ippiCopy_8u_C3C1R);
        } else {
            CopyChannel(at<Ipp16u>(*input, 0) + elements[c], width, height, pitch, at<Ipp16u>(out, 0),
                        outPitch, ippiCopy_16u_C3C1R);
        }
        return true;
    }
    // Copies one run of bytes and does not step by a line pitch, so it relies on plane and
    // destination having no gaps between their rows.
    const auto copyPlane = [&](size_t bytes) {
        // Never more than the plane holds up to the end of the image, nor more than the destination takes.
        const size_t offset = size_t(input->GetChannelOffset(c));
        // The comparison has to come before the subtraction: the sizes are unsigned, and an offset
        // beyond the end would wrap round to a huge count.
        const size_t available = input->GetSize() > offset ? size_t(input->GetSize()) - offset : 0;
        std::memcpy(dataOf(out), dataOf(*input) + offset,
                    std::min({bytes, available, size_t(out.GetSize())}));
    };
    const size_t pixels = size_t(width) * size_t(height);
    switch (format) {
        case ibpfRGBx888Packed:
            check(ippiCopy_8u_C4C1R(dataOf(*input) + c, pitch, dataOf(out), outPitch, all), kExtractSingle,
                  "ippiCopy_8u_C4C1R");
            return true;
        case ibpfYUV422Packed:
        case ibpfYUV422_UYVYPacked: {
            const YUV422Elements& e = format == ibpfYUV422Packed ? kYUYV : kUYVY;
            const int element = channelElement(e, c);
            // Y lies in every second sample and is copied at full width. U and V lie in every
            // fourth and give half the width, as OutputSize declared it.
            if (element == e.y) {
                check(ippiCopy_8u_C2C1R(dataOf(*input) + element, pitch, dataOf(out), outPitch, all),
                      kExtractSingle, "ippiCopy_8u_C2C1R");
            } else {
                check(ippiCopy_8u_C4C1R(dataOf(*input) + element, pitch, dataOf(out), outPitch, half),
                      kExtractSingle, "ippiCopy_8u_C4C1R");
            }
            return true;
        }
        case ibpfYUV422_10Packed:
        case ibpfYUV422_UYVY_10Packed: {
            const YUV422Elements& e = format == ibpfYUV422_10Packed ? kYUYV : kUYVY;
            const int element = channelElement(e, c);
            const Ipp16u* src = at<Ipp16u>(*input, 0) + element;
            if (element == e.y) {
                check(ippiCopy_16u_C2C1R(src, pitch, at<Ipp16u>(out, 0), outPitch, all), kExtractSingle,
                      "ippiCopy_16u_C2C1R");
            } else {
                check(ippiCopy_16u_C4C1R(src, pitch, at<Ipp16u>(out, 0), outPitch, half), kExtractSingle,
                      "ippiCopy_16u_C4C1R");
            }
            return true;
        }
        case ibpfRGB888Planar:
        case ibpfRGBx888Planar:
            copyPlane(pixels);
            return true;
        case ibpfYUV422Planar:
            copyPlane(c == 0 ? pixels : pixels >> 1);
            return true;
        case ibpfBGR101010Packed_V2:
            Process_BGR101010Packed_V2_Data(*input, out);
            return true;
        case ibpfYUV411_UYYVYY_Packed:
            SplitYUV411(*input, out, c);
            return true;
        default:
            if (CImageLayout2D::GetChannelCount(format) == 1) {
                return false;
            }
            throw EInvalidInputFormat(formatString("Invalid input format(%s) reached filter %s",
                                                   CImageLayout2D::GetPixelFormatAsString(format),
                                                   GetName().c_str()));
    }
}

void CFltChannelSplit::Process_Bayer_Data(const CImageLayout2D& input, CImageLayout2D& output) {
    if (m_mode != csmVertical && m_mode != csmHorizontal) {
        raiseInternalFilterException(kBayerData, kInvalidMode);
    }
    // Only complete 2x2 cells are split, so an odd last column or row is left out: 641x481 gives
    // four blocks of 320x240.
    const int halfWidth = input.GetWidth() >> 1;
    const int halfHeight = input.GetHeight() >> 1;
    const int bytesPerPixel = input.GetBytesPerPixel();
    for (int i = 0; i < kBayerChannels; ++i) {
        // Whole rows (Vertical) and whole samples (Horizontal) also when a size is odd.
        const int offset =
            m_mode == csmVertical ? i * output.GetLinePitch(0) * halfHeight : i * halfWidth * bytesPerPixel;
        // The offset serves the formats with whole bytes per pixel. The packed 12-bit path ignores
        // it and works out its own position from m_mode and the channel.
        Process_Bayer_DataChannel(input, output, offset, i);
    }
}

void CFltChannelSplit::Process_Bayer_DataChannel(const CImageLayout2D& input, CImageLayout2D& output,
                                                 int dstOffset, int channel) {
    const int format = input.GetFormat();
    if (format == ibpfMono12Packed_V1) {
        Process_Bayer_DataChannel_Mono12Packed(input, output, channel, readMono12PackedV1Sample,
                                               writeMono12PackedV1Sample);
        return;
    }
    if (format == ibpfMono12Packed_V2) {
        Process_Bayer_DataChannel_Mono12Packed(input, output, channel, readMono12PackedV2Sample,
                                               writeMono12PackedV2Sample);
        return;
    }
    const int bytesPerPixel = input.GetBytesPerPixel();
    const int pitch = input.GetLinePitch(0);
    // Channels 0 and 1 are the two samples in the upper row of each 2x2 cell, 2 and 3 those in the
    // lower row. With 16-bit samples and a pitch of 1280, channel 3 starts at 2 * 1 + 1280 = 1282.
    const int srcOffset = channel < 2 ? channel * bytesPerPixel : bytesPerPixel * (channel - 2) + pitch;
    const int width = input.GetWidth() >> 1;
    const int height = input.GetHeight() >> 1;
    switch (bytesPerPixel) {
        case 1:
            // The doubled pitch skips the other row of each cell and the C2C1R copy skips the
            // other column, so one call gathers one colour.
            CopyChannel(at<Ipp8u>(input, srcOffset), width, height, 2 * pitch, at<Ipp8u>(output, dstOffset),
                        output.GetLinePitch(0), ippiCopy_8u_C2C1R);
            break;
        case 2:
            CopyChannel(at<Ipp16u>(input, srcOffset), width, height, 2 * pitch, at<Ipp16u>(output, dstOffset),
                        output.GetLinePitch(0), ippiCopy_16u_C2C1R);
            break;
        default:
            raiseInternalFilterException(kBayerDataChannel, kInvalidBitDepth);
    }
}

// Works with running pixel numbers over the whole image instead of byte addresses, because
// neighbouring 12-bit pixels share a byte. This takes rows that follow each other without a gap,
// in the input as well as in the output.
void CFltChannelSplit::Process_Bayer_DataChannel_Mono12Packed(const CImageLayout2D& input,
                                                              CImageLayout2D& output, int channel,
                                                              Mono12Reader read, Mono12Writer write) {
    const int width = input.GetWidth();
    const int halfWidth = width >> 1;
    const int halfHeight = input.GetHeight() >> 1;
    // Pixel number of the channel's first sample. For a width of 640 and channel 3 it is 641, and
    // output row 1, column 2 reads pixel 641 + 1280 + 4 = 1925.
    const int32_t first = channel < 2 ? channel : width + channel - 2;
    int32_t base = 0;
    int32_t rowStride = halfWidth;
    switch (m_mode) {
        case csmVertical:
            base = channel * halfWidth * halfHeight;
            break;
        case csmHorizontal:
            base = channel * halfWidth;
            // Four blocks of half width stand side by side in rows of 2 * width pixels. Successive
            // rows of one channel are then apart from each other and cannot meet in a byte.
            rowStride = 2 * width;
            break;
        case csmExtractSingle:
            break;
        default:
            raiseInternalFilterException(kBayerMono12, kInvalidMode);
    }
    const uint8_t* src = dataOf(input);
    uint8_t* dst = dataOf(output);
    const auto copyPixel = [&](int32_t row, int32_t column) {
        write(dst, base + row * rowStride + column, read(src, first + 2 * row * width + 2 * column));
    };
    // Output rows that follow each other without a gap share a byte where a row starts at an odd pixel:
    // the block that begins there leaves that pixel to the calling thread, which writes it afterwards.
    const auto sharesByte = [&](int32_t row) {
        // Row 0 is exempt: what lies before it belongs to the previous channel, which is already
        // finished. With a half width of 5 and base 0, row 1 starts at pixel 5 and shares a byte
        // with pixel 4, the end of row 0; row 2 starts at pixel 10, on a whole byte.
        return row > 0 && rowStride == halfWidth && ((base + row * rowStride) & 1) != 0;
    };
    // Held in a variable because the loop after the parallel part needs exactly the same block
    // boundaries.
    const ParallelBlockLayout layout =
        getParallelBlockLayout(*getCachedProcessorCount(), halfWidth, halfHeight);
    runRowBlocks(layout, [&](int32_t firstLine, int32_t lineCount) {
        for (int32_t row = firstLine; row < firstLine + lineCount; ++row) {
            // Only the first row of a block can meet a row that another thread writes, so only
            // there is column 0 left out. Inside a block one thread writes the rows in sequence.
            for (int32_t column = row == firstLine && sharesByte(row) ? 1 : 0; column < halfWidth; ++column) {
                copyPixel(row, column);
            }
        }
    });
    // Block 0 is not visited because sharesByte is false for the top row. The conditions pass over
    // blocks without lines and a half width of 0, where there is no column 0 to write.
    for (int32_t block = 1; block < layout.blockCount; ++block) {
        const int32_t row = layout.firstLine(block);
        if (layout.lineCount(block) > 0 && row < halfHeight && halfWidth > 0 && sharesByte(row)) {
            copyPixel(row, 0);
        }
    }
}

void CFltChannelSplit::Process_BGR101010Packed_V2_Data(const CImageLayout2D& input, CImageLayout2D& output) {
    const int width = input.GetWidth();
    const int height = input.GetHeight();
    const int pitch = input.GetLinePitch(0);
    const int outPitch = output.GetLinePitch(0);
    const bool single = m_mode == csmExtractSingle;
    if (!single && m_mode != csmVertical && m_mode != csmHorizontal) {
        raiseInternalFilterException(kBGR101010, kInvalidMode);
    }
    const int channel = single ? ClampedChannel(input) : 0;
    const uint8_t* src = dataOf(input);
    runRowBlocks(width, height, [&](int32_t firstLine, int32_t lineCount) {
        for (int32_t y = firstLine; y < firstLine + lineCount; ++y) {
            const uint8_t* row = src + ptrdiff_t(y) * pitch;
            Ipp16u* blocks[3];
            for (int k = 0; k < 3; ++k) {
                // In horizontal mode k * width counts 16-bit samples within row y. Otherwise block
                // k lies k * height whole rows further down, counted in bytes. Extract mode writes
                // through blocks[0] only, which is then simply row y.
                blocks[k] = m_mode == csmHorizontal
                                ? at<Ipp16u>(output, ptrdiff_t(y) * outPitch) + k * width
                                : at<Ipp16u>(output, (ptrdiff_t(k) * height + y) * outPitch);
            }
            for (int x = 0; x < width; ++x) {
                uint32_t word = 0;
                // Copying the bytes reads the word without any demand on the alignment of the row.
                std::memcpy(&word, row + 4 * x, sizeof(word));
                if (single) {
                    blocks[0][x] = Ipp16u((word >> (kBGR101010Bits * channel)) & kBGR101010Mask);
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    // Field k is bits 10 * k to 10 * k + 9, and the top two bits of the word are
                    // dropped. The word 0x00300401 gives 1, 1 and 3.
                    blocks[k][x] = Ipp16u((word >> (kBGR101010Bits * k)) & kBGR101010Mask);
                }
            }
        }
    });
}

void CFltChannelSplit::Process_xu_C3_Data(const Ipp8u* src, int width, int height, int srcStep, Ipp8u* dst,
                                          int dstStep, const int elements[3], PlanarCopyFn8 copy) {
    if (m_mode != csmVertical && m_mode != csmHorizontal) {
        raiseInternalFilterException(kXuC3, kInvalidMode);
    }
    Ipp8u* planes[3];
    for (int k = 0; k < 3; ++k) {
        // The copy function writes element j to planes[j], so the array is indexed by source
        // element: with the table {1, 0, 2}, block 0 receives element 1, block 1 element 0 and
        // block 2 element 2.
        planes[elements[k]] =
            dst + (m_mode == csmVertical ? ptrdiff_t(k) * height * dstStep : ptrdiff_t(k) * width);
    }
    check(copy(src, srcStep, planes, dstStep, {width, height}), kXuC3, "pCopyFunc");
}

void CFltChannelSplit::Process_xu_C3_Data(const Ipp16u* src, int width, int height, int srcStep, Ipp16u* dst,
                                          int dstStep, const int elements[3], PlanarCopyFn16 copy) {
    if (m_mode != csmVertical && m_mode != csmHorizontal) {
        raiseInternalFilterException(kXuC3, kInvalidMode);
    }
    Ipp16u* planes[3];
    for (int k = 0; k < 3; ++k) {
        // dstStep is in bytes, so the vertical offset is added through a byte pointer, while the
        // horizontal one counts 16-bit samples.
        planes[elements[k]] =
            m_mode == csmVertical
                ? reinterpret_cast<Ipp16u*>(reinterpret_cast<Ipp8u*>(dst) + ptrdiff_t(k) * height * dstStep)
                : dst + ptrdiff_t(k) * width;
    }
    check(copy(src, srcStep, planes, dstStep, {width, height}), kXuC3, "pCopyFunc");
}

// Six bytes hold four pixels in the order U, Y, Y, V, Y, Y. The mode only sets where each plane
// starts and how far its rows lie apart; one loop then serves all three modes, and each input row
// writes bytes of its own, so rows can be shared out among threads.
void CFltChannelSplit::SplitYUV411(const CImageLayout2D& input, CImageLayout2D& output, int channel) {
    const int width = input.GetWidth();
    const int height = input.GetHeight();
    const int pitch = input.GetLinePitch(0);
    // Only the bytes of the row: a partial last group gives the Y samples it holds, its chroma sample
    // has no place in planes of whole groups.
    const int rowBytes = std::min(pitch, width * 3 / 2);
    const int groups = width / kYUV411GroupPixels;
    const int partialBytes = rowBytes - groups * kYUV411GroupBytes;
    const int outPitch = output.GetLinePitch(0);
    const ptrdiff_t outSize = ptrdiff_t(output.GetSize());
    uint8_t* dst = dataOf(output);
    const uint8_t* src = dataOf(input);
    // Byte offsets of each plane's row 0 and the pitch between its rows; -1: the plane is not written.
    ptrdiff_t yStart = -1, uStart = -1, vStart = -1, yPitch = outPitch, chromaPitch = outPitch;
    switch (m_mode) {
        case csmVertical: {
            yStart = 0;
            // Chroma rows are a quarter as wide and lie four to an output row. For 640x480 with an
            // output pitch of 640, U starts at 307200 with rows 160 bytes apart, and V starts
            // 76800 bytes later at 384000.
            chromaPitch = outPitch / kYUV411GroupPixels;
            uStart = ptrdiff_t(height) * outPitch;
            // Below U, at a whole row where U leaves one, else right behind it.
            vStart = uStart + std::max(ptrdiff_t(height / kYUV411GroupPixels) * outPitch,
                                       ptrdiff_t(height) * chromaPitch);
            break;
        }
        case csmHorizontal:
            yStart = 0;
            uStart = width;
            vStart = width + groups;
            break;
        // Only the chosen plane gets a start of 0. The other two keep -1, which makes fits turn
        // them down.
        default:
            (channel == 0 ? yStart : channel == 1 ? uStart : vStart) = 0;
            yPitch = chromaPitch = outPitch;
            break;
    }
    const auto fits = [&](ptrdiff_t start, ptrdiff_t rowPitch, int32_t y, ptrdiff_t count) {
        // Drops rows that would end beyond the destination. An 8x5 image with an output pitch of 8
        // and 56 destination bytes has V starting at 50 with 2 bytes per row: rows 0 to 2 end at
        // 52, 54 and 56 and are written, rows 3 and 4 are not.
        return start >= 0 && start + ptrdiff_t(y) * rowPitch + count <= outSize;
    };
    runRowBlocks(width, height, [&](int32_t firstLine, int32_t lineCount) {
        for (int32_t y = firstLine; y < firstLine + lineCount; ++y) {
            const uint8_t* s = src + ptrdiff_t(y) * pitch;
            if (fits(yStart, yPitch, y, width)) {
                uint8_t* d = dst + yStart + ptrdiff_t(y) * yPitch;
                for (int g = 0; g < groups; ++g) {
                    const uint8_t* group = s + g * kYUV411GroupBytes;
                    uint8_t* out = d + g * kYUV411GroupPixels;
                    out[0] = group[1];
                    out[1] = group[2];
                    out[2] = group[4];
                    out[3] = group[5];
                }
                const uint8_t* partial = s + groups * kYUV411GroupBytes;
                // b steps through the Y positions 1, 2 and 4 of the partial group. A width of 11
                // has 16 row bytes, two whole groups and 4 bytes left: columns 8 and 9 take bytes
                // 1 and 2, and column 10 becomes 0 because byte 4 is no longer part of the row.
                for (int x = groups * kYUV411GroupPixels, b = 1; x < width; ++x, b += b == 2 ? 2 : 1) {
                    d[x] = b < partialBytes ? partial[b] : 0;
                }
            }
            // U and V differ only in their start and in their place within the group, byte 0 and
            // byte 3. Only whole groups give a chroma sample.
            for (const auto& [start, element] : {std::pair{uStart, 0}, std::pair{vStart, 3}}) {
                if (fits(start, chromaPitch, y, groups)) {
                    uint8_t* d = dst + start + ptrdiff_t(y) * chromaPitch;
                    for (int g = 0; g < groups; ++g) {
                        d[g] = s[g * kYUV411GroupBytes + element];
                    }
                }
            }
        }
    });
}

}  // namespace kz
