// The sensor manager on the unknown sensor of a copy opened through its entry points, every manager
// registered:
// - one ExposureTime write through GenTLInterfaceWrite (the sensor's update flags stay set, so each write
//   suspends and resumes the controller, which gets idle at once) next to its FPGA accesses, taken from the
//   access log and replayed through the copy's IoRead32/IoWrite32 (target: at most 2x, the manager's own
//   work); the same replay on the simulated camera directly is printed beside;
// - the stream per buffer (wait, ConstructInfoChunk, requeue; 256 x 256 Mono8 from the sensor controller,
//   frames started back to back) next to the driver's bare ring at the same buffer size, the DMA engine
//   making the frames itself, on the same camera and kernel (target: at most 1.2x).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "bench/DmaRingLoop.h"
#include "bench/FirmwareBenchCamera.h"
#include "bench/RatioReporter.h"
#include "firmware/core/ChunkData.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/InfoChunk.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/SensorRegisters.h"
#include "platform/pcibus/PciDevices.h"
#include "platform/win32/DeviceIo.h"

namespace {

namespace sim = kz::sim;
namespace reg = fw::reg;
constexpr std::uint32_t kSize = 256, kMono8 = 0x01080001;
constexpr unsigned kBuffers = 16;
constexpr std::uint32_t kExposureTimes[2] = {1000, 2000};
constexpr std::uint32_t kExposureTimeAddress = reg::kAcRw + fw::sreg::ac::kExposureTime;

std::unique_ptr<kz::bench::FirmwareCamera> camera;
decltype(GenTLInterfaceWrite)* write = nullptr;
decltype(IoWrite32)* ioWrite = nullptr;
decltype(IoRead32)* ioRead = nullptr;
decltype(ConstructInfoChunk)* construct = nullptr;
std::vector<sim::RegisterAccess> exposureAccesses;  // one ExposureTime write's, 32 bits wide
std::uint32_t rawSize = 0;

sim::QuillCamera& simulated() {
    return camera->rig->camera();
}
std::uint32_t writeExposure(std::uint32_t value) {
    return write(kExposureTimeAddress, &value, 4);
}

void setUp() {
    camera = std::make_unique<kz::bench::FirmwareCamera>();
    const fwtest::FirmwareCopy& fw = camera->fw;
    write = fw.fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite");
    ioWrite = fw.fn<decltype(IoWrite32)>("IoWrite32");
    ioRead = fw.fn<decltype(IoRead32)>("IoRead32");
    construct = fw.fn<decltype(ConstructInfoChunk)>("ConstructInfoChunk");
    // As a consumer does: the image format written before the start, so that its packets reach the
    // controller.
    std::uint32_t width = kSize, format = kMono8;
    if (write(reg::kIfcRw + reg::ifc::kWidth, &width, 4) != 0 ||
        write(reg::kIfcRw + reg::ifc::kPixelFormat, &format, 4) != 0)
        std::abort();
    auto read = fw.fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead");
    if (read(reg::kPayloadSizeAddress, &rawSize, 4) != 0 || rawSize != kSize * kSize + 4096)
        std::abort();

    writeExposure(kExposureTimes[0]);
    simulated().clearAccessLog();
    writeExposure(kExposureTimes[1]);
    std::size_t other = 0;
    for (const sim::RegisterAccess& a : simulated().accessLog()) {
        if (a.width == sim::AccessWidth::Bits32)
            exposureAccesses.push_back(a);
        else
            ++other;
    }
    std::size_t writes = 0;
    for (const sim::RegisterAccess& a : exposureAccesses)
        writes += a.write;
    std::printf("one ExposureTime write: %zu FPGA reads, %zu writes (%zu of other widths, not replayed)\n",
                exposureAccesses.size() - writes, writes, other);
}

void BM_ExposureTimeWrite(benchmark::State& state) {
    unsigned n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(writeExposure(kExposureTimes[++n % 2]));
}
void BM_ExposureTimeFpgaReplay(benchmark::State& state) {
    for (auto _ : state) {
        for (const sim::RegisterAccess& a : exposureAccesses) {
            if (a.write)
                ioWrite(0, static_cast<std::int32_t>(a.offset), static_cast<std::uint32_t>(a.value));
            else
                benchmark::DoNotOptimize(ioRead(0, static_cast<std::int32_t>(a.offset)));
        }
    }
}
void BM_ExposureTimeSimulatorReplay(benchmark::State& state) {
    sim::QuillCamera& c = simulated();
    for (auto _ : state) {
        for (const sim::RegisterAccess& a : exposureAccesses) {
            if (a.write)
                c.writeRegister(a.offset, a.value, sim::AccessWidth::Bits32);
            else
                benchmark::DoNotOptimize(c.readRegister(a.offset, sim::AccessWidth::Bits32));
        }
    }
}

win32::DeviceFile openDevice() {
    std::uint32_t error = 0;
    return win32::DeviceFile::open(
        kz::pcibus::deviceInterfacePaths(quill::kDeviceInterfaceGuid, camera->rig->instanceId()).front(),
        false, &error);
}

void BM_SensorStreamPerBuffer(benchmark::State& state) {
    win32::DeviceFile file = openDevice();
    simulated().sensorController().setFreeRunPeriod(0);  // back to back
    const sim::DmaEngineDump before = simulated().dma().dump();
    {
        kz::bench::DmaRingLoop ring(file, rawSize, kBuffers);
        std::uint32_t start = 1, stop = 0;
        write(reg::kAcquisitionCommandAddress, &start, 4);
        std::uint8_t chunk[fw::chunk::kInfoChunkBytes];
        for (auto _ : state) {
            quilltest::PageBuffer* buffer = ring.wait();
            BufferInfoRecord info{};
            if (!buffer ||
                construct(chunk, reinterpret_cast<const StreamTrailer*>(buffer->data() + rawSize - 4096),
                          &info) != 112 ||
                info.width != kSize) {
                state.SkipWithError("no 256 x 256 frame");
                break;
            }
            ring.requeue(buffer);
        }
        write(reg::kAcquisitionCommandAddress, &stop, 4);
    }
    simulated().sensorController().setFreeRunPeriod(std::nullopt);
    // Frames the controller started while every buffer was full: the simulator's work beside the host's.
    const sim::DmaEngineDump after = simulated().dma().dump();
    state.counters["lost_per_buffer"] = static_cast<double>(after.framesDropped - before.framesDropped) /
                                        static_cast<double>(after.framesWritten - before.framesWritten);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize * kSize));
}

