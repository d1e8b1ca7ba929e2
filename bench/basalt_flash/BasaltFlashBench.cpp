// Programming and verifying 512 KiB into a BASALT grabber's simulated serial flash through the device
// manager: the programmer, next to the same device-manager calls issued directly by the benchmark (the
// floor). Both run on one core; the ratio is what the programmer's own logic costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KzTestPaths.h"
#include "bench/RatioReporter.h"
#include "platform/devhub/devhub.h"
#include "tools/camdesk/handlers/CEpcs.h"
#include "tools/common/DeviceManager.h"

namespace {

// Floor::run programs and reads back whole 256-byte pages and indexes the file without a bounds
// check, so this has to stay a multiple of 256. 512 KiB makes 2048 pages.
constexpr size_t kBytes = 512u << 10;
constexpr uint32_t kRx = CEpcs::kRegRxData, kTx = CEpcs::kRegTxData, kStatus = CEpcs::kRegStatus,
                   kControl = CEpcs::kRegControl;

std::unique_ptr<kzKESTO::acquire::DeviceManager> manager;
kzKESTO::acquire::Device* grabber = nullptr;
std::vector<uint8_t> file;
// The calls of one run, counted by the floor.
uint64_t floorCalls = 0;

// The floor: the programmer's sequence of device-manager calls, without its class, timers and checks.
struct Floor {
    // BM_DirectDeviceManagerCalls fills these by position, so their order must match its list of
    // find() calls.
    HOBJ config, readSPI, writeSPI, offset, data;

    // A register access is indirect: the offset component picks the register, then the method call
    // does the transfer. That makes two device-manager calls.
    uint32_t read(uint32_t reg) {
        int32_t result = 0;
        devhubWriteInts(offset, static_cast<int32_t>(reg), 0);
        devhubCallMethod(readSPI, nullptr, nullptr, &result);
        floorCalls += 2;
        return static_cast<uint32_t>(result);
    }
    // Offset and data must both be set before the method call that sends them, which makes three
    // calls.
    void write(uint32_t reg, uint32_t value) {
        int32_t result = 0;
        devhubWriteInts(offset, static_cast<int32_t>(reg), 0);
        devhubWriteInts(data, static_cast<int32_t>(value), 0);
        devhubCallMethod(writeSPI, nullptr, nullptr, &result);
        floorCalls += 3;
    }
    // Each poll is a full register read and adds two to floorCalls, so the count also depends on
    // how often the bit is found clear.
    void waitFor(uint32_t bit) {
        while ((read(kStatus) & bit) == 0) {
        }
    }
    void select() { write(kControl, read(kControl) | CEpcs::kControlSelect); }
    void byte(uint8_t b) {
        waitFor(CEpcs::kStatusTransmitReady);
        write(kTx, b);
    }
    int get() {
        waitFor(CEpcs::kStatusReceiveReady);
        return static_cast<int>(read(kRx) & 0xFF);
    }
    // Waits for transmitter empty, not just transmit ready, so that the last byte has been shifted
    // out before the select bit is cleared.
    void end() {
        waitFor(CEpcs::kStatusTransmitterEmpty);
        write(kControl, read(kControl) & ~CEpcs::kControlSelect);
    }
    // Leaves the flash selected so that the caller can go on with data bytes; each command must be
    // closed with end(). SPI returns a byte for every byte sent, and those answers are read and
    // dropped here.
    void command(std::initializer_list<uint8_t> bytes) {
        select();
        for (const uint8_t b : bytes) {
            byte(b);
            get();
        }
    }
    uint8_t status() {
        command({CEpcs::kCmdReadStatus});
        // The zero is a dummy byte: it only supplies the clocks that shift the status out.
        byte(0);
        const int s = get();
        end();
        return static_cast<uint8_t>(s);
    }
    void whileBusy() {
        while (status() & CEpcs::kStatusWriteInProgress) {
        }
    }
    // Mirrors the bit order, bit 0 going to bit 7: 0x06 becomes 0x60.
    static uint8_t reversed(uint8_t v) {
        uint8_t r = 0;
        for (int bit = 0; bit < 8; ++bit)
            r |= static_cast<uint8_t>(((v >> bit) & 1u) << (7 - bit));
        return r;
    }
    void run(const std::vector<uint8_t>& bytes) {
        int32_t result = 0;
        devhubCallMethod(config, "1", " ", &result);
        command({CEpcs::kCmdReadSignature, 0, 0, 0});
        byte(0);
        get();
        end();
        status();
        command({CEpcs::kCmdRead, 0, 0, 0});
        for (int i = 0; i < 128; ++i) {
            byte(0);
            get();
        }
        end();
        // Serial flash accepts an erase or a page program only after a write enable sent as its
        // own select cycle, and drops the enable when the operation ends. Hence the repeat for
        // every page below.
        command({CEpcs::kCmdWriteEnable});
        end();
        command({CEpcs::kCmdBulkErase});
        end();
        whileBusy();
        status();
        for (size_t page = 0; page < bytes.size(); page += 256) {
            command({CEpcs::kCmdWriteEnable});
            end();
            const auto a = static_cast<uint32_t>(page);
            // The address goes out high byte first: page 0x012300 is sent as 0x01, 0x23, 0x00.
            command({CEpcs::kCmdPageProgram, static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                     static_cast<uint8_t>(a)});
            for (size_t i = 0; i < 256; ++i)
                byte(reversed(bytes[page + i]));
            end();
            whileBusy();
            // Even with the flash already idle, this second wait costs one whole status command,
            // which counts towards the floor.
            whileBusy();
        }
        for (size_t block = 0; block < bytes.size(); block += 256) {
            const auto a = static_cast<uint32_t>(block);
            command({CEpcs::kCmdRead, static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                     static_cast<uint8_t>(a)});
            // The bytes read back are fetched but not compared, as the floor measures only the
            // calls.
            for (size_t i = 0; i < 256; ++i) {
                byte(0);
                benchmark::DoNotOptimize(get());
            }
            end();
        }
        devhubCallMethod(config, "0", " ", &result);
        // The two config calls bypass read() and write(), so they are counted here.
        floorCalls += 2;
    }
};

HOBJ find(const char* name) {
    return kzKESTO::acquire::ComponentLocator(grabber->hDev()).findComponent(name);
}

void setUp() {
    const std::string root = std::filesystem::temp_directory_path() / "basalt-flash-bench";
    // A link left by an earlier run would make create_symlink throw.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/plugins");
    std::filesystem::create_symlink(std::string(KZ_PLUGIN_DIR) + "/devicesim.so",
                                    root + "/plugins/devicesim.so");
    // The variables are set before the DeviceManager is created, so that they are in place for
    // whatever it loads.
    setenv("DEVHUB_PLUGIN_PATH", (root + "/plugins").c_str(), 1);
    setenv("DEVHUB_SCENARIO", (std::string(KZ_SCENARIO_DIR) + "/OtherFamilies.xml").c_str(), 1);
    setenv("KZ_SIMULATION_ROOT", root.c_str(), 1);
    manager = std::make_unique<kzKESTO::acquire::DeviceManager>();
    grabber = manager->findDevice(dmdsmSerial, "BASALT01");
    file.resize(kBytes);
    // The fixed seed gives the same file on every run. The first step wraps modulo 2^32 to
    // 3554416254, whose upper half 54236 gives 54236 % 255 = 176.
    uint32_t x = 12345;
    for (uint8_t& b : file) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>((x >> 16) % 255);  // never 0xFF: every page is programmed
    }
}

