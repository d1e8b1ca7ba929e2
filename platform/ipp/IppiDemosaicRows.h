// The row passes of the AHD demosaicing shared by its generic form and its AVX2 prefixes; not part of
// the public interface.
//
// Every row pointer addresses the sample of work column 0; the rows extend kAhdPad samples to the left
// and far enough to the right for a whole vector step past the last column. Each prefix handles columns
// from `from` in whole vector steps that end at or before `to` and returns the first column it left; the
// generic loops finish the row with the same arithmetic.
#pragma once

#include <cstdint>

namespace ipp_internal::ahd {

inline constexpr int kAhdPad = 5;     // raw samples the green interpolation reaches beyond the output
inline constexpr int kAhdSlack = 32;  // samples past a row's last column that a vector step may touch

// f of CIELab: cube roots above kLabEpsilon, the linear segment below; arguments are limited to
// 0 .. kLabLimit first. The cube root splits off the exponent by thirds (the remainder's root taken
// from kCubeRoots), approximates the mantissa's root by a quadratic and refines it by one Newton step,
// relative error about 1e-6; the generic form and the AVX2 rows run the same operations.
inline constexpr float kLabEpsilon = 0.008856f, kLabSlope = 7.787f, kLabOffset = 16.0f / 116.0f;
inline constexpr float kLabLimit = 2.0f;
inline constexpr float kCubeRootC0 = 0.625687227f, kCubeRootC1 = 0.433560592f, kCubeRootC2 = -0.0583617208f;
inline constexpr float kThird = 1.0f / 3.0f;
inline constexpr float kCubeRoots[3] = {1.0f, 1.25992105f, 1.58740105f};  // of 1, 2 and 4
// The exponent plus kExponentShift is 0 .. 31 for every argument above kLabEpsilon up to kLabLimit,
// where (n * 11) >> 5 is n / 3.
inline constexpr int kExponentBias = 127, kExponentShift = 21;

// XYZ of linear RGB (D65), each divided by the white point's value.
inline constexpr float kXr = 0.412453f / 0.950456f, kXg = 0.357580f / 0.950456f, kXb = 0.180423f / 0.950456f;
inline constexpr float kYr = 0.212671f, kYg = 0.715160f, kYb = 0.072169f;
inline constexpr float kZr = 0.019334f / 1.088754f, kZg = 0.119193f / 1.088754f, kZb = 0.950227f / 1.088754f;

// Green in both directions and the colour differences raw - green of one row; raw holds the rows from two
// above to two below. greenPhase: the column parity of the row's green samples.
int greenRowAvx2(const std::uint8_t* const raw[5], std::int16_t* const green[2], std::int16_t* const diff[2],
                 int from, int to, int greenPhase);

// The row's own colour and the other one from the colour differences of one direction: at green
// samples along the row and across it, elsewhere the raw sample and the diagonal mean. diff holds the
// rows from one above to one below.
int redBlueRowAvx2(const std::uint8_t* raw, const std::int16_t* green, const std::int16_t* const diff[3],
                   std::int16_t* rowColour, std::int16_t* otherColour, int from, int to, int greenPhase);

// CIELab of one direction's R, G, B, each limited to 0 .. maxValue and multiplied by scale.
int labRowAvx2(const std::int16_t* red, const std::int16_t* green, const std::int16_t* blue, float* lOut,
               float* aOut, float* bOut, int from, int to, float scale, int maxValue);
int labRowAvx2(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue, float* lOut,
               float* aOut, float* bOut, int from, int to, float scale, int maxValue);

// Homogeneity counts (0..8) of both directions, for any sample depth; lab[d][c][i]: direction d, channel L,
// a, b, rows one above to one below.
int homogeneityRowAvx2(const float* const lab[2][3][3], std::uint8_t* const count[2], int from, int to);

// The output row: per pixel the direction of the larger 3 x 3 sum of counts (the mean on a tie), limited
// to the range of the raw 3 x 3 neighbourhood, as R, G, B bytes. count[d] and raw hold the rows from one
// above to one below, rgb[d] the red, green and blue rows of direction d.
int chooseRowAvx2(const std::uint8_t* const count[2][3], const std::int16_t* const rgb[2][3],
                  const std::uint8_t* const raw[3], std::uint8_t* out, int from, int to);

}  // namespace ipp_internal::ahd
