/*
 * Simulates in user space the parts of an operating system kernel that a device driver needs: plug
 * and play, power transitions, interrupt dispatch and file I/O. A rescan turns bus functions into
 * device nodes, and start() loads the matching driver module and takes the node through its
 * callbacks until its interfaces can be opened. An opened path yields a handle whose requests go
 * through the device's queue into the driver on the caller's thread, while DPCs queued by
 * interrupt routines run on one dedicated thread. Three pieces of shared state decide when things
 * may be freed: the node list under pnpMutex_, the DPC queue under dpcMutex_, and the count of
 * open files on a node. A device goes away only after its DPCs have drained and its last file has
 * closed.
 */
#include "platform/kernel/Kernel.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/hardware/SimulatedMachine.h"
#include "platform/kernel/Fault.h"
#include "platform/kernel/KernelInternal.h"

namespace kz::kernel {

namespace {

// User-mode paths of devices reached through their symbolic links.
constexpr const char* kLocalDevicePrefix = "\\\\.\\";

// Compares without regard to case. The length test comes first, so a prefix does not match: "PCI"
// equals "pci", but "PCI" and "PCI0" differ.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

class FileHandleImpl;
class KernelImpl;
KernelImpl& impl();

// The kernel: PnP manager, DPC thread and I/O manager. PnP operations are serialised by pnpMutex_; I/O runs in
// the callers' threads without it.
class KernelImpl final : public Kernel {
public:
    KernelImpl() : dpcThread_([this] { runDpcs(); }) {}
    ~KernelImpl() override {
        // Devices must go while the DPC thread still runs, because removing one waits in flush()
        // for that thread to work off the device's DPCs. Stopping the thread first could leave
        // that wait without an end.
        shutdown();
        {
            std::lock_guard lock(dpcMutex_);
            dpcStop_ = true;
        }
        dpcChanged_.notify_all();
        dpcThread_.join();
    }

    // The simulated machine's drivers installed and its devices started, those without a running driver
    // disabled again.
    void bringUpMachine() {
        sim::SimulatedMachine& machine = sim::simulatedMachine();
        // With nothing simulated there is no rescan and no exit handler; callers install drivers
        // and rescan themselves.
        if (machine.cameras.empty() && machine.drivers.empty()) return;
        // Drivers are installed before the rescan so that start() finds a match at once; a node
        // met without one would stay Unbound.
        for (const sim::MachineDriver& driver : machine.drivers) {
            installDriver({driver.serviceName, driver.modulePath, driver.hardwareIds});
        }
        rescan();
        // A process on the machine ends without a test's shutdown: the devices go at exit, before the
        // simulated hardware they use (made during the rescan, so destroyed after this handler runs).
        std::atexit([] { impl().shutdown(); });
        for (const sim::MachineCamera& camera : machine.cameras) {
            // The rescan has started these devices like the others. Disabling them afterwards
            // leaves a node that is listed with its driver but has no running device.
            if (camera.driverRuns) continue;
            std::string instanceId;
            {
                std::lock_guard lock(pnpMutex_);
                for (const auto& node : nodes_) {
                    if (node->hardware == camera.camera && !node->goneFromBus) instanceId = node->instanceId;
                }
            }
            disableDevice(instanceId);
        }
    }

    KernelOptions& options() override { return options_; }

    void installDriver(const DriverPackage& package) override {
        std::lock_guard lock(pnpMutex_);
        for (auto& d : drivers_) {
            // A second package under the same service name replaces the first in place. A module
            // that is already loaded keeps running; the new path is used at the next load.
            if (sameText(d->package.serviceName, package.serviceName)) {
                d->package = package;
                return;
            }
        }
        auto driver = std::make_unique<LoadedDriver>();
        driver->package = package;
        drivers_.push_back(std::move(driver));
    }

