/*
 * Serves the camera's file registers from a partitioned SPI FLASH, and keeps user data and user
 * sets in partitions of their own. InitializeFileAccess has to succeed first: it opens the driver,
 * cuts the FLASH into partitions and sets g_QSPIFlashAvailable, without which transfers and erases
 * are refused. A register write reaches FileManagerUpdate, which runs the chosen operation when
 * Execute is 1; data pass through the buffer segment and results return in registers. Reads and
 * writes go through partitionRead and partitionWrite, which keep them inside their partition. The
 * open file and the saved LED state last from one operation to the next.
 */
#include "firmware/core/FileAccess.h"

#include <cstring>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/FileTransfer.h"
#include "firmware/core/NonVolatileData.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/SpiFlash.h"
#include "firmware/core/StatusLed.h"

// Set as the last step of a successful InitializeFileAccess, so a value of 1 also means that the
// partition table is filled.
std::uint8_t g_QSPIFlashAvailable = 0;

namespace {

using namespace fw::fac;
namespace part = fw::flashpart;

// kFailed doubles as the mark of a failed transfer: runOperation turns it into a return of 0,
// while the other codes reach the caller.
constexpr std::uint32_t kFailed = 0x8FFF;
constexpr std::uint32_t kWrongSelector = 0x8002, kNoFileOpen = 0x8006;
constexpr std::uint32_t kIdle = 0xFFFFFFFF;
constexpr std::uint32_t kVerifyPiece = 256;
constexpr std::uint32_t kLengthBytes = fw::kFileLengthPrefixBytes;
constexpr std::uint32_t kNeverStored = 0xFFFFFFFF;
// Capability words (byte offsets in the store) and their bits.
struct CapsGroup {
    std::uint32_t offset;
    std::vector<std::uint32_t> bits;
};

SpiFlashDriver flashDriver{};
FlashPartitionDescriptor partitions[part::kCount] = {};
// The partition that FlashFileRead and FlashFileWrite work on. Opening a file points it back at
// the user file.
std::int32_t currentPartition = part::kUserFile;
// The LED state to go back to; kNoneSaved means that nobody holds the FLASH-busy state.
std::uint32_t savedLed = fw::led::kNoneSaved;

// The one open file. It is reset as a whole on open, close and initialize, so no total or mode
// survives into the next session.
struct FileRecord {
    bool valid = false;
    std::uint32_t mode = 0;
    std::uint32_t written = 0;  // the running total of a write session
    bool wroteSomething = false;
};
FileRecord file;
std::uint32_t lastSelector = kUserFile;
std::uint32_t operationStatus = kSuccess;
std::uint32_t lastFileSize = 0;

// The FLASH-busy LED for one operation, restored after it unless an open file already holds it.
class FlashBusy {
public:
    // Whether this object is the holder has to be read before ledFlashBusy saves a state. Inside
    // WriteUserDataToFlash the erase creates a second FlashBusy; that one finds a state saved and
    // leaves the restore to the outer one.
    FlashBusy() : mine_(savedLed == fw::led::kNoneSaved) { fw::ledFlashBusy(); }
    ~FlashBusy() {
        if (mine_)
            fw::ledRestore();
    }
    FlashBusy(const FlashBusy&) = delete;
    FlashBusy& operator=(const FlashBusy&) = delete;

private:
    bool mine_;
};

std::uint32_t* wordAt(std::uint32_t address) {
    return static_cast<std::uint32_t*>(DM_GetSegmentAddress(address));
}
// A register without a segment reads as 0, and setWord drops writes to it. Both work on the memory
// directly, so register changes made here do not start FileManagerUpdate again.
std::uint32_t getWord(std::uint32_t address) {
    const std::uint32_t* w = wordAt(address);
    return w ? *w : 0;
}
void setWord(std::uint32_t address, std::uint32_t value) {
    if (std::uint32_t* w = wordAt(address))
        *w = value;
}

const FlashPartitionDescriptor& partition(std::int32_t index) {
    return partitions[index];
}

std::int32_t flashRead(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) {
    return SPI_FLASH_Read(&flashDriver, address, buffer, &length);
}

// Reads or writes inside a partition; false when [offset, offset + length) leaves it.
bool inside(const FlashPartitionDescriptor& p, std::uint64_t offset, std::uint64_t length) {
    // The sum is 64 bits wide: offset 0xFFFFFFFF with length 2 gives 0x100000001 and is refused,
    // where 32 bits would wrap to 1 and pass. Ending exactly at the partition's size is allowed.
    return offset + length <= p.size;
}

std::int32_t partitionRead(std::int32_t index, std::uint32_t offset, std::uint8_t* buffer,
                           std::uint32_t length) {
    const FlashPartitionDescriptor& p = partition(index);
    // The availability test precedes the range test, so a missing FLASH gives kFailed and not a
    // range error.
    if (!g_QSPIFlashAvailable)
        return static_cast<std::int32_t>(kFailed);
    if (!inside(p, offset, length))
        return static_cast<std::int32_t>(kWrongSelector);
    return flashRead(p.start + offset, buffer, length);
}

// 0, the FLASH status, or minus the bytes verified before the first piece that reads back different.
std::int32_t partitionWrite(std::int32_t index, std::uint32_t offset, const std::uint8_t* data,
                            std::uint32_t length, std::uint32_t* verified) {
    if (verified)
        *verified = 0;
    const FlashPartitionDescriptor& p = partition(index);
    if (!g_QSPIFlashAvailable)
        return static_cast<std::int32_t>(kFailed);
    if (!inside(p, offset, length))
        return static_cast<std::int32_t>(kWrongSelector);
    // Nothing is erased here. FLASH cells can only be programmed from 1 to 0, so the caller must
    // have erased the range beforehand.
    std::int32_t status =
        SPI_FLASH_Write(&flashDriver, data, static_cast<std::int32_t>(length), p.start + offset);
    if (status != 0)
        return status;
    std::uint8_t back[kVerifyPiece];
    std::uint32_t good = 0;
    // The data are read back in pieces of at most 256 bytes: 600 bytes are compared as 256, 256
    // and 88. verified advances only after a piece has matched, so a difference in the third piece
    // leaves it at 512 and returns -512.
    while (good < length) {
        const std::uint32_t n = length - good < kVerifyPiece ? length - good : kVerifyPiece;
        if ((status = flashRead(p.start + offset + good, back, n)) != 0)
            return status;
        if (std::memcmp(back, data + good, n) != 0)
            return -static_cast<std::int32_t>(good);
        good += n;
        if (verified)
            *verified = good;
    }
    return 0;
}

// The word at the start of the partition. It is meaningful only when readable comes back true.
std::uint32_t storedLength(std::int32_t index, bool* readable) {
    std::uint32_t length = 0;
    *readable = partitionRead(index, 0, reinterpret_cast<std::uint8_t*>(&length), kLengthBytes) == 0;
    return length;
}

void applyCapabilities() {
    static const CapsGroup groups[] = {{188, {0, 1, 2}}, {192, {0, 1, 2, 3, 4, 5, 6}},
                                       {196, {0, 1, 2}}, {200, {0, 1, 2, 3, 5}},
                                       {204, {0, 1}},    {208, {0}}};
    for (const CapsGroup& g : groups)
        CAPS_SetBits(&g_DeviceCapsStore, g.offset, g.bits.data(), static_cast<std::uint32_t>(g.bits.size()));
}

// Sets the registers to an idle, closed state: the user file selected for reading, nothing
// executing, and the length limit at the size of the transfer buffer.
std::uint32_t FileManagerInitialize(void) {
    applyCapabilities();
    setWord(kOffsetLimit, 0);
    setWord(kLengthLimit, kBufferBytes);
    setWord(kExecute, kIdle);
    setWord(kOpenMode, kModeRead);
    setWord(kSelector, kUserFile);
    setWord(kStatus, kSuccess);
    setWord(kResult, 0);
    lastSelector = kUserFile;
    file = FileRecord{};
    return 0;
}

std::uint32_t FileOpen() {
    const std::uint32_t selector = getWord(kSelector);
    FW_DBG(fw::dbg::kFlow, "%s, fosOpen: selector %d\n", "FileOpen", static_cast<int>(selector));
    // The old record is dropped before any test, so a failed open also ends a session that was
    // open before.
    file = FileRecord{};
    std::uint32_t status = 0;
    if (ConvertedSelector(selector) != kUserFile || !g_QSPIFlashAvailable) {
        // The two failures surface differently: a wrong selector is returned to the writer of the
        // register, while an unavailable FLASH shows in the status register only.
        status = ConvertedSelector(selector) != kUserFile ? kWrongSelector : kFailed;
    } else {
        file.valid = true;
        file.mode = getWord(kOpenMode);
        fw::selectFlashPartition(part::kUserFile);
        const FlashPartitionDescriptor& p = partition(part::kUserFile);
        lastFileSize = p.size;
        // A read session reports the stored length if it is plausible, a write session the whole
        // partition. In a partition of 4096 bytes a stored 100 gives 100, while an erased word,
        // 0xFFFFFFFF, gives the 4092 bytes left after the length word.
        if (file.mode == kModeRead && (p.flags & part::kLengthPrefix)) {
            bool readable = false;
            const std::uint32_t stored = storedLength(part::kUserFile, &readable);
            lastFileSize =
                readable && stored > 1 && stored <= p.size - kLengthBytes ? stored : p.size - kLengthBytes;
        }
        // Busy is held until FileClose, so the LED does not flicker between the transfers of one
        // session.
        fw::ledFlashBusy();
    }
    setWord(kSize, file.valid ? lastFileSize : 0);
    // The limit is the last valid offset, hence one less than the size; an empty or closed file
    // gives 0 and not a wrapped value.
    setWord(kOffsetLimit, file.valid && lastFileSize ? lastFileSize - 1 : 0);
    FW_DBG(fw::dbg::kFlow, "%s, fosOpen: selector %d %s\n", "FileOpen", static_cast<int>(selector),
           status == 0 ? "fosSuccess" : "fosFailure");
    return status;
}

std::uint32_t FileClose() {
    if (!file.valid)
        return kNoFileOpen;
    std::uint32_t status = 0;
    // The length word is written only now, because the total is not known before the last
    // transfer. A session that wrote nothing leaves the stored length as it was.
    if (file.mode == kModeWrite && file.wroteSomething) {
        std::uint32_t verified = 0;
        const std::uint32_t total = file.written;
        if (partitionWrite(part::kUserFile, 0, reinterpret_cast<const std::uint8_t*>(&total), kLengthBytes,
                           &verified) != 0)
            status = kFailed;
        FW_DBG(fw::dbg::kFlow, "%s, fosClose: size %d %s\n", "FileClose", static_cast<int>(total),
               status == 0 ? "fosSuccess" : "fosFailure");
    }
    // The session ends and the LED is restored even if the length could not be written; the
    // failure is only reported in the status.
    file = FileRecord{};
    lastFileSize = 0;
    setWord(kOffsetLimit, 0);
    setWord(kOffset, 0);
    setWord(kLength, 0);
    setWord(kSize, 0);
    fw::ledRestore();
    return status;
}

// Turns the Offset and Length registers into a range in the partition; false means that the
// transfer must not take place.
bool transferRange(std::uint32_t* offset, std::uint32_t* length) {
    return fw::fileTransferRange(getWord(kOffset), getWord(kLength), partition(part::kUserFile).size, offset,
                                 length);
}

std::uint32_t FileRead() {
    if (!file.valid)
        return kNoFileOpen;
    std::uint32_t offset = 0, length = 0;
    auto* buffer = static_cast<std::uint8_t*>(DM_GetSegmentAddress(kBuffer));
    bool ok = buffer && transferRange(&offset, &length);
    // A length of 0 is a success that reads nothing and reports 0 bytes.
    if (ok && length > 0)
        ok = partitionRead(part::kUserFile, offset, buffer, length) == 0;
    setWord(kResult, ok ? length : 0);
    FW_DBG(fw::dbg::kFlow, "%s, fosRead: offset 0x%08x length %d %s dataSize = %d\n", "FileRead", offset,
           static_cast<int>(length), ok ? "fosSuccess" : "fosFailure", static_cast<int>(ok ? length : 0));
    return ok ? 0 : kFailed;
}

std::uint32_t FileWrite() {
    if (!file.valid)
        return kNoFileOpen;
    std::uint32_t offset = 0, length = 0;
    const auto* buffer = static_cast<const std::uint8_t*>(DM_GetSegmentAddress(kBuffer));
    bool ok = buffer && transferRange(&offset, &length);
    // A write at register offset 0 erases the whole partition, so a file has to be written from
    // its start; later offsets rely on that erase and only program. The register is tested, not
    // the converted offset.
    if (ok && getWord(kOffset) == 0)
        ok = fw::eraseFlashPartition(part::kUserFile) == 0;
    std::uint32_t verified = 0;
    if (ok && length > 0)
        ok = partitionWrite(part::kUserFile, offset, buffer, length, &verified) == 0;
    // The verified bytes must also match the Length register, so a transfer that the range
    // conversion made shorter than requested counts as failed and reports 0 bytes.
    ok = ok && verified == getWord(kLength);
    setWord(kResult, ok ? verified : 0);
    if (ok) {
        file.written += verified;
        file.wroteSomething = true;
    }
    FW_DBG(fw::dbg::kFlow, "%s, fosWrite: offset 0x%08x length %d %s\n", "FileWrite", offset,
           static_cast<int>(length), ok ? "fosSuccess" : "fosFailure");
    return ok ? 0 : kFailed;
}

// Needs the selector but no open file, and erases the whole partition, the length word included.
std::uint32_t FileDelete() {
    if (ConvertedSelector(getWord(kSelector)) != kUserFile)
        return kWrongSelector;
    return fw::eraseFlashPartition(part::kUserFile) == 0 ? 0 : kFailed;
}

std::uint32_t runOperation(std::uint32_t operation) {
    std::uint32_t status = 0;
    switch (operation) {
        case kOpen:
            status = FileOpen();
            break;
        case kClose:
            status = FileClose();
            break;
        case kRead:
            status = FileRead();
            break;
        case kWrite:
            status = FileWrite();
            break;
        case kDelete:
            status = FileDelete();
            break;
        // Never carried out through the registers; it ends as a failure with the code for no open
        // file.
        case kFlashWrite:
            status = kNoFileOpen;
            break;
        default:
            // An unknown operation only releases Execute; the status register and operationStatus
            // keep the result of the operation before.
            setWord(kExecute, kIdle);
            return 0;  // the status stays
    }
    operationStatus = status == 0 ? kSuccess : kFailure;
    // The status is written before Execute goes idle, so whoever polls Execute finds the status of
    // the finished operation.
    setWord(kStatus, operationStatus);
    setWord(kExecute, kIdle);
    return status == kFailed ? 0 : status;  // a failed transfer shows in the status register only
}

bool touches(std::uint32_t address, std::uint32_t length, std::uint32_t reg) {
    // The write must cover all four bytes of the register. From reg - 4 a length of 8 does, a
    // length of 6 does not.
    return address <= reg && std::uint64_t{reg} + 4 <= std::uint64_t{address} + length;
}

std::uint32_t FileManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                DmUpdateContext*) {
    if (reason != kDmReasonWrite)
        return 0;
    std::uint32_t status = 0;
    // The selector is handled before Execute, so one write covering both starts the operation with
    // the status, result and offset already reset. Writing the same selector again resets nothing,
    // which keeps the offset of a running session.
    if (touches(address, length, kSelector)) {
        const std::uint32_t selector = getWord(kSelector);
        if (selector != lastSelector) {
            lastSelector = selector;
            setWord(kStatus, kSuccess);
            setWord(kResult, 0);
            setWord(kOffset, 0);
        }
    }
    // Only the value 1 starts an operation; runOperation sets the register back to idle before it
    // returns, so each start needs a new write.
    if (touches(address, length, kExecute) && getWord(kExecute) == 1)
        status = runOperation(getWord(kOperation));
    return status;
}

}  // namespace

