#pragma once

#include "imageprocessing/filters/CFltPixelCorrectionBase.h"

#include <vector>

namespace kz {

// Removes the fixed offset pattern of a sensor: the calibration keeps per pixel how far its averaged dark
// level lies from the mean dark level (per colour for Bayer data); the correction subtracts that, in place.
class CFltDarkCurrent : public CFltPixelCorrectionBase {
public:
    static constexpr int kBlockNumber = 2;

    explicit CFltDarkCurrent(CImageLayout2D* correctionImage);
    ~CFltDarkCurrent() override;

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return false; }

    // Mean bin index of the first bins of a histogram, rounded down; 0 for an empty one.
    static uint32_t HistogramMean(const std::vector<uint32_t>& bins, uint64_t binCount);

protected:
    void CalculateCorrectionImageBayer(const CorrectionAoi& aoi, LogMsgWriter& log, int32_t parity,
                                       uint32_t fullScale) override;
    void CalculateCorrectionImageGrey(const CorrectionAoi& aoi, LogMsgWriter& log,
                                      uint32_t fullScale) override;
    CorrectionAoi GetCalibrationAoi() const override;
    void StoreCorrectionData(DeviceDataBlock& block, const uint8_t* bytes, uint64_t byteCount) override;

private:
    // Grey values; R (colour index 1); G (0 and 3); B (2). Each grows when a run needs more bins.
    struct Histogram {
        uint64_t binCount = 0;
        std::vector<uint32_t> bins;
        void Prepare(uint32_t fullScale);
        void Add(uint32_t value) { ++bins[value < binCount ? value : binCount - 1]; }
    };
    Histogram m_histograms[4];
};

}  // namespace kz