    void rescan() override {
        std::lock_guard lock(pnpMutex_);
        // A node that left the bus stays listed while it still has a device, which is the case
        // when files were open at the removal. Once the device is destroyed, the next rescan drops
        // the node.
        nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(),
                                    [](const auto& n) { return n->goneFromBus && !n->device; }),
                     nodes_.end());
        const auto present = sim::PciBus::instance().functions();
        for (auto& node : nodes_) {
            if (node->goneFromBus) continue;
            if (std::find(present.begin(), present.end(), node->hardware) == present.end()) {
                node->goneFromBus = true;
                surpriseRemove(*node);
            }
        }
        for (const auto& function : present) {
            // Nodes marked as gone are not matched, so a function that reappears on the bus gets a
            // fresh node while the old one may still wait for its files to close.
            auto it = std::find_if(nodes_.begin(), nodes_.end(),
                                   [&](const auto& n) { return n->hardware == function && !n->goneFromBus; });
            if (it == nodes_.end()) {
                auto node = std::make_shared<DeviceNode>();
                node->hardware = function;
                node->hardwareIds = function->hardwareIds();
                // The instance part follows the bus position, so that every process names the device alike.
                char unique[32];
                // Bus, device and function are two hex digits each: bus 1, device 2, function 0
                // gives a suffix ending in 010200.
                std::snprintf(unique, sizeof unique, "\\4&1F5C2A51&0&%02X%02X%02X", function->busNumber(),
                              function->deviceNumber(), function->functionNumber());
                // Needs at least one hardware id from the function, since front() of an empty list
                // is undefined.
                node->instanceId = node->hardwareIds.front() + unique;
                nodes_.push_back(node);
                start(*node);
            } else if ((*it)->state == DeviceNode::State::Unbound) {
                start(**it);
            }
        }
    }

    NTSTATUS disableDevice(const std::string& instanceId) override {
        std::lock_guard lock(pnpMutex_);
        DeviceNode* node = find(instanceId);
        if (!node) return STATUS_NO_SUCH_DEVICE;
        // Open files veto the removal, as their handles still point at the device.
        if (node->openFiles.load() > 0) return STATUS_INVALID_DEVICE_STATE;
        if (node->state == DeviceNode::State::Started || node->state == DeviceNode::State::Sleeping) {
            remove(*node, PowerState::D3Final);
        }
        node->state = DeviceNode::State::Disabled;
        return STATUS_SUCCESS;
    }

    NTSTATUS enableDevice(const std::string& instanceId) override {
        std::lock_guard lock(pnpMutex_);
        DeviceNode* node = find(instanceId);
        if (!node) return STATUS_NO_SUCH_DEVICE;
        // In the other states, such as Started or Sleeping, there is nothing to start and the call
        // reports success.
        if (node->state != DeviceNode::State::Disabled && node->state != DeviceNode::State::Failed &&
            node->state != DeviceNode::State::Unbound) {
            return STATUS_SUCCESS;
        }
        if (node->goneFromBus) return STATUS_NO_SUCH_DEVICE;
        start(*node);
        return node->state == DeviceNode::State::Started ? STATUS_SUCCESS : node->problem;
    }

    // Powers down the Started devices and marks them Sleeping, so that wake() restores just these.
    // Files stay open, and power-managed queues hold new requests meanwhile.
    void sleep() override {
        std::lock_guard lock(pnpMutex_);
        for (auto& node : nodes_) {
            if (node->state != DeviceNode::State::Started) continue;
            powerDown(*node, PowerState::D3);
            node->state = DeviceNode::State::Sleeping;
        }
    }

    void wake() override {
        std::lock_guard lock(pnpMutex_);
        for (auto& node : nodes_) {
            if (node->state != DeviceNode::State::Sleeping) continue;
            Device* device = node->device.get();
            // Mirrors powerDown in reverse: the driver brings the hardware to D0 first, then
            // interrupts are connected, and the queues let held requests through last. Another
            // order would let an interrupt or a request reach a device that is not yet set up.
            if (device->pnp().d0Entry) device->pnp().d0Entry(device, PowerState::D3);
            node->hardware->connectInterrupts(node.get());
            for (auto& q : device->queues_) q->powerUp();
            node->state = DeviceNode::State::Started;
        }
    }

