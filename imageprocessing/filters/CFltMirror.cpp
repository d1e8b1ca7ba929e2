/*
 * Flips an image by giving the kit's mirror calls a region, a pitch and an axis, after dropping
 * flips the region is too small for. DoExecute chooses the route: plane by plane for three planar
 * formats, ApplyFilter when one mode fits all channels, ChannelBasedMirror when packed channels
 * differ. That last route copies one channel at a time into the scratch layout, flips it there and
 * writes it back. YUV411_UYYVYY_Packed alone goes to a separate destination, and
 * m_destinationWritten tells DoExecute whether the flip filled it or the input has to be copied.
 */
#include "imageprocessing/filters/CFltMirror.h"

#include "driver/Buffer.h"
#include "driver/BufferInstallationScope.h"
#include "driver/CDriver.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/MonoFormats.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "imageprocessing/filters/StridedCopies.h"
#include "platform/ipp/ippiCopy.h"
#include "platform/ipp/ippiMirror.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kDoExecute = "kz::CFltMirror::DoExecute";
constexpr const char* kApplyFilter = "kz::CFltMirror::ApplyFilter";
constexpr const char* kProcessYUV422 = "kz::CFltMirror::ProcessYUV422PackedData";
constexpr const char* kPackedChannelMirror = "kz::CFltMirror::PackedChannelMirror";
// Four pixels take six bytes, U Y Y V Y Y. The two chroma samples serve all four pixels, so a
// group moves as a whole and only its luma is reordered.
constexpr int kYUV411GroupBytes = 6;
constexpr int kChannels = 3;
// Entry k names the old sample that moves to place k of a pixel pair. Luma lies at 0 and 2 here,
// so Y0 U Y1 V becomes Y1 U Y0 V.
constexpr int kYFirstSwap[4] = {2, 1, 0, 3};
// Luma lies at 1 and 3 here, so U Y0 V Y1 becomes U Y1 V Y0.
constexpr int kUYVYSwap[4] = {0, 3, 2, 1};

void check(IppStatus status, const char* where, const char* call) {
    // IPP warnings are positive codes, so they raise the exception just as errors do.
    if (status != ippStsNoErr) {
        raiseInternalFilterExceptionWithCode(where, status, std::string("(") + call + ")");
    }
}

// The mode without the flips a region of that size cannot have.
int32_t reduce(int32_t mode, int width, int height) {
    // Bits other than the two flips are dropped first. An image 1 wide and 8 high then turns
    // mmBoth into mmTopDown, since reversing a single column changes nothing.
    mode &= CFltMirror::mmBoth;
    if (width < 2) {
        mode &= ~CFltMirror::mmLeftRight;
    }
    if (height < 2) {
        mode &= ~CFltMirror::mmTopDown;
    }
    return mode;
}

// The axis is the line the flip turns about, so top-down takes the horizontal one. mmOff has no
// axis and falls to ippAxsBoth, so a caller must test for mmOff before it uses the result.
IppiAxis axisOf(int32_t reducedMode) {
    switch (reducedMode) {
        case CFltMirror::mmTopDown:
            return ippAxsHorizontal;
        case CFltMirror::mmLeftRight:
            return ippAxsVertical;
        default:
            return ippAxsBoth;
    }
}

unsigned char* dataOf(const CImageLayout2D& image) {
    return image.GetBuffer()->GetAlignedPointer();
}

// The channel that lies at element e of a three-element pixel.
int channelAtElement(int format, int element) {
    // Channels are numbered as in the mode array: R, G, B or Y, U, V. A format not listed is taken
    // as RGB.
    switch (format) {
        case ibpfBGR888Packed:
        case ibpfYUV444Packed:
        case ibpfYUV444_10Packed:
            return element;
        case ibpfYUV444_UYVPacked:
        case ibpfYUV444_UYV_10Packed:
            // Memory holds U, Y, V: element 0 gives channel 1, element 1 gives channel 0, and
            // element 2 stays 2.
            return element == 2 ? 2 : 1 - element;
        default:
            return 2 - element;  // RGB: B, G, R in memory
    }
}

}  // namespace

