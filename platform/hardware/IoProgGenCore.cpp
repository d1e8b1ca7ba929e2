#include "platform/hardware/IoProgGenCore.h"

#include <cstdio>

#include "platform/hardware/Ieee1588TimerCore.h"

namespace kz::sim {

namespace {

using namespace ioreg;

// Byte offset of the selector at position x (the first position lies highest).
constexpr std::uint32_t selectorOffset(std::uint32_t x) {
    return 0x1FFC + 4 * (kSelectorCount - x);
}
constexpr std::uint32_t kMaxDepth = 16;  // AND and OR terms routed into themselves read low

bool readOnly(std::uint32_t offset) {
    return offset == kLineLevels || offset == kPending || offset == kUserOutputLevels ||
           (offset >= kCaptures && offset < kCaptures + 4 * kCaptureCount);
}

}  // namespace

IoProgGenCore::IoProgGenCore(Ieee1588TimerCore& timer, RaiseInterrupt raise)
    : RegisterCore(kBase, kSize), timer_(timer), raise_(std::move(raise)), words_(kSize / 4, 0) {}

std::uint32_t IoProgGenCore::word(std::uint32_t offset) const {
    return offset / 4 < words_.size() ? words_[offset / 4] : 0;
}

std::uint32_t IoProgGenCore::selector(std::uint32_t position) const {
    return word(selectorOffset(position));
}

bool IoProgGenCore::sourceLevel(std::uint32_t index, unsigned depth) const {
    if (depth > kMaxDepth)
        return false;
    if (index == 1)
        return true;
    if (index >= kFirstUser && index < kFirstIn1)
        return (word(kUserOutputs) >> (index - kFirstUser) & 1) != 0;
    if (index >= kFirstIn1 && index < kFirstIn1 + kIn1Count)
        return (in1_ >> (index - kFirstIn1) & 1) != 0;
    if (index >= kFirstIn2 && index < kFirstIn2 + kIn2Count)
        return (in2_ >> (index - kFirstIn2) & 1) != 0;
    if (index >= kFirstOr && index < kFirstAnd) {
        const std::uint32_t term = index - kFirstOr;
        return selectorLevel(selector(kOrPosition + 2 * term), depth + 1) ||
               selectorLevel(selector(kOrPosition + 2 * term + 1), depth + 1);
    }
    if (index >= kFirstAnd && index < kFirstAnd + 16) {
        const std::uint32_t term = index - kFirstAnd;
        return selectorLevel(selector(kAndPosition + 2 * term), depth + 1) &&
               selectorLevel(selector(kAndPosition + 2 * term + 1), depth + 1);
    }
    if (index >= kFirstIntVar && index < kFirstIntVar + kUserSignalCount)
        return selectorLevel(selector(kUserPosition + index - kFirstIntVar), depth + 1);
    return false;  // static 0, delays, counters, the encoder, unused codes
}

// The level a selector passes: an edge selector passes a one-tick pulse, low at any moment one looks.
bool IoProgGenCore::selectorLevel(std::uint32_t code, unsigned depth) const {
    if ((code >> kSourceBits & 3) != 0)
        return false;
    const bool inverted = (code >> (kSourceBits + 2) & 0xFF) != 0;
    return sourceLevel(code & ((1u << kSourceBits) - 1), depth) != inverted;
}

std::uint32_t IoProgGenCore::userSignalLevels() const {
    std::uint32_t levels = word(kUserOutputs) & 0xF;
    for (std::uint32_t s = 0; s < kUserSignalCount; ++s)
        if (selectorLevel(selector(kUserPosition + s), 0))
            levels |= 1u << (4 + s);
    return levels;
}

std::uint32_t IoProgGenCore::lineLevels() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t levels = (in1_ & 0xF) << 16;
    for (std::uint32_t n = 0; n < kOut1Count; ++n)
        if (selectorLevel(selector(n), 0))
            levels |= 1u << n;
    return levels;
}

