/*
 * Applies offsets and gains to an image in place, choosing the kernels by pixel format. DoExecute
 * links the image as output and calls Process, which turns the percent offsets into sample units
 * and then runs master offset, channel gains and channel offsets in that order. The order matters
 * because each step saturates and the gain also scales the master offset. Settings stay in the
 * object between images, while the sample units are worked out anew for each one.
 */
#include "imageprocessing/filters/CFltGainOffsetKnee.h"

#include "foundation/Exceptions.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "platform/ipp/ippiArithmetic.h"

#include <string>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kDoExecute = "kz::CFltGainOffsetKnee::DoExecute";
// The primitives divide each product by 2 to this power, so it must stay in step with kUnitGain:
// 2^4 = 16.
constexpr int kScaleGain = 4;
constexpr double kUnitGain = 16.0;

// IPP reports warnings as positive and errors as negative codes; both differ from ippStsNoErr and
// raise here.
void check(IppStatus status, const char* primitive) {
    if (status != ippStsNoErr) {
        raiseInternalFilterExceptionWithCode(kDoExecute, status, std::string("(") + primitive + ")");
    }
}

// Fixed-point factor for a gain, truncated to sixteenths: 1.5 gives 24, while 1.03 gives 16.48 and
// so 16, which leaves samples as they are. Ipp8u can represent gains up to 255 / 16 = 15.9375.
template <typename T>
T multiplier(double gain) {
    return T(int64_t(gain * kUnitGain));
}

// Element positions of channels 0, 1, 2 inside a three-channel packed pixel.
constexpr int kPositionsRGB[3] = {2, 1, 0};
constexpr int kPositionsBGR[3] = {0, 1, 2};
// Channel 0 is the middle element here, so its gain and offset belong to element 1 and those of
// channel 1 to element 0.
constexpr int kPositionsUYV[3] = {1, 0, 2};

}  // namespace

