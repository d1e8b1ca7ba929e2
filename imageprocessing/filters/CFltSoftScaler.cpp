/*
 * Resizes an image, or an area of it, to a set destination size in the image's own pixel format.
 * The setters only store values in FltSoftScalerImpl; DoExecute turns them into a source size and
 * byte offset, has the spec and buffers prepared for the pixel layout, and runs the rows block by
 * block through ResizeRows. That order is required, because the preparation also works out the row
 * blocks and their work buffer shares. When a kit call fails, DoExecute undoes its in-place byte
 * swap of the input, releases the output buffer and rethrows.
 */
#include "imageprocessing/filters/CFltSoftScaler.h"

#include "driver/CDriver.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "imageprocessing/filters/CFltRotate.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/GeometryFormats.h"
#include "platform/ipp/ippiArithmetic.h"
#include "platform/ipp/ippiCopy.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kDoExecute = "kz::CFltSoftScaler::DoExecute";
constexpr const char* kAllocate = "kz::FltSoftScalerImpl::allocateExternalResizeBuffer";
constexpr const char* kAllocateYuv = "kz::FltSoftScalerImpl::allocateExternalResizeBufferYUV422";
// An area taken from the image is never cut below this many columns or rows.
constexpr int kAoiMinimum = 4;
constexpr int kPlanes = 3;
constexpr int kRgbxChannels = 4;
// U Y V Y becomes Y U Y V, and back.
constexpr int kUyvyToYuyv[4] = {1, 0, 3, 2};
// The cubic filter's B and C: both 1, not the Catmull-Rom pair.
constexpr Ipp32f kCubicB = 1.0f, kCubicC = 1.0f;

void check(IppStatus status, const char* where, const char* primitive) {
    if (status != ippStsNoErr) {
        raiseInternalFilterExceptionWithCode(where, status, std::string("(") + primitive + ")");
    }
}

template <class T>
using NearestFunction = IppStatus (*)(const T*, Ipp32s, T*, Ipp32s, IppiPoint, IppiSize,
                                      const IppiResizeSpec_32f*, Ipp8u*);
template <class T>
using FilterFunction = IppStatus (*)(const T*, Ipp32s, T*, Ipp32s, IppiPoint, IppiSize, IppiBorderType,
                                     const T*, const IppiResizeSpec_32f*, Ipp8u*);

// The three resize functions of one data type and channel layout, with their names.
template <class T>
struct ResizeFamily {
    NearestFunction<T> nearest;
    const char* nearestName;
    FilterFunction<T> linear;
    const char* linearName;
    FilterFunction<T> cubic;
    const char* cubicName;
};

// Pastes type and channels into the kit's function names and spells the same names as text for
// error messages: 8u and C1 give ippiResizeNearest_8u_C1R and its string, so pointer and name
// cannot drift apart.
#define KZ_RESIZE_FAMILY(type, channels)                                                          \
    {                                                                                             \
        ippiResizeNearest_##type##_##channels##R, "ippiResizeNearest_" #type "_" #channels "R",   \
            ippiResizeLinear_##type##_##channels##R, "ippiResizeLinear_" #type "_" #channels "R", \
            ippiResizeCubic_##type##_##channels##R, "ippiResizeCubic_" #type "_" #channels "R"    \
    }

constexpr ResizeFamily<Ipp8u> k8uC1 = KZ_RESIZE_FAMILY(8u, C1);
constexpr ResizeFamily<Ipp8u> k8uC3 = KZ_RESIZE_FAMILY(8u, C3);
constexpr ResizeFamily<Ipp8u> k8uC4 = KZ_RESIZE_FAMILY(8u, C4);
constexpr ResizeFamily<Ipp16u> k16uC1 = KZ_RESIZE_FAMILY(16u, C1);
constexpr ResizeFamily<Ipp16u> k16uC3 = KZ_RESIZE_FAMILY(16u, C3);

#undef KZ_RESIZE_FAMILY

