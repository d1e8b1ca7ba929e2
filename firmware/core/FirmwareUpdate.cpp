/*
 * Replaces the content of the firmware partition and keeps the identity record in step with it.
 * The public update calls differ only in the mode they hand to update(), which takes the register
 * lock, opens the device if needed and runs UpdateFirmwarePartition. There the image is chosen and
 * checked before the erase; a placeholder then goes into the record, the image is written and
 * verified, and the final version and date replace the placeholder. A run that stops between the
 * erase and that last step leaves the placeholder behind.
 */
#include "firmware/core/FirmwareUpdate.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "firmware/core/BoardVariant.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/FileAccess.h"
#include "firmware/core/FlashImage.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/NonVolatileData.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/StatusLed.h"
#include "firmware/core/SystemInfo.h"

namespace {

namespace part = fw::flashpart;

constexpr std::uint32_t kFailed = 0x8FFF;
constexpr std::uint32_t kFirmwarePartitionType = 1;
constexpr std::uint32_t kModeEmbedded = 0, kModeFile = 1, kModeGolden = 2;
constexpr std::uint32_t kHeadPiece = 0x10000;  // written last, so that an image cut short never starts valid
// Keeps the top byte of a packed version: 0x01020304 becomes 0x01000000.
constexpr std::uint32_t kMajorOnly = 0xFF000000;
constexpr const char* kUpdateInProgressDate = "Jan 1 2020 00:0:00";
constexpr std::size_t kTimeStampBytes = 32;

using RegisterLock = fw::RegisterLockHold;

// Reads the production image file whole; false with its message when it cannot.
bool readImageFile(std::vector<std::uint8_t>& image) {
    const char* name = fw::kProductionImageFile;
    std::FILE* file = std::fopen(name, "rb");
    if (!file) {
        std::fprintf(stderr, "Uanble to open the file: %s\n", name);
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tUnable to open the file: %s!\n\r\n", "UpdateFirmwarePartition",
               __LINE__, name);
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    // Still -1 when seeking or ftell failed, so this one test covers those cases and the empty
    // file.
    if (size < 1 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tUnable to open the file: %s!\n\r\n", "UpdateFirmwarePartition",
               __LINE__, name);
        return false;
    }
    image.resize(static_cast<std::size_t>(size));
    const bool ok = std::fread(image.data(), 1, image.size(), file) == image.size();
    std::fclose(file);
    return ok;
}

// Reads the whole record, changes two fields and writes it back, so that the other fields keep
// their values.
void noteInRecord(std::uint32_t version, std::uint64_t date) {
    NonVolatileData nv;
    GetNonVolatileData(&nv);
    nv.lastFirmwareVersion = version;
    nv.lastFirmwareDate = date;
    WriteNonVolatileData(&nv);
}

// Works in the partition selected last, so selectFlashPartition must come first. Success needs
// both a zero status and a verified count equal to the full length.
bool writeVerified(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) {
    std::uint32_t verified = 0;
    return FlashFileWrite(static_cast<std::int32_t>(offset), data, static_cast<std::int32_t>(length),
                          &verified) == 0 &&
           verified == length;
}

// Opens the driver's device for the update's duration when it is closed.
struct DeviceForUpdate {
    // Set only when this object opened the device; one that was already open stays open for its
    // user.
    bool opened = false;
    bool ok = true;
    DeviceForUpdate() {
        if (device_is_open())
            return;
        ok = g_devIndex != 0xFFFF && fpgauio_init(g_devIndex, nullptr) == 0;
        opened = ok;
        if (!ok)
            std::fprintf(stderr, "Error initializing FPGA access for device %u.\n", g_devIndex);
    }
    ~DeviceForUpdate() {
        if (opened)
            fpgauio_cleanup();
    }
};

std::uint32_t update(std::uint32_t mode) {
    // Declared before the device so that it is destroyed after it: a device opened here is closed
    // while the lock is still held.
    RegisterLock lock;
    DeviceForUpdate device;
    if (!device.ok)
        return kFailed;
    return UpdateFirmwarePartition(kFirmwarePartitionType, mode);
}

}  // namespace

