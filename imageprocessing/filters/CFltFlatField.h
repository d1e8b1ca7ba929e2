#pragma once

#include "imageprocessing/filters/CFltPixelCorrectionBase.h"

namespace kz {

// Evens out the sensitivity of the pixels: the calibration keeps per pixel a fixed-point gain (the full
// scale of the calibrated format stands for 1) that brings it to the mean of the calibration area (per
// colour for Bayer data); the correction multiplies the pixels of a region by their gains, in place.
class CFltFlatField : public CFltPixelCorrectionBase {
public:
    static constexpr int kBlockNumber = 1;
    enum TAoiMode : int32_t { aoiFull = 1, aoiUseAoi = 2 };

    explicit CFltFlatField(CImageLayout2D* correctionImage);
    ~CFltFlatField() override;

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return false; }

    // Overlap of two areas; a width or height of 0 or below means none.
    static CorrectionAoi Intersect(const CorrectionAoi& a, const CorrectionAoi& b);

    // Set by the stage before each request.
    int32_t correctionMode = 0;
    bool reverseX = false;
    bool reverseY = false;
    uint32_t* minimumFactorTarget = nullptr;  // the stage's; not owned
    int32_t correctionAoiMode = aoiFull;
    CorrectionAoi correctionAoi;
    int32_t calibrationAoiMode = aoiFull;
    CorrectionAoi calibrationAoi;

protected:
    void CalculateCorrectionImageBayer(const CorrectionAoi& aoi, LogMsgWriter& log, int32_t parity,
                                       uint32_t fullScale) override;
    void CalculateCorrectionImageGrey(const CorrectionAoi& aoi, LogMsgWriter& log,
                                      uint32_t fullScale) override;
    CorrectionAoi GetCalibrationAoi() const override;
    void StoreCorrectionData(DeviceDataBlock& block, const uint8_t* bytes, uint64_t byteCount) override;
};

}  // namespace kz