// The caller owns the block, which comes from the kit's allocator and has to go back through
// ippsFree.
Ipp8u* allocate(int size, const char* where) {
    Ipp8u* memory = ippsMalloc_8u(size);
    if (memory == nullptr) {
        raiseInternalFilterExceptionWithCode(where, ippStsNoMemErr, "(ippsMalloc_8u)");
    }
    return memory;
}

bool isPlanar(int format) {
    return format == ibpfRGB888Planar || format == ibpfRGBx888Planar;
}

// The rows [first, first + count) of the destination from the whole source.
struct ResizeRows {
    const FltSoftScalerImpl& impl;
    int sourceStep;
    int destinationStep;

    template <class T>
    void run(const ResizeFamily<T>& family, const unsigned char* source, unsigned char* destination,
             int first, int count) const {
        const T* from = reinterpret_cast<const T*>(source);
        // Steps are in bytes, so the row offset is added before the cast to T, and in ptrdiff_t so
        // that the product is not computed in int. With a step of 2048, row 120 starts 245760
        // bytes in.
        T* to = reinterpret_cast<T*>(destination + ptrdiff_t(destinationStep) * first);
        const IppiPoint offset{0, first};
        const IppiSize size{impl.destination.width, count};
        Ipp8u* const work = impl.workFor(first);
        if (impl.interpolation == ippLinear) {
            check(family.linear(from, sourceStep, to, destinationStep, offset, size, ippBorderRepl, nullptr,
                                impl.spec(), work),
                  kDoExecute, family.linearName);
        } else if (impl.interpolation == ippCubic) {
            check(family.cubic(from, sourceStep, to, destinationStep, offset, size, ippBorderRepl, nullptr,
                               impl.spec(), work),
                  kDoExecute, family.cubicName);
        } else {
            // Taken for ippNearest, like the last branch of allocateExternalResizeBuffer. The two
            // chains must stay in step, since the spec has to be initialised for the function that
            // reads it here.
            check(family.nearest(from, sourceStep, to, destinationStep, offset, size, impl.spec(), work),
                  kDoExecute, family.nearestName);
        }
    }

    // Needs allocateExternalResizeBufferYUV422 to have been the last preparation, because spec()
    // and yuvSpec() are two views of one memory block.
    void runYuv(const unsigned char* source, unsigned char* destination, int first, int count) const {
        unsigned char* to = destination + ptrdiff_t(destinationStep) * first;
        const IppiPoint offset{0, first};
        const IppiSize size{impl.destination.width, count};
        Ipp8u* const work = impl.workFor(first);
        if (impl.interpolation == ippNearest) {
            check(ippiResizeYUV422Nearest_8u_C2R(source, sourceStep, to, destinationStep, offset, size,
                                                 impl.yuvSpec(), work),
                  kDoExecute, "ippiResizeYUV422Nearest_8u_C2R");
        } else {
            // The kit's YUV 4:2:2 resize has no cubic form: cubic is linear here.
            check(ippiResizeYUV422Linear_8u_C2R(source, sourceStep, to, destinationStep, offset, size,
                                                ippBorderRepl, nullptr, impl.yuvSpec(), work),
                  kDoExecute, "ippiResizeYUV422Linear_8u_C2R");
        }
    }

    // Cubic interpolation overshoots: samples above the format's range are cut back to its maximum.
    void clamp(unsigned char* destination, int first, int count, int channels, int maxValue) const {
        // Matters where a format uses only part of its 16-bit words: with a maximum of 4095, a
        // sample of 4200 becomes 4095. It works in place on one block's rows, so it has to follow
        // that block's resize.
        Ipp16u* to = reinterpret_cast<Ipp16u*>(destination + ptrdiff_t(destinationStep) * first);
        const IppiSize size{impl.destination.width, count};
        const Ipp16u limit = Ipp16u(maxValue);
        if (channels == 1) {
            check(ippiThreshold_GT_16u_C1IR(to, destinationStep, size, limit), kDoExecute,
                  "ippiThreshold_GT_16u_C1IR");
        } else {
            const Ipp16u limits[3] = {limit, limit, limit};
            check(ippiThreshold_GT_16u_C3IR(to, destinationStep, size, limits), kDoExecute,
                  "ippiThreshold_GT_16u_C3IR");
        }
    }
};

