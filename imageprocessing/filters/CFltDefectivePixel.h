#pragma once

#include "imageprocessing/filters/CBitAlign.h"
#include "imageprocessing/filters/CFltBase.h"

#include <cstdint>
#include <vector>

class LogMsgWriter;

namespace kz {

class CCriticalSection;

// Finds and hides defective pixels. The list of positions (sensor coordinates, sorted by row, then column)
// belongs to the defective-pixels stage, which shares it and its lock among its filter objects; the
// calibration modes add what they find, the replacement modes overwrite the listed pixels in place.
//
// Whoever changes the list or walks its entries holds the list lock.
class CFltDefectivePixel : public CFltBase {
public:
    enum TMode : int32_t {
        modeOff = 0,
        modeReplace3x1Average = 1,
        modeReplace3x3Median = 2,
        modeResetCalibration = 3,
        modeCalibrateLeaky = 4,
        modeCalibrateCold = 5,
        modeCalibrateHot = 6,
        modeCalibrateHotAndCold = 7,
        modeReplaceAfter3x3Filter = 8,
    };
    static constexpr uint32_t kPackedWidth = 12;
    static constexpr uint32_t kPayloadHeadSize = 16;

    CFltDefectivePixel(CCriticalSection& listLock, std::vector<uint32_t>& xs, std::vector<uint32_t>& ys,
                       uint32_t& maximumCount);
    ~CFltDefectivePixel() override;

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return false; }
    // False for a replacement mode on an empty list.
    bool IsActive() const override;

    void DetectDefectivePixels(CImageLayout2D& image, LogMsgWriter& log);
    // True when the list had room (the pixel was appended or already listed).
    bool AddDefectivePixel(uint32_t x, uint32_t y);
    // Adds the pixels of a packed block payload and sorts the list; a null payload or one of at most 16
    // bytes adds nothing.
    void SetPixelListFromDeviceData(const uint8_t* payload, uint64_t size);
    // The payload of a packed block for the list (coordinates above 4095 keep their low 12 bits).
    static std::vector<uint8_t> PackPixelList(const std::vector<uint32_t>& xs,
                                              const std::vector<uint32_t>& ys);

    // Written by the stage before each request.
    int32_t mode = modeOff;
    uint8_t leakyLimit = 0;
    int32_t deviationPercent = 15;

private:
    // Sample layout of an image as the routines see it.
    struct Samples;
    template <typename T>
    void Replace3x1Average(const Samples& samples);
    template <typename T>
    void Replace3x3Median(const Samples& samples);
    template <typename T>
    void ReplaceDefectivePixelAfter3x3Filter(const Samples& samples);
    template <typename T>
    void Detect(const Samples& samples, int32_t area, int32_t parity);
    // Runs entry(i) over the list, divided into ranges whose entries lie at least four rows from those of
    // another range, so that the result equals one pass in list order.
    template <typename Entry>
    void ForEachEntry(Entry&& entry);

    CBitAlign m_bitAlign;
    CCriticalSection& m_listLock;
    std::vector<uint32_t>& m_xs;
    std::vector<uint32_t>& m_ys;
    uint32_t& m_maximumCount;
};

// True when (x, y) stands in the list. The caller holds the lock.
bool isPixelInList(uint32_t x, uint32_t y, const std::vector<uint32_t>& xs, const std::vector<uint32_t>& ys);
// Sorts both lists together by (y, x); nothing for an empty list or lists of differing length. The caller
// holds the lock.
void sortPixelList(std::vector<uint32_t>& xs, std::vector<uint32_t>& ys);

}  // namespace kz
