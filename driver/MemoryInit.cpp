#include "driver/MemoryInit.h"

#include <algorithm>
#include <cstring>

namespace kz {

namespace {

constexpr int kMaxByteValue = 0xFF;

// The first `period` bytes at data are written; repeat them up to size bytes. Copying the filled
// prefix doubles it each step and keeps the period, since the prefix is a whole number of periods.
void repeatPrefix(uint8_t* data, uint64_t size, uint64_t period) {
    uint64_t filled = std::min(period, size);
    while (filled < size) {
        const uint64_t n = std::min(filled, size - filled);
        std::memcpy(data + filled, data, n);
        filled += n;
    }
}

void fillWords(uint8_t* data, uint64_t words, uint16_t word) {
    if (words == 0)
        return;
    std::memcpy(data, &word, sizeof(word));
    repeatPrefix(data, words * sizeof(word), sizeof(word));
}

void fillRamp(uint8_t* data, uint64_t size, int value) {
    // A ramp restarts after value; a negative value (never valid in the list) ramps like 0.
    const uint64_t period = uint64_t(std::max(value, 0)) + 1;
    if (value > kMaxByteValue) {
        const uint64_t words = size / 2;
        const uint64_t first = std::min(period, words);
        for (uint64_t i = 0; i < first; ++i) {
            const uint16_t word = uint16_t(i);
            std::memcpy(data + i * sizeof(word), &word, sizeof(word));
        }
        repeatPrefix(data, words * sizeof(uint16_t), period * sizeof(uint16_t));
        return;
    }
    const uint64_t first = std::min(period, size);
    for (uint64_t i = 0; i < first; ++i) {
        data[i] = uint8_t(i);
    }
    repeatPrefix(data, size, period);
}

}  // namespace

void fillMemory(uint8_t* data, uint64_t size, const MemoryInitSettings& settings) {
    if (!data || size == 0)
        return;
    switch (settings.mode) {
        case mimRamp:
            fillRamp(data, size, settings.value);
            break;
        case mimPattern:
            if (!settings.pattern.empty()) {
                const uint64_t first = std::min<uint64_t>(settings.pattern.size(), size);
                std::memcpy(data, settings.pattern.data(), first);
                repeatPrefix(data, size, settings.pattern.size());
            }
            break;
        default:
            if (settings.value > kMaxByteValue) {
                fillWords(data, size / 2, uint16_t(settings.value));
            } else {
                std::memset(data, settings.value, size);
            }
            break;
    }
}

MemoryInitRecord::MemoryInitRecord() : settings_(std::make_shared<const MemoryInitSettings>()) {}

std::shared_ptr<const MemoryInitSettings> MemoryInitRecord::current() const {
    std::lock_guard<std::mutex> guard(lock_);
    return settings_;
}

void MemoryInitRecord::publish(std::shared_ptr<const MemoryInitSettings> settings) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_ = std::move(settings);
}

}  // namespace kz
