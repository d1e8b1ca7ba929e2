#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/hardware/RegisterSpace.h"

namespace kz::sim {

class QuillDmaEngine;

// The stream micro-sequencer's program memory (words at 0..352) and its registers (592..964), a core of
// [0, 0x400) beside the DMA engine, whose control register (0x800) is the sequencer's: bit 0 run, bit 9
// forced stop. Register 636 reads busy while a frame is in flight; a 1 written to 640 requests a stop that
// reads back 1 until the frame in flight is done (or a forced stop ends it). Everything else stores what was
// written. Thread-safe.
class StreamSequencerCore final : public RegisterCore {
public:
    static constexpr std::uint32_t kBusy = 636, kStopRequest = 640;
    static constexpr std::uint32_t kForcedStop = 0x200;

    explicit StreamSequencerCore(const QuillDmaEngine& engine) : RegisterCore(0, 0x400), engine_(engine) {}
    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    // Test options: a frame held in flight until released; a sequencer that never confirms a stop.
    void holdFrame(bool held);
    void setNeverStops(bool never);
    // The word at `offset` as last written.
    std::uint32_t word(std::uint32_t offset) const;

private:
    bool frameInFlight() const;
    const QuillDmaEngine& engine_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::uint32_t> words_;  // all guarded by mutex_
    bool held_ = false;
    bool neverStops_ = false;
    bool stopRequested_ = false;
};

}  // namespace kz::sim