    void shutdown() override {
        std::lock_guard lock(pnpMutex_);
        for (auto& node : nodes_) {
            if (node->openFiles.load() > 0) {
                std::fprintf(stderr, "kernel: shutdown with %zu open file(s) on %s; the device is kept\n",
                             node->openFiles.load(), node->instanceId.c_str());
                // Handles still refer to this device, so the node and, further down, its driver
                // survive the shutdown.
                continue;
            }
            if (node->state == DeviceNode::State::Started || node->state == DeviceNode::State::Sleeping) {
                remove(*node, PowerState::D3Final);
            } else if (node->device) {
                destroy(*node);
            }
        }
        nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(), [](const auto& n) { return !n->device; }),
                     nodes_.end());
        for (auto& d : drivers_) {
            // A driver still named by a remaining node must stay loaded, because the callbacks of
            // that node's device lie in its module.
            const bool inUse = std::any_of(nodes_.begin(), nodes_.end(),
                                           [&](const auto& n) { return n->driver == d.get(); });
            if (inUse) continue;
            unload(*d);
        }
        // unload() clears the module pointer, so every driver unloaded above, and every one that
        // was never loaded, is forgotten here. Its package has to be installed again before a
        // later rescan can use it.
        drivers_.erase(std::remove_if(drivers_.begin(), drivers_.end(), [](const auto& d) { return !d->module; }),
                       drivers_.end());
    }

    std::vector<DeviceNodeInfo> deviceNodes() const override {
        std::lock_guard lock(pnpMutex_);
        std::vector<DeviceNodeInfo> out;
        for (const auto& node : nodes_) {
            DeviceNodeInfo info;
            info.instanceId = node->instanceId;
            info.hardwareIds = node->hardwareIds;
            info.service = node->driver ? node->driver->package.serviceName : std::string();
            // A sleeping device counts as started: its driver is still attached and its interfaces
            // remain enabled.
            info.started = node->state == DeviceNode::State::Started || node->state == DeviceNode::State::Sleeping;
            info.disabled = node->state == DeviceNode::State::Disabled;
            info.removed = node->goneFromBus;
            info.problem = node->problem;
            info.openFiles = node->openFiles.load();
            out.push_back(std::move(info));
        }
        return out;
    }

    std::vector<std::string> interfacePaths(const Guid& interfaceClass, const std::string& instanceId,
                                            bool presentOnly) const override {
        std::lock_guard lock(pnpMutex_);
        std::vector<std::string> out;
        for (const auto& node : nodes_) {
            // An empty instance id selects all nodes. With presentOnly false, the paths of
            // disabled interfaces are returned too, as a removed device keeps them until it is
            // started again or its node is cleaned up.
            if (!instanceId.empty() && !sameText(node->instanceId, instanceId)) continue;
            for (const auto& i : node->interfaces) {
                if (i.interfaceClass == interfaceClass && (i.enabled || !presentOnly)) out.push_back(i.path);
            }
        }
        return out;
    }

    KernelStats stats() const override {
        std::lock_guard lock(statsMutex_);
        return stats_;
    }

    NTSTATUS openFile(const std::string& path, std::unique_ptr<FileHandle>& out) override;

    // Called when a file object has been cleaned up and closed.
    void fileClosed(const std::shared_ptr<DeviceNode>& node) {
        std::lock_guard lock(pnpMutex_);
        // fetch_sub returns the count before the decrement, so 1 means this was the last file.
        // surpriseRemove left the device in place for the open files, and its destruction is made
        // up for here.
        if (node->openFiles.fetch_sub(1) == 1 && node->state == DeviceNode::State::SurpriseRemoved) destroy(*node);
    }

    void queue(Interrupt* interrupt) {
        {
            std::lock_guard lock(dpcMutex_);
            dpcQueue_.push_back(interrupt);
        }
        // The DPC thread and callers of flush() wait on the same condition variable. Waking just
        // one waiter could pick a flush() caller and leave the DPC thread asleep.
        dpcChanged_.notify_all();
    }

    // Returns once no DPC of this device is queued or running. It must not be called from one of
    // the device's own DPCs, since that DPC counts as running until it returns. It only drains; to
    // keep new DPCs out, interrupts must be disconnected beforehand.
    void flush(Device* device) {
        std::unique_lock lock(dpcMutex_);
        dpcChanged_.wait(lock, [&] {
            const bool queued = std::any_of(dpcQueue_.begin(), dpcQueue_.end(),
                                            [&](Interrupt* i) { return i->device() == device; });
            // A DPC leaves the queue before it runs, so an empty queue alone does not prove that
            // it has finished.
            return !queued && (!dpcRunning_ || dpcRunning_->device() != device);
        });
    }

    void count(bool claimed) {
        std::lock_guard lock(statsMutex_);
        ++stats_.interrupts;
        if (!claimed) ++stats_.unclaimedInterrupts;
    }

    KernelOptions options_;

