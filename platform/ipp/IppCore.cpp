/*
 * Holds the process-wide state shared by the image primitives: an injectable fault, switches for
 * the vector paths, the detected CPU features, and aligned allocation with its counters. A test
 * arms a fault with failCall; takeFault then counts matching calls, hands out the chosen status
 * once and disarms itself. The fault's details are guarded by a mutex, while the flags and
 * counters are atomics that can be read without it. The reset function puts the fault, the
 * switches and the allocation total back, but not the count of live blocks.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippCore.h"
#include "platform/ipp/ippTestSeam.h"

namespace ipp_internal {

// Atomic so that it can be read without the lock. The functions here change it only while holding
// the FaultState lock.
std::atomic<bool> g_faultArmed{false};
std::atomic<bool> g_vectorPaths{true};
std::atomic<bool> g_avx512Paths{true};

namespace {

struct FaultState {
    std::mutex lock;  // guards every field below
    // Empty matches every primitive.
    std::string primitive;
    // Counted from 1, and compared with the matching calls seen since the fault was armed.
    int nth = 0;
    int seen = 0;
    IppStatus status = ippStsNoErr;
};

// Built on first use, so it is ready even for a call made during static initialisation.
FaultState& faults() {
    static FaultState state;
    return state;
}

std::atomic<long long> g_allocations{0};
std::atomic<long long> g_live{0};

CpuFeatures detect() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    // Needed in case the first query comes from a static initialiser, before the runtime has
    // filled in its feature data.
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2");
    f.fma = __builtin_cpu_supports("fma");
    f.avx512bw = __builtin_cpu_supports("avx512bw");
    f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
#endif
    return f;
}

}  // namespace

// With nth 3, the first two matching calls raise seen to 1 and 2 and return no error; the third
// returns the status and disarms the fault, so a fourth succeeds.
IppStatus takeFault(const char* primitive) {
    FaultState& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    // Checked under the lock because another thread may have used up the fault while this one
    // waited.
    if (!g_faultArmed.load(std::memory_order_relaxed)) return ippStsNoErr;
    // Calls to other primitives leave before the count, so they do not bring the fault nearer.
    if (!f.primitive.empty() && f.primitive != primitive) return ippStsNoErr;
    if (++f.seen < f.nth) return ippStsNoErr;
    g_faultArmed.store(false, std::memory_order_relaxed);
    return f.status;
}

const CpuFeatures& cpu() {
    static const CpuFeatures features = detect();  // initialised once, race-free
    return features;
}

}  // namespace ipp_internal

using namespace ipp_internal;

// Returns null for a length that is not positive, for an injected fault and when memory runs out.
// The length is tested first, so a bad length does not use up an armed fault.
Ipp8u* ippsMalloc_8u(int len) {
    if (len <= 0 || enter("ippsMalloc_8u") != ippStsNoErr) return nullptr;
    // Rounds up because aligned_alloc expects a multiple of the alignment. If that were 64, 100
    // bytes would become 163 / 64 x 64 = 128. Widening before the addition keeps lengths near the
    // int limit from overflowing.
    const std::size_t rounded =
        (static_cast<std::size_t>(len) + ippAllocationAlignment - 1) / ippAllocationAlignment * ippAllocationAlignment;
    void* p = std::aligned_alloc(ippAllocationAlignment, rounded);
    if (p != nullptr) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        g_live.fetch_add(1, std::memory_order_relaxed);
    }
    return static_cast<Ipp8u*>(p);
}

Ipp16u* ippsMalloc_16u(int len) {
    // Keeps len * 2 within int: the largest accepted length, 1073741823, gives 2147483646 bytes.
    if (len <= 0 || len > std::numeric_limits<int>::max() / 2) return nullptr;
    // Sharing the byte allocator means one count per block, and a fault armed for ippsMalloc_8u
    // strikes here too.
    return reinterpret_cast<Ipp16u*>(ippsMalloc_8u(len * 2));
}

void ippsFree(void* ptr) {
    // Null was never counted as live, so it must leave before the subtraction.
    if (ptr == nullptr) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    std::free(ptr);
}

// The texts are literals: they stay valid for the whole run and must not be freed.
const char* ippGetStatusString(IppStatus status) {
    switch (status) {
        case ippStsNoErr: return "ippStsNoErr: No errors";
        case ippStsBadArgErr: return "ippStsBadArgErr: An argument is out of range";
        case ippStsSizeErr: return "ippStsSizeErr: A width or height is not positive";
        case ippStsNullPtrErr: return "ippStsNullPtrErr: A pointer is null";
        case ippStsNoMemErr: return "ippStsNoMemErr: Not enough memory";
        case ippStsDataTypeErr: return "ippStsDataTypeErr: Unsupported data type";
        case ippStsScaleRangeErr: return "ippStsScaleRangeErr: Scale factor out of range";
        case ippStsStepErr: return "ippStsStepErr: A line step is not positive";
        case ippStsContextMatchErr: return "ippStsContextMatchErr: The spec object belongs to another primitive";
        case ippStsMirrorFlipErr: return "ippStsMirrorFlipErr: Invalid mirror axis";
        case ippStsInterpolationErr: return "ippStsInterpolationErr: Unsupported interpolation";
        case ippStsCoeffErr: return "ippStsCoeffErr: Degenerate transform coefficients";
        case ippStsMaskSizeErr: return "ippStsMaskSizeErr: Unsupported mask size";
        case ippStsNumChannelsErr: return "ippStsNumChannelsErr: Unsupported channel layout";
        case ippStsChannelOrderErr: return "ippStsChannelOrderErr: Channel order entry out of range";
        case ippStsLUTNofLevelsErr: return "ippStsLUTNofLevelsErr: Fewer than 2 levels, or levels not ascending";
        case ippStsBorderErr: return "ippStsBorderErr: Unsupported border type";
        default: return "Unknown status";
    }
}

namespace ipp_seam {

// Replaces any fault armed before and starts its count again. An nth below 1 means the next
// matching call, and a null name means any primitive.
void failCall(const char* primitive, int nth, IppStatus status) {
    FaultState& f = faults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.primitive = primitive != nullptr ? primitive : "";
    f.nth = nth < 1 ? 1 : nth;
    f.seen = 0;
    f.status = status;
    // Relaxed order is enough, since takeFault reads the other fields under the same lock.
    g_faultArmed.store(true, std::memory_order_relaxed);
}

void reset() {
    {
        FaultState& f = faults();
        std::lock_guard<std::mutex> guard(f.lock);
        g_faultArmed.store(false, std::memory_order_relaxed);
        f.primitive.clear();
        f.nth = 0;
        f.seen = 0;
        f.status = ippStsNoErr;
    }
    // The live count is left alone: blocks still held will be freed later, and clearing it now
    // would drive it below zero.
    g_allocations.store(0, std::memory_order_relaxed);
    g_vectorPaths.store(true, std::memory_order_relaxed);
    g_avx512Paths.store(true, std::memory_order_relaxed);
}

long long allocationCount() { return g_allocations.load(std::memory_order_relaxed); }
long long liveAllocations() { return g_live.load(std::memory_order_relaxed); }

void setVectorPaths(bool enabled) { g_vectorPaths.store(enabled, std::memory_order_relaxed); }
bool vectorPaths() { return g_vectorPaths.load(std::memory_order_relaxed); }

void setAvx512Paths(bool enabled) { g_avx512Paths.store(enabled, std::memory_order_relaxed); }

std::string dumpState() {
    std::string out;
    char line[256];
    {
        FaultState& f = faults();
        // Held while formatting, so the name, count and status describe one and the same fault. A
        // very long primitive name is cut to fit the buffer.
        std::lock_guard<std::mutex> guard(f.lock);
        if (g_faultArmed.load(std::memory_order_relaxed)) {
            std::snprintf(line, sizeof line, "fault: %s call %d returns %d (%d seen)\n",
                          f.primitive.empty() ? "any primitive" : f.primitive.c_str(), f.nth, f.status, f.seen);
        } else {
            std::snprintf(line, sizeof line, "fault: none\n");
        }
        out += line;
    }
    // The two counters are read one after the other, so allocations on other threads can fall
    // between them.
    std::snprintf(line, sizeof line, "allocations: %lld, live: %lld\n", allocationCount(), liveAllocations());
    out += line;
    std::snprintf(line, sizeof line,
                  "vector paths: %s, avx-512 paths: %s (avx2 %d, fma %d, avx512bw %d, avx512vbmi %d)\n",
                  vectorPaths() ? "on" : "off", g_avx512Paths.load(std::memory_order_relaxed) ? "on" : "off",
                  cpu().avx2, cpu().fma, cpu().avx512bw, cpu().avx512vbmi);
    out += line;
    return out;
}

}  // namespace ipp_seam