// Each group of four bytes holds two pixels, so a width of 640 gives 320 groups; the last column
// of an odd width belongs to no group and is left alone. The permutation is its own inverse, so a
// second call restores the data.
void swapUyvy(unsigned char* data, int step, int width, int height, const char* where) {
    check(ippiSwapChannels_8u_C4IR(data, step, {width / 2, height}, kUyvyToYuyv), where,
          "ippiSwapChannels_8u_C4IR");
}

}  // namespace

// ---------------------------------------------------------------- the kit's buffers

void FltSoftScalerImpl::keep(IppBuffer& buffer, int& storedSize, int size, bool force) {
    if (buffer && size == storedSize && !force) {
        return;
    }
    // The old block is freed first, so the two never exist together. The size is zeroed before
    // allocating, so a raise leaves an empty buffer of size 0 that the next call cannot take for a
    // usable one.
    buffer.reset();
    storedSize = 0;
    buffer.reset(allocate(size, kAllocate));
    storedSize = size;
}

void FltSoftScalerImpl::keepWork(int shareSize) {
    m_blocks = getParallelBlockLayout(*getCachedProcessorCount(), destination.width, destination.height);
    // The product is formed in size_t because ippsMalloc_8u takes an int: 8 blocks of 300000000
    // bytes make 2400000000, above the int maximum of 2147483647, and raise.
    const size_t total = size_t(shareSize) * size_t(m_blocks.blockCount);
    if (total > size_t(std::numeric_limits<int>::max())) {
        raiseInternalFilterExceptionWithCode(kAllocate, ippStsNoMemErr, "(ippsMalloc_8u)");
    }
    keep(m_work, m_workSize, int(total), false);
    // Updated even when the buffer is kept: 4 shares of 200 bytes and 8 of 100 both need 800, yet
    // workFor has to step differently.
    m_workShare = shareSize;
}

Ipp8u* FltSoftScalerImpl::workFor(int32_t firstLine) const {
    return m_work.get() + size_t(m_workShare) * size_t(firstLine / m_blocks.linesPerBlock);
}

// Gets the spec and init sizes, secures both blocks, initialises the spec and only then asks for
// the work buffer size, which the kit derives from the initialised spec. That size is asked for
// the whole destination, and each row block gets a share of it.
void FltSoftScalerImpl::allocateExternalResizeBuffer(GetSizeFunction getSize, InitFunction nearestInit,
                                                     InitFunction linearInit, CubicInitFunction cubicInit,
                                                     GetBufferSizeFunction getBufferSize, int channels) {
    int specSize = 0, initSize = 0;
    check(getSize(source, destination, IppiInterpolationType(interpolation), 0, &specSize, &initSize),
          kAllocate, "pGetSize");
    // Worked out before the keep calls, which overwrite the stored sizes; a change in either size
    // replaces both blocks.
    const bool changed = specSize != m_specSize || initSize != m_initSize;
    keep(m_init, m_initSize, initSize, changed);
    keep(m_spec, m_specSize, specSize, changed);
    // Runs for a reused block too, since the image or destination size may differ while the spec's
    // size stays the same. Only the cubic setup uses m_init.
    if (interpolation == ippLinear) {
        check(linearInit(source, destination, spec()), kAllocate, "pLinearInit");
    } else if (interpolation == ippCubic) {
        check(cubicInit(source, destination, kCubicB, kCubicC, spec(), m_init.get()), kAllocate,
              "pCubicInit");
    } else {
        check(nearestInit(source, destination, spec()), kAllocate, "pNearestInit");
    }
    int bufferSize = 0;
    check(getBufferSize(spec(), destination, Ipp32u(channels), &bufferSize), kAllocate, "pGetBufferSize");
    keepWork(bufferSize);
}