private:
    // The caller holds pnpMutex_ for as long as it uses the result, because a rescan or shutdown
    // can erase the node.
    DeviceNode* find(const std::string& instanceId) {
        for (auto& node : nodes_) {
            if (sameText(node->instanceId, instanceId)) return node.get();
        }
        return nullptr;
    }

    // Installation order decides, not how specific an id is. If driver A wants a node's second id
    // and driver B its first, A wins when it was installed earlier.
    LoadedDriver* driverFor(const DeviceNode& node) {
        for (auto& d : drivers_) {
            for (const auto& wanted : d->package.hardwareIds) {
                for (const auto& id : node.hardwareIds) {
                    if (sameText(wanted, id)) return d.get();
                }
            }
        }
        return nullptr;
    }

    NTSTATUS load(LoadedDriver& driver) {
        // A set driver object means the module is loaded already; further devices of the same
        // driver share it.
        if (driver.driver) return STATUS_SUCCESS;
        // RTLD_NOW makes an unresolved symbol fail here rather than at some later call. RTLD_LOCAL
        // keeps the symbols of driver modules apart, which matters as each exports the same entry
        // name.
        void* module = ::dlopen(driver.package.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::fprintf(stderr, "kernel: cannot load %s: %s\n", driver.package.modulePath.c_str(), ::dlerror());
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        auto entry = reinterpret_cast<DriverEntryFunction>(::dlsym(module, kDriverEntrySymbol));
        if (!entry) {
            ::dlclose(module);
            return STATUS_INVALID_PARAMETER;
        }
        driver.module = module;
        driver.object = DriverObject{};
        driver.object.owner = &driver;
        const std::string registryPath =
            "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + driver.package.serviceName;
        const NTSTATUS status = entry(&driver.object, registryPath.c_str());
        // A framework driver must have created its driver object; one started by name needs only its status.
        const bool framework = !driver.package.hardwareIds.empty();
        // A failing entry point passes its own status on. One that reports success without
        // creating the driver object is turned into STATUS_UNSUCCESSFUL.
        if (!ntSuccess(status) || (framework && !driver.driver)) {
            driver.driver.reset();
            // The driver object is released before the module closes, and the module stays mapped
            // when device objects remain, because their routines lie in its code.
            if (driverDevices(&driver.object) == 0) ::dlclose(module);
            driver.module = nullptr;
            return ntSuccess(status) ? STATUS_UNSUCCESSFUL : status;
        }
        // Set just for packages without hardware ids, which are started by name. stopDriver acts
        // only on drivers marked this way, so it leaves those that belong to devices alone.
        driver.started = !framework;
        return STATUS_SUCCESS;
    }

    void unload(LoadedDriver& driver) {
        // Cleanup and unload are code inside the module, so both run before dlclose. Callers must
        // have destroyed the driver's devices by then.
        if (driver.driver && driver.driver->config().cleanup) driver.driver->config().cleanup(driver.driver.get());
        if (driver.started && driver.object.unload) driver.object.unload(&driver.object);
        driver.started = false;
        driver.driver.reset();
        // Device objects still held open by handles keep their code loaded, as the I/O manager keeps the image.
        if (driver.module && driverDevices(&driver.object) == 0) ::dlclose(driver.module);
        // Cleared even when the image stays mapped: for the kernel the driver counts as unloaded,
        // and shutdown() uses the null pointer to drop the entry.
        driver.module = nullptr;
    }

public:
    NTSTATUS startDriver(const std::string& serviceName) override {
        std::lock_guard lock(pnpMutex_);
        for (auto& d : drivers_) {
            if (!sameText(d->package.serviceName, serviceName)) continue;
            // Tested here because load() recognises only a loaded framework driver; without this a
            // second start would run the entry point again.
            if (d->started) return STATUS_SUCCESS;
            const NTSTATUS status = load(*d);
            if (ntSuccess(status)) ndisDriverStarted(&d->object);
            return status;
        }
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }

    void stopDriver(const std::string& serviceName) override {
        std::lock_guard lock(pnpMutex_);
        for (auto& d : drivers_) {
            if (sameText(d->package.serviceName, serviceName) && d->started) unload(*d);
        }
    }

    NTSTATUS openFileAs(const std::string& path, std::uint32_t processId, std::unique_ptr<FileHandle>& out) override;

private:

    // Takes a node from no device to Started, with pnpMutex_ held by the caller. Each failing step
    // undoes the earlier ones and ends in fail(), so afterwards the node is Started, Failed or,
    // without a matching driver, Unbound. The result is left in state and problem.
    void start(DeviceNode& node) {
        node.problem = STATUS_SUCCESS;
        node.driver = driverFor(node);
        if (!node.driver) {
            node.state = DeviceNode::State::Unbound;
            return;
        }
        NTSTATUS status = load(*node.driver);
        if (!ntSuccess(status)) return fail(node, status);
        // Interfaces of an earlier run stay listed as disabled after a removal. They are dropped
        // before the driver's add callback runs, so old entries are not enabled again below.
        node.interfaces.clear();
        DeviceInit init;
        init.node_ = &node;
        init.driver_ = node.driver->driver.get();
        status = node.driver->driver->config().deviceAdd(init.driver_, &init);
        // The callback has to leave a device attached to the node. Success without one is treated
        // as a failure, and a device left behind by a failing callback is destroyed.
        if (!ntSuccess(status) || !node.device) {
            if (node.device) destroy(node);
            return fail(node, ntSuccess(status) ? STATUS_UNSUCCESSFUL : status);
        }
        Device* device = node.device.get();
        node.raw.descriptors_.clear();
        // A function with a window length of zero gets no memory descriptor at all.
        if (const std::uint64_t length = node.hardware->registerWindowLength()) {
            node.raw.descriptors_.push_back(
                {ResourceDescriptor::Type::Memory, node.hardware->registerWindowAddress(), length, false, 0});
        }
        const unsigned messages = node.hardware->interruptMessages();
        for (unsigned m = 0; m < messages; ++m) {
            // One message is described as a line interrupt with number 0. With four messages, four
            // descriptors follow, numbered 0 to 3 and marked as message signalled.
            node.raw.descriptors_.push_back({ResourceDescriptor::Type::Interrupt, 0, 0, messages > 1, m});
        }
        node.translated = node.raw;
        if (device->pnp().prepareHardware) status = device->pnp().prepareHardware(device, &node.raw, &node.translated);
        if (!ntSuccess(status)) {
            // Release runs even though prepare failed, so a driver's release callback must cope
            // with hardware that was only partly prepared.
            if (device->pnp().releaseHardware) device->pnp().releaseHardware(device, &node.translated);
            destroy(node);
            return fail(node, status);
        }
        // D3Final as the previous state tells the driver that this is a first start; wake() passes
        // D3 instead.
        if (device->pnp().d0Entry) status = device->pnp().d0Entry(device, PowerState::D3Final);
        if (!ntSuccess(status)) {
            if (device->pnp().releaseHardware) device->pnp().releaseHardware(device, &node.translated);
            destroy(node);
            return fail(node, status);
        }
        // Connected only after the driver has entered D0, so its interrupt routine does not run
        // against a device it has not set up.
        node.hardware->connectInterrupts(&node);
        // openFile accepts enabled interfaces only, so the device cannot be opened through them
        // until the whole sequence has succeeded.
        for (auto& i : node.interfaces) i.enabled = true;
        node.state = DeviceNode::State::Started;
    }

    void fail(DeviceNode& node, NTSTATUS status) {
        node.problem = status;
        node.state = DeviceNode::State::Failed;
        node.interfaces.clear();
    }

    void powerDown(DeviceNode& node, PowerState target) {
        Device* device = node.device.get();
        // The order matters. The queues hold back new requests, then interrupts are cut so that no
        // interrupt queues another DPC, then the queued DPCs drain, and only then does the driver
        // leave D0. Draining before the cut would let a late interrupt queue a DPC that runs after
        // d0Exit.
        for (auto& q : device->queues_) q->powerDown();
        node.hardware->disconnectInterrupts();
        flushDpcs(device);
        if (device->pnp().d0Exit) device->pnp().d0Exit(device, target);
    }

    void remove(DeviceNode& node, PowerState target) {
        Device* device = node.device.get();
        for (auto& i : node.interfaces) i.enabled = false;
        // A sleeping device went through powerDown already, so its driver must not see a second
        // d0Exit.
        if (node.state == DeviceNode::State::Started) powerDown(node, target);
        if (device->pnp().releaseHardware) device->pnp().releaseHardware(device, &node.translated);
        destroy(node);
    }

    void surpriseRemove(DeviceNode& node) {
        if (!node.device) {
            node.state = DeviceNode::State::Disabled;
            return;
        }
        Device* device = node.device.get();
        for (auto& i : node.interfaces) i.enabled = false;
        if (node.state == DeviceNode::State::Started || node.state == DeviceNode::State::Sleeping) {
            // The driver learns of the loss before the power-down and release callbacks, so it can
            // treat the hardware as absent in them.
            if (device->pnp().surpriseRemoval) device->pnp().surpriseRemoval(device);
            if (node.state == DeviceNode::State::Started) powerDown(node, PowerState::D3Final);
            if (device->pnp().releaseHardware) device->pnp().releaseHardware(device, &node.translated);
        }
        // Set before destroy(), which clears the interfaces only in this state, and needed by
        // fileClosed(), which destroys the device later if files are still open.
        node.state = DeviceNode::State::SurpriseRemoved;
        if (node.openFiles.load() == 0) destroy(node);
    }

    void destroy(DeviceNode& node) {
        if (!node.device) return;
        // A start that failed arrives here without a powerDown, so interrupts are cut and DPCs
        // drained again. The DPC queue holds plain pointers to interrupts the device owns, and
        // they would dangle after the reset.
        node.hardware->disconnectInterrupts();
        flushDpcs(node.device.get());
        node.device.reset();
        if (node.state == DeviceNode::State::SurpriseRemoved) node.interfaces.clear();
    }

    void runDpcs() {
        std::unique_lock lock(dpcMutex_);
        while (true) {
            dpcChanged_.wait(lock, [&] { return dpcStop_ || !dpcQueue_.empty(); });
            // Woken with an empty queue means a stop was asked for. DPCs still queued at that
            // moment are run first.
            if (dpcQueue_.empty()) return;
            Interrupt* interrupt = dpcQueue_.front();
            dpcQueue_.pop_front();
            dpcRunning_ = interrupt;
            // The DPC runs unlocked, so interrupts can queue more work meanwhile; dpcRunning_
            // keeps it visible to flush().
            lock.unlock();
            // Cleared before the DPC runs, so an interrupt that arrives during it can queue it
            // again. Clearing afterwards would lose that interrupt's work.
            interrupt->dpcQueued_.store(false);
            interrupt->config().dpc(interrupt, interrupt->device());
            {
                std::lock_guard statsLock(statsMutex_);
                ++stats_.dpcs;
            }
            lock.lock();
            dpcRunning_ = nullptr;
            dpcChanged_.notify_all();
        }
    }

    // Driver callbacks run with this held. It is recursive so that a call they cause on the same
    // thread, such as fileClosed() after a last request completes, can lock it again.
    mutable std::recursive_mutex pnpMutex_;
    std::vector<std::unique_ptr<LoadedDriver>> drivers_;  // guarded by pnpMutex_
    std::vector<std::shared_ptr<DeviceNode>> nodes_;       // guarded by pnpMutex_

    std::mutex dpcMutex_;
    std::condition_variable dpcChanged_;
    std::deque<Interrupt*> dpcQueue_;  // guarded by dpcMutex_
    Interrupt* dpcRunning_ = nullptr;  // guarded by dpcMutex_
    bool dpcStop_ = false;

    mutable std::mutex statsMutex_;
    KernelStats stats_;  // guarded by statsMutex_

    std::thread dpcThread_;  // last: started once everything above exists
};

