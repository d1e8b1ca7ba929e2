/*
 * Runs the image stream's packet sequencer in the FPGA and keeps the registers for payload size,
 * link speed and throughput in step with it. The device manager calls the initialise function,
 * which loads the sequencer's program, and then the update function, which starts or stops the
 * sequencer and reacts to register writes. Image size and pixel format determine the payload; the
 * payload determines the packet count, the last packet's length and the highest frame rate. The
 * throughput limit is passed on to the stream brake.
 */
#include "firmware/core/StreamingManager.h"

#include <algorithm>
#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/ChunkData.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/EntryGuard.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/StreamBrake.h"
#include "firmware/core/TimeSync.h"
#include "firmware/core/Utilities.h"
#include "firmware/core/VideoStream.h"
#include "firmware/sensors/SensorServices.h"

namespace {

namespace st = fw::stream;
namespace reg = fw::reg;

// Matches no aligned format in use, so that the next comparison in StreamingChannelSetDynVarPacket
// writes the register.
constexpr std::uint32_t kNoFormat = 0xFFFFFFFF;
constexpr std::uint32_t kChunkModeActive = 0x8003;
constexpr std::uint32_t kChunkModeRegister = 0x0, kImageChunkEnable = 0x4;
constexpr std::uint32_t kPushSynchronization = 2;

// Guarded by the register lock (the roads and the entry points that take it).
struct StreamState {
    // In 32-bit words: 1024 is a packet of 4096 bytes.
    std::uint32_t packetWords = 1024;
    // This and chunk mirror what the FPGA was last given, so that StreamingChannelSetDynVarPacket
    // writes only changes.
    std::uint32_t alignedFormat = kNoFormat;
    std::uint32_t chunk = 1;
    // In bytes per second, already reduced to the share of the link the stream may use.
    std::uint64_t limit = 1600000000;
    bool initialised = false;
} s;

// An address without a segment ends in the fatal error handler, which is why get and set do no
// checks of their own.
std::uint32_t* at(std::uint32_t address) {
    auto* p = static_cast<std::uint32_t*>(DM_GetSegmentAddress(address));
    if (!p)
        osFatalError("StreamingManager", __LINE__);
    return p;
}
std::uint32_t get(std::uint32_t address) {
    return *at(address);
}
void set(std::uint32_t address, std::uint32_t value) {
    *at(address) = value;
}

void fpga(std::uint32_t offset, std::uint32_t value) {
    IoWrite32(0, static_cast<std::int32_t>(offset), value);
}
std::uint32_t fpgaRead(std::uint32_t offset) {
    return IoRead32(0, static_cast<std::int32_t>(offset));
}

std::uint32_t requesterId() {
    return __atomic_load_n(&g_pcieDeviceID, __ATOMIC_ACQUIRE) & 0xFFFF;
}

// The frame buffer's aligned pixel format: its bit depth rounded up to bytes.
std::uint32_t alignedFormat(std::uint32_t pixelFormat) {
    // Bits 16 to 23 of a pixel format hold its bits per pixel. 0x010C0047 has 12, which becomes
    // 16, giving 0x01100047.
    const std::uint32_t bits = (pixelFormat >> 16) & 0xFF;
    const std::uint32_t aligned = (bits + 7) / 8 * 8;
    return (pixelFormat & 0xFF00FFFF) | aligned << 16;
}

// The image's bytes under the chunk rule: none while chunk mode is on without the image chunk.
std::uint32_t imagePayload(std::uint32_t width, std::uint32_t height) {
    const bool chunkMode = get(reg::kChdRw + kChunkModeRegister) != 0;
    if (chunkMode && get(reg::kChdRw + kImageChunkEnable) == 0)
        return 0;
    return GetImagePayloadSize(width, height, get(reg::kIfcRw + reg::ifc::kPixelFormat), 1);
}

// Describes a new size directly to the FPGA: only the last packet's headers, the count and the
// payload depend on it, as the full packets' headers were set by StreamingManagerMSeq_Prepare.
// kApply comes last, once the values are in place.
void writeSizeRegisters(std::uint32_t payload) {
    const st::Packets p = st::packetsFor(payload, s.packetWords);
    fpga(st::kPayloadBytes, payload);
    fpga(st::kLastHeader1, st::headerWord1(requesterId(), p.lastLength));
    fpga(st::kLastHeader0, p.lastLength | st::kMemoryWrite64);
    fpga(st::kLastPacketInfo, p.lastLength | st::kMemoryWrite32);
    fpga(st::kPacketCount, p.count - 2);
    fpga(st::kApply, 1);
}

std::uint64_t bandwidth() {
    return read_bandwidth();
}

void updateLimiter() {
    FpgaCoreDevice* brake = stream_adjustable_brake_open("/dev/stream_adjustable_brake_0");
    if (!brake)
        return;
    // The brake is off when neither the frame rate nor the throughput limit is enabled, or when
    // the first kSeqcRw register is 1, whatever the other two say.
    const bool off = (get(reg::kAcRw + reg::ac::kFrameRateEnable) == 0 &&
                      get(reg::kAcRw + reg::ac::kThroughputLimitMode) == 0) ||
                     get(reg::kSeqcRw) == 1;
    if (off) {
        IoWrite32(static_cast<std::int32_t>(brake->base), 0, 0);
        return;
    }
    // Undoes the 75 percent taken in StreamingManagerInitialize: a link of 2000000000 has a limit
    // of 1500000000 there, and the brake gets 2000000000 back.
    stream_adjustable_brake_set_bandwidth_in_mb_per_second(brake, s.limit * 100 / 75, read_maxpayloadsize(),
                                                           32);
}

// Uses the biggest dimensions the sequencer manager reports, not the current width and height, so
// the published size covers its largest image. The image is rounded up to whole trailers and one
// more is added: 2.5 trailers of image make a payload of 4, an exact 2 make 3.
std::uint32_t payloadFromDimensions() {
    std::uint32_t width = 0, height = 0;
    SEQM_CalculateBiggestDimensions(&width, &height);
    const std::uint32_t image =
        GetImagePayloadSize(width, height, get(reg::kIfcRw + reg::ifc::kPixelFormat), 1);
    const std::uint32_t payload =
        (image + st::kTrailerBytes - 1) / st::kTrailerBytes * st::kTrailerBytes + st::kTrailerBytes;
    set(reg::kCommonReadOnly + reg::cro::kPayloadSize, payload);
    set(reg::kCommonReadOnly + reg::cro::kRawImageSize, payload);
    set(reg::kCommonReadOnly + reg::cro::kTrailerSize, st::kTrailerBytes);
    return payload;
}

std::uint32_t StreamingManagerInitialize(void) {
    static const std::uint32_t word108[] = {38, 39, 40, 41, 42, 43, 44, 45}, word120[] = {0, 1};
    CAPS_SetBits(&g_DeviceCapsStore, 108, word108, 8);
    CAPS_SetBits(&g_DeviceCapsStore, 120, word120, 2);
    // The percentages below divide by 100 before multiplying. With 2000000000 the maximum
    // throughput is 1720000000 and the starting limit 1500000000.
    const std::uint64_t b = bandwidth();
    set(reg::kCommonReadOnly + reg::cro::kDeviceLinkSpeed, static_cast<std::uint32_t>(b));
    set(reg::kCommonReadOnly + reg::cro::kDeviceLinkConnectionCount, read_link_width());
    set(reg::kCommonReadOnly + reg::cro::kPcieLaneDataRate, read_bus_speed());
    set(reg::kCommonReadOnly + reg::cro::kMaxThroughput, static_cast<std::uint32_t>(b / 100 * 86));
    set(reg::kAcRw + reg::ac::kThroughputLimitMode, 1);
    s.limit = b / 100 * 75;
    set(reg::kAcRw + reg::ac::kThroughputLimit, static_cast<std::uint32_t>(s.limit));
    ChunkRegistersInit(at(reg::kChdRw));
    ChunkSetCommonImplBits();
    const float one = 1.0f;
    // The register holds the bits of a float, so they are copied rather than converted to an
    // integer.
    std::memcpy(at(reg::kCommonReadOnly + 0xA0), &one, 4);
    set(reg::kCommonReadOnly + reg::cro::kStreamChannelPacketSize, read_maxpayloadsize());
    StreamingManagerMSeq_Prepare(4096, 0);
    // Set last, because StreamingSetPayloadSize and StreamingGetMaxFp100s do no work until it is
    // true.
    s.initialised = true;
    return 0;
}

std::uint32_t StreamingManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                     DmUpdateContext*) {
    if (reason == kDmReasonAcquisitionCommand) {
        // For this reason code the address is not a register address: 1 means start and other
        // values mean stop.
        if (address == 1) {
            const std::uint32_t status = setVideoStreamFormat(get(reg::kIfcRw + reg::ifc::kPixelFormat));
            setVideoStreamDeBayer(get(reg::kIfcRw + reg::ifc::kWidth), get(reg::kIfcRw + reg::ifc::kHeight),
                                  0, 0);
            void* found = nullptr;
            if (SensorCtrlGetUserDataElement(static_cast<std::int32_t>(g_UserDataElementIndexMicroSequencer),
                                             &found) == 0 &&
                found) {
                {
                    // The element's data is shared, so it is filled in under its mutex. The lock
                    // ends before the elements are sent on, and the sequencer starts only after
                    // that, once the packet holds this image's sizes.
                    fw::UserDataLock lock(fw::userDataMutex());
                    StreamingChannelSetDynVarPacket(get(reg::kIfcRw + reg::ifc::kWidth),
                                                    get(reg::kIfcRw + reg::ifc::kHeight), 0,
                                                    static_cast<SensorCtrlUserDataElement*>(found)->data);
                }
                SensorCtrlUpdateUserDataElements();
            }
            StreamingManagerMSeq_Start();
            return status;
        }
        // A failed stop is only logged; the update still returns 0.
        if (StreamingManagerMSeq_Stop(1000) != 0)
            FW_DBG(fw::dbg::kFlow, "%s[%d]\tERROR: Couldn't stop the microsequencer .... OUCH!!!!\n\n",
                   "StreamingManagerUpdate", __LINE__);
        return 0;
    }
    if (reason != kDmReasonWrite)
        return 0;
    // Compares byte ranges, so one block write that covers several registers triggers the action
    // of each.
    const auto touches = [&](std::uint32_t offset, std::uint32_t bytes) {
        return doesOverlap(reg::kAcRw + offset, bytes, address, length);
    };
    if (touches(reg::ac::kThroughputLimit, 4) || touches(reg::ac::kThroughputLimitMode, 4) ||
        touches(reg::ac::kFrameRateEnable, 4)) {
        // With the limit mode on, the written limit is capped at the link speed; with it off, 86
        // percent of the bandwidth applies. The limit must be refreshed before updateLimiter,
        // which reads it.
        s.limit = get(reg::kAcRw + reg::ac::kThroughputLimitMode) == 1
                      ? std::min<std::uint64_t>(get(reg::kCommonReadOnly + reg::cro::kDeviceLinkSpeed),
                                                get(reg::kAcRw + reg::ac::kThroughputLimit))
                      : bandwidth() / 100 * 86;
        updateLimiter();
    }
    if (touches(reg::ac::kDeviceTimeSync, 4))
        SysTimeSyncEnable(get(reg::kAcRw + reg::ac::kDeviceTimeSync) == 0);
    // The push value takes effect only in push mode. A write to just one half of it still passes
    // on all 8 bytes as they then stand.
    if (touches(reg::ac::kDeviceTimeSyncPushValue, 8) &&
        get(reg::kAcRw + reg::ac::kDeviceTimeSync) == kPushSynchronization) {
        std::uint64_t pushed = 0;
        std::memcpy(&pushed, at(reg::kAcRw + reg::ac::kDeviceTimeSyncPushValue), 8);
        SysTimeSync_adjustTimer(pushed);
    }
    return 0;
}

}  // namespace

