#pragma once

#include "imageprocessing/filters/CFltBase.h"

#include <cstdint>

namespace kz {

// Changes how a mono image's bytes are read, in place and without touching a pixel: declares it packed RGB
// or BGR of a third of its width over the same rows, or keeps its format and attaches or removes a Bayer
// parity. Thread-bound as every filter (CFltBase).
class CFltFormatReinterpreter : public CFltBase {
public:
    // (input format << 16) | output format.
    static constexpr int32_t ModeOf(int input, int output) { return int32_t((input << 16) | output); }
    static constexpr int32_t kParityUndefined = -1;

    CFltFormatReinterpreter();

    void SetMode(int32_t mode) { m_mode = mode; }
    int32_t GetMode() const { return m_mode; }
    // -1 removes the parity in the modes that keep the format; 0 to 3 attach it; others leave it alone.
    void SetBayerParity(int32_t parity) { m_bayerParity = parity; }
    int32_t GetBayerParity() const { return m_bayerParity; }

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return false; }

    // Whether the mode applies to images of the format.
    static bool IsModeValidFor(int32_t mode, int format);

private:
    void Reinterpret(CImageLayout2D& image) const;

    int32_t m_mode = ModeOf(1, 9);  // Mono8 to RGB888Packed
    int32_t m_bayerParity = kParityUndefined;
};

}  // namespace kz