KernelImpl& impl() {
    // Built at first use and destroyed at exit, where the destructor shuts down whatever still
    // runs.
    static KernelImpl kernel;
    return kernel;
}

// A file object and its requests in flight: the driver's close, and the count of open files that vetoes a
// removal, wait for the last of them.
struct FileState {
    FileState(std::shared_ptr<DeviceNode> n, Device* d) : node(std::move(n)), device(d) { file.device_ = d; }

    // Counts a request in flight; empty once the handle is closing.
    static FileHold hold(const std::shared_ptr<FileState>& state) {
        {
            std::lock_guard lock(state->mutex);
            if (state->closing) return {};
            ++state->inFlight;
        }
        return FileHold(state, [](void* owner) { static_cast<FileState*>(owner)->release(); });
    }

    void release() {
        bool last;
        {
            std::lock_guard lock(mutex);
            // Exactly one side finishes the close. If the last request ends before clean-up is
            // done, cleanedUp is false here and close() finds the count at zero. If clean-up is
            // done first, close() sees a request in flight and leaves the finish to this call. The
            // count cannot rise again, since closing refuses new holds.
            last = --inFlight == 0 && cleanedUp;
        }
        if (last) finishClose();
    }

    void finishClose() {
        // The driver's close comes first, because fileClosed() may destroy the device.
        if (device->files().close) device->files().close(&file);
        impl().fileClosed(node);
    }

