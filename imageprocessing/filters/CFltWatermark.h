#pragma once

#include "imageprocessing/filters/CFltBase.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kz {

// Draws a cross-hair in place: a vertical bar over the full height and a horizontal bar over the full width,
// brightened by a quarter of the value range, inverted or overwritten with a colour per channel.
// Thread-bound as every filter (CFltBase).
class CFltWatermark : public CFltBase {
public:
    enum TLayout : int32_t { wlCrossHair = 0 };
    enum TPositionMode : int32_t { wpmCentered = 0, wpmUser = 1 };
    enum TColorMode : int32_t { wcmStandard = 0, wcmInverted = 1, wcmUser = 2 };
    enum TThicknessMode : int32_t { wtmStandard = 0, wtmUser = 1 };

    CFltWatermark();

    // The first four values (fewer when the list is shorter) become the user colours of channels 0 to 3.
    void SetUserColor(const std::vector<int32_t>& values);
    const std::array<int32_t, 4>& GetUserColor() const { return m_userColor; }

    void SetLayout(int32_t layout) { m_layout = layout; }
    void SetPositionMode(int32_t mode) { m_positionMode = mode; }
    void SetUserPosition(int32_t x, int32_t y) {
        m_userX = x;
        m_userY = y;
    }
    void SetColorMode(int32_t mode) { m_colorMode = mode; }
    void SetThicknessMode(int32_t mode) { m_thicknessMode = mode; }
    void SetThickness(int32_t thickness) { m_thickness = thickness; }
    int32_t GetLayout() const { return m_layout; }
    int32_t GetPositionMode() const { return m_positionMode; }
    int32_t GetUserX() const { return m_userX; }
    int32_t GetUserY() const { return m_userY; }
    int32_t GetColorMode() const { return m_colorMode; }
    int32_t GetThicknessMode() const { return m_thicknessMode; }
    int32_t GetThickness() const { return m_thickness; }

    CImageLayout2D* DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) override;
    bool RequiresOutputBuffer() const override { return false; }

private:
    int32_t m_layout = wlCrossHair;
    int32_t m_positionMode = wpmCentered;
    int32_t m_userX = 0;
    int32_t m_userY = 0;
    int32_t m_colorMode = wcmStandard;
    std::array<int32_t, 4> m_userColor{0, 0, 0, 0};
    int32_t m_thicknessMode = wtmStandard;
    int32_t m_thickness = 1;
};

}  // namespace kz