std::uint32_t UpdateFirmwarePartition(std::uint32_t partitionType, std::uint32_t mode) {
    // Taken a second time when the call comes through update(), so the lock has to nest on one
    // thread.
    RegisterLock lock;
    if (!g_QSPIFlashAvailable)
        return kFailed;
    if (partitionType != kFirmwarePartitionType) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tWon't write the FW partition. Wrong partition type used: %d!\n\r\n",
               __func__, __LINE__, static_cast<int>(partitionType));
        return kFailed;
    }
    std::vector<std::uint8_t> file;
    // The embedded image is the default, also for a mode value that matches none of the constants.
    const std::uint8_t* data = fw::VARIANT_FPGA_IMAGE;
    std::uint32_t length = fw::VARIANT_FPGA_IMAGE_LENGTH;
    if (mode == kModeFile) {
        if (!readImageFile(file))
            return kFailed;
        // Whatever the working directory holds is flashed: only an FPGA configuration image is let through.
        if (!fw::isFpgaConfigurationImage(file.data(), file.size())) {
            fw::dbgError("%s[%d]\tWon't write the FW partition. %s is no FPGA configuration image!\n\r\n",
                         __func__, __LINE__, fw::kProductionImageFile);
            return kFailed;
        }
        data = file.data();
        length = static_cast<std::uint32_t>(file.size());
    } else if (mode == kModeGolden) {
        data = nullptr;
        length = 0;
    }
    const FlashPartitionDescriptor* fwPart = FlashMemoryGetFileDescr(part::kFirmware);
    // Both sizes are compared because length is cut to 32 bits: a file of 0x100000010 bytes would
    // pass as 0x10. In the other modes the vector is empty and length alone decides.
    if (file.size() > fwPart->size || length > fwPart->size) {
        FW_DBG(fw::dbg::kFlow,
               "%s[%d]\tWon't write the FW partition. The size of the data (0x%04X) is larger than the "
               "capacity of "
               "the FLASH partition (0x%04X)!\n\r\n",
               __func__, __LINE__, static_cast<unsigned>(file.size() ? file.size() : length), fwPart->size);
        return kFailed;
    }
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t%s\n", __func__, __LINE__, "Erase the partition in FLASH...\n");
    fw::ledFlashBusy();
    bool verified = fw::eraseFlashPartition(part::kFirmware) == 0;
    if (verified) {
        std::uint32_t packed = 0;
        GetFirmwareVersion(nullptr, &packed);
        // Noted before any byte is programmed: a power loss from here on shows as an unfinished update.
        noteInRecord(packed & kMajorOnly, TimeStampToSeconds(kUpdateInProgressDate));
    }
    // Without an image the erased partition is the wanted end state. The run still leaves through
    // the failure branch, so the caller gets kFailed and the placeholder stays in the record.
    if (verified && length == 0) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tLeaving the FW partition empty to force use of the golden image\n\n",
               __func__, __LINE__);
        verified = false;
    } else if (verified) {
        fw::selectFlashPartition(part::kFirmware);
        // For 0x28000 bytes, 0x18000 go to offset 0x10000 first, then 0x10000 to offset 0. An
        // image of 0x8000 bytes is all head. If the tail fails, && skips the head and the start of
        // the partition stays unwritten.
        const std::uint32_t head = length < kHeadPiece ? length : kHeadPiece;
        verified = (length <= head || writeVerified(head, data + head, length - head)) &&
                   writeVerified(0, data, head);
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tFirmware%sverified!\n\n", __func__, __LINE__,
               verified ? " " : " *NOT* ");
    }
    if (!verified) {
        std::printf("Firmware *NOT* verified! Please try to re-flash the firmware!\n");
        std::fflush(stdout);
        LedSetStatus(fw::led::kError);
        return kFailed;
    }
    const char* buildDate = nullptr;
    std::uint32_t packed = 0;
    const char* version = GetFirmwareVersion(&buildDate, &packed);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\tNoting the new FW version (%s) in the EEPROM\n\n", __func__, __LINE__,
           version);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\tNoting the new FW build date (%s) in the EEPROM\n\n", __func__, __LINE__,
           buildDate);
    // Reached only with both pieces verified, so a final version and date in the record stand for
    // a completed write.
    noteInRecord(packed, TimeStampToSeconds(buildDate));
    // Comes after the verification, so a failed update does not touch the stored user sets.
    EraseUserSetsInFlash();
    fw::ledRestore();
    return 0;
}

std::uint32_t UpdateFirmware(void) {
    return update(kModeEmbedded);
}
std::uint32_t UpdateToProductionFirmware(void) {
    return update(kModeFile);
}
std::uint32_t UpdateToGoldenImageFirmware(void) {
    return update(kModeGolden);
}

// Parses text such as "Jan 1 2020 00:00:00" as local time, so the result depends on the host's
// time zone.
std::uint64_t TimeStampToSeconds(const char* text) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[16] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // One converted field is enough to go on; fields that are missing keep their zeros.
    if (!text || std::sscanf(text, "%15s %d %d %d:%d:%d", month, &day, &year, &hour, &minute, &second) < 1)
        return 0;
    std::tm t{};
    // A month name that matches none leaves tm_mon at 0, which is January.
    for (int m = 0; m < 12; ++m)
        if (std::strncmp(month, months[m], 3) == 0)
            t.tm_mon = m;
    t.tm_mday = day;
    // tm_year counts from 1900: 2020 becomes 120.
    t.tm_year = year - 1900;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;  // the local-time conversion decides
    const std::time_t seconds = std::mktime(&t);
    // Turns mktime's -1 for failure, and times before 1970, into 0 rather than a huge unsigned
    // value.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The caller's buffer must hold kTimeStampBytes. The text starts with the weekday and ends in a
// newline, so TimeStampToSeconds cannot read it back. A failed conversion gives an empty string
// and still returns 0.
std::int32_t SecondsToTimeStamp(std::uint64_t seconds, char* text) {
    if (!text)
        return -1;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    text[0] = 0;
    if (!localtime_r(&t, &local) ||
        std::strftime(text, kTimeStampBytes, "%a %b %d %H:%M:%S %Y\n", &local) == 0)
        text[0] = 0;
    return 0;
}