    // Shared, so the node outlives its removal from the kernel's list while this file exists.
    std::shared_ptr<DeviceNode> node;
    Device* device;  // alive while this file is open: removal waits for the last file
    FileObject file;
    std::mutex mutex;
    bool closing = false;    // guarded by mutex
    bool cleanedUp = false;  // guarded by mutex
    std::size_t inFlight = 0;
};

// A user-mode handle's file object.
class FileHandleImpl final : public FileHandle {
public:
    FileHandleImpl(std::shared_ptr<DeviceNode> node, Device* device)
        : state_(std::make_shared<FileState>(std::move(node), device)) {}
    ~FileHandleImpl() override { close(); }

    NTSTATUS open() {
        Device* device = state_->device;
        if (!device->files().create) return STATUS_SUCCESS;
        auto request = std::make_shared<Request>();
        request->kind_ = Request::Kind::Create;
        request->file_ = &state_->file;
        // A create bypasses the queues and takes no hold. waitFor() then blocks until the driver
        // completes the request, from this thread or another.
        device->files().create(device, request.get(), &state_->file);
        return waitFor(request);
    }

    NTSTATUS read(void* buffer, std::uint32_t length, std::uint64_t offset, IoCompletion done) override {
        if (!buffer && length) return STATUS_INVALID_PARAMETER;
        auto r = std::make_shared<Request>();
        r->kind_ = Request::Kind::Read;
        r->offset_ = static_cast<std::int64_t>(offset);
        r->length_ = length;
        r->systemBuffer_.resize(length);
        // The driver works on the system buffer, and the caller's pointer is merely kept. The
        // caller's buffer must therefore stay valid until the request has completed.
        r->userOutput_ = buffer;
        return submit(r, RequestType::Read, std::move(done));
    }

