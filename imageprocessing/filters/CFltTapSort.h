#pragma once

#include "imageprocessing/filters/CFltBase.h"

#include <cstdint>

namespace kz {

// Re-arranges the samples of an image that a multi-tap sensor read out through several taps at once: the
// source holds the taps' samples interleaved (the first sample of every tap, then the second, ...), and the
// tap geometry says where each tap starts and in which direction it runs. Sorts in place (one scratch line
// per row block) or into a destination of its own; samples that no tap writes are 0 in a destination of
// its own and keep the input's values in place.
// Thread-bound as every filter (CFltBase); the rows are divided among the threads of a parallel loop.
class CFltTapSort : public CFltBase {
public:
    // X tap geometries, by the texts of the virtual device's "TapsXGeometry".
    enum TTapGeometryX : int32_t {
        tgx1X = 0,
        tgx1X2 = 1,
        tgx2X = 2,
        tgx2XE = 3,
        tgx2XM = 4,
        tgx1X3 = 5,
        tgx3X = 6,
        tgx1X4 = 7,
        tgx4X = 8,
        tgx2X2 = 9,
        tgx2X2E = 10,
        tgx2X2M = 11,
        tgx4XE = 12,
        tgx1X8 = 13,
        tgx8X = 14,
        tgx4X2 = 15,
        tgx4X2E = 16,
    };
    // Y tap geometries, by the texts of "TapsYGeometry".
    enum TTapGeometryY : int32_t { tgy1Y = 0, tgy1Y2 = 1, tgy2YE = 2 };

    CFltTapSort();

    // Written by the owning stage before each image.
    void SetTapGeometryX(int32_t geometry) { m_tapGeometryX = geometry; }
    void SetTapGeometryY(int32_t geometry) { m_tapGeometryY = geometry; }
    // Sort inside the input buffer instead of into a destination of its own. Only geometries without a
    // second vertical tap can be sorted in place; the others use a destination whatever the flag says.
    void SetInPlace(bool inPlace) { m_inPlace = inPlace; }
    int32_t GetTapGeometryX() const { return m_tapGeometryX; }
    int32_t GetTapGeometryY() const { return m_tapGeometryY; }
    bool GetInPlace() const { return m_inPlace; }

    // The sorted image: the input itself in place, else the filter's destination (or the request's
    // user-supplied image that the driver installed in its place). Every error of the geometry or the
    // format is raised as EInvalidInputFormat before a destination is installed.
    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return IsActive() && !m_inPlace; }

private:
    int32_t m_tapGeometryX = tgx1X;
    int32_t m_tapGeometryY = tgy1Y;
    bool m_inPlace = false;
};

}  // namespace kz