// The spec depends on the sample type alone; the channel count goes only into the work buffer
// size.
void FltSoftScalerImpl::allocateExternalResizeBuffer8u(int channels) {
    allocateExternalResizeBuffer(ippiResizeGetSize_8u, ippiResizeNearestInit_8u, ippiResizeLinearInit_8u,
                                 ippiResizeCubicInit_8u, ippiResizeGetBufferSize_8u, channels);
}

void FltSoftScalerImpl::allocateExternalResizeBuffer16u(int channels) {
    allocateExternalResizeBuffer(ippiResizeGetSize_16u, ippiResizeNearestInit_16u, ippiResizeLinearInit_16u,
                                 ippiResizeCubicInit_16u, ippiResizeGetBufferSize_16u, channels);
}

void FltSoftScalerImpl::allocateExternalResizeBufferYUV422() {
    int specSize = 0, initSize = 0;
    check(ippiResizeYUV422GetSize(source, destination, IppiInterpolationType(interpolation), 0, &specSize,
                                  &initSize),
          kAllocateYuv, "ippiResizeYUV422GetSize");
    const bool changed = specSize != m_specSize || initSize != m_initSize;
    keep(m_init, m_initSize, initSize, changed);
    keep(m_spec, m_specSize, specSize, changed);
    // Cubic is set up as linear here because runYuv resizes it with the linear function.
    if (interpolation == ippLinear || interpolation == ippCubic) {
        check(ippiResizeYUV422LinearInit(source, destination, yuvSpec()), kAllocateYuv,
              "ippiResizeYUV422LinearInit");
    } else {
        check(ippiResizeYUV422NearestInit(source, destination, yuvSpec()), kAllocateYuv,
              "ippiResizeYUV422NearestInit");
    }
    int bufferSize = 0;
    check(ippiResizeYUV422GetBufSize(yuvSpec(), destination, &bufferSize), kAllocateYuv,
          "ippiResizeYUV422GetBufSize");
    keepWork(bufferSize);
}

// ---------------------------------------------------------------- the filter

CFltSoftScaler::CFltSoftScaler()
    : CFltBase("SoftScaler", false), m_impl(std::make_unique<FltSoftScalerImpl>()) {
    for (size_t i = 0; i < kGeometryFormats.size(); ++i) {
        // Slots the YUV 4:2:2 pair in ahead of the table entry at this index; an index at or past
        // the table's size would leave the pair out.
        if (i == kGeometryFormatsBeforeYuv422) {
            AddSupportedInputFormat(ibpfYUV422Packed);
            AddSupportedInputFormat(ibpfYUV422_UYVYPacked);
        }
        AddSupportedInputFormat(kGeometryFormats[i]);
    }
}

CFltSoftScaler::~CFltSoftScaler() = default;

void CFltSoftScaler::GetDestinationSize(int* width, int* height) const {
    if (width != nullptr) {
        *width = m_impl->destination.width;
    }
    if (height != nullptr) {
        *height = m_impl->destination.height;
    }
}

void CFltSoftScaler::SetDestinationSize(int width, int height) {
    m_impl->destination = {width, height};
}

// Stores one of three kit codes, which lets the resize code treat whatever is neither linear nor
// cubic as nearest.
void CFltSoftScaler::SetInterpolationMode(int mode) {
    switch (mode) {
        case imNearestNeighbor:
            m_impl->interpolation = ippNearest;
            break;
        case imLinear:
            m_impl->interpolation = ippLinear;
            break;
        case imCubic:
            m_impl->interpolation = ippCubic;
            break;
        default:
            break;
    }
}

