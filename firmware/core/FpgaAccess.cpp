/*
 * Opens one driver device and routes register reads and writes, bursts and device queries to it.
 * fpgauio_init publishes the address of the open device object as a handle; the register functions
 * fetch that handle without a lock and pass it to fw::pread or fw::pwrite, which compare it again
 * under the shared lock. Opening and closing hold the lock exclusively, so a transfer in progress
 * ends before the device object is destroyed. While no device is open, transfers fail and the
 * 32-bit and bandwidth queries return their fallback values.
 */
#include "firmware/core/FpgaAccess.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "firmware/core/EntryGuard.h"
#include "firmware/core/OsLayer.h"
#include "platform/pcibus/PciDevices.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Process.h"

// Set here only under the exclusive lock, together with the device pointer, but read without it;
// hence the atomic loads and stores.
std::intptr_t g_hFPGADevice = kInvalidDeviceHandle;
std::uint32_t g_devIndex = 0xFFFF;

namespace {

constexpr std::size_t kDevicePathCapacity = 256;         // characters, the terminator included
constexpr std::uint32_t kInsufficientBufferHresult = 0x8007007A;
constexpr std::uint32_t kBurstPieceBytes = 64;
constexpr std::uint32_t kScratchRegister = 0x1000;
constexpr std::uint32_t kScratchPattern = 0xBADCAFFE;
constexpr std::uint32_t kDebugCheckOwner = fw::dbg::kInfo;

// Fallbacks of the device-fact getters when the driver does not answer.
constexpr std::uint32_t kFamilyUnknown = 255;
constexpr std::uint32_t kAllOnes32 = 0xFFFFFFFF;
constexpr std::uint64_t kAllOnes64 = ~std::uint64_t{0};
constexpr std::uint32_t kDefaultMaxPayload = 128;

// The open device: replaced only under the exclusive lock; every access holds the shared one.
std::shared_mutex deviceLock;
std::unique_ptr<win32::DeviceFile> device;  // guarded by deviceLock

// A null file gives 0, which differs from kInvalidDeviceHandle, so callers check the pointer
// before they compare handles.
std::intptr_t handleOf(const win32::DeviceFile* file) { return reinterpret_cast<std::intptr_t>(file); }
// The value may be out of date as soon as it is returned; fw::pread and fw::pwrite settle that by
// comparing it under the lock.
std::intptr_t currentHandle() { return __atomic_load_n(&g_hFPGADevice, __ATOMIC_ACQUIRE); }

// Errors without a case of their own become EIO, so a failed transfer always leaves a non-zero
// errno.
int errnoFromWin32(std::uint32_t error) {
    switch (error) {
        case win32::error::accessDenied: return EACCES;
        case win32::error::invalidHandle: return EBADF;
        case win32::error::invalidParameter: return EINVAL;
        case win32::error::notEnoughMemory: return ENOMEM;
        case win32::error::fileNotFound: return ENOENT;
        default: return EIO;
    }
}

// Taken as success by fw::pread and fw::pwrite, which then return the bytes moved so far, as a
// POSIX read does at the end of a file.
constexpr std::uint32_t kErrorHandleEof = 38;

// The first present interface path of the driver's class for this device instance.
bool getDevicePath(const char* instancePath, std::string& path) {
    const auto paths = kz::pcibus::deviceInterfacePaths(quill::kDeviceInterfaceGuid, instancePath ? instancePath : "");
    if (paths.empty()) {
        std::fprintf(stderr, "Error: No active device interfaces found.\n Is the driver loaded?");
        return false;
    }
    // size() leaves out the terminator, so a path of 255 characters still fits the capacity of 256
    // and one of 256 is refused.
    if (paths.front().size() >= kDevicePathCapacity) {
        std::fprintf(stderr, "Error: StringCchCopy failed with HRESULT 0x%x", kInsufficientBufferHresult);
        return false;
    }
    path = paths.front();
    return true;
}

// Device control without input and with an output of `length` bytes; the Win32 error.
std::uint32_t getFact(std::uint32_t code, void* out, std::uint32_t length) {
    // Held until the control call returns; otherwise fpgauio_cleanup could destroy the device in
    // the middle of it.
    std::shared_lock guard(deviceLock);
    if (!device) return win32::error::invalidHandle;
    std::uint32_t returned = 0;
    const std::uint32_t error = device->control(code, nullptr, 0, out, length, &returned);
    // An answer shorter than asked counts as a failure, so a value of which only 2 of 4 bytes
    // arrived is not used.
    if (error == 0 && returned < length) return win32::error::genFailure;
    return error;
}

// The caller cannot tell a fallback from a driver answer of the same value.
std::uint32_t get32(std::uint32_t code, std::uint32_t fallback) {
    std::uint32_t value = 0;
    return getFact(code, &value, sizeof value) == 0 ? value : fallback;
}

// Writes the words in pieces of at most `piece` bytes, advancing by what each write reports; a piece that
// writes nothing ends the burst.
void burstWrite(const char* operation, std::uint32_t base, std::uint32_t offset, const void* data,
                std::uint32_t words, std::uint32_t piece, std::uint32_t pauseUs) {
    // Only an early exit with a clearer message: if the device closes after this test, fw::pwrite
    // returns -1 and the loop ends there.
    if (!device_is_open()) {
        std::fprintf(stderr, "Fail: %s(0x%08x, 0x%08x, 0x%08x) - device not open.\n", operation, base, offset, words);
        return;
    }
    // Computed in 64 bits because 0x40000000 words already make 0x100000000 bytes, which 32 bits
    // would turn into 0.
    const std::uint64_t total = std::uint64_t{words} * 4;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t done = 0;
    while (done < total) {
        // Pauses fall between pieces only, neither before the first nor after the last.
        if (done != 0 && pauseUs != 0) fw::usleep(pauseUs);
        // With 40 words and 64-byte pieces the 160 bytes go out as 64, 64 and 32.
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, total - done));
        const std::uint32_t at = offset + static_cast<std::uint32_t>(done);
        // A piece of no bytes (a chunk size of 0) cannot advance: it fails as a write of nothing would.
        const ssize_t written = length == 0 ? 0 : fw::pwrite(currentHandle(), bytes + done, length, base + at);
        if (written <= 0) {
            std::fprintf(stderr, "Fail: %s(0x%08x, 0x%08x), pwrite returns %d\n", operation, base, at,
                         static_cast<int>(written));
            return;
        }
        // After a short write the next piece starts at the first byte not yet written: if 48 of 64
        // bytes went out, it begins 48 bytes further on in both the data and the registers.
        done += static_cast<std::uint64_t>(written);
    }
}

