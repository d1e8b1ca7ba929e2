/*
 * Converts one image from its current pixel format to the configured output format, with a
 * separate route for each family of source formats. DoExecute decides from the source and target
 * formats whether a second buffer is needed, installs it, and dispatches to the handler for the
 * source format; the handler then chooses by output format. Where no direct helper exists, a
 * handler chains steps through two shared temporary layouts, or hands an unpacked intermediate to
 * the handler of a wider format. Handlers may overwrite the source, because DoExecute afterwards
 * either releases its buffer or passes that same image on under the new format. Order therefore
 * matters: a route must finish reading a layout before it reuses it.
 */
#include "imageprocessing/conversion/CFltFormatConvert.h"

#include "driver/BufferInstallationScope.h"
#include "driver/CDriver.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/StringHelpers.h"
#include "imageprocessing/conversion/ConversionSupport.h"
#include "platform/ipp/ipp.h"

namespace kz {

using namespace kzKESTO::acquire;
using conversion::check;
using conversion::dataOf;
using conversion::pitchOf;

namespace {

// These names are passed on as the place of the failure when a route is rejected or an IPP call
// returns an error.
constexpr const char* kDoExecute = "kz::CFltFormatConvert::DoExecute";
constexpr const char* kMono = "kz::CFltFormatConvert::Handle2ByteMonoConversions";
constexpr const char* kRGB = "kz::CFltFormatConvert::Handle2ByteRGBConversions";
constexpr const char* kYUV411 = "kz::CFltFormatConvert::HandleYUV411_UYYVYYPackedConversions";
constexpr const char* kYUV422 = "kz::CFltFormatConvert::HandleYUV422PackedConversions";
constexpr const char* kYUV422_10 = "kz::CFltFormatConvert::HandleYUV422_10PackedConversions";
constexpr const char* kYUV444 = "kz::CFltFormatConvert::HandleYUV444PackedConversions";
constexpr const char* kYUV444_10 = "kz::CFltFormatConvert::HandleYUV444_10PackedConversions";

// Channel-order records (destination channel i receives source channel entry i) and position records.
constexpr int kReverse[3] = {2, 1, 0};
// Exchanging the first two entries is its own inverse, so this one record turns Y, U, V into U, Y,
// V and also back. A pixel (100, 90, 150) becomes (90, 100, 150), and a second pass restores it.
constexpr int kFirstTwo[3] = {1, 0, 2};
// Has the same numbers as kYUV but another role: this one is a channel order, while kYUV says
// where Y, U and V sit in a pixel. The same holds for kFirstTwo and kUYV.
constexpr int kIdentity[3] = {0, 1, 2};
constexpr int kUYV[3] = {1, 0, 2};  // positions of Y, U, V in a U, Y, V pixel
constexpr int kYUV[3] = {0, 1, 2};
// Positions of the first Y, U, the second Y and V in a four-sample group that covers two pixels.
// With Y first they lie at 0, 1, 2, 3; with U first the first Y is at 1, U at 0, the second Y at 3
// and V at 2.
constexpr int kPairYUYV[4] = {0, 1, 2, 3};
constexpr int kPairUYVY[4] = {1, 0, 3, 2};
// All three destination channels read source channel 0, which spreads one grey sample over a
// colour pixel.
constexpr int kAllGrey[3] = {0, 0, 0};

// The constructor registers these as inputs. A format added here also needs a case in DoExecute,
// since the default case there converts nothing and the image would only be relabelled or leave
// with an unwritten buffer.
constexpr int kAcceptedFormats[] = {
    ibpfMono8,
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
    ibpfRGB161616Packed,
};

// Channel 0 stands for the whole pixel, so this suits formats whose channels share one bit depth.
int depthOf(int format) {
    return CImageLayout2D::GetChannelBitDepth(format, 0);
}

// The packed 12-bit formats are kept apart from isMono10to16: two of their pixels share three
// bytes, so routes that treat a row as 16-bit samples cannot read them before unpacking.
bool isPacked12(int format) {
    return format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2;
}

bool isWideRGB(int format) {
    return format == ibpfRGB101010Packed || format == ibpfRGB121212Packed || format == ibpfRGB141414Packed ||
           format == ibpfRGB161616Packed;
}

// The mono formats with one 16-bit word per sample. They differ only in how many bits are used,
// which is why a shift in place can turn one into another.
bool isMono10to16(int format) {
    return format == ibpfMono10 || format == ibpfMono12 || format == ibpfMono14 || format == ibpfMono16;
}

bool either(int format, int a, int b) {
    return format == a || format == b;
}

// The mono format of the same bit depth as a wide RGB format.
int monoOfDepth(int depth) {
    // Callers pass the depth of a format accepted by isWideRGB, so the default branch stands for
    // 16 bits.
    switch (depth) {
        case 10:
            return ibpfMono10;
        case 12:
            return ibpfMono12;
        case 14:
            return ibpfMono14;
        default:
            return ibpfMono16;
    }
}

}  // namespace

// The line argument is the caller's, which tells apart the many rejecting branches that share one
// function name in the message.
void raiseUnsupportedConversion(const char* where, int line, int fromFormat, int toFormat) {
    raiseInternalFilterException(where, formatString("Cannot convert '%s' to '%s' in line %d",
                                                     CImageLayout2D::GetPixelFormatAsString(fromFormat),
                                                     CImageLayout2D::GetPixelFormatAsString(toFormat), line));
}

// Has to be a macro: __LINE__ expands where the macro is used, while inside a function it would
// give the same line for every route. The target format is taken from the installed output image.
#define KZ_UNSUPPORTED(where, source) \
    raiseUnsupportedConversion(where, __LINE__, (source).GetFormat(), Output().GetFormat())

CFltFormatConvert::CFltFormatConvert(Layouts& temporaryLayouts)
    : CFltBase("FormatConvert", true), m_temporaryLayouts(temporaryLayouts) {
    // Registers the inputs one by one, so that acceptance and the list above cannot drift apart.
    for (int format : kAcceptedFormats) {
        AddSupportedInputFormat(format);
    }
    // The target until another output format is set.
    SetOutputFormat(ibpfRGBx888Packed);
}

CFltFormatConvert::~CFltFormatConvert() = default;

// Tells whether a conversion needs a second buffer. A pair answered with false gets no destination
// from DoExecute, so its route must work inside the source and must not call Output(); a pair
// answered with true must leave its result in Output(). Changing an answer here means changing the
// matching route as well.
bool CFltFormatConvert::NeedsOutputBuffer(int in, int out) {
    if (in == out) {
        return false;
    }
    // Holds when both formats belong to the pair {a, b}. Equal formats have already returned, so a
    // match means a conversion from one to the other, in either direction.
    const auto inPair = [&](int a, int b) { return either(in, a, b) && either(out, a, b); };
    // These pairs differ only in the order of samples within a pixel or pixel pair, so exchanging
    // samples in place is enough and the image keeps its size.
    if (inPair(ibpfYUV422Packed, ibpfYUV422_UYVYPacked) ||
        inPair(ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed) ||
        inPair(ibpfYUV444_UYVPacked, ibpfYUV444Packed) || inPair(ibpfRGB888Packed, ibpfBGR888Packed)) {
        return false;
    }
    // The target is the leading part of the source here: the luma plane of a planar 4:2:2 image,
    // or the first three of four planes. Relabelling the image drops the rest without moving a
    // byte.
    if ((in == ibpfYUV422Planar && out == ibpfMono8) ||
        (in == ibpfRGBx888Planar && out == ibpfRGB888Planar)) {
        return false;
    }
    // Samples stay in their 16-bit words and are only shifted. The packed 12-bit formats are
    // excluded because their samples lie at other byte positions: 640 pixels take 960 bytes packed
    // but 1280 bytes as 16-bit words.
    if (CImageLayout2D::IsMono2Byte(in) && CImageLayout2D::IsMono2Byte(out) && !isPacked12(in) &&
        !isPacked12(out)) {
        return false;
    }
    // The packed 10-bit BGR format is excluded on both sides, because its channels share a word
    // and must be unpacked from it or packed into it.
    if (CImageLayout2D::IsRGBFormat(in) && CImageLayout2D::IsRGBFormat(out) && in != ibpfBGR101010Packed_V2 &&
        out != ibpfBGR101010Packed_V2) {
        return false;
    }
    return true;
}

bool CFltFormatConvert::RequiresOutputBuffer() const {
    if (!IsActive()) {
        return false;
    }
    // Uses the input format recorded earlier, so this is an answer for planning. DoExecute asks
    // NeedsOutputBuffer again with the format of the image it really receives.
    return NeedsOutputBuffer(m_inputFormat, GetOutputFormat());
}

// Gives the routes their destination and turns a missing link or a link without memory into a
// filter exception, so that no route has to test for null.
CImageLayout2D& CFltFormatConvert::Output() {
    CImageLayout2D* output = OutputImageLink();
    if (output == nullptr || dataOf(*output) == nullptr) {
        // Routes write here only after a destination was installed; never through a link without memory.
        raiseInternalFilterException(kDoExecute, "The output image has no buffer");
    }
    return *output;
}

// Provides a scratch plane of at least size bytes, which is kept between images and only ever
// grows. With fill set it is loaded with 128, the value of a colourless chroma sample in 8-bit
// YUV. The fill covers pitch times height bytes of the image, so size must be at least that: pitch
// 640 and height 480 need 307200.
void CFltFormatConvert::PrepareUVMonoBuffer(int size, bool fill, const CImageLayout2D& image) {
    if (size > m_chromaScratchSize) {
        m_chromaScratch.reset();
        m_chromaScratch = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
        m_chromaScratchSize = size;
        // A new array starts zeroed, so an earlier fill no longer counts and the neutral value has
        // to be written again.
        m_chromaScratchFilled = false;
    }
    // A filled plane is kept for later images, which saves writing the same constant each time.
    if (!fill || m_chromaScratchFilled) {
        return;
    }
    const int pitch = pitchOf(image);
    // The width of the region is the pitch, not the image width, so the padding at the end of each
    // row is filled too and the plane is one continuous run of 128.
    check(ippiSet_8u_C1R(128, m_chromaScratch.get(), pitch, {pitch, image.GetHeight()}),
          "kz::CFltFormatConvert::PrepareUVMonoBuffer", "ippiSet_8u_C1R");
    m_chromaScratchFilled = true;
}

// Converts the image and returns the one that travels on, which is either the input itself or the
// output link. Equal formats pass straight through without a buffer. On an EFilter the output
// buffer is released, unless the link designates the input, and the exception goes on to the
// caller; other exceptions pass without that clean-up.
CImageLayout2D* CFltFormatConvert::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* input) {
    const int outputFormat = GetOutputFormat();
    if (outputFormat == input->GetFormat()) {
        OutputImageLink() = input;
        return input;
    }
    // Set before any route runs, because the helpers and KZ_TEMP take the size from this member.
    // Temporary layouts therefore always match the current input and not an earlier one.
    m_roi = {input->GetWidth(), input->GetHeight()};
    CImageLayout2D* result = input;
    try {
        // The image may arrive in another format than the one recorded while the request was prepared
        // (settings changed in between); the buffer is decided from what actually arrived.
        const bool need = NeedsOutputBuffer(input->GetFormat(), outputFormat);
        // Only this branch installs memory. Without it the output link may still hold whatever an
        // earlier image left there, so routes that work in place leave it alone until the end.
        if (need) {
            driver.InstallBuffer(request, OutputImageLink(), outputFormat, m_roi.width, m_roi.height,
                                 m_deleteWhenReleased, 0, 0, 0);
            CImageLayout2D* output = OutputImageLink();
            // Attributes travel with the pixels. The test spares the copy when the link designates
            // the input itself.
            if (output != input) {
                output->Attributes() = input->Attributes();
            }
            // The result is dropped on purpose: the call is a check that raises before any pixel
            // is converted if the installed output has no memory.
            Output();
        }
        CImageLayout2D& source = *input;
        switch (source.GetFormat()) {
            case ibpfMono8:
                ConvertMono8(driver, source);
                break;
            case ibpfMono10:
            case ibpfMono12:
            case ibpfMono14:
            case ibpfMono16:
                Handle2ByteMonoConversions(driver, source);
                break;
            case ibpfMono12Packed_V1:
            case ibpfMono12Packed_V2:
                ConvertMono12Packed(driver, source);
                break;
            case ibpfRGBx888Packed:
                ConvertRGBx888Packed(driver, source);
                break;
            case ibpfRGBx888Planar:
            case ibpfRGB888Planar:
                ConvertRGBPlanar(driver, source);
                break;
            case ibpfRGB888Packed:
                ConvertRGB888Packed(driver, source);
                break;
            case ibpfBGR888Packed:
                ConvertBGR888Packed(driver, source);
                break;
            case ibpfRGB101010Packed:
            case ibpfRGB121212Packed:
            case ibpfRGB141414Packed:
            case ibpfRGB161616Packed:
                Handle2ByteRGBConversions(driver, source);
                break;
            case ibpfBGR101010Packed_V2:
                ConvertBGR101010Packed_V2(driver, source);
                break;
            case ibpfYUV411_UYYVYY_Packed:
                HandleYUV411_UYYVYYPackedConversions(driver, source);
                break;
            case ibpfYUV422Packed:
                HandleYUV422PackedConversions(driver, source);
                break;
            case ibpfYUV422_UYVYPacked:
                // For the outputs not listed here, the image is first brought to Y-first order and
                // relabelled, so the handler sees an ordinary YUV422Packed image. The listed
                // outputs have routes that read U-first data directly, and flipping for them would
                // be wasted work.
                if (outputFormat != ibpfYUV422_UYVY_10Packed && outputFormat != ibpfYUV444_UYVPacked &&
                    outputFormat != ibpfYUV444_UYV_10Packed && outputFormat != ibpfYUV444Packed &&
                    outputFormat != ibpfYUV444_10Packed) {
                    YUV422PackedFormatFlip(source, false);
                    source.SetFormat(ibpfYUV422Packed);
                }
                HandleYUV422PackedConversions(driver, source);
                break;
            case ibpfYUV422_10Packed:
                HandleYUV422_10PackedConversions(driver, source);
                break;
            case ibpfYUV422_UYVY_10Packed:
                // Unlike the 8-bit case, the label stays U-first after this flip. The handler's
                // routes to mono, RGB and planar outputs must therefore not derive the sample
                // order from the format; the other YUV outputs get unflipped data and do derive
                // it.
                if (!CImageLayout2D::IsYUVFormat(outputFormat) || outputFormat == ibpfYUV422Planar ||
                    outputFormat == ibpfYUV444Planar) {
                    YUV422PackedFormatFlip(source, false);
                }
                HandleYUV422_10PackedConversions(driver, source);
                break;
            case ibpfYUV422Planar:
                ConvertYUV422Planar(driver, source);
                break;
            case ibpfYUV444_UYVPacked:
                // The same handler serves both 4:4:4 orders; the positions record tells it where
                // Y, U and V sit.
                HandleYUV444PackedConversions(driver, source, kUYV);
                break;
            case ibpfYUV444Packed:
                HandleYUV444PackedConversions(driver, source, kYUV);
                break;
            case ibpfYUV444_UYV_10Packed:
                HandleYUV444_10PackedConversions(driver, source, kUYV);
                break;
            case ibpfYUV444_10Packed:
                HandleYUV444_10PackedConversions(driver, source, kYUV);
                break;
            // Neither format is in the list of accepted inputs; an image that carries one anyway
            // is rejected here instead of being relabelled.
            case ibpfMono32:
            case ibpfYUV444Planar:
                raiseUnsupportedConversion(kDoExecute, __LINE__, source.GetFormat(), outputFormat);
            default:
                break;  // Raw: nothing to convert
        }
        // With a second buffer the pixels now live in the output, so the input's memory is given
        // back at once. This is also why routes are free to use the source as scratch space.
        if (need) {
            input->ReleaseBuffer();
            result = OutputImageLink();
        } else {
            // Converted in place: the image takes the target format and its default layout only
            // now, after the route has read the old format and pitch. The link then designates the
            // input, which the handler below must not release by mistake.
            input->SetFormat(outputFormat);
            input->ApplyDefaultLayout();
            OutputImageLink() = input;
        }
        // The parity may have been copied with the attributes or still be on the input. An image
        // with several channels is no longer a mosaic, and a leftover parity would make it look
        // like one to later steps.
        if (result->GetChannelCount() > 1) {
            result->RemoveAttribute(CImageLayout2D::attrBayerParity);
        }
    } catch (const EFilter& e) {
        // The error is logged before the clean-up and the bare throw, which passes on the original
        // exception object.
        driver.logWriter().logError("%s: ERROR!!! internal error: %d(%s).\n", kDoExecute, e.getErrorCode(),
                                    e.getErrorString().c_str());
        // The link may still designate the input (an earlier conversion in place); the input travels on
        // and keeps its buffer.
        if (CImageLayout2D* output = OutputImageLink(); output != nullptr && output != input) {
            output->ReleaseBuffer();
        }
        throw;
    }
    return result;
}

