#pragma once

#include "imageprocessing/conversion/BayerImage.h"

#include <cstdint>
#include <memory>

struct BayerMosaicConversionState;

// The demosaicing engine: Bayer parity, colour gains and offsets with the lookup tables built from
// them, the sharpen table of the edge-sensing-plus mode, and one operation per kind of output. Each
// conversion works on the area that source and destination have in common and picks the kernel without
// gains when all three gains are exactly 1.0.
//
// One engine serves one stage and all its filters, which convert one at a time; the rebuild of the
// tables is guarded by the engine's lock, conversions are not (parameters never change during one).
class BayerMosaicConversion {
public:
    BayerMosaicConversion();
    virtual ~BayerMosaicConversion();
    BayerMosaicConversion(const BayerMosaicConversion&) = delete;
    BayerMosaicConversion& operator=(const BayerMosaicConversion&) = delete;

    void SetGainsAndOffsets(double rGain, double rOffset, double gGain, double gOffset, double bGain,
                            double bOffset, int bitDepth);
    // Rebuilds the lookup tables for the depth with the stored gains and offsets.
    void SetBitDepth(int bitDepth);
    // Each value whose pointer is not null.
    void GetGains(double* rGain, double* rOffset, double* gGain, double* gOffset, double* bGain,
                  double* bOffset, int* tableBitDepth) const;
    void SetBayerParity(int parity);
    int GetBayerParity() const;
    void SetSaturation(double first, double second);
    void SetSharpenParameters(int threshold, double gain, int bitDepth);
    // The bit depth the sharpen table was last built for; 0 while it is empty.
    int GetSharpenTableBitDepth() const;
    // The sharpen table's entries (2^(d+1) for its depth d); empty until the first SetSharpenParameters.
    const int32_t* GetSharpenTable(size_t* count) const;
    // The lookup table of colour 0 (R), 1 (G) or 2 (B).
    const uint16_t* GetGainTable(int colour, size_t* count) const;
    // The engine offers no YUV conversion.
    bool testCapabilityFlags() const;

    void ConvertToMono8(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertToMono16(const TIMAGE& src, TIMAGE& dst) const;
    void SplitToPlanes8(const TIMAGE& src, TIMAGE& dst) const;
    void SplitToPlanes16(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertToRGB888Packed(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertToRGBx888Packed(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertToRGB16Packed(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertPacked8(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertPacked16(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertPackedPlanar(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertLinearPacked8(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertLinearPacked16(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertLinearPackedPlanar(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertAdaptiveEdgeSensing(const TIMAGE& src, TIMAGE& dst) const;
    void ConvertAdaptiveEdgeSensingPlus(const TIMAGE& src, TIMAGE& dst) const;
    // Leaves the destination unchanged: there is no YUV conversion of Bayer data.
    void ConvertToYUV422Packed(const TIMAGE& src, TIMAGE& dst, bool sharpen) const;

    // Means of B, G, R of a BGRx (4 x 8 bits) or BGR (3 x 16 bits) record over the area, clipped to the
    // record. False, and the outputs untouched, when the clipped area is empty.
    bool MeasureChannelMeans(const TIMAGE& rgb, int x, int y, int width, int height, int* rMean, int* gMean,
                             int* bMean) const;
    // Gains that make the three means equal to the largest; false (gains untouched) for an empty area.
    bool CalculateWhiteBalance(const TIMAGE& rgb, int x, int y, int width, int height, double* rGain,
                               double* gGain, double* bGain) const;

private:
    void BuildGainTables(int bitDepth);
    void BuildSharpenTable(int bitDepth);
    bool IsUnity() const;

    std::unique_ptr<BayerMosaicConversionState> m_state;
};
