#pragma once

#include <cstdint>

#include "GigEVision/capture/CaptureContext.h"

// Inspection of every received frame: the GVSP packets of registered streams are taken out of the stream.

namespace netgrab {

// Reads `length` bytes at `offset` of the frame into `storage`, or returns a pointer to them in place; null when the
// frame is shorter. `inPlace`: the frame's first `inPlaceLength` bytes (at most `length`), where they lie in one
// piece the binding has mapped already, or null; reads inside them need no call of `read`.
struct FrameReader {
    const std::uint8_t* (*read)(void* frame, std::uint32_t offset, std::uint32_t length, std::uint8_t* storage);
    void* frame;
    std::uint32_t length;
    const std::uint8_t* inPlace = nullptr;
    std::uint32_t inPlaceLength = 0;
};

// With the binding's module lock and the adapter lock held. True: the driver keeps the frame. receiveTime: the
// performance counter read once per indication, the time of each packet it carries.
bool InspectReceivedFrame(NETGRAB_ADAPTER_CONTEXT* adapter, const FrameReader& frame, std::int64_t receiveTime);

}  // namespace netgrab
