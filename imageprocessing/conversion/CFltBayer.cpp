/*
 * Converts a raw Bayer image into a mono, packed or planar image through a BayerMosaicConversion
 * engine that other filters use too. The setters only note what changed; DoExecute then brings the
 * engine to the parity, gains, table depth and sharpen table of the current image before Convert
 * chooses an operation from output format and mode. Adaptive homogeneity-directed demosaicing
 * bypasses the engine's kernels and runs on IPP with the two temporary layouts. Afterwards the
 * input buffer is released and the parity attribute is removed, so another Bayer filter hands the
 * result through unchanged.
 */
#include "imageprocessing/conversion/CFltBayer.h"

#include "driver/Buffer.h"
#include "driver/BufferInstallationScope.h"
#include "driver/CDriver.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/StringHelpers.h"
#include "imageprocessing/conversion/BayerImage.h"
#include "imageprocessing/conversion/BayerMosaicConversion.h"
#include "imageprocessing/filters/CFltGainOffsetKnee.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "platform/ipp/ippiCopy.h"
#include "platform/ipp/ippiDemosaic.h"

#include <algorithm>
#include <optional>
#include <string>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kDoExecute = "kz::CFltBayer::DoExecute";
constexpr int kMinimumSize = 2;
constexpr int kEdgeSensingMinimumWidth = 6;
constexpr int kEdgeSensingMinimumHeight = 3;
constexpr int kPackedMinimumWidth = 4;
constexpr int kAhdMinimumSize = 6;

bool isMono(int format) {
    return format == ibpfMono8 || format == ibpfMono10 || format == ibpfMono12 || format == ibpfMono14 ||
           format == ibpfMono16;
}

bool isDeepRgb(int format) {
    return format == ibpfRGB101010Packed || format == ibpfRGB121212Packed || format == ibpfRGB141414Packed ||
           format == ibpfRGB161616Packed;
}

}  // namespace

// Chooses an output format that suits the input's depth. A mono request takes the input's format,
// so Mono8 asked of a Mono12 image becomes Mono12. Deep input turns each colour format listed
// below, planar and YUV included, into packed RGB of its own depth: Mono12 with RGBx888Planar
// gives RGB121212Packed. An output outside these groups is handed back as it is, for Convert to
// refuse.
int CFltBayer::FitOutputFormat(int input, int output) {
    if (isMono(output))
        return input;
    if (input == ibpfMono8)
        return isDeepRgb(output) ? int(ibpfRGBx888Packed) : output;
    const bool colour = output == ibpfRGBx888Packed || output == ibpfYUV422Packed ||
                        output == ibpfRGBx888Planar || output == ibpfRGB888Packed || isDeepRgb(output) ||
                        output == ibpfRGB888Planar;
    if (!colour)
        return output;
    switch (input) {
        case ibpfMono10:
            return ibpfRGB101010Packed;
        case ibpfMono12:
            return ibpfRGB121212Packed;
        case ibpfMono14:
            return ibpfRGB141414Packed;
        case ibpfMono16:
            return ibpfRGB161616Packed;
        default:
            return output;
    }
}

