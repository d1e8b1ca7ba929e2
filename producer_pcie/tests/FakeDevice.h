/*
 * Builds a small producer tree for tests: the enumerator makes one interface on its first update
 * and hands it the device IDs, the interface makes a device for an ID it does not list yet, and a
 * device makes a stream with a running thread when asked for one. The interface has to be open
 * before its device list can be updated. Failure options travel downwards by copy, from the
 * interface into a new device and from there into its streams, so they must be set before the
 * object they should affect is made.
 */
#pragma once

// A fake interface, its devices and their data streams, which the tests put in the producer through the
// enumerator seam. The devices keep an in-memory register space behind DeviceRead/DeviceWrite, count
// their URL queries, and take injectable failures and a hook that runs inside an operation (a latch or a
// delay). The streams run a thread of their own until they are terminated.

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "producer_pcie/DataStreamModule.h"
#include "producer_pcie/DeviceModule.h"
#include "producer_pcie/DevicePort.h"
#include "producer_pcie/InterfaceEnumerator.h"
#include "producer_pcie/InterfaceModule.h"
#include "producer_pcie/ProducerExceptions.h"
#include "TestEnumerator.h"

class FakeDataStream : public kz::DataStreamModule {
public:
    // The function-local static gives one counter for the whole process without a definition
    // outside this header. It carries over from test to test, so a stream that is never destroyed
    // shows up as a count above zero.
    static std::atomic<int>& alive() {
        static std::atomic<int> count{0};
        return count;
    }
    // Raised by the constructor and lowered by the thread itself as its last act, so once stop()
    // has joined the thread the count no longer includes it.
    static std::atomic<int>& threadsRunning() {
        static std::atomic<int> count{0};
        return count;
    }

    FakeDataStream(kz::DeviceModule& device, bool throwOnTerminate)
        : DataStreamModule(&device), throwOnTerminate_(throwOnTerminate) {
        ++alive();
        ++threadsRunning();
        // The thread starts in the constructor body, after the members are initialised, so
        // running_ is already true when the loop first reads it.
        engine_ = std::thread([this] {
            while (running_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            --threadsRunning();
        });
    }
    ~FakeDataStream() override {
        // Needed for a stream destroyed without Terminate(): destroying a std::thread that is
        // still joinable ends the process.
        stop();
        --alive();
    }

    std::string GetModuleType() override { return "TLDataStream"; }
    std::string GetPortID() override { return "FakeStream"; }
    std::string GetPortName() override { return "DataStreamPort"; }
    std::string GetTLType() override { return "PCI"; }
    uint8_t* GetRegisterWindow(uint64_t, uint32_t*, uint64_t*, uint64_t*) override { return nullptr; }
    kz::GenTLBuffer* CreateBuffer(void*, uint64_t, void*) override {
        throw kz::ETLNotImplemented("fake stream has no buffers");
    }
    void QueueBufferToEngine(kz::GenTLBuffer*) override {}
    void OnNumToZeverivReached() override {}
    std::string GetDriverTechnology() override { return "Fake"; }
    uint64_t GetNumQueuedBuffers() override { return 0; }

    // Ends the thread, then fails when told to: the failure comes after the stop, as a stream's would.
    void Terminate() override {
        stop();
        if (throwOnTerminate_) {
            throw kz::ETLIOError("fake stream close failed");
        }
    }

private:
    // May run twice, from Terminate() and then from the destructor: after the first join the
    // thread is no longer joinable and the second call does nothing.
    void stop() {
        running_.store(false);
        if (engine_.joinable()) {
            engine_.join();
        }
    }

    bool throwOnTerminate_;
    std::atomic<bool> running_{true};
    std::thread engine_;
};

struct FakeDeviceOptions {
    // Close() then returns false and keeps the access mode, so the device still counts as open.
    bool closeFails = false;
    // Handed to a stream when it is opened; changing it later does not reach streams that exist.
    bool streamCloseThrows = false;
    bool errorEvents = true;
};

class FakeDevice : public kz::DeviceModule {
public:
    static constexpr size_t memorySize = 0x1000;