namespace fw {

// An index out of range is ignored and the former partition stays selected.
void selectFlashPartition(std::int32_t index) {
    if (index >= 0 && index < part::kCount)
        currentPartition = index;
}

// Erases the full partition. The index is not tested, so callers must pass one below part::kCount.
std::int32_t eraseFlashPartition(std::int32_t index) {
    if (!g_QSPIFlashAvailable)
        return static_cast<std::int32_t>(kFailed);
    const FlashPartitionDescriptor& p = partition(index);
    FlashBusy busy;
    return SPI_FLASH_Erase(&flashDriver, static_cast<std::int32_t>(p.start),
                           static_cast<std::int32_t>(p.size));
}

void ledFlashBusy() {
    // Saves the LED state only for the first holder; a second call would otherwise save the busy
    // state itself, and ledRestore would bring that back.
    if (savedLed == led::kNoneSaved)
        savedLed = LedSetStatus(led::kFlashBusy);
}

void ledRestore() {
    if (savedLed != led::kNoneSaved)
        LedSetStatus(savedLed);
    savedLed = led::kNoneSaved;
}

}  // namespace fw

std::uint32_t InitializeFileAccess(void) {
    // Cleared first, so a failed start, or one after an earlier success, leaves the FLASH
    // unavailable and the partitions empty.
    g_QSPIFlashAvailable = 0;
    std::memset(partitions, 0, sizeof partitions);
    SPI_FLASH_BYTE_WISE_Open(&flashDriver);
    const std::int32_t status = SPI_FLASH_Init(&flashDriver);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t(Q)SPI Flash init %s\r\n\n", __func__, __LINE__,
           status == 0 ? "OK" : "failed");
    if (status != 0)
        return kFailed;
    std::uint32_t sizes[2] = {};
    SPI_FLASH_GetSizeInfo(&flashDriver, sizes);
    // Three address bytes reach the first 16 MiB whatever the chip holds.
    const std::uint32_t end =
        sizes[1] < fw::flash::kAddressable ? sizes[1] : static_cast<std::uint32_t>(fw::flash::kAddressable);
    NonVolatileData nv;
    GetNonVolatileData(&nv);
    // The FLASH end closes the list, so that the last partition gets its size from the entry after
    // it like the others.
    const std::uint32_t starts[part::kCount + 1] = {nv.goldenOffset,
                                                    nv.firmwareOffset,
                                                    nv.userFileOffset,
                                                    nv.userSetsOffset,
                                                    nv.userDataOffset,
                                                    nv.reservedOffset,
                                                    end};
    for (std::int32_t i = 0; i < part::kCount; ++i) {
        // Offsets out of order or beyond the FLASH (a damaged record) leave the partition empty.
        const std::uint32_t start = starts[i] < end ? starts[i] : end;
        const std::uint32_t next = starts[i + 1] < end ? starts[i + 1] : end;
        // A partition runs up to the start of the next. With starts 0x100000 and 0x180000 the size
        // is 0x80000; if the next start is the lower one the size is 0, and inside refuses any
        // transfer of at least one byte.
        partitions[i] = {start, next > start ? next - start : 0, i == part::kUserFile ? 3u : 0u};
    }
    g_QSPIFlashAvailable = 1;
    return 0;
}

