/*
 * Writes a stream's bytes to a file on a GenICam device by driving the device's file-access
 * features: select the file and operation, execute, then read the status. Opening binds those
 * features, opens the device file and sizes the put area to one device transfer. Characters
 * collect there until it is full, synced or closed; flushPending then hands them to
 * writeDeviceFile and moves fileOffset_ on by what was accepted. Opening, writing and closing
 * share the same selectors, so each sets the file name and operation again before it executes.
 */
#include "tools/common/DevFileStream.h"

#include <algorithm>
#include <cstring>

namespace kzKESTO::acquire::GenICam {

namespace {

constexpr const char* kSuccess = "Success";
// The device takes transfers in whole 32-bit words.
constexpr size_t kTransferAlignment = 4;

// The entry that the open mode selects, for "FileOpenMode" and "FileOperationSelector" alike: out or trunc
// write, else in reads; none for any other mode.
const char* transferDirection(std::ios_base::openmode mode) {
    // Writing wins over reading: in|out gives "Write", and so does trunc alone, while app or ate
    // alone gives no entry and the open is refused.
    if ((mode & (std::ios_base::out | std::ios_base::trunc)) != 0)
        return "Write";
    if ((mode & std::ios_base::in) != 0)
        return "Read";
    return nullptr;
}

}  // namespace

ODevFileStreamBuf::~ODevFileStreamBuf() {
    // The streambuf base class flushes nothing when it is destroyed, so bytes still pending would
    // be lost without this close.
    try {
        close();
    } catch (...) {
        // A destructor has no one to tell; the stream's own close reports.
    }
}

bool ODevFileStreamBuf::bindFileAccessFeatures(Device* device, const std::string& settingName) {
    fileAccess_ = std::make_unique<FileAccessFeatures>(device, settingName);
    const FileAccessFeatures& f = *fileAccess_;
    // "FileSize" is not needed for writing.
    const ComponentAccess* const required[] = {
        &f.fileSelector,     &f.fileOperationSelector, &f.fileOperationExecute,
        &f.fileOpenMode,     &f.fileAccessBuffer,      &f.fileAccessOffset,
        &f.fileAccessLength, &f.fileOperationStatus,   &f.fileOperationResult};
    // A false answer leaves fileAccess_ set, which isOpen() would take for an open file; the
    // caller has to release() it, as open does.
    for (const ComponentAccess* feature : required) {
        if (!feature->isValid())
            return false;
    }
    return true;
}

bool ODevFileStreamBuf::openDeviceFile(const std::string& fileName, std::ios_base::openmode mode) {
    const FileAccessFeatures& f = *fileAccess_;
    if (!f.fileSelector.isValid())
        return false;
    f.fileSelector.writeS(fileName);
    const char* direction = transferDirection(mode);
    if (!direction)
        return false;
    // The mode has to be in place before the execute, which acts on what the selectors and the
    // mode hold at that moment.
    f.fileOpenMode.writeS(direction);
    f.fileOperationSelector.writeS("Open");
    f.fileOperationExecute.call();
    return f.fileOperationStatus.readS() == kSuccess;
}

size_t ODevFileStreamBuf::transferBufferSize(const std::string& fileName, std::ios_base::openmode mode) {
    const FileAccessFeatures& f = *fileAccess_;
    f.fileSelector.writeS(fileName);
    const char* direction = transferDirection(mode);
    if (!direction)
        return 0;
    // The operation is selected before the size is asked, so that the limit is the one for this
    // file and direction.
    f.fileOperationSelector.writeS(direction);
    return f.fileAccessBuffer.binaryDataBufferMaxSize();
}

bool ODevFileStreamBuf::closeDeviceFile(const std::string& fileName) {
    const FileAccessFeatures& f = *fileAccess_;
    f.fileSelector.writeS(fileName);
    f.fileOperationSelector.writeS("Close");
    f.fileOperationExecute.call();
    return f.fileOperationStatus.readS() == kSuccess;
}

ODevFileStreamBuf* ODevFileStreamBuf::open(Device* device, const std::string& fileName,
                                           std::ios_base::openmode mode) {
    release();
    try {
        if (!bindFileAccessFeatures(device, "Base") || !openDeviceFile(fileName, mode)) {
            release();
            return nullptr;
        }
        // Stored only once the device has accepted the open, because close() takes an empty name
        // to mean that there is no device file to close.
        fileName_ = fileName;
        const size_t capacity = transferBufferSize(fileName_, mode);
        buffer_ = std::make_unique<char[]>(capacity);
        setp(buffer_.get(), buffer_.get() + capacity);
    } catch (...) {
        release();
        throw;
    }
    return this;
}

ODevFileStreamBuf* ODevFileStreamBuf::close() {
    if (!fileAccess_ || fileName_.empty()) {
        release();
        return nullptr;
    }
    bool done = false;
    try {
        // The flush comes first, because its writes need the device file to be still open.
        const bool flushed = sync() == 0;
        // The device file is closed after a failed flush as well.
        done = closeDeviceFile(fileName_) && flushed;
    } catch (...) {
        release();
        throw;
    }
    release();
    return done ? this : nullptr;
}

void ODevFileStreamBuf::release() {
    fileAccess_.reset();
    buffer_.reset();
    fileName_.clear();
    // With null pointers the put area has no room, so a later byte ends up in overflow, which
    // refuses it without a buffer.
    setp(nullptr, nullptr);
}

int64_t ODevFileStreamBuf::writeDeviceFile(const char* data, int64_t offset, int64_t count,
                                           const std::string& fileName) {
    const FileAccessFeatures& f = *fileAccess_;
    f.fileSelector.writeS(fileName);
    f.fileOperationSelector.writeS("Write");
    const int64_t capacity = static_cast<int64_t>(f.fileAccessBuffer.binaryDataBufferMaxSize());
    if (count <= 0)
        return 0;
    int64_t done = 0;
    std::string chunk;
    for (;;) {
        // With a capacity of 4, 10 bytes go out as 4, 4 and 2. If the device reports only 3 for
        // the first chunk, with "Success", the second one starts at byte 3.
        const int64_t n = std::min(capacity, count - done);
        // The limit is read anew for each chunk. A start beyond it ends the write with the bytes
        // done so far, which flushPending then sees as a short write.
        if (offset + done > f.fileAccessOffset.read(plMaxValue))
            return done;
        f.fileAccessOffset.write(offset + done);
        f.fileAccessLength.write(n);
        // Rounds up to whole words: n = 5 gives (5 + 3) / 4 * 4 = 8, so three zero bytes follow
        // the data. FileAccessLength keeps the unpadded 5.
        const size_t padded =
            (static_cast<size_t>(n) + kTransferAlignment - 1) / kTransferAlignment * kTransferAlignment;
        chunk.assign(data + done, static_cast<size_t>(n));
        chunk.resize(padded, '\0');
        f.fileAccessBuffer.writeBinary(chunk);
        f.fileOperationExecute.call();
        const int64_t result = f.fileOperationResult.read();
        const std::string status = f.fileOperationStatus.readS();
        // A result outside 1..n is no progress the offset may follow (0 with "Success" would never end).
        if (result < 1 || result > n)
            return done;
        // Counted before the status is looked at, so bytes the device reports along with a failing
        // status still move the offset.
        done += result;
        if (status != kSuccess || done >= count)
            return done;
    }
}

int ODevFileStreamBuf::flushPending() {
    const int64_t pending = pptr() - pbase();
    // Syncing a buffer that is not open succeeds as long as nothing is pending.
    if (!fileAccess_)
        return pending == 0 ? 0 : -1;
    int64_t written = 0;
    try {
        written = writeDeviceFile(pbase(), fileOffset_, pending, fileName_);
    } catch (...) {
        // Dropped as after a short write, so that a close does not send them again.
        setp(pbase(), epptr());
        throw;
    }
    // The rest of a short write is dropped: with 8 bytes pending and 6 written, the offset grows
    // by 6, the put area is emptied and the answer is -1.
    fileOffset_ += written;
    setp(pbase(), epptr());
    return written == pending ? 0 : -1;
}

int ODevFileStreamBuf::sync() {
    return flushPending();
}

ODevFileStreamBuf::int_type ODevFileStreamBuf::overflow(int_type c) {
    if (flushPending() == -1)
        return traits_type::eof();
    // An eof argument asks for the flush alone; 0 differs from eof and so tells the caller that it
    // worked.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return 0;
    // The flush has just emptied the put area, so a lack of room here means a capacity of 0 or no
    // open file.
    if (!buffer_ || pptr() == epptr())
        return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return traits_type::to_int_type(traits_type::to_char_type(c));
}

std::streamsize ODevFileStreamBuf::xsputn(const char* s, std::streamsize count) {
    if (count < epptr() - pptr()) {
        std::memcpy(pptr(), s, static_cast<size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    // Whole runs into the put area, the byte after each full one through overflow, which writes the block.
    std::streamsize i = 0;
    // Example with 20 bytes and an empty area of 8: 8 are copied, byte 9 goes through overflow,
    // which writes the block first, 7 more fill the area, byte 17 goes the same way, and the last
    // 3 stay pending behind it.
    while (i < count) {
        const std::streamsize room = std::min<std::streamsize>(epptr() - pptr(), count - i);
        if (room > 0) {
            std::memcpy(pptr(), s + i, static_cast<size_t>(room));
            pbump(static_cast<int>(room));
            i += room;
        } else if (traits_type::eq_int_type(overflow(traits_type::to_int_type(s[i])), traits_type::eof())) {
            return i;
        } else {
            ++i;
        }
    }
    return count;
}

void ODevFileStreamBase::open(Device* device, const std::string& fileName, std::ios_base::openmode mode) {
    // A device error raised in the buffer passes straight to the caller here, as no ostream output
    // function stands between to turn it into badbit.
    if (!buffer_.open(device, fileName, mode))
        setstate(std::ios_base::failbit);
}

void ODevFileStreamBase::close() {
    if (!buffer_.close())
        setstate(std::ios_base::failbit);
}

}  // namespace kzKESTO::acquire::GenICam