// ---- Route building blocks ----

void CFltFormatConvert::Widen(CImageLayout2D& source, CImageLayout2D& destination, int samplesPerPixel) {
    // Treats a packed row as a long mono row: 640 pixels with 3 samples give 1920 samples. The
    // shift comes from the filter's output format, not from the destination's label, so a 12-bit
    // output gives 12 - 8 = 4. The destination must thus be meant for the output depth.
    Mono8ToMono16(source, destination, source.GetWidth() * samplesPerPixel, source.GetHeight(),
                  static_cast<uint32_t>(depthOf(GetOutputFormat()) - 8));
}

void CFltFormatConvert::Narrow(CImageLayout2D& source, CImageLayout2D& destination, int samplesPerPixel,
                               int sourceBitDepth) {
    // The depth is passed in rather than read from the source's label, because a temporary can be
    // labelled deeper than its data. A Mono16 temporary that holds 12-bit values needs a shift of
    // 12 - 8 = 4, while its label would give 8 and lose four significant bits.
    Mono16ToMono8(source, destination, source.GetWidth() * samplesPerPixel, source.GetHeight(),
                  static_cast<uint32_t>(sourceBitDepth - 8));
}

void CFltFormatConvert::Reshift(CImageLayout2D& image, int samplesPerPixel, int format, int fromBitDepth) {
    // Works in place with a signed shift: from 10 to 12 bits it is +2, from 16 to 10 bits it is
    // -6, and equal depths give 0. fromBitDepth must be the depth of the data, whatever the label
    // says.
    Mono16ToMono16(image, image.GetWidth() * samplesPerPixel, image.GetHeight(),
                   depthOf(format) - fromBitDepth, format);
}

// Works in place on three interleaved 8-bit channels over the whole region, so it cannot serve
// four-channel or 16-bit images.
void CFltFormatConvert::Swap(CImageLayout2D& image, const int order[3], const char* where) {
    check(ippiSwapChannels_8u_C3IR(dataOf(image), pitchOf(image), m_roi, order), where,
          "ippiSwapChannels_8u_C3IR");
}

// Returns a pointer to a member function that callers invoke on this. Anything but V1 gives the V2
// packer, so callers test isPacked12 first, and they hand the packer 12-bit samples in 16-bit
// words.
CFltFormatConvert::PackFn CFltFormatConvert::PackFor(int format) const {
    return format == ibpfMono12Packed_V1 ? &CFltFormatConvert::PackMono12Packed_V1
                                         : &CFltFormatConvert::PackMono12Packed_V2;
}

