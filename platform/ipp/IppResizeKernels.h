// The vectorised passes of the separable resize; not part of the public interface.
//
// Both keep the generic form's order of operations in single precision (the kit builds without contraction
// into fused multiply-adds), so that their results are the generic form's to the bit. Each handles a prefix
// of the row and returns how many samples it did; the generic form finishes the row.
#pragma once

#include "platform/ipp/ippTypes.h"

namespace ipp_internal {

// Per tap the source sample and the weight of every sample of a destination row, one tap after the other
// (tap k of sample e at k * stride + e); per block of 8 samples the first of the 16 source samples that
// hold all its taps, or -1 where they lie further apart or the 16 would leave the row.
struct SampleTaps {
    const int* idx;
    const float* w;
    const int* window;
    int taps;      // 2 or 4
    int stride;    // samples per tap
    int readable;  // leading samples whose taps a 32-bit word at each may be read for
};

// out[e] = sum over k of w[k][e] * src[idx[k][e]] for e below count: a block's taps from its window of
// the source, else from a word at each tap while the block lies within the readable samples.
int resizeHorizontal8uAvx2(const Ipp8u* src, const SampleTaps& t, int count, float* out);
int resizeHorizontal16uAvx2(const Ipp16u* src, const SampleTaps& t, int count, float* out);

// dst[e] = sum over j of w[j] * rows[j][e], saturated and rounded half to even, for e below count.
int resizeVertical8uAvx2(const float* const* rows, const float* w, int taps, int count, Ipp8u* dst);
int resizeVertical16uAvx2(const float* const* rows, const float* w, int taps, int count, Ipp16u* dst);

// Nearest neighbour of one-channel rows: dst[x] = src[idx[x]] for x below count; reads a 32-bit word at
// each source pixel.
int resizeNearest8uC1Avx2(const Ipp8u* src, const int* idx, int count, Ipp8u* dst);
int resizeNearest16uC1Avx2(const Ipp16u* src, const int* idx, int count, Ipp16u* dst);

// The same where the columns are every second sample from src on: dst[x] = src[2x]; reads 2 count samples.
int resizeNearestEverySecond8uAvx2(const Ipp8u* src, int count, Ipp8u* dst);
int resizeNearestEverySecond16uAvx2(const Ipp16u* src, int count, Ipp16u* dst);

// Linear halving of one-channel rows: dst[x] is the mean of a[2x], a[2x + 1], b[2x], b[2x + 1] rounded half
// to even, for x below count.
int resizeHalve8uC1Avx2(const Ipp8u* a, const Ipp8u* b, int count, Ipp8u* dst);
int resizeHalve16uC1Avx2(const Ipp16u* a, const Ipp16u* b, int count, Ipp16u* dst);
// The same per channel for pixels of 3 and 4 bytes: pixel x from pixels 2x and 2x + 1 of both rows.
int resizeHalve8uC3Avx2(const Ipp8u* a, const Ipp8u* b, int count, Ipp8u* dst);
int resizeHalve8uC4Avx2(const Ipp8u* a, const Ipp8u* b, int count, Ipp8u* dst);

}  // namespace ipp_internal