const FlashPartitionDescriptor* FlashMemoryGetFileDescr(std::int32_t index) {
    return index >= 0 && index < part::kCount ? &partitions[index] : nullptr;
}

// Reads from the partition chosen by selectFlashPartition. A negative offset or a length of 0
// returns 0 without reading, so a caller has to look at bytes to tell whether data came back.
std::int32_t FlashFileRead(std::int32_t offset, std::uint8_t* buffer, std::uint32_t length,
                           std::uint32_t* bytes) {
    if (bytes)
        *bytes = 0;
    if (!g_QSPIFlashAvailable)
        return static_cast<std::int32_t>(kFailed);
    if (offset < 0 || length < 1)
        return 0;
    if (!buffer)
        return static_cast<std::int32_t>(kWrongSelector);
    const FlashPartitionDescriptor& p = partition(currentPartition);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\tFlashFileRead %dBytes @%d+%d=%d/%x\n\n", __func__, __LINE__,
           static_cast<int>(length), static_cast<int>(p.start), static_cast<int>(offset),
           static_cast<int>(p.start + static_cast<std::uint32_t>(offset)),
           p.start + static_cast<std::uint32_t>(offset));
    const std::int32_t status =
        partitionRead(currentPartition, static_cast<std::uint32_t>(offset), buffer, length);
    if (status == 0 && bytes)
        *bytes = length;
    return status;
}