// Adds 4096 bytes to the payload and rounds up to 16 bytes, counted in 32-bit words. A payload of
// 10000 with packets of 1024 words gives 14111 / 16 * 4 = 3524 words: 4 packets, the last of 452.
// An exact fit makes the last packet a full one, not an empty one. The sum is 64 bits wide so that
// a large payload cannot wrap, and a packet size of 0 is taken as 1 to avoid dividing by zero.
st::Packets st::packetsFor(std::uint32_t payloadBytes, std::uint32_t packetWords) {
    const std::uint32_t words = static_cast<std::uint32_t>((std::uint64_t{payloadBytes} + 4111) / 16 * 4);
    const std::uint32_t p = packetWords ? packetWords : 1;
    const std::uint32_t last = words % p ? words % p : p;
    return {words, last, (words + p - 1) / p};
}

// The low byte holds the PCIe byte enables, four bits for the last word and four for the first. A
// request of a single word must leave the last four at zero, hence 0x0F.
std::uint32_t st::headerWord1(std::uint32_t requesterId, std::uint32_t words) {
    return requesterId << 16 | (words == 1 ? 0x0F : 0xFF);
}

// For 100 bytes this is 131 / 16 * 4 + 28 = 60 words.
std::uint32_t st::ioInfoWords(std::uint32_t bytes) {
    return (bytes + 31) / 16 * 4 + 28;
}

