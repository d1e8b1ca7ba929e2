/*
 * Answers the sequencer's register accesses from a sparse word map, apart from two offsets whose
 * values are worked out from state. Busy combines the test hold with the engine's own frame state,
 * and a stop request stays pending until a read finds no frame in flight.
 */
#include "platform/hardware/StreamSequencerCore.h"

#include "platform/hardware/QuillDmaEngine.h"

namespace kz::sim {

// Expects mutex_ to be held by the caller, since it reads held_; read() does so.
bool StreamSequencerCore::frameInFlight() const {
    // A forced stop ends the frame in flight.
    if (engine_.control() & kForcedStop)
        return false;
    return held_ || engine_.frameInFlight();
}

std::uint64_t StreamSequencerCore::read(std::uint32_t offset, AccessWidth) {
    std::lock_guard lock(mutex_);
    if (offset == kBusy)
        return frameInFlight() ? 1 : 0;
    if (offset == kStopRequest) {
        // The request is retired here, on the poll itself, as nothing else watches for the frame's
        // end.
        if (stopRequested_ && !neverStops_ && !frameInFlight())
            stopRequested_ = false;
        return stopRequested_ ? 1 : 0;
    }
    // Offsets are rounded down to a word, so 5 reads the word at 4; words not yet written read 0.
    const auto it = words_.find(offset & ~3u);
    return it == words_.end() ? 0 : it->second;
}

void StreamSequencerCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth) {
    std::lock_guard lock(mutex_);
    if (offset == kStopRequest) {
        stopRequested_ = (value & 1) != 0;
        return;
    }
    if (offset == kBusy)
        return;  // cleared at start: it only reports
    words_[offset & ~3u] = static_cast<std::uint32_t>(value);
}

void StreamSequencerCore::holdFrame(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
}

void StreamSequencerCore::setNeverStops(bool never) {
    std::lock_guard lock(mutex_);
    neverStops_ = never;
}

std::uint32_t StreamSequencerCore::word(std::uint32_t offset) const {
    std::lock_guard lock(mutex_);
    const auto it = words_.find(offset & ~3u);
    return it == words_.end() ? 0 : it->second;
}

}  // namespace kz::sim
