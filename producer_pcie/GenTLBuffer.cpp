/*
 * Keeps the memory of one stream buffer together with the facts of its last acquisition, and
 * answers consumer queries about both. Port reads and writes go to that memory when the address
 * lies in the data window, and to the base port class otherwise. The engine fills the fields
 * through setters after ResetForReuse, and the info queries then read them, refusing values that
 * the state bits or the payload type do not back. Type and value come from parallel switches that
 * must agree on each command. Chunk descriptors are parsed from the memory on demand and kept
 * until the next reset or parse.
 */
#include "producer_pcie/GenTLBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "foundation/StringHelpers.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {

// Subtracting 1 flips the lowest set bit and all bits below it, so the AND is 0 when only one bit
// was set: 64 & 63 is 0, while 48 & 47 is 32. Zero would pass that test and is excluded
// separately.
bool isPowerOfTwo(uint64_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// Copies bytewise, so the record needs no 8-byte alignment; the value keeps the host's byte order.
void put64(uint8_t* record, size_t offset, uint64_t value) {
    std::memcpy(record + offset, &value, sizeof value);
}

const char* payloadTypeName(uint32_t type) {
    return payloadTypeInfoIdName(static_cast<int32_t>(type));
}

}  // namespace

// With caller memory the alignment is only stored: it is neither validated nor applied, and base_
// is the pointer as given. The size goes into registers_[1], which size() reads back, so the
// register and the bounds checks share one value.
GenTLBuffer::GenTLBuffer(void* memory, uint64_t size, void* userPointer, uint64_t timestampFrequency,
                         LogMsgWriter* log, uint64_t alignment)
    : TransportLayerLibInternalPort(portTypeBuffer, nullptr, PortKind::buffer),
      registers_{8, size, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(userPointer))},
      alignment_(alignment),
      base_(static_cast<uint8_t*>(memory)),
      timestampFrequency_(timestampFrequency),
      log_(log) {
    if (memory == nullptr) {
        // Checked before the allocation, so that a refused alignment leaves nothing behind.
        if (!isPowerOfTwo(alignment)) {
            throw std::invalid_argument("align: Invalid alignment");
        }
        // The extra alignment - 1 bytes guarantee that size bytes remain after the base is rounded
        // up, wherever the allocation starts. make_unique also zeroes the array.
        allocation_ = std::make_unique<uint8_t[]>(size + alignment - 1);
        const uintptr_t raw = reinterpret_cast<uintptr_t>(allocation_.get());
        // Rounds up to the next multiple of the alignment. With alignment 64 and a raw address of
        // 0x1010, 0x104F with its low six bits cleared gives 0x1040, which uses 48 of the 63 spare
        // bytes. The mask works only for a power of two.
        base_ = reinterpret_cast<uint8_t*>((raw + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1));
    }
}

// Frees only allocation_, which is set when the buffer allocated for itself; memory passed in by
// the caller stays the caller's.
GenTLBuffer::~GenTLBuffer() = default;

// The ID is built from the object's address, so it differs between buffers that exist at the same
// time but may recur after one is destroyed.
std::string GenTLBuffer::GetPortID() {
    return formatString("Buffer_%p", static_cast<void*>(this));
}

// The returned pointer is the start of the window, not the addressed byte; the caller adds the
// offset. That offset is not compared with the size here. writable may be null, size and offset
// may not.
uint8_t* GenTLBuffer::GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                                        uint64_t* offset) {
    if (address >= bufferDataBaseAddress) {
        if (writable != nullptr)
            *writable = 1;
        *size = this->size();
        *offset = address - bufferDataBaseAddress;
        return base_;
    }
    // The registers are read-only and span 24 bytes: address 8 is the buffer size and address 16
    // the user pointer.
    if (writable != nullptr)
        *writable = 0;
    *size = sizeof registers_;
    *offset = address;
    return reinterpret_cast<uint8_t*>(registers_);
}

