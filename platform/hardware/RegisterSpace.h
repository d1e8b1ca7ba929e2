#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kz::sim {

// Width of one register access in bytes.
enum class AccessWidth : std::uint8_t { Bits32 = 4, Bits64 = 8 };

// One core of a device's register window, claiming [base, base + size). Offsets handed to it are relative to its
// base. A 64-bit access is one access of the core (cores that only know 32-bit registers split it themselves).
class RegisterCore {
public:
    RegisterCore(std::uint32_t base, std::uint32_t size) : base_(base), size_(size) {}
    virtual ~RegisterCore() = default;
    RegisterCore(const RegisterCore&) = delete;
    RegisterCore& operator=(const RegisterCore&) = delete;

    std::uint32_t base() const { return base_; }
    std::uint32_t size() const { return size_; }
    virtual std::uint64_t read(std::uint32_t offset, AccessWidth width) = 0;
    virtual void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) = 0;

private:
    std::uint32_t base_;
    std::uint32_t size_;
};

// Plain read/write storage for the addresses no core claims (little-endian words, zero until written), so that
// scratch registers and cores not modelled yet read back what was written. Thread-safe.
class MemoryCore final : public RegisterCore {
public:
    explicit MemoryCore(std::uint32_t size) : RegisterCore(0, size) {}
    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

private:
    std::mutex mutex_;
    std::map<std::uint32_t, std::uint32_t> words_;  // guarded by mutex_
};

struct RegisterAccess {
    std::uint32_t offset;
    AccessWidth width;
    bool write;
    std::uint64_t value;
};

// A device's register window: dispatch by core base address, an access log for the state dump, and read-side
// test options. Thread-safe; cores are added before the device is plugged in.
class RegisterSpace {
public:
    static constexpr std::size_t kLogCapacity = 8192;

    explicit RegisterSpace(std::uint32_t length);

    void addCore(std::unique_ptr<RegisterCore> core);
    std::uint32_t length() const { return length_; }

    std::uint64_t read(std::uint32_t offset, AccessWidth width);
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width);

    // The next `count` reads at `offset` return all ones and advance the machine's performance counter by
    // `ticks` (a register that answers slowly, as a device in trouble does).
    void injectSlowAllOnesReads(std::uint32_t offset, unsigned count, std::int64_t ticks);

    std::vector<RegisterAccess> accessLog() const;
    void clearAccessLog();

private:
    RegisterCore& coreFor(std::uint32_t offset);
    void log(const RegisterAccess& access);

    // The cores' ranges beside them, so that finding a core reads one array.
    struct CoreRange {
        std::uint32_t base;
        std::uint32_t size;
        RegisterCore* core;
    };

    std::uint32_t length_;
    std::vector<std::unique_ptr<RegisterCore>> cores_;  // sorted by base, fixed once plugged in
    std::vector<CoreRange> ranges_;                      // cores_ in the same order
    MemoryCore memory_;
    mutable std::mutex logMutex_;
    std::deque<RegisterAccess> log_;  // guarded by logMutex_
    struct SlowRead {
        unsigned count;
        std::int64_t ticks;
    };
    std::map<std::uint32_t, SlowRead> slowReads_;  // guarded by logMutex_
    // Whether slowReads_ holds any; written under logMutex_, so that a read without them takes the lock once.
    std::atomic<bool> anySlowReads_{false};
};

}  // namespace kz::sim