    NTSTATUS write(const void* buffer, std::uint32_t length, std::uint64_t offset, IoCompletion done) override {
        if (!buffer && length) return STATUS_INVALID_PARAMETER;
        auto r = std::make_shared<Request>();
        r->kind_ = Request::Kind::Write;
        r->offset_ = static_cast<std::int64_t>(offset);
        r->length_ = length;
        // The data is copied, so the caller may reuse its buffer as soon as this returns, even
        // with the request pending.
        r->systemBuffer_.assign(static_cast<const std::uint8_t*>(buffer),
                                static_cast<const std::uint8_t*>(buffer) + length);
        return submit(r, RequestType::Write, std::move(done));
    }

    NTSTATUS deviceControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                           std::uint32_t outputLength, IoCompletion done) override {
        if ((!input && inputLength) || (!output && outputLength)) return STATUS_INVALID_PARAMETER;
        constexpr std::uint32_t kMethodMask = 0x3, kMethodBuffered = 0;
        auto r = std::make_shared<Request>();
        r->kind_ = Request::Kind::DeviceControl;
        r->code_ = code;
        r->inputLength_ = inputLength;
        r->outputLength_ = outputLength;
        r->userOutput_ = output;
        const auto* in = static_cast<const std::uint8_t*>(input);
        // The low two bits of a control code give the transfer method. For the buffered one, input
        // and output share a block as long as the larger: 8 bytes in and 32 out give 32 bytes, the
        // first 8 holding the input and the other 24 zero. For other methods the system buffer
        // holds the input alone.
        if ((code & kMethodMask) == kMethodBuffered) {
            r->systemBuffer_.assign(std::max(inputLength, outputLength), 0);
            if (inputLength) std::copy(in, in + inputLength, r->systemBuffer_.begin());
            r->outputIsSystemBuffer_ = true;
        } else {
            r->systemBuffer_.assign(in, in + inputLength);
        }
        return submit(r, RequestType::DeviceControl, std::move(done));
    }

    // A file whose create failed: no clean-up or close callbacks.
    void abandon() {
        std::lock_guard lock(state_->mutex);
        // Makes the close() in the destructor return at once. openFile gives back the open-file
        // count itself.
        state_->closing = true;
    }

    // May run beside requests of other threads. Requests not yet in the driver are refused or cancelled; those
    // in it complete as the driver's clean-up decides, and the driver's close follows the last of them.
    void close() override {
        FileState& state = *state_;
        {
            std::lock_guard lock(state.mutex);
            // A second close, such as the destructor's after an explicit one, does nothing.
            if (state.closing) return;
            state.closing = true;
        }
        // Blocks until requests already on their way into the driver have got there, so none
        // enters after the clean-up callback. The wake that follows makes requests waiting for
        // admission notice that their file is closing.
        state.file.beginCleanup();
        for (const auto& queue : state.device->queues_) queue->wake();
        if (state.device->files().cleanup) state.device->files().cleanup(&state.file);
        bool idle;
        {
            std::lock_guard lock(state.mutex);
            // Set only after the clean-up callback has returned, so the driver's close cannot
            // overtake it.
            state.cleanedUp = true;
            idle = state.inFlight == 0;
        }
        if (idle) state.finishClose();
    }