// Unlike the read, a negative offset or length is an error here. The partition is not erased
// first; the caller does that with eraseFlashPartition.
std::int32_t FlashFileWrite(std::int32_t offset, const std::uint8_t* data, std::int32_t length,
                            std::uint32_t* verified) {
    if (verified)
        *verified = 0;
    if (!g_QSPIFlashAvailable)
        return static_cast<std::int32_t>(kFailed);
    if (offset < 0 || length < 0 || (length > 0 && !data))
        return static_cast<std::int32_t>(kWrongSelector);
    return partitionWrite(currentPartition, static_cast<std::uint32_t>(offset), data,
                          static_cast<std::uint32_t>(length), verified);
}

// The user file is the only selector that can be opened or deleted; any other becomes kNoFile.
std::uint32_t ConvertedSelector(std::uint32_t selector) {
    return selector == kUserFile ? kUserFile : kNoFile;
}
std::uint32_t GetFileOperationStatus(void) {
    return operationStatus;
}
std::uint32_t GetLastFileSize(void) {
    return lastFileSize;
}

std::uint32_t WriteUserDataToFlash(const std::uint8_t* data, std::uint32_t length) {
    const FlashPartitionDescriptor& p = partition(part::kUserData);
    // The length word comes first, so the data get four bytes less than the partition holds.
    if (!g_QSPIFlashAvailable || !data || std::uint64_t{length} + kLengthBytes > p.size) {
        FW_DBG(fw::dbg::kFlow,
               "%s[%d]\tWon't write kzUserData. The kzUserData size (0x%04lX) is larger than the capacity of "
               "the "
               "FLASH partition (0x%04X)!\n\r\n",
               __func__, __LINE__, static_cast<unsigned long>(length), p.size);
        return kFailed;
    }
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t%s\n", __func__, __LINE__, "Erase the partition in FLASH...\n");
    std::uint32_t verified = 0;
    FlashBusy busy;
    // Erase, length word, data, each only if the step before succeeded. For 100 bytes the word 100
    // goes to offsets 0 to 3 and the data to 4 to 103.
    bool ok = fw::eraseFlashPartition(part::kUserData) == 0 &&
              partitionWrite(part::kUserData, 0, reinterpret_cast<const std::uint8_t*>(&length), kLengthBytes,
                             &verified) == 0 &&
              partitionWrite(part::kUserData, kLengthBytes, data, length, &verified) == 0;
    return ok ? 0 : kFailed;
}

