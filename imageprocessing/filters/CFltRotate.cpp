/*
 * Rotates an image by angle about its centre into an output sized to the rotated picture, using
 * IPP's nearest-neighbour affine warp. GetOutputDimension and DoExecute take their size from the
 * same rotateGeometry, so a size asked for beforehand matches the installed buffer as long as
 * angle stays the same. DoExecute installs and clears the output, prepares one warp spec, then
 * warps the output in row blocks through WarpRows, with the primitive chosen by the format's
 * geometry layout. The blocks share the spec but each has its own slice of the work memory.
 */
#include "imageprocessing/filters/CFltRotate.h"

#include "driver/Buffer.h"
#include "driver/CDriver.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/GeometryFormats.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "platform/ipp/ippCore.h"
#include "platform/ipp/ippiGeometry.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kDoExecute = "kz::CFltRotate::DoExecute";
constexpr const char* kGetOutputDimension = "kz::CFltRotate::GetOutputDimension";
constexpr int kMinimumSide = 2;
constexpr int kRgbxChannels = 4;
constexpr int kPlanes = 3;

// Anything but ippStsNoErr raises, so IPP's positive warning codes end the filter just as its
// negative errors do.
void check(IppStatus status, const char* where, const char* primitive) {
    if (status != ippStsNoErr) {
        raiseInternalFilterExceptionWithCode(where, status, std::string("(") + primitive + ")");
    }
}

// The rotation about the image centre and the box that the rotated corner pixels span.
struct RotateGeometry {
    // The shifts turn a rotation about the origin into one about the image centre. bound[0] holds
    // the low x and y of the rotated box, bound[1] the high ones; either may be negative or
    // fractional.
    double xShift = 0, yShift = 0;
    double bound[2][2] = {};
    int width = 0, height = 0;
};

// Pixels in a span that includes both ends: 0 to 99 gives 100. The fraction is dropped before the
// 1 is added, so a span of 98.6 gives 99.
int extent(double low, double high) {
    return std::abs(static_cast<int32_t>(std::trunc(high - low))) + 1;
}

RotateGeometry rotateGeometry(int width, int height, double angle, const char* where) {
    RotateGeometry g;
    // Integer division puts the centre on a whole pixel: a width of 5 gives 2, a width of 4 also
    // 2.
    const double xc = width / 2, yc = height / 2;
    check(ippiGetRotateShift(xc, yc, angle, &g.xShift, &g.yShift), where, "ippiGetRotateShift");
    double coeffs[2][3];
    check(ippiGetRotateTransform(angle, g.xShift, g.yShift, coeffs), where, "ippiGetRotateTransform");
    check(ippiGetAffineBound({0, 0, width, height}, g.bound, coeffs), where, "ippiGetAffineBound");
    g.width = extent(g.bound[0][0], g.bound[1][0]);
    g.height = extent(g.bound[0][1], g.bound[1][1]);
    return g;
}

Ipp8u* allocate(size_t size) {
    // ippsMalloc_8u takes an int, so a larger size must be refused before the cast. Sixteen work
    // buffers of 200,000,000 bytes make 3,200,000,000, above the int limit of 2,147,483,647.
    if (size > size_t(std::numeric_limits<int>::max())) {
        raiseInternalFilterExceptionWithCode(kDoExecute, ippStsNoMemErr, "(ippsMalloc_8u)");
    }
    Ipp8u* memory = ippsMalloc_8u(int(size));
    if (memory == nullptr) {
        raiseInternalFilterExceptionWithCode(kDoExecute, ippStsNoMemErr, "(ippsMalloc_8u)");
    }
    return memory;
}

// The signature shared by IPP's nearest warps for sample type T, whatever the channel count, so
// that one run() serves them all.
template <class T>
using WarpFunction = IppStatus (*)(const T*, int, T*, int, IppiPoint, IppiSize, const IppiWarpSpec*, Ipp8u*);

// The warp of destination rows [first, first + count) of one image or plane.
struct WarpRows {
    const unsigned char* source;
    int sourceStep;
    unsigned char* destination;
    int destinationStep;
    int width;
    const IppiWarpSpec* spec;

