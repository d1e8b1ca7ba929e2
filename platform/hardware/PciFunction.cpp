/*
 * Stores the configuration bytes of a simulated PCI device, checks register accesses against its
 * window, and keeps the bus such devices sit on. The identity getters decode bytes stored with the
 * put helpers, and hardwareIds() formats them as text. Register accesses pass the unplugged and
 * range checks before they reach the register space. Interrupts go to the connected sink under one
 * mutex, while the bus guards its list with another. Plugging in gives a function its slot and
 * address; pulling out marks it before it leaves the list.
 */
#include "platform/hardware/PciFunction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kz::sim {

namespace {
constexpr std::uint32_t kConfigVendorId = 0x00;
constexpr std::uint32_t kConfigDeviceId = 0x02;
constexpr std::uint32_t kConfigRevisionId = 0x08;
constexpr std::uint32_t kConfigSubsystemVendorId = 0x2C;
constexpr std::uint32_t kConfigSubsystemId = 0x2E;
constexpr std::uint64_t kFirstBarAddress = 0xE0000000ull;
// Slots lie 32 MiB apart, so windows up to that length do not overlap: slot 2 gets 0xE0000000 + 2
// * 0x02000000 = 0xE4000000.
constexpr std::uint64_t kBarStride = 0x02000000ull;
constexpr unsigned kBusNumber = 3;
}  // namespace

PciFunction::PciFunction() { config_.fill(0); }
PciFunction::~PciFunction() = default;

// Low byte first, as configuration space is little-endian: 0x1234 is stored as 34 12. The index is
// not checked, so at + 1 must stay below 4096.
void PciFunction::put16(std::uint32_t at, std::uint16_t v) {
    config_[at] = static_cast<std::uint8_t>(v);
    config_[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PciFunction::put32(std::uint32_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

void PciFunction::readConfig(std::uint32_t offset, void* buffer, std::uint32_t length) const {
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint32_t i = 0; i < length; ++i) {
        // A 32-bit sum would wrap: offset 0xFFFFFFFE with length 4 would then return bytes 0 and 1
        // instead of FF.
        const std::uint64_t at = std::uint64_t{offset} + i;
        out[i] = at < kConfigSpaceSize ? config_[at] : 0xFF;
    }
}

std::uint16_t PciFunction::vendorId() const {
    return static_cast<std::uint16_t>(config_[kConfigVendorId] | config_[kConfigVendorId + 1] << 8);
}
std::uint16_t PciFunction::deviceId() const {
    return static_cast<std::uint16_t>(config_[kConfigDeviceId] | config_[kConfigDeviceId + 1] << 8);
}
std::uint8_t PciFunction::revisionId() const { return config_[kConfigRevisionId]; }
std::uint32_t PciFunction::subsystem() const {
    const std::uint32_t vendor = config_[kConfigSubsystemVendorId] | config_[kConfigSubsystemVendorId + 1] << 8;
    const std::uint32_t id = config_[kConfigSubsystemId] | config_[kConfigSubsystemId + 1] << 8;
    return id << 16 | vendor;
}

std::vector<std::string> PciFunction::hardwareIds() const {
    char full[96], noRev[80], plain[48];
    std::snprintf(full, sizeof full, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X", vendorId(), deviceId(),
                  subsystem(), revisionId());
    std::snprintf(noRev, sizeof noRev, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X", vendorId(), deviceId(), subsystem());
    std::snprintf(plain, sizeof plain, "PCI\\VEN_%04X&DEV_%04X", vendorId(), deviceId());
    return {full, noRev, plain};
}

std::uint64_t PciFunction::readRegister(std::uint64_t offset, AccessWidth width) {
    const std::uint64_t ones = width == AccessWidth::Bits64 ? ~0ull : 0xFFFFFFFFull;
    // The offset is tested first, so the subtraction cannot go below zero. An access that starts
    // inside the window but runs past its end is refused whole.
    if (unplugged() || !registers_ || offset >= registers_->length() ||
        static_cast<unsigned>(width) > registers_->length() - offset) {
        return ones;
    }
    return registers_->read(static_cast<std::uint32_t>(offset), width);
}

void PciFunction::writeRegister(std::uint64_t offset, std::uint64_t value, AccessWidth width) {
    if (unplugged() || !registers_ || offset >= registers_->length() ||
        static_cast<unsigned>(width) > registers_->length() - offset) {
        return;
    }
    registers_->write(static_cast<std::uint32_t>(offset), value, width);
}

void PciFunction::connectInterrupts(InterruptSink* sink) {
    // raiseMessage() holds this mutex while it signals, so once this returns the previous sink is
    // no longer in use. A sink must not connect or disconnect from within signal(), as the mutex
    // is not recursive.
    std::lock_guard lock(sinkMutex_);
    sink_ = sink;
}

void PciFunction::raiseMessage(unsigned message) {
    std::lock_guard lock(sinkMutex_);
    if (sink_ && !unplugged()) sink_->signal(interruptMessages_ > 1 ? message : 0);
}

void PciFunction::markUnplugged() { unplugged_.store(true); }

bool PciFunction::unplugged() const { return unplugged_.load(); }

PciBus& PciBus::instance() {
    static PciBus bus;
    return bus;
}

void PciBus::plugIn(std::shared_ptr<PciFunction> function) {
    std::lock_guard lock(mutex_);
    // The lowest free slot, so that a device keeps its place (and its instance id) from run to run.
    unsigned slot = 0;
    while (std::any_of(functions_.begin(), functions_.end(), [&](const auto& f) { return f->device_ == slot; })) ++slot;
    function->bus_ = kBusNumber;
    function->device_ = slot;
    function->function_ = 0;
    function->barAddress_ = kFirstBarAddress + kBarStride * slot;
    functions_.push_back(std::move(function));
}

void PciBus::pullOut(const std::shared_ptr<PciFunction>& function) {
    // Marked first, so that whoever still holds the pointer already reads all ones when the
    // function leaves the list.
    function->markUnplugged();
    std::lock_guard lock(mutex_);
    functions_.erase(std::remove(functions_.begin(), functions_.end(), function), functions_.end());
}

std::vector<std::shared_ptr<PciFunction>> PciBus::functions() const {
    std::lock_guard lock(mutex_);
    // A copy: callers walk it without the lock, and its pointers keep functions alive that are
    // pulled out meanwhile.
    return functions_;
}

std::shared_ptr<PciFunction> PciBus::functionAtAddress(std::uint64_t address, std::uint64_t length) const {
    std::lock_guard lock(mutex_);
    for (const auto& f : functions_) {
        const std::uint64_t size = f->registerWindowLength();
        // Subtractions avoid an overflow of address + length. In a window of 0x1000 bytes, offset
        // 0xFF0 takes a length of 0x10 but not 0x11.
        if (size && address >= f->barAddress_ && address - f->barAddress_ <= size &&
            length <= size - (address - f->barAddress_)) {
            return f;
        }
    }
    return nullptr;
}

}  // namespace kz::sim