// `w` must have room for kProgramWords words. The table holds 0 at positions 28, 30 and 59, which
// are filled in after the copy. With p = 1024 word 59 becomes 0x54400000. `io` is in words, so
// word 30 takes it times 4, in bytes. Only the low 12 bits of p are used.
void st::buildProgram(std::uint32_t p, std::uint32_t io, std::uint32_t* w) {
    static constexpr std::uint32_t kWords[kProgramWords] = {
        0x01000000, 0x01000000, 0x30008080, 0x08000000, 0x24800080, 0x83000003, 0x0D000000, 0x11F000EE,
        0x11F000E2, 0x0D000000, 0x11F000EF, 0x11F000E3, 0x68000000, 0x05000000, 0x000000C2, 0x84000013,
        0x000000C3, 0x84000013, 0x8000000C, 0x000000A0, 0x82000019, 0x000000C1, 0x100000A0, 0x30000001,
        0x80000018, 0x000000C4, 0x1000009F, 0x480040EE, 0,          0x000000EE, 0,          0x100000E2,
        0x000000C0, 0x68000000, 0x05000000, 0x85000021, 0x05000000, 0x110000AC, 0x05000000, 0x110000AD,
        0x05000000, 0x11000095, 0x05000000, 0x11000094, 0x05000000, 0x110000E6, 0x000000C1, 0x68000000,
        0x05000000, 0x8500002F, 0x0D000000, 0x11F000A4, 0x0D000000, 0x11F000A5, 0x00000095, 0x100000D1,
        0x000000D1, 0x8200004B, 0x480040A4, 0,          0x000000A1, 0x82000043, 0x04000000, 0x24800000,
        0x100000A1, 0x30000001, 0x80000042, 0x0D000000, 0x11F000A4, 0x0D000000, 0x11F000A5, 0x000000D1,
        0x20800001, 0x100000D1, 0x80000039, 0x010000A4, 0x11F000AA, 0x010000A5, 0x11F000AB, 0x480040AA,
        0x00000094, 0x90000000, 0x480040E2, 0x440040E6, 0x30000202, 0x30000200, 0x000000C1, 0x1000009F,
        0x80000002};
    std::memcpy(w, kWords, sizeof kWords);
    w[28] = (io | 0x54000) << 12;
    w[30] = (io * 4) | 0x21800000;
    w[59] = ((p & 0xFFF) | 0x54000) << 12;
}

