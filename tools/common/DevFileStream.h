#pragma once
// An output stream over a file of a GenICam device, written through the device's file-access features.
//
// Bytes collect in a put area of the device's transfer capacity; each flush moves them to the device in
// chunks at the file offset, which grows by what the device reports written and survives a reopen. A failing
// device call raises from the buffer (the stream catches it and goes bad); the buffer's destructor closes and
// swallows. One thread at a time: the buffer holds no lock (a close may run on another thread after writing).
#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "tools/common/Device.h"
#include "tools/common/GenICamFeatures.h"

namespace kzKESTO::acquire::GenICam {

class ODevFileStreamBuf : public std::streambuf {
public:
    ODevFileStreamBuf() = default;
    ODevFileStreamBuf(const ODevFileStreamBuf&) = delete;
    ODevFileStreamBuf& operator=(const ODevFileStreamBuf&) = delete;
    ~ODevFileStreamBuf() override;

    // Binds the file access of the device's setting "Base" and opens the file: writing for out or trunc,
    // else reading for in. None when a feature is missing or the device refuses the open.
    ODevFileStreamBuf* open(Device* device, const std::string& fileName, std::ios_base::openmode mode);
    // Flushes and closes the device file, then drops the file access and the put area; none when the flush
    // or the close failed, or nothing was open.
    ODevFileStreamBuf* close();
    bool isOpen() const { return fileAccess_ != nullptr; }
    int64_t fileOffset() const { return fileOffset_; }

    // Moves the put area to the device file and empties it; 0 when every pending byte was written, else -1.
    int flushPending();
    // Writes count bytes at offset in chunks of the transfer capacity; the bytes the device reports written.
    int64_t writeDeviceFile(const char* data, int64_t offset, int64_t count, const std::string& fileName);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize count) override;
    int sync() override;

private:
    bool bindFileAccessFeatures(Device* device, const std::string& settingName);
    bool openDeviceFile(const std::string& fileName, std::ios_base::openmode mode);
    size_t transferBufferSize(const std::string& fileName, std::ios_base::openmode mode);
    bool closeDeviceFile(const std::string& fileName);
    void release();

    std::unique_ptr<char[]> buffer_;
    // Copied: a close may run after the caller's text is gone.
    std::string fileName_;
    std::unique_ptr<FileAccessFeatures> fileAccess_;
    int64_t fileOffset_ = 0;
};

// Starts good with an empty exception mask and a buffer that is not open.
class ODevFileStreamBase : public std::ostream {
public:
    ODevFileStreamBase() : std::ostream(nullptr) { std::ostream::rdbuf(&buffer_); }
    // Fails the stream when the buffer does not open.
    void open(Device* device, const std::string& fileName,
              std::ios_base::openmode mode = std::ios_base::out | std::ios_base::trunc);
    // Fails the stream when the buffer's close fails.
    void close();
    ODevFileStreamBuf* rdbuf() { return &buffer_; }

private:
    ODevFileStreamBuf buffer_;
};

}  // namespace kzKESTO::acquire::GenICam