namespace {

void check(IppStatus status, const char* call) {
    if (status != ippStsNoErr)
        raiseInternalFilterExceptionWithCode(kDoExecute, status, std::string("(") + call + ")");
}

template <typename T>
T* samplesOf(const CImageLayout2D& image) {
    return reinterpret_cast<T*>(image.GetBuffer()->GetAlignedPointer());
}

// Adaptive homogeneity-directed demosaicing of the whole of in into out (RGBx888Packed, RGB888Packed or
// RGB101010Packed to RGB161616Packed) on the stage's two temporary layouts. The kit writes R, G, B; the
// result is swapped into B, G, R.
void demosaicAhd(CDriver& driver, CImageLayout2D (&temporaries)[2], const CImageLayout2D& in,
                 CImageLayout2D& out, int parity) {
    static constexpr IppiBayerGrid kGridOfParity[4] = {ippiBayerGRBG, ippiBayerRGGB, ippiBayerBGGR,
                                                       ippiBayerGBRG};
    static constexpr int kToBgr[3] = {2, 1, 0};
    const int w = in.GetWidth(), h = in.GetHeight();
    const IppiRect roi{0, 0, w, h};
    const IppiSize size{w, h};
    const IppiBayerGrid grid = kGridOfParity[parity & 3];
    const int format = out.GetFormat();
    CImageLayout2D& colour = temporaries[0];
    CImageLayout2D& work = temporaries[1];
    if (format == ibpfRGBx888Packed || format == ibpfRGB888Packed) {
        // Scratch memory for the IPP call, w + 6 samples wide and 30 lines high. It must stay
        // installed until the call has returned.
        const BufferInstallationScope workScope(driver, &work, ibpfMono8, w + 6, 30, false, 0, 0, 0);
        const bool direct = format == ibpfRGB888Packed;
        // The IPP function writes three channels, so RGB888Packed output is demosaiced straight
        // into out, while RGBx888Packed goes through colour first. The optional creates that scope
        // only when needed yet keeps it alive to the end of the block, past the copy.
        std::optional<BufferInstallationScope> colourScope;
        if (!direct)
            colourScope.emplace(driver, &colour, ibpfRGB888Packed, w, h, false, 0, 0, 0);
        CImageLayout2D& rgb = direct ? out : colour;
        check(ippiDemosaicAHD_8u_C1C3R(samplesOf<Ipp8u>(in), roi, size, in.GetLinePitch(0),
                                       samplesOf<Ipp8u>(rgb), rgb.GetLinePitch(0), grid,
                                       samplesOf<Ipp8u>(work), work.GetLinePitch(0)),
              "ippiDemosaicAHD_8u_C1C3R");
        check(ippiSwapChannels_8u_C3IR(samplesOf<Ipp8u>(rgb), rgb.GetLinePitch(0), size, kToBgr),
              "ippiSwapChannels_8u_C3IR");
        if (!direct) {
            check(ippiCopy_8u_C3AC4R(samplesOf<Ipp8u>(rgb), rgb.GetLinePitch(0), samplesOf<Ipp8u>(out),
                                     out.GetLinePitch(0), size),
                  "ippiCopy_8u_C3AC4R");
        }
        return;
    }
    const BufferInstallationScope workScope(driver, &work, ibpfMono16, w + 6, 30, false, 0, 0, 0);
    // Deep output always passes through colour, because the 16-bit swap used below reads one image
    // and writes another.
    const BufferInstallationScope colourScope(driver, &colour, format, w, h, false, 0, 0, 0);
    check(ippiDemosaicAHD_16u_C1C3R(samplesOf<Ipp16u>(in), roi, size, in.GetLinePitch(0),
                                    samplesOf<Ipp16u>(colour), colour.GetLinePitch(0), grid,
                                    samplesOf<Ipp16u>(work), work.GetLinePitch(0)),
          "ippiDemosaicAHD_16u_C1C3R");
    check(ippiSwapChannels_16u_C3R(samplesOf<Ipp16u>(colour), colour.GetLinePitch(0), samplesOf<Ipp16u>(out),
                                   out.GetLinePitch(0), size, kToBgr),
          "ippiSwapChannels_16u_C3R");
}

}  // namespace

// Both arguments are kept as references, so the engine and the layouts must outlive the filter.
CFltBayer::CFltBayer(BayerMosaicConversion& engine, CImageLayout2D (&temporaryLayouts)[2])
    : CFltBase("BayerConversion", true), m_engine(engine), m_temporaryLayouts(temporaryLayouts) {
    for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16})
        AddSupportedInputFormat(format);
    SetOutputFormat(ibpfRGBx888Packed);
}

CFltBayer::~CFltBayer() = default;