// How many of the requested bytes the memory holds at a data-window address; refuses one past the memory.
size_t GenTLBuffer::DataTransferSize(uint64_t address, size_t requested) {
    // Callers must already have checked that the address is in the data window, or this
    // subtraction would wrap. The test that follows likewise keeps size() - offset from wrapping.
    // For a 4096-byte buffer, 512 bytes requested at 0x80000F00 have offset 3840 and yield 256.
    const uint64_t offset = address - bufferDataBaseAddress;
    if (offset >= size()) {
        throw ETLInvalidAddress(
            formatString("Invalid address(0x%x) for this port", static_cast<unsigned>(address)));
    }
    return static_cast<size_t>(std::min<uint64_t>(requested, size() - offset));
}

// The data window ends at 0xFFFFFFFF, so at most the first 2 GiB of the memory can be reached
// through the port. A request that runs past the memory still copies the part that fits and stores
// its length in piSize before it throws, so the caller gets both data and an error. An address
// wholly past the memory throws with nothing copied and piSize unchanged.
void GenTLBuffer::Read(uint64_t address, void* pBuffer, size_t* piSize) {
    if (address < bufferDataBaseAddress || address > 0xFFFFFFFFull) {
        TransportLayerLibInternalPort::Read(address, pBuffer, piSize);
        return;
    }
    const size_t requested = *piSize;
    const size_t n = DataTransferSize(address, requested);
    std::memcpy(pBuffer, base_ + (address - bufferDataBaseAddress), n);
    if (n < requested) {
        *piSize = n;
        throw ETLInvalidAddress(formatString(
            "Too much data requested (wanted: %d, possible at address 0x%llx: %d)",
            static_cast<int>(requested), static_cast<unsigned long long>(address), static_cast<int>(n)));
    }
}

// Mirrors Read, including the partial transfer: the bytes that fit are already in the buffer when
// the exception leaves. The after argument matters only for register writes, since the data window
// does not touch it.
void GenTLBuffer::Write(uint64_t address, const void* pBuffer, size_t* piSize, AfterWrite& after) {
    if (address < bufferDataBaseAddress || address > 0xFFFFFFFFull) {
        TransportLayerLibInternalPort::Write(address, pBuffer, piSize, after);
        return;
    }
    const size_t requested = *piSize;
    const size_t n = DataTransferSize(address, requested);
    std::memcpy(base_ + (address - bufferDataBaseAddress), pBuffer, n);
    if (n < requested) {
        *piSize = n;
        throw ETLInvalidAddress(formatString(
            "Attempt to write too much data (attempted: %d, possible at address 0x%llx: %d",
            static_cast<int>(requested), static_cast<unsigned long long>(address), static_cast<int>(n)));
    }
}

// Keeps sizeFilled_ at or below size(), so a consumer that trusts the filled size stays within the
// memory. An excess is clipped and not thrown; it is logged only if a log was given.
void GenTLBuffer::SetSizeFilled(uint64_t size) {
    if (size > this->size()) {
        if (log_ != nullptr) {
            log_->logError(
                "%s(%d): The buffer size filled(%zu) seems to be larger than the actual buffer "
                "size(%lld). Clipping to the actual buffer size.\n",
                "kz::GenTLBuffer::SetSizeFilled", 872, static_cast<size_t>(size),
                static_cast<long long>(this->size()));
        }
        size = this->size();
    }
    sizeFilled_ = size;
}

void GenTLBuffer::SetImageGeometry(uint64_t x, uint64_t y, uint64_t width, uint64_t height) {
    xOffset_ = x;
    yOffset_ = y;
    width_ = width;
    height_ = height;
}

bool GenTLBuffer::SetStateBits(bool set, uint32_t mask) {
    // Must be read before the bits are cleared. It reports any overlap, not the whole mask: state
    // 0x9 with mask 0x3 gives true.
    const bool was = (state_ & mask) != 0;
    state_ &= ~mask;
    if (set)
        state_ |= mask;
    return was;
}

bool GenTLBuffer::IncrementQueueCount() {
    CLockGuard guard(bufferLock_);
    // Refuses at the maximum, because a wrap to 0 would make a queued buffer look unqueued. The
    // caller learns of it only through the false result.
    if (queueCount_ == 0xFFFFFFFFu)
        return false;
    ++queueCount_;
    return true;
}

bool GenTLBuffer::DecrementQueueCount() {
    CLockGuard guard(bufferLock_);
    // Without this test an unmatched decrement would wrap to 4294967295.
    if (queueCount_ == 0)
        return false;
    --queueCount_;
    return true;
}

