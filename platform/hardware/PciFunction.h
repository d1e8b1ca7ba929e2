#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hardware/RegisterSpace.h"

namespace kz::sim {

// Where a device's interrupts go once a driver has connected them (the kernel's interrupt controller).
class InterruptSink {
public:
    virtual ~InterruptSink() = default;
    virtual void signal(unsigned message) = 0;
};

// One simulated PCI function: 4 KiB of configuration space, one memory BAR with its register window, and
// message-signalled (or single) interrupts. Thread-safe.
class PciFunction {
public:
    static constexpr std::size_t kConfigSpaceSize = 4096;

    PciFunction();
    virtual ~PciFunction();
    PciFunction(const PciFunction&) = delete;
    PciFunction& operator=(const PciFunction&) = delete;

    // Configuration space; reads past its end read as all ones, as the bus answers.
    void readConfig(std::uint32_t offset, void* buffer, std::uint32_t length) const;
    std::uint16_t vendorId() const;
    std::uint16_t deviceId() const;
    std::uint8_t revisionId() const;
    std::uint32_t subsystem() const;  // subsystem id << 16 | subsystem vendor id

    // "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssssss&REV_rr" first, then the shorter forms.
    std::vector<std::string> hardwareIds() const;

    // BAR 0: the register window; length 0 = the function has no memory range.
    std::uint64_t registerWindowLength() const { return registers_ ? registers_->length() : 0; }
    std::uint64_t readRegister(std::uint64_t offset, AccessWidth width);
    void writeRegister(std::uint64_t offset, std::uint64_t value, AccessWidth width);
    RegisterSpace* registers() { return registers_.get(); }

    // Interrupt messages the function was granted (1 = a single interrupt).
    unsigned interruptMessages() const { return interruptMessages_; }
    void connectInterrupts(InterruptSink* sink);
    void disconnectInterrupts() { connectInterrupts(nullptr); }

    // Pulled from the bus: registers read all ones, writes and interrupts go nowhere.
    void markUnplugged();
    bool unplugged() const;

    // Bus position, set by the bus when plugged in.
    unsigned busNumber() const { return bus_; }
    unsigned deviceNumber() const { return device_; }
    unsigned functionNumber() const { return function_; }
    std::uint64_t registerWindowAddress() const { return barAddress_; }

protected:
    std::array<std::uint8_t, kConfigSpaceSize> config_{};
    std::unique_ptr<RegisterSpace> registers_;
    unsigned interruptMessages_ = 1;
    // Raises message (or, with a single interrupt, message 0); nothing while disconnected or unplugged.
    void raiseMessage(unsigned message);

    void put8(std::uint32_t at, std::uint8_t v) { config_[at] = v; }
    void put16(std::uint32_t at, std::uint16_t v);
    void put32(std::uint32_t at, std::uint32_t v);

private:
    friend class PciBus;
    std::mutex sinkMutex_;
    InterruptSink* sink_ = nullptr;  // guarded by sinkMutex_, which is held while signalling
    std::atomic<bool> unplugged_{false};
    unsigned bus_ = 0, device_ = 0, function_ = 0;
    std::uint64_t barAddress_ = 0;
};

// The simulated machine's PCI bus. The kernel stand-in enumerates it; tests plug devices in and pull them out.
// Thread-safe.
class PciBus {
public:
    static PciBus& instance();

    // Places the function in the lowest free slot (bus 3, devices 0..31) and assigns its BAR address.
    void plugIn(std::shared_ptr<PciFunction> function);
    // Takes the function off the bus; the kernel notices at its next rescan.
    void pullOut(const std::shared_ptr<PciFunction>& function);
    std::vector<std::shared_ptr<PciFunction>> functions() const;
    // The function whose register window contains [address, address + length).
    std::shared_ptr<PciFunction> functionAtAddress(std::uint64_t address, std::uint64_t length) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<PciFunction>> functions_;  // guarded by mutex_
};

}  // namespace kz::sim