std::uint32_t st::maxFramesPer100s(std::uint64_t bandwidth, std::uint64_t limit, std::uint32_t payload,
                                   std::uint32_t maxPayload) {
    // At 16 or less the subtraction below would give zero or wrap around. The answer is then the
    // largest signed 32-bit number, as it is for an empty payload.
    if (maxPayload <= 16)
        return 0x7FFFFFFF;
    // Each packet spends 16 of its maxPayload bytes on something other than image data. A payload
    // of 2400000 with packets of 256 takes 2560000 on the link; at 1500000000 bytes per second
    // that gives 5859 * 10 = 58590 frames per 100 s.
    const std::uint64_t onTheLink = std::uint64_t{payload} * maxPayload / (maxPayload - 16);
    if (onTheLink == 0)
        return 0x7FFFFFFF;
    return static_cast<std::uint32_t>(std::min(bandwidth, limit) * 10 / onTheLink * 10);
}

std::uint32_t GetBitsPerPixel(std::uint32_t pixelFormat) {
    return (pixelFormat >> 16) & 0xFF;
}
std::uint32_t GetBytesPerPixel(std::uint32_t pixelFormat) {
    return (GetBitsPerPixel(pixelFormat) + 7) / 8;
}

std::uint32_t GetImagePayloadSize(std::uint32_t width, std::uint32_t height, std::uint32_t pixelFormat,
                                  std::uint32_t count) {
    // Works on the aligned format, so 12-bit pixels take 16 bits. 5 x 3 of them are 240 bits or 30
    // bytes, rounded up to 32, a multiple of 4. The 64-bit operand keeps the product from wrapping
    // at 32 bits.
    const std::uint64_t bits = GetBitsPerPixel(alignedFormat(pixelFormat));
    return static_cast<std::uint32_t>(((bits * width * height * count + 7) / 8 + 3) & ~std::uint64_t{3});
}