CFltMirror::CFltMirror(CImageLayout2D* scratch) : CFltBase("Mirror", false), m_scratch(scratch) {
    // A format added here also needs a branch in ApplyFilter or in the plane loop of DoExecute. A
    // packed colour format needs one in ChannelBasedMirror too, and an entry in channelAtElement
    // unless it stores B, G, R.
    for (int format : {ibpfMono8,
                       ibpfMono10,
                       ibpfMono12,
                       ibpfMono14,
                       ibpfMono16,
                       ibpfBGR888Packed,
                       ibpfRGB888Packed,
                       ibpfRGB101010Packed,
                       ibpfRGB121212Packed,
                       ibpfRGB141414Packed,
                       ibpfRGB161616Packed,
                       ibpfRGBx888Packed,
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

bool CFltMirror::RequiresOutputBuffer() const {
    return IsActive() && GetOutputFormat() == ibpfYUV411_UYYVYY_Packed;
}

CImageLayout2D* CFltMirror::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) {
    const int format = image->GetFormat();
    SetOutputFormat(format);
    const int width = image->GetWidth();
    const int height = image->GetHeight();
    const bool yuv411 = format == ibpfYUV411_UYYVYY_Packed;
    // The flag outlives a call, so it is reset here. A true left from an earlier image would
    // suppress the copy below and hand on a destination nobody wrote.
    m_destinationWritten = false;
    if (yuv411) {
        // The destination has to be in place before the flip, because MirrorYUV411 writes straight
        // into OutputImageLink().
        driver.InstallBuffer(request, OutputImageLink(), format, width, height, false, 0, 0, 0);
        if (OutputImageLink() != image) {
            OutputImageLink()->Attributes() = image->Attributes();
        }
    }
    const auto& modes = m_channelMirrorModes;
    if (width > 1 || height > 1) {
        // Every plane has its own offset and pitch, so its mode can be applied to it directly and
        // no scratch buffer is needed.
        if (format == ibpfRGB888Planar || format == ibpfRGBx888Planar || format == ibpfYUV422Planar) {
            for (int c = 0; c < kChannels; ++c) {
                const int32_t mode = reduce(modes[size_t(c)], width, height);
                int planeWidth = width;
                // A row of 7 pixels has 7 / 2 + 7 % 2 = 4 chroma columns.
                if (format == ibpfYUV422Planar && c > 0) {
                    // Odd widths round the chroma columns up, but never past the plane's rows, which a wider
                    // region would fold into each other.
                    planeWidth = std::min(width / 2 + width % 2, image->GetLinePitch(c));
                }
                if (mode != mmOff) {
                    check(ippiMirror_8u_C1IR(dataOf(*image) + image->GetChannelOffset(c),
                                             image->GetLinePitch(c), {planeWidth, height}, axisOf(mode)),
                          kDoExecute, "ippiMirror_8u_C1IR");
                }
            }
        } else if (CImageLayout2D::IsPlanarFormat(format) || (modes[0] == modes[1] && modes[1] == modes[2])) {
            ApplyFilter(image, modes[0]);
        } else {
            ChannelBasedMirror(driver, image);
        }
    }
    if (yuv411) {
        CImageLayout2D* out = OutputImageLink();
        // No path wrote the destination (channel modes that differ, a single pixel): it gets the input.
        if (!m_destinationWritten && out != image) {
            // The smaller size bounds the copy, so it neither reads past the input nor writes past
            // the destination.
            std::memcpy(dataOf(*out), dataOf(*image), size_t(std::min(out->GetSize(), image->GetSize())));
        }
        // The release has to come last, because both the flip and the copy above read from the
        // input's buffer.
        if (out != image) {
            image->ReleaseBuffer();
        }
        return out;
    }
    OutputImageLink() = image;
    return image;
}

// The kit call is chosen by sample size and channel count, and the parity attribute is corrected
// afterwards. mmOff returns before either step, and an unlisted format throws before the attribute
// is touched.
void CFltMirror::ApplyFilter(CImageLayout2D* image, int32_t mode) {
    if (mode == mmOff) {
        return;
    }
    const int width = image->GetWidth();
    const int height = image->GetHeight();
    const int32_t reduced = reduce(mode, width, height);
    const IppiAxis axis = axisOf(reduced);
    unsigned char* data = dataOf(*image);
    const int pitch = image->GetLinePitch(0);
    auto* data16 = reinterpret_cast<Ipp16u*>(data);
    const IppiSize region{width, height};
    const auto flip = [&](auto primitive, auto* start, const char* name) {
        // If the size rules out every requested flip, only the kit call is skipped; the switch
        // still rejects an unlisted format.
        if (reduced != mmOff)
            check(primitive(start, pitch, region, axis), kApplyFilter, name);
    };
    switch (image->GetFormat()) {
        case ibpfMono8:
            flip(ippiMirror_8u_C1IR, data, "ippiMirror_8u_C1IR");
            break;
        case ibpfMono10:
        case ibpfMono12:
        case ibpfMono14:
        case ibpfMono16:
            flip(ippiMirror_16u_C1IR, data16, "ippiMirror_16u_C1IR");
            break;
        // The AC4 form flips three samples of each pixel and leaves the fourth byte in its place.
        case ibpfRGBx888Packed:
            flip(ippiMirror_8u_AC4IR, data, "ippiMirror_8u_AC4IR");
            break;
        case ibpfRGB888Packed:
        case ibpfBGR888Packed:
        case ibpfYUV444_UYVPacked:
        case ibpfYUV444Packed:
            flip(ippiMirror_8u_C3IR, data, "ippiMirror_8u_C3IR");
            break;
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed:
        case ibpfYUV444_UYV_10Packed:
        case ibpfYUV444_10Packed:
            flip(ippiMirror_16u_C3IR, data16, "ippiMirror_16u_C3IR");
            break;
        case ibpfYUV422Packed:
        case ibpfYUV422_10Packed:
            // The mode goes on unreduced, because ProcessYUV422PackedData reduces it by the number
            // of pixel pairs, not of pixels.
            ProcessYUV422PackedData(image, kYFirstSwap, mode);
            break;
        case ibpfYUV422_UYVYPacked:
        case ibpfYUV422_UYVY_10Packed:
            ProcessYUV422PackedData(image, kUYVYSwap, mode);
            break;
        case ibpfYUV411_UYYVYY_Packed:
            m_destinationWritten = MirrorYUV411(*image, mode);
            break;
        default:
            throw EInvalidInputFormat(GetName());
    }
    int parity = -1;
    if (image->GetAttribute(CImageLayout2D::attrBayerParity, &parity)) {
        // Bit 0 of the parity changes with a left-right flip and bit 1 with a top-down flip. On a
        // 640 x 480 image mmBoth takes parity 1 to 0 and then to 2. A value outside 0 to 3 becomes
        // -1 and stays -1 through the second step.
        const auto corrected = [](int c, int bit) { return c >= 0 && c <= 3 ? c ^ bit : -1; };
        // Left-right exchanges the colours within a row pair, top-down the two rows; odd sizes keep them.
        if ((mode & mmLeftRight) != 0 && width > 1 && width % 2 == 0)
            parity = corrected(parity, 1);
        // With 4 rows the new row 0 is the old row 3, which has the other colours; with 5 rows it
        // is the old row 4, which has the same ones.
        if ((mode & mmTopDown) != 0 && height > 1 && height % 2 == 0)
            parity = corrected(parity, 2);
        image->SetAttribute(CImageLayout2D::attrBayerParity, parity);
    }
}

// Works in two steps: the kit moves whole four-sample units, then swapOrder reorders the samples
// inside each unit. Luma Y0 Y1, Y2 Y3 becomes Y2 Y3, Y0 Y1 after the first step and Y3 Y2, Y1 Y0
// after the second. Each pair keeps its own U and V.
void CFltMirror::ProcessYUV422PackedData(CImageLayout2D* image, const int swapOrder[4], int32_t mode) {
    if (mode == mmOff) {
        return;
    }
    // A unit is one pixel pair (four samples); a trailing odd pixel stays where it is.
    const int units = image->GetWidth() / 2;
    const int height = image->GetHeight();
    const int32_t reduced = reduce(mode, units, height);
    if (reduced == mmOff || units == 0) {
        return;
    }
    const IppiAxis axis = axisOf(reduced);
    // A pure top-down flip leaves the units in their columns, so swapping luma then would exchange
    // neighbouring pixels.
    const bool columnsReversed = axis != ippAxsHorizontal;
    unsigned char* data = dataOf(*image);
    const int pitch = image->GetLinePitch(0);
    const IppiSize region{units, height};
    const int depth = image->GetChannelBitDepth(0);
    if (depth == 8) {
        check(ippiMirror_8u_C4IR(data, pitch, region, axis), kProcessYUV422, "ippiMirror_8u_C4IR");
        if (columnsReversed) {
            check(ippiSwapChannels_8u_C4IR(data, pitch, region, swapOrder), kProcessYUV422,
                  "ippiSwapChannels_8u_C4IR");
        }
    } else if (depth == 10 || depth == 12 || depth == 14 || depth == 16) {
        check(ippiMirror_16u_C4IR(reinterpret_cast<Ipp16u*>(data), pitch, region, axis), kProcessYUV422,
              "ippiMirror_16u_C4IR");
        if (columnsReversed) {
            runRowBlocks(units, height, [&](int32_t firstLine, int32_t lineCount) {
                for (int32_t y = firstLine; y < firstLine + lineCount; ++y) {
                    // The pitch counts bytes, so the offset is added before the cast to 16-bit
                    // samples. Widening y first keeps the product from overflowing an int on large
                    // images.
                    auto* row = reinterpret_cast<Ipp16u*>(data + ptrdiff_t(y) * pitch);
                    for (int u = 0; u < units; ++u) {
                        Ipp16u* unit = row + 4 * u;
                        // The swap happens in place and needs a copy. Without it, order 2, 1, 0, 3
                        // would overwrite sample 0 with sample 2 and then copy that same value
                        // back, losing one luma sample.
                        const Ipp16u old[4] = {unit[0], unit[1], unit[2], unit[3]};
                        for (int k = 0; k < 4; ++k)
                            unit[k] = old[swapOrder[k]];
                    }
                }
            });
        }
    }
}

bool CFltMirror::MirrorYUV411(const CImageLayout2D& image, int32_t mode) {
    CImageLayout2D* out = OutputImageLink();
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const int32_t reduced = reduce(mode, width, height);
    // Input and output must be two buffers: in place, a top-down flip would write row 0 over the
    // last row before that row was read. A false result makes DoExecute copy the input if there is
    // a separate destination.
    if (mode == mmOff || image.GetChannelBitDepth(0) != 8 || out == nullptr || out == &image) {
        return false;
    }
    // Width 8 gives 12 bytes and 2 groups. Width 10 gives 15 bytes, which is 2 groups and 3
    // trailing bytes.
    const int rowBytes = width * 3 / 2;
    // Whole groups of four pixels only; the bytes of a trailing partial group keep their place.
    const int groups = rowBytes / kYUV411GroupBytes;
    const unsigned char* in = dataOf(image);
    unsigned char* to = dataOf(*out);
    const int inPitch = image.GetLinePitch(0);
    const int outPitch = out->GetLinePitch(0);
    runRowBlocks(width, height, [&](int32_t firstLine, int32_t lineCount) {
        for (int32_t i = firstLine; i < firstLine + lineCount; ++i) {
            const unsigned char* s = in + ptrdiff_t(i) * inPitch;
            // With height 4, row 0 goes to row 3 and row 1 to row 2. No two source rows share a
            // target, so the row blocks never write to the same row.
            const int target = (reduced & mmTopDown) != 0 ? height - 1 - i : i;
            unsigned char* d = to + ptrdiff_t(target) * outPitch;
            // Without a left-right flip the row keeps its byte order and can be copied whole. This
            // also serves a mode that the image size reduced to nothing.
            if ((reduced & mmLeftRight) == 0) {
                std::memcpy(d, s, size_t(rowBytes));
                continue;
            }
            // Source groups are taken from the far end: with 2 groups, destination group 0 gets
            // source group 1.
            for (int g = 0; g < groups; ++g) {
                const unsigned char* from = s + (groups - 1 - g) * kYUV411GroupBytes;
                unsigned char* group = d + g * kYUV411GroupBytes;
                // U and V keep their places, the four luma samples are reversed.
                group[0] = from[0];
                group[1] = from[5];
                group[2] = from[4];
                group[3] = from[3];
                group[4] = from[2];
                group[5] = from[1];
            }
            // The destination is another buffer, so the tail has to be written even though it does
            // not move. When the row divides into whole groups, this copies zero bytes.
            std::memcpy(d + groups * kYUV411GroupBytes, s + groups * kYUV411GroupBytes,
                        size_t(rowBytes - groups * kYUV411GroupBytes));
        }
    });
    return true;
}

// Splits one channel into scratch, flips it there and merges it back. channelStart points at the
// channel's first sample, width counts samples of that channel, and both pitches are in bytes.
// scratch has to hold width x height samples. pMergeFn must write this channel's samples only, as
// the others may already be flipped. When no flip remains, the channel is left alone and scratch
// is not used.
template <typename T>
void CFltMirror::PackedChannelMirror(T* channelStart, int linePitch, T* scratch, int scratchPitch, int width,
                                     int height, int32_t mode,
                                     IppStatus (*pSplitFn)(const T*, int, T*, int, IppiSize),
                                     IppStatus (*pMirrorFn)(T*, int, IppiSize, IppiAxis),
                                     IppStatus (*pMergeFn)(const T*, int, T*, int, IppiSize)) {
    const int32_t reduced = reduce(mode, width, height);
    if (reduced == mmOff || width <= 0 || height <= 0) {
        return;
    }
    const IppiSize region{width, height};
    check(pSplitFn(channelStart, linePitch, scratch, scratchPitch, region), kPackedChannelMirror, "pSplitFn");
    check(pMirrorFn(scratch, scratchPitch, region, axisOf(reduced)), kPackedChannelMirror, "pMirrorFn");
    check(pMergeFn(scratch, scratchPitch, channelStart, linePitch, region), kPackedChannelMirror, "pMergeFn");
}

// The template's body is in this source file, so code elsewhere can link only against the two
// sample types instantiated here.
template void CFltMirror::PackedChannelMirror<Ipp8u>(Ipp8u*, int, Ipp8u*, int, int, int, int32_t,
                                                     IppStatus (*)(const Ipp8u*, int, Ipp8u*, int, IppiSize),
                                                     IppStatus (*)(Ipp8u*, int, IppiSize, IppiAxis),
                                                     IppStatus (*)(const Ipp8u*, int, Ipp8u*, int, IppiSize));
template void CFltMirror::PackedChannelMirror<Ipp16u>(
    Ipp16u*, int, Ipp16u*, int, int, int, int32_t, IppStatus (*)(const Ipp16u*, int, Ipp16u*, int, IppiSize),
    IppStatus (*)(Ipp16u*, int, IppiSize, IppiAxis),
    IppStatus (*)(const Ipp16u*, int, Ipp16u*, int, IppiSize));

void CFltMirror::ChannelBasedMirror(CDriver& driver, CImageLayout2D* image) {
    const int format = image->GetFormat();
    const int width = image->GetWidth();
    const int height = image->GetHeight();
    const int depth = image->GetChannelBitDepth(0);
    if (format == ibpfYUV411_UYYVYY_Packed) {
        return;  // no per-channel form; the destination gets the input
    }
    // The scratch pointer and pitch are read below, after the buffer is installed, since before
    // that they need not describe it. One mono buffer of the image's size and depth is enough,
    // because the channels pass through it one after another.
    BufferInstallationScope scope(driver, m_scratch, monoFormatOfBitDepth(depth), width, height, false, 0, 0,
                                  0);
    unsigned char* data = dataOf(*image);
    const int pitch = image->GetLinePitch(0);
    unsigned char* scratch = dataOf(*m_scratch);
    const int scratchPitch = m_scratch->GetLinePitch(0);
    auto* data16 = reinterpret_cast<Ipp16u*>(data);
    auto* scratch16 = reinterpret_cast<Ipp16u*>(scratch);
    const auto& modes = m_channelMirrorModes;
    // The loops below count elements in memory order, while the modes are stored by channel. In
    // RGB888Packed, element 0 is B and so takes modes[2].
    const auto modeAt = [&](int element) { return modes[size_t(channelAtElement(format, element))]; };
    switch (format) {
        case ibpfRGB888Packed:
        case ibpfBGR888Packed:
        case ibpfYUV444_UYVPacked:
        case ibpfYUV444Packed:
            for (int e = 0; e < kChannels; ++e) {
                PackedChannelMirror<Ipp8u>(data + e, pitch, scratch, scratchPitch, width, height, modeAt(e),
                                           ippiCopy_8u_C3C1R, ippiMirror_8u_C1IR, ippiCopy_8u_C1C3R);
            }
            break;
        case ibpfRGBx888Packed:
            // Three of the four bytes are visited, so the fourth stays in place, as it does in
            // ApplyFilter.
            for (int e = 0; e < kChannels; ++e) {
                PackedChannelMirror<Ipp8u>(data + e, pitch, scratch, scratchPitch, width, height, modeAt(e),
                                           ippiCopy_8u_C4C1R, ippiMirror_8u_C1IR, ippiCopy_8u_C1C4R);
            }
            break;
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed:
        case ibpfYUV444_UYV_10Packed:
        case ibpfYUV444_10Packed:
            for (int e = 0; e < kChannels; ++e) {
                PackedChannelMirror<Ipp16u>(data16 + e, pitch, scratch16, scratchPitch, width, height,
                                            modeAt(e), ippiCopy_16u_C3C1R, ippiMirror_16u_C1IR,
                                            ippiCopy_16u_C1C3R);
            }
            break;
        case ibpfYUV422Packed:
        case ibpfYUV422_UYVYPacked: {
            // k is the offset of the first chroma sample, and luma starts at 1 - k. YUV422Packed
            // has luma at 0 and 2 and chroma at 1 and 3; the UYVY form has chroma at 0 and 2 and
            // luma at 1 and 3.
            const int k = format == ibpfYUV422Packed ? 1 : 0;
            PackedChannelMirror<Ipp8u>(data + (1 - k), pitch, scratch, scratchPitch, width, height, modes[0],
                                       ippiCopy_8u_C2C1R, ippiMirror_8u_C1IR, copyPlaneToC2_8u);
            // Each chroma channel has one sample per pixel pair, so it is read with a step of four
            // over width / 2 samples, whereas luma takes a step of two over the full width. A row
            // of 8 pixels holds 8 luma samples and 4 of each chroma channel.
            for (int c = 1; c < kChannels; ++c) {
                PackedChannelMirror<Ipp8u>(data + k + 2 * (c - 1), pitch, scratch, scratchPitch, width / 2,
                                           height, modes[size_t(c)], ippiCopy_8u_C4C1R, ippiMirror_8u_C1IR,
                                           ippiCopy_8u_C1C4R);
            }
            break;
        }
        case ibpfYUV422_10Packed:
        case ibpfYUV422_UYVY_10Packed: {
            // The same layout as in the 8-bit case; data16 is typed, so these offsets count 16-bit
            // samples, not bytes.
            const int k = format == ibpfYUV422_10Packed ? 1 : 0;
            PackedChannelMirror<Ipp16u>(data16 + (1 - k), pitch, scratch16, scratchPitch, width, height,
                                        modes[0], ippiCopy_16u_C2C1R, ippiMirror_16u_C1IR, copyPlaneToC2_16u);
            for (int c = 1; c < kChannels; ++c) {
                PackedChannelMirror<Ipp16u>(data16 + k + 2 * (c - 1), pitch, scratch16, scratchPitch,
                                            width / 2, height, modes[size_t(c)], ippiCopy_16u_C4C1R,
                                            ippiMirror_16u_C1IR, ippiCopy_16u_C1C4R);
            }
            break;
        }
        default:
            throw EInvalidInputFormat(GetName());
    }
}

}  // namespace kz
