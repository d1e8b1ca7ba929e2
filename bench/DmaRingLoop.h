#pragma once
// The consumer side of a stream on the PCIe driver's ring, as the producer's data stream drives it: buffers
// queued once, then the oldest waited for and requeued, in order. The benchmark names KZ_QUILL_DRIVER_PATH
// among its test paths.

#include <deque>
#include <memory>
#include <vector>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"

namespace kz::bench {

class DmaRingLoop {
public:
    // rawSize: the image and the trailer page, in whole pages.
    DmaRingLoop(win32::DeviceFile& file, std::uint32_t rawSize, unsigned buffers)
        : file_(file), rawSize_(rawSize) {
        for (unsigned i = 0; i < buffers; ++i) {
            owned_.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
            quilltest::QuillRig::queue(file_, owned_.back()->address(), rawSize_);
            ring_.push_back(owned_.back().get());
        }
    }
    // Buffers still queued are cancelled and the engine is reset, as a stream's stop does.
    ~DmaRingLoop() {
        for (quilltest::PageBuffer* buffer : ring_)
            quilltest::QuillRig::cancel(file_, buffer->address());
        quilltest::QuillRig::resetDma(file_);
    }
    DmaRingLoop(const DmaRingLoop&) = delete;
    DmaRingLoop& operator=(const DmaRingLoop&) = delete;

    // The oldest buffer once the driver completed it; null when the wait failed.
    quilltest::PageBuffer* wait() {
        quilltest::PageBuffer* buffer = ring_.front();
        ring_.pop_front();
        ring_.push_back(buffer);
        return quilltest::QuillRig::wait(file_, buffer->address()).status == 0 ? buffer : nullptr;
    }
    void requeue(quilltest::PageBuffer* buffer) {
        quilltest::QuillRig::queue(file_, buffer->address(), rawSize_);
    }

private:
    win32::DeviceFile& file_;
    std::uint32_t rawSize_;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> owned_;
    std::deque<quilltest::PageBuffer*> ring_;  // in queue order
};

}  // namespace kz::bench
