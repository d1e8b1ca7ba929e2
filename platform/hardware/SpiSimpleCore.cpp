/*
 * Gathers words written to the command window into commands of one or two words, passes each to
 * the attached peer and keeps its 64-bit answer for reading in two halves. The peer runs inside
 * the write that completes the command, so the answer is ready when that write returns. The mutex
 * is held meanwhile, so a peer must not call back into the core.
 */
#include "platform/hardware/SpiSimpleCore.h"

namespace kz::sim {

namespace {
constexpr std::uint32_t kControl = 0, kTiming = 4, kReceiveLow = 12, kWindow = 16, kWindowEnd = 16 + 4 * 64;
constexpr unsigned kOneWordBits = 24;
}  // namespace

SpiSimpleCore::SpiSimpleCore() : RegisterCore(kBase, 0x200), peer_(std::make_shared<RecordingSpiPeer>()) {}

std::uint64_t SpiSimpleCore::read(std::uint32_t offset, AccessWidth) {
    std::lock_guard lock(mutex_);
    switch (offset) {
        case kControl:
            return control_;
        case kTiming:
            return timing_;
        case kReceiveLow:
            return static_cast<std::uint32_t>(received_);
        // The same offset takes command words when written.
        case kWindow:
            return static_cast<std::uint32_t>(received_ >> 32);
        default:
            return 0;
    }
}

void SpiSimpleCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth width) {
    // Split before locking, since the mutex is not recursive. The low half goes first and so
    // becomes the earlier command word.
    if (width == AccessWidth::Bits64) {
        write(offset, static_cast<std::uint32_t>(value), AccessWidth::Bits32);
        write(offset + 4, value >> 32, AccessWidth::Bits32);
        return;
    }
    std::lock_guard lock(mutex_);
    const auto v = static_cast<std::uint32_t>(value);
    if (offset == kControl) {
        control_ = v;
    } else if (offset == kTiming) {
        timing_ = v;
    } else if (offset >= kWindow && offset < kWindowEnd) {
        words_.push_back(v);
        pending_.push_back(v);
        // A first word of 0x18000000 announces 24 bits and is sent alone; 0x20000000 announces 32
        // and waits for a second word.
        if ((pending_[0] >> 24) <= kOneWordBits || pending_.size() == 2) {
            received_ = peer_ ? peer_->command(pending_) : 0;
            pending_.clear();
        }
    }
}

void SpiSimpleCore::attach(std::shared_ptr<SpiPeer> peer) {
    std::lock_guard lock(mutex_);
    peer_ = std::move(peer);
}
std::uint32_t SpiSimpleCore::control() const {
    std::lock_guard lock(mutex_);
    return control_;
}
std::uint32_t SpiSimpleCore::timing() const {
    std::lock_guard lock(mutex_);
    return timing_;
}
std::vector<std::uint32_t> SpiSimpleCore::words() const {
    std::lock_guard lock(mutex_);
    return words_;
}
void SpiSimpleCore::clearWords() {
    std::lock_guard lock(mutex_);
    words_.clear();
}

}  // namespace kz::sim