uint32_t GenTLBuffer::queueCount() {
    CLockGuard guard(bufferLock_);
    return queueCount_;
}

// The payload type, expected packet count, pixel endianness, queue flags, queue count and memory
// contents survive this reset. Clearing chunks_ is essential, since GetChunkData parses only when
// the list is empty and would otherwise return the descriptors of the previous image. A state of 0
// makes CheckFilled refuse.
void GenTLBuffer::ResetForReuse() {
    parts_.clear();
    chunks_.clear();
    height_ = width_ = xOffset_ = yOffset_ = 0;
    frameID_ = sizeFilled_ = dataSize_ = recoveredPackets_ = resendsIssued_ = 0;
    xPadding_ = yPadding_ = reserved_ = 0;
    chunkPayloadSize_ = chunkLayoutID_ = timestamp_ = 0;
    state_ = 0;
    receivedPackets_ = 0;
    pixelFormat_ = mono8PixelFormat;
}

// The base reset must run first, because it zeroes the state and would wipe the imagePresent bit.
// With that bit set the state is no longer 0, so CheckFilled passes from here on, before any image
// has arrived. One packet is expected and none received, so command 1001 reports 1 missing until
// the received count is set.
void GenTLBufferPCIE::ResetForReuse() {
    GenTLBuffer::ResetForReuse();
    setPayloadType(PAYLOAD_TYPE_IMAGE);
    SetStateBits(true, bufstate::imagePresent);
    setExpectedPackets(1);
}

// With a chunk payload the last entry of parts_ is left out of the count, so 3 entries give 2 and
// index 2 is refused by PartInfoQuery.
uint32_t GenTLBuffer::GetNumParts() {
    if (payloadType_ != PAYLOAD_TYPE_MULTI_PART) {
        throw ETLNoData("This buffer does not contain any parts!");
    }
    const size_t n = parts_.size();
    // Never below 0: a chunk payload without parts leaves no part to discount.
    return static_cast<uint32_t>(chunkPayloadSize_ > 0 && n > 0 ? n - 1 : n);
}

// Declared noreturn, which lets the default branches of the value-returning switches end in this
// call without a return.
void GenTLBuffer::RefuseUnknownCommand(int32_t cmd, const char* section) {
    throw ETLInvalidParameter(formatString("Invalid or unsupported iInfoCmd parameter(%d) in %s section",
                                           static_cast<int>(cmd), section));
}

// Any state bit counts as filled, even queued alone, so this rejects only a buffer whose state is
// entirely clear.
void GenTLBuffer::CheckFilled(int32_t cmd) {
    if (state_ == 0) {
        throw ETLResourceOrDataNotAvailable(formatString(
            "Information '%s' is currently not available for this buffer", bufferInfoCmdName(cmd)));
    }
}

void GenTLBuffer::CheckImage(int32_t cmd) {
    if ((state_ & bufstate::imagePresent) == 0) {
        throw ETLResourceOrDataNotAvailable(
            formatString("'%s' is not available for this buffer(payload type: %s)", bufferInfoCmdName(cmd),
                         payloadTypeName(payloadType_)));
    }
}

// Decides by payload type and not by chunkPayloadSize_, so an image payload is refused here even
// when a chunk size has been set.
void GenTLBuffer::CheckChunk(int32_t cmd) {
    if (payloadType_ != PAYLOAD_TYPE_CHUNK_DATA && payloadType_ != PAYLOAD_TYPE_CHUNK_ONLY) {
        throw ETLResourceOrDataNotAvailable(
            formatString("'%s' is not available for this buffer(payload type: %s)", bufferInfoCmdName(cmd),
                         payloadTypeName(payloadType_)));
    }
}

