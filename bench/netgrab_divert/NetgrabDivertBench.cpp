// The per-packet cost of the receive path: the simulated camera's GVSP blocks of 1400 and 8000-byte packets,
// 200 and 26000 packets a block, into a queued block request, against a plain memcpy of the same payload into
// the same buffer from the same frames in the same run. Per-packet work must not grow with the packet id: the
// ratio at 26000-packet blocks is compared with the one at 200. Three receivers: the capture logic inspecting
// frame by frame behind the test binding ("divert"), and the drivers themselves on the kernel stand-in,
// indications of 64 frames each: netgrab2's buffer lists on its filter module, netgrab's packets on its
// protocol edge (one at a time, as the protocol receives them). A block's time runs from its first indication
// to its last, which completes its request.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GigEVision/NDIS6FilterDriver/tests/NetgrabRig.h"
#include "GigEVision/capture/ReceivePath.h"
#include "GigEVision/capture/tests/TestBinding.h"
#include "GigEVision/ndisfilterdriver/tests/IntermediateRig.h"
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

constexpr std::size_t kIndication = 64;  // frames per indication: the locks are held for each

// A driver loaded by the kernel on one simulated adapter, with a channel of block mode on the camera's port.
template <class DriverRig>
struct Driver {
    DriverRig rig{1};
    win32::DeviceFile f = rig.open();
    Driver() {
        const std::u16string name = rig.miniportName(0);
        set(f, 0x202, name.data(), static_cast<std::uint32_t>(name.size() * 2));
        const std::uint16_t port = kPort, mode = 3;
        set(f, 0x210, &port, 2);
        set(f, 0x211, &mode, 2);
    }
};

std::unique_ptr<Driver<netgrabtest::NetgrabRig>> netgrab2Driver;
std::unique_ptr<Driver<netgrabtest::IntermediateRig>> netgrabDriver;

struct Shape {
    std::uint32_t packetSize, packets;
};

enum class Receiver { Divert, Netgrab2, Netgrab };

// The frames of one block, in indications of kIndication; each run renumbers them to the next block id, since
// an older id is discarded.
struct Blocks {
    std::vector<std::vector<std::vector<std::uint8_t>>> indications[2];
    // Across runs, one sequence per receiver: its channel remembers the last completed block, and ids that
    // other receivers' runs skipped would read as older ones once they wrap.
    static inline std::uint16_t nextOf[3] = {1, 1, 1};
    void renumber(int which, Receiver receiver) {
        std::uint16_t& next = nextOf[static_cast<int>(receiver)];
        for (auto& i : indications[which]) {
            for (auto& f : i)
                f[44] = static_cast<std::uint8_t>(next >> 8), f[45] = static_cast<std::uint8_t>(next);
        }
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
        for (auto& i : indications) {
            auto frames = camera.nextBlock(static_cast<std::uint32_t>(payload.size()));
            for (std::size_t k = 0; k < frames.size(); k += kIndication)
                i.emplace_back(
                    std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>(k)),
                    std::make_move_iterator(frames.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(frames.size(), k + kIndication))));
        }
    }
};

