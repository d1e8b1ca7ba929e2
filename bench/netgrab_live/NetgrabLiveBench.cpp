// Live against Aravis's fake camera at its full rate (1024 x 1024 Mono8, the shortest frame period), 10 s per
// packet size and receiver: packets per second and CPU per packet of our receiving process (the packet ring,
// its blocks retired after 1 or 2 ms, netgrab2 and a client re-queueing block requests, kzhost0 without an
// address) and, in the same run on the same camera settings, of Aravis's own receiver by its packet-socket
// and its socket method (kzhost0 at 10.9.0.1/24). The camera side (kzcam0, the camera, its control) lives in
// a child namespace, so that every receiver takes the same veth hop. Run under scripts/with-netns.sh as root.
// Beside CPU per packet: wake-ups per second (the times the process's threads went to sleep), since on a
// virtual machine each one costs tens of microseconds of CPU, more than a block's packets. The end prints our
// CPU per packet over that of Aravis's packet-socket method, the like-for-like receiver, per packet size.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GigEVision/NDIS6FilterDriver/tests/NetgrabRig.h"
#include "GigEVision/NDIS6FilterDriver/tests/wire/ChildProcess.h"

namespace {

using namespace netgrabtest;
using wiretest::Child;
using wiretest::env;
using wiretest::shell;

constexpr double kSeconds = 10;
constexpr std::uint16_t kStreamPort = 50010;
constexpr std::uint32_t kPayloadBytes = 1024 * 1024, kStatusArea = 1024;

double cpuNs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e9 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e3;
}

long sleeps() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

std::uint32_t ipOf(const std::string& text) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

// The camera side in a namespace of its own, the fake camera running there.
class CameraSide {
public:
    CameraSide()
        : folder_(env("KZ_TEST_BUILD_DIR").empty() ? std::string("/tmp") : env("KZ_TEST_BUILD_DIR")) {
        folder_ += "/live-runs";
        shell("mkdir -p '" + folder_ + "'");
        holder_ = std::make_unique<Child>(std::vector<std::string>{"unshare", "--net", "--", "sleep", "3600"},
                                          folder_, "namespace");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ns_ = std::to_string(holder_->pid());
        int status = 0;
        shell("ip link set kzcam0 netns " + ns_ + " && nsenter -t " + ns_ +
                  " -n sh -c 'ip link set lo up && ip addr add 10.9.0.2/24 dev kzcam0 && ip link set kzcam0 "
                  "up && "
                  "ip neigh replace 10.9.0.1 lladdr " +
                  env("KZ_NETNS_HOST_MAC") + " dev kzcam0 nud permanent'",
              &status);
        ok_ = status == 0;
        camera_ = std::make_unique<Child>(std::vector<std::string>{"nsenter", "-t", ns_, "-n", "--",
                                                                   "arv-fake-gv-camera-0.8", "-i", "kzcam0"},
                                          folder_, "camera");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~CameraSide() {
        camera_.reset();
        holder_.reset();
    }
    bool ok() const { return ok_; }
    // The control helper streaming to the simulated host until stopped.
    std::unique_ptr<Child> control(std::uint32_t packetSize) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            auto c = std::make_unique<Child>(
                std::vector<std::string>{"nsenter", "-t", ns_, "-n", "--", KZ_FAKE_CAMERA_CONTROL, "10.9.0.2",
                                         "10.9.0.1", std::to_string(kStreamPort), std::to_string(packetSize),
                                         "1024", "1024", "1000"},
                folder_, "control");
            if (c->waitFor("streaming", std::chrono::seconds(10)))
                return c;
        }
        return nullptr;
    }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_, ns_;
    std::unique_ptr<Child> holder_, camera_;
    bool ok_ = false;
};

CameraSide& cameraSide() {
    static CameraSide side;
    return side;
}

void Ours(benchmark::State& state) {
    const auto packetSize = static_cast<std::uint32_t>(state.range(0));
    static std::uint32_t retireMs;
    retireMs = static_cast<std::uint32_t>(state.range(1));
    if (!cameraSide().ok()) {
        state.SkipWithError("no camera namespace (run under scripts/with-netns.sh as root)");
        return;
    }
    shell("ip addr flush dev kzhost0");
    for (auto _ : state) {
        NetgrabRig rig{1, [](int, sim::EthernetAdapterConfig& c) {
                           c.wireInterface = env("KZ_NETNS_HOST_IF");
                           c.wireRetireMs = retireMs;
                       }};
        win32::DeviceFile f = rig.open();
        openChannel(f, rig.miniportName(0));
        set<std::uint16_t>(f, SetStreamPort, kStreamPort);
        set<std::uint16_t>(f, SetChannelMode, 3);
        set<std::uint32_t>(f, SetPacketSize, packetSize);  // places a block whose packet 1 is lost
        set<std::uint32_t>(f, SetDeviceIp, ipOf("10.9.0.2"));
        set<std::uint32_t>(f, SetHostIp, ipOf("10.9.0.1"));
        const std::uint32_t parameters[] = {36, 1, 0x2F, 30, 0, 32, 5, 3, 0};
        call(f, SetResendParameters, parameters, sizeof parameters, 0);
        std::vector<std::vector<std::uint8_t>> payloads(16, std::vector<std::uint8_t>(kPayloadBytes));
        std::vector<std::unique_ptr<PendingBlock>> blocks(payloads.size());
        auto queue = [&](std::size_t i) {
            BlockLayout l = layoutFor(payloads[i], 0);
            l.statusSize = kStatusArea;
            l.controlLength = l.statusOffset + l.statusSize;
            blocks[i] = queueBlock(f, controlBuffer(l));
        };
        for (std::size_t i = 0; i < blocks.size(); ++i)
            queue(i);
        auto control = cameraSide().control(packetSize);
        if (!control) {
            state.SkipWithError("the fake camera does not stream");
            return;
        }
        const std::uint32_t framesBefore =
            get32(callNoInput(f, GetAdapterStatistics, 128).output.data() + 20);
        const double cpuBefore = cpuNs();
        const long sleepsBefore = sleeps();
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t whole = 0, missing = 0;
        const BlockLayout l;
        // Requests complete in the order they were queued: the client sleeps on the oldest one.
        std::size_t next = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kSeconds)) {
            if (!blocks[next]->overlapped.wait(100))
                continue;
            const std::uint8_t* out = blocks[next]->output.data();
            if ((get32(out + 76) & 0x0C) == 0x0C) {  // leader and trailer stored: a block from its start
                const std::uint32_t trailer = std::uint32_t{out[l.trailerOffset + 5]} << 16 |
                                              out[l.trailerOffset + 6] << 8 | out[l.trailerOffset + 7];
                for (std::uint32_t id = 0; id <= trailer && id < kStatusArea; ++id)
                    missing += out[l.statusOffset + id] != 1;
                ++whole;
            }
            queue(next);
            next = (next + 1) % blocks.size();
        }
        const double cpu = cpuNs() - cpuBefore;
        const long wakeups = sleeps() - sleepsBefore;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::uint32_t frames =
            get32(callNoInput(f, GetAdapterStatistics, 128).output.data() + 20) - framesBefore;
        control->write("stop\n");
        control->closeInput();
        control->wait(std::chrono::seconds(10));
        f.cancelIoEx();
        state.counters["packets_per_s"] = frames / seconds;
        state.counters["cpu_ns_per_packet"] = frames ? cpu / frames : 0;
        state.counters["wakeups_per_s"] = static_cast<double>(wakeups) / seconds;
        state.counters["blocks"] = static_cast<double>(whole);
        state.counters["missing_packets"] = static_cast<double>(missing);
    }
}

