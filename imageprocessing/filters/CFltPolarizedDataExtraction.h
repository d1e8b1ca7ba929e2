#pragma once

#include "imageprocessing/filters/CFltPixelProcessingBase.h"

#include <array>
#include <cstdint>

namespace kz {

// Mono images of sensors whose pixels sit behind a repeating window of polarisers (2 x 2 by default): the
// samples of each window position rearranged into separate images, one position alone, each window reduced
// to its minimum or a limited mean, or each 2 x 2 cell evaluated as angle or degree of polarisation or a
// pseudo-colour view of both. The cell holds 90 degrees at TL, 45 at TR, 135 at BL and 0 at BR.
//
// Thread-bound as every filter (CFltBase). The work layout belongs to the stage, which runs one DoExecute
// at a time.
class CFltPolarizedDataExtraction : public CFltPixelProcessingBase {
public:
    enum TMode : int32_t {
        pdemVertical = 0,
        pdemHorizontal = 1,
        pdemExtractSingle = 2,
        pdemMinimumValue = 3,
        pdemMeanValue = 4,
        pdem2By2 = 5,
        pdemAngleOfPolarization = 6,
        pdemDegreeOfPolarization = 7,
        pdemPseudoColorRepresentation = 8,
    };
    enum TInterpolation : uint32_t { pdeiOff = 0, pdeiLinear = 1 };

    // The values in the order the stage hands them over: mode, interpolation, window width and height,
    // extraction column and row, lower and upper limit.
    using ParameterBlock = std::array<int32_t, 8>;

    // workLayout: the stage's, the temporary image of the pseudo-colour mode; not owned.
    explicit CFltPolarizedDataExtraction(CImageLayout2D* workLayout);

    void SetParameterBlock(const ParameterBlock& block);
    ParameterBlock GetParameterBlock() const;

    void SetMode(int32_t mode) { m_mode = mode; }
    void SetInterpolation(uint32_t interpolation) { m_interpolation = interpolation; }
    void SetWindowWidth(int32_t width) { m_windowWidth = width; }
    void SetWindowHeight(int32_t height) { m_windowHeight = height; }
    void SetColumn(uint32_t column) { m_column = column; }
    void SetRow(uint32_t row) { m_row = row; }
    void SetLowerLimit(uint32_t limit) { m_lowerLimit = limit; }
    void SetUpperLimit(uint32_t limit) { m_upperLimit = limit; }

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return IsActive(); }

    // The work of the mode from the input into the output image; T is the sample type.
    template <typename T>
    void Rearrange(CDriver& driver, const CImageLayout2D& input);
    // A W x H image of one 2 x 2 cell position: its own samples copied, the others averaged from the
    // nearest samples of that position. W and H are at least 2.
    template <typename T>
    static void InterpolateChannel(const CImageLayout2D& input, T* destination, int destinationPitch,
                                   int width, int height, uint32_t columnParity, uint32_t rowParity);

private:
    // Output size of the mode for a W x H input and the window cut to it.
    void OutputSize(int width, int height, int ww, int wh, int& outWidth, int& outHeight) const;
    template <typename T>
    void Interpolate(const CImageLayout2D& input, CImageLayout2D& output);
    template <typename T>
    void PseudoColor(CDriver& driver, const CImageLayout2D& input, CImageLayout2D& output);

    CImageLayout2D* m_workLayout;  // the stage's; not owned
    int32_t m_mode = pdemVertical;
    uint32_t m_interpolation = pdeiOff;
    int32_t m_windowWidth = 2;
    int32_t m_windowHeight = 2;
    uint32_t m_column = 0;
    uint32_t m_row = 0;
    uint32_t m_lowerLimit = 0;
    uint32_t m_upperLimit = 0xFFFFFFFF;
};

}  // namespace kz
