/*
 * Exercises the simulated camera and its parts the way a driver meets them, through register,
 * configuration-space and bus accesses, and compares the results with exact values. The timer and
 * sensor-controller tests hold the machine counter in manual mode, so that what a register shows
 * depends on the nanoseconds the test adds and not on the host's speed. That counter is shared by
 * the whole process, hence the guard that puts it back. Frames start on the controller's own
 * thread, so those tests also wait in real time. Tests of stored contents first point an
 * environment variable at a directory named after the process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hardware/DmaBus.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/hardware/QuillCamera.h"
#include "platform/hardware/SimulationRoot.h"
#include "platform/hardware/StreamTrailer.h"

namespace {

using namespace kz::sim;

TEST(StreamTrailer, FieldsAreBigEndianAtTheirOffsets) {
    StreamTrailerFields f;
    f.timestamp = 0x0102030405060708ull;
    f.frameId = 0x1122334455667788ull;
    f.width = 0x00000280;
    f.pixelFormat = 0x01080001;
    f.imageByteCount = 0x0004B000;
    f.flags = 0x8000;
    // The page is left unset, so the zero expected at 0xAC, right behind the byte count, has to
    // come from writeStreamTrailer.
    alignas(8) std::uint8_t page[trailer::kPageSize];
    writeStreamTrailer(f, page);
    const std::uint8_t ts[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t id[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // 0x280 with the most significant byte first is 00 00 02 80; a little-endian writer would give
    // 80 02 00 00.
    const std::uint8_t width[] = {0, 0, 0x02, 0x80};
    const std::uint8_t flags[] = {0, 0, 0x80, 0};
    const std::uint8_t format[] = {0x01, 0x08, 0x00, 0x01};
    const std::uint8_t count[] = {0x00, 0x04, 0xB0, 0x00};
    EXPECT_EQ(0, std::memcmp(page + 0x00, ts, 8));
    EXPECT_EQ(0, std::memcmp(page + 0x10, id, 8));
    EXPECT_EQ(0, std::memcmp(page + 0x7C, width, 4));
    EXPECT_EQ(0, std::memcmp(page + 0xA0, flags, 4));
    EXPECT_EQ(0, std::memcmp(page + 0xA4, format, 4));
    EXPECT_EQ(0, std::memcmp(page + 0xA8, count, 4));
    EXPECT_EQ(0, page[0xAC]);
}

TEST(DmaBus, AccessOutsideAMappingIsAFaultAndNotDone) {
    DmaBus bus;
    alignas(4096) static std::uint8_t host[8192];
    const std::uint64_t at = bus.map(host, sizeof host);
    const std::uint32_t v = 0xA5A5A5A5;
    EXPECT_TRUE(bus.write(at + 4096, &v, 4));
    EXPECT_EQ(0xA5, host[4096]);
    // Bytes 8190 and 8191 still lie in the mapping and the other two do not; the access gets one
    // answer, false, and counts as one fault.
    EXPECT_FALSE(bus.write(at + 8190, &v, 4));  // runs into the guard page
    EXPECT_EQ(1u, bus.faults());
    EXPECT_TRUE(bus.unmap(at));
    // The host array still exists, so this refusal comes from the mapping being gone, not from the
    // memory behind it.
    EXPECT_FALSE(bus.write(at, &v, 4));
    EXPECT_EQ(2u, bus.faults());
}

TEST(QuillCamera, ConfigurationSpaceCarriesIdentityAndCapabilities) {
    QuillCameraConfig config;
    config.boardFamily = 4;
    config.fpgaVersion = 0x0207;
    QuillCamera camera(config);
    EXPECT_EQ(0x4B5A, camera.vendorId());
    EXPECT_EQ(4, camera.revisionId());
    // The FPGA version forms the upper half and the vendor id the lower: 0x0207 and 0x4B5A give
    // 0x02074B5A.
    EXPECT_EQ(0x02074B5Au, camera.subsystem());
    EXPECT_EQ("PCI\\VEN_4B5A&DEV_7014&SUBSYS_02074B5A&REV_04", camera.hardwareIds().front());
    std::uint8_t cfg[PciFunction::kConfigSpaceSize];
    camera.readConfig(0, cfg, sizeof cfg);
    EXPECT_TRUE(cfg[0x06] & 0x10);
    // Walk to the PCI Express capability by hand.
    unsigned at = cfg[0x34];
    // Byte 0 of a capability is its id and byte 1 the offset of the next; offset 0 ends the list,
    // so at is 0 if the id was not found.
    while (at && cfg[at] != 0x10)
        at = cfg[at + 1];
    ASSERT_NE(0u, at);
    // Offset 18 is the low byte of the Link Status register: speed code 3 in the low four bits and
    // a width of 4 lanes above them.
    EXPECT_EQ(0x43, cfg[at + 18]);
    // The serial-number extended capability.
    unsigned ext = 0x100;
    // An extended header has a 16-bit id, a 4-bit version and a 12-bit next offset. The shift by 4
    // drops the version: bytes 01 and 15 in the upper half would give 0x1501 >> 4 = 0x150.
    while (ext && (cfg[ext] | cfg[ext + 1] << 8) != 3)
        ext = (cfg[ext + 2] | cfg[ext + 3] << 8) >> 4;
    ASSERT_NE(0u, ext);
    // The eight serial-number bytes follow the four-byte header, lowest first: 0xEF is the least
    // significant and 0x01, at offset 11, the most significant.
    EXPECT_EQ(0xEF, cfg[ext + 4]);
    EXPECT_EQ(0x01, cfg[ext + 11]);
    std::uint8_t past[4];
    // The last two bytes of this read lie beyond the 4096 of the space and come back as ones, as
    // from a device that does not answer.
    camera.readConfig(4094, past, 4);
    EXPECT_EQ(0xFF, past[3]);
}

TEST(QuillCamera, RegistersReadBackAndLogTheirWidth) {
    QuillCamera camera;
    camera.writeRegister(0x1000, 0xBADCAFFE, AccessWidth::Bits32);
    EXPECT_EQ(0xBADCAFFEu, camera.readRegister(0x1000, AccessWidth::Bits32));
    EXPECT_EQ(0xBADCAFFEu, camera.readRegister(0x1000, AccessWidth::Bits64));
    EXPECT_EQ(0xFFFFFFFFu, camera.readRegister(0x01000000, AccessWidth::Bits32));  // past the window
    const auto log = camera.accessLog();
    // Four accesses were made but three are logged: the read past the window leaves no entry, so
    // log[2] is the 64-bit read.
    ASSERT_EQ(3u, log.size());
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(AccessWidth::Bits64, log[2].width);
    // The fault is set for one read: the next one gives all ones, the one after it the stored
    // value again, which the fault did not touch.
    camera.registers()->injectSlowAllOnesReads(0x1000, 1, 80000);
    EXPECT_EQ(0xFFFFFFFFu, camera.readRegister(0x1000, AccessWidth::Bits32));
    EXPECT_EQ(0xBADCAFFEu, camera.readRegister(0x1000, AccessWidth::Bits32));
}

TEST(QuillCamera, InterruptStatusIsClearedByReading) {
    QuillCamera camera(QuillCameraConfig{.interruptMessages = 1});
    camera.raise(InterruptSource::Statistic);
    camera.raise(InterruptSource::Io);
    // Both pending sources arrive in one value, and taking it clears them together, so a handler
    // has to act on every bit it got from that single read.
    EXPECT_EQ(0x6u, camera.readRegister(0x820, AccessWidth::Bits32));
    EXPECT_EQ(0x0u, camera.readRegister(0x820, AccessWidth::Bits32));
}

TEST(PersistentBlock, SecondMappingSeesTheFirstOnesData) {
    const auto dir = std::filesystem::temp_directory_path() / ("kzsim-hw-" + std::to_string(::getpid()));
    ::setenv(kSimulationRootVariable, dir.c_str(), 1);
    {
        // Both objects are open at the same time under one name, so the 77 has to travel through
        // shared storage and not through a later reload.
        PersistentBlock a("dev/PCI\\VEN_4B5A/../x", 8);
        PersistentBlock b("dev/PCI\\VEN_4B5A/../x", 8);
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(a.data())).store(77);
        EXPECT_EQ(77u, std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(b.data())).load());
    }
    // The slash separates directories, while the backslash becomes %5C and the two dots %2E%2E;
    // unescaped, the dots would lead up out of the device's directory.
    EXPECT_TRUE(std::filesystem::exists(dir / "dev" / "PCI%5CVEN_4B5A" / "%2E%2E" / "x"));
    std::filesystem::remove_all(dir);
}

TEST(QuillCamera, EepromAndFlashOutliveTheCameraAndStartErased) {
    const auto dir = std::filesystem::temp_directory_path() / ("kzsim-hw-nv-" + std::to_string(::getpid()));
    ::setenv(kSimulationRootVariable, dir.c_str(), 1);
    {
        auto camera = std::make_unique<QuillCamera>();
        EXPECT_FALSE(std::filesystem::exists(dir / "flash"));  // nothing mapped before first use
        EXPECT_FALSE(std::filesystem::exists(dir / "eeprom"));
        // Erased cells read 0xFF, and this first access is also what brings the backing store into
        // being.
        EXPECT_EQ(0xFF, camera->i2c().bootEeprom().bytes()[0]);
        EXPECT_EQ(0xFF, camera->flashCore().flash().bytes()[0x123456]);
        camera->i2c().bootEeprom().bytes()[0] = 'A';
        camera->flashCore().flash().bytes()[0x123456] = 0x5A;
        // The first camera must be gone before the second is made: the bytes found below then come
        // from the stored files and not from a live object.
        camera.reset();
        QuillCamera again;
        EXPECT_EQ('A', again.i2c().bootEeprom().bytes()[0]);
        EXPECT_EQ(0x5A, again.flashCore().flash().bytes()[0x123456]);
        EXPECT_EQ(0xFF, again.i2c().sensorEeprom().bytes()[0]);
        // Contents belong to a serial number: a camera with another one finds its boot EEPROM
        // erased, although 'A' was stored before.
        QuillCamera other(QuillCameraConfig{.serialNumber = 0x42});
        EXPECT_EQ(0xFF, other.i2c().bootEeprom().bytes()[0]);
    }
    std::filesystem::remove_all(dir);
}

TEST(QuillCamera, NorFlashProgramsClearBitsWrapInThePageAndNeedWriteEnable) {
    const auto dir = std::filesystem::temp_directory_path() / ("kzsim-hw-nor-" + std::to_string(::getpid()));
    ::setenv(kSimulationRootVariable, dir.c_str(), 1);
    {
        NorFlash flash("flash/test");
        // One select and deselect pair frames one command: the opcode, then three address bytes
        // with the highest first, then data.
        auto send = [&](std::vector<std::uint8_t> bytes) {
            flash.select();
            for (std::uint8_t b : bytes)
                flash.transfer(b);
            flash.deselect();
        };
        send({0x02, 0x00, 0x00, 0xFE, 0x00});  // no write enable: ignored
        EXPECT_EQ(0xFF, flash.bytes()[0xFE]);
        send({0x06});
        // Data runs from 0xFE to 0xFF and then on to 0x00, because the address wraps inside the
        // 256-byte page and does not enter the next one at 0x100.
        send({0x02, 0x00, 0x00, 0xFE, 0x0F, 0xF0, 0x3C});
        EXPECT_EQ(0x0F, flash.bytes()[0xFE]);
        EXPECT_EQ(0xF0, flash.bytes()[0xFF]);
        EXPECT_EQ(0x3C, flash.bytes()[0x00]);  // wrapped to the page's start
        EXPECT_EQ(0xFF, flash.bytes()[0x100]);
        send({0x06});
        // Programming can turn ones into zeros but not back, so the result is the AND of old and
        // new: 0x0F & 0xF1 = 0x01.
        send({0x02, 0x00, 0x00, 0xFE, 0xF1});
        EXPECT_EQ(0x01, flash.bytes()[0xFE]);  // bits only clear
        // With this set, the erase still works but the program after it leaves the cells at 0xFF,
        // even though a write enable came first.
        flash.stopProgrammingAfterErase = true;
        send({0x06});
        // The address 0x10 just names a block: the erase also resets 0xFE, which held 0x01 until
        // now.
        send({0xD8, 0x00, 0x00, 0x10});
        EXPECT_EQ(0xFF, flash.bytes()[0xFE]);
        send({0x06});
        send({0x02, 0x00, 0x00, 0x00, 0x00});
        EXPECT_EQ(0xFF, flash.bytes()[0]);
        // An entry is the opcode, the address in six hex digits and the number of data bytes.
        // Programs that had no effect, the first and the last, are logged too.
        EXPECT_EQ((std::vector<std::string>{"02 0000FE+1", "06", "02 0000FE+3", "06", "02 0000FE+1", "06",
                                            "D8 000010", "06", "02 000000+1"}),
                  flash.log);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Leaves the machine counter in real mode whatever the test did.
struct ManualTime {
    ManualTime() { kz::sim::machineCounter().setManual(true); }
    // A failed ASSERT returns from the test at once; the destructor still runs then, so later
    // tests do not inherit a clock that stands still.
    ~ManualTime() { kz::sim::machineCounter().setManual(false); }
};

TEST(MachineTime, ManualTimeStandsStillAndSleepsMoveItToTheirDeadline) {
    PerformanceCounter& counter = machineCounter();
    ManualTime manual;
    const std::int64_t start = counter.nowNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(start, counter.nowNs());
    const auto before = std::chrono::steady_clock::now();
    // In manual mode the sleep sets the counter to the deadline and does not wait, which the
    // steady clock, unaffected by the counter, confirms.
    machineSleepUntilNs(start + 3'600'000'000'000);  // an hour, returning at once
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(start + 3'600'000'000'000, machineNowNs());
    machineSleepUntilNs(start);  // a deadline in the past leaves the time alone
    EXPECT_EQ(start + 3'600'000'000'000, counter.nowNs());
    // advance counts ticks of 100 ns, so 5 ticks add 500 ns, while advanceNs takes nanoseconds;
    // now() is nowNs() divided by 100.
    counter.advance(5);
    EXPECT_EQ(start + 3'600'000'000'500, counter.nowNs());
    EXPECT_EQ((start + 3'600'000'000'500) / 100, counter.now());
}

TEST(MachineTime, LeavingManualModeRunsOnFromTheManualReading) {
    PerformanceCounter& counter = machineCounter();
    std::int64_t frozen = 0;
    {
        ManualTime manual;
        // Ten seconds put the manual reading well ahead of real time, so a counter that fell back
        // to the host's clock would go backwards here.
        counter.advanceNs(10'000'000'000);
        frozen = counter.nowNs();
    }
    EXPECT_GE(counter.nowNs(), frozen);
    const std::int64_t t = counter.nowNs();
    machineSleepUntilNs(t + 1'000'000);  // a real millisecond
    EXPECT_GE(counter.nowNs(), t + 1'000'000);
}

// The IEEE 1588 timer through the camera's register window, on manual machine time.
struct TimerRig {
    std::uint32_t read(std::uint32_t r) {
        return static_cast<std::uint32_t>(
            camera.readRegister(Ieee1588TimerCore::kBase + r, AccessWidth::Bits32));
    }
    void write(std::uint32_t r, std::uint32_t v) {
        camera.writeRegister(Ieee1588TimerCore::kBase + r, v, AccessWidth::Bits32);
    }
    std::uint64_t time() {
        // The low half is read first; manual time stands still between the two reads, so no carry
        // can come between the halves.
        const std::uint32_t low = read(Ieee1588TimerCore::kTimeLow);
        return std::uint64_t{read(Ieee1588TimerCore::kTimeHigh)} << 32 | low;
    }
    // Declared before the camera, so manual time begins before the camera is built and ends after
    // it is destroyed.
    ManualTime manual;
    QuillCamera camera;
};

TEST(Ieee1588Timer, MicrosecondsAtTheProgrammedRate) {
    TimerRig r;
    const std::uint64_t t0 = r.time();
    machineCounter().advanceNs(1'000'000'000);
    EXPECT_EQ(t0 + 1'000'000, r.time());           // M 10000, N 900000: machine time's own rate
    // The register holds N - 1, so this makes N 450000, half the former 900000: one millisecond of
    // machine time now adds 2000 microseconds.
    r.write(Ieee1588TimerCore::kNMinus1, 449999);  // twice as fast from here on
    machineCounter().advanceNs(1'000'000);
    EXPECT_EQ(t0 + 1'002'000, r.time());
    r.write(Ieee1588TimerCore::kNMinus1, 899999);
    // Half of N = 900000 is 450000, which is what the sub-counter shows while the whole count
    // stays.
    machineCounter().advanceNs(500);  // half a microsecond shows in the sub-counter only
    EXPECT_EQ(t0 + 1'002'000, r.time());
    EXPECT_EQ(450000u, r.read(Ieee1588TimerCore::kSubCounter));
    EXPECT_EQ(t0 + 1'002'000, r.camera.timer().microseconds());
}

// A moment in the past reads as the count had it then: one rounding, not one of now and one of the distance.
TEST(Ieee1588Timer, TheCountAtAnEarlierMoment) {
    TimerRig r;
    machineCounter().advanceNs(700);
    const std::int64_t start = machineNowNs();
    const std::uint64_t atStart = r.camera.timer().microseconds();
    // From the camera's start the times are 0.7 us and 12432.3 us. Rounding now to 12432 and the
    // distance of 12431.6 to 12431 would give 1 for the earlier moment, where the count was 0.
    machineCounter().advanceNs(12'431'600);
    EXPECT_EQ(atStart, r.camera.timer().microsecondsAt(start));
    // Five nanoseconds ahead is still inside the current microsecond, so the count is the present
    // one.
    EXPECT_EQ(r.camera.timer().microseconds(), r.camera.timer().microsecondsAt(machineNowNs() + 5));
}

TEST(Ieee1588Timer, ResetPreloadSetAndAdd) {
    TimerRig r;
    machineCounter().advanceNs(5'000'000'000);
    r.write(Ieee1588TimerCore::kControl, Ieee1588TimerCore::kControlReset);
    EXPECT_EQ(0u, r.time());  // without the preload mode: to 0
    EXPECT_EQ(0u, r.read(Ieee1588TimerCore::kControl));
    // Setting the time: the preload and the sub-counter, taken at a reset in preload mode.
    r.write(Ieee1588TimerCore::kPreloadHigh, 0x12);
    r.write(Ieee1588TimerCore::kPreloadLow, 0x34567890);
    r.write(Ieee1588TimerCore::kSubCounter, 450000);
    // Reset and preload mode together: the reset bit acts once and reads back as 0, while the mode
    // bit stays set. The values written above had no effect on the count before this.
    r.write(Ieee1588TimerCore::kControl, 0xC0000000);
    EXPECT_EQ(0x1234567890u, r.time());
    EXPECT_EQ(450000u, r.read(Ieee1588TimerCore::kSubCounter));
    EXPECT_EQ(Ieee1588TimerCore::kControlPreloadOnReset, r.read(Ieee1588TimerCore::kControl));
    // Adjustments: +5 us, then -1 us and a fraction (the driver's negative form).
    r.write(Ieee1588TimerCore::kAddHigh, 0);
    r.write(Ieee1588TimerCore::kAddFraction, 0);
    // The low word goes last in both adjustments, because the high word and the fraction have to
    // be in place when the sum is applied.
    r.write(Ieee1588TimerCore::kAddLow, 5);
    EXPECT_EQ(0x1234567895u, r.time());
    r.write(Ieee1588TimerCore::kAddFraction, 0xFFFFFFFA);
    r.write(Ieee1588TimerCore::kAddHigh, 0xFFFFFFFF);
    // The three words together make a number just below zero, so the whole count stays and the
    // sub-counter drops one step, from 450000 to 449999.
    r.write(Ieee1588TimerCore::kAddLow, 0xFFFFFFFF);
    EXPECT_EQ(0x1234567895u, r.time());  // half a microsecond of sub-counter was there to take from
    EXPECT_EQ(449999u, r.read(Ieee1588TimerCore::kSubCounter));
    // The logic's own writes of the count's halves.
    r.write(Ieee1588TimerCore::kTimeHigh, 1);
    r.write(Ieee1588TimerCore::kTimeLow, 2);
    EXPECT_EQ(0x100000002u, r.time());
}

}  // namespace

namespace {

// The sensor controller through the camera's register window, on manual machine time.
struct SensorControllerRig {
    std::uint32_t read(std::uint32_t r) {
        return static_cast<std::uint32_t>(camera.readRegister(sensorreg::kBase + r, AccessWidth::Bits32));
    }
    void write(std::uint32_t r, std::uint32_t v) {
        camera.writeRegister(sensorreg::kBase + r, v, AccessWidth::Bits32);
    }
    // The controller starts frames on its own thread: wait (in real time) until it has started `n`.
    bool started(std::uint64_t n) {
        // Polls up to 2000 times, a millisecond apart. The final comparison is for equality, so a
        // frame too many fails as well as one too few.
        for (int i = 0; i < 2000 && camera.sensorController().framesStarted() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return camera.sensorController().framesStarted() == n;
    }
    // A packet as the firmware writes it: header id | 0x100, one byte a word, the last | 0x100.
    std::uint32_t packet(std::uint32_t word, std::uint8_t id, const std::vector<std::uint8_t>& bytes) {
        // The 0x100 mark has two uses: on the first word it goes with the id, and on a later one
        // it closes the packet. An empty list of bytes would leave the packet without a closing
        // mark.
        write(4 * word, id | 0x100u);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            write(4 * (word + 1 + static_cast<std::uint32_t>(i)),
                  bytes[i] | (i + 1 == bytes.size() ? 0x100u : 0));
        // The result is the first free word, so calls can be chained: nine bytes from word 2052 on
        // return 2062.
        return word + 1 + static_cast<std::uint32_t>(bytes.size());
    }
    ManualTime manual;
    QuillCamera camera;
};

TEST(SensorController, StopRequestsGetIdleAfterTheSetDelay) {
    SensorControllerRig r;
    r.write(sensorreg::kControl, 0x1);
    EXPECT_EQ(0x1u, r.read(sensorreg::kControl));
    // Bit 0x1 runs the controller and 0x40 asks it to stop; 0x200 is its own answer that it is
    // idle.
    r.write(sensorreg::kControl, 0x41);  // at once by default
    EXPECT_EQ(0x241u, r.read(sensorreg::kControl));
    r.write(sensorreg::kControl, 0x1);  // running again
    EXPECT_EQ(0x1u, r.read(sensorreg::kControl));
    r.camera.sensorController().setStopDelay(5'000'000);
    r.write(sensorreg::kControl, 0x41);
    // One nanosecond short of the delay the request is still pending; the next nanosecond
    // completes it, so the limit itself counts as reached.
    machineCounter().advanceNs(4'999'999);
    EXPECT_EQ(0x41u, r.read(sensorreg::kControl));
    machineCounter().advanceNs(1);
    EXPECT_EQ(0x241u, r.read(sensorreg::kControl));
    r.write(sensorreg::kControl, 0x1);
    r.camera.sensorController().setStopDelay(std::nullopt);  // never
    r.write(sensorreg::kControl, 0x41);
    machineCounter().advanceNs(3'600'000'000'000);
    EXPECT_EQ(0x41u, r.read(sensorreg::kControl));
    // Idle is the controller's own, and the strobes do not stay.
    r.write(sensorreg::kControl, 0x80000601);
    EXPECT_EQ(0x1u, r.read(sensorreg::kControl));
}

TEST(SensorController, ReadsOfTheLogicsOwnRegisters) {
    SensorControllerRig r;
    SensorControllerCore& core = r.camera.sensorController();
    r.write(sensorreg::kStartStrobe, 0);
    EXPECT_EQ(0u, r.read(sensorreg::kStartStrobe));
    // Reading this offset gives the error count and not the value last written, so the zero
    // written above cannot be told from no errors.
    core.setDualControlErrors(5);
    EXPECT_EQ(5u, r.read(sensorreg::kStartStrobe));
    EXPECT_EQ(0x400u, r.read(sensorreg::kStatus));  // trigger ready
    core.setTriggerReady(false);
    EXPECT_EQ(0u, r.read(sensorreg::kStatus));
    core.setFrameId(0x1FFFFFFFF);
    // The id steps from 0x1FFFFFFFF to 0x200000000 after the low half was read. Joining the two
    // halves would give 0x2FFFFFFFF, an id that did not occur, so a reader has to check the high
    // half for a change.
    core.injectFrameIdCarry();
    EXPECT_EQ(0xFFFFFFFFu, r.read(sensorreg::kFrameIdLow));
    EXPECT_EQ(2u, r.read(sensorreg::kFrameIdHigh));  // carried between the two reads
    EXPECT_EQ(0u, r.read(sensorreg::kFrameIdLow));
    // The core tallies writes by value: 1, 1, 0 gives two ones and one zero. The argument false
    // asks for the sensor's phase, true for the output's.
    for (std::uint32_t v : {1u, 1u, 0u})
        r.write(sensorreg::kSensorPhaseStep, v);
    r.write(sensorreg::kOutputPhaseStep, 0);
    EXPECT_EQ(2u, core.phaseSteps(false).ones);
    EXPECT_EQ(1u, core.phaseSteps(false).zeros);
    EXPECT_EQ(0u, core.phaseSteps(true).ones);
    EXPECT_EQ(1u, core.phaseSteps(true).zeros);
    r.write(0x1BC0, 0xABCD);  // any other register stores what was written
    EXPECT_EQ(0xABCDu, r.read(0x1BC0));
}

TEST(SensorController, TheTimerPacesACountedAcquisitionOnMachineTime) {
    SensorControllerRig r;
    r.write(0x70, 33332);  // 30 frames per second: 33333.3 us
    r.write(0x74, 0x80020006);
    r.write(0x78, 1);
    // Three frames with bit 0x10000 set: the first start leaves 0x10002, and the last one clears
    // the whole register, the bit included.
    r.write(sensorreg::kAcquisitionCount, 0x10003);
    r.write(sensorreg::kControl, 0x1);
    for (std::uint64_t n = 1; n <= 3; ++n) {
        machineCounter().advanceNs(33'333'299);
        // Real time for the controller's thread to start a frame too early, one nanosecond before
        // the period ends; without the pause such a fault could go unseen.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(n - 1, r.camera.sensorController().framesStarted());
        machineCounter().advanceNs(1);
        ASSERT_TRUE(r.started(n));
        if (n == 1) {
            EXPECT_EQ(0x81u, r.read(sensorreg::kControl));  // frame started, until read
            EXPECT_EQ(0x1u, r.read(sensorreg::kControl));
            EXPECT_EQ(0x10002u, r.read(sensorreg::kAcquisitionCount));
        }
    }
    EXPECT_EQ(0u, r.read(sensorreg::kAcquisitionCount));  // done: no frame at 0
    machineCounter().advanceNs(100'000'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(3u, r.camera.sensorController().framesStarted());
    const auto frames = r.camera.sensorController().lastFrames();
    ASSERT_EQ(3u, frames.size());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(i + 1, frames[i].frameId);
        // Start times are exact multiples of 33'333'300 ns from the first, so they carry the due
        // time and not the moment the thread woke up.
        EXPECT_EQ(frames[0].machineNs + static_cast<std::int64_t>(i) * 33'333'300, frames[i].machineNs);
    }
    EXPECT_EQ(3u, r.read(sensorreg::kFrameIdLow));
    EXPECT_EQ(0x8u, r.camera.readRegister(dmareg::kInterruptStatus, AccessWidth::Bits32) & 0x8);
    EXPECT_EQ(3u, r.camera.dma().dump().framesDropped);  // the engine did not run: the frames are gone
    // Control shows 0x81 here because frames 2 and 3 set the started bit again and nothing has
    // read the register since.
    EXPECT_NE(std::string::npos,
              r.camera.dumpText().find("sensor controller: control 0x00000081 count 0x0 frame id 3 timer "
                                       "33332/0x80020006/1 frames 3 without sensor 0\n"));
}

// A payload register asking for gigabytes (a window written raw past the sensor's while it streams) does not
// make an image of that size up front: the frame costs at most the engine's limit.
TEST(SensorFrames, AHugePayloadIsNotMadeUpFront) {
    QuillDmaEngine engine([](InterruptSource) {});
    SensorFrame frame;
    frame.format.width = 65536;
    frame.format.height = 45824;
    // 65536 x 45824 is 3,003,121,664, or 0xB3000000: one byte for each pixel of the format above.
    frame.payloadBytes = 0xB3000000;
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    engine.startSensorFrame(frame);
    // A dropped frame also counts for this wait; otherwise it would time out, since the engine is
    // not running.
    ASSERT_TRUE(engine.waitForFrames(1, std::chrono::seconds(10)));
    ::getrusage(RUSAGE_SELF, &after);
    // Ties the limit to the check below: an image stays under 256 MiB, far from the allowed growth
    // of 1 GiB.
    static_assert(QuillDmaEngine::kMaxImageBytes < (std::uint64_t{1} << 28));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 1L << 20);  // KiB: well below the payload's 2.8 GiB
    EXPECT_EQ(1u, engine.dump().framesDropped);  // the engine does not run
}

TEST(SensorController, WithTheTimerOffFramesFollowTheFreeRunningPeriod) {
    SensorControllerRig r;
    // Unlike the count of 3 with bit 0x10000, this value does not go down as frames start.
    r.write(sensorreg::kAcquisitionCount, 0xFFFF);  // until stopped
    r.write(sensorreg::kControl, 0x1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0u, r.camera.sensorController().framesStarted());  // none by default
    r.camera.sensorController().setFreeRunPeriod(10'000'000);
    machineCounter().advanceNs(10'000'000);
    ASSERT_TRUE(r.started(1));
    machineCounter().advanceNs(10'000'000);
    ASSERT_TRUE(r.started(2));
    EXPECT_EQ(0xFFFFu, r.read(sensorreg::kAcquisitionCount));
    // The 50 ms that follow would hold five more periods, so a count still at 2 shows that the
    // stop ended the frames.
    r.write(sensorreg::kControl, 0x41);  // stopped: idle at once
    machineCounter().advanceNs(50'000'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(2u, r.camera.sensorController().framesStarted());
}

TEST(SensorController, TheControlRamSizesTheFrame) {
    SensorControllerRig r;
    // Each byte carries one hex digit: 0, 0, 7, 9 is 0x79 = 121 and 0, 4, 12, 0 is 0x4C0 = 1216.
    std::uint32_t at = r.packet(2052, 15, {0, 0, 7, 9, 0, 4, 12, 0, 0});  // 121 beats, 1216 rows
    at = r.packet(at, 5, std::vector<std::uint8_t>(33, 1));
    std::vector<std::uint8_t> window(44, 0);
    const std::uint32_t fields[] = {2, 16, 8, 1920, 1216, 100, 101, 102, 103, 104};
    for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            // Each field is four bytes, highest first: 1920 = 0x780 becomes 00 00 07 80. The first
            // five fill bytes 0 to 19, the five gains 20 to 39, and the last four bytes stay zero.
            window[4 * i + b] = static_cast<std::uint8_t>(fields[i] >> (24 - 8 * b));
            window[20 + 4 * i + b] = static_cast<std::uint8_t>(fields[5 + i] >> (24 - 8 * b));
        }
    }
    at = r.packet(at, 23, window);
    std::vector<std::uint8_t> stream(80, 0);
    for (std::size_t i = 0; i < 5; ++i)
        stream[12 + 16 * i + 3] = static_cast<std::uint8_t>(0x10 + i);  // big-endian words 0x10 .. 0x14
    at = r.packet(at, 87, stream);
    // The packets of 9, 33, 44 and 80 bytes end before word 2222, which gets a header with id 0
    // and no bytes.
    r.write(4 * at, 0x100);
    // Dynamic registers are four bytes apart, so offset 4 is index 1 and offset 28 index 7 in the
    // started frame.
    r.write(sensorreg::kDynamicRegisters + 4, 75000);  // the exposure ticks of 1000 us
    r.write(sensorreg::kDynamicRegisters + 28, 7);
    // With a period of 0 the single frame starts without the test moving the time on.
    r.camera.sensorController().setFreeRunPeriod(0);
    r.write(sensorreg::kAcquisitionCount, 1);
    r.write(sensorreg::kControl, 0x1);
    ASSERT_TRUE(r.started(1));
    const SensorFrameStart f = r.camera.sensorController().lastFrames().at(0);
    EXPECT_EQ(75000u, f.dynamicRegisters[1]);
    EXPECT_EQ(7u, f.dynamicRegisters[7]);
    // The frame is 121 beats of 16 pixels, 1936 wide, while the trailer reports the window's own
    // 1920.
    EXPECT_EQ(1936u, f.width);
    EXPECT_EQ(1216u, f.height);
    EXPECT_EQ(2u, f.trailer.sequencerSet);
    EXPECT_EQ(16u, f.trailer.offsetX);
    EXPECT_EQ(8u, f.trailer.offsetY);
    EXPECT_EQ(1920u, f.trailer.width);
    EXPECT_EQ(104u, f.trailer.gains[4]);
    // The controller counts the frame before it hands the packet's words to the stream registers.
    const std::uint32_t registers[] = {688, 692, 596, 592, 920};
    for (int i = 0; i < 2000 && r.camera.sequencer().word(registers[4]) != 0x14; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(0x10 + i, r.camera.sequencer().word(registers[i])) << registers[i];
}

}  // namespace
