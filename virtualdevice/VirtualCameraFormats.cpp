/*
 * Maps between pixel formats, test modes and channel depths with three stateless switches.
 * TestModeFromPixelFormat turns a requested format into a mode and depth, DeliveredPixelFormat
 * derives the format of the delivered image from a mode and depth, and OutputColorModel sorts the
 * modes into colour models. Values that a switch does not list fall into its default and raise no
 * error, so a new format or mode has to be considered in each of the three.
 */
#include "virtualdevice/VirtualCameraFormats.h"

#include "driver/PixelFormat.h"
#include "virtualdevice/TestPatternGenerator.h"

namespace kz {

using namespace kzKESTO::acquire;

namespace {

// Compared for equality only, so any other parity value, even one outside 0 to 3, counts as a
// mosaic.
constexpr int kNoMosaic = -1;
// File depths that select a colour format for the image directory mode; other depths are delivered
// as Mono8.
constexpr int kFileBitsRGB = 24;
constexpr int kFileBitsRGBx = 32;

// These numbers are returned to the callers of OutputColorModel, so changing one changes the
// interface.
constexpr int kColorModelMono = 1;
constexpr int kColorModelBayer = 2;
constexpr int kColorModelRGB = 4;
constexpr int kColorModelYUV = 5;

// Chooses between the 8-bit and the 10-bit variant of a packed YUV format. Depths 12, 14 and 16
// also select the 10-bit variant, while an unlisted depth selects the 8-bit one.
bool isWide(int channelBitDepth) {
    return channelBitDepth == 10 || channelBitDepth == 12 || channelBitDepth == 14 || channelBitDepth == 16;
}

}  // namespace

// The two references are written together or not at all, so the caller must give them valid values
// beforehand.
void TestModeFromPixelFormat(int pixelFormat, int bayerMosaicParity, int& testMode, int& channelBitDepth) {
    const bool mosaic = bayerMosaicParity != kNoMosaic;
    // Captures the outputs by reference, which keeps mode and depth a matching pair in every case
    // below.
    auto set = [&](int mode, int depth) {
        testMode = mode;
        channelBitDepth = depth;
    };
    switch (pixelFormat) {
        // Raw stays a mono ramp even with a mosaic; the parity matters just for Mono8 to Mono16
        // and the packed 12-bit formats.
        case ibpfRaw: set(tmMovingMonoRamp, 8); break;
        case ibpfMono8: set(mosaic ? tmMovingBayerDataRamp : tmMovingMonoRamp, 8); break;
        // With parity 1 this gives the Bayer ramp at depth 10, with parity -1 the mono ramp at
        // depth 10.
        case ibpfMono10: set(mosaic ? tmMovingBayerDataRamp : tmMovingMonoRamp, 10); break;
        case ibpfMono12: set(mosaic ? tmMovingBayerDataRamp : tmMovingMonoRamp, 12); break;
        case ibpfMono14: set(mosaic ? tmMovingBayerDataRamp : tmMovingMonoRamp, 14); break;
        case ibpfMono16: set(mosaic ? tmMovingBayerDataRamp : tmMovingMonoRamp, 16); break;
        case ibpfMono32: set(tmMovingMonoRamp, 32); break;
        case ibpfRGBx888Packed: set(tmMovingRGBx888PackedImage, 8); break;
        // The 8-bit and 10-bit variants share one mode and differ in depth alone, which is why
        // DeliveredPixelFormat needs the depth to tell them apart again.
        case ibpfYUV422Packed: set(tmMovingYUV422PackedRamp, 8); break;
        case ibpfYUV422_10Packed: set(tmMovingYUV422PackedRamp, 10); break;
        case ibpfRGBx888Planar: set(tmMovingRGBx888PlanarImage, 8); break;
        case ibpfRGB888Packed: set(tmMovingRGB888PackedImage, 8); break;
        case ibpfYUV422Planar: set(tmMovingYUV422PlanarRamp, 8); break;
        // The RGB formats from here to 16 bits have a mode per depth, so the way back does not
        // look at the depth.
        case ibpfRGB101010Packed: set(tmMovingRGB101010PackedImage, 10); break;
        case ibpfRGB121212Packed: set(tmMovingRGB121212PackedImage, 12); break;
        case ibpfRGB141414Packed: set(tmMovingRGB141414PackedImage, 14); break;
        case ibpfRGB161616Packed: set(tmMovingRGB161616PackedImage, 16); break;
        case ibpfYUV422_UYVYPacked: set(tmMovingYUV422_UYVYPackedRamp, 8); break;
        case ibpfYUV422_UYVY_10Packed: set(tmMovingYUV422_UYVYPackedRamp, 10); break;
        // The two packed layouts have separate modes, as a depth of 12 could not distinguish them
        // from each other or from Mono12.
        case ibpfMono12Packed_V2:
            set(mosaic ? tmHorizontalBayer12Packed_V2Ramp : tmHorizontalMono12Packed_V2Ramp, 12);
            break;
        case ibpfMono12Packed_V1:
            set(mosaic ? tmHorizontalBayer12Packed_V1Ramp : tmHorizontalMono12Packed_V1Ramp, 12);
            break;
        case ibpfBGR888Packed: set(tmMovingBGR888PackedImage, 8); break;
        case ibpfBGR101010Packed_V2: set(tmMovingBGRPacked_V2Ramp, 10); break;
        case ibpfYUV444_UYVPacked: set(tmMovingYUV444_UYVPackedRamp, 8); break;
        case ibpfYUV444_UYV_10Packed: set(tmMovingYUV444_UYVPackedRamp, 10); break;
        case ibpfYUV444Packed: set(tmMovingYUV444PackedRamp, 8); break;
        case ibpfYUV444_10Packed: set(tmMovingYUV444PackedRamp, 10); break;
        case ibpfYUV411_UYYVYY_Packed: set(tmMovingYUV411_UYYVYYPackedRamp, 8); break;
        case ibpfRGB888Planar: set(tmMovingRGB888PlanarImage, 8); break;
        default: break;
    }
}

// The mode decides first. The depth counts for the packed YUV modes with two variants and for
// modes without a case of their own, and raw counts just in the innermost default.
int DeliveredPixelFormat(int testMode, int channelBitDepth, bool raw, int fileBitsPerPixel) {
    const bool wide = isWide(channelBitDepth);
    switch (testMode) {
        case tmMovingRGBx888PackedImage: return ibpfRGBx888Packed;
        case tmMovingRGB888PackedImage:
        case tmHotAndColdPixelTestImageRGB888Packed: return ibpfRGB888Packed;
        case tmMovingRGBx888PlanarImage: return ibpfRGBx888Planar;
        case tmMovingYUV422PackedRamp: return wide ? ibpfYUV422_10Packed : ibpfYUV422Packed;
        case tmMovingYUV422PlanarRamp: return ibpfYUV422Planar;
        case tmMovingRGB101010PackedImage: return ibpfRGB101010Packed;
        case tmMovingRGB121212PackedImage: return ibpfRGB121212Packed;
        case tmMovingRGB141414PackedImage: return ibpfRGB141414Packed;
        case tmMovingRGB161616PackedImage: return ibpfRGB161616Packed;
        // The file's bits per pixel decide here and the channel depth is ignored: 24 and 32 give
        // the colour formats, 8 gives Mono8.
        case tmImageDirectory:
            return fileBitsPerPixel == kFileBitsRGB    ? ibpfRGB888Packed
                   : fileBitsPerPixel == kFileBitsRGBx ? ibpfRGBx888Packed
                                                       : ibpfMono8;
        // Mosaic images are delivered in a mono format whatever the channel depth; that they hold
        // a mosaic shows in OutputColorModel instead.
        case tmLeakyPixelTestImageMono8Bayer:
        case tmHotAndColdPixelTestImageBayer: return ibpfMono8;
        case tmMovingYUV422_UYVYPackedRamp: return wide ? ibpfYUV422_UYVY_10Packed : ibpfYUV422_UYVYPacked;
        case tmHorizontalMono12Packed_V2Ramp:
        case tmHorizontalBayer12Packed_V2Ramp: return ibpfMono12Packed_V2;
        case tmMovingBGR888PackedImage: return ibpfBGR888Packed;
        case tmMovingYUV444PackedRamp: return wide ? ibpfYUV444_10Packed : ibpfYUV444Packed;
        case tmMovingYUV444_UYVPackedRamp: return wide ? ibpfYUV444_UYV_10Packed : ibpfYUV444_UYVPacked;
        case tmMovingBGRPacked_V2Ramp: return ibpfBGR101010Packed_V2;
        case tmHorizontalMono12Packed_V1Ramp:
        case tmHorizontalBayer12Packed_V1Ramp: return ibpfMono12Packed_V1;
        case tmMovingYUV411_UYYVYYPackedRamp: return ibpfYUV411_UYYVYY_Packed;
        case tmMovingRGB888PlanarImage: return ibpfRGB888Planar;
        // The mono and Bayer ramps end up here, so a Bayer ramp at depth 12 is delivered as
        // Mono12. An unknown mode takes the same path.
        default:
            switch (channelBitDepth) {
                case 10: return ibpfMono10;
                case 12: return ibpfMono12;
                case 14: return ibpfMono14;
                case 16: return ibpfMono16;
                // Raw makes a difference for the depths not listed above, such as 8; at 10, 12, 14
                // and 16 bits it has no effect.
                default: return raw ? ibpfRaw : ibpfMono8;
            }
    }
}

// The mode alone fixes the model, except for the image directory, whose files may or may not be
// meant as a mosaic.
int OutputColorModel(int testMode, int bayerMosaicParity) {
    switch (testMode) {
        case tmMovingRGBx888PackedImage:
        case tmMovingRGB888PackedImage:
        case tmMovingRGBx888PlanarImage:
        case tmMovingRGB101010PackedImage:
        case tmMovingRGB121212PackedImage:
        case tmMovingRGB141414PackedImage:
        case tmMovingRGB161616PackedImage:
        case tmMovingBGR888PackedImage:
        case tmMovingBGRPacked_V2Ramp:
        case tmMovingRGB888PlanarImage:
        case tmHotAndColdPixelTestImageRGB888Packed:
            return kColorModelRGB;
        case tmMovingYUV422PackedRamp:
        case tmMovingYUV422PlanarRamp:
        case tmMovingYUV422_UYVYPackedRamp:
        case tmMovingYUV444PackedRamp:
        case tmMovingYUV444_UYVPackedRamp:
            return kColorModelYUV;
        // Listed by mode and not by parity, so these report Bayer even when the caller passes -1.
        case tmMovingBayerDataRamp:
        case tmBayerWhiteBalanceTestImage:
        case tmLeakyPixelTestImageMono8Bayer:
        case tmHorizontalBayer12Packed_V1Ramp:
        case tmHorizontalBayer12Packed_V2Ramp:
        case tmHotAndColdPixelTestImageBayer:
            return kColorModelBayer;
        case tmImageDirectory:
            return bayerMosaicParity == kNoMosaic ? kColorModelMono : kColorModelBayer;
        // A mode not listed counts as mono, so a new colour or mosaic mode needs a case above.
        default:
            return kColorModelMono;
    }
}

}  // namespace kz
