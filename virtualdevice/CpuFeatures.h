#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace kz {

// Feature bits in the order the enumerator reports them (bit 0 MMX ... bit 19 SHA).
enum CpuFeature : uint64_t {
  cpuMMX = 1ull << 0,
  cpuSSE = 1ull << 1,
  cpuSSE2 = 1ull << 2,
  cpuSSE3 = 1ull << 3,
  cpuSSSE3 = 1ull << 4,
  cpuMOVBE = 1ull << 5,
  cpuSSE41 = 1ull << 6,
  cpuSSE42 = 1ull << 7,
  cpuAVX = 1ull << 8,
  cpuAVXEnabledByOS = 1ull << 9,
  cpuAES = 1ull << 10,
  cpuCLMUL = 1ull << 11,
  cpuABR = 1ull << 12,
  cpuRDRAND = 1ull << 13,
  cpuF16C = 1ull << 14,
  cpuAVX2 = 1ull << 15,
  cpuADCOX = 1ull << 16,
  cpuRDSEED = 1ull << 17,
  cpuPREFETCHW = 1ull << 18,
  cpuSHA = 1ull << 19,
};

// Reads the feature mask from the processor; returns 0 on success, else a non-zero status.
using CpuFeatureQuery = int (*)(uint64_t& mask);
int queryCpuFeatures(uint64_t& mask);

// "MMX, SSE2" style list of the known bits; "None" for 0.
std::string describeCpuFeatures(uint64_t mask);

// Writes the one-line report; true when the query succeeded. mask may be null.
bool reportCpuFeatures(uint64_t* mask, std::ostream& out, CpuFeatureQuery query = queryCpuFeatures);

}  // namespace kz