// Temporary layout n as format F at the input's size for the rest of the enclosing block.
#define KZ_TEMP(var, n, F)                                                                                   \
    BufferInstallationScope var##Scope(driver, &Temp(n), F, m_roi.width, m_roi.height, m_deleteWhenReleased, \
                                       0, 0, 0);                                                             \
    CImageLayout2D& var = Temp(n)

// ---- Mono8 ----

void CFltFormatConvert::ConvertMono8(CDriver& driver, CImageLayout2D& source) {
    // The routes that go straight to 8-bit outputs need no temporary; deeper colour outputs are
    // built in 8 bits first and widened at the end.
    const int out = GetOutputFormat();
    if (isMono10to16(out)) {
        Mono8ToMono16(source, Output(), m_roi.width, m_roi.height, static_cast<uint32_t>(depthOf(out) - 8));
    } else if (out == ibpfRGBx888Packed) {
        Mono8ToRGBx888Packed(source, Output());
    } else if (either(out, ibpfRGB888Packed, ibpfBGR888Packed)) {
        // One route serves both channel orders, because a grey pixel has equal red, green and
        // blue.
        Mono8ToRGB888Packed(source, Output());
    } else if (either(out, ibpfRGBx888Planar, ibpfRGB888Planar)) {
        Mono8ToRGBx888Planar(source, Output());
    } else if (out == ibpfYUV422Packed) {
        Mono8ToYUV422Packed(source, Output());
    } else if (out == ibpfYUV422_UYVYPacked) {
        Mono8ToYUV422Packed(source, Output());
        YUV422PackedFormatFlip(Output(), false);
    } else if (out == ibpfYUV422Planar) {
        Mono8ToYUV422Planar(source, Output());
    } else if (out == ibpfYUV411_UYYVYY_Packed) {
        Mono8ToYUV411_UYYVYY_Packed(source, Output());
    } else if (isWideRGB(out)) {
        // The scope object declared by the macro holds the temporary until this branch ends. Index
        // 0 or 1 picks one of only two layouts, so two images that are alive together must use
        // different indices.
        KZ_TEMP(t1, 0, ibpfRGB888Packed);
        Mono8ToRGB888Packed(source, t1);
        Widen(t1, Output(), 3);
    } else if (either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed)) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        Mono8ToYUV422Packed(source, t1);
        // Flipped before widening, while the image still has one byte per sample and half the data
        // to move.
        if (out == ibpfYUV422_UYVY_10Packed) {
            YUV422PackedFormatFlip(t1, false);
        }
        Widen(t1, Output(), 2);
    } else if (either(out, ibpfYUV444_UYVPacked, ibpfYUV444Packed)) {
        Mono8ToYUV444Packed(source, Output(), out == ibpfYUV444_UYVPacked ? kUYV : kYUV, m_roi.width,
                            m_roi.height);
    } else if (either(out, ibpfYUV444_UYV_10Packed, ibpfYUV444_10Packed)) {
        KZ_TEMP(t1, 0, out);
        Mono8ToYUV444Packed(source, t1, out == ibpfYUV444_UYV_10Packed ? kUYV : kYUV, m_roi.width,
                            m_roi.height);
        Widen(t1, Output(), 3);
    } else if (isPacked12(out)) {
        Mono8ToMono12Packed(driver, source, PackFor(out));
    } else if (out == ibpfBGR101010Packed_V2) {
        PackToBGR101010Packed_V2_FromMono8(source, Output(), m_roi.width, m_roi.height);
    } else {
        KZ_UNSUPPORTED(kDoExecute, source);
    }
}

// ---- Mono10 to Mono16 ----

void CFltFormatConvert::Handle2ByteMonoConversions(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    // The depth is read once from the label on entry. Later steps may shift the source in place,
    // after which its label need no longer match this value.
    const int depth = source.GetChannelBitDepth(0);
    // Runs an 8-bit mono route on a narrowed copy in temporary 0. The copy lives only while
    // convert runs, so convert has to leave its result in the output.
    const auto viaMono8 = [&](auto&& convert) {
        KZ_TEMP(t1, 0, ibpfMono8);
        Narrow(source, t1, 1, depth);
        convert(t1);
    };
    if (out == ibpfMono8) {
        Narrow(source, Output(), 1, depth);
    } else if (isMono10to16(out)) {
        // Done inside the source; NeedsOutputBuffer answers false for this pair and there is no
        // separate destination to write.
        Reshift(source, 1, out, depth);
    } else if (out == ibpfRGBx888Packed) {
        viaMono8([&](CImageLayout2D& t1) { Mono8ToRGBx888Packed(t1, Output()); });
    } else if (either(out, ibpfRGB888Packed, ibpfBGR888Packed)) {
        viaMono8([&](CImageLayout2D& t1) { Mono8ToRGB888Packed(t1, Output()); });
    } else if (either(out, ibpfRGBx888Planar, ibpfRGB888Planar)) {
        viaMono8([&](CImageLayout2D& t1) { Mono8ToRGBx888Planar(t1, Output()); });
    } else if (out == ibpfYUV422Packed) {
        viaMono8([&](CImageLayout2D& t1) { Mono8ToYUV422Packed(t1, Output()); });
    } else if (out == ibpfYUV422_UYVYPacked) {
        viaMono8([&](CImageLayout2D& t1) {
            Mono8ToYUV422Packed(t1, Output());
            YUV422PackedFormatFlip(Output(), false);
        });
    } else if (out == ibpfYUV422Planar) {
        viaMono8([&](CImageLayout2D& t1) { Mono8ToYUV422Planar(t1, Output()); });
    } else if (out == ibpfYUV411_UYYVYY_Packed) {
        viaMono8([&](CImageLayout2D& t1) { Mono8ToYUV411_UYYVYY_Packed(t1, Output()); });
    } else if (isWideRGB(out)) {
        // The grey samples are brought to the target depth in place before they are tripled, so
        // one sample per pixel is shifted instead of three. Mono16 to a 10-bit RGB output shifts
        // by 10 - 16 = -6.
        Reshift(source, 1, monoOfDepth(depthOf(out)), depth);
        Mono16ToRGB16Packed(source, Output());
    } else if (either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed)) {
        // The 10-bit 4:2:2 and 4:4:4 outputs take 10-bit luma, so other depths are shifted first:
        // a 14-bit source by -4, a 10-bit one by 0.
        Reshift(source, 1, ibpfMono10, depth);
        MonoToYUV422Packed(source, Output(), out == ibpfYUV422_10Packed);
    } else if (either(out, ibpfYUV444_UYVPacked, ibpfYUV444Packed)) {
        Mono16ToYUV444Packed8Bit(driver, source, out == ibpfYUV444_UYVPacked ? kUYV : kYUV);
    } else if (either(out, ibpfYUV444_UYV_10Packed, ibpfYUV444_10Packed)) {
        Reshift(source, 1, ibpfMono10, depth);
        Mono16ToYUV444Packed(source, Output(), out == ibpfYUV444_UYV_10Packed ? kUYV : kYUV, m_roi.width,
                             m_roi.height);
    } else if (isPacked12(out)) {
        // The packers work on 12-bit samples, so 10-bit data is raised by 2 and 16-bit data
        // lowered by 4.
        Reshift(source, 1, ibpfMono12, depth);
        (this->*PackFor(out))(source, Output(), m_roi.width, m_roi.height);
    } else if (out == ibpfBGR101010Packed_V2) {
        Reshift(source, 1, ibpfMono10, depth);
        // With one sample per source pixel and kAllGrey, each of the three 10-bit fields receives
        // the same value.
        PackToBGR101010Packed_V2(source, Output(), m_roi.width, m_roi.height, kAllGrey, 1);
    } else {
        KZ_UNSUPPORTED(kMono, source);
    }
}

// ---- Mono12Packed_V1 and Mono12Packed_V2 ----

void CFltFormatConvert::ConvertMono12Packed(CDriver& driver, CImageLayout2D& source) {
    const bool v1 = source.GetFormat() == ibpfMono12Packed_V1;
    const auto unpack = [&](CImageLayout2D& destination) {
        if (v1) {
            UnpackMono12Packed_V1(source, destination, m_roi.width, m_roi.height);
        } else {
            UnpackMono12Packed_V2(source, destination, m_roi.width, m_roi.height);
        }
    };
    // The mono handler shifts its argument in place and writes nowhere else for these outputs, so
    // the samples must already lie in the output when it is called.
    if (isMono10to16(GetOutputFormat())) {
        unpack(Output());
        Handle2ByteMonoConversions(driver, Output());
        return;
    }
    // Placed in temporary 1 because the mono handler narrows into temporary 0; sharing one index
    // would overwrite the samples while they are being read. Packing to the other 12-bit variant
    // also runs through here, with a shift of 0.
    KZ_TEMP(t2, 1, ibpfMono12);
    unpack(t2);
    Handle2ByteMonoConversions(driver, t2);
}

// ---- RGBx888Packed ----