bool CFltBayer::IsInputFormatSupported(const CImageLayout2D* image) const {
    if (image == nullptr || !image->HasAttribute(CImageLayout2D::attrBayerParity))
        return false;
    return CFltBase::IsInputFormatSupported(image);
}

// Only stores the values and marks them as new; the engine is updated by the next DoExecute, where
// the bit depth is known. The mark is never cleared here, so repeating a call keeps a pending
// change. A calibration writes its result into the same gain fields, so passing the former gains
// afterwards replaces the measured ones.
void CFltBayer::SetGainParameters(int calibrationMode, double rGain, double gGain, double bGain,
                                  double offset, double totalGain) {
    bool changed = false;
    const auto store = [&changed](auto& field, auto value) {
        if (field != value) {  // a NaN always counts as changed
            field = value;
            changed = true;
        }
    };
    store(m_calibrationMode, calibrationMode);
    store(m_rGain, rGain);
    store(m_gGain, gGain);
    store(m_bGain, bGain);
    store(m_offset, offset);
    store(m_totalGain, totalGain);
    if (changed)
        m_gainsChanged = true;
}

// Returns what the shared engine holds, with the total gain already multiplied in; GetGains below
// returns this filter's own factors without it.
void CFltBayer::GetCalibratedGains(double* rGain, double* gGain, double* bGain) const {
    m_engine.GetGains(rGain, nullptr, gGain, nullptr, bGain, nullptr, nullptr);
}

void CFltBayer::GetGains(double* rGain, double* gGain, double* bGain) const {
    if (rGain)
        *rGain = m_rGain;
    if (gGain)
        *gGain = m_gGain;
    if (bGain)
        *bGain = m_bGain;
}

// Fits the area to the current output image and stores it back, so a user area cut down for a
// small image stays small for later ones.
void CFltBayer::UpdateWhiteBalanceAoi() {
    const CImageLayout2D* out = OutputImageLink();
    if (out == nullptr)
        return;
    const int w = out->GetWidth(), h = out->GetHeight();
    int& x = whiteBalanceAoi[0];
    int& y = whiteBalanceAoi[1];
    int& width = whiteBalanceAoi[2];
    int& height = whiteBalanceAoi[3];
    switch (whiteBalanceAoiMode) {
        case wbamCentered:
            width = w / 2;
            height = h / 2;
            x = (w - w / 2) / 2;
            y = (h - h / 2) / 2;
            break;
        case wbamFull:
            x = 0;
            y = 0;
            width = w;
            height = h;
            break;
        case wbamUseAoi:
            // The origin is limited first because the size is cut against it: in an image 640
            // wide, x = 600 with width 100 is cut to width 40, and x = 700 becomes 639, leaving
            // width 1.
            x = std::min(x, w - 1);
            y = std::min(y, h - 1);
            if (x + width >= w)
                width = w - x;
            if (y + height >= h)
                height = h - y;
            break;
        default:
            break;
    }
}

// Applies the engine's current gains to the raw samples, for the demosaicing modes that take no
// gains themselves. The engine must therefore already hold this image's gains. An unsupported
// depth is logged and the image stays as it was.
void CFltBayer::ApplyGain(CDriver& driver, CImageLayout2D& image, int parity) {
    double r = 1.0, g = 1.0, b = 1.0;
    m_engine.GetGains(&r, nullptr, &g, nullptr, &b, nullptr, nullptr);
    const double gains[4] = {r, g, b, g};
    const int depth = image.GetChannelBitDepth(0);
    switch (depth) {
        case 8:
            applyBayerGains8u(image, parity, gains);
            break;
        case 10:
        case 12:
        case 14:
        case 16:
            applyBayerGains16u(image, parity, gains);
            break;
        default:
            driver.logWriter().logError("%s: ERROR!!! Unsupported channel bit depth: %d.\n",
                                        "kz::CFltBayer::ApplyGain", depth);
            break;
    }
}