private:
    NTSTATUS submit(const std::shared_ptr<Request>& r, RequestType type, IoCompletion done) {
        FileHold hold = FileState::hold(state_);
        if (!hold) return STATUS_INVALID_HANDLE;
        Device* device = state_->device;
        r->file_ = &state_->file;
        // From here the request itself keeps the file open, until it completes and lets the hold
        // go.
        r->fileHold_ = std::move(hold);
        r->onComplete_ = std::move(done);
        const UserRequestKind kind = type == RequestType::Read    ? UserRequestKind::Read
                                     : type == RequestType::Write ? UserRequestKind::Write
                                                                  : UserRequestKind::DeviceControl;
        const bool control = kind == UserRequestKind::DeviceControl;
        // Reads and writes are recorded with offset and length, control requests with output
        // length and code and an offset of 0.
        const UserRequestRecord record{kind, control ? 0 : static_cast<std::uint64_t>(r->offset_),
                                       static_cast<std::uint32_t>(control ? r->outputLength_ : r->length_),
                                       control ? r->code_ : 0};
        NTSTATUS injected = STATUS_SUCCESS;
        Queue* queue = device->queueFor(type);
        // An injected fault completes the request before a queue is involved, so the driver does
        // not see it.
        if (userRequestFaultHit(record, &injected)) {
            r->complete(injected);
        } else if (!queue) {
            r->complete(STATUS_INVALID_DEVICE_REQUEST);
        } else {
            queue->present(r);
        }
        // The driver may have completed the request within present(), in which case its final
        // status is returned. Otherwise it is pending, and the lock is needed because another
        // thread may complete it at this moment.
        std::lock_guard lock(r->mutex_);
        return r->completed_ ? r->status_ : STATUS_PENDING;
    }

    static NTSTATUS waitFor(const std::shared_ptr<Request>& r) {
        std::unique_lock lock(r->mutex_);
        r->done_.wait(lock, [&] { return r->completed_; });
        return r->status_;
    }

    std::shared_ptr<FileState> state_;
};

NTSTATUS KernelImpl::openFileAs(const std::string& path, std::uint32_t processId, std::unique_ptr<FileHandle>& out) {
    // rfind with position 0 tests for a prefix. Each of the two open functions hands the other
    // only the kind of path it does not handle, so they cannot call each other endlessly. The
    // process id matters for symbolic links alone.
    if (path.rfind(kLocalDevicePrefix, 0) != 0) return openFile(path, out);
    return openLinkedDevice(path.substr(std::strlen(kLocalDevicePrefix)), processId, out);
}

NTSTATUS KernelImpl::openFile(const std::string& path, std::unique_ptr<FileHandle>& out) {
    if (path.rfind(kLocalDevicePrefix, 0) == 0) return openFileAs(path, static_cast<std::uint32_t>(::getpid()), out);
    std::shared_ptr<DeviceNode> node;
    {
        std::lock_guard lock(pnpMutex_);
        for (auto& n : nodes_) {
            for (const auto& i : n->interfaces) {
                if (i.enabled && sameText(i.path, path) && n->device) node = n;
            }
        }
        if (!node) return STATUS_OBJECT_NAME_NOT_FOUND;
        // Counted under the same lock as the lookup. From then on a disable is refused and a
        // surprise removal keeps the device, so the pointer stays valid after the lock is
        // released.
        node->openFiles.fetch_add(1);
    }
    auto file = std::make_unique<FileHandleImpl>(node, node->device.get());
    const NTSTATUS status = file->open();
    if (!ntSuccess(status)) {
        file->abandon();
        // Takes back the count, and destroys the device if it was surprise-removed while the
        // driver was handling the create.
        fileClosed(node);
        return status;
    }
    out = std::move(file);
    return STATUS_SUCCESS;
}

}  // namespace

// The simulated machine comes up at the first use from outside; the kernel's own calls use impl().
Kernel& Kernel::instance() {
    static std::once_flag machine;
    // Bringing up the machine runs driver code. Were that code to come back through here on the
    // same thread, call_once would wait for itself, which is why internal calls go to impl().
    std::call_once(machine, [] { impl().bringUpMachine(); });
    return impl();
}

void queueDpc(Interrupt* interrupt) { impl().queue(interrupt); }
void flushDpcs(Device* device) { impl().flush(device); }
const KernelOptions& kernelOptions() { return impl().options_; }
void countInterrupt(bool claimed) { impl().count(claimed); }

// Hands the device to its node, where start() looks for it after the add callback.
void attachDevice(DeviceNode* node, std::unique_ptr<Device> device) { node->device = std::move(device); }

void DeviceNode::signal(unsigned message) {
    bool claimed = false;
    {
        // Held across the interrupt routines, so those of one device run one at a time and the
        // interrupt list is walked under the lock.
        std::lock_guard lock(interruptLock);
        if (device) {
            for (const auto& interrupt : device->interrupts_) {
                const ResourceDescriptor& d = interrupt->descriptor_;
                // For message 2, a message-signalled interrupt is called only if its number is 2,
                // while a line interrupt is called for any message and is told 0.
                if (d.messageSignalled && d.messageNumber != message) continue;
                // The compound assignment does not short-circuit, so the remaining routines run
                // even after one has claimed the interrupt.
                claimed |= interrupt->config().isr(interrupt.get(), d.messageSignalled ? message : 0);
            }
        }
    }
    countInterrupt(claimed);
}

}  // namespace kz::kernel
