#pragma once

#include "driver/ImageLayout2D.h"
#include "foundation/CriticalSection.h"
#include "imageprocessing/filters/CFltPixelCorrectionBase.h"
#include "imageprocessing/stages/CImageProcFunc.h"

#include <memory>
#include <string>

namespace kz {

// Pixel-by-pixel correction with a stored correction image: the shared part of the dark-current and
// flat-field stages. The correction image is reloaded from the driver's device-specific data by Update.
class CPixelCorrectionFunc : public CImageProcFunc {
public:
    // The filter of one request and what its preparation decided: whether the request ends a calibration
    // run, and over how many images.
    class CData : public CFilterData {
    public:
        bool finishesCalibration = false;
        uint32_t calibrationCount = 0;
    };

    // storedDataEntry: the position of the stage's block in "DeviceSpecificData"; listPosition: the
    // position of its list in "ImageProcessing".
    CPixelCorrectionFunc(CDriver& driver, const char* name, int storedDataEntry, uint16_t listPosition);
    ~CPixelCorrectionFunc() override;

    int Prepare(CProcHead& request) override;
    // Runs the filter; a request that ends a calibration run then finishes it, which stores the block.
    int Execute(CProcHead& request) override;
    void Shutdown() override;
    // Reloads the correction image from the stored block; a block that does not hold what its header
    // says is logged and leaves the correction image as it was.
    void Update() override;
    std::unique_ptr<CFuncObjData> CreateData() override;
    // The stage's change handler, reached through the shared "%sPropHandler@ii" stub.
    virtual int PropertyChanged(int changedHandle) = 0;

    int GetStoredDataEntry() const { return m_storedDataEntry; }
    uint16_t GetListPosition() const { return m_listPosition; }
    // Callers outside a request hold GetStageLock() while they use it.
    CImageLayout2D& GetCorrectionImage() { return *m_correctionImage; }
    CCriticalSection& GetStageLock() { return m_stageLock; }
    // -1 while no calibration runs.
    int GetRemainingCalibrationImages() const { return m_remainingCalibrationImages; }
    int GetCalibrationImageCount() const { return m_calibrationImageCount; }
    // The filter state that the request's preparation set.
    static int FilterStateOf(CFuncObjData* data);

protected:
    int ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase& filter) override;
    // The stage's filter on its correction image.
    virtual std::unique_ptr<CFltPixelCorrectionBase> MakeFilter() = 0;
    // Copies the stage's further settings into the filter at the end of every preparation.
    virtual void ConfigureFilterExtras(CProcHead&, CFltPixelCorrectionBase&) {}
    // The qualified name of the stage's methods in messages.
    virtual const char* QualifiedName() const = 0;
    // Whether the 16-bit stored values are signed (dark-current offsets) or unsigned (flat-field gains).
    virtual bool StoresSignedValues() const { return false; }
    // Entry of the stage list in the request's setting; -1 when it has none.
    int RequestEntry(CProcHead& request, uint16_t entry) const;

    int m_list = -1;  // the stage list in the template

private:
    uint32_t Widen(uint16_t value) const;
    // Empty when a "DAED" or "BEEF" block holds what its header says; else the check that failed.
    static std::string CheckHeadedBlock(uint32_t tag, const uint8_t* payload, uint64_t size);
    // Copies the stored values into the correction image; false when the block is unusable.
    bool Restore(uint32_t tag, const uint8_t* payload, uint64_t size);

    int m_storedDataEntry;
    uint16_t m_listPosition;
    // Guards the correction image (and the flat field's minimum factor) against Update on the thread that
    // loads settings; nothing calls into the store while holding it except the block write at the end of
    // a calibration.
    CCriticalSection m_stageLock;
    std::unique_ptr<CImageLayout2D> m_correctionImage;  // guarded by m_stageLock
    int m_remainingCalibrationImages = -1;
    int m_calibrationImageCount = -1;
};

// Offset correction (dark current).
class CDarkCurrentFunc : public CPixelCorrectionFunc {
public:
    CDarkCurrentFunc(CDriver& driver, const char* name, int storedDataEntry, uint16_t listPosition);
    // Shows the calibration image count while calibrating.
    int PropertyChanged(int changedHandle) override;

protected:
    std::unique_ptr<CFltPixelCorrectionBase> MakeFilter() override;
    bool StoresSignedValues() const override { return true; }
    const char* QualifiedName() const override {
        return "kz::CPixelCorrectionFunc<class kz::CFltDarkCurrent,short,int>";
    }
};

// Gain correction (flat field), with correction and calibration areas.
class CFlatFieldFunc : public CPixelCorrectionFunc {
public:
    CFlatFieldFunc(CDriver& driver, const char* name, int storedDataEntry, uint16_t listPosition);
    // Shows the calibration entries while calibrating and the correction entries while on.
    int PropertyChanged(int changedHandle) override;
    uint32_t* GetMinimumCorrectionFactor() { return &m_minimumCorrectionFactor; }

protected:
    std::unique_ptr<CFltPixelCorrectionBase> MakeFilter() override;
    void ConfigureFilterExtras(CProcHead& request, CFltPixelCorrectionBase& filter) override;
    const char* QualifiedName() const override {
        return "kz::CPixelCorrectionFunc<class kz::CFltFlatField,unsigned short,unsigned int>";
    }

private:
    uint32_t m_minimumCorrectionFactor = 0;  // shared by the stage's filters
};

}  // namespace kz
