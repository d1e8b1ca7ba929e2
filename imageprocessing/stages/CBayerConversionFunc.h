#pragma once

#include "driver/ImageLayout2D.h"
#include "imageprocessing/stages/CImageProcFunc.h"

#include <atomic>
#include <memory>

class BayerMosaicConversion;

namespace kz {

class CFltBayer;

// Turns raw Bayer images into colour, mono or plane images, with white balance (presets, four user sets
// or a one-shot calibration) and optional sharpening. Its features stand straight in "ImageProcessing";
// the white-balance sets are lists of their own.
class CBayerConversionFunc : public CImageProcFunc {
public:
    // The Bayer filter in `filter`, the sharpen filter beside it.
    class CData : public CFilterData {
    public:
        std::unique_ptr<CFltBase> sharpen;
        int whiteBalanceSet = 0;  // first entry of the white-balance set in use; 0 until one is used
    };

    // colorProcessingDefault: the default of "ColorProcessing" (0 Auto).
    CBayerConversionFunc(CDriver& driver, int colorProcessingDefault);
    ~CBayerConversionFunc() override;

    // Decides conversion and output from the request's setting, sends the white balance and announces the
    // format the filter delivers. Never throws: a store error is logged and comes back as -2122.
    int Prepare(CProcHead& request) override;
    // Converts, finishes a pending calibration into the white-balance set, then sharpens.
    int Execute(CProcHead& request) override;
    void Shutdown() override;
    std::unique_ptr<CFuncObjData> CreateData() override;

    // The store's stub of the handler: -2108 without the stage's binding record, else 0.
    static int32_t PropChangedStub(FeatHandle method, int32_t, FeatInfoRecord* userData,
                                   FeatCallContext* context, FeatInfoRecord* params);
    // Hides the entries the processing mode, the white balance and the algorithm make meaningless.
    int PropertyChanged(int changedHandle);
    int GetWhiteBalanceParameterList() const { return m_whiteBalanceParameter; }
    bool IsCalibrationPending() const { return m_calibrationPending; }

protected:
    // The layout pass: the request's image takes the active filter's output format at its own size.
    bool OutputLayoutOf(CProcHead& request, CFltBase& filter, int& format, int& width, int& height) override;

private:
    void CreateWhiteBalanceParameter();
    int PrepareConversion(CProcHead& request, CData& data, CFltBayer& bayer);
    void SendWhiteBalance(int processingFirst, CData& data, CFltBayer& bayer);
    void FinishCalibration(CData& data, CFltBayer& bayer);

    int m_whiteBalanceParameter = -1;
    // Set by the request that asked for a calibration, cleared by the image that carried it out.
    std::atomic<bool> m_calibrationPending{false};
    std::unique_ptr<BayerMosaicConversion> m_engine;  // shared by the stage's filters
    CImageLayout2D m_workLayouts[2];                  // shared by the stage's filters
};

}  // namespace kz