// Each type must match the copy helper that GetInfo uses for the same command, or callers would
// size and read the value wrongly. Pointers are copied as size_t, which has their width on the
// host. Some commands, such as the file name, have a type here although GetInfo refuses their
// value.
INFO_DATATYPE GenTLBuffer::GetInfoType(int32_t cmd) {
    switch (cmd) {
        case BUFFER_INFO_BASE:
        case BUFFER_INFO_USER_PTR:
            return INFO_DATATYPE_PTR;
        case BUFFER_INFO_SIZE:
        case BUFFER_INFO_SIZE_FILLED:
        case BUFFER_INFO_WIDTH:
        case BUFFER_INFO_HEIGHT:
        case BUFFER_INFO_XOFFSET:
        case BUFFER_INFO_YOFFSET:
        case BUFFER_INFO_XPADDING:
        case BUFFER_INFO_YPADDING:
        case BUFFER_INFO_IMAGEOFFSET:
        case BUFFER_INFO_PAYLOADTYPE:
        case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
        case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
        case BUFFER_INFO_DATA_SIZE:
            return INFO_DATATYPE_SIZET;
        case BUFFER_INFO_TIMESTAMP:
        case BUFFER_INFO_FRAMEID:
        case BUFFER_INFO_PIXELFORMAT:
        case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
        case BUFFER_INFO_CHUNKLAYOUTID:
        case BUFFER_INFO_TIMESTAMP_NS:
        case 1001:
        case 1002:
        case 1003:
            return INFO_DATATYPE_UINT64;
        case BUFFER_INFO_NEW_DATA:
        case BUFFER_INFO_IS_QUEUED:
        case BUFFER_INFO_IS_ACQUIRING:
        case BUFFER_INFO_IS_INCOMPLETE:
        case BUFFER_INFO_IMAGEPRESENT:
        case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
        case BUFFER_INFO_CONTAINS_CHUNKDATA:
        case BUFFER_INFO_IS_COMPOSITE:
        case 1004:
            return INFO_DATATYPE_BOOL8;
        case BUFFER_INFO_TLTYPE:
        case BUFFER_INFO_FILENAME:
            return INFO_DATATYPE_STRING;
        case BUFFER_INFO_PIXEL_ENDIANNESS:
            return INFO_DATATYPE_INT32;
        case 1000:
            return INFO_DATATYPE_BUFFER;
        default:
            RefuseUnknownCommand(cmd, "data type");
    }
}

// The record must hold bufferInfoFullSize bytes. Values sit at fixed offsets, flags as single
// bytes of 0 or 1 and numbers as 8 bytes; changing an offset changes what consumers of command
// 1000 read.
void GenTLBuffer::BuildFullRecord(uint8_t* record) {
    // Zeroing first gives the gaps between the fields, such as bytes 1 to 7 and 160 to 167, a
    // defined value instead of stack contents.
    std::memset(record, 0, bufferInfoFullSize);
    record[0] = (state_ & bufstate::incomplete) != 0;
    put64(record, 8, sizeFilled_);
    record[16] = (state_ & bufstate::flushed) != 0;
    record[17] = (state_ & bufstate::timedOut) != 0;
    put64(record, 24, frameID_);
    // The comparison stops the unsigned difference from wrapping: 10 expected and 7 received give
    // 3, while 1 expected and 2 received give 0.
    put64(record, 32, expectedPackets_ > receivedPackets_ ? expectedPackets_ - receivedPackets_ : 0);
    put64(record, 40, recoveredPackets_);
    put64(record, 48, resendsIssued_);
    put64(record, 56, reserved_);
    put64(record, 64, GetPixelFormatNamespace());
    put64(record, 72, pixelFormat_);
    put64(record, 80, timestamp_);
    // The casts sign-extend the 32-bit type, so 0xFFFFFFFF becomes 64 one bits and reads as -1 in
    // a signed field.
    put64(record, 88, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(payloadType_))));
    put64(record, 96, xOffset_);
    put64(record, 104, yOffset_);
    put64(record, 112, width_);
    put64(record, 120, height_);
    put64(record, 128, xPadding_);
    put64(record, 136, yPadding_);
    put64(record, 144, registers_[2]);
    put64(record, 152, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(base_)));
    record[168] = (state_ & bufstate::corrupt) != 0;
    put64(record, 176, chunkPayloadSize_);
    record[184] = (state_ & bufstate::badInfo) != 0;
    record[185] = chunkPayloadSize_ > 0;
    // Goes through the virtual getter, so a derived class can report a different figure here than
    // the raw sizeFilled_ at offset 8.
    put64(record, 192, GetSizeFilled());
    record[200] = (state_ & bufstate::imagePresent) != 0;
    put64(record, 208, chunkLayoutID_);
    record[216] = (state_ & 0x10) != 0;
}