    template <class T>
    void run(WarpFunction<T> warp, const char* name, size_t sourceOffset, size_t destinationOffset, int first,
             int count, Ipp8u* buffer) const {
        const T* from = reinterpret_cast<const T*>(source + sourceOffset);
        // Offsets and steps are in bytes and so are added before the cast to T. The destination
        // pointer moves to the block's first row, and {0, first} tells IPP where that row lies in
        // the whole output; both are needed. The source stays at its start because a rotated row
        // can draw on any source row.
        T* to = reinterpret_cast<T*>(destination + destinationOffset + ptrdiff_t(destinationStep) * first);
        check(warp(from, sourceStep, to, destinationStep, {0, first}, {width, count}, spec, buffer),
              kDoExecute, name);
    }
};

}  // namespace

unsigned char* getImageDataPointer(const CImageLayout2D& image) {
    return image.GetBuffer() ? image.GetBuffer()->GetAlignedPointer() : nullptr;
}

CFltRotate::CFltRotate() : CFltBase("Rotate", false) {
    for (int format : kGeometryFormats) {
        AddSupportedInputFormat(format);
    }
}

void CFltRotate::GetOutputDimension(const CImageLayout2D& image, int* width, int* height) const {
    // Either pointer may be null; with both null no geometry is computed.
    if (width == nullptr && height == nullptr) {
        return;
    }
    const RotateGeometry g = rotateGeometry(image.GetWidth(), image.GetHeight(), angle, kGetOutputDimension);
    if (width != nullptr) {
        *width = g.width;
    }
    if (height != nullptr) {
        *height = g.height;
    }
}

