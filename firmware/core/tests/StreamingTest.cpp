/*
 * Runs the firmware's streaming path against a simulated camera: the start and stop of the packet
 * sequencer, frames delivered through the kernel driver, packet and payload arithmetic, bandwidth
 * pacing, the 1588 timer, temperatures and event fetching. The fixture brings one firmware copy up
 * with init and create. Tests then act through camera registers or through firmware functions
 * looked up by name, and check the result in the simulated cores, the register write log or the
 * buffers queued with the driver. The machine's clock is manual, so the timer thread or the time
 * sync is switched off where its steps would move the clock or the timer under test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/Ieee1588Timer.h"
#include "firmware/core/InfoChunk.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/StreamBrake.h"
#include "firmware/core/StreamingManager.h"
#include "firmware/core/TimeSync.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/win32/Clock.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::Camera;
using fwtest::FirmwareRig;
namespace reg = fw::reg;
namespace sim = kz::sim;

// Bits 16 to 23 of a pixel format code give the bits per pixel: 0x08 is 8 and 0x0C is 12.
constexpr std::uint32_t kMono8 = 0x01080001, kMono12Packed = 0x010C0047;

// Members are built in the order manual clock, rig, camera and destroyed in reverse, so the camera
// goes before the rig it refers to and the clock outlasts both.
class Streaming : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
        // Mono8 makes one pixel one byte, which the payload sizes expected in the tests rely on.
        camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8);
    }
    void TearDown() override { camera.destroy(); }
    // Reads an FPGA register through the firmware's own access function. Reads do not disturb the
    // checks on the access log, because writesTo keeps writes alone.
    std::uint32_t fpga(std::uint32_t offset) {
        return camera.fw.fn<decltype(IoRead32)>("IoRead32")(0, static_cast<std::int32_t>(offset));
    }
    std::int32_t stop(std::int32_t timeoutMs) {
        return camera.fw.fn<decltype(StreamingManagerMSeq_Stop)>("StreamingManagerMSeq_Stop")(timeoutMs);
    }
    // Gives the logged writes with offsets from "from" up to but not including "to", in the order
    // they were made, so that a test can compare a whole sequence. The log reaches back to its
    // last clearing, so clear it right before the step under test.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> writesTo(std::uint32_t from, std::uint32_t to) {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
        for (const sim::RegisterAccess& a : rig.camera().accessLog())
            if (a.write && a.offset >= from && a.offset < to)
                out.push_back({a.offset, a.value});
        return out;
    }
    // Calls the named open function of the firmware on a device name. The result is null for a
    // device the camera does not have, so check it before use.
    FpgaCoreDevice* open(const char* name, const char* function) {
        return camera.fw.fn<FpgaCoreDevice*(const char*)>(function)(name);
    }

    fwtest::ManualMachineTime manual;  // the stop handshake's polls
    FirmwareRig rig;
    Camera camera{rig, 0};
};

// Writing 1 to the acquisition command starts the stream and writing 0 stops it. The test checks
// what the start leaves in the sequencer's memory, then that a stop with no frame held needs no
// forced stop.
TEST_F(Streaming, AStartShowsTheProgramTheHeadersAndTheRunBit) {
    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    sim::StreamSequencerCore& core = rig.camera().sequencer();
    // The program for packets of 1024 words and an IO-information packet of 40 words.
    const std::pair<std::uint32_t, std::uint32_t> words[] = {
        {0, 0x01000000},  {2, 0x30008080},  {5, 0x83000003},  {27, 0x480040EE}, {28, 0x54028000},
        {30, 0x218000A0}, {58, 0x480040A4}, {59, 0x54400000}, {83, 0x440040E6}, {88, 0x80000002}};
    // The core is addressed in bytes, so program word i lies at 4 * i. The register table further
    // down already holds byte offsets.
    for (const auto& [i, word] : words)
        EXPECT_EQ(word, core.word(4 * i)) << "word " << i;
    const std::uint32_t requester = camera.fw.data<std::uint32_t>("g_pcieDeviceID") << 16;
    // The low bits of the words that begin with 0x6 are packet lengths in 32-bit words: 0x400 is
    // 1024 for a full image packet and 0x28 is 40 for the IO-information packet.
    const std::pair<std::uint32_t, std::uint32_t> registers[] = {{664, requester | 0xFF},
                                                                 {668, 0x60000400},
                                                                 {964, 0x60000028},
                                                                 {960, requester | 0xFF},
                                                                 {912, requester | 0xFF},
                                                                 {916, 0x60000004},
                                                                 {764, 15},
                                                                 {768, 87},
                                                                 {772, 0},
                                                                 {776, 21},
                                                                 {780, 5},
                                                                 {784, 1},
                                                                 {840, 2000}};
    for (const auto& [offset, value] : registers)
        EXPECT_EQ(value, core.word(offset)) << "register " << offset;
    EXPECT_EQ(1u, rig.camera().dma().control() & 1);
    EXPECT_EQ(1, camera.fw.fn<std::int32_t()>("SM_IsStateAcquisitionActive")());

    rig.camera().clearAccessLog();
    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
    EXPECT_EQ(0u, rig.camera().dma().control());
    // The window 636 to 643 takes in the neighbours of the stop register at 640, so a stray write
    // beside it would fail the comparison too.
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint64_t>>{{640, 1}}), writesTo(636, 644));
    EXPECT_EQ(0, camera.fw.fn<std::int32_t()>("SM_IsStateAcquisitionActive")());
}

// Follows frames from the DMA engine through the driver into queued buffers and decodes the
// trailer behind each image. The order matters: set the format, queue the buffers, start, and only
// then trigger, so that a buffer is waiting when a frame arrives.
TEST_F(Streaming, FramesReachTheBuffersQueuedThroughTheDriverAndTheirTrailersDecode) {
    constexpr std::uint32_t kWidth = 64, kHeight = 16, kFrames = 3;
    sim::FrameFormat format;
    format.width = kWidth;
    format.height = kHeight;
    format.pixelFormat = kMono8;
    format.offsetX = 8;
    format.offsetY = 2;
    rig.camera().dma().setFrameFormat(format);
    // With manual pacing no frame flows until the trigger below, which asks for as many frames as
    // there are buffers.
    rig.camera().dma().setPacing(sim::Pacing::Manual);
    // The size is set twice on purpose: the DMA engine's format shapes the frames it makes, while
    // these registers determine the payload size the firmware reports.
    camera.write32(reg::kIfcRw + reg::ifc::kWidth, kWidth);
    camera.write32(reg::kIfcRw + reg::ifc::kHeight, kHeight);
    const std::uint32_t rawSize = camera.read32(reg::kPayloadSizeAddress);
    ASSERT_EQ(2 * 4096u, rawSize);  // one image page and the trailer page

    // The producer's own handle to the driver queues the buffers.
    const auto paths =
        FirmwareRig::kernel().interfacePaths(quill::kDeviceInterfaceGuid, rig.instanceId(0), true);
    ASSERT_FALSE(paths.empty());
    std::uint32_t error = 0;
    win32::DeviceFile file = win32::DeviceFile::open(paths.front(), false, &error);
    ASSERT_TRUE(file.valid()) << error;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        buffers.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
        ASSERT_EQ(0, quilltest::QuillRig::queue(file, buffers.back()->address(), rawSize));
    }
    camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // time sync would set the timer
    // Playback from the acquisition memory: the sensor stays stopped, the DMA engine's own frames stream.
    camera.write32(reg::kAcRw + 0x1C0, 2);
    const std::uint64_t startedAt = rig.camera().timer().microseconds();
    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    rig.camera().dma().trigger(kFrames);

    auto construct = camera.fw.fn<decltype(ConstructInfoChunk)>("ConstructInfoChunk");
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const quilltest::WaitResult done = quilltest::QuillRig::wait(file, buffers[i]->address(), 10000);
        ASSERT_EQ(0, done.status) << i;
        // The trailer fills the last page of the buffer, so it is found from the end: with a raw
        // size of 8192 it starts at byte 4096, although the image ends at byte 1024.
        const auto* trailer = reinterpret_cast<const StreamTrailer*>(buffers[i]->data() + rawSize - 4096);
        std::uint8_t chunk[fw::chunk::kInfoChunkBytes];
        BufferInfoRecord info{};
        ASSERT_EQ(112, construct(chunk, trailer, &info)) << i;
        EXPECT_EQ(kWidth, info.width);
        EXPECT_EQ(kHeight, info.height);
        EXPECT_EQ(8u, info.offsetX);
        EXPECT_EQ(2u, info.offsetY);
        EXPECT_EQ(kMono8, info.pixelFormat);
        // The reported payload counts the image unrounded, 1024 + 4096 = 5120 bytes, whereas the
        // raw buffer size rounds the image up to a page and comes to 8192.
        EXPECT_EQ(kWidth * kHeight + 4096, info.payloadSize);
        // Frame numbers start at 1 after a start, while the buffers are indexed from 0. The first
        // pixel repeats the low byte of the number, which ties the image to its trailer.
        EXPECT_EQ(i + 1u, info.frameId);
        EXPECT_EQ(static_cast<std::uint8_t>(info.frameId), buffers[i]->data()[0]);  // its own pixels
        // On the camera's 1588 timer, which stands still with the machine's manual clock.
        EXPECT_EQ(startedAt, info.timestamp);
    }
    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
    EXPECT_EQ(0, quilltest::QuillRig::resetDma(file));
}

// Takes the stop through its outcomes in turn: idle, forced, unconfirmed and normal. The core's
// settings carry over from one step to the next, so the steps depend on their order.
TEST_F(Streaming, TheStopHandshake) {
    auto start = camera.fw.fn<decltype(StreamingManagerMSeq_Start)>("StreamingManagerMSeq_Start");
    sim::StreamSequencerCore& core = rig.camera().sequencer();
    // Not running: nothing is written.
    rig.camera().clearAccessLog();
    EXPECT_EQ(0, stop(1000));
    EXPECT_TRUE(writesTo(0, 0x1000).empty());
    // A frame that never ends within the time-out: the forced stop ends it.
    core.holdFrame(true);
    start();
    rig.camera().clearAccessLog();
    EXPECT_EQ(0, stop(100));
    // The plain stop request comes first; when the time-out passes, the forced stop is set at
    // 0x800 and then taken back with 0. The window also proves that nothing between the two
    // registers is written.
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint64_t>>{{640, 1}, {0x800, 0x201}, {0x800, 0}}),
              writesTo(640, 0x804));
    // A sequencer that never confirms: -1, left stopped.
    core.setNeverStops(true);
    start();
    // The frame is still held here, so neither the plain nor the forced stop can succeed. The DMA
    // engine must be off all the same, and the start further down shows that streaming can begin
    // again after such a failure.
    EXPECT_EQ(-1, stop(100));
    EXPECT_EQ(0u, rig.camera().dma().control());
    core.setNeverStops(false);
    core.holdFrame(false);
    // A frame that ends while the stop waits.
    start();
    EXPECT_EQ(0, stop(100));
}

// The stream is W words: the image, if it is sent, plus the trailer page of 1024 words. It is cut
// into N packets of P = 1024 words. For 64 x 64, W = 1024 + 1024 gives two full packets and a
// count of 0. For 4100 bytes, the image takes 1028 words, so W = 2052 = 2 * 1024 + 4, three
// packets and a count of 1.
TEST_F(Streaming, PacketArithmetic) {
    auto fill = camera.fw.fn<decltype(StreamingChannelSetDynVarPacket)>("StreamingChannelSetDynVarPacket");
    const std::uint32_t requester = camera.fw.data<std::uint32_t>("g_pcieDeviceID") << 16;
    struct Case {
        std::uint32_t width, height, chunkMode, imageChunk;
        std::uint32_t payload, last, count;  // N - 2 as programmed
    };
    const Case cases[] = {{64, 64, 0, 1, 4096, 1024, 0},          // W = 2048, a multiple of P
                          {4100, 1, 0, 1, 4100, 4, 1},            // W = 2052: a last packet of 4 words
                          {4100, 1, 1, 1, 4100, 4, 1},            // chunk mode with the image chunk
                          {4100, 1, 1, 0, 0, 1024, 0xFFFFFFFF}};  // without it: the trailer page, one packet
    // The chunk registers are written before the fill because it takes the mode from them; they
    // are not among its arguments.
    for (const Case& c : cases) {
        camera.write32(reg::kChdRw, c.chunkMode);
        camera.write32(reg::kChdRw + 4, c.imageChunk);
        std::uint8_t packet[80] = {};
        fill(c.width, c.height, 0, packet);
        // The packet is built in big-endian byte order, so its words are put together by hand and
        // not read as native integers.
        const auto be = [&](std::size_t at) {
            return std::uint32_t{packet[at]} << 24 | std::uint32_t{packet[at + 1]} << 16 |
                   std::uint32_t{packet[at + 2]} << 8 | packet[at + 3];
        };
        EXPECT_EQ(requester | 0xFF, be(12)) << c.width;
        EXPECT_EQ(c.last | 0x60000000, be(28)) << c.width;
        // The count is N - 2 in unsigned arithmetic, so a single packet wraps to 0xFFFFFFFF.
        EXPECT_EQ(c.count, be(44)) << c.width;
        EXPECT_EQ(c.last | 0x40000000, be(60)) << c.width;
        EXPECT_EQ(c.payload, be(76)) << c.width;
    }
    EXPECT_EQ(0x8003u, rig.camera().sequencer().word(928));  // chunk mode active
}

TEST_F(Streaming, PayloadSizes) {
    auto payload = camera.fw.fn<decltype(GetImagePayloadSize)>("GetImagePayloadSize");
    EXPECT_EQ(2073600u, payload(1920, 1080, kMono8, 1));
    // Twelve bits per pixel would need 3110400 bytes; with 16 bits for each pixel it is 1920 *
    // 1080 * 2 = 4147200.
    EXPECT_EQ(4147200u, payload(1920, 1080, kMono12Packed, 1));  // aligned to 16 bits
    EXPECT_EQ(8u, payload(5, 1, kMono8, 1));                     // whole words
    camera.write32(reg::kIfcRw + reg::ifc::kWidth, 1000);
    camera.write32(reg::kIfcRw + reg::ifc::kHeight, 10);
    // 10000 bytes fill three pages, 12288 bytes, and the trailer adds a fourth, which makes 16384.
    // The raw image size register must agree, as buffers may be sized from either.
    EXPECT_EQ(4096u * 3 + 4096u, camera.read32(reg::kPayloadSizeAddress));  // 10000 rounded to pages
    EXPECT_EQ(camera.read32(reg::kPayloadSizeAddress), camera.read32(reg::kRawImageSizeAddress));
}

// The limiter passes n of d beats, with d - 1 in the register, out of a full rate of 2e9 bytes per
// second. A rate of 1e9 is a share of 0.5 and gives 8/16; 1e8 is 0.05 and gives 1/20. The function
// returns the rate it really reached, which can differ slightly from the request: 12/15 yields
// 1599999996.
TEST_F(Streaming, LimiterFractions) {
    auto set = camera.fw.fn<decltype(stream_adjustable_brake_set_bandwidth_in_mb_per_second)>(
        "stream_adjustable_brake_set_bandwidth_in_mb_per_second");
    FpgaCoreDevice* brake = open("/dev/stream_adjustable_brake_0", "stream_adjustable_brake_open");
    ASSERT_NE(nullptr, brake);
    struct Case {
        std::uint64_t rate;
        std::uint32_t packet;
        std::uint32_t n, dMinus1, result;
    };
    const Case cases[] = {{1000000000, 256, 8, 15, 1000000000},  // 7/15 ties at 0.5, 8/16 is exact
                          {0, 256, 0, 14, 0},
                          {1600000000, 256, 12, 14, 1599999996},
                          {100000000, 128, 1, 19, 100000000}};  // a share below 0.1 searches further
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, set(brake, c.rate, c.packet, 32)) << c.rate;
        EXPECT_EQ(c.n, fpga(0x40004)) << c.rate;
        EXPECT_EQ(c.dMinus1, fpga(0x40008)) << c.rate;
        // A beat carries 16 bytes, so 256 bytes are 16 beats and the register holds 17. The next
        // register covers the 32 packets of the last argument: 512 beats, stored as 513.
        EXPECT_EQ(c.packet / 16 + 1, fpga(0x4000C)) << c.rate;
        EXPECT_EQ(c.packet * 32 / 16 + 1, fpga(0x40010)) << c.rate;
        EXPECT_EQ(1u, fpga(0x40000)) << c.rate;
    }
}

// Pacing passes P of Q beats, where share is the packet's time divided by the packet's time plus
// the delay. P starts as the packet's beats and Q as P / share, which must fit 16 bits; a longer
// delay fixes Q at 65535 and recomputes P. The two clamped rows differ in mode alone, and only the
// block length changes with it.
TEST_F(Streaming, InterPacketDelay) {
    auto set = camera.fw.fn<decltype(stream_adjustable_brake_set_inter_packet_delay)>(
        "stream_adjustable_brake_set_inter_packet_delay");
    FpgaCoreDevice* brake = open("/dev/stream_adjustable_brake_0", "stream_adjustable_brake_open");
    ASSERT_NE(nullptr, brake);
    // Delays in microseconds (divisor 1e6); a 256-byte packet is 16 beats of 1.28e-7 s.
    struct Case {
        float delay, rate;
        std::uint32_t packet, mode;
        std::uint32_t enabled, p, q, length, block;
        double result;
    };
    const Case cases[] = {
        // share = 1.28e-7 / 4.28e-7: P / share = 53.5.
        {0.3f, 2e9f, 256, 3, 1, 16, 53, 18, 26, 256.0 * 16 / (53 * 1.28e-7)},
        // P / share = 125016 is clamped: Q = 65535, P = trunc(share x 65535) = 8.
        {1000.0f, 2e9f, 256, 1, 1, 8, 65535, 18, 18, 256.0 * 8 / (65535 * 1.28e-7)},
        {1000.0f, 2e9f, 256, 7, 1, 8, 65535, 18, 178, 256.0 * 8 / (65535 * 1.28e-7)},
        {0.0f, 5e8f, 256, 3, 0, 0, 0, 0, 0, 5e8},  // no delay: off, the rate as it is
        {0.3f, 5e8f, 4, 3, 0, 0, 0, 0, 0, 5e8},    // less than half a beat: nothing to pace
    };
    for (const Case& c : cases) {
        // Clears the limiter's five registers, so that no row passes on values left by the row
        // before it.
        for (std::uint32_t r = 0; r <= 16; r += 4)
            rig.camera().setLogicRegister(0x40000 + r, 0);
        const float achieved = set(brake, 1e6f, c.packet, c.delay, c.rate, c.mode);
        // The tolerance is relative, since the function computes and returns single-precision
        // floats.
        EXPECT_NEAR(c.result, achieved, c.result * 1e-5) << c.delay << " " << c.mode;
        EXPECT_EQ(c.enabled, fpga(0x40000)) << c.delay;
        EXPECT_EQ(c.p, fpga(0x40004)) << c.delay;
        EXPECT_EQ(c.q, fpga(0x40008)) << c.delay;
        EXPECT_EQ(c.length, fpga(0x4000C)) << c.delay;
        EXPECT_EQ(c.block, fpga(0x40010)) << c.delay << " " << c.mode;
    }
}

TEST_F(Streaming, TimerRatesAdjustmentsAndAbsentSwitches) {
    camera.fw.fn<decltype(SysTimeSyncEnable)>("SysTimeSyncEnable")(0);  // its steps would set the rate too
    FpgaCoreDevice* timer = open("/dev/ieee1588_timer_0", "IeeeTim_Open");
    ASSERT_NE(nullptr, timer);
    auto best = camera.fw.fn<decltype(IeeeTim_SetBestModuloValues)>("IeeeTim_SetBestModuloValues");
    struct Case {
        double ratio;
        std::uint32_t m, nMinus1;
    };
    // The timer advances by m / n with n - 1 in the register: 10000 / 900000 is exactly 1/90. For
    // 90.00005, 1079911 / 11999 = 90.000083 misses by 0.000033, less than the 0.00005 by which a
    // plain 90 would miss.
    const Case cases[] = {{90.0, 10000, 899999}, {90.00005, 11999, 1079910}};
    for (const Case& c : cases) {
        best(timer, c.ratio);
        EXPECT_EQ(c.m, fpga(0x70004)) << c.ratio;
        EXPECT_EQ(c.nMinus1, fpga(0x70008)) << c.ratio;
    }
    rig.camera().clearAccessLog();
    camera.fw.fn<decltype(IeeeTim_Add)>("IeeeTim_Add")(timer, 0, 5);
    const auto adds = writesTo(0x70014, 0x70020);
    // At least three writes must exist before they are indexed; further ones are allowed.
    ASSERT_LE(3u, adds.size());
    // The written words are the bitwise complements of the arguments: 5 becomes 0xFFFFFFFA and 0
    // becomes 0xFFFFFFFF.
    EXPECT_EQ((std::pair<std::uint32_t, std::uint64_t>{0x7001C, 0xFFFFFFFA}), adds[0]);  // the fraction first
    EXPECT_EQ((std::pair<std::uint32_t, std::uint64_t>{0x70014, 0xFFFFFFFF}), adds[1]);
    EXPECT_EQ((std::pair<std::uint32_t, std::uint64_t>{0x70018, 0xFFFFFFFF}), adds[2]);

    EXPECT_EQ(nullptr, open("/dev/system_switches", "SYSSW_Open"));
    // With no device, the switch functions report -1 and do not touch a register, so callers may
    // pass on a failed open.
    EXPECT_EQ(-1, camera.fw.fn<decltype(SYSSW_Read)>("SYSSW_Read")(nullptr, 0));
    EXPECT_EQ(-1, camera.fw.fn<decltype(SYSSW_WriteMasked)>("SYSSW_WriteMasked")(nullptr, 0, 0xF0, 0x30));
}

// The timer counts microseconds, so 2000000 is the two-second step. At this distance the firmware
// loads the target as an absolute time instead of steering the rate towards it.
TEST_F(Streaming, ATwoSecondStepSetsTheTimer) {
    camera.fw.fn<decltype(SysTimeSyncEnable)>("SysTimeSyncEnable")(0);  // the timer thread's ticks stay away
    const std::uint64_t now = 1000000000000ull;
    rig.camera().setLogicRegister(0x70020, static_cast<std::uint32_t>(now));
    rig.camera().setLogicRegister(0x70024, static_cast<std::uint32_t>(now >> 32));
    rig.camera().clearAccessLog();
    const std::uint64_t target = now + 2000000;
    camera.fw.fn<decltype(SysTimeSync_adjustTimer)>("SysTimeSync_adjustTimer")(target);
    const auto preload = writesTo(0x7000C, 0x70014);
    ASSERT_LE(2u, preload.size());
    // The high word goes in before the low word.
    EXPECT_EQ((std::pair<std::uint32_t, std::uint64_t>{0x7000C, target >> 32}), preload[0]);
    EXPECT_EQ((std::pair<std::uint32_t, std::uint64_t>{0x70010, target & 0xFFFFFFFF}), preload[1]);
    EXPECT_EQ(10000u, fpga(0x70004));  // the nominal rate again
    EXPECT_EQ(899999u, fpga(0x70008));
}

TEST_F(Streaming, Temperatures) {
    struct Case {
        std::uint16_t raw;
        std::int32_t hundredths;
    };
    // The sensor's raw value is a 13-bit two's complement number in sixteenths of a degree. 0x0190
    // is 400 / 16 = 25.00 degrees, reported as 2500; 0x1FF0 is -16 / 16 = -1.00, reported as -100.
    const Case cases[] = {{0x0190, 2500}, {0x1FF0, -100}, {0x0000, 0}, {0x0FF0, 25500}};
    for (const Case& c : cases) {
        rig.camera().i2c().temperature().registers[5] = c.raw;
        EXPECT_EQ(c.hundredths, static_cast<std::int32_t>(
                                    camera.read32(reg::kCommonReadOnly + reg::cro::kDeviceTemperature)))
            << c.raw;
    }
    // An upper limit of 75.50 degrees programs 75.
    camera.write32(reg::kAdvRw + 0x140, 7550);
    // The limit register uses the same sixteenths, and the half degree is cut off before scaling:
    // 7550 / 100 = 75, then 75 * 16 = 1200.
    EXPECT_EQ(75 * 16, rig.camera().i2c().temperature().registers[2]);
}

// Stands outside the fixture because its first fetch has to happen before init and create.
TEST(Events, FetchWithoutEvents) {
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    Camera camera(rig, 0);
    auto fetch = camera.fw.fn<decltype(GenTLInterfaceFetchEvent)>("GenTLInterfaceFetchEvent");
    GenCPEventData event{};
    std::int64_t t0 = win32::queryPerformanceCounter();
    EXPECT_EQ(-1, fetch(&event));  // no event object before create
    // The failure must be immediate: the manual clock has not moved, so the call did not wait.
    EXPECT_EQ(0, win32::queryPerformanceCounter() - t0);
    ASSERT_EQ(0, camera.init());
    ASSERT_EQ(0, camera.create());
    camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // its ticks would move the clock too
    t0 = win32::queryPerformanceCounter();
    EXPECT_EQ(-1, fetch(&event));  // the ring stays empty for the whole second
    // Under the manual clock the wait can be checked to the tick: one second is exactly 1000000000
    // counts.
    EXPECT_EQ(1000'000'000, win32::queryPerformanceCounter() - t0);
    camera.destroy();
}

}  // namespace