void CFltFormatConvert::ConvertRGBx888Packed(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    if (out == ibpfMono8) {
        RGBx888PackedToMono8(source, Output());
    } else if (isMono10to16(out)) {
        KZ_TEMP(t1, 0, ibpfMono8);
        RGBx888PackedToMono8(source, t1);
        Widen(t1, Output(), 1);
    } else if (out == ibpfRGB888Packed) {
        // Removes the fourth byte of each pixel; the BGR route below does the same and then
        // exchanges red and blue in the output.
        RGBx888PackedToRGB888Packed(source, Output());
    } else if (out == ibpfBGR888Packed) {
        RGBx888PackedToRGB888Packed(source, Output());
        RGB888PackedToBGR888Packed(Output());
    } else if (out == ibpfRGBx888Planar) {
        RGBx888PackedToRGBx888Planar(source, Output());
    } else if (isPacked12(out)) {
        RGBx888PackedToMono12Packed(driver, source, PackFor(out));
    } else if (out == ibpfBGR101010Packed_V2) {
        // The last argument is the distance between source pixels: 4 entries here because of the
        // unused fourth one, and 3 for RGB888Packed.
        PackToBGR101010Packed_V2_FromRGB888(source, Output(), m_roi.width, m_roi.height, kReverse, 4);
    } else if (out == ibpfYUV444Planar || out == ibpfMono32 || out == ibpfRaw) {
        KZ_UNSUPPORTED(kDoExecute, source);
    } else {
        // Every other output goes through an RGB888Packed copy.
        KZ_TEMP(t1, 0, ibpfRGB888Packed);
        RGBx888PackedToRGB888Packed(source, t1);
        if (out == ibpfRGB888Planar) {
            RGB888PackedToRGBx888Planar(t1, Output());
        } else if (either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) {
            RGB888PackedToYUV422Packed(t1, Output());
            if (out == ibpfYUV422_UYVYPacked) {
                YUV422PackedFormatFlip(Output(), false);
            }
        } else if (out == ibpfYUV422Planar) {
            RGB888PackedToYUV422Planar(t1, Output());
        } else if (isWideRGB(out)) {
            Widen(t1, Output(), 3);
        } else if (either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed) ||
                   out == ibpfYUV411_UYYVYY_Packed) {
            // Needs both temporaries at once: the RGB copy in 0 is read while the 4:2:2 image is
            // written to 1.
            KZ_TEMP(t2, 1, ibpfYUV422Packed);
            RGB888PackedToYUV422Packed(t1, t2);
            if (out == ibpfYUV411_UYYVYY_Packed) {
                YUV422PackedToYUV411_UYYVYY_Packed(t2, Output(), true);
            } else {
                if (out == ibpfYUV422_UYVY_10Packed) {
                    YUV422PackedFormatFlip(t2, false);
                }
                Widen(t2, Output(), 2);
            }
        } else if (either(out, ibpfYUV444Packed, ibpfYUV444_UYVPacked)) {
            // The YUV 4:4:4 helper takes its pixels in B, G, R order. The exchange is done on the
            // temporary copy, and the helper then delivers Y first, so the U-first output needs
            // one more swap.
            RGB888PackedToBGR888Packed(t1);
            BGR888PackedToYUV444Packed(t1, Output());
            if (out == ibpfYUV444_UYVPacked) {
                Swap(Output(), kFirstTwo, kDoExecute);
            }
        } else if (either(out, ibpfYUV444_10Packed, ibpfYUV444_UYV_10Packed)) {
            RGB888PackedToBGR888Packed(t1);
            KZ_TEMP(t2, 1, ibpfYUV444Packed);
            BGR888PackedToYUV444Packed(t1, t2);
            if (out == ibpfYUV444_UYV_10Packed) {
                Swap(t2, kFirstTwo, kDoExecute);
            }
            Widen(t2, Output(), 3);
        } else {
            KZ_UNSUPPORTED(kDoExecute, source);
        }
    }
}

// ---- RGBx888Planar and RGB888Planar ----

void CFltFormatConvert::ConvertRGBPlanar(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    const bool fromX = source.GetFormat() == ibpfRGBx888Planar;
    if (out == ibpfRGB888Packed) {
        RGBx888PlanarToRGB888Packed(source, Output());
    } else if (out == ibpfBGR888Packed) {
        RGBx888PlanarToBGR888Packed(source, Output());
    } else if (out == ibpfRGBx888Packed) {
        // RGBx888Packed is built from four planes. A three-plane source is first copied into a
        // four-plane temporary, which gives the packing step the layout it expects.
        if (fromX) {
            RGBx888PlanarToRGBx888Packed(source, Output());
        } else {
            KZ_TEMP(t1, 0, ibpfRGBx888Planar);
            CopyPlanarChannels(source, t1);
            RGBx888PlanarToRGBx888Packed(t1, Output());
        }
    } else if (out == ibpfRGBx888Planar) {
        // Only a three-plane source gets here, since equal formats have returned in DoExecute.
        CopyPlanarChannels(source, Output());
    } else if (out == ibpfRGB888Planar) {
        // the relabelling of DoExecute does it
    } else if (out == ibpfYUV422Planar) {
        RGBx888PlanarToYUV422Planar(source, Output());
    } else if (isPacked12(out)) {
        RGBPlanarToMono12Packed(driver, source, PackFor(out));
    } else if (either(out, ibpfYUV444Packed, ibpfYUV444_UYVPacked)) {
        KZ_TEMP(t1, 0, ibpfBGR888Packed);
        RGBx888PlanarToBGR888Packed(source, t1);
        BGR888PackedToYUV444Packed(t1, Output());
        if (out == ibpfYUV444_UYVPacked) {
            Swap(Output(), kFirstTwo, kDoExecute);
        }
    } else if (either(out, ibpfYUV444_10Packed, ibpfYUV444_UYV_10Packed)) {
        KZ_TEMP(t1, 0, ibpfBGR888Packed);
        // Both 8-bit 4:4:4 orders take three bytes per pixel, so this label serves either. The
        // real order comes from the helper, which writes Y first, and from the swap below.
        KZ_TEMP(t2, 1, ibpfYUV444_UYVPacked);
        RGBx888PlanarToBGR888Packed(source, t1);
        BGR888PackedToYUV444Packed(t1, t2);
        if (out == ibpfYUV444_UYV_10Packed) {
            Swap(t2, kFirstTwo, kDoExecute);
        }
        Widen(t2, Output(), 3);
    } else if (out == ibpfMono8 || isMono10to16(out) ||
               either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked) || isWideRGB(out) ||
               either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed) ||
               out == ibpfYUV411_UYYVYY_Packed || out == ibpfBGR101010Packed_V2) {
        {
            // The temporaries are given back at the end of the enclosing braces, before the output
            // gets its final flip.
            KZ_TEMP(t1, 0, ibpfRGB888Packed);
            RGBx888PlanarToRGB888Packed(source, t1);
            if (out == ibpfMono8) {
                // kReverse picks the channels of an R, G, B pixel in B, G, R order. A BGR source
                // passes kIdentity instead, so both give the same grey value.
                RGBPackedToMonoNoAlpha(t1, Output(), driver, kReverse);
            } else if (isMono10to16(out)) {
                KZ_TEMP(t2, 1, ibpfMono8);
                RGBPackedToMonoNoAlpha(t1, t2, driver, kReverse);
                Widen(t2, Output(), 1);
            } else if (either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) {
                RGB888PackedToYUV422Packed(t1, Output());
            } else if (isWideRGB(out)) {
                Widen(t1, Output(), 3);
            } else if (out == ibpfBGR101010Packed_V2) {
                PackToBGR101010Packed_V2_FromRGB888(t1, Output(), m_roi.width, m_roi.height, kReverse, 3);
            } else {
                KZ_TEMP(t2, 1, ibpfYUV422Packed);
                RGB888PackedToYUV422Packed(t1, t2);
                if (out == ibpfYUV411_UYYVYY_Packed) {
                    YUV422PackedToYUV411_UYYVYY_Packed(t2, Output(), true);
                } else {
                    if (out == ibpfYUV422_UYVY_10Packed) {
                        YUV422PackedFormatFlip(t2, false);
                    }
                    Widen(t2, Output(), 2);
                }
            }
        }
        // The branch above wrote Y-first pairs for both 8-bit 4:2:2 outputs; the U-first one is
        // put right here.
        if (out == ibpfYUV422_UYVYPacked) {
            YUV422PackedFormatFlip(Output(), false);
        }
    } else {
        KZ_UNSUPPORTED(kDoExecute, source);
    }
}

// ---- RGB888Packed ----

void CFltFormatConvert::ConvertRGB888Packed(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    if (out == ibpfMono8) {
        RGBPackedToMonoNoAlpha(source, Output(), driver, kReverse);
    } else if (isMono10to16(out)) {
        KZ_TEMP(t1, 0, ibpfMono8);
        RGBPackedToMonoNoAlpha(source, t1, driver, kReverse);
        Widen(t1, Output(), 1);
    } else if (out == ibpfBGR888Packed) {
        // Exchanges red and blue inside the source, since no second buffer exists for this pair.
        RGB888PackedToBGR888Packed(source);
    } else if (out == ibpfRGBx888Packed) {
        RGB888PackedToRGBx888Packed(source, Output());
    } else if (either(out, ibpfRGBx888Planar, ibpfRGB888Planar)) {
        RGB888PackedToRGBx888Planar(source, Output());
    } else if (either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) {
        RGB888PackedToYUV422Packed(source, Output());
        if (out == ibpfYUV422_UYVYPacked) {
            YUV422PackedFormatFlip(Output(), false);
        }
    } else if (out == ibpfYUV422Planar) {
        RGB888PackedToYUV422Planar(source, Output());
    } else if (isWideRGB(out)) {
        Widen(source, Output(), 3);
    } else if (either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed)) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        RGB888PackedToYUV422Packed(source, t1);
        if (out == ibpfYUV422_UYVY_10Packed) {
            YUV422PackedFormatFlip(t1, false);
        }
        Widen(t1, Output(), 2);
    } else if (out == ibpfYUV411_UYYVYY_Packed) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        RGB888PackedToYUV422Packed(source, t1);
        YUV422PackedToYUV411_UYYVYY_Packed(t1, Output(), true);
    } else if (either(out, ibpfYUV444Packed, ibpfYUV444_UYVPacked)) {
        // Reverses the source itself instead of a copy. This is allowed because the output is a
        // separate buffer and DoExecute releases the source afterwards, but no later step here may
        // still count on R, G, B order.
        RGB888PackedToBGR888Packed(source);
        BGR888PackedToYUV444Packed(source, Output());
        if (out == ibpfYUV444_UYVPacked) {
            Swap(Output(), kFirstTwo, kDoExecute);
        }
    } else if (either(out, ibpfYUV444_10Packed, ibpfYUV444_UYV_10Packed)) {
        RGB888PackedToBGR888Packed(source);
        KZ_TEMP(t1, 0, ibpfYUV444Packed);
        BGR888PackedToYUV444Packed(source, t1);
        if (out == ibpfYUV444_UYV_10Packed) {
            Swap(t1, kFirstTwo, kDoExecute);
        }
        Widen(t1, Output(), 3);
    } else if (isPacked12(out)) {
        RGB888PackedToMono12Packed(driver, source, PackFor(out));
    } else if (out == ibpfBGR101010Packed_V2) {
        PackToBGR101010Packed_V2_FromRGB888(source, Output(), m_roi.width, m_roi.height, kReverse, 3);
    } else {
        KZ_UNSUPPORTED(kDoExecute, source);
    }
}

