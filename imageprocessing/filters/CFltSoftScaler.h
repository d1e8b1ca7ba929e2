#pragma once

#include "imageprocessing/filters/CFltBase.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "platform/ipp/ippCore.h"
#include "platform/ipp/ippiGeometry.h"

#include <memory>

namespace kz {

// The kit's resize spec structure and buffers of one scaler, kept from image to image and allocated anew
// only when the kit asks for other sizes; the spec is initialised for every image. The work
// buffer holds one share per row block of the destination.
class FltSoftScalerImpl {
public:
    using GetSizeFunction = IppStatus (*)(IppiSize, IppiSize, IppiInterpolationType, Ipp32u, int*, int*);
    using InitFunction = IppStatus (*)(IppiSize, IppiSize, IppiResizeSpec_32f*);
    using CubicInitFunction = IppStatus (*)(IppiSize, IppiSize, Ipp32f, Ipp32f, IppiResizeSpec_32f*, Ipp8u*);
    using GetBufferSizeFunction = IppStatus (*)(const IppiResizeSpec_32f*, IppiSize, Ipp32u, int*);

    void allocateExternalResizeBuffer(GetSizeFunction getSize, InitFunction nearestInit,
                                      InitFunction linearInit, CubicInitFunction cubicInit,
                                      GetBufferSizeFunction getBufferSize, int channels);
    void allocateExternalResizeBuffer8u(int channels);
    void allocateExternalResizeBuffer16u(int channels);
    void allocateExternalResizeBufferYUV422();

    IppiResizeSpec_32f* spec() const { return reinterpret_cast<IppiResizeSpec_32f*>(m_spec.get()); }
    IppiResizeYUV422Spec* yuvSpec() const { return reinterpret_cast<IppiResizeYUV422Spec*>(m_spec.get()); }
    // The work buffer share of the row block that starts at a line.
    Ipp8u* workFor(int32_t firstLine) const;
    const ParallelBlockLayout& blocks() const { return m_blocks; }

    IppiSize source{0, 0};
    IppiSize destination{0, 0};
    int interpolation = ippNearest;
    int aoiX = 0, aoiY = 0, aoiWidth = 0, aoiHeight = 0;
    int aoiEnable = 0;

private:
    // Keeps a block of the kit's allocator at the size, allocating anew when the size changed.
    static void keep(IppBuffer& buffer, int& storedSize, int size, bool force);
    void keepWork(int shareSize);

    IppBuffer m_init;
    int m_initSize = 0;
    IppBuffer m_spec;
    int m_specSize = 0;
    IppBuffer m_work;
    int m_workSize = 0;
    int m_workShare = 0;
    ParallelBlockLayout m_blocks;
};

// Resizes an image, or an area of it, to the destination size with nearest-neighbour, linear or cubic
// interpolation from the kit's resize functions, its rows split over the parallel row blocks.
//
// Thread-bound, as every filter.
class CFltSoftScaler : public CFltBase {
public:
    // Values of "ScalerInterpolationMode".
    enum TInterpolationMode { imNearestNeighbor = 0, imLinear = 1, imCubic = 2 };

    CFltSoftScaler();
    ~CFltSoftScaler() override;

    void GetDestinationSize(int* width, int* height) const;
    void SetDestinationSize(int width, int height);
    // A value that is no TInterpolationMode keeps the current one.
    void SetInterpolationMode(int mode);
    void SetAoi(int x, int y, int width, int height);
    void SetAoiEnable(int enable);
    void GetAoi(int* x, int* y, int* width, int* height) const;
    int GetAoiEnable() const { return m_impl->aoiEnable; }
    // The kit's interpolation type in use.
    int GetInterpolationCode() const { return m_impl->interpolation; }

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return IsActive(); }

    // The output buffer is given back once released ("ImageProcessingOptimization" 1); set by the stage.
    bool deleteWhenReleased = false;

private:
    std::unique_ptr<FltSoftScalerImpl> m_impl;
};

}  // namespace kz
