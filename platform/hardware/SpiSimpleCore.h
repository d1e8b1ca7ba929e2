#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hardware/RegisterSpace.h"

namespace kz::sim {

// What sits on the simple SPI bus: it gets each command's bits and answers the received bits.
class SpiPeer {
public:
    virtual ~SpiPeer() = default;
    // `words` are the one or two command words as written; the result is the 64 received bits (bits 0..31
    // read at register 3, 32..63 at register 4).
    virtual std::uint64_t command(const std::vector<std::uint32_t>& words) = 0;
};

// A peer that records every command and answers one fixed value.
class RecordingSpiPeer final : public SpiPeer {
public:
    std::uint64_t command(const std::vector<std::uint32_t>& words) override {
        commands.push_back(words);
        return answer;
    }
    std::vector<std::vector<std::uint32_t>> commands;
    std::uint64_t answer = 0;
};

// The simple SPI core in front of the image sensor (0x10000): control (0), timing (1), received bits (3, 4),
// command words at 4 and 5 and the burst window from register 4 on. A command word whose bit count (bits
// 24..31) is above 24 takes the next word as its second. Thread-safe.
class SpiSimpleCore final : public RegisterCore {
public:
    static constexpr std::uint32_t kBase = 0x10000;
    SpiSimpleCore();
    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    void attach(std::shared_ptr<SpiPeer> peer);
    std::uint32_t control() const;
    std::uint32_t timing() const;
    std::vector<std::uint32_t> words() const;  // every command word written, in order
    void clearWords();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<SpiPeer> peer_;
    std::uint32_t control_ = 0, timing_ = 0;
    std::uint64_t received_ = 0;
    std::vector<std::uint32_t> pending_;
    std::vector<std::uint32_t> words_;
};

}  // namespace kz::sim
