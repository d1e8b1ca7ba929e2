// The capture drivers' control interface, behind a test binding: sequences of control codes with fuzzed
// lengths and bytes, block requests by read and by control with fuzzed control buffers, cancellation and
// reopening. Every buffer is a heap block of exactly its size, so that a write outside one is found.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GigEVision/capture/tests/TestBinding.h"
#include "platform/win32/DeviceIo.h"

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t u8() { return at < size ? data[at++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | u8() << 8); }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        std::vector<std::uint8_t> out(n, 0);
        for (auto& b : out) b = u8();
        return out;
    }
};

struct Request {
    std::unique_ptr<std::uint8_t[]> control, output, payload;
    win32::Overlapped overlapped;
};

win32::DeviceFile openBound(Input& in) {
    std::uint32_t error = 0;
    win32::DeviceFile f = win32::DeviceFile::openAsProcess(netgrabtest::kTestDevicePath, true, in.u8() & 1 ? 4242 : 0, &error);
    const std::u16string name = netgrabtest::kTestAdapterName;
    const std::uint32_t open = 0x120000u | (in.u8() & 1 ? 0x202u : 0x215u) << 2;
    std::uint32_t returned = 0;
    win32::Overlapped o;
    f.control(open, name.data(), static_cast<std::uint32_t>(name.size() * 2), nullptr, 0, &returned, &o);
    o.wait(win32::infinite);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool loaded = netgrabtest::loadTestCapture();
    if (!loaded) return 0;
    Input in{data, size};
    std::vector<std::unique_ptr<Request>> requests;
    {
        win32::DeviceFile f = openBound(in);
        for (int step = 0; step < 32 && in.at < in.size; ++step) {
            const std::uint8_t kind = in.u8() % 5;
            if (kind == 3) {
                f.cancelIoEx();
                continue;
            }
            if (kind == 4) {
                f = openBound(in);
                continue;
            }
            auto r = std::make_unique<Request>();
            const std::uint32_t code = kind == 0 ? 0x120000u | (0x200u + (in.u8() & 0x3F)) << 2 : 0x120878u;
            const std::uint32_t inputLength = in.u16() % 9000;
            const std::uint32_t outputLength = kind == 0 ? in.u16() % 9000 : inputLength + (in.u8() % 2 ? 0 : in.u8());
            const std::vector<std::uint8_t> bytes = in.bytes(inputLength);
            r->control.reset(inputLength ? new std::uint8_t[inputLength] : nullptr);
            if (inputLength) std::memcpy(r->control.get(), bytes.data(), inputLength);
            // A block request's payload is a buffer of ours (or absent), never memory of the fuzzer's choosing.
            if (kind != 0 && inputLength >= 24) {
                const std::uint32_t payloadSize = in.u16();
                std::uint64_t address = 0;
                if (payloadSize && in.u8() % 4) {
                    r->payload.reset(new std::uint8_t[payloadSize]);
                    address = reinterpret_cast<std::uintptr_t>(r->payload.get());
                }
                std::memcpy(r->control.get() + 8, &address, 8);
            }
            std::uint32_t returned = 0;
            if (kind == 1) {
                f.read(r->control.get(), inputLength, &returned, &r->overlapped);
            } else {
                r->output.reset(outputLength ? new std::uint8_t[outputLength] : nullptr);
                f.control(code, r->control.get(), inputLength, r->output.get(), outputLength, &returned, &r->overlapped);
            }
            requests.push_back(std::move(r));
        }
    }  // the handle's requests are cancelled and waited for here
    return 0;
}