std::int32_t openDevice(std::uint32_t deviceIndex, const char* instancePath);

}  // namespace

std::int32_t fpgauio_init(std::uint32_t deviceIndex, const char* instancePath) {
    return fw::guarded("fpgauio_init", -1, [&] { return openDevice(deviceIndex, instancePath); });
}

namespace {
std::int32_t openDevice(std::uint32_t deviceIndex, const char* instancePath) {
    // Covers the test, the opening and the publishing, so two threads calling at once open the
    // device only once.
    std::unique_lock guard(deviceLock);
    // An open device counts as success whatever the arguments are; to open another path,
    // fpgauio_cleanup must come first.
    if (device) return 0;
    std::string path;
    if (!getDevicePath(instancePath, path)) {
        dbgOutput("GetDevicePath returns an error for the device with index %d\n", static_cast<int>(deviceIndex));
        return -1;
    }
    std::uint32_t error = 0;
    // Kept in a local until it proves valid, so a failed open leaves the shared pointer null and a
    // later call can try again.
    auto file = std::make_unique<win32::DeviceFile>(win32::DeviceFile::open(path, false, &error));
    if (!file->valid()) {
        std::fprintf(stderr, "Failed to open device. Error %d\n", static_cast<int>(error));
        return -1;
    }
    device = std::move(file);
    // Stored after the device is in place; the release pairs with the acquire loads, so a thread
    // that sees the handle also sees the finished object.
    __atomic_store_n(&g_hFPGADevice, handleOf(device.get()), __ATOMIC_RELEASE);
    return 0;
}
}  // namespace

std::int32_t fpgauio_cleanup(void) {
    {
        // Waits for running accesses to finish. The inner block releases the lock before the debug
        // message, and closing twice does no harm because resetting a null pointer has no effect.
        std::unique_lock guard(deviceLock);
        device.reset();
        __atomic_store_n(&g_hFPGADevice, kInvalidDeviceHandle, __ATOMIC_RELEASE);
    }
    dbgOutput("Closed device successfully\n");
    return 0;
}

