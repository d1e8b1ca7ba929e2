#pragma once

#include "imageprocessing/filters/CFltBase.h"
#include "platform/ipp/ippTypes.h"

namespace kz {

// Master offset, one gain per channel and one offset per channel, applied in place in this order; offsets
// in percent of the format's largest sample, gains in fixed point with four fraction bits (16 = 1.0).
// Channel 3 is the G of the BG lines of a Bayer mosaic.
//
// Thread-bound like every filter; the kernels below are reentrant (they touch only the image passed).
class CFltGainOffsetKnee : public CFltBase {
public:
    static constexpr int kChannels = 4;

    CFltGainOffsetKnee();

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return false; }

    void SetChannelGains(double gain0, double gain1, double gain2, double gain3);
    void SetOffsets(double masterOffset_pc, double offset0_pc, double offset1_pc, double offset2_pc,
                    double offset3_pc);

    // Primitive signatures the kernels are given by their callers.
    using AddC3Fn8 = IppStatus (*)(const Ipp8u[3], Ipp8u*, int, IppiSize, int);
    using MulC4Fn8 = IppStatus (*)(const Ipp8u[4], Ipp8u*, int, IppiSize, int);
    using MulC4Fn16 = IppStatus (*)(const Ipp16u[4], Ipp16u*, int, IppiSize, int);
    using ThreshFn8 = IppStatus (*)(Ipp8u*, int, IppiSize, Ipp8u);
    using ThreshFn16 = IppStatus (*)(Ipp16u*, int, IppiSize, Ipp16u);

    // The kernels: one pass each, in place, in parallel row blocks. n counts samples per row, pitches
    // are bytes, values are sample units. A failing primitive raises EImageProcessing naming it.
    static void ApplyOffset_8u_C1(int value, Ipp8u* data, int n, int rows, int pitch);
    static void ApplyOffset_16u_C1(int value, Ipp16u* data, int n, int rows, int pitch, int maxValue);
    static void ApplyOffset_8u_C3(const int values[3], CImageLayout2D& image, AddC3Fn8 add, AddC3Fn8 sub);
    static void ApplyOffset_16u_C3(const int values[3], CImageLayout2D& image);
    static void ApplyOffset_8u_C4(const int values[4], Ipp8u* data, int n, int rows, int pitch);
    static void ApplyOffset_16u_C4(const int values[4], Ipp16u* data, int n, int rows, int pitch,
                                   int maxValue);
    // One pass of a Bayer image: rows 0, 2, ... (rowOffset 0, even) or 1, 3, ... (rowOffset = line pitch).
    static void ApplyOffset_8u_C4_Bayer_2Channels(const int offsets[4], CImageLayout2D& image, int parity,
                                                  int rowOffset, bool even);
    static void ApplyOffset_16u_C4_Bayer_2Channels(const int offsets[4], CImageLayout2D& image, int parity,
                                                   int rowOffset, bool even);
    static void ApplyGain_T_C4(const double gains[4], Ipp8u* data, int n, int rows, int pitch, int maxValue,
                               MulC4Fn8 mul, ThreshFn8 thresh);
    static void ApplyGain_T_C4(const double gains[4], Ipp16u* data, int n, int rows, int pitch, int maxValue,
                               MulC4Fn16 mul, ThreshFn16 thresh);
    static void ApplyGain_T_C4_Bayer_2Channels(CImageLayout2D& image, int parity, const double gains[4],
                                               int rowOffset, bool even, MulC4Fn8 mul, ThreshFn8 thresh);
    static void ApplyGain_T_C4_Bayer_2Channels(CImageLayout2D& image, int parity, const double gains[4],
                                               int rowOffset, bool even, MulC4Fn16 mul, ThreshFn16 thresh);

    // The channel index that cell position (row & 1, column & 1) of a mosaic of the parity belongs to.
    static int BayerCellChannel(int parity, int row, int column);

private:
    void Process_8u_Cx_Data(CImageLayout2D& image, AddC3Fn8 add, AddC3Fn8 mul, AddC3Fn8 sub,
                            const int positions[3], int master, const int offsets[3]) const;
    void Process_16u_C3_Data(CImageLayout2D& image, const int positions[3], int master,
                             const int offsets[3]) const;
    void Process(CImageLayout2D& image);

    double m_channelGains[kChannels] = {1.0, 1.0, 1.0, 1.0};
    double m_masterOffset_pc = 0.0;
    double m_channelOffsets_pc[kChannels] = {0.0, 0.0, 0.0, 0.0};
};

// Scales a Bayer mosaic in place by four gains in channel order (R, G of RG lines, B, G of BG lines);
// 8u for 8-bit samples, 16u for 10 to 16 bits in 16-bit storage.
void applyBayerGains8u(CImageLayout2D& image, int parity, const double gains[4]);
void applyBayerGains16u(CImageLayout2D& image, int parity, const double gains[4]);

// Start of the image's pixels; null without a buffer.
unsigned char* imageData(const CImageLayout2D& image);

}  // namespace kz