// Kept as given, without checking it against an image. DoExecute fits the area to each image
// through aoiAxis, so one setting can serve images of different sizes, and it uses the area only
// while aoiEnable is not 0.
void CFltSoftScaler::SetAoi(int x, int y, int width, int height) {
    m_impl->aoiX = x;
    m_impl->aoiY = y;
    m_impl->aoiWidth = width;
    m_impl->aoiHeight = height;
}

// Returns the area as it was set, not as cut for an image. Unlike in GetDestinationSize, all four
// pointers must be valid.
void CFltSoftScaler::GetAoi(int* x, int* y, int* width, int* height) const {
    *x = m_impl->aoiX;
    *y = m_impl->aoiY;
    *width = m_impl->aoiWidth;
    *height = m_impl->aoiHeight;
}

void CFltSoftScaler::SetAoiEnable(int enable) {
    m_impl->aoiEnable = enable;
}

namespace {

// One axis of the area taken from the image: its length and where it starts. An area that reaches past the
// image is cut at the edge, never below kAoiMinimum; a start in the last kAoiMinimum - 1 pixels moves back.
// Whatever the area, the part taken lies inside the image, also for an image shorter than kAoiMinimum.
void aoiAxis(int start, int length, int imageLength, int& taken, int& from) {
    // The 64-bit sum keeps start + length from overflowing. On a 640-pixel axis, start 600 with
    // length 100 takes 40 pixels from 600, and start 638 with length 10 takes 4 from 636. A length
    // that fits is used as given, even below kAoiMinimum.
    taken = int64_t(start) + length <= imageLength ? length : std::max(imageLength - start, kAoiMinimum);
    from = start < imageLength - (kAoiMinimum - 1) ? start : imageLength - kAoiMinimum;
    // A negative start, or an axis shorter than kAoiMinimum, begins at 0, and the next line trims
    // the length to match: on an axis of 3, start 0 with length 10 first gives 4, then 3.
    from = std::max(from, 0);
    taken = std::min(taken, imageLength - from);
}

}  // namespace