// Sends gains and offset to the engine and, if a calibration is pending, first measures this image
// to find the gains. The output link should be installed by then, since the measuring area is
// fitted to it; DoExecute does that before calling.
void CFltBayer::SetNewGainOffset(const CImageLayout2D& in, CDriver& driver) {
    const int d = in.GetChannelBitDepth(0);
    if (m_calibrationMode == calCalibrateNextFrame) {
        const CImageLayout2D* out = OutputImageLink();
        const uint32_t w = uint32_t(out != nullptr ? out->GetWidth() : in.GetWidth());
        const uint32_t h = uint32_t(out != nullptr ? out->GetHeight() : in.GetHeight());
        const bool eightBit = d == 8;
        if (eightBit || d == 10 || d == 12 || d == 14 || d == 16) {
            // These two shapes are the ones MeasureChannelMeans accepts: BGRx with 32 bits, or
            // three 16-bit samples with 3 * d bits, for example 30 at 10 bits.
            const uint16_t pixelPitch = eightBit ? 4 : 6;
            CImage measured(w, h, pixelPitch, int16_t(eightBit ? 32 : 3 * d), int16_t(eightBit ? 4 : 3),
                            pixelPitch * w);
            const CImage source(in);
            // A CImage without layout memory points to a block of its own, so source.pData alone
            // would not reveal a missing input buffer.
            if (in.GetBuffer() == nullptr || source.pData == nullptr || measured.pData == nullptr) {
                driver.logWriter().logError(
                    "%s: ERROR!!! Invalid image buffer pointer (imSrc.pData: %p, imDst.pData: %p).\n",
                    "kz::CFltBayer::SetNewGainOffset",
                    static_cast<void*>(in.GetBuffer() != nullptr ? source.pData : nullptr),
                    static_cast<void*>(measured.pData));
            } else {
                // The image is measured with gains of 1.0, or earlier gains would flow into the
                // new ones. The final call below replaces these settings.
                m_engine.SetGainsAndOffsets(1.0, m_offset, 1.0, m_offset, 1.0, m_offset, d);
                if (eightBit)
                    m_engine.ConvertToRGBx888Packed(source, measured);
                else
                    m_engine.ConvertToRGB16Packed(source, measured);
                UpdateWhiteBalanceAoi();
                const int* a = whiteBalanceAoi;
                // An empty area has nothing to measure: the gains stay and the calibration is reported
                // failed.
                calibrationFailed = !m_engine.CalculateWhiteBalance(measured, a[0], a[1], a[2], a[3],
                                                                    &m_rGain, &m_gGain, &m_bGain);
                calibrationDone = true;
            }
        }
        // One request calibrates one image; the mode is reset even if the measurement failed or
        // the depth was not handled. The same request made later counts as a change in
        // SetGainParameters.
        m_calibrationMode = calOff;
    }
    m_engine.SetGainsAndOffsets(m_totalGain * m_rGain, m_offset, m_totalGain * m_gGain, m_offset,
                                m_totalGain * m_bGain, m_offset, d);
    m_gainsChanged = false;
}

void CFltBayer::FailConversion(CImageLayout2D& out, int mode) const {
    out.ReleaseBuffer();
    raiseInternalFilterException(kDoExecute,
                                 formatString("Invalid Bayer conversion mode selected (%d)", mode));
}