// Each format registered here has a case in Process; a format added to one place needs the other
// too, or Process throws EInvalidInputFormat.
CFltGainOffsetKnee::CFltGainOffsetKnee() : CFltBase("GainOffsetKnee", false) {
    for (int format : {ibpfMono8,
                       ibpfMono10,
                       ibpfMono12,
                       ibpfMono14,
                       ibpfMono16,
                       ibpfRGB888Planar,
                       ibpfRGBx888Planar,
                       ibpfRGB888Packed,
                       ibpfRGBx888Packed,
                       ibpfRGB101010Packed,
                       ibpfRGB121212Packed,
                       ibpfRGB141414Packed,
                       ibpfRGB161616Packed,
                       ibpfBGR888Packed,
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

void CFltGainOffsetKnee::SetChannelGains(double gain0, double gain1, double gain2, double gain3) {
    m_channelGains[0] = gain0;
    m_channelGains[1] = gain1;
    m_channelGains[2] = gain2;
    m_channelGains[3] = gain3;
}

// Kept in percent because the size of a step depends on the image; Process converts them with the
// largest sample value of the format.
void CFltGainOffsetKnee::SetOffsets(double masterOffset_pc, double offset0_pc, double offset1_pc,
                                    double offset2_pc, double offset3_pc) {
    m_masterOffset_pc = masterOffset_pc;
    m_channelOffsets_pc[0] = offset0_pc;
    m_channelOffsets_pc[1] = offset1_pc;
    m_channelOffsets_pc[2] = offset2_pc;
    m_channelOffsets_pc[3] = offset3_pc;
}

CImageLayout2D* CFltGainOffsetKnee::DoExecute(CDriver&, CProcHead&, CImageLayout2D* image) {
    // Linked before processing, so that a failure below releases the buffer of this very image,
    // which may already have had some of the steps applied.
    OutputImageLink() = image;
    try {
        Process(*image);
    } catch (const EFilter&) {
        if (OutputImageLink() != nullptr)
            OutputImageLink()->ReleaseBuffer();
        throw;
    }
    return image;
}

void CFltGainOffsetKnee::Process(CImageLayout2D& image) {
    const int maxValue = image.GetMaxPixelValue();
    const double scale = maxValue / 100.0;
    // The cast truncates towards zero: at a largest value of 255, 10 percent is 25.5 and becomes
    // 25, and -10 percent becomes -25.
    const int master = int(scale * m_masterOffset_pc);
    int o[kChannels];
    for (int i = 0; i < kChannels; ++i)
        o[i] = int(scale * m_channelOffsets_pc[i]);

    const int width = image.GetWidth();
    const int height = image.GetHeight();
    const int pitch = image.GetLinePitch(0);
    unsigned char* data = imageData(image);
    auto* data16 = reinterpret_cast<Ipp16u*>(data);
    int parity = -1;
    // The attribute alone decides between mosaic and plain grey, and just the mono cases look at
    // it.
    const bool bayer = image.GetAttribute(CImageLayout2D::attrBayerParity, &parity);

    switch (image.GetFormat()) {
        case ibpfMono8:
            ApplyOffset_8u_C1(master, data, width, height, pitch);
            if (bayer) {
                // Gains cover the whole mosaic in one call. The offsets need two passes, because
                // even and odd rows hold different colour pairs: the first starts at row 0, the
                // second one pitch further at row 1.
                applyBayerGains8u(image, parity, m_channelGains);
                ApplyOffset_8u_C4_Bayer_2Channels(o, image, parity, 0, true);
                ApplyOffset_8u_C4_Bayer_2Channels(o, image, parity, pitch, false);
            } else {
                // A gain of exactly 1.0 skips the pass. No threshold is needed afterwards, since
                // the 8-bit primitive saturates at 255.
                if (m_channelGains[0] != 1.0) {
                    check(ippiMulC_8u_C1IRSfs(multiplier<Ipp8u>(m_channelGains[0]), data, pitch,
                                              {width, height}, kScaleGain),
                          "ippiMulC_8u_C1IRSfs");
                }
                ApplyOffset_8u_C1(o[0], data, width, height, pitch);
            }
            break;
        case ibpfMono10:
        case ibpfMono12:
        case ibpfMono14:
        case ibpfMono16:
            ApplyOffset_16u_C1(master, data16, width, height, pitch, maxValue);
            if (bayer) {
                applyBayerGains16u(image, parity, m_channelGains);
                ApplyOffset_16u_C4_Bayer_2Channels(o, image, parity, 0, true);
                ApplyOffset_16u_C4_Bayer_2Channels(o, image, parity, pitch, false);
            } else {
                if (m_channelGains[0] != 1.0) {
                    const Ipp16u m = multiplier<Ipp16u>(m_channelGains[0]);
                    // The primitive saturates at 65535, not at the largest value of the format. In
                    // a 10-bit image, 800 at gain 1.5 becomes 800 * 24 / 16 = 1200 and must be cut
                    // to 1023. With 16 bits the saturation suffices, and a gain of 1.0 or less
                    // cannot raise a sample.
                    const bool clamp = image.GetChannelBitDepth(0) < 16 && m_channelGains[0] > 1.0;
                    runRowBlocks(width, height, [&](int32_t first, int32_t count) {
                        // IPP answers a region without rows with a size error, which check would
                        // turn into an exception.
                        if (count <= 0)
                            return;
                        // The pitch is in bytes, so the row address is formed on the byte pointer;
                        // ptrdiff_t keeps the product from overflowing int in large images.
                        Ipp16u* block = reinterpret_cast<Ipp16u*>(data + ptrdiff_t(first) * pitch);
                        check(ippiMulC_16u_C1IRSfs(m, block, pitch, {width, count}, kScaleGain),
                              "ippiMulC_16u_C1IRSfs");
                        if (clamp) {
                            check(ippiThreshold_GT_16u_C1IR(block, pitch, {width, count}, Ipp16u(maxValue)),
                                  "ippiThreshold_GT_16u_C1IR");
                        }
                    });
                }
                ApplyOffset_16u_C1(o[0], data16, width, height, pitch, maxValue);
            }
            break;
        case ibpfRGB888Packed:
            Process_8u_Cx_Data(image, ippiAddC_8u_C3IRSfs, ippiMulC_8u_C3IRSfs, ippiSubC_8u_C3IRSfs,
                               kPositionsRGB, master, o);
            break;
        case ibpfBGR888Packed:
        case ibpfYUV444Packed:
            Process_8u_Cx_Data(image, ippiAddC_8u_C3IRSfs, ippiMulC_8u_C3IRSfs, ippiSubC_8u_C3IRSfs,
                               kPositionsBGR, master, o);
            break;
        case ibpfYUV444_UYVPacked:
            Process_8u_Cx_Data(image, ippiAddC_8u_C3IRSfs, ippiMulC_8u_C3IRSfs, ippiSubC_8u_C3IRSfs,
                               kPositionsUYV, master, o);
            break;
        case ibpfRGBx888Packed:
            // The AC4 primitives leave the fourth element of each pixel untouched.
            Process_8u_Cx_Data(image, ippiAddC_8u_AC4IRSfs, ippiMulC_8u_AC4IRSfs, ippiSubC_8u_AC4IRSfs,
                               kPositionsRGB, master, o);
            break;
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed:
            Process_16u_C3_Data(image, kPositionsRGB, master, o);
            break;
        case ibpfYUV444_10Packed:
            Process_16u_C3_Data(image, kPositionsBGR, master, o);
            break;
        case ibpfYUV444_UYV_10Packed:
            Process_16u_C3_Data(image, kPositionsUYV, master, o);
            break;
        case ibpfYUV422Packed:
        case ibpfYUV422_UYVYPacked:
        case ibpfYUV422_10Packed:
        case ibpfYUV422_UYVY_10Packed: {
            const int format = image.GetFormat();
            const bool uyvy = format == ibpfYUV422_UYVYPacked || format == ibpfYUV422_UYVY_10Packed;
            const double* g = m_channelGains;
            // Two pixels share four samples, so the channel 0 value appears twice. Gains 1.0, 1.5
            // and 2.0 for channels 0 to 2 are laid out as 1.0, 1.5, 1.0, 2.0, or as 1.5, 1.0, 2.0,
            // 1.0 for the UYVY formats. The offsets below must follow the same layout.
            const double gains[4] = {uyvy ? g[1] : g[0], uyvy ? g[0] : g[1], uyvy ? g[2] : g[0],
                                     uyvy ? g[0] : g[2]};
            const int offsets[4] = {uyvy ? o[1] : o[0], uyvy ? o[0] : o[1], uyvy ? o[2] : o[0],
                                    uyvy ? o[0] : o[2]};
            // Two samples per pixel: a width of 640 gives 1280 samples per row, or 320 groups of
            // four. The master offset runs over all of them, chroma included.
            const int samples = 2 * width;
            if (format == ibpfYUV422Packed || format == ibpfYUV422_UYVYPacked) {
                ApplyOffset_8u_C1(master, data, samples, height, pitch);
                ApplyGain_T_C4(gains, data, samples, height, pitch, maxValue, ippiMulC_8u_C4IRSfs,
                               ippiThreshold_GT_8u_C1IR);
                ApplyOffset_8u_C4(offsets, data, samples, height, pitch);
            } else {
                ApplyOffset_16u_C1(master, data16, samples, height, pitch, maxValue);
                ApplyGain_T_C4(gains, data16, samples, height, pitch, maxValue, ippiMulC_16u_C4IRSfs,
                               ippiThreshold_GT_16u_C1IR);
                ApplyOffset_16u_C4(offsets, data16, samples, height, pitch, maxValue);
            }
            break;
        }
        case ibpfRGB888Planar:
        case ibpfRGBx888Planar:
        case ibpfYUV422Planar:
            // Three planes are handled, so a fourth one in the RGBx format keeps its content.
            for (int c = 0; c < 3; ++c) {
                unsigned char* plane = data + image.GetChannelOffset(c);
                const int planePitch = image.GetLinePitch(c);
                // The pitch serves as the row length, which works because a sample is one byte. It
                // also fits planes whose rows differ in length from the image width, and any
                // padding at the row ends is processed along with the pixels.
                ApplyOffset_8u_C1(master, plane, planePitch, height, planePitch);
                if (m_channelGains[c] != 1.0) {
                    check(ippiMulC_8u_C1IRSfs(multiplier<Ipp8u>(m_channelGains[c]), plane, planePitch,
                                              {planePitch, height}, kScaleGain),
                          "ippiMulC_8u_C1IRSfs");
                }
                ApplyOffset_8u_C1(o[c], plane, planePitch, height, planePitch);
            }
            break;
        default:
            throw EInvalidInputFormat(GetName());
    }
}

}  // namespace kz
