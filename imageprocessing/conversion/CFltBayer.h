#pragma once

#include "imageprocessing/filters/CFltBase.h"

class BayerMosaicConversion;

namespace kz {

// Turns a raw Bayer mosaic into a mono, packed RGB or planar RGB image, or sorts its samples into four
// quadrants, through the stage's demosaicing engine; applies the white-balance gains and runs a
// one-shot white-balance calibration when asked to.
//
// Thread-bound like every filter. The engine and the temporary layouts belong to the stage and are
// shared by its filters, which the stage's images pass one at a time.
class CFltBayer : public CFltBase {
public:
    enum TConversionMode : int {
        cmLinearInterpolation = 0,
        cmAdaptiveEdgeSensing = 1,
        cmAuto = 2,
        cmPackedInterpolation = 3,
        cmLinearPacked = 4,
        cmAdaptiveEdgeSensingPlus = 5,
        cmAdaptiveHomogeneityDirected = 6,
    };
    enum TWhiteBalanceAoiMode : int { wbamCentered = 0, wbamFull = 1, wbamUseAoi = 2 };
    enum TCalibrationMode : int { calOff = 0, calCalibrateNextFrame = 1 };

    CFltBayer(BayerMosaicConversion& engine, CImageLayout2D (&temporaryLayouts)[2]);
    ~CFltBayer() override;

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    // Images without a Bayer parity are not for this filter.
    bool IsInputFormatSupported(const CImageLayout2D* image) const override;
    bool RequiresOutputBuffer() const override { return IsActive(); }

    void SetGainParameters(int calibrationMode, double rGain, double gGain, double bGain, double offset,
                           double totalGain);
    // The engine's gains: total gain times colour gain as last handed over.
    void GetCalibratedGains(double* rGain, double* gGain, double* bGain) const;
    // Recomputes the white-balance area from its mode and the output image's size.
    void UpdateWhiteBalanceAoi();
    // The format the filter delivers for an input format when asked for `output`: the output's own bit depth
    // follows the input's.
    static int FitOutputFormat(int input, int output);

    // Set by a calibration that produced new gains; the stage reads and clears it after the image.
    bool calibrationDone = false;
    // Set with calibrationDone when the calibration had no area to measure (zero width or height): the
    // gains did not change and the stage reports the calibration as failed.
    bool calibrationFailed = false;

    // Written by the stage before every request.
    double saturation[2] = {1.0, 1.0};
    int rawToPlanes = 0;
    int conversionMode = cmLinearInterpolation;
    bool sharpenTableStale = true;
    double sharpenGain = 10.0;
    int sharpenThreshold = 10;
    int whiteBalanceAoiMode = wbamCentered;
    int whiteBalanceAoi[4] = {0, 0, 0, 0};  // x, y, width, height
    bool yuvSharpen = false;
    // The delete-when-released flag of the output buffer: "ImageProcessingOptimization" is
    // "MinimizeMemoryUsage".
    bool minimizeMemoryUsage = false;

    int GetCalibrationMode() const { return m_calibrationMode; }
    double GetTotalGain() const { return m_totalGain; }
    double GetOffset() const { return m_offset; }
    void GetGains(double* rGain, double* gGain, double* bGain) const;

private:
    void ApplyGain(CDriver& driver, CImageLayout2D& image, int parity);
    void SetNewGainOffset(const CImageLayout2D& in, CDriver& driver);
    CImageLayout2D* Convert(CDriver& driver, CImageLayout2D& in, CImageLayout2D& out, int parity);
    [[noreturn]] void FailConversion(CImageLayout2D& out, int mode) const;

    bool m_gainsChanged = false;
    int m_lastChannelBitDepth = 8;
    double m_rGain = 1.0;
    double m_gGain = 1.0;
    double m_bGain = 1.0;
    double m_offset = 0.0;
    double m_totalGain = 1.0;
    int m_calibrationMode = calOff;
    BayerMosaicConversion& m_engine;          // the stage's
    CImageLayout2D (&m_temporaryLayouts)[2];  // the stage's
};

}  // namespace kz