CImageLayout2D* CFltSoftScaler::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) {
    FltSoftScalerImpl& impl = *m_impl;
    const int format = image->GetFormat();
    // The scaler keeps the format; a destination laid out for another one would be too small for the rows.
    if (GetOutputFormat() != format) {
        SetOutputFormat(format);
    }
    driver.InstallBuffer(request, OutputImageLink(), format, impl.destination.width, impl.destination.height,
                         deleteWhenReleased, 0, 0, 0);
    CImageLayout2D* const out = OutputImageLink();
    out->Attributes() = image->Attributes();

    const int width = image->GetWidth(), height = image->GetHeight();
    const int sourceStep = image->GetLinePitch(0);
    unsigned char* source = getImageDataPointer(*image);
    // Set anew for each image. With an area enabled, aoiAxis writes the cut lengths straight into
    // impl.source, which the preparation step reads as the source size.
    impl.source = {width, height};
    size_t offset = 0;
    if (impl.aoiEnable != 0) {
        int x = 0, y = 0;
        aoiAxis(impl.aoiX, impl.aoiWidth, width, impl.source.width, x);
        aoiAxis(impl.aoiY, impl.aoiHeight, height, impl.source.height, y);
        const int bytesPerPixel = isPlanar(format) ? 1 : image->GetBytesPerPixel();
        // In bytes: x 10 and y 2 in an RGBx image with a step of 2560 give 40 + 5120 = 5160. For
        // planar images the same offset is added to each plane's own, which relies on the planes
        // sharing the first one's pitch.
        offset = size_t(x) * size_t(bytesPerPixel) + size_t(y) * size_t(sourceStep);
    }
    bool swapped = false;
    try {
        unsigned char* const destination = getImageDataPointer(*out);
        const ResizeRows rows{impl, sourceStep, out->GetLinePitch(0)};
        const bool cubic = impl.interpolation == ippCubic;
        const int maxValue = image->GetMaxPixelValue();
        // Reads the block layout that keepWork computes, so each case must call its allocate
        // method before run. A body writes only its own destination rows and its own work share.
        const auto run = [&](auto&& body) {
            runRowBlocks(impl.blocks(), [&](int32_t first, int32_t count) { body(first, count); });
        };
        switch (geometryLayoutOf(format)) {
            case TGeometryLayout::gl8uC1:
                impl.allocateExternalResizeBuffer8u(1);
                run([&](int first, int count) {
                    rows.run(k8uC1, source + offset, destination, first, count);
                });
                break;
            case TGeometryLayout::gl16uC1:
                impl.allocateExternalResizeBuffer16u(1);
                run([&](int first, int count) {
                    rows.run(k16uC1, source + offset, destination, first, count);
                    // A full 16-bit format needs no cut, since a sample cannot exceed what its
                    // type holds.
                    if (cubic && format != ibpfMono16) {
                        rows.clamp(destination, first, count, 1, maxValue);
                    }
                });
                break;
            case TGeometryLayout::gl8uC4:
                impl.allocateExternalResizeBuffer8u(kRgbxChannels);
                run([&](int first, int count) {
                    rows.run(k8uC4, source + offset, destination, first, count);
                });
                break;
            case TGeometryLayout::gl8uPlanes:
                // The fourth plane of RGBx888Planar is not scaled.
                impl.allocateExternalResizeBuffer8u(1);
                run([&](int first, int count) {
                    // One spec and one work share serve all three planes, because they have the
                    // same size and are resized one after another within a block.
                    for (int plane = 0; plane < kPlanes; ++plane) {
                        rows.run(k8uC1, source + image->GetChannelOffset(plane) + offset,
                                 destination + out->GetChannelOffset(plane), first, count);
                    }
                });
                break;
            case TGeometryLayout::gl8uC3:
                impl.allocateExternalResizeBuffer8u(kPlanes);
                run([&](int first, int count) {
                    rows.run(k8uC3, source + offset, destination, first, count);
                });
                break;
            case TGeometryLayout::gl16uC3:
                impl.allocateExternalResizeBuffer16u(kPlanes);
                run([&](int first, int count) {
                    rows.run(k16uC3, source + offset, destination, first, count);
                    if (cubic && format != ibpfRGB161616Packed) {
                        rows.clamp(destination, first, count, kPlanes, maxValue);
                    }
                });
                break;
            case TGeometryLayout::glYuv422:
                // Whole pixel pairs from the image's first pixel: the area's size applies, its offset does
                // not.
                impl.allocateExternalResizeBufferYUV422();
                if (format == ibpfYUV422_UYVYPacked) {
                    // The kit's resize works on Y U Y V, so the input is swapped in place, over
                    // the full image whatever the area, and the result is swapped back after the
                    // rows are done. On success the input stays swapped, as its buffer is released
                    // below.
                    swapUyvy(source, sourceStep, width, height, kDoExecute);
                    swapped = true;
                }
                run([&](int first, int count) { rows.runYuv(source, destination, first, count); });
                if (format == ibpfYUV422_UYVYPacked) {
                    swapUyvy(destination, out->GetLinePitch(0), impl.destination.width,
                             impl.destination.height, kDoExecute);
                }
                break;
            case TGeometryLayout::glNone:
                driver.logWriter().logError("%s: ERROR!!! Unsupported pixel format: %s.\n", kDoExecute,
                                            CImageLayout2D::GetPixelFormatAsString(format));
                break;
        }
    } catch (const EImageProcessing&) {
        // The input travels on: it keeps its own byte order.
        if (swapped) {
            // The status is not passed to check: a raise here would replace the exception being
            // handled.
            ippiSwapChannels_8u_C4IR(source, sourceStep, {width / 2, height}, kUyvyToYuyv);
        }
        out->ReleaseBuffer();
        throw;
    }
    image->ReleaseBuffer();
    return out;
}

}  // namespace kz