// ---- BGR888Packed ----

void CFltFormatConvert::ConvertBGR888Packed(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    if (out == ibpfMono8) {
        RGBPackedToMonoNoAlpha(source, Output(), driver, kIdentity);
    } else if (isMono10to16(out)) {
        KZ_TEMP(t1, 0, ibpfMono8);
        RGBPackedToMonoNoAlpha(source, t1, driver, kIdentity);
        Widen(t1, Output(), 1);
    } else if (out == ibpfRGB888Packed) {
        // Exchanging the first and third channel is its own inverse, so the helper named for RGB
        // to BGR also turns BGR into RGB.
        RGB888PackedToBGR888Packed(source);
    } else if (out == ibpfRGBx888Packed) {
        RGB888PackedToBGR888Packed(source);
        RGB888PackedToRGBx888Packed(source, Output());
    } else if (either(out, ibpfRGBx888Planar, ibpfRGB888Planar)) {
        BGR888PackedToRGBx888Planar(source, Output());
    } else if (either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) {
        BGR888PackedToYUV422Packed(source, Output());
        if (out == ibpfYUV422_UYVYPacked) {
            YUV422PackedFormatFlip(Output(), false);
        }
    } else if (out == ibpfYUV422Planar) {
        BGR888PackedToYUV422Planar(source, Output());
    } else if (isWideRGB(out)) {
        // The wide formats are R first, so the channels are put in order while they are still
        // single bytes; Widen only changes the depth.
        RGB888PackedToBGR888Packed(source);
        Widen(source, Output(), 3);
    } else if (either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed)) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        BGR888PackedToYUV422Packed(source, t1);
        if (out == ibpfYUV422_UYVY_10Packed) {
            YUV422PackedFormatFlip(t1, false);
        }
        Widen(t1, Output(), 2);
    } else if (out == ibpfYUV411_UYYVYY_Packed) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        BGR888PackedToYUV422Packed(source, t1);
        YUV422PackedToYUV411_UYYVYY_Packed(t1, Output(), true);
    } else if (either(out, ibpfYUV444Packed, ibpfYUV444_UYVPacked)) {
        BGR888PackedToYUV444Packed(source, Output());
        if (out == ibpfYUV444_UYVPacked) {
            Swap(Output(), kFirstTwo, kDoExecute);
        }
    } else if (either(out, ibpfYUV444_10Packed, ibpfYUV444_UYV_10Packed)) {
        KZ_TEMP(t1, 0, ibpfYUV444Packed);
        BGR888PackedToYUV444Packed(source, t1);
        if (out == ibpfYUV444_UYV_10Packed) {
            Swap(t1, kFirstTwo, kDoExecute);
        }
        Widen(t1, Output(), 3);
    } else if (isPacked12(out)) {
        // Grey is computed in 8 bits in temporary 0 and raised to 12 bits in temporary 1 before it
        // is packed. Both must be alive together, hence the two indices.
        KZ_TEMP(t1, 0, ibpfMono8);
        RGBPackedToMonoNoAlpha(source, t1, driver, kIdentity);
        KZ_TEMP(t2, 1, ibpfMono12);
        // The shift of 12 - 8 = 4 is given directly. Widen would derive it from the filter's
        // output format, while what matters here is the depth of the temporary.
        Mono8ToMono16(t1, t2, t1.GetWidth(), t1.GetHeight(), 4);
        (this->*PackFor(out))(t2, Output(), m_roi.width, m_roi.height);
    } else if (out == ibpfBGR101010Packed_V2) {
        PackToBGR101010Packed_V2_FromRGB888(source, Output(), m_roi.width, m_roi.height, kIdentity, 3);
    } else {
        KZ_UNSUPPORTED(kDoExecute, source);
    }
}

// ---- RGB101010Packed to RGB161616Packed ----

void CFltFormatConvert::Handle2ByteRGBConversions(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    const int depth = source.GetChannelBitDepth(0);
    if (out == ibpfMono8) {
        // Mono16 has room for grey values of any source depth. The values keep the depth of the
        // source, so Narrow gets that depth and not the 16 of the label: 12-bit data is shifted by
        // 4.
        KZ_TEMP(t2, 1, ibpfMono16);
        RGBPackedToMonoNoAlpha(source, t2, driver, kReverse);
        Narrow(t2, Output(), 1, depth);
    } else if (isMono10to16(out)) {
        // Grey is written to the output at the source's depth and then shifted there. A 10-bit
        // source and a Mono16 output give a shift of 16 - 10 = 6.
        RGBPackedToMonoNoAlpha(source, Output(), driver, kReverse);
        Reshift(Output(), 1, out, depth);
    } else if (out == ibpfRGB888Packed) {
        Narrow(source, Output(), 3, depth);
    } else if (out == ibpfBGR888Packed) {
        Narrow(source, Output(), 3, depth);
        RGB888PackedToBGR888Packed(Output());
    } else if (isWideRGB(out)) {
        // Works on the source's own buffer with three samples per pixel. A caller that passes a
        // temporary must not ask for these outputs, as the result would stay in the temporary.
        Reshift(source, 3, out, depth);
    } else if (either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed)) {
        KZ_TEMP(t1, 0, ibpfRGB888Packed);
        // Must come before the source is reallocated below, because that gives up its pixels. The
        // source may itself be temporary 1, handed over by ConvertBGR101010Packed_V2, so the
        // second intermediate goes into the source's buffer and not into a new temporary.
        Narrow(source, t1, 3, depth);
        // The smaller 8-bit 4:2:2 image fits the source's buffer.
        source.Allocate(ibpfYUV422Packed, m_roi.width, m_roi.height);
        RGB888PackedToYUV422Packed(t1, source);
        if (out == ibpfYUV422_UYVY_10Packed) {
            YUV422PackedFormatFlip(source, false);
        }
        // The source now holds 8-bit pairs with two samples per pixel, so the depth read at the
        // start no longer applies to it.
        Widen(source, Output(), 2);
    } else if (either(out, ibpfYUV444_10Packed, ibpfYUV444_UYV_10Packed)) {
        // The colour conversion works at the 10 bits of the output, so deeper sources are reduced
        // first, in place.
        Reshift(source, 3, ibpfRGB101010Packed, depth);
        if (out == ibpfYUV444_10Packed) {
            ColorSpaceConversionPackedToYUV(source, Output());
        } else {
            ColorSpaceConversionPackedToUYV(source, Output());
        }
    } else if (isPacked12(out)) {
        KZ_TEMP(t2, 1, ibpfMono12);
        RGBPackedToMonoNoAlpha(source, t2, driver, kReverse);
        // The label says 12 bits, but the grey values still have the source's depth. They are
        // shifted by 12 - depth, which is -4 for 16-bit and +2 for 10-bit sources.
        Reshift(t2, 1, ibpfMono12, depth);
        (this->*PackFor(out))(t2, Output(), m_roi.width, m_roi.height);
    } else if (out == ibpfBGR101010Packed_V2) {
        Reshift(source, 3, ibpfRGB101010Packed, depth);
        PackToBGR101010Packed_V2(source, Output(), m_roi.width, m_roi.height, kReverse, 3);
    } else if (out == ibpfRGBx888Packed || either(out, ibpfRGBx888Planar, ibpfRGB888Planar) ||
               either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked) || out == ibpfYUV422Planar ||
               out == ibpfYUV411_UYYVYY_Packed || either(out, ibpfYUV444Packed, ibpfYUV444_UYVPacked)) {
        {
            KZ_TEMP(t1, 0, ibpfRGB888Packed);
            Narrow(source, t1, 3, depth);
            if (out == ibpfRGBx888Packed) {
                RGB888PackedToRGBx888Packed(t1, Output());
            } else if (either(out, ibpfRGBx888Planar, ibpfRGB888Planar)) {
                RGB888PackedToRGBx888Planar(t1, Output());
            } else if (either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) {
                RGB888PackedToYUV422Packed(t1, Output());
            } else if (out == ibpfYUV422Planar) {
                RGB888PackedToYUV422Planar(t1, Output());
            } else if (out == ibpfYUV411_UYYVYY_Packed) {
                // Temporary 1 is installed only after the source has been narrowed into temporary
                // 0. That order matters when the source itself lives in temporary 1.
                KZ_TEMP(t2, 1, ibpfYUV422Packed);
                RGB888PackedToYUV422Packed(t1, t2);
                YUV422PackedToYUV411_UYYVYY_Packed(t2, Output(), true);
            } else {
                RGB888PackedToBGR888Packed(t1);
                BGR888PackedToYUV444Packed(t1, Output());
            }
        }
        // Both U-first outputs were written Y first above and get their order here, after the
        // temporaries have been released.
        if (out == ibpfYUV422_UYVYPacked) {
            YUV422PackedFormatFlip(Output(), false);
        } else if (out == ibpfYUV444_UYVPacked) {
            Swap(Output(), kFirstTwo, kRGB);
        }
    } else {
        KZ_UNSUPPORTED(kRGB, source);
    }
}