std::uint32_t ReadUserDataFromFlash(std::uint8_t* buffer, std::uint32_t length) {
    const FlashPartitionDescriptor& p = partition(part::kUserData);
    if (!buffer)
        return kFailed;
    // Only a warning: the request goes on, and partitionRead refuses it at the end if the stored
    // length matched.
    if (std::uint64_t{length} + kLengthBytes > p.size)
        FW_DBG(fw::dbg::kFlow,
               "%s[%d]\tWARNING! Won't read all the kzUserData. The kzUserData size (0x%04lX) is larger than "
               "the "
               "capacity of the FLASH partition (0x%04X)!\n\n",
               __func__, __LINE__, static_cast<unsigned long>(length), p.size);
    bool readable = false;
    const std::uint32_t stored = storedLength(part::kUserData, &readable);
    // An unreadable length, which includes an unavailable FLASH, counts as no data: the buffer is
    // zeroed and the call succeeds.
    if (!readable) {
        FW_DBG(fw::dbg::kFlow, "Cannot read the length of the stored data! Clearing kzUserData.\n");
        std::memset(buffer, 0, length);
        return 0;
    }
    // An erased FLASH reads as all ones, so this word means that nothing was stored since the last
    // erase. The caller gets zeros and success.
    if (stored == kNeverStored) {
        FW_DBG(fw::dbg::kFlow, "kzUserData never stored - just clear it.\n");
        std::memset(buffer, 0, length);
        return 0;
    }
    // Data of another size, such as 96 stored bytes when 100 are asked for, are not read in part:
    // the call fails and the buffer keeps its contents.
    if (stored != length) {
        FW_DBG(fw::dbg::kFlow,
               "%s[%d]\tWon't read kzUserData. The length stored in FLASH (0x%04X) is incorrect (should be: "
               "0x%04lX)!\n\r\n",
               __func__, __LINE__, stored, static_cast<unsigned long>(length));
        return kFailed;
    }
    return partitionRead(part::kUserData, kLengthBytes, buffer, length) == 0 ? 0 : kFailed;
}

