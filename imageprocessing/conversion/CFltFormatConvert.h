#pragma once

#include "driver/ImageLayout2D.h"
#include "imageprocessing/filters/CFltBase.h"
#include "platform/ipp/ippTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kz {

class CDriver;
class CProcHead;

// Per-pixel colour-space functions of the packed colour-space loops (double precision, truncation toward
// zero, results limited to 0 ... max). offset is the neutral chroma value 2^(d-1), max 2^d - 1.
void yuvToRgbPixel8(uint8_t y, uint8_t u, uint8_t v, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t offset,
                    uint8_t max);
void yuvToRgbPixel16(uint16_t y, uint16_t u, uint16_t v, uint16_t* r, uint16_t* g, uint16_t* b,
                     uint16_t offset, uint16_t max);
void rgbToYuvPixel(uint16_t r, uint16_t g, uint16_t b, uint16_t* y, uint16_t* u, uint16_t* v, uint16_t offset,
                   uint16_t max);
// 2^n for n up to 16 (16 gives 0); a larger n throws std::invalid_argument.
uint16_t powerOfTwo16(uint16_t n);

// Throws the unsupported-pair error "Cannot convert '<from>' to '<to>' in line <line>" as EImageProcessing.
[[noreturn]] void raiseUnsupportedConversion(const char* where, int line, int fromFormat, int toFormat);

// The filter that turns an image of one pixel format into one of another, in place where the pair
// allows it (RequiresOutputBuffer), else into the request's destination. The two temporary layouts
// belong to the owning stage and are shared by all its converters, so a stage runs one conversion at a
// time.
//
// Thread-bound like every filter; the converters spread their rows over OpenMP threads inside a call.
class CFltFormatConvert : public CFltBase {
public:
    using Layouts = std::vector<std::unique_ptr<CImageLayout2D>>;
    // A pack operation (source Mono12 -> destination, ROI width, ROI height).
    using PackFn = void (CFltFormatConvert::*)(CImageLayout2D&, CImageLayout2D&, int, int);