// ---- BGR101010Packed_V2 ----

void CFltFormatConvert::ConvertBGR101010Packed_V2(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    // Has its own route because the wide RGB handler would write grey into temporary 1, the very
    // layout that would hold its source if this image were handed on as in the last branch.
    if (out == ibpfMono8) {
        KZ_TEMP(t1, 0, ibpfRGB888Packed);
        UnpackBGR101010Packed_V2_ToRGB888(source, t1, m_roi.width, m_roi.height, kReverse);
        RGBPackedToMonoNoAlpha(t1, Output(), driver, kReverse);
    } else if (isWideRGB(out)) {
        // Unpacked straight into the output. The wide RGB handler would shift its argument in
        // place for these targets, so a result made from a temporary would never reach the output.
        UnpackBGR101010Packed_V2(source, Output(), m_roi.width, m_roi.height, kReverse);
        // Unpacking yields 10-bit values whatever the output's label says, so deeper targets still
        // need a shift: +6 for 16 bits.
        if (depthOf(out) != 10) {
            Reshift(Output(), 3, out, 10);
        }
    } else if (isPacked12(out)) {
        KZ_TEMP(t2, 1, ibpfRGB101010Packed);
        UnpackBGR101010Packed_V2(source, t2, m_roi.width, m_roi.height, kReverse);
        // The pixels have been unpacked into t2 by now, so the source's layout can be reused for
        // the grey image. The shift that follows starts from 10 bits, not from the 12 of the new
        // label.
        source.Allocate(ibpfMono12, m_roi.width, m_roi.height);
        RGBPackedToMonoNoAlpha(t2, source, driver, kReverse);
        Reshift(source, 1, ibpfMono12, 10);
        (this->*PackFor(out))(source, Output(), m_roi.width, m_roi.height);
    } else {
        // The other outputs continue as a 10-bit RGB image in temporary 1, which leaves temporary
        // 0 free for the narrowed copy made by the handler.
        KZ_TEMP(t2, 1, ibpfRGB101010Packed);
        UnpackBGR101010Packed_V2(source, t2, m_roi.width, m_roi.height, kReverse);
        Handle2ByteRGBConversions(driver, t2);
    }
}

// ---- YUV422Planar ----

void CFltFormatConvert::ConvertYUV422Planar(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    if (out == ibpfMono8) {
        source.SetFormat(ibpfMono8);  // the luma plane is the first plane; DoExecute relabels
    } else if (isMono10to16(out)) {
        // Under the mono label only the first plane is read, which is the luma; the chroma planes
        // behind it are ignored.
        source.SetFormat(ibpfMono8);
        Widen(source, Output(), 1);
    } else if (out == ibpfRGB888Packed) {
        YUV422PlanarToRGB888Packed(source, Output());
    } else if (out == ibpfBGR888Packed) {
        YUV422PlanarToBGR888Packed(source, Output());
    } else if (out == ibpfRGBx888Packed) {
        YUV422PlanarToRGBx888Packed(source, Output(), driver);
    } else if (either(out, ibpfRGBx888Planar, ibpfRGB888Planar)) {
        YUV422PlanarToRGBx888Planar(source, Output());
    } else if (either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) {
        YUV422PlanarToYUV422Packed<uint8_t>(source, Output(), out == ibpfYUV422Packed);
    } else if (either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed)) {
        // Spreads the 8-bit samples into 16-bit words without raising their depth; the shift by 10
        // - 8 = 2 follows separately. A neutral chroma value of 128 thus becomes 512, the middle
        // of the 10-bit range. Two samples per pixel make the row twice the image width.
        YUV422PlanarToYUV422Packed<uint16_t>(source, Output(), out == ibpfYUV422_10Packed);
        Mono16ToMono16(Output(), m_roi.width * 2, m_roi.height, 2, out);
    } else if (out == ibpfYUV411_UYYVYY_Packed) {
        YUV422PlanarToYUV411_UYYVYY_Packed(source, Output());
    } else if (isWideRGB(out)) {
        KZ_TEMP(t1, 0, ibpfRGB888Packed);
        YUV422PlanarToRGB888Packed(source, t1);
        Widen(t1, Output(), 3);
    } else if (either(out, ibpfYUV444_UYVPacked, ibpfYUV444Packed)) {
        YUV422PlanarToYUV444Packed(source, Output(), kIdentity, out == ibpfYUV444_UYVPacked ? kUYV : kYUV);
    } else if (either(out, ibpfYUV444_UYV_10Packed, ibpfYUV444_10Packed)) {
        // The label only has to give three bytes per pixel; the positions passed to the helper
        // decide which 4:4:4 order is written, and Widen keeps it.
        KZ_TEMP(t1, 0, ibpfYUV444_UYVPacked);
        YUV422PlanarToYUV444Packed(source, t1, kIdentity, out == ibpfYUV444_UYV_10Packed ? kUYV : kYUV);
        Widen(t1, Output(), 3);
    } else if (isPacked12(out)) {
        YUV422PlanarToMono12Packed(driver, source, PackFor(out));
    } else if (out == ibpfBGR101010Packed_V2) {
        KZ_TEMP(t1, 0, ibpfRGB888Packed);
        YUV422PlanarToRGB888Packed(source, t1);
        PackToBGR101010Packed_V2_FromRGB888(t1, Output(), m_roi.width, m_roi.height, kReverse, 3);
    } else {
        KZ_UNSUPPORTED(kDoExecute, source);
    }
}

// ---- YUV411_UYYVYY_Packed ----

void CFltFormatConvert::HandleYUV411_UYYVYYPackedConversions(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    if (out == ibpfMono8) {
        YUV411_UYYVYY_PackedToMono(source, Output());
    } else if (isMono10to16(out)) {
        KZ_TEMP(t1, 0, ibpfMono8);
        YUV411_UYYVYY_PackedToMono(source, t1);
        Widen(t1, Output(), 1);
    } else if (either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) {
        // The last argument asks for Y-first pairs, so both 4:2:2 orders are written directly and
        // no flip is needed afterwards.
        YUV411PackedToYUV422Packed(source, Output(), false, out == ibpfYUV422Packed);
    } else if (out == ibpfYUV422Planar) {
        YUV411_UYYVYY_PackedToYUV422Planar(source, Output());
    } else if (either(out, ibpfRGB888Packed, ibpfBGR888Packed)) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        YUV411PackedToYUV422Packed(source, t1, false, true);
        if (out == ibpfRGB888Packed) {
            YUV422PackedToRGB888Packed(t1, Output());
        } else {
            YUV422PackedToBGR888Packed(t1, Output());
        }
    } else if (out == ibpfRGBx888Packed || either(out, ibpfRGBx888Planar, ibpfRGB888Planar) ||
               isWideRGB(out) || out == ibpfBGR101010Packed_V2) {
        // RGB is reached in two steps, 4:1:1 to 4:2:2 in temporary 0 and then to RGB in temporary
        // 1, so these outputs occupy both layouts.
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        KZ_TEMP(t2, 1, ibpfRGB888Packed);
        YUV411PackedToYUV422Packed(source, t1, false, true);
        YUV422PackedToRGB888Packed(t1, t2);
        if (out == ibpfRGBx888Packed) {
            RGB888PackedToRGBx888Packed(t2, Output());
        } else if (isWideRGB(out)) {
            Widen(t2, Output(), 3);
        } else if (out == ibpfBGR101010Packed_V2) {
            PackToBGR101010Packed_V2_FromRGB888(t2, Output(), t2.GetWidth(), t2.GetHeight(), kReverse, 3);
        } else {
            RGB888PackedToRGBx888Planar(t2, Output());
        }
    } else if (out == ibpfYUV422_10Packed) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        YUV411PackedToYUV422Packed(source, t1, false, true);
        Widen(t1, Output(), 2);
    } else if (out == ibpfYUV422_UYVY_10Packed) {
        // The pairs are created U first in the temporary, and widening keeps the order of samples.
        KZ_TEMP(t1, 0, ibpfYUV422_UYVYPacked);
        YUV411PackedToYUV422Packed(source, t1, false, false);
        Widen(t1, Output(), 2);
    } else if (either(out, ibpfYUV444_UYVPacked, ibpfYUV444Packed)) {
        YUV411PackedToYUV444Packed(source, Output(), false, out == ibpfYUV444_UYVPacked ? kUYV : kYUV);
    } else if (either(out, ibpfYUV444_UYV_10Packed, ibpfYUV444_10Packed)) {
        KZ_TEMP(t1, 0, ibpfYUV444_UYVPacked);
        YUV411PackedToYUV444Packed(source, t1, false, out == ibpfYUV444_UYV_10Packed ? kUYV : kYUV);
        Widen(t1, Output(), 3);
    } else if (isPacked12(out)) {
        KZ_TEMP(t1, 0, ibpfMono8);
        YUV411_UYYVYY_PackedToMono(source, t1);
        KZ_TEMP(t2, 1, ibpfMono12);
        Mono8ToMono16(t1, t2, t1.GetWidth(), t1.GetHeight(), 4);
        (this->*PackFor(out))(t2, Output(), m_roi.width, m_roi.height);
    } else {
        KZ_UNSUPPORTED(kYUV411, source);
    }
}

// ---- YUV422Packed and YUV422_UYVYPacked ----

