// Basic types, enumerations and status codes of the imaging primitives kit.
//
// Every value the filters pass or test lives here and nowhere else.
#pragma once

#include <cstdint>

using Ipp8u = std::uint8_t;
using Ipp16u = std::uint16_t;
using Ipp16s = std::int16_t;
using Ipp32u = std::uint32_t;
using Ipp32s = std::int32_t;
using Ipp64s = std::int64_t;
using Ipp32f = float;
using Ipp64f = double;

struct IppiSize {
    int width;
    int height;
};

struct IppiPoint {
    int x;
    int y;
};

struct IppiRect {
    int x;
    int y;
    int width;
    int height;
};

// Status of every primitive: 0 is success, negative values are errors. Callers treat anything but
// ippStsNoErr as a failure.
using IppStatus = int;

inline constexpr IppStatus ippStsNoErr = 0;
inline constexpr IppStatus ippStsBadArgErr = -5;          // an enumeration or order value out of range
inline constexpr IppStatus ippStsSizeErr = -6;            // a width or height that is not positive
inline constexpr IppStatus ippStsNullPtrErr = -8;         // a null pointer
inline constexpr IppStatus ippStsNoMemErr = -9;           // the kit's allocator gave no memory
inline constexpr IppStatus ippStsDataTypeErr = -12;       // a data type the primitive does not handle
inline constexpr IppStatus ippStsScaleRangeErr = -13;     // a scale factor outside -31..31
inline constexpr IppStatus ippStsStepErr = -16;           // a line step that is not positive
inline constexpr IppStatus ippStsMirrorFlipErr = -21;     // an axis that is not one of IppiAxis
inline constexpr IppStatus ippStsInterpolationErr = -22;  // an interpolation the primitive does not offer
inline constexpr IppStatus ippStsCoeffErr = -30;          // degenerate transform coefficients
inline constexpr IppStatus ippStsMaskSizeErr = -33;       // a mask size the filter does not offer
inline constexpr IppStatus ippStsNumChannelsErr = -53;    // a channel layout the primitive does not handle
inline constexpr IppStatus ippStsChannelOrderErr = -60;   // a channel order entry out of range
inline constexpr IppStatus ippStsContextMatchErr = -17;   // a spec object made for another primitive
inline constexpr IppStatus ippStsLUTNofLevelsErr = -106;  // LUT levels: fewer than 2, or not strictly ascending
inline constexpr IppStatus ippStsBorderErr = -225;        // a border type the primitive does not offer

enum IppiAxis : int {
    ippAxsHorizontal = 0,  // rows are reversed (top-down flip)
    ippAxsVertical = 1,    // columns are reversed (left-right flip)
    ippAxsBoth = 2,
};

enum IppDataType : int {
    ippUndef = -1,
    ipp8u = 1,
    ipp16u = 5,
    ipp16s = 6,
    ipp32f = 13,
};

enum IppChannels : int {
    ippC0 = 0,
    ippC1 = 1,
    ippC2 = 2,
    ippC3 = 3,
    ippC4 = 4,
    ippAC4 = 9,  // four samples per pixel, the fourth neither read nor written
};

enum IppiInterpolationType : int {
    ippNearest = 1,
    ippLinear = 2,
    ippCubic = 6,
};

enum IppiBorderType : int {
    ippBorderConst = 0,
    ippBorderRepl = 1,
};

enum IppiMaskSize : int {
    ippMskSize3x3 = 33,
};

enum IppiWarpDirection : int {
    ippWarpForward = 0,
    ippWarpBackward = 1,
};

// Colour of the first two pixels of the first two rows of a Bayer mosaic.
enum IppiBayerGrid : int {
    ippiBayerBGGR = 0,
    ippiBayerRGGB = 1,
    ippiBayerGBRG = 2,
    ippiBayerGRBG = 3,
};