void BM_ProgramSerialFlash(benchmark::State& state) {
    for (auto _ : state) {
        std::ostringstream report;
        if (!programSerialFlash(grabber, file.data(), file.size(), report))
            state.SkipWithError(report.str().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_DirectDeviceManagerCalls(benchmark::State& state) {
    Floor floor{find("ConfigSPI@ii"), find("ReadSPI@i"), find("WriteSPI@i"), find("SPIOffset"),
                find("SPIData")};
    for (const HOBJ h : {floor.config, floor.readSPI, floor.writeSPI, floor.offset, floor.data}) {
        if (h < 0) {
            state.SkipWithError("the grabber lacks an SPI component");
            return;
        }
    }
    for (auto _ : state) {
        // Reset per iteration, so the count left after the loop is that of one run.
        floorCalls = 0;
        floor.run(file);
    }
    // At least 14: a programmed byte takes one poll and one write (2 + 3), a verified byte the
    // same plus one poll and one read (2 + 2).
    state.counters["calls_per_byte"] = static_cast<double>(floorCalls) / kBytes;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_ProgramSerialFlash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectDeviceManagerCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    if (!grabber) {
        std::fprintf(stderr, "no simulated grabber BASALT01\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_ProgramSerialFlash", "BM_DirectDeviceManagerCalls", 1.2);
    // Uses the count left by the last floor run; it is 0 if a filter kept that benchmark from
    // running.
    std::printf("device-manager calls per programmed byte: %.2f\n", static_cast<double>(floorCalls) / kBytes);
    benchmark::Shutdown();
    // Destroys the manager here, once no benchmark uses the grabber any more, instead of during
    // static destruction.
    manager.reset();
    return 0;
}