void CFltFormatConvert::HandleYUV422PackedConversions(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    // Reflects the label after DoExecute, which has already turned U-first images into Y-first
    // ones for most outputs. It is false only for the targets that DoExecute leaves unflipped.
    const bool yFirst = source.GetFormat() == ibpfYUV422Packed;
    if (out == ibpfMono8) {
        YUV422PackedToMono(source, Output());
    } else if (isMono10to16(out)) {
        KZ_TEMP(t1, 0, ibpfMono8);
        YUV422PackedToMono(source, t1);
        Widen(t1, Output(), 1);
    } else if (either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) {
        // A U-first source bound for YUV422Packed was flipped and relabelled in DoExecute, so the
        // formats are equal here and nothing is left to do. Without this test it would be flipped
        // back.
        if (out != source.GetFormat()) {
            YUV422PackedFormatFlip(source, false);
        }
    } else if (out == ibpfRGB888Packed) {
        YUV422PackedToRGB888Packed(source, Output());
    } else if (out == ibpfBGR888Packed) {
        YUV422PackedToBGR888Packed(source, Output());
    } else if (out == ibpfRGBx888Packed || either(out, ibpfRGBx888Planar, ibpfRGB888Planar) ||
               isWideRGB(out) || out == ibpfBGR101010Packed_V2) {
        // The routes to RGB assume Y-first pairs, which holds because DoExecute flips U-first
        // images for these outputs.
        KZ_TEMP(t1, 0, ibpfRGB888Packed);
        YUV422PackedToRGB888Packed(source, t1);
        if (out == ibpfRGBx888Packed) {
            RGB888PackedToRGBx888Packed(t1, Output());
        } else if (isWideRGB(out)) {
            Widen(t1, Output(), 3);
        } else if (out == ibpfBGR101010Packed_V2) {
            PackToBGR101010Packed_V2_FromRGB888(t1, Output(), t1.GetWidth(), t1.GetHeight(), kReverse, 3);
        } else {
            RGB888PackedToRGBx888Planar(t1, Output());
        }
    } else if (out == ibpfYUV422Planar) {
        YUV422PackedToYUV422Planar(source, Output());
    } else if (out == ibpfYUV411_UYYVYY_Packed) {
        YUV422PackedToYUV411_UYYVYY_Packed(source, Output(), yFirst);
    } else if (out == ibpfYUV422_10Packed) {
        // Widened first and then flipped in the output, which leaves the source as it is; the flip
        // depends on the source's order, not on the output's.
        Widen(source, Output(), 2);
        if (source.GetFormat() == ibpfYUV422_UYVYPacked) {
            YUV422PackedFormatFlip(Output(), false);
        }
    } else if (out == ibpfYUV422_UYVY_10Packed) {
        Widen(source, Output(), 2);
        if (yFirst) {
            YUV422PackedFormatFlip(Output(), false);
        }
    } else if (either(out, ibpfYUV444_UYVPacked, ibpfYUV444Packed)) {
        // Reads either pair order through yFirst, and the positions record sets the order that is
        // written. A U-first source needs no flip on this path.
        YUV422PackedToYUV444Packed<uint8_t>(source, Output(), yFirst,
                                            out == ibpfYUV444_UYVPacked ? kUYV : kYUV);
    } else if (either(out, ibpfYUV444_UYV_10Packed, ibpfYUV444_10Packed)) {
        KZ_TEMP(t1, 0, ibpfYUV444_UYVPacked);
        YUV422PackedToYUV444Packed<uint8_t>(source, t1, yFirst, out == ibpfYUV444_UYV_10Packed ? kUYV : kYUV);
        Widen(t1, Output(), 3);
    } else if (isPacked12(out)) {
        KZ_TEMP(t1, 0, ibpfMono8);
        YUV422PackedToMono(source, t1);
        KZ_TEMP(t2, 1, ibpfMono12);
        Mono8ToMono16(t1, t2, t1.GetWidth(), t1.GetHeight(), 4);
        (this->*PackFor(out))(t2, Output(), m_roi.width, m_roi.height);
    } else {
        KZ_UNSUPPORTED(kYUV422, source);
    }
}

// ---- YUV422_10Packed and YUV422_UYVY_10Packed ----

void CFltFormatConvert::HandleYUV422_10PackedConversions(CDriver& driver, CImageLayout2D& source) {
    const int out = GetOutputFormat();
    const int depth = source.GetChannelBitDepth(0);
    // Describes the label, not always the data: DoExecute flips U-first images for mono, RGB and
    // planar outputs without relabelling them. Only the branches for the other YUV outputs may
    // rely on this value.
    const bool yFirst = source.GetFormat() == ibpfYUV422_10Packed;
    if (out == ibpfMono8) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        Narrow(source, t1, 2, depth);
        YUV422PackedToMono(t1, Output());
    } else if (isMono10to16(out)) {
        // Luma is copied to the output at 10 bits and then shifted there, by +4 for a 14-bit
        // target.
        YUV422PackedToMono(source, Output());
        Reshift(Output(), 1, out, depth);
    } else if (out == ibpfYUV422Packed) {
        Narrow(source, Output(), 2, depth);
        if (!yFirst) {
            YUV422PackedFormatFlip(Output(), false);
        }
    } else if (out == ibpfYUV422_UYVYPacked) {
        Narrow(source, Output(), 2, depth);
        if (yFirst) {
            YUV422PackedFormatFlip(Output(), false);
        }
    } else if (either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed)) {
        // Done inside the source, for which no second buffer was installed.
        if (out != source.GetFormat()) {
            YUV422PackedFormatFlip(source, false);
        }
    } else if (either(out, ibpfRGB888Packed, ibpfBGR888Packed)) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        Narrow(source, t1, 2, depth);
        if (out == ibpfRGB888Packed) {
            YUV422PackedToRGB888Packed(t1, Output());
        } else {
            YUV422PackedToBGR888Packed(t1, Output());
        }
    } else if (out == ibpfRGBx888Packed || either(out, ibpfRGBx888Planar, ibpfRGB888Planar)) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        KZ_TEMP(t2, 1, ibpfRGB888Packed);
        Narrow(source, t1, 2, depth);
        YUV422PackedToRGB888Packed(t1, t2);
        if (out == ibpfRGBx888Packed) {
            RGB888PackedToRGBx888Packed(t2, Output());
        } else {
            RGB888PackedToRGBx888Planar(t2, Output());
        }
    } else if (out == ibpfYUV422Planar || out == ibpfYUV411_UYYVYY_Packed ||
               either(out, ibpfYUV444_UYVPacked, ibpfYUV444Packed)) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        Narrow(source, t1, 2, depth);
        if (out == ibpfYUV422Planar) {
            YUV422PackedToYUV422Planar(t1, Output());
        } else if (out == ibpfYUV411_UYYVYY_Packed) {
            // Narrowing keeps the order of samples, so the order of the source still describes the
            // temporary, although its label says Y first.
            YUV422PackedToYUV411_UYYVYY_Packed(t1, Output(), yFirst);
        } else {
            YUV422PackedToYUV444Packed<uint8_t>(t1, Output(), yFirst,
                                                out == ibpfYUV444_UYVPacked ? kUYV : kYUV);
        }
    } else if (isWideRGB(out)) {
        // The constant true stands for Y-first data. It also holds for a U-first source, whose
        // samples DoExecute has flipped although the label is unchanged, so yFirst would be wrong
        // here.
        YUV422PackedToRGBPacked(source, Output(), true);
        Reshift(Output(), 3, out, depth);
    } else if (either(out, ibpfYUV444_UYV_10Packed, ibpfYUV444_10Packed)) {
        YUV422PackedToYUV444Packed<uint16_t>(source, Output(), yFirst,
                                             out == ibpfYUV444_UYV_10Packed ? kUYV : kYUV);
    } else if (isPacked12(out)) {
        KZ_TEMP(t1, 0, ibpfMono10);
        YUV422PackedToMono(source, t1);
        // Raises the 10-bit luma by 2 to the 12 bits that the packers take; 1023 becomes 4092.
        Mono16ToMono16(t1, t1.GetWidth(), t1.GetHeight(), 2, ibpfMono12);
        (this->*PackFor(out))(t1, Output(), m_roi.width, m_roi.height);
    } else if (out == ibpfBGR101010Packed_V2) {
        Reshift(source, 2, ibpfYUV422_10Packed, depth);
        KZ_TEMP(t1, 0, ibpfRGB101010Packed);
        YUV422PackedToRGBPacked(source, t1, true);
        PackToBGR101010Packed_V2(t1, Output(), t1.GetWidth(), t1.GetHeight(), kReverse, 3);
    } else {
        KZ_UNSUPPORTED(kYUV422_10, source);
    }
}

// ---- YUV444Packed and YUV444_UYVPacked ----