bool IoProgGenCore::evaluateInterrupts() {
    bool fired = false;
    const bool enabled = (word(kControl) & kControlInterrupts) != 0;
    for (std::uint32_t i = 0; i < kInterruptCount; ++i) {
        const std::uint32_t code = selector(kInterruptPosition + i);
        const bool inverted = (code >> (kSourceBits + 2) & 0xFF) != 0;
        const bool level = sourceLevel(code & ((1u << kSourceBits) - 1), 0) != inverted;
        const bool previous = (interruptLevels_ >> i & 1) != 0;
        bool edge = false;
        switch (code >> kSourceBits & 3) {
            case 0:
                edge = code != 0 && level;
                break;
            case 1:
                edge = !previous && level;
                break;
            case 2:
                edge = previous && !level;
                break;
            default:
                edge = previous != level;
                break;
        }
        interruptLevels_ = (interruptLevels_ & ~(1u << i)) | (level ? 1u << i : 0);
        if (edge && enabled) {
            words_[kPending / 4] |= 1u << i;
            const std::uint32_t capture = i < kCaptureCount - 1 ? i : kCaptureCount - 1;
            words_[(kCaptures + 4 * capture) / 4] =
                static_cast<std::uint32_t>(timer_.microseconds() & ((1u << kCaptureBits) - 1));
            fired = true;
        }
    }
    return fired;
}

std::uint64_t IoProgGenCore::read(std::uint32_t offset, AccessWidth) {
    if (offset == kLineLevels)
        return lineLevels();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (offset == kPending) {
        const std::uint32_t pending = word(kPending) & 0xFFFF;
        words_[kPending / 4] = 0;
        return pending;
    }
    if (offset == kUserOutputLevels)
        return userSignalLevels();
    return word(offset);
}

void IoProgGenCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth) {
    if (offset / 4 >= words_.size() || readOnly(offset))
        return;
    bool fired = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        words_[offset / 4] = static_cast<std::uint32_t>(value);
        // A rewritten interrupt selector starts from its source's present level: only later edges count.
        for (std::uint32_t i = 0; i < kInterruptCount; ++i)
            if (offset == selectorOffset(kInterruptPosition + i)) {
                const std::uint32_t code = static_cast<std::uint32_t>(value);
                const bool level = sourceLevel(code & ((1u << kSourceBits) - 1), 0) !=
                                   ((code >> (kSourceBits + 2) & 0xFF) != 0);
                interruptLevels_ = (interruptLevels_ & ~(1u << i)) | (level ? 1u << i : 0);
            }
        fired = evaluateInterrupts();
    }
    if (fired && raise_)
        raise_(InterruptSource::Io);
}

void IoProgGenCore::setLogicWord(std::uint32_t offset, std::uint32_t value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (offset / 4 < words_.size())
        words_[offset / 4] = value;
}

void IoProgGenCore::setInput(std::uint32_t n, bool level) {
    bool fired = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (n >= kIn1Count)
            return;
        in1_ = (in1_ & ~(1u << n)) | (level ? 1u << n : 0);
        fired = evaluateInterrupts();
    }
    if (fired && raise_)
        raise_(InterruptSource::Io);
}

void IoProgGenCore::setSensorSignal(std::uint32_t n, bool level) {
    bool fired = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (n >= kIn2Count)
            return;
        in2_ = (in2_ & ~(1u << n)) | (level ? 1u << n : 0);
        fired = evaluateInterrupts();
    }
    if (fired && raise_)
        raise_(InterruptSource::Io);
}

std::string IoProgGenCore::dumpText() const {
    const std::uint32_t lines = lineLevels();
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line,
                  "io: control 0x%x user 0x%x lines 0x%x pending 0x%x inputs 0x%x sensor 0x%x\n",
                  word(kControl), userSignalLevels(), lines, word(kPending), in1_, in2_);
    out += line;
    for (std::uint32_t n = 0; n < kOut1Count; ++n) {
        const std::uint32_t code = selector(n);
        std::snprintf(line, sizeof line, "io: out %u <- source %u edge %u level 0x%x\n", n,
                      code & ((1u << kSourceBits) - 1), code >> kSourceBits & 3,
                      code >> (kSourceBits + 2) & 0xFF);
        out += line;
    }
    return out;
}

}  // namespace kz::sim