std::int32_t RegisterStreamingManager(void) {
    std::int32_t result = DM_RegisterInitializeFunction("StreamingManager", StreamingManagerInitialize);
    // Both registrations are tried even if the first fails, and either failure gives -1.
    result |= DM_RegisterUpdateFunction("StreamingManager", StreamingManagerUpdate);
    return result ? -1 : 0;
}

std::int32_t UnregisterStreamingManager(void) {
    std::int32_t result = DM_UnregisterInitializeFunction("StreamingManager");
    result |= DM_UnregisterUpdateFunction("StreamingManager");
    // From here on the payload and frame rate functions answer as they did before initialisation.
    s.initialised = false;
    return result ? -1 : 0;
}

std::int32_t StreamingChannelSetPageAndPacketSize(std::int32_t bytes) {
    s.packetWords = static_cast<std::uint32_t>(bytes) / 4;
    return static_cast<std::int32_t>(s.packetWords);
}

std::int32_t StreamingManagerMSeq_Prepare(std::int32_t packetBytes, std::int32_t) {
    // The sequencer is switched off before its program is replaced word by word.
    fpga(st::kControl, 0);
    s.chunk = 1;
    // Forgets the last format written, so the next start writes it again.
    s.alignedFormat = kNoFormat;
    StreamingChannelSetPageAndPacketSize(packetBytes);
    const std::uint32_t io = st::ioInfoWords(st::kIoInfoBytes);
    std::uint32_t program[st::kProgramWords];
    st::buildProgram(s.packetWords, io, program);
    for (std::uint32_t i = 0; i < st::kProgramWords; ++i)
        fpga(st::kProgram + 4 * i, program[i]);
    const std::uint32_t id = requesterId();
    // These headers serve all full-length packets and carry the device's PCIe id, so
    // g_pcieDeviceID must be set before this runs.
    fpga(st::kFullHeader1, st::headerWord1(id, s.packetWords));
    fpga(st::kFullHeader0, s.packetWords | st::kMemoryWrite64);
    fpga(st::kIoInfoHeader0, io | st::kMemoryWrite64);
    fpga(st::kIoInfoHeader1, id << 16 | 0xFF);
    fpga(st::kInfoHeader1, id << 16 | 0xFF);
    fpga(st::kInfoHeader0, 0x60000004);
    static constexpr std::pair<std::uint32_t, std::uint32_t> kStartValues[] = {
        {764, 15}, {768, 87}, {772, 0}, {776, 21}, {780, 5}, {784, 1}, {840, 2000}};
    for (const auto& [offset, value] : kStartValues)
        fpga(offset, value);
    fpga(st::kStopRequest, 0);
    fpga(st::kCleared, 0);
    fpga(st::kBusy, 0);
    return 0;
}

std::int32_t StreamingManagerMSeq_Start(void) {
    return fw::guarded("StreamingManagerMSeq_Start", -1, [] {
        fw::RegisterLockHold lock;
        // A stop request can remain set after StreamingManagerMSeq_Stop found the sequencer idle,
        // so it is cleared before the run bit is written.
        fpga(st::kBusy, 0);
        fpga(st::kStopRequest, 0);
        return IoWrite32(0, st::kControl, st::kRun);
    });
}

// Puts the same five values that writeSizeRegisters sends to the FPGA into a packet buffer
// instead, big-endian, in the last word of successive 16-byte groups. The buffer needs at least 80
// bytes. A null packet returns before any register is written.
void StreamingChannelSetDynVarPacket(std::uint32_t width, std::uint32_t height, std::uint32_t, void* packet) {
    if (!packet)
        return;
    const std::uint32_t payload = imagePayload(width, height);
    const std::uint32_t aligned = alignedFormat(get(reg::kIfcRw + reg::ifc::kPixelFormat));
    // The assignment inside the call updates the mirror and the register together.
    if (aligned != s.alignedFormat)
        fpga(st::kAlignedFormat, s.alignedFormat = aligned);
    const std::uint32_t chunk = get(reg::kChdRw + kChunkModeRegister) > 0;
    if (chunk != s.chunk)
        fpga(st::kChunkMode, (s.chunk = chunk) ? kChunkModeActive : 0);
    const st::Packets p = st::packetsFor(payload, s.packetWords);
    auto* bytes = static_cast<std::uint8_t*>(packet);
    const std::pair<std::size_t, std::uint32_t> values[] = {
        {12, st::headerWord1(requesterId(), p.lastLength)},
        {28, p.lastLength | st::kMemoryWrite64},
        {44, p.count - 2},
        {60, p.lastLength | st::kMemoryWrite32},
        {76, payload}};
    for (const auto& [offset, value] : values) {
        const std::uint32_t be = hostToBe_l(value);
        std::memcpy(bytes + offset, &be, 4);
    }
}