// piSize must not be null; InfoQuery ensures that. Memory facts, queue and acquiring flags, the
// filled size and commands from 1000 up are answered in any state, whereas most acquisition facts
// first pass CheckFilled.
void GenTLBuffer::GetInfo(int32_t cmd, void* pBuffer, size_t* piSize) {
    const auto bit = [&](uint32_t mask) { CopyOutBool8((state_ & mask) != 0, pBuffer, piSize); };
    const auto filledSizeT = [&](uint64_t value) {
        CheckFilled(cmd);
        CopyOutSizeT(value, pBuffer, piSize);
    };
    const auto imageSizeT = [&](uint64_t value) {
        // The order decides the message: a buffer with a clear state is reported as currently
        // unavailable, and only a filled one without an image is blamed on its payload type.
        CheckFilled(cmd);
        CheckImage(cmd);
        CopyOutSizeT(value, pBuffer, piSize);
    };
    switch (cmd) {
        case BUFFER_INFO_BASE:
            return CopyOutSizeT(reinterpret_cast<uintptr_t>(base_), pBuffer, piSize);
        case BUFFER_INFO_SIZE:
            return CopyOutSizeT(size(), pBuffer, piSize);
        case BUFFER_INFO_USER_PTR:
            return CopyOutSizeT(registers_[2], pBuffer, piSize);
        case BUFFER_INFO_TIMESTAMP:
            CheckFilled(cmd);
            return CopyOutUInt64(timestamp_, pBuffer, piSize);
        case BUFFER_INFO_NEW_DATA:
            CheckFilled(cmd);
            return bit(bufstate::newData);
        case BUFFER_INFO_IS_QUEUED:
            return bit(bufstate::queued);
        case BUFFER_INFO_IS_ACQUIRING:
            return bit(bufstate::acquiring);
        case BUFFER_INFO_IS_INCOMPLETE:
            CheckFilled(cmd);
            return bit(bufstate::incomplete);
        case BUFFER_INFO_TLTYPE:
            return CopyOutString(GetTLType(), pBuffer, piSize);
        case BUFFER_INFO_SIZE_FILLED:
            return CopyOutSizeT(sizeFilled_, pBuffer, piSize);
        case BUFFER_INFO_WIDTH:
            return imageSizeT(width_);
        case BUFFER_INFO_HEIGHT:
        case BUFFER_INFO_DELIVERED_IMAGEHEIGHT:
            return imageSizeT(height_);
        case BUFFER_INFO_XOFFSET:
            return imageSizeT(xOffset_);
        case BUFFER_INFO_YOFFSET:
            return imageSizeT(yOffset_);
        case BUFFER_INFO_XPADDING:
            return imageSizeT(xPadding_);
        case BUFFER_INFO_YPADDING:
            return imageSizeT(yPadding_);
        case BUFFER_INFO_FRAMEID:
            CheckFilled(cmd);
            return CopyOutUInt64(frameID_, pBuffer, piSize);
        case BUFFER_INFO_IMAGEPRESENT:
            CheckFilled(cmd);
            // For other payload types the question is refused rather than answered with false.
            if (payloadType_ != PAYLOAD_TYPE_IMAGE && payloadType_ != PAYLOAD_TYPE_CHUNK_DATA &&
                payloadType_ != PAYLOAD_TYPE_CHUNK_ONLY) {
                throw ETLResourceOrDataNotAvailable(
                    formatString("'%s' is not available for this buffer(payload type: %s)",
                                 bufferInfoCmdName(cmd), payloadTypeName(payloadType_)));
            }
            return bit(bufstate::imagePresent);
        case BUFFER_INFO_IMAGEOFFSET:
            CheckFilled(cmd);
            if ((state_ & bufstate::imagePresent) == 0) {
                throw ETLResourceOrDataNotAvailable(
                    formatString("BUFFER_INFO_IMAGEOFFSET not available for this buffer(payload type: %s)",
                                 payloadTypeName(payloadType_)));
            }
            // The image starts at the base of the memory, so the offset is constantly 0.
            return CopyOutSizeT(0, pBuffer, piSize);
        case BUFFER_INFO_PAYLOADTYPE:
            return filledSizeT(payloadType_);
        case BUFFER_INFO_PIXELFORMAT:
            CheckFilled(cmd);
            CheckImage(cmd);
            return CopyOutUInt64(pixelFormat_, pBuffer, piSize);
        case BUFFER_INFO_PIXELFORMAT_NAMESPACE:
            CheckFilled(cmd);
            return CopyOutUInt64(GetPixelFormatNamespace(), pBuffer, piSize);
        case BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE:
            CheckFilled(cmd);
            CheckChunk(cmd);
            return CopyOutSizeT(chunkPayloadSize_, pBuffer, piSize);
        case BUFFER_INFO_CHUNKLAYOUTID:
            CheckFilled(cmd);
            CheckChunk(cmd);
            return CopyOutUInt64(chunkLayoutID_, pBuffer, piSize);
        case BUFFER_INFO_FILENAME:
            CheckFilled(cmd);
            throw ETLNotImplemented(formatString("'%s' not implemented", bufferInfoCmdName(cmd)));
        case BUFFER_INFO_PIXEL_ENDIANNESS:
            CheckFilled(cmd);
            return CopyOutInt32(static_cast<int32_t>(pixelEndianness_), pBuffer, piSize);
        case BUFFER_INFO_DATA_SIZE:
            return filledSizeT(dataSize_);
        case BUFFER_INFO_TIMESTAMP_NS: {
            CheckFilled(cmd);
            if (timestampFrequency_ == 0) {
                throw ETLResourceOrDataNotAvailable(formatString(
                    "Information '%s' is currently not available for this buffer", bufferInfoCmdName(cmd)));
            }
            // The frequency is in ticks per second, and the check above prevents a division by 0.
            // At 125000000 the factor is 0.125, so a timestamp of 1000 ticks becomes 8000 ns. The
            // calculation is in double, so tick counts above 2^53 lose their lowest digits.
            const double ticksPerNs = static_cast<double>(timestampFrequency_) / 1000000000.0;
            return CopyOutUInt64(static_cast<uint64_t>(static_cast<double>(timestamp_) / ticksPerNs), pBuffer,
                                 piSize);
        }
        case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
            return bit(bufstate::dataLargerThanBuffer);
        case BUFFER_INFO_CONTAINS_CHUNKDATA:
            CheckFilled(cmd);
            return CopyOutBool8(chunkPayloadSize_ > 0, pBuffer, piSize);
        case BUFFER_INFO_IS_COMPOSITE:
            throw ETLNotImplemented(formatString("'%s' not implemented", bufferInfoCmdName(cmd)));
        case 1000: {
            // A null pointer or zero size only asks for the length. A shorter buffer receives the
            // leading bytes without an error, and piSize then reports the full 224, so the caller
            // must compare it with its own capacity to notice the cut.
            if (pBuffer != nullptr && *piSize > 0) {
                uint8_t record[bufferInfoFullSize];
                BuildFullRecord(record);
                std::memcpy(pBuffer, record, std::min(*piSize, bufferInfoFullSize));
            }
            *piSize = bufferInfoFullSize;
            return;
        }
        case 1001:
            return CopyOutUInt64(
                expectedPackets_ > receivedPackets_ ? expectedPackets_ - receivedPackets_ : 0, pBuffer,
                piSize);
        case 1002:
            return CopyOutUInt64(recoveredPackets_, pBuffer, piSize);
        case 1003:
            return CopyOutUInt64(resendsIssued_, pBuffer, piSize);
        case 1004:
            return bit(bufstate::corrupt);
        default:
            RefuseUnknownCommand(cmd, "value");
    }
}