void Aravis(benchmark::State& state, const char* method) {
    const auto packetSize = static_cast<std::uint32_t>(state.range(0));
    if (!cameraSide().ok()) {
        state.SkipWithError("no camera namespace (run under scripts/with-netns.sh as root)");
        return;
    }
    shell("ip addr replace 10.9.0.1/24 dev kzhost0");
    for (auto _ : state) {
        Child receiver({KZ_ARAVIS_RECEIVER, "10.9.0.2", "10.9.0.1", std::to_string(packetSize),
                        std::to_string(kSeconds), method},
                       cameraSide().folder(), std::string("aravis-") + method);
        receiver.wait(std::chrono::seconds(60));
        unsigned long long buffers = 0, failures = 0, underruns = 0, missing = 0, resent = 0;
        long long cpu = 0, wakeups = 0;
        if (std::sscanf(receiver.output().c_str(),
                        "buffers %llu failures %llu underruns %llu missing %llu resent %llu cpu_ns %lld wakeups %lld",
                        &buffers, &failures, &underruns, &missing, &resent, &cpu, &wakeups) != 7) {
            state.SkipWithError(("Aravis's receiver: " + receiver.output()).c_str());
            return;
        }
        // Packets of a block: leader, the payload packets (36 bytes of headers in each), trailer.
        const double perBlock = (kPayloadBytes + (packetSize - 36) - 1) / (packetSize - 36) + 2;
        const double packets = static_cast<double>(buffers) * perBlock;
        state.counters["packets_per_s"] = packets / kSeconds;
        state.counters["cpu_ns_per_packet"] = packets ? static_cast<double>(cpu) / packets : 0;
        state.counters["wakeups_per_s"] = static_cast<double>(wakeups) / kSeconds;
        state.counters["blocks"] = static_cast<double>(buffers);
        state.counters["missing_packets"] = static_cast<double>(missing);
        state.counters["failed_blocks"] = static_cast<double>(failures);
    }
    shell("ip addr flush dev kzhost0");
}

void AravisPacketSocket(benchmark::State& state) {
    Aravis(state, "packet");
}
void AravisSocket(benchmark::State& state) {
    Aravis(state, "socket");
}

// The ring's retire time-out: 1 ms, and 2 ms (still below the 3 ms resend interval).
BENCHMARK(Ours)
    ->ArgsProduct({{1400, 8000}, {1, 2}})
    ->ArgNames({"", "retire_ms"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(AravisPacketSocket)->Arg(1400)->Arg(8000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(AravisSocket)->Arg(1400)->Arg(8000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Keeps each run's CPU per packet, for the ratios printed at the end.
class CpuPerPacketReporter : public benchmark::ConsoleReporter {
public:
    CpuPerPacketReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const auto c = r.counters.find("cpu_ns_per_packet");
            if (!r.error_occurred && c != r.counters.end() && c->second.value > 0)
                perPacket[r.run_name.str()] = c->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perPacket;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CpuPerPacketReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* size : {"1400", "8000"}) {
        const std::string reference = std::string("AravisPacketSocket/") + size + "/iterations:1/real_time";
        const auto r = reporter.perPacket.find(reference);
        if (r == reporter.perPacket.end())
            continue;
        for (const char* retire : {"1", "2"}) {
            const std::string ours =
                std::string("Ours/") + size + "/retire_ms:" + retire + "/iterations:1/real_time";
            const auto o = reporter.perPacket.find(ours);
            if (o == reporter.perPacket.end())
                continue;
            const double ratio = o->second / r->second;
            std::printf("CPU per packet, %s bytes, retire %s ms: ours / Aravis packet socket = %.2fx (target at "
                        "most 1x)%s\n",
                        size, retire, ratio, ratio <= 1 ? "" : "  OVER");
        }
    }
    benchmark::Shutdown();
    return 0;
}
