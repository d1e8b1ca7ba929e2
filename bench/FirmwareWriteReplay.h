#pragma once
// Register writes on a camera through GenTLInterfaceWrite next to replaying the FPGA accesses they made
// (SPI command words, controller writes) directly: the difference is what the device manager, the sensor
// layer and the driver add. A step's writes alternate between two settings; both steps' accesses are
// recorded once, after a first step that settles the camera.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/TimerThread.h"
#include "tests/e2e/FirmwareRig.h"

namespace kz::bench {

struct WriteReplay {
    std::unique_ptr<fwtest::FirmwareRig> rig;
    decltype(GenTLInterfaceWrite)* write = nullptr;
    decltype(IoWrite32)* ioWrite = nullptr;
    decltype(IoRead32)* ioRead = nullptr;
    void (*step)(WriteReplay&, unsigned) = nullptr;
    std::vector<kz::sim::RegisterAccess> steps[2];

    // A camera with the sensor board of `record` (ten bytes), and the accesses of each step.
    void setUp(const std::uint8_t* record, void (*writeStep)(WriteReplay&, unsigned)) {
        step = writeStep;
        rig = std::make_unique<fwtest::FirmwareRig>();
        fwtest::FirmwareCopy& fw = rig->copy(0, false);
        const char* path = rig->instanceId().c_str();
        if (fw.fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(0, path) != 0)
            std::abort();
        std::memcpy(rig->camera().i2c().sensorEeprom().bytes(), record, 10);
        if (fw.fn<decltype(GenTLInterfaceKzEmbeddedCreate)>("GenTLInterfaceKzEmbeddedCreate")(0, path) != 0)
            std::abort();
        fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
        write = fw.fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite");
        ioWrite = fw.fn<decltype(IoWrite32)>("IoWrite32");
        ioRead = fw.fn<decltype(IoRead32)>("IoRead32");
        step(*this, 0);
        for (unsigned i : {1u, 0u}) {
            rig->camera().clearAccessLog();
            step(*this, i);
            steps[i] = rig->camera().accessLog();
            if (steps[i].empty())
                std::abort();
        }
    }
    void throughGenTL(benchmark::State& state) {
        unsigned i = 0;
        for (auto _ : state)
            step(*this, ++i & 1);
    }
    void replayed(benchmark::State& state) {
        unsigned i = 0;
        for (auto _ : state) {
            for (const kz::sim::RegisterAccess& a : steps[++i & 1]) {
                const auto offset = static_cast<std::int32_t>(a.offset);
                if (!a.write) {
                    benchmark::DoNotOptimize(ioRead(0, offset));
                    continue;
                }
                ioWrite(0, offset, static_cast<std::uint32_t>(a.value));
                if (a.width == kz::sim::AccessWidth::Bits64)
                    ioWrite(0, offset + 4, static_cast<std::uint32_t>(a.value >> 32));
            }
        }
    }
    void tearDown() {
        rig->copy().fn<decltype(GenTLInterfaceKzEmbeddedDestroy)>("GenTLInterfaceKzEmbeddedDestroy")();
        rig.reset();
    }
};

}  // namespace kz::bench
