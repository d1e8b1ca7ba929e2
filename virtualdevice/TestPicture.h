#pragma once

#include <cstdint>

// The colour picture that moves across the images of the virtual camera's colour test modes: palette
// indices, one byte per pixel, rows top to bottom, and a palette of red, green, blue triples. Constant data
// of the library.
namespace kz {

constexpr int kTestPictureWidth = 340;
constexpr int kTestPictureHeight = 70;
constexpr int kTestPicturePaletteSize = 256;

// kTestPictureWidth x kTestPictureHeight palette indices.
const uint8_t* testPicture();
// kTestPicturePaletteSize entries of three bytes: red, green, blue.
const uint8_t* testPicturePalette();

}  // namespace kz