    explicit CFltFormatConvert(Layouts& temporaryLayouts);
    ~CFltFormatConvert() override;

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* input) override;
    // Decided from the recorded input format: false for an inactive converter and for the in-place pairs.
    bool RequiresOutputBuffer() const override;
    // Whether converting input into output needs a destination buffer (the in-place table).
    static bool NeedsOutputBuffer(int inputFormat, int outputFormat);

    void SetInputFormat(int format) { m_inputFormat = format; }
    int GetInputFormat() const { return m_inputFormat; }
    // The driver's buffer-release setting (true for MinimizeMemoryUsage), passed to every installation.
    void SetDeleteWhenReleased(bool deleteWhenReleased) { m_deleteWhenReleased = deleteWhenReleased; }

    // Keeps the chroma scratch buffer at least size bytes and, with fill, every byte at 128.
    void PrepareUVMonoBuffer(int size, bool fill, const CImageLayout2D& image);
    int GetChromaScratchSize() const { return m_chromaScratchSize; }
    const uint8_t* GetChromaScratch() const { return m_chromaScratch.get(); }

    // ---- Dispatchers of one input family ----
    void Handle2ByteMonoConversions(CDriver& driver, CImageLayout2D& source);
    void Handle2ByteRGBConversions(CDriver& driver, CImageLayout2D& source);
    void HandleYUV411_UYYVYYPackedConversions(CDriver& driver, CImageLayout2D& source);
    void HandleYUV422PackedConversions(CDriver& driver, CImageLayout2D& source);
    void HandleYUV422_10PackedConversions(CDriver& driver, CImageLayout2D& source);
    void HandleYUV444PackedConversions(CDriver& driver, CImageLayout2D& source, const int positions[3]);
    void HandleYUV444_10PackedConversions(CDriver& driver, CImageLayout2D& source, const int positions[3]);

    // ---- RGB and BGR converters ----
    void RGB888PackedToBGR888Packed(CImageLayout2D& image);
    void RGB888PackedToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void RGB888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination);
    void RGB888PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void RGB888PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
    void BGR888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination);
    void BGR888PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void BGR888PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
    void BGR888PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void RGBPackedToMonoNoAlpha(CImageLayout2D& source, CImageLayout2D& destination, CDriver& driver,
                                const int order[3]);
    void RGBx888PackedToMono8(CImageLayout2D& source, CImageLayout2D& destination);
    void RGBx888PackedToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void RGBx888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination);
    void RGBx888PlanarToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void RGBx888PlanarToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void RGBx888PlanarToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void RGBx888PlanarToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
    void CopyPlanarChannels(CImageLayout2D& source, CImageLayout2D& destination);
    // General form over 8-bit (T = uint8_t) or 16-bit samples: the pixel function gets the source samples
    // at the source positions and writes the destination samples at the destination positions.
    template <class T>
    void ColorSpaceConversionPacked(CImageLayout2D& source, CImageLayout2D& destination,
                                    const int sourcePositions[3], const int destinationPositions[3],
                                    int sourceSamplesPerPixel, int destinationSamplesPerPixel,
                                    void (*pixel)(T, T, T, T*, T*, T*, T, T));
    // 16-bit fixed forms from B, G, R sources into U, Y, V or Y, U, V order.
    void ColorSpaceConversionPackedToUYV(CImageLayout2D& source, CImageLayout2D& destination);
    void ColorSpaceConversionPackedToYUV(CImageLayout2D& source, CImageLayout2D& destination);

    // ---- Mono converters ----
    void Mono8ToMono16(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                       uint32_t shift);
    void Mono16ToMono16(CImageLayout2D& image, int width, int height, int shift, int newFormat);
    void Mono16ToMono8(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                       uint32_t shift);
    void Mono32ToMono16(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                        int shift);
    void Mono32ToMono32(CImageLayout2D& source, CImageLayout2D& destination, int width, int height);
    void Mono12ToMono12Packed(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                              void (*writer)(uint8_t*, int32_t, uint32_t));
    void PackMono12Packed_V1(CImageLayout2D& source, CImageLayout2D& destination, int width, int height);
    void PackMono12Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width, int height);
    void UnpackMono12Packed_V1(CImageLayout2D& source, CImageLayout2D& destination, int width, int height);
    void UnpackMono12Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width, int height);
    void Mono8ToMono12Packed(CDriver& driver, CImageLayout2D& source, PackFn pack);
    void RGB888PackedToMono12Packed(CDriver& driver, CImageLayout2D& source, PackFn pack);
    void RGBx888PackedToMono12Packed(CDriver& driver, CImageLayout2D& source, PackFn pack);
    void RGBPlanarToMono12Packed(CDriver& driver, CImageLayout2D& source, PackFn pack);
    void YUV422PlanarToMono12Packed(CDriver& driver, CImageLayout2D& source, PackFn pack);
    void Mono8ToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void Mono8ToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void Mono8ToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination);
    void Mono16ToRGB16Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void Mono8ToYUV411_UYYVYY_Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void Mono8ToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void Mono8ToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
    void Mono8ToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination, const int positions[3],
                             int width, int height);
    void Mono16ToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination, const int positions[3],
                              int width, int height);
    void Mono16ToYUV444Packed8Bit(CDriver& driver, CImageLayout2D& source, const int positions[3]);
    void MonoToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination, bool lumaFirst);

    // ---- YUV converters ----
    void YUV411PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination, bool sourceOrder,
                                    bool yuyv);
    void YUV411PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination, bool sourceOrder,
                                    const int positions[3]);
    void YUV411_UYYVYY_PackedToMono(CImageLayout2D& source, CImageLayout2D& destination);
    void YUV411_UYYVYY_PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
    void YUV422PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination);
    template <class T>
    void YUV422PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination, bool yuyv,
                                    const int positions[3]);
    void YUV422PackedToMono(CImageLayout2D& source, CImageLayout2D& destination);
    void YUV422PackedToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void YUV422PackedToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void YUV422PackedToRGBPacked(CImageLayout2D& source, CImageLayout2D& destination, bool yuyv);
    void YUV422PackedToYUV411_UYYVYY_Packed(CImageLayout2D& source, CImageLayout2D& destination, bool yuyv);
    void YUV422PackedFormatFlip(CImageLayout2D& image, bool updateFormat);
    template <class T>
    void YUV422PlanarToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination, bool yuyv);
    void YUV422PlanarToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination, const int planes[3],
                                    const int positions[3]);
    void YUV422PlanarToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void YUV422PlanarToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination);
    void YUV422PlanarToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination, CDriver& driver);
    void YUV422PlanarToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination);
    void YUV422PlanarToYUV411_UYYVYY_Packed(CImageLayout2D& source, CImageLayout2D& destination);
    template <class T>
    void YUV444PackedToMono(CImageLayout2D& source, CImageLayout2D& destination, int yPosition);
    template <class T>
    void YUV444PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                    const int positions[3], const int pairPositions[4]);
    void YUV444PackedToYUV411_UYYVYY_Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                            bool yuvOrder);

    // ---- Packed 10-bit RGB converters ----
    void PackToBGR101010Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                                  const int channels[3], int stride);
    void PackToBGR101010Packed_V2_FromMono8(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                            int height);
    void PackToBGR101010Packed_V2_FromRGB888(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                             int height, const int channels[3], int stride);
    void UnpackBGR101010Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                                  const int channels[3]);
    void UnpackBGR101010Packed_V2_ToRGB888(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                           int height, const int channels[3]);

    // The region of the current conversion (the input's width and height).
    IppiSize GetROI() const { return m_roi; }
    void SetROI(int width, int height) { m_roi = {width, height}; }

private:
    CImageLayout2D& Output();
    CImageLayout2D& Temp(int index) { return *m_temporaryLayouts[index]; }
    // Routes of the inputs that DoExecute handles itself.
    void ConvertMono8(CDriver& driver, CImageLayout2D& source);
    void ConvertMono12Packed(CDriver& driver, CImageLayout2D& source);
    void ConvertRGBx888Packed(CDriver& driver, CImageLayout2D& source);
    void ConvertRGBPlanar(CDriver& driver, CImageLayout2D& source);
    void ConvertRGB888Packed(CDriver& driver, CImageLayout2D& source);
    void ConvertBGR888Packed(CDriver& driver, CImageLayout2D& source);
    void ConvertBGR101010Packed_V2(CDriver& driver, CImageLayout2D& source);
    void ConvertYUV422Planar(CDriver& driver, CImageLayout2D& source);
    // Building blocks of the routes.
    void Widen(CImageLayout2D& source, CImageLayout2D& destination, int samplesPerPixel);
    void Narrow(CImageLayout2D& source, CImageLayout2D& destination, int samplesPerPixel, int sourceBitDepth);
    void Reshift(CImageLayout2D& image, int samplesPerPixel, int format, int fromBitDepth);
    void Swap(CImageLayout2D& image, const int order[3], const char* where);
    PackFn PackFor(int format) const;

    int m_inputFormat = -1;
    Layouts& m_temporaryLayouts;  // the stage's; not owned
    IppiSize m_roi{0, 0};
    int m_chromaScratchSize = 0;
    std::unique_ptr<uint8_t[]> m_chromaScratch;
    bool m_chromaScratchFilled = false;
    bool m_deleteWhenReleased = false;
};

}  // namespace kz