// Either half may be skipped with a null pointer. The type is stored first, so it is already set
// when GetInfo throws because the value is unavailable.
void GenTLBuffer::InfoQuery(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    if (piType != nullptr)
        *piType = GetInfoType(cmd);
    if (piSize != nullptr)
        GetInfo(cmd, pBuffer, piSize);
}

INFO_DATATYPE GenTLBuffer::GetPartInfoType(uint32_t, int32_t cmd) {
    switch (cmd) {
        case 0:
            return INFO_DATATYPE_PTR;
        case 1:
        case 2:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 11:
            return INFO_DATATYPE_SIZET;
        case 3:
        case 4:
        case 10:
        case 12:
        case 13:
            return INFO_DATATYPE_UINT64;
        case 1000:
            return INFO_DATATYPE_BUFFER;
        default:
            RefuseUnknownCommand(cmd, "data type");
    }
}

void GenTLBuffer::GetPartInfo(uint32_t part, int32_t cmd, void* pBuffer, size_t* piSize) {
    // at() throws std::out_of_range for a bad index. PartInfoQuery has checked the index against
    // the smaller visible count before it calls here.
    const std::array<uint64_t, 14>& words = parts_.at(part);
    if (cmd == 1000) {
        if (pBuffer != nullptr && *piSize > 0)
            std::memcpy(pBuffer, words.data(), std::min(*piSize, bufferPartRecordSize));
        *piSize = bufferPartRecordSize;
        return;
    }
    // The command is used directly as an index into the 14 words, so this range check must precede
    // the access.
    if (cmd < 0 || cmd > 13)
        RefuseUnknownCommand(cmd, "value");
    const uint64_t value = words[static_cast<size_t>(cmd)];
    // In this word 255 marks an absent ID, as 65535 does in words 12 and 13, so the marker is
    // turned into an error and not handed out as a number.
    if (cmd == 10 && value == 255)
        throw ETLResourceOrDataNotAvailable(
            formatString("Buffer part %u does not specify a source ID", part));
    if (cmd == 12 && value == 65535)
        throw ETLResourceOrDataNotAvailable(
            formatString("Buffer part %u does not specify a region ID", part));
    if (cmd == 13 && value == 65535)
        throw ETLResourceOrDataNotAvailable(
            formatString("Buffer part %u does not specify a purpose ID", part));
    // Asking GetPartInfoType keeps the copied width in step with the reported type, including an
    // override in a derived class. The pointer of command 0 takes the size_t branch.
    if (GetPartInfoType(part, cmd) == INFO_DATATYPE_UINT64)
        CopyOutUInt64(value, pBuffer, piSize);
    else
        CopyOutSizeT(value, pBuffer, piSize);
}

