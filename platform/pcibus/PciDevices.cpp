/*
 * Turns device listing, disable, enable and rescan requests into calls on the kernel singleton and
 * translates its status codes. The three changing operations share one path: take the seam's lock,
 * let a planned failure answer first, otherwise reach the kernel, and log the result either way.
 * Disables are also remembered per instance and scope, so that an enable reaches the kernel once
 * the last hold is gone. Listing and interface queries go straight to the kernel, without the lock
 * or the log.
 */
#include "platform/pcibus/PciDevices.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/kernel/Kernel.h"

namespace kz::pcibus {

namespace {
// Any status without a case of its own becomes Failure, so a new kernel status needs a case here
// before callers can tell it apart.
ConfigResult fromStatus(kernel::NTSTATUS status) {
    switch (status) {
        case kernel::STATUS_SUCCESS:
            return ConfigResult::Success;
        case kernel::STATUS_NO_SUCH_DEVICE:
            return ConfigResult::NoSuchDevnode;
        case kernel::STATUS_INVALID_DEVICE_STATE:
            return ConfigResult::RemoveVetoed;
        default:
            return ConfigResult::Failure;
    }
}

// State shared by the whole process. Every function that reads or changes it holds lock, and the
// helpers below take the Seam by reference because the mutex is not recursive and their caller
// already holds it.
struct Seam {
    std::mutex lock;
    std::vector<CallRecord> log;
    std::map<Call, std::pair<unsigned, ConfigResult>> pending;  // countdown to the failing call, its code
    // An instance has an entry only while at least one scope holds it; enableDevice erases an
    // emptied set, so stateDump prints no stale holds.
    std::map<std::string, std::set<Scope>> disabledScopes;
};

Seam& seam() {
    static Seam instance;
    return instance;
}

// Counts the call down; true with the code when it is the one to fail.
bool injectedFailure(Seam& s, Call call, ConfigResult& code) {
    // The decrement happens in the test itself: with a countdown of 2 the first call leaves 1 and
    // goes through, the second reaches 0 and fails. The entry is then erased, which makes the
    // failure happen once.
    auto it = s.pending.find(call);
    if (it == s.pending.end() || --it->second.first != 0)
        return false;
    code = it->second.second;
    s.pending.erase(it);
    return true;
}

ConfigResult logged(Seam& s, Call call, const std::string& instanceId, Scope scope, ConfigResult result) {
    s.log.push_back({call, instanceId, scope, result});
    return result;
}

const char* nameOf(Call call) {
    switch (call) {
        case Call::disable:
            return "disable";
        case Call::enable:
            return "enable";
        case Call::rescan:
            return "rescan";
    }
    return "?";
}

const char* nameOf(Scope scope) {
    return scope == Scope::global ? "global" : "config-specific";
}
}  // namespace

std::vector<PciDevice> listPciDevices() {
    std::vector<PciDevice> out;
    for (const auto& node : kernel::Kernel::instance().deviceNodes()) {
        if (node.removed)
            continue;
        PciDevice device;
        device.hardwareIds = node.hardwareIds;
        device.instanceId = node.instanceId;
        device.started = node.started;
        device.disabled = node.disabled;
        device.problem = node.problem;
        out.push_back(std::move(device));
    }
    return out;
}

std::vector<std::string> deviceInterfacePaths(const kernel::Guid& interfaceClass,
                                              const std::string& instanceId, bool presentOnly) {
    return kernel::Kernel::instance().interfacePaths(interfaceClass, instanceId, presentOnly);
}

bool hasDeviceInterface(const std::string& instanceId, const kernel::Guid& interfaceClass) {
    // The empty check comes first because an empty id means any device to deviceInterfacePaths and
    // could yield a true answer for no device in particular.
    return !instanceId.empty() && !deviceInterfacePaths(interfaceClass, instanceId, true).empty();
}

ConfigResult disableDevice(const std::string& instanceId, Scope scope) {
    Seam& s = seam();
    std::lock_guard guard(s.lock);
    ConfigResult code{};
    if (injectedFailure(s, Call::disable, code))
        return logged(s, Call::disable, instanceId, scope, code);
    // The lock stays held during the kernel call, which keeps the holds and the log in the same
    // order as the changes on the bus. Code reached from that call must not enter a function that
    // takes this lock.
    const ConfigResult result = fromStatus(kernel::Kernel::instance().disableDevice(instanceId));
    // A vetoed or failed disable records no hold, so a later enable does not wait for a scope that
    // never took effect.
    if (result == ConfigResult::Success)
        s.disabledScopes[instanceId].insert(scope);
    return logged(s, Call::disable, instanceId, scope, result);
}

ConfigResult enableDevice(const std::string& instanceId, Scope scope) {
    Seam& s = seam();
    std::lock_guard guard(s.lock);
    ConfigResult code{};
    if (injectedFailure(s, Call::enable, code))
        return logged(s, Call::enable, instanceId, scope, code);
    auto held = s.disabledScopes.find(instanceId);
    if (held != s.disabledScopes.end()) {
        held->second.erase(scope);
        // Another scope still holds the device: the call succeeds without reaching the kernel and
        // the device stays disabled.
        if (!held->second.empty())
            return logged(s, Call::enable, instanceId, scope, ConfigResult::Success);
        s.disabledScopes.erase(held);
    }
    return logged(s, Call::enable, instanceId, scope,
                  fromStatus(kernel::Kernel::instance().enableDevice(instanceId)));
}

ConfigResult rescanBus() {
    Seam& s = seam();
    std::lock_guard guard(s.lock);
    ConfigResult code{};
    if (injectedFailure(s, Call::rescan, code))
        return logged(s, Call::rescan, "", Scope::configSpecific, code);
    kernel::Kernel::instance().rescan();
    return logged(s, Call::rescan, "", Scope::configSpecific, ConfigResult::Success);
}

void failCallOnce(Call call, unsigned k, ConfigResult code) {
    Seam& s = seam();
    std::lock_guard guard(s.lock);
    // A k of 0 counts as 1; left at 0, the unsigned countdown would wrap round at the first
    // decrement. A second plan for the same kind replaces the first.
    if (k == 0)
        k = 1;
    s.pending[call] = {k, code};
}

std::vector<CallRecord> callLog() {
    Seam& s = seam();
    std::lock_guard guard(s.lock);
    return s.log;
}

void resetSeam() {
    Seam& s = seam();
    std::lock_guard guard(s.lock);
    s.log.clear();
    s.pending.clear();
    // Forgetting the holds does not start any device; a device disabled earlier stays so until an
    // enable, which then finds no hold and goes straight to the kernel.
    s.disabledScopes.clear();
}

std::string stateDump() {
    Seam& s = seam();
    std::lock_guard guard(s.lock);
    std::string out;
    char line[64];
    for (const CallRecord& record : s.log) {
        std::snprintf(line, sizeof line, " 0x%02X\n", static_cast<unsigned>(record.result));
        out += nameOf(record.call);
        if (record.call != Call::rescan)
            out += std::string(" ") + nameOf(record.scope) + " " + record.instanceId;
        out += line;
    }
    // Map and set order make this part repeatable: sorted by instance id, with global before
    // config-specific.
    for (const auto& [instanceId, scopes] : s.disabledScopes) {
        for (Scope scope : scopes)
            out += std::string("held disabled ") + nameOf(scope) + " " + instanceId + "\n";
    }
    return out;
}

}  // namespace kz::pcibus