// A snapshot taken without the lock: the device may close right after the answer, so an access
// must still check its own result.
std::int32_t device_is_open(void) {
    return __atomic_load_n(&g_hFPGADevice, __ATOMIC_ACQUIRE) != kInvalidDeviceHandle ? 1 : 0;
}

ssize_t fw::pread(std::intptr_t handle, void* buffer, std::uint32_t length, std::uint64_t offset) {
    std::shared_lock guard(deviceLock);
    // The caller read its handle before taking the lock; a device closed since then is caught
    // here.
    if (!device || handle != handleOf(device.get())) return -1;
    std::uint32_t transferred = 0;
    const std::uint32_t error = device->readAt(buffer, length, offset, &transferred);
    if (error == 0 || error == kErrorHandleEof) return transferred;
    errno = errnoFromWin32(error);
    return -1;
}

ssize_t fw::pwrite(std::intptr_t handle, const void* data, std::uint32_t length, std::uint64_t offset) {
    std::shared_lock guard(deviceLock);
    if (!device || handle != handleOf(device.get())) return -1;
    std::uint32_t transferred = 0;
    const std::uint32_t error = device->writeAt(data, length, offset, &transferred);
    if (error == 0 || error == kErrorHandleEof) return transferred;
    errno = errnoFromWin32(error);
    return -1;
}

// Has no output buffer, and the returned byte count is dropped; without a device the result is
// invalidHandle, in the same number space as the driver's errors.
std::uint32_t fw::deviceControlIn(std::uint32_t code, const void* input, std::uint32_t inputLength) {
    std::shared_lock guard(deviceLock);
    if (!device) return win32::error::invalidHandle;
    std::uint32_t returned = 0;
    return device->control(code, input, inputLength, nullptr, 0, &returned);
}

std::uint32_t IoRead32(std::int32_t base, std::int32_t offset) {
    std::uint32_t value = 0;
    // Added as unsigned so that a sum past 32 bits wraps instead of overflowing a signed type;
    // base 0x60000 and offset 0x400 give 0x60400.
    const auto at = static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(offset);
    const ssize_t result = fw::pread(currentHandle(), &value, sizeof value, at);
    // A result of -1 becomes a huge unsigned number in this comparison, so errors and short reads
    // both take this branch. The caller gets 0, the same as from a register that holds 0.
    if (result != sizeof value) {
        std::fprintf(stderr, "Fail: %s(0x%08x, 0x%08x), pread returns %d\n", "IoRead32", static_cast<unsigned>(base),
                     static_cast<unsigned>(offset), static_cast<int>(result));
        return 0;
    }
    return value;
}

std::int32_t IoWrite32(std::int32_t base, std::int32_t offset, std::uint32_t value) {
    const auto at = static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(offset);
    // Gives the number of bytes written, 4 for a full write, or -1; unlike the reads it prints no
    // message.
    return static_cast<std::int32_t>(fw::pwrite(currentHandle(), &value, sizeof value, at));
}

std::int32_t IoBurstRead32(std::int32_t base, std::int32_t offset, void* buffer, std::uint32_t words) {
    const auto at = static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(offset);
    const std::uint64_t bytes = std::uint64_t{words} * 4;
    // fw::pread takes a 32-bit length, so 0x40000000 words or more are refused before any
    // transfer; 0x3FFFFFFF words, 0xFFFFFFFC bytes, still fit.
    const ssize_t result =
        bytes > 0xFFFFFFFFu ? -1 : fw::pread(currentHandle(), buffer, static_cast<std::uint32_t>(bytes), at);
    // A partial read is reported as 0 too, although the buffer may then hold some new words.
    if (result < 0 || static_cast<std::uint64_t>(result) != bytes) {
        std::fprintf(stderr, "Fail: %s(0x%08x, 0x%08x), pread returns %d\n", "IoBurstRead32",
                     static_cast<unsigned>(base), static_cast<unsigned>(offset), static_cast<int>(result));
        return 0;
    }
    return static_cast<std::int32_t>(result);
}

void IoBurstWrite32(std::int32_t base, std::uint32_t offset, const void* data, std::uint32_t words) {
    burstWrite("IoBurstWrite32", static_cast<std::uint32_t>(base), offset, data, words, kBurstPieceBytes, 0);
}

