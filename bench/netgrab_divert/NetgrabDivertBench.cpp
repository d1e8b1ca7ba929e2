// The per-packet cost of the receive path: the simulated camera's GVSP blocks of 1400 and 8000-byte packets,
// 200 and 26000 packets a block, inspected frame by frame into a queued block request, against a plain memcpy
// of the same payload into the same buffer from the same frames in the same run. Per-packet work must not
// grow with the packet id: the ratio at 26000-packet blocks is compared with the one at 200.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GigEVision/capture/ReceivePath.h"
#include "GigEVision/capture/tests/TestBinding.h"
#include "bench/RatioReporter.h"
#include "platform/hardware/GigECamera.h"
#include "platform/kernel/Sync.h"
#include "platform/win32/DeviceIo.h"

namespace {

constexpr std::uint16_t kPort = 50010;
constexpr std::uint32_t kOverhead = 36;  // IPv4, UDP and the standard GVSP header within a packet
constexpr std::uint32_t kStatusOffset = 80 + 256 + 8192 + 128;

std::uint32_t code(std::uint32_t function) {
    return 0x120000u | function << 2;
}

void set(win32::DeviceFile& f, std::uint32_t function, const void* value, std::uint32_t length) {
    std::uint32_t returned = 0;
    win32::Overlapped o;
    f.control(code(function), value, length, nullptr, 0, &returned, &o);
    o.wait(win32::infinite);
}

const std::uint8_t* readWhole(void* frame, std::uint32_t offset, std::uint32_t, std::uint8_t*) {
    return static_cast<const std::uint8_t*>(frame) + offset;
}

struct Rig {
    win32::DeviceFile f;
    Rig() {
        netgrabtest::loadTestCapture();
        std::uint32_t error = 0;
        f = win32::DeviceFile::open(netgrabtest::kTestDevicePath, true, &error);
        const std::u16string name = netgrabtest::kTestAdapterName;
        set(f, 0x202, name.data(), static_cast<std::uint32_t>(name.size() * 2));
        const std::uint16_t port = kPort, mode = 3;
        set(f, 0x210, &port, 2);
        set(f, 0x211, &mode, 2);
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

struct Shape {
    std::uint32_t packetSize, packets;
};

// The frames of one block; each run renumbers them to the next block id, since an older id is discarded.
struct Blocks {
    std::vector<std::vector<std::uint8_t>> frames[2];
    static inline std::uint16_t next = 1;  // across runs: the channel remembers the last completed block
    void renumber(int which) {
        for (auto& f : frames[which])
            f[44] = static_cast<std::uint8_t>(next >> 8), f[45] = static_cast<std::uint8_t>(next);
        if (++next == 0)
            next = 1;
    }
    std::vector<std::uint8_t> payload;
    std::uint32_t body;
    explicit Blocks(const Shape& s)
        : payload(std::size_t{s.packets} * (s.packetSize - kOverhead)), body(s.packetSize - kOverhead) {
        kz::sim::GigECameraConfig config;
        config.payloadPacketBytes = body;
        config.streamPort = kPort;
        kz::sim::GigECamera camera(config);
        for (auto& f : frames)
            f = camera.nextBlock(static_cast<std::uint32_t>(payload.size()));
    }
};

void divert(benchmark::State& state, Shape shape) {
    Rig& r = rig();
    const std::uint32_t packetSize = shape.packetSize;
    set(r.f, 0x214, &packetSize, 4);
    Blocks blocks(shape);
    const std::uint32_t statusSize = shape.packets + 2;
    std::vector<std::uint8_t> control(kStatusOffset + statusSize, 0), output(control.size());
    const std::uint32_t header[] = {0x4B5A600E, 80};
    std::memcpy(control.data(), header, 8);
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(blocks.payload.data()),
                        bytes = blocks.payload.size();
    std::memcpy(&control[8], &address, 8);
    std::memcpy(&control[16], &bytes, 8);
    const std::uint32_t areas[] = {256, 80, 8192, 336, statusSize, kStatusOffset};
    std::memcpy(&control[28], areas, sizeof areas);
    netgrab::NETGRAB_ADAPTER_CONTEXT* adapter = netgrabtest::testAdapter();
    int which = 0;
    for (auto _ : state) {
        state.PauseTiming();
        win32::Overlapped o;
        std::uint32_t returned = 0;
        blocks.renumber(which);
        r.f.control(code(0x21E), control.data(), static_cast<std::uint32_t>(control.size()), output.data(),
                    static_cast<std::uint32_t>(output.size()), &returned, &o);
        state.ResumeTiming();
        const auto& frames = blocks.frames[which];
        constexpr std::size_t kIndication = 64;  // lists per indication: the locks are held for each
        for (std::size_t i = 0; i < frames.size(); i += kIndication) {
            kz::kernel::SpinLockGuard lock(adapter->lock);
            const std::int64_t now = kz::kernel::queryPerformanceCounter(nullptr);
            for (std::size_t k = i; k < std::min(frames.size(), i + kIndication); ++k) {
                const netgrab::FrameReader reader{&readWhole, const_cast<std::uint8_t*>(frames[k].data()),
                                                  static_cast<std::uint32_t>(frames[k].size())};
                netgrab::InspectReceivedFrame(adapter, reader, now);
            }
        }
        state.PauseTiming();
        o.wait(win32::infinite);
        if (o.status() != 0 || (output[76] & 0x10) == 0)
            state.SkipWithError("block incomplete");
        which ^= 1;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * shape.packets);
}

void plainCopy(benchmark::State& state, Shape shape) {
    Blocks blocks(shape);
    int which = 0;
    for (auto _ : state) {
        const auto& frames = blocks.frames[which];
        for (std::uint32_t id = 1; id <= shape.packets; ++id) {
            std::memcpy(blocks.payload.data() + std::size_t{id - 1} * blocks.body, frames[id].data() + 50,
                        blocks.body);
        }
        benchmark::ClobberMemory();
        which ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * shape.packets);
}

std::string nameOf(const char* kind, const Shape& s) {
    return std::string(kind) + "/" + std::to_string(s.packetSize) + "B/" + std::to_string(s.packets);
}

const Shape kShapes[] = {{1400, 200}, {1400, 26000}, {8000, 200}, {8000, 26000}};

void printTable(const std::map<std::string, kz::bench::RatioReporter::Times>& t) {
    std::printf("\n%-24s %12s %12s %8s\n", "packets", "ns/packet", "memcpy", "ratio");
    double ratio200[2] = {0, 0};
    for (const Shape& s : kShapes) {
        const auto a = t.find(nameOf("divert", s) + "/real_time"),
                   b = t.find(nameOf("memcpy", s) + "/real_time");
        if (a == t.end() || b == t.end())
            continue;
        // The runs report microseconds.
        const double ours = a->second.real * 1000 / s.packets, copy = b->second.real * 1000 / s.packets;
        const double ratio = ours / copy;
        const int size = s.packetSize == 1400 ? 0 : 1;
        std::printf("%-24s %12.1f %12.1f %8.2f", nameOf("", s).c_str(), ours, copy, ratio);
        if (s.packets == 200) {
            ratio200[size] = ratio;
        } else if (ratio200[size] > 0) {
            std::printf("   (%.2fx the 200-packet ratio)", ratio / ratio200[size]);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const Shape& s : kShapes) {
        benchmark::RegisterBenchmark(nameOf("divert", s).c_str(), divert, s)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(nameOf("memcpy", s).c_str(), plainCopy, s)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter.times);
    benchmark::Shutdown();
    rig().f.close();
    netgrabtest::unloadTestCapture();
    return 0;
}
