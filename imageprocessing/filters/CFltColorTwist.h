#pragma once

#include "imageprocessing/filters/CFltBase.h"

class LogMsgWriter;

namespace kz {

// One affine colour transformation of every pixel of a three-channel image, in place: a 3x3 matrix and an
// offset per output channel. Mono images pass unchanged.
//
// Thread-bound like every filter.
class CFltColorTwist : public CFltBase {
public:
    CFltColorTwist();

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return false; }

    // Rows and columns 0, 1, 2 stand for B, G, R (the memory order of the packed RGB formats); column 3
    // is the row's offset. Written by the stage before the image passes; all 0 after construction.
    double twistMatrix[3][4] = {};
};

// C (m x n) = A (m x k) B (k x n), each an array of row pointers. Small products are accumulated directly;
// larger ones (k n m of 1024 or more, dimensions that halve exactly) by Strassen's seven products.
void multiplyMatrices(unsigned m, unsigned n, unsigned k, const double* const* a, const double* const* b,
                      double* const* c);

// Divides the correction matrix by its smallest row sum when that lies between 0 and 1, so that no row
// sum is below 1. A smallest sum of 0 or below would divide by zero or turn the signs: the matrix is
// kept and the event logged through `log` (when given) under `where`. True when the matrix was scaled.
bool normalizeColorCorrectionMatrix(double (&matrix)[3][3], LogMsgWriter* log, const char* where);

// Bit 29 of a device-specific input correction mode asks for normalisation.
constexpr int kCorrectionModeNormalize = 1 << 29;
// The fixed 3x3 matrix (rows R, G, B) of a device-specific input correction mode; false for modes this
// system has no matrix for. Offered: "Sony_IMX174_CIECAM16" (0x20010017).
bool deviceSpecificInputCorrectionMatrix(int mode, double (&matrix)[3][3]);

}  // namespace kz