void divert(benchmark::State& state, Shape shape, Receiver receiver) {
    win32::DeviceFile& f = receiver == Receiver::Divert     ? rig().f
                           : receiver == Receiver::Netgrab2 ? netgrab2Driver->f
                                                            : netgrabDriver->f;
    const std::uint32_t packetSize = shape.packetSize;
    set(f, 0x214, &packetSize, 4);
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
        win32::Overlapped o;
        std::uint32_t returned = 0;
        blocks.renumber(which, receiver);
        f.control(code(0x21E), control.data(), static_cast<std::uint32_t>(control.size()), output.data(),
                  static_cast<std::uint32_t>(output.size()), &returned, &o);
        // Timed by hand from the first indication to the last: pausing the run's timers costs a system call
        // inside the timed span (its processor time), which the plain copy does not pay.
        const auto start = std::chrono::steady_clock::now();
        for (const auto& indication : blocks.indications[which]) {
            if (receiver == Receiver::Netgrab2) {
                netgrab2Driver->rig.indicate(0, indication);
            } else if (receiver == Receiver::Netgrab) {
                netgrabDriver->rig.indicate(0, indication);
            } else {
                kz::kernel::SpinLockGuard lock(adapter->lock);
                const std::int64_t now = kz::kernel::queryPerformanceCounter(nullptr);
                for (const auto& frame : indication) {
                    // As the bindings hand a frame of one piece: in place, mapped once.
                    const auto size = static_cast<std::uint32_t>(frame.size());
                    const netgrab::FrameReader reader{&readWhole, const_cast<std::uint8_t*>(frame.data()), size,
                                                      frame.data(), size};
                    netgrab::InspectReceivedFrame(adapter, reader, now);
                }
            }
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        o.wait(win32::infinite);
        if (o.status() != 0 || (output[76] & 0x10) == 0)
            state.SkipWithError("block incomplete");
        which ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * shape.packets);
}

void plainCopy(benchmark::State& state, Shape shape) {
    Blocks blocks(shape);
    int which = 0;
    for (auto _ : state) {
        std::uint32_t id = 0;  // the leader's; payload packets 1..packets follow it
        for (const auto& indication : blocks.indications[which]) {
            for (const auto& frame : indication) {
                if (id >= 1 && id <= shape.packets)
                    std::memcpy(blocks.payload.data() + std::size_t{id - 1} * blocks.body, frame.data() + 50,
                                blocks.body);
                ++id;
            }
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

constexpr const char* kReceivers[] = {"divert", "netgrab2", "netgrab"};

void printTable(const std::map<std::string, kz::bench::RatioReporter::Times>& t) {
    std::printf(
        "\n%-24s %10s %10s %10s %10s   ratios: divert netgrab2 netgrab (targets 2x at 1400 B, 1.25x at "
        "8000 B)\n",
        "packets", "memcpy", "divert", "netgrab2", "netgrab");
    double ratio200[2][3] = {};
    for (const Shape& s : kShapes) {
        const auto copy = t.find(nameOf("memcpy", s) + "/real_time");
        if (copy == t.end())
            continue;
        // The runs report microseconds.
        const double copyNs = copy->second.real * 1000 / s.packets;
        const int size = s.packetSize == 1400 ? 0 : 1;
        double ns[3] = {}, ratio[3] = {};
        for (int r = 0; r < 3; ++r) {
            const auto a = t.find(nameOf(kReceivers[r], s) + "/manual_time");
            if (a != t.end()) {
                ns[r] = a->second.real * 1000 / s.packets;
                ratio[r] = ns[r] / copyNs;
            }
        }
        std::printf("%-24s %10.1f %10.1f %10.1f %10.1f   %6.2f %6.2f %6.2f", nameOf("", s).c_str(), copyNs,
                    ns[0], ns[1], ns[2], ratio[0], ratio[1], ratio[2]);
        if (s.packets == 200) {
            std::copy(ratio, ratio + 3, ratio200[size]);
        } else {
            std::printf("   against 200 (target 1.1x):");
            for (int r = 0; r < 3; ++r)
                std::printf(" %.2fx", ratio200[size][r] > 0 ? ratio[r] / ratio200[size][r] : 0.0);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    netgrab2Driver = std::make_unique<Driver<netgrabtest::NetgrabRig>>();
    netgrabDriver = std::make_unique<Driver<netgrabtest::IntermediateRig>>();
    for (const Shape& s : kShapes) {
        for (Receiver r : {Receiver::Divert, Receiver::Netgrab2, Receiver::Netgrab}) {
            benchmark::RegisterBenchmark(nameOf(kReceivers[static_cast<int>(r)], s).c_str(), divert, s, r)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(nameOf("memcpy", s).c_str(), plainCopy, s)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter.times);
    benchmark::Shutdown();
    netgrabDriver.reset();
    netgrab2Driver.reset();
    rig().f.close();
    netgrabtest::unloadTestCapture();
    return 0;
}
