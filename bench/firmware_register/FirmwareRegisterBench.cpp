// Register access of the firmware library against its references:
// - IoWrite32/IoRead32 of a loaded copy (platform layer, kernel stand-in, driver, simulated FPGA) next to the
//   simulated camera's own register access (target: at most 10x);
// - a 4-byte write through the register road with 15 managers, each making one overlap test, next to the same
//   tests called through function pointers plus the copy into storage (target: at most 3x).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/RatioReporter.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/Utilities.h"
#include "platform/pcibus/PciDevices.h"
#include "platform/win32/DeviceIo.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace sim = kz::sim;

// The one register that all single-access benchmarks use: base address for the copy with offset 0,
// file offset for the device handle, register address for the camera.
constexpr std::uint32_t kScratch = 0x1000;
constexpr int kManagers = 15;
// Lies just past the managers' registers: the last of the 15 is at 0x1080000 + 4 * 14 = 0x1080038
// and ends before 0x108003C. Every overlap test therefore misses, on both roads.
constexpr std::uint32_t kWriteAddress = 0x1080040;

// The pointers below are looked up in the rig's loaded copy by setUp, so they may be called only
// between setUp and the rig.reset() at the end of main.
std::unique_ptr<fwtest::FirmwareRig> rig;
decltype(IoWrite32)* ioWrite = nullptr;
decltype(IoRead32)* ioRead = nullptr;
decltype(DM_WriteRegister)* roadWrite = nullptr;
decltype(doesOverlap)* overlap = nullptr;

// Each manager tests whether the write touched its own register.
template <int N>
std::uint32_t managerUpdate(std::uint32_t, std::uint32_t address, std::uint32_t length, DmUpdateContext*) {
    // The result is 0 whether or not the ranges overlap, so only the test itself is paid for.
    // Manager 3, for example, tests the four bytes at 0x108000C.
    return overlap(0x1080000 + 4 * N, 4, address, length) ? 0 : 0;
}
// Expands the index sequence into one managerUpdate instance per index, so each manager is a
// function of its own with its own register address, and the array's size follows the sequence.
template <int... N>
constexpr std::array<DmUpdateFunction, sizeof...(N)> updates(std::integer_sequence<int, N...>) {
    return {&managerUpdate<N>...};
}
const auto kUpdates = updates(std::make_integer_sequence<int, kManagers>{});
// Paired with kUpdates by index. Raising kManagers without adding names would leave null pointers
// at the end, which setUp would hand to the registration.
const char* const kNames[kManagers] = {"M0", "M1", "M2",  "M3",  "M4",  "M5",  "M6", "M7",
                                       "M8", "M9", "M10", "M11", "M12", "M13", "M14"};

void setUp() {
    rig = std::make_unique<fwtest::FirmwareRig>();
    if (rig->open() != 0)
        std::abort();
    const fwtest::FirmwareCopy& fw = rig->copy();
    ioWrite = fw.fn<decltype(IoWrite32)>("IoWrite32");
    ioRead = fw.fn<decltype(IoRead32)>("IoRead32");
    roadWrite = fw.fn<decltype(DM_WriteRegister)>("DM_WriteRegister");
    overlap = fw.fn<decltype(doesOverlap)>("doesOverlap");
    // Raised by hand, directly in the copy's data, before the managers are registered and the
    // first road write is made.
    for (const char* f : {"g_bDMInitialized", "g_FpgaLoaded", "g_InitializeDone", "g_PostInitializeDone"})
        fw.data<std::uint8_t>(f) = 1;
    auto add = fw.fn<decltype(DM_RegisterUpdateFunction)>("DM_RegisterUpdateFunction");
    // The copy gets the very functions that BM_FunctionPointers15Managers calls from kUpdates, so
    // both sides run the same tests.
    for (int i = 0; i < kManagers; ++i)
        add(kNames[i], kUpdates[i]);
}

void BM_CopyIoWrite32(benchmark::State& state) {
    std::uint32_t v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ioWrite(kScratch, 0, ++v));
}
// The reference for both the copy's IoWrite32 and the bare device handle: the same register, with
// no layer in between.
void BM_CameraWriteRegister(benchmark::State& state) {
    sim::QuillCamera& camera = rig->camera();
    std::uint32_t v = 0;
    for (auto _ : state)
        camera.writeRegister(kScratch, ++v, sim::AccessWidth::Bits32);
}
// The user-mode device handle alone, without the platform layer: what the copy's accesses stand on.
void BM_DeviceFileWriteAt(benchmark::State& state) {
    std::uint32_t error = 0;
    // Opened once ahead of the loop through the first interface path of the rig's camera, so that
    // only writeAt is timed.
    win32::DeviceFile file = win32::DeviceFile::open(
        kz::pcibus::deviceInterfacePaths(quill::kDeviceInterfaceGuid, rig->instanceId()).front(), false,
        &error);
    std::uint32_t v = 0, written = 0;
    for (auto _ : state) {
        ++v;
        benchmark::DoNotOptimize(file.writeAt(&v, 4, kScratch, &written));
    }
}
void BM_CopyIoRead32(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ioRead(kScratch, 0));
}
void BM_CameraReadRegister(benchmark::State& state) {
    sim::QuillCamera& camera = rig->camera();
    for (auto _ : state)
        benchmark::DoNotOptimize(camera.readRegister(kScratch, sim::AccessWidth::Bits32));
}

void BM_RoadWrite15Managers(benchmark::State& state) {
    std::uint32_t v = 0;
    for (auto _ : state) {
        ++v;
        benchmark::DoNotOptimize(roadWrite(kWriteAddress, &v));
    }
}
void BM_FunctionPointers15Managers(benchmark::State& state) {
    // Stands for the register range that starts at 0x1080000. The write lands at byte 0x40 = 64
    // and ends at 68, well within the 904 bytes.
    std::array<std::uint8_t, 904> storage{};
    std::uint32_t v = 0;
    for (auto _ : state) {
        ++v;
        std::memcpy(storage.data() + (kWriteAddress - 0x1080000), &v, 4);
        std::uint32_t status = 0;
        // The statuses are combined so that each call's result is used. The null context does no
        // harm, as managerUpdate ignores that parameter.
        for (DmUpdateFunction f : kUpdates)
            status |= f(kDmReasonWrite, kWriteAddress, 4, nullptr);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_CopyIoWrite32);
BENCHMARK(BM_CameraWriteRegister);
BENCHMARK(BM_DeviceFileWriteAt);
BENCHMARK(BM_CopyIoRead32);
BENCHMARK(BM_CameraReadRegister);
BENCHMARK(BM_RoadWrite15Managers);
BENCHMARK(BM_FunctionPointers15Managers);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions exactly, since the results are looked up by
    // them. The number is the highest ratio aimed at.
    reporter.printRatio("BM_CopyIoWrite32", "BM_CameraWriteRegister", 10);
    reporter.printRatio("BM_DeviceFileWriteAt", "BM_CameraWriteRegister", 10);
    reporter.printRatio("BM_CopyIoRead32", "BM_CameraReadRegister", 10);
    reporter.printRatio("BM_RoadWrite15Managers", "BM_FunctionPointers15Managers", 3);
    benchmark::Shutdown();
    rig.reset();
    return 0;
}
