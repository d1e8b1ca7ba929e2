/*
 * Turns the processor's CPUID answers into a bit mask and the mask into one line of text.
 * reportCpuFeatures drives both steps: it calls the query it was handed, passes the mask to the
 * caller, then writes either the names or the status code. Names are found by bit position, so the
 * enumerator and the name table have to stay in step. On processors other than x86 the query
 * returns its failure status.
 */
#include "virtualdevice/CpuFeatures.h"

#include <array>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kz {

namespace {

// Index n names bit n of the mask, so a new feature needs the same position in both; bit 12, for
// instance, prints ABR.
constexpr std::array<const char*, 20> kFeatureNames = {
    "MMX",   "SSE",   "SSE2", "SSE3",   "SSSE3",  "MOVBE", "SSE41",  "SSE42",     "AVX",
    // This one carries its own separator: the report has always shown it that way.
    "AVX support by OS, ",
    "AES",   "CLMUL", "ABR",  "RDRAND", "F16C",   "AVX2",  "ADCOX",  "RDSEED",    "PREFETCHW",
    "SHA"};

constexpr std::string_view kSeparator = ", ";
constexpr int kQueryUnsupported = -1;

#if defined(__x86_64__) || defined(__i386__)
// Leaf 1 ecx/edx, leaf 7 ebx and leaf 0x80000001 ecx bits used below.
constexpr unsigned kEdxMMX = 1u << 23, kEdxSSE = 1u << 25, kEdxSSE2 = 1u << 26;
constexpr unsigned kEcxSSE3 = 1u << 0, kEcxCLMUL = 1u << 1, kEcxSSSE3 = 1u << 9, kEcxSSE41 = 1u << 19,
                   kEcxSSE42 = 1u << 20, kEcxMOVBE = 1u << 22, kEcxAES = 1u << 25, kEcxOSXSAVE = 1u << 27,
                   kEcxAVX = 1u << 28, kEcxF16C = 1u << 29, kEcxRDRAND = 1u << 30;
constexpr unsigned kEbxBMI1 = 1u << 3, kEbxAVX2 = 1u << 5, kEbxBMI2 = 1u << 8, kEbxRDSEED = 1u << 18,
                   kEbxADX = 1u << 19, kEbxSHA = 1u << 29;
constexpr unsigned kExtEcxLZCNT = 1u << 5, kExtEcxPREFETCHW = 1u << 8;
// XCR0: the OS saves the SSE and AVX register state.
constexpr uint64_t kXcr0SseAvx = 0x6;

// XGETBV faults unless the OS has enabled OSXSAVE, so the caller tests that bit first and relies
// on && to skip this call.
uint64_t readXcr0() {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t(hi) << 32) | lo;
}
#endif

}  // namespace

int queryCpuFeatures(uint64_t& mask) {
  mask = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    return kQueryUnsupported;
  }
  auto set = [&mask](bool present, uint64_t bit) {
    if (present) mask |= bit;
  };
  set(edx & kEdxMMX, cpuMMX);
  set(edx & kEdxSSE, cpuSSE);
  set(edx & kEdxSSE2, cpuSSE2);
  set(ecx & kEcxSSE3, cpuSSE3);
  set(ecx & kEcxSSSE3, cpuSSSE3);
  set(ecx & kEcxMOVBE, cpuMOVBE);
  set(ecx & kEcxSSE41, cpuSSE41);
  set(ecx & kEcxSSE42, cpuSSE42);
  set(ecx & kEcxAVX, cpuAVX);
  set((ecx & kEcxOSXSAVE) && (readXcr0() & kXcr0SseAvx) == kXcr0SseAvx, cpuAVXEnabledByOS);
  set(ecx & kEcxAES, cpuAES);
  set(ecx & kEcxCLMUL, cpuCLMUL);
  set(ecx & kEcxRDRAND, cpuRDRAND);
  set(ecx & kEcxF16C, cpuF16C);
  // Kept apart from ecx because the ABR test after leaf 7 still needs the LZCNT bit.
  unsigned ext = 0;
  if (__get_cpuid(0x80000001, &eax, &ebx, &ext, &edx)) {
    set(ext & kExtEcxPREFETCHW, cpuPREFETCHW);
  } else {
    ext = 0;
  }
  unsigned leaf7 = 0;
  // This call overwrites ecx, so the tests of leaf 1 bits have to come before it.
  if (__get_cpuid_count(7, 0, &eax, &leaf7, &ecx, &edx)) {
    set(leaf7 & kEbxAVX2, cpuAVX2);
    set(leaf7 & kEbxADX, cpuADCOX);
    set(leaf7 & kEbxRDSEED, cpuRDSEED);
    set(leaf7 & kEbxSHA, cpuSHA);
    // Advanced bit manipulation: LZCNT with BMI1 and BMI2.
    set((ext & kExtEcxLZCNT) && (leaf7 & kEbxBMI1) && (leaf7 & kEbxBMI2), cpuABR);
  }
  return 0;
#else
  return kQueryUnsupported;
#endif
}

std::string describeCpuFeatures(uint64_t mask) {
  if (mask == 0) {
    return "None";
  }
  std::string text;
  for (size_t bit = 0; bit < kFeatureNames.size(); ++bit) {
    if (mask & (1ull << bit)) {
      const std::string_view name = kFeatureNames[bit];
      text += name;
      if (!name.ends_with(kSeparator)) text += kSeparator;
    }
  }
  // Drops the last separator: bits 0 and 1 build "MMX, SSE, " and end as "MMX, SSE". With only
  // bits above 19 set the text is empty, and the size test keeps the subtraction from wrapping.
  if (text.size() >= 3) {
    text.resize(text.size() - kSeparator.size());
  }
  return text;
}

bool reportCpuFeatures(uint64_t* mask, std::ostream& out, CpuFeatureQuery query) {
  uint64_t features = 0;
  const int status = query(features);
  // Stored before the status check, so a failed query still sets it, to 0 with queryCpuFeatures.
  if (mask) *mask = features;
  if (status != 0) {
    out << "Failed to query CPU features (error code: " << status << ")";
    return false;
  }
  out << "Detected CPU features = " << describeCpuFeatures(features);
  return true;
}

}  // namespace kz