CImageLayout2D* CFltRotate::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) {
    const int width = image->GetWidth(), height = image->GetHeight();
    if (width < kMinimumSide || height < kMinimumSide) {
        raiseImageProcessingException("Rotation filter requires an input image with at least 2x2 pixels");
    }
    const RotateGeometry g = rotateGeometry(width, height, angle, kDoExecute);
    // The rotated box starts at the output's origin.
    double coeffs[2][3];
    // Subtracting the low corner changes only the translation: with a low x of -20.5 the x shift
    // grows by 20.5, and the leftmost point lands on column 0.
    check(ippiGetRotateTransform(angle, g.xShift - g.bound[0][0], g.yShift - g.bound[0][1], coeffs),
          kDoExecute, "ippiGetRotateTransform");

    const int format = image->GetFormat();
    SetOutputFormat(format);
    driver.InstallBuffer(request, OutputImageLink(), format, g.width, g.height, deleteWhenReleased, 0, 0, 0);
    CImageLayout2D* const out = OutputImageLink();
    try {
        unsigned char* const destination = getImageDataPointer(*out);
        if (destination != nullptr) {
            // Clears the whole buffer, including bytes the warp doesn't write, such as line
            // padding.
            std::memset(destination, 0, out->GetSize());
        }
        if (out != image) {
            out->Attributes() = image->Attributes();
        }
        const IppiSize sourceSize{width, height}, destinationSize{g.width, g.height};
        // Depths above 8 bits, such as 10 or 12, are held in 16-bit samples. The type given to the
        // spec has to agree with the primitive picked in the switch below.
        const IppDataType type = image->GetChannelBitDepth(0) <= 8 ? ipp8u : ipp16u;
        int specSize = 0, initSize = 0;
        check(ippiWarpAffineGetSize(sourceSize, destinationSize, type, coeffs, ippNearest, ippWarpForward,
                                    ippBorderConst, &specSize, &initSize),
              kDoExecute, "ippiWarpAffineGetSize");
        const IppBuffer specMemory(allocate(size_t(specSize)));
        IppiWarpSpec* const spec = reinterpret_cast<IppiWarpSpec*>(specMemory.get());
        // Packed RGBx goes through the four-channel primitive, so the spec is set up for 4 here
        // without asking GetChannelCount().
        const int channels = format == ibpfRGBx888Packed ? kRgbxChannels : image->GetChannelCount();
        const Ipp64f borderValue[kRgbxChannels] = {0.0, 0.0, 0.0, 0.0};
        // Output pixels that map outside the source take the zero border value. The
        // nearest-neighbour init needs no work memory, so initSize goes unused.
        check(ippiWarpAffineNearestInit(sourceSize, destinationSize, type, coeffs, ippWarpForward, channels,
                                        ippBorderConst, borderValue, 0, spec),
              kDoExecute, "ippiWarpAffineNearestInit");
        int bufferSize = 0;
        // Asked for the full output size, so one figure serves every block whatever its row count.
        check(ippiWarpGetBufferSize(spec, destinationSize, &bufferSize), kDoExecute, "ippiWarpGetBufferSize");

        // Each row block warps with a work buffer of its own.
        const ParallelBlockLayout blocks =
            getParallelBlockLayout(*getCachedProcessorCount(), g.width, g.height);
        const IppBuffer work(allocate(size_t(bufferSize) * size_t(blocks.blockCount)));
        const WarpRows rows{getImageDataPointer(*image),
                            image->GetLinePitch(0),
                            destination,
                            out->GetLinePitch(0),
                            g.width,
                            spec};
        const TGeometryLayout layout = geometryLayoutOf(format);
        runRowBlocks(blocks, [&](int32_t first, int32_t count) {
            // The division turns the first row into the block number: with 64 lines per block, row
            // 128 belongs to block 2 and its slice starts at 2 * bufferSize.
            Ipp8u* const buffer = work.get() + size_t(bufferSize) * size_t(first / blocks.linesPerBlock);
            switch (layout) {
                case TGeometryLayout::gl8uC1:
                    rows.run<Ipp8u>(ippiWarpAffineNearest_8u_C1R, "ippiWarpAffineNearest_8u_C1R", 0, 0, first,
                                    count, buffer);
                    break;
                case TGeometryLayout::gl16uC1:
                    rows.run<Ipp16u>(ippiWarpAffineNearest_16u_C1R, "ippiWarpAffineNearest_16u_C1R", 0, 0,
                                     first, count, buffer);
                    break;
                case TGeometryLayout::gl8uC4:
                    rows.run<Ipp8u>(ippiWarpAffineNearest_8u_C4R, "ippiWarpAffineNearest_8u_C4R", 0, 0, first,
                                    count, buffer);
                    break;
                case TGeometryLayout::gl8uPlanes:
                    // The fourth plane of RGBx888Planar keeps the zeros of the clear.
                    for (int plane = 0; plane < kPlanes; ++plane) {
                        // Planes are warped one after another as single-channel images, so they
                        // can reuse the block's buffer. The pitch of channel 0 serves each of
                        // them.
                        rows.run<Ipp8u>(ippiWarpAffineNearest_8u_C1R, "ippiWarpAffineNearest_8u_C1R",
                                        size_t(image->GetChannelOffset(plane)),
                                        size_t(out->GetChannelOffset(plane)), first, count, buffer);
                    }
                    break;
                case TGeometryLayout::gl8uC3:
                    rows.run<Ipp8u>(ippiWarpAffineNearest_8u_C3R, "ippiWarpAffineNearest_8u_C3R", 0, 0, first,
                                    count, buffer);
                    break;
                case TGeometryLayout::gl16uC3:
                    rows.run<Ipp16u>(ippiWarpAffineNearest_16u_C3R, "ippiWarpAffineNearest_16u_C3R", 0, 0,
                                     first, count, buffer);
                    break;
                case TGeometryLayout::glYuv422:
                case TGeometryLayout::glNone:
                    // These layouts have no warp here; they are rejected only when a block runs,
                    // with the output already installed.
                    throw EInvalidInputFormat(GetName());
            }
        });
    } catch (const EFilter&) {
        // On failure the output buffer is given back and the input keeps its own.
        out->ReleaseBuffer();
        throw;
    }
    // The warp reads the source until the last block is done, so the input is released only here.
    image->ReleaseBuffer();
    return out;
}

}  // namespace kz
