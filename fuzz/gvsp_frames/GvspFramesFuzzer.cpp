// The GVSP receive path behind a test binding: a registered stream channel in a fuzzed mode with fuzzed
// resend parameters and block-request layouts, then a sequence of received frames, each whole or split into
// pieces. Frames, control buffers and payloads are heap blocks of exactly their size, so that a read or write
// outside one is found.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GigEVision/capture/ReceivePath.h"
#include "GigEVision/capture/tests/TestBinding.h"
#include "platform/kernel/Sync.h"
#include "platform/win32/DeviceIo.h"

namespace {

// Drives the receive path in three stages, all drawn from one input read front to back: settings
// sent as control codes, up to three block requests left outstanding, then up to 64 frames.
// Settings and requests go through the device handle, while frames go straight to the adapter's
// inspection through a reader over their pieces. The requests' memory must outlive the handle,
// which fixes the order of the scopes in the entry point.
constexpr std::uint16_t kPort = 50010;

struct Input {
    // Reads past the end give 0 instead of failing, so a short input still completes the setup.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t u8() { return at < size ? data[at++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::uint32_t u32() { return u16() | std::uint32_t{u16()} << 16; }
};

struct Request {
    // Handed over as raw pointers, so these blocks and the overlapped must stay at their addresses
    // until the request has ended.
    std::unique_ptr<std::uint8_t[]> control, output, payload;
    win32::Overlapped overlapped;
};

std::uint32_t code(std::uint32_t function) {
    // The function number sits above the two low bits, which stay 0: 0x21E << 2 is 0x878, giving
    // 0x120878.
    return 0x120000u | function << 2;
}

void set(win32::DeviceFile& f, std::uint32_t function, const void* value, std::uint32_t length) {
    std::uint32_t returned = 0;
    win32::Overlapped o;
    f.control(code(function), value, length, nullptr, 0, &returned, &o);
    // Waits because `o` and often the value live on the stack. The outcome is not looked at, so a
    // refused setting does not end the run.
    o.wait(win32::infinite);
}

// A received frame in pieces of `piece` bytes (0: whole), read as the bindings read a buffer chain.
struct Pieces {
    std::vector<std::unique_ptr<std::uint8_t[]>> parts;
    std::vector<std::uint32_t> lengths;
};

const std::uint8_t* readPieces(void* frame, std::uint32_t offset, std::uint32_t length,
                               std::uint8_t* storage) {
    const auto* p = static_cast<const Pieces*>(frame);
    // `start` is the frame offset of piece `i`. With pieces of 10 bytes, offset 12 stops at piece
    // 1 with start 10.
    std::uint32_t start = 0;
    std::size_t i = 0;
    while (i < p->parts.size() && offset >= start + p->lengths[i])
        start += p->lengths[i++];
    // A range inside one piece is returned in place, without touching `storage`.
    if (i < p->parts.size() && offset + length <= start + p->lengths[i])
        return p->parts[i].get() + (offset - start);
    std::uint32_t done = 0;
    while (done < length && i < p->parts.size()) {
        // Nonzero only in the first piece; later ones are taken from their beginning. Offset 8 and
        // length 5 over pieces of 10 copy 2 bytes, then 3.
        const std::uint32_t from = offset + done - start;
        const std::uint32_t n = std::min(length - done, p->lengths[i] - from);
        std::memcpy(storage + done, p->parts[i].get() + from, n);
        done += n;
        start += p->lengths[i++];
    }
    // Null when the frame ends before the range does.
    return done == length ? storage : nullptr;
}

void putBe16(std::uint8_t* p, std::uint32_t v) {
    // Network byte order, low 16 bits only: 50010 (0xC35A) becomes C3 5A.
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool loaded = netgrabtest::loadTestCapture();
    if (!loaded)
        return 0;
    Input in{data, size};
    // Declared outside the block so that it is destroyed after the handle, whose closing ends the
    // requests still using these buffers.
    std::vector<std::unique_ptr<Request>> requests;
    {
        std::uint32_t error = 0;
        win32::DeviceFile f = win32::DeviceFile::open(netgrabtest::kTestDevicePath, true, &error);
        const std::u16string name = netgrabtest::kTestAdapterName;
        set(f, 0x202, name.data(), static_cast<std::uint32_t>(name.size() * 2));
        const std::uint16_t port = kPort;
        set(f, 0x210, &port, 2);
        const std::uint16_t mode = in.u8() % 6;
        set(f, 0x211, &mode, 2);
        const std::uint32_t packetSize = in.u16();
        set(f, 0x214, &packetSize, 4);
        // Nine 32-bit words, 36 bytes, the first holding that size. Braces evaluate left to right,
        // so the input bytes fill the fields in order.
        std::uint32_t resend[9] = {36, in.u8() & 1u, in.u8(), in.u8(), 0, in.u8(), in.u8(), in.u8() % 8u, 0};
        set(f, 0x225, resend, 36);
        if (in.u8() & 1) {
            std::uint8_t test[28] = {};
            for (auto& b : test)
                b = in.u8();
            set(f, 0x227, test, 28);
        }
        // Block requests: a valid layout around fuzzed sizes.
        for (int n = in.u8() % 4; n > 0; --n) {
            auto r = std::make_unique<Request>();
            const std::uint32_t leader = in.u16() % 600, status = in.u16() % 300,
                                payloadSize = in.u16() % 5000 + 1;
            // Leader, trailer and status areas follow the 80-byte header. Leader 100 and status 50
            // put the trailer at 180, the status at 8500 and the end at 8550.
            const std::uint32_t trailerOffset = 80 + leader, statusOffset = trailerOffset + 8192 + 128;
            const std::uint32_t length = statusOffset + status;
            // Zeroed, so the header fields not set below are 0.
            r->control.reset(new std::uint8_t[length]());
            r->output.reset(new std::uint8_t[length]);
            r->payload.reset(new std::uint8_t[payloadSize]);
            const std::uint32_t header[] = {0x4B5A600E, 80};
            std::memcpy(r->control.get(), header, 8);
            const std::uint64_t address = reinterpret_cast<std::uintptr_t>(r->payload.get()),
                                bytes = payloadSize;
            std::memcpy(r->control.get() + 8, &address, 8);
            std::memcpy(r->control.get() + 16, &bytes, 8);
            // Size and offset pairs for leader, trailer and status.
            const std::uint32_t areas[] = {leader, 80, 8192, trailerOffset, status, statusOffset};
            std::memcpy(r->control.get() + 28, areas, sizeof areas);
            std::uint32_t returned = 0;
            // Not waited for, so the request can still be pending when the frames arrive.
            f.control(code(0x21E), r->control.get(), length, r->output.get(), length, &returned,
                      &r->overlapped);
            requests.push_back(std::move(r));
        }
        netgrab::NETGRAB_ADAPTER_CONTEXT* adapter = netgrabtest::testAdapter();
        for (int step = 0; step < 64 && in.at < in.size; ++step) {
            // Bit 0 asks for stream headers, bit 1 for a matching UDP length, 0x40 for in-place
            // bytes, 0x80 for splitting.
            const std::uint8_t shape = in.u8();
            const std::uint32_t length = in.u16() % 9100;
            const std::uint32_t piece = shape & 0x80 ? in.u8() % 64 + 1 : 0;
            std::vector<std::uint8_t> bytes(length);
            for (auto& b : bytes)
                b = in.u8();
            // Mostly a frame of the registered stream, so that the run reaches the placement.
            if ((shape & 1) && length >= 42) {
                // IPv4 with a 20-byte header, unfragmented, carrying UDP. The 42 bytes required
                // are 14 Ethernet, 20 IP and 8 UDP.
                bytes[12] = 0x08, bytes[13] = 0x00, bytes[14] = 0x45, bytes[20] = 0, bytes[21] = 0,
                bytes[23] = 17;
                putBe16(&bytes[36], kPort);
                if (shape & 2)
                    putBe16(&bytes[38], length - 34);
            }
            Pieces pieces;
            // An empty frame still gets one piece of length 0, because parts[0] is read below.
            // Otherwise 150 bytes in pieces of 64 give 64, 64 and 22.
            for (std::uint32_t at = 0; at < length || pieces.parts.empty();) {
                const std::uint32_t n = piece ? std::min(piece, length - at) : length - at;
                pieces.parts.emplace_back(new std::uint8_t[n ? n : 1]);
                if (n)
                    std::memcpy(pieces.parts.back().get(), bytes.data() + at, n);
                pieces.lengths.push_back(n);
                at += n;
                if (n == 0)
                    break;
            }
            // Now and then with the first piece in place, as the bindings hand the bytes they have mapped.
            netgrab::FrameReader reader{&readPieces, &pieces, length};
            if (shape & 0x40) {
                reader.inPlace = pieces.parts[0].get();
                reader.inPlaceLength = std::min(pieces.lengths[0], length);
            }
            // Held across the inspection and released after each frame.
            kz::kernel::SpinLockGuard lock(adapter->lock);
            netgrab::InspectReceivedFrame(adapter, reader, kz::kernel::queryPerformanceCounter(nullptr));
        }
    }  // the handle's requests are cancelled and waited for here
    return 0;
}
