/*
 * Builds a small palette-indexed colour picture and its palette entirely at compile time, so
 * reading them needs no initialisation and no order of calls. One step fills the palette with red,
 * green, blue byte triples; another writes one palette index per pixel, row by row without
 * padding. Both rely on the same cube numbering, so a change to it must be made in the index
 * calculation and the palette together. The two accessors hand out pointers to constant arrays
 * that live as long as the program, and the caller must not free them.
 */
#include "virtualdevice/TestPicture.h"

#include <array>
#include <cstddef>

namespace kz {

namespace {

constexpr int kPixels = kTestPictureWidth * kTestPictureHeight;

// Palette: a 6 x 6 x 6 colour cube (index red * 36 + green * 6 + blue, each level 0 ... 5), then 40 greys.
constexpr int kCubeLevels = 6;
constexpr int kCubeSize = kCubeLevels * kCubeLevels * kCubeLevels;
constexpr int kGreys = kTestPicturePaletteSize - kCubeSize;

// Levels must stay within 0 ... 5, as nothing is checked here. Pure red is (5 * 6 + 0) * 6 + 0 =
// 180, which the palette decodes as 180 / 36 = 5, times 51 = 255, with green and blue 0.
constexpr uint8_t cube(int red, int green, int blue) {
    return static_cast<uint8_t>((red * kCubeLevels + green) * kCubeLevels + blue);
}
constexpr uint8_t kBlack = cube(0, 0, 0);
constexpr uint8_t kWhite = cube(5, 5, 5);
constexpr uint8_t kRed = cube(5, 0, 0);

constexpr std::array<uint8_t, 3 * kTestPicturePaletteSize> makePalette() {
    std::array<uint8_t, 3 * kTestPicturePaletteSize> palette{};
    for (int i = 0; i < kCubeSize; ++i) {
        palette[3 * i + 0] = static_cast<uint8_t>(i / 36 * 51);
        palette[3 * i + 1] = static_cast<uint8_t>(i / 6 % 6 * 51);
        palette[3 * i + 2] = static_cast<uint8_t>(i % 6 * 51);
    }
    for (int i = 0; i < kGreys; ++i) {
        // Dividing by kGreys - 1 makes the first grey exactly 0 and the last exactly 255.
        const auto grey = static_cast<uint8_t>(i * 255 / (kGreys - 1));
        for (int c = 0; c < 3; ++c) {
            palette[3 * (kCubeSize + i) + c] = grey;
        }
    }
    return palette;
}

// 5 x 7 glyphs of the caption, one row per byte, bit 4 the leftmost column.
struct Glyph {
    char letter;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
};
constexpr char kCaption[] = "KZ TEST";
constexpr int kGlyphScale = 5;
constexpr int kCaptionX = 16;
constexpr int kCaptionY = 8;

// Each letter takes a cell 6 units wide, 5 for the glyph and 1 for the gap. Column 47, row 8 gives
// gx = 31 / 5 = 6, so letter 1 ('Z'), glyph column 0, whose top row 0x1F has bit 4 set.
constexpr bool captionCovers(int column, int row) {
    const int gx = (column - kCaptionX) / kGlyphScale;
    const int gy = (row - kCaptionY) / kGlyphScale;
    // Division truncates towards zero, so column 15 would also give gx 0; the left and top margins
    // therefore need their own test. The limit on gy keeps rows[gy] in bounds.
    if (column < kCaptionX || row < kCaptionY || gy >= 7) {
        return false;
    }
    const int letter = gx / 6;
    const int glyphColumn = gx % 6;
    if (letter >= static_cast<int>(sizeof(kCaption)) - 1 || glyphColumn == 5) {
        return false;
    }
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.letter == kCaption[letter]) {
            return ((glyph.rows[gy] >> (4 - glyphColumn)) & 1) != 0;
        }
    }
    // The space has no glyph and ends here, leaving the background visible.
    return false;
}

// A colour gradient with a black frame, the caption in white, a red disc on the right and a grey wedge
// along the bottom: nothing in it is symmetric, so that a mirrored or turned image shows.
constexpr std::array<uint8_t, kPixels> makePicture() {
    std::array<uint8_t, kPixels> picture{};
    constexpr int kFrame = 2;
    constexpr int kWedgeTop = 54;
    constexpr int kDiscX = 290;
    constexpr int kDiscY = 28;
    constexpr int kDiscRadius = 20;
    for (int row = 0; row < kTestPictureHeight; ++row) {
        for (int column = 0; column < kTestPictureWidth; ++column) {
            // Level 5 is reached only in the last column or row, which the frame covers.
            uint8_t index = cube(column * 5 / (kTestPictureWidth - 1), row * 5 / (kTestPictureHeight - 1),
                                 5 - column * 5 / (kTestPictureWidth - 1));
            const int dx = column - kDiscX;
            const int dy = row - kDiscY;
            // The first match wins: the frame cuts off the wedge, and the wedge lies over disc and
            // caption.
            if (row < kFrame || column < kFrame || row >= kTestPictureHeight - kFrame ||
                column >= kTestPictureWidth - kFrame) {
                index = kBlack;
            } else if (row >= kWedgeTop) {
                index = static_cast<uint8_t>(kCubeSize + column * (kGreys - 1) / (kTestPictureWidth - 1));
            } else if (dx * dx + dy * dy <= kDiscRadius * kDiscRadius) {
                index = kRed;
            } else if (captionCovers(column, row)) {
                index = kWhite;
            }
            picture[static_cast<size_t>(row * kTestPictureWidth + column)] = index;
        }
    }
    return picture;
}

constexpr std::array<uint8_t, 3 * kTestPicturePaletteSize> kPalette = makePalette();
constexpr std::array<uint8_t, kPixels> kPicture = makePicture();

}  // namespace

const uint8_t* testPicture() { return kPicture.data(); }
const uint8_t* testPicturePalette() { return kPalette.data(); }

}  // namespace kz