    FakeDevice(kz::InterfaceModule& iface, const std::string& id, size_t number, FakeDeviceOptions options)
        : DeviceModule(iface), options_(options), memory_(memorySize, 0) {
        setDeviceID(id);
        setVendorName("HOLVENT");
        setModelNameRegister("FakeModel");
        setTimestampFrequency(1000000);
        CreateLogWriter("kzFake", number);
        setRemotePort(std::make_unique<kz::DevicePort>(*this, false));
        SetNumStreamChannels(1);
        RefreshRegisters();
        // The byte at an address is the low eight bits of that address: 0x123 holds 0x23. A read
        // from a wrong offset therefore shows, unless it is off by a multiple of 256.
        for (size_t i = 0; i < memorySize; ++i) {
            memory_[i] = static_cast<uint8_t>(i);
        }
    }
    // As the PCIe class: the streams go before the device.
    ~FakeDevice() override { CloseAllDataStreams(); }

    std::string GetTLType() override { return "PCI"; }
    void OnDataStreamClosing(uint32_t, kz::DataStreamModule&) override {}
    std::string GetInfoString(int32_t cmd) override {
        if (cmd == DEVICE_INFO_SERIAL_NUMBER) {
            return "SN-" + GetID();
        }
        return DeviceModule::GetInfoString(cmd);
    }
    bool Close() override {
        // The hook runs before the failure option is looked at and while the access mode is still
        // set, so a latch here holds the device in its open state.
        hook();
        if (options_.closeFails) {
            return false;
        }
        setAccessMode(DEVICE_ACCESS_NONE);
        return true;
    }
    kz::DataStreamModule* OpenDataStream(uint32_t index) override {
        hook();
        // Comes before the stream is made, so if it throws, no stream object or thread has been
        // started.
        CheckStreamChannelCreation(index);
        return RegisterDataStream(index, new FakeDataStream(*this, options_.streamCloseThrows));
    }
    DEVICE_ACCESS_STATUS GetAccessStatus() override {
        // A closed device falls to the default and answers READWRITE, meaning it can be opened;
        // the OPEN_ form is for one already held with control or exclusive access.
        switch (accessMode()) {
            case DEVICE_ACCESS_READONLY:
                return DEVICE_ACCESS_STATUS_READONLY;
            case DEVICE_ACCESS_CONTROL:
            case DEVICE_ACCESS_EXCLUSIVE:
                return DEVICE_ACCESS_STATUS_OPEN_READWRITE;
            default:
                return DEVICE_ACCESS_STATUS_READWRITE;
        }
    }
    // Needs more than 32 bits: cut to 32 it would read 0x23456789, so a narrowed result can be
    // told apart.
    uint64_t GetLinkSpeed() override { return 0x123456789ull; }
    std::string GetModelName() override { return "FakeModel"; }
    bool IsOpen() override { return accessMode() != DEVICE_ACCESS_NONE; }
    GC_ERROR Open(DEVICE_ACCESS_FLAGS flags) override {
        EnsureNotOpen();
        // Refuses NONE and values outside READONLY to EXCLUSIVE before the access mode is touched,
        // so a refused open leaves the device closed.
        if (flags < DEVICE_ACCESS_READONLY || flags > DEVICE_ACCESS_EXCLUSIVE) {
            return GC_ERR_INVALID_PARAMETER;
        }
        setAccessMode(static_cast<uint32_t>(flags));
        RefreshRegisters();
        return GC_ERR_SUCCESS;
    }
    bool SupportsErrorEvents() override { return options_.errorEvents; }
    std::string GetCommunicationPortID() override { return "Fake_" + GetID() + "_Port"; }
    void DeviceGetURLs(std::vector<kz::DescriptionEntry>& records) override {
        // Lets a test tell a cached URL list from a new query.
        ++urlQueries;
        kz::DescriptionEntry entry;
        entry.url = "local:fake.xml;0;100";
        entry.schemaVersionPresent = 1;
        entry.schemaVersion[0] = 1;
        entry.schemaVersion[1] = 1;
        records.push_back(entry);
    }
    void DeviceRead(uint64_t address, void* pBuffer, size_t* piSize) override {
        // Runs before the memory lock is taken, so an operation held up in the hook does not block
        // reads and writes on other threads.
        hook();
        check(address, *piSize);
        std::lock_guard<std::mutex> guard(memoryLock_);
        std::memcpy(pBuffer, memory_.data() + address, *piSize);
    }
    void DeviceWrite(uint64_t address, const void* pBuffer, size_t* piSize) override {
        hook();
        check(address, *piSize);
        std::lock_guard<std::mutex> guard(memoryLock_);
        std::memcpy(memory_.data() + address, pBuffer, *piSize);
    }

