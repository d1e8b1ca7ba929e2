#pragma once

#include "driver/Buffer.h"
#include "imageprocessing/filters/CFltBase.h"

#include <cstdint>
#include <vector>

class LogMsgWriter;

namespace kz {

class DeviceDataBlock;

namespace pixelcorrection {
// Row of a layout with a buffer, as samples of T.
template <typename T>
T* RowOf(const CImageLayout2D& layout, int32_t row) {
    return reinterpret_cast<T*>(layout.GetBuffer()->GetAlignedPointer() +
                                static_cast<std::ptrdiff_t>(layout.GetLinePitch(0)) * row);
}
// Whether the correction rows run their AVX2 build: on processors that have it, unless switched off (tests
// switch it off to check the plain build against the same reference).
bool UseAvx2Rows();
void SetAvx2RowsAllowed(bool allowed);
}  // namespace pixelcorrection

// An area of an image: offsets and size in pixels.
struct CorrectionAoi {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Common base of the dark-current and flat-field filters: the link to the stage's correction image, the
// mode the stage sets per request, the calibration that sums a run of images into the correction image and
// stores the result as a calibration block, the transmission of the correction image and the area check.
//
// The correction image belongs to the stage and is shared by all its filter objects, which the stage runs
// one at a time; the pixel loops inside run on kz::runRowBlocks.
class CFltPixelCorrectionBase : public CFltBase {
public:
    enum TMode : int32_t {
        modeOff = 0,
        modeCorrect = 1,
        modeCalibrateNext = 2,
        modeTransmitCorrectionData = 3,
        modeCalibrateLast = 4,
        modeCalibrateFirst = 5,
    };
    static constexpr uint32_t kHeaderSize = 272;
    static constexpr uint32_t kMaxAttributes = 32;

    CFltPixelCorrectionBase(CImageLayout2D* correctionImage, std::string name);
    ~CFltPixelCorrectionBase() override;

    // Modes 2, 4, 5 sum, 3 transmits; every other mode hands the image on unchanged.
    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;

    int32_t GetMode() const { return m_mode; }
    void SetMode(int32_t mode) { m_mode = mode; }
    CImageLayout2D* GetCorrectionImage() const { return m_correctionImage; }

    void SumCorrectionData(CImageLayout2D& image, CDriver& driver, bool clear);
    void AverageCorrectionLayout(LogMsgWriter& log, uint32_t count);
    // Ends a run: averages, turns the average into correction values and stores the block.
    void FinishCalibration(CDriver& driver, CImageLayout2D& image, uint32_t count);
    // Raises EImageProcessing when the image does not lie inside the correction image (or a single-line
    // correction image holds fewer rows than the image's rows need).
    void CheckSrcLayoutIntersection(CImageLayout2D& image);
    void CopyCorrectionImage(CDriver& driver, CImageLayout2D& image);

    static int32_t GetSingleLineFlag(const CImageLayout2D& image);
    static int32_t GetCorrectionRow(const CImageLayout2D& image, int32_t row);
    // Attribute value, 0 when absent.
    static int32_t AttributeOr0(const CImageLayout2D& image, int key);
    // Colour index of a Bayer pixel: 0 and 3 G, 1 R, 2 B.
    static int32_t ColourIndex(int32_t parity, int32_t x, int32_t y) {
        return parity ^ (x & 1) ^ (2 * (y & 1));
    }

    // The block that FinishCalibration stores: header and values of the correction image in the tag's width.
    static std::vector<uint8_t> BuildCalibrationBlock(const CImageLayout2D& correction, const uint8_t* values,
                                                      uint64_t valueBytes);

protected:
    virtual void CalculateCorrectionImageBayer(const CorrectionAoi& aoi, LogMsgWriter& log, int32_t parity,
                                               uint32_t fullScale) = 0;
    virtual void CalculateCorrectionImageGrey(const CorrectionAoi& aoi, LogMsgWriter& log,
                                              uint32_t fullScale) = 0;
    virtual CorrectionAoi GetCalibrationAoi() const = 0;
    virtual void StoreCorrectionData(DeviceDataBlock& block, const uint8_t* bytes, uint64_t byteCount) = 0;

    // Start of the correction values; raises when the correction image has no buffer.
    uint32_t* CorrectionData(const char* where) const;
    // The checks before a correction: the area, equal single-line flags and buffers. Returns whether the
    // image has a single-line layout.
    bool CheckCorrectionInput(CImageLayout2D& image, const char* where);
    // Logs and raises EInvalidInputFormat unless the image has 1 or 2 bytes per pixel; returns that size.
    int RequireCorrectablePixelSize(CDriver& driver, const CImageLayout2D& image, const char* where) const;
    // Raises when the image or the correction image has no buffer.
    void RequireBuffers(const CImageLayout2D& image, const char* where) const;

private:
    CImageLayout2D* m_correctionImage;  // the stage's; not owned
    int32_t m_mode = modeOff;
};

}  // namespace kz