void GenTLBuffer::PartInfoQuery(uint32_t part, int32_t cmd, INFO_DATATYPE* piType, void* pBuffer,
                                size_t* piSize) {
    const uint32_t count = GetNumParts();
    // Also protects the message below, where count - 1 would wrap for a count of 0.
    if (count == 0)
        throw ETLNoData("This buffer does not contain any parts!");
    if (part >= count) {
        throw ETLInvalidIndex(
            formatString("Part index(%u) is greater than the maximum allowed(%u)!", part, count - 1));
    }
    if (piType != nullptr)
        *piType = GetPartInfoType(part, cmd);
    if (piSize != nullptr)
        GetPartInfo(part, cmd, pBuffer, piSize);
}

INFO_DATATYPE GenTLBuffer::GetSegmentInfoType(int32_t cmd) {
    switch (cmd) {
        case 0:
            return INFO_DATATYPE_PTR;
        case 1:
        case 3:
        case 4:
            return INFO_DATATYPE_SIZET;
        case 2:
            return INFO_DATATYPE_BOOL8;
        default:
            throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in type section",
                                                   static_cast<int>(cmd), segmentInfoCmdName(cmd)));
    }
}

// Throws for every command: the known ones, 0 to 4, as not implemented, and the rest as invalid.
// The range test guards the index into the five texts.
void GenTLBuffer::GetSegmentInfo(int32_t cmd, void*, size_t*) {
    static const char* const refusals[] = {
        "GetSegmentMemory currently is not supported", "GetSegmentSize currently is not supported",
        "GetSegmentFlags currently is not supported", "GetSegmentSizeFilled currently is not supported",
        "GetSegmentDataSize currently is not supported"};
    if (cmd >= 0 && cmd <= 4)
        throw ETLNotImplemented(refusals[cmd]);
    throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in value section",
                                           static_cast<int>(cmd), segmentInfoCmdName(cmd)));
}

void GenTLBuffer::SegmentInfoQuery(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    // Must come first, since the next line writes through piType without a test of its own. The
    // type is stored even though the value call then throws.
    CheckInfoPointers(piType, piSize);
    *piType = GetSegmentInfoType(cmd);
    GetSegmentInfo(cmd, pBuffer, piSize);
}