    std::atomic<int> urlQueries{0};
    // Runs inside Close, OpenDataStream, DeviceRead and DeviceWrite while set.
    std::function<void()> operationHook;

private:
    void hook() {
        // Calling an empty std::function would throw std::bad_function_call.
        if (operationHook) {
            operationHook();
        }
    }
    static void check(uint64_t address, size_t size) {
        // The first test keeps the subtraction from wrapping, and no sum of address and size is
        // formed that could overflow. At 0xFFC a size of 4 passes and 8 is refused; at 0x1000 only
        // a size of 0 passes.
        if (address > memorySize || size > memorySize - address) {
            throw kz::ETLInvalidAddress("Fake device address out of range");
        }
    }

    FakeDeviceOptions options_;
    std::mutex memoryLock_;
    std::vector<uint8_t> memory_;
};

class FakeInterface : public kz::InterfaceModule {
public:
    FakeInterface(const std::string& id, std::vector<std::string> deviceIDs)
        : deviceIDs_(std::move(deviceIDs)) {
        setInterfaceID(id);
    }
    std::string GetTLType() override { return "PCI"; }
    std::string GetDisplayName() override { return "Fake interface"; }

    bool UpdateDeviceList(uint32_t timeoutMs) override {
        if (openCount() == 0) {
            throw kz::ETLInvalidParameter("Interface is not open");
        }
        // Counts updates of an ignored interface too, but not those refused because the interface
        // is closed.
        ++updates;
        lastTimeout = timeoutMs;
        if (IsIgnored()) {
            RefreshDeviceInfo();
            return false;
        }
        if (addOnUpdate) {
            // Named after the list length before the push: with two IDs listed the new one is
            // FakeDev2.
            deviceIDs_.push_back("FakeDev" + std::to_string(deviceIDs_.size()));
        }
        bool changed = false;
        for (const std::string& id : deviceIDs_) {
            kz::DeviceModule* known = FindDevice(id);
            if (known != nullptr) {
                // A listed device keeps its object and its state; it is marked as present again
                // and its cached URLs are dropped.
                known->setLost(false);
                known->remotePort()->ClearURLCache();
            } else {
                // The device number is the count before insertion, so the first device gets 0. The
                // options are copied now, and later changes to them affect only devices found
                // afterwards.
                insertDevice(std::make_unique<FakeDevice>(*this, id, deviceCount(), options));
                changed = true;
            }
        }
        CountAccessibleDevices();
        RefreshDeviceInfo();
        return changed;
    }

    // Found from the next update on.
    void addDeviceID(const std::string& id) { deviceIDs_.push_back(id); }
    // The cast is unchecked and relies on UpdateDeviceList() inserting nothing but FakeDevice
    // objects.
    FakeDevice* fakeDevice(size_t index) { return static_cast<FakeDevice*>(deviceAt(index)); }

    FakeDeviceOptions options;
    bool addOnUpdate = false;
    int updates = 0;
    // Recorded for tests to compare; the update does not wait for it.
    uint32_t lastTimeout = 0;

private:
    std::vector<std::string> deviceIDs_;
};

class FakeEnumerator : public kz::InterfaceEnumerator {
public:
    explicit FakeEnumerator(std::vector<std::string> deviceIDs)
        : InterfaceEnumerator("PCI", "the fake series"), deviceIDs_(std::move(deviceIDs)) {}

    bool UpdateInterfaceList(const kz::IgnoreMap& data) override {
        bool added = false;
        // The interface is made once and takes the device IDs as they are then. Later calls return
        // false but still apply the ignore states.
        if (interfaces_.empty()) {
            interfaces_.push_back(std::make_unique<FakeInterface>("FakeIF0", deviceIDs_));
            added = true;
        }
        applyIgnoreStates(interfaces_, data);
        return added;
    }

private:
    std::vector<std::string> deviceIDs_;
};

using FakeEnumerators = ScopedEnumerator<FakeEnumerator>;