void IoBurstWriteWithThrottle32(std::uint32_t base, std::int32_t offset, const void* data, std::uint32_t words,
                                std::uint32_t chunkBytes, std::uint32_t pauseUs) {
    burstWrite("IoBurstWriteWithThrottle32", base, static_cast<std::uint32_t>(offset), data, words, chunkBytes,
               pauseUs);
}

std::uint32_t read_family(void) { return get32(quill::IOCTL_FPGAUIO_READ_FAMILY, kFamilyUnknown); }
std::uint32_t read_version(void) { return get32(quill::IOCTL_FPGAUIO_READ_VERSION, kAllOnes32); }
std::uint32_t read_pci_devid(void) { return get32(quill::IOCTL_FPGAUIO_READ_PCI_DEVID, kAllOnes32); }
std::uint32_t read_maxpayloadsize(void) {
    return get32(quill::IOCTL_FPGAUIO_READ_MAXPAYLOADSIZE, kDefaultMaxPayload);
}
std::uint64_t read_bandwidth(void) {
    std::uint32_t megabits = 0;
    // The fallback cannot collide with a real result, which is at most 536870911 * 1000000.
    if (getFact(quill::IOCTL_FPGAUIO_READ_BANDWIDTH, &megabits, sizeof megabits) != 0) return kAllOnes64;
    // Megabits become whole megabytes, then bytes: 40000 gives 5000 and then 5000000000, which
    // needs 64 bits. The shift drops a remainder below 8, so 1001 gives 125000000.
    return std::uint64_t{megabits >> 3} * 1000000;
}
std::uint32_t read_link_width(void) { return get32(quill::IOCTL_FPGAUIO_READ_LINK_WIDTH, kAllOnes32); }
std::uint32_t read_bus_speed(void) { return get32(quill::IOCTL_FPGAUIO_READ_BUS_SPEED, kAllOnes32); }

std::int32_t read_user_info(quill::DriverUserInfo* info) {
    if (!info) return -1;
    return getFact(quill::IOCTL_FPGAUIO_READ_USER_INFO, info, sizeof *info) == 0 ? 0 : -1;
}

std::int32_t write_user_info(const quill::DriverUserInfo* info) {
    if (!info) return -1;
    // The record travels in the second buffer of the device control.
    quill::DriverUserInfo copy = *info;
    // Locks for itself because getFact is meant for answers and would also reject a short returned
    // count, which does not matter for a write.
    std::shared_lock guard(deviceLock);
    if (!device) return -1;
    std::uint32_t returned = 0;
    // The driver gets the local copy, so the caller's const record stays unchanged whatever comes
    // back in that buffer.
    return device->control(quill::IOCTL_FPGAUIO_WRITE_USER_INFO, nullptr, 0, &copy, sizeof copy, &returned) == 0 ? 0
                                                                                                                : -1;
}

void CheckStreamingOwner(quill::DriverUserInfo* info) {
    if (!info) return;
    const std::uint32_t owner = info->ownerProcessId;
    // 0 means that nobody owns the stream, and this process is plainly still running, so neither
    // needs a process lookup.
    if (owner == 0 || owner == static_cast<std::uint32_t>(::getpid())) return;
    const bool running = fw::guarded("CheckStreamingOwner", true, [&] {
        const auto process = win32::openProcess(owner);
        // A wait of 0 only polls: timeout means that the process has not ended. An empty result
        // from openProcess counts as an owner that is gone.
        return process && process->wait(0) == win32::WaitResult::timeout;
    });
    if (running) return;  // an owner whose state cannot be told stays
    // Changes the caller's record only; the driver learns of it when the record is passed to
    // write_user_info.
    info->ownerProcessId = 0;
    FW_DBG(kDebugCheckOwner, "%s: %d: streaming owner no longer exists: owner = 0x%x\n", "CheckStreamingOwner",
           static_cast<int>(g_devIndex), owner);
}

// Overwrites the scratch register and reads it back. The write's result need not be checked:
// without a device the read gives 0, which differs from the pattern, so the answer is 0.
std::int32_t checkRegisterAccess(void) {
    IoWrite32(kScratchRegister, 0, kScratchPattern);
    return IoRead32(kScratchRegister, 0) == kScratchPattern ? 1 : 0;
}
