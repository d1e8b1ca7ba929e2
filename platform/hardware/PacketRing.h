#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A network interface as a simulated adapter's wire: one packet socket bound to the interface, with a
// memory-mapped receive ring of blocks the kernel fills and retires (after 1 ms at the latest). A retired
// block is handed out whole, its frames in place, and goes back to the kernel when it is released; frames
// sent through the socket are not received back. Thread-bound: one receiving thread takes and releases
// blocks, sends may come from any thread (the socket's own serialisation).

namespace kz::sim {

// A block retires after `retireMs` however little it holds, so under a stream a block carries about a
// millisecond of it: the ring holds as many milliseconds of a stream as it has blocks, whatever their size. The
// default takes in the whole stream of a wire test (some ten blocks an image at 1400 bytes a packet), so that a
// receive thread held off on a loaded machine finds its frames late instead of lost.
struct PacketRingConfig {
    std::uint32_t blockBytes = 1u << 18;
    std::uint32_t blockCount = 256;
    std::uint32_t retireMs = 1;
};

class PacketRing {
public:
    // Throws std::system_error with the failing call and its reason.
    explicit PacketRing(const std::string& interfaceName, PacketRingConfig config = {});
    ~PacketRing();
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    struct Frame {
        const std::uint8_t* data;
        std::uint32_t length;
    };
    struct Block {
        std::uint32_t index = 0;
        std::vector<Frame> frames;
    };

    // Waits up to `timeoutMs` for the next retired block; false when none came. The frames stay valid until
    // the block is released; blocks are taken and released in ring order.
    bool next(Block& block, int timeoutMs);
    // The same without waiting (and without a system call).
    bool take(Block& block);
    // For a wait on the ring beside other things: readable once the next block is retired.
    int descriptor() const { return fd_; }
    void release(const Block& block);
    // The block taken last went through its receive work (its frames were indicated).
    void handedOver() { inHandNs_.store(kNone, std::memory_order_seq_cst); }
    // The wall-clock time (CLOCK_REALTIME ns, the frames' own stamps) of the earliest frame not yet handed
    // over: of the block in hand, else of the next retired block; -1 when there is none. From any thread.
    std::int64_t pendingSinceNs() const;

    // One frame out of the interface; false (with errno) when the socket refused it.
    bool send(const std::uint8_t* frame, std::size_t length);

    const std::array<std::uint8_t, 6>& mac() const { return mac_; }
    const std::string& interfaceName() const { return name_; }
    int interfaceIndex() const { return ifIndex_; }

    struct Counts {
        std::uint64_t packets = 0,
                      drops = 0;  // the kernel's: received (the lost included), and lost for want of room
        std::uint64_t blocks = 0, released = 0, sent = 0;
        std::uint64_t frames = 0;  // in the blocks taken
        // Every frame the kernel took into the ring was handed out, and its block came back.
        bool drained() const { return packets == drops + frames && blocks == released; }
    };
    // Reads (and so resets) the kernel's counters into the running totals; from any thread.
    Counts counts();

private:
    std::string name_;
    PacketRingConfig config_;
    int fd_ = -1;
    int ifIndex_ = 0;
    std::array<std::uint8_t, 6> mac_{};
    std::uint8_t* ring_ = nullptr;
    std::size_t ringBytes_ = 0;
    static constexpr std::int64_t kNone = -1;
    // The next block to look at; written by the receiving thread only, read by pendingSinceNs() from others.
    std::atomic<std::uint32_t> current_{0};
    // The first frame's stamp of the block taken and not handed over, stored before current_ moves past it,
    // so that a reader that finds the block gone from the ring finds it here.
    std::atomic<std::int64_t> inHandNs_{kNone};
    std::mutex countsMutex_;
    std::uint64_t packets_ = 0, drops_ = 0;  // guarded by countsMutex_
    std::atomic<std::uint64_t> blocks_{0}, released_{0}, sent_{0}, frames_{0};
};

}  // namespace kz::sim