// Chunks lie back to back from the base, each chunk's data followed by its 8-byte tag, so the payload is
// read from its end.
void GenTLBuffer::ParseChunks() {
    // Each failure path also leaves the list empty, so a later GetChunkData parses again instead
    // of returning a partial result.
    chunks_.clear();
    if (size() < 8) {
        throw ETLParsingChunkData(
            formatString("Parsing of the chunks in the buffer failed(buffer to small to hold even a single "
                         "chunk tag(%lld bytes))",
                         static_cast<long long>(size())));
    }
    // The walk starts at the end of the reported payload, so a payload larger than the memory
    // would make the first tag read fall outside it.
    if (size() < chunkPayloadSize_) {
        throw ETLParsingChunkData(
            formatString("Parsing of the chunks in the buffer failed(buffer to small(%lld "
                         "bytes) to hold the reported chunk payload size(%zu bytes)",
                         static_cast<long long>(size()), static_cast<size_t>(chunkPayloadSize_)));
    }
    // For a payload of 40, the tag at 32 with length 16 gives data at offset 16 and moves the end
    // to 16. The tag at 8 with length 8 then gives data at offset 0 and end 0, which finishes the
    // parse.
    uint64_t end = chunkPayloadSize_;  // offset from the base
    while (end > 8) {
        uint8_t tag[8];
        // The tag is converted in a local copy, so the buffer contents stay unchanged and can be
        // parsed again. The PCIe buffer's conversion does nothing, so its tags are read in host
        // order.
        std::memcpy(tag, base_ + end - 8, sizeof tag);
        ConvertChunkTag(tag);
        uint32_t id = 0;
        uint32_t length = 0;
        std::memcpy(&id, tag, 4);
        std::memcpy(&length, tag + 4, 4);
        // Widened to 64 bits because a length of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and
        // pass the test. Passing it guarantees that the offset computed below is not negative.
        if (uint64_t{length} + 8 > end) {
            const size_t found = chunks_.size();
            chunks_.clear();
            throw ETLParsingChunkData(
                formatString("Parsing of the chunks in the buffer failed(would need to jump "
                             "before the start of the payload buffer for the next chunk %u)",
                             static_cast<unsigned>(found)));
        }
        // Descriptors are added from the end of the payload, so the last chunk in memory comes
        // first in the list.
        chunks_.push_back(SINGLE_CHUNK_DATA{id, static_cast<ptrdiff_t>(end - length - 8), length});
        end -= uint64_t{length} + 8;
        if (end == 0)
            return;
    }
    // Reached when 1 to 8 bytes are left over, or when the payload was no longer than 8 from the
    // start. Success requires the chunks to fill the payload exactly.
    const size_t found = chunks_.size();
    chunks_.clear();
    throw ETLParsingChunkData(
        formatString("Parsing of the chunks in the buffer failed(would need to jump before "
                     "the start of the payload buffer for chunk %u)",
                     static_cast<unsigned>(found)));
}

void GenTLBuffer::GetChunkData(SINGLE_CHUNK_DATA* chunks, size_t* piNumChunks) {
    if (piNumChunks == nullptr)
        throw ETLInvalidParameter("Invalid piNumChunks parameter(NULL)");
    if (chunkPayloadSize_ == 0)
        throw ETLNoData("This buffer does not contain chunk data");
    // Parsing happens on the first request and later calls reuse the list. A new payload size
    // alone does not refresh it; that takes ResetForReuse or ParseChunks.
    if (chunks_.empty())
        ParseChunks();
    // The capacity must be saved before piNumChunks is overwritten with the count. The count is
    // stored in every case past this point, so a null array serves as a size query and a caller
    // whose array was too small knows how many entries to provide.
    const size_t capacity = *piNumChunks;
    *piNumChunks = chunks_.size();
    if (chunks == nullptr)
        return;
    if (chunks_.size() > capacity) {
        throw ETLBufferTooSmall(
            formatString("Not enough memory(%d chunk entries in this buffer, but only %d chunk structures to "
                         "copy data into)",
                         static_cast<int>(chunks_.size()), static_cast<int>(capacity)));
    }
    std::copy(chunks_.begin(), chunks_.end(), chunks);
}

}  // namespace kz