// Recomputes the sizes for an image that ended after `lines` lines, keeping the configured width.
void StreamingChannelAbortBlockScan(std::uint32_t lines) {
    writeSizeRegisters(imagePayload(get(reg::kIfcRw + reg::ifc::kWidth), lines));
}

std::int32_t StreamingManagerMSeqForceSizeInTrailer(std::uint32_t lines) {
    StreamingChannelAbortBlockScan(lines);
    return 0;
}

std::int32_t StreamingChannelSetYTrailerSize(std::uint32_t lines) {
    StreamingChannelAbortBlockScan(lines);
    return 0;
}

// Stops in stages: a request, a wait of up to timeoutMs for the request register to read 0, then a
// forced stop with another 100 ms. The control register is cleared on each way out once the stop
// has begun, even when -1 reports that the request never cleared. The register lock is held
// throughout, so other users of it can wait that long.
std::int32_t StreamingManagerMSeq_Stop(std::int32_t timeoutMs) {
    return fw::guarded("StreamingManagerMSeq_Stop", -1, [&] {
        fw::RegisterLockHold lock;
        const std::uint32_t control = fpgaRead(st::kControl);
        if ((control & st::kRun) == 0)
            return 0;
        sensorManagerFinishBlockScan();
        fpga(st::kStopRequest, 1);
        if (fpgaRead(st::kBusy) == 0) {
            fpga(st::kControl, 0);
            return 0;
        }
        // 1000 ms makes 100 rounds of 10 ms. Timeouts below 10 make none and go straight to the
        // forced stop.
        const std::int32_t rounds = timeoutMs > 0 ? timeoutMs / 10 : 0;
        for (std::int32_t i = 0; i < rounds; ++i) {
            osSleep(10);
            if (fpgaRead(st::kStopRequest) == 0) {
                fpga(st::kControl, 0);
                return 0;
            }
        }
        // Keeps the control bits read at the start, including the run bit, and adds the forced
        // stop to them.
        fpga(st::kControl, control | st::kForcedStop);
        for (int i = 0; i < 10; ++i) {
            osSleep(10);
            if (fpgaRead(st::kStopRequest) == 0) {
                fpga(st::kControl, 0);
                return 0;
            }
        }
        fpga(st::kControl, 0);
        return -1;
    });
}

std::uint32_t StreamingSetPayloadSize(void) {
    FW_DBG(fw::dbg::kInfo, "%s(%d): payload size recomputed\n", "StreamingSetPayloadSize", __LINE__);
    if (!s.initialised)
        return static_cast<std::uint32_t>(-1);
    payloadFromDimensions();
    updateLimiter();
    return 0;
}

// Not a plain query: it reads the link again, rewrites the packet size, throughput and payload
// registers, and reprograms the brake. Before initialisation it returns the same largest value
// that st::maxFramesPer100s uses when there is nothing to divide by.
std::uint32_t StreamingGetMaxFp100s(void) {
    if (!s.initialised)
        return 0x7FFFFFFF;
    const std::uint32_t m = read_maxpayloadsize();
    set(reg::kCommonReadOnly + reg::cro::kStreamChannelPacketSize, m);
    const std::uint64_t b = bandwidth();
    set(reg::kCommonReadOnly + reg::cro::kMaxThroughput, static_cast<std::uint32_t>(b / 100 * 86));
    const std::uint32_t payload = payloadFromDimensions();
    updateLimiter();
    return st::maxFramesPer100s(b, s.limit, payload, m);
}

std::uint32_t GvspGetMaxFp100s(void) {
    return StreamingGetMaxFp100s();
}
std::int32_t gevsIs64BitBlockIDEnabled(void) {
    return 1;
}
std::int32_t StreamingChannelGetMicroSequencerStatus(void) {
    return 0;
}