CImageLayout2D* CFltBayer::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) {
    CImageLayout2D& in = *image;
    int parity = 0;
    if (!in.GetAttribute(CImageLayout2D::attrBayerParity, &parity)) {
        OutputImageLink() = image;
        return image;
    }
    const int w = in.GetWidth(), h = in.GetHeight();
    if (w < kMinimumSize || h < kMinimumSize) {
        driver.logWriter().logError(
            "%s: ERROR!!! In order to convert a Bayer image it should at least have a width and height of 2. "
            "Here "
            "we got: %ux%u.\n",
            kDoExecute, unsigned(w), unsigned(h));
        OutputImageLink() = image;
        return image;
    }
    // The fitted format replaces the stored one and is where the next image starts: after a Mono12
    // image turned RGBx888Packed into RGB121212Packed, a Mono8 image brings it back to
    // RGBx888Packed.
    SetOutputFormat(FitOutputFormat(in.GetFormat(), GetOutputFormat()));
    driver.InstallBuffer(request, OutputImageLink(), GetOutputFormat(), rawToPlanes == 1 ? w + (w & 1) : w, h,
                         minimizeMemoryUsage, 0, 0, 0);
    CImageLayout2D& out = *OutputImageLink();
    if (&out != &in)
        out.Attributes() = in.Attributes();

    const int d = in.GetChannelBitDepth(0);
    // A calibration converts this image to measure it: it needs this image's parity, not the last one's.
    m_engine.SetBayerParity(parity);
    if (m_gainsChanged)
        SetNewGainOffset(in, driver);
    // The engine is shared by the stage's filters: its own table depth decides, not this filter's last image.
    int tableDepth = 0;
    m_engine.GetGains(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &tableDepth);
    if (d != m_lastChannelBitDepth || d != tableDepth) {
        sharpenTableStale = true;
        m_engine.SetBitDepth(d);
    }
    // The sharpen table is built only when this mode needs it; until then the stale mark stays
    // set. The depth is also compared because another filter may have rebuilt the shared table.
    if (conversionMode == cmAdaptiveEdgeSensingPlus &&
        (sharpenTableStale || m_engine.GetSharpenTableBitDepth() != d)) {
        m_engine.SetSharpenParameters(sharpenThreshold, sharpenGain, d);
        sharpenTableStale = false;
    }
    if (conversionMode == cmAdaptiveHomogeneityDirected && (w < kAhdMinimumSize || h < kAhdMinimumSize)) {
        // Changes the setting itself, because Convert tests conversionMode directly for this mode;
        // later images therefore stay bilinear too.
        conversionMode = cmLinearInterpolation;
    }
    m_lastChannelBitDepth = d;
    m_engine.SetSaturation(saturation[0], saturation[1]);

    CImageLayout2D* result = Convert(driver, in, out, parity);
    in.ReleaseBuffer();
    result->RemoveAttribute(CImageLayout2D::attrBayerParity);
    return result;
}