void BM_BareRingPerBuffer(benchmark::State& state) {
    win32::DeviceFile file = openDevice();
    sim::FrameFormat format;
    format.width = kSize;
    format.height = kSize;
    simulated().dma().setFrameFormat(format);
    simulated().dma().setPacing(sim::Pacing::FreeRun);
    {
        kz::bench::DmaRingLoop ring(file, rawSize, kBuffers);
        quilltest::QuillRig::writeRegister(file, quill::kRegDmaControl, 1);
        for (auto _ : state) {
            quilltest::PageBuffer* buffer = ring.wait();
            if (!buffer) {
                state.SkipWithError("wait failed");
                break;
            }
            ring.requeue(buffer);
        }
        quilltest::QuillRig::writeRegister(file, quill::kRegDmaControl, 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize * kSize));
}

BENCHMARK(BM_ExposureTimeWrite);
BENCHMARK(BM_ExposureTimeFpgaReplay);
BENCHMARK(BM_ExposureTimeSimulatorReplay);
BENCHMARK(BM_SensorStreamPerBuffer)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareRingPerBuffer)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_ExposureTimeWrite", "BM_ExposureTimeFpgaReplay", 2);
    reporter.printRatio("BM_ExposureTimeFpgaReplay", "BM_ExposureTimeSimulatorReplay");
    reporter.printRatio("BM_SensorStreamPerBuffer/repeats:5/real_time",
                        "BM_BareRingPerBuffer/repeats:5/real_time", 1.2);
    benchmark::Shutdown();
    camera.reset();
    return 0;
}