void CFltFormatConvert::HandleYUV444PackedConversions(CDriver& driver, CImageLayout2D& source,
                                                      const int positions[3]) {
    const int out = GetOutputFormat();
    // True only for the record 0, 1, 2, in which case the source can go to IPP as it is.
    const bool yuvOrder = positions[0] == 0 && positions[1] == 1 && positions[2] == 2;
    // Used as an order, the U-first record {1, 0, 2} fetches Y from index 1 and U from index 0,
    // which yields Y, U, V. The swap changes the source without marking it, so a second call would
    // undo the first; run it at most once for each source.
    const auto toYFirst = [&] {
        if (!yuvOrder) {
            Swap(source, positions, kYUV444);
        }
    };
    // Goes through toYFirst and so may reorder the source in place. Afterwards the positions
    // record no longer describes the source and must not be used on it. The final swap is what
    // sets this apart from the BGR888Packed route.
    const auto toRgb888 = [&](CImageLayout2D& destination) {
        toYFirst();
        check(ippiYUVToRGB_8u_C3R(dataOf(source), pitchOf(source), dataOf(destination), pitchOf(destination),
                                  m_roi),
              kYUV444, "ippiYUVToRGB_8u_C3R");
        Swap(destination, kReverse, kYUV444);
    };
    if (out == ibpfMono8) {
        // The first entry of the record is the index of Y: 0 for YUV444Packed, 1 for
        // YUV444_UYVPacked.
        YUV444PackedToMono<uint8_t>(source, Output(), positions[0]);
    } else if (isMono10to16(out)) {
        KZ_TEMP(t1, 0, ibpfMono8);
        YUV444PackedToMono<uint8_t>(source, t1, positions[0]);
        Widen(t1, Output(), 1);
    } else if (out == ibpfRGB888Packed) {
        toRgb888(Output());
    } else if (out == ibpfBGR888Packed) {
        toYFirst();
        check(
            ippiYUVToRGB_8u_C3R(dataOf(source), pitchOf(source), dataOf(Output()), pitchOf(Output()), m_roi),
            kYUV444, "ippiYUVToRGB_8u_C3R");
    } else if (out == ibpfRGBx888Packed) {
        // Reads three entries per pixel and writes four. The positions are applied while reading,
        // so the source keeps its order here.
        ColorSpaceConversionPacked<uint8_t>(source, Output(), positions, kReverse, 3, 4, yuvToRgbPixel8);
    } else if (either(out, ibpfRGBx888Planar, ibpfRGB888Planar) || isWideRGB(out) ||
               out == ibpfBGR101010Packed_V2) {
        KZ_TEMP(t1, 0, ibpfRGB888Packed);
        toRgb888(t1);
        if (isWideRGB(out)) {
            Widen(t1, Output(), 3);
        } else if (out == ibpfBGR101010Packed_V2) {
            PackToBGR101010Packed_V2_FromRGB888(t1, Output(), m_roi.width, m_roi.height, kReverse, 3);
        } else {
            RGB888PackedToRGBx888Planar(t1, Output());
        }
    } else if (either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) {
        // Halves the chroma resolution. The source order comes from positions and the output order
        // from the pair record, so each of the four combinations takes one call.
        YUV444PackedToYUV422Packed<uint8_t>(source, Output(), positions,
                                            out == ibpfYUV422Packed ? kPairYUYV : kPairUYVY);
    } else if (out == ibpfYUV422Planar) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        YUV444PackedToYUV422Packed<uint8_t>(source, t1, positions, kPairYUYV);
        YUV422PackedToYUV422Planar(t1, Output());
    } else if (either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed)) {
        KZ_TEMP(t1, 0, ibpfYUV422Packed);
        YUV444PackedToYUV422Packed<uint8_t>(source, t1, positions,
                                            out == ibpfYUV422_10Packed ? kPairYUYV : kPairUYVY);
        Widen(t1, Output(), 2);
    } else if (out == ibpfYUV411_UYYVYY_Packed) {
        YUV444PackedToYUV411_UYYVYY_Packed(source, Output(), source.GetFormat() == ibpfYUV444Packed);
    } else if (either(out, ibpfYUV444_UYVPacked, ibpfYUV444Packed)) {
        // One swap serves both directions, as exchanging the first two channels is its own
        // inverse. It runs in the source, for which no second buffer was installed.
        if (out != source.GetFormat()) {
            Swap(source, kFirstTwo, kYUV444);
        }
    } else if (out == ibpfYUV444_UYV_10Packed) {
        // Puts the source in the output's order before widening, because Swap handles only 8-bit
        // channels.
        if (source.GetFormat() == ibpfYUV444Packed) {
            Swap(source, kFirstTwo, kYUV444);
        }
        Widen(source, Output(), 3);
    } else if (out == ibpfYUV444_10Packed) {
        if (source.GetFormat() == ibpfYUV444_UYVPacked) {
            Swap(source, kFirstTwo, kYUV444);
        }
        Widen(source, Output(), 3);
    } else if (isPacked12(out)) {
        // Takes the luma in 8 bits, raises it to 12 and then packs it; chroma plays no part.
        KZ_TEMP(t1, 0, ibpfMono8);
        YUV444PackedToMono<uint8_t>(source, t1, positions[0]);
        KZ_TEMP(t2, 1, ibpfMono12);
        Mono8ToMono16(t1, t2, t1.GetWidth(), t1.GetHeight(), 4);
        (this->*PackFor(out))(t2, Output(), m_roi.width, m_roi.height);
    } else {
        KZ_UNSUPPORTED(kYUV444, source);
    }
}

// ---- YUV444_10Packed and YUV444_UYV_10Packed ----

void CFltFormatConvert::HandleYUV444_10PackedConversions(CDriver& driver, CImageLayout2D& source,
                                                         const int positions[3]) {
    const int out = GetOutputFormat();
    const int depth = source.GetChannelBitDepth(0);
    // The 16-bit counterpart of Swap, but out of place: it reads the source and writes the
    // destination, so the two must be different images.
    const auto swap16 = [&](CImageLayout2D& destination) {
        check(ippiSwapChannels_16u_C3R(reinterpret_cast<const Ipp16u*>(dataOf(source)), pitchOf(source),
                                       reinterpret_cast<Ipp16u*>(dataOf(destination)), pitchOf(destination),
                                       m_roi, kFirstTwo),
              kYUV444_10, "ippiSwapChannels_16u_C3R");
    };
    if (isMono10to16(out)) {
        YUV444PackedToMono<uint16_t>(source, Output(), positions[0]);
        // The luma has the source's 10 bits at this point, although the output's label may already
        // name a deeper format.
        Reshift(Output(), 1, out, depth);
    } else if (either(out, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed)) {
        // Both sides are 10-bit, so only the chroma is resampled and no shift is needed.
        YUV444PackedToYUV422Packed<uint16_t>(source, Output(), positions,
                                             out == ibpfYUV422_10Packed ? kPairYUYV : kPairUYVY);
    } else if (isWideRGB(out)) {
        ColorSpaceConversionPacked<uint16_t>(source, Output(), positions, kReverse, 3, 3, yuvToRgbPixel16);
        Reshift(Output(), 3, out, depth);
    } else if (either(out, ibpfYUV444_UYVPacked, ibpfYUV444Packed)) {
        // True when source and target are both U first or both Y first; then narrowing alone is
        // enough. Otherwise the channels are swapped into a 10-bit temporary before narrowing.
        const bool sameOrder =
            (out == ibpfYUV444_UYVPacked) == (source.GetFormat() == ibpfYUV444_UYV_10Packed);
        if (sameOrder) {
            Narrow(source, Output(), 3, depth);
        } else {
            KZ_TEMP(t1, 0, ibpfYUV444_10Packed);
            swap16(t1);
            Narrow(t1, Output(), 3, depth);
        }
    } else if (either(out, ibpfYUV444_UYV_10Packed, ibpfYUV444_10Packed)) {
        // Equal formats have returned in DoExecute, so only the opposite order gets here and a
        // swap is always right.
        swap16(Output());
    } else if (isPacked12(out)) {
        KZ_TEMP(t1, 0, ibpfMono10);
        YUV444PackedToMono<uint16_t>(source, t1, positions[0]);
        Mono16ToMono16(t1, t1.GetWidth(), t1.GetHeight(), 2, ibpfMono12);
        (this->*PackFor(out))(t1, Output(), m_roi.width, m_roi.height);
    } else if (out == ibpfBGR101010Packed_V2) {
        KZ_TEMP(t1, 0, ibpfRGB101010Packed);
        // Converts in 16-bit arithmetic at the full 10 bits, which the packed output can hold,
        // instead of going through an 8-bit copy.
        ColorSpaceConversionPacked<uint16_t>(source, t1, positions, kReverse, 3, 3, yuvToRgbPixel16);
        PackToBGR101010Packed_V2(t1, Output(), t1.GetWidth(), t1.GetHeight(), kReverse, 3);
    } else if (out == ibpfMono8 || either(out, ibpfRGB888Packed, ibpfBGR888Packed) ||
               out == ibpfRGBx888Packed || either(out, ibpfRGBx888Planar, ibpfRGB888Planar) ||
               either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked) || out == ibpfYUV422Planar ||
               out == ibpfYUV411_UYYVYY_Packed) {
        // The label says Y first, but narrowing keeps the source's order. The calls below must
        // therefore go by positions, not by the format of this temporary.
        KZ_TEMP(t1, 0, ibpfYUV444Packed);
        Narrow(source, t1, 3, depth);
        if (out == ibpfMono8) {
            YUV444PackedToMono<uint8_t>(t1, Output(), positions[0]);
        } else if (either(out, ibpfRGB888Packed, ibpfBGR888Packed)) {
            // kReverse or kIdentity selects whether the pixel comes out in RGB or BGR order, so
            // neither output needs a swap afterwards.
            ColorSpaceConversionPacked<uint8_t>(t1, Output(), positions,
                                                out == ibpfRGB888Packed ? kReverse : kIdentity, 3, 3,
                                                yuvToRgbPixel8);
        } else if (out == ibpfRGBx888Packed) {
            ColorSpaceConversionPacked<uint8_t>(t1, Output(), positions, kReverse, 3, 4, yuvToRgbPixel8);
        } else if (either(out, ibpfRGBx888Planar, ibpfRGB888Planar)) {
            KZ_TEMP(t2, 1, ibpfRGB888Packed);
            ColorSpaceConversionPacked<uint8_t>(t1, t2, positions, kReverse, 3, 3, yuvToRgbPixel8);
            RGB888PackedToRGBx888Planar(t2, Output());
        } else if (either(out, ibpfYUV422Packed, ibpfYUV422_UYVYPacked)) {
            YUV444PackedToYUV422Packed<uint8_t>(t1, Output(), positions,
                                                out == ibpfYUV422Packed ? kPairYUYV : kPairUYVY);
        } else if (out == ibpfYUV422Planar) {
            KZ_TEMP(t2, 1, ibpfYUV422Packed);
            YUV444PackedToYUV422Packed<uint8_t>(t1, t2, positions, kPairYUYV);
            YUV422PackedToYUV422Planar(t2, Output());
        } else {
            // The order is taken from the source's label, because the label of t1 would claim Y
            // first for U-first data as well.
            YUV444PackedToYUV411_UYYVYY_Packed(t1, Output(), source.GetFormat() == ibpfYUV444_10Packed);
        }
    } else {
        KZ_UNSUPPORTED(kYUV444_10, source);
    }
}

}  // namespace kz