CImageLayout2D* CFltBayer::Convert(CDriver& driver, CImageLayout2D& in, CImageLayout2D& out, int parity) {
    const int w = in.GetWidth(), h = in.GetHeight();
    int mode = conversionMode;
    // Modes whose neighbourhoods do not fit the image fall back to bilinear interpolation for this image;
    // AdaptiveHomogeneityDirected is bilinear for every output but packed RGB.
    const bool edgeSensing = mode == cmAdaptiveEdgeSensing || mode == cmAdaptiveEdgeSensingPlus;
    if ((edgeSensing && (w < kEdgeSensingMinimumWidth || h < kEdgeSensingMinimumHeight)) ||
        mode == cmAdaptiveHomogeneityDirected) {
        mode = cmLinearInterpolation;
    }
    const bool narrowPacked = mode == cmPackedInterpolation && w < kPackedMinimumWidth;
    // src points into the memory of in, so the gains that ApplyGain later writes into in are seen
    // through it too.
    const CImage src(in);
    const int format = out.GetFormat();
    switch (format) {
        case ibpfMono8: {
            CImage dst(out);
            if (rawToPlanes == 1)
                m_engine.SplitToPlanes8(src, dst);
            else
                m_engine.ConvertToMono8(src, dst);
            return &out;
        }
        case ibpfMono10:
        case ibpfMono12:
        case ibpfMono14:
        case ibpfMono16: {
            CImage dst(out);
            if (rawToPlanes == 1)
                m_engine.SplitToPlanes16(src, dst);
            else
                m_engine.ConvertToMono16(src, dst);
            return &out;
        }
        case ibpfRGBx888Packed:
        case ibpfRGB888Packed:
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed: {
            const bool deep = format != ibpfRGBx888Packed && format != ibpfRGB888Packed;
            // Tests the setting, since mode was already turned into bilinear above for the outputs
            // that cannot use this method. The IPP path knows nothing of the engine's gains, so
            // they go into the raw samples first.
            if (conversionMode == cmAdaptiveHomogeneityDirected) {
                ApplyGain(driver, in, parity);
                demosaicAhd(driver, m_temporaryLayouts, in, out, parity);
                return &out;
            }
            if (narrowPacked)
                mode = cmLinearInterpolation;
            // The edge-sensing calls take no gains from the engine; the other modes do, and
            // scaling the samples for them here would apply the gains twice.
            if (mode == cmAdaptiveEdgeSensing || mode == cmAdaptiveEdgeSensingPlus)
                ApplyGain(driver, in, parity);
            CImage dst(out);
            switch (mode) {
                case cmAdaptiveEdgeSensing:
                    m_engine.ConvertAdaptiveEdgeSensing(src, dst);
                    break;
                case cmAdaptiveEdgeSensingPlus:
                    m_engine.ConvertAdaptiveEdgeSensingPlus(src, dst);
                    break;
                case cmPackedInterpolation:
                    if (deep)
                        m_engine.ConvertPacked16(src, dst);
                    else
                        m_engine.ConvertPacked8(src, dst);
                    // This mode makes one output line from two source lines, so 480 lines leave
                    // 240. The height is halved only after the conversion, because the engine
                    // works on the smaller of the two heights and a halved dst would make it stop
                    // halfway down the source.
                    out.SetHeight(out.GetHeight() >> 1);
                    break;
                case cmLinearPacked:
                    if (deep)
                        m_engine.ConvertLinearPacked16(src, dst);
                    else
                        m_engine.ConvertLinearPacked8(src, dst);
                    out.SetHeight(out.GetHeight() >> 1);
                    break;
                default:
                    if (deep)
                        m_engine.ConvertToRGB16Packed(src, dst);
                    else if (format == ibpfRGB888Packed)
                        m_engine.ConvertToRGB888Packed(src, dst);
                    else
                        m_engine.ConvertToRGBx888Packed(src, dst);
                    break;
            }
            return &out;
        }
        case ibpfYUV422Packed: {
            CImage dst(out);
            m_engine.ConvertToYUV422Packed(src, dst, yuvSharpen);
            return &out;
        }
        case ibpfRGBx888Planar:
        case ibpfRGB888Planar: {
            // Packed interpolation needs two cells per row; narrower images take the linear packed rows.
            if (narrowPacked)
                mode = cmLinearPacked;
            // Planar output exists only for the two packed modes; any other raises, and the
            // message names the configured mode rather than the fallback.
            if (mode != cmPackedInterpolation && mode != cmLinearPacked)
                FailConversion(out, conversionMode);
            // Made even before dst is created, 481 to 480, because the engine places the planes by
            // half of dst.height.
            out.SetHeight(out.GetHeight() & ~1);
            CImage dst(out);
            if (mode == cmPackedInterpolation)
                m_engine.ConvertPackedPlanar(src, dst);
            else
                m_engine.ConvertLinearPackedPlanar(src, dst);
            // The final height is that of one plane, 480 to 240, and it is set before the default
            // layout is applied so that the layout can follow it.
            out.SetHeight(out.GetHeight() >> 1);
            out.ApplyDefaultLayout();
            return &out;
        }
        default:
            out.ReleaseBuffer();
            throw EInvalidOutputFormat(formatString("Invalid output format(%s) reached filter %s",
                                                    CImageLayout2D::GetPixelFormatAsString(format),
                                                    GetName().c_str()));
    }
}

}  // namespace kz