// User sets have no length word: the data start at offset 0 and may fill the whole partition.
std::uint32_t WriteUserSetsToFlash(const std::uint8_t* data, std::uint32_t length) {
    const FlashPartitionDescriptor& p = partition(part::kUserSets);
    if (!g_QSPIFlashAvailable || !data || length > p.size) {
        FW_DBG(fw::dbg::kFlow,
               "%s[%d]\tWon't write UserSets. The UserSet size (0x%04lX) is larger than the capacity of the "
               "FLASH "
               "partition (0x%04X)!\n\r\n",
               __func__, __LINE__, static_cast<unsigned long>(length), p.size);
        return kFailed;
    }
    std::uint32_t verified = 0;
    FlashBusy busy;
    std::int32_t status = fw::eraseFlashPartition(part::kUserSets);
    if (status == 0)
        status = partitionWrite(part::kUserSets, 0, data, length, &verified);
    // Positive codes are passed on. A negative value is a count from the verification, for
    // instance -512, and becomes kFailed so that it is not returned as a huge unsigned number.
    return status == 0 ? 0 : status > 0 ? static_cast<std::uint32_t>(status) : kFailed;
}

std::uint32_t ReadUserSetsFromFlash(std::uint8_t* buffer, std::uint32_t length) {
    const FlashPartitionDescriptor& p = partition(part::kUserSets);
    if (!g_QSPIFlashAvailable || !buffer)
        return kFailed;
    if (length > p.size) {
        FW_DBG(
            fw::dbg::kFlow,
            "%s[%d]\tWARNING! Won't read all the UserSet data. The UserSet size (0x%04lX) is larger than the "
            "capacity of the FLASH partition (0x%04X)!\n\n",
            __func__, __LINE__, static_cast<unsigned long>(length), p.size);
        // The read is cut to the partition and can still return 0; the buffer beyond the
        // partition's size is then left untouched.
        length = p.size;
    }
    const std::int32_t status = partitionRead(part::kUserSets, 0, buffer, length);
    return static_cast<std::uint32_t>(status);
}

std::uint32_t EraseUserSetsInFlash(void) {
    return fw::eraseFlashPartition(part::kUserSets) == 0 ? 0 : kFailed;
}

std::int32_t FileManagerRegister(void) {
    // The results are combined with OR, so the sum is 0 only if both registrations returned 0; the
    // second is made even if the first fails.
    std::int32_t result = DM_RegisterInitializeFunction("FileManager", FileManagerInitialize);
    result |= DM_RegisterUpdateFunction("FileManager", FileManagerUpdate);
    return result;
}
