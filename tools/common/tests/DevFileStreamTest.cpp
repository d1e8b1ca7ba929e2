/*
 * Checks the output file stream that writes to a file on a GenICam device, mostly through the log
 * lines of the simulated device. A test opens a stream on a device chosen by serial, writes,
 * flushes or closes, and then compares the open, write, close and file lines with the expected
 * ones. The serial selects the behaviour: ORBA0001 takes whole chunks, others take part of a
 * chunk, refuse an open or a close, or vanish during a write. Stream state and file offset are
 * checked next to the log, since either can be wrong while the other is right.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "GenICamSession.h"
#include "tools/common/DevFileStream.h"

using namespace kzKESTO::acquire;
using namespace kzKESTO::acquire::GenICam;
using toolscommon_test::GenICamTest;

namespace {

constexpr const char* kFile = "DeviceFirmware";

// Byte i is i * 7 + 3 modulo 256, so the text starts 3, 10, 17 and byte 37 wraps to 6.
// Neighbouring bytes always differ, and the sequence repeats after 256 bytes.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

// The simulator's write line for a chunk the device took in full.
std::string chunk(long long offset, long long length, long long received, long long result,
                  const char* status = "Success") {
    // The length is what the device is told, received is the padded count it was sent, and the
    // number after the arrow is what it reports as taken. Six bytes give length 6, received 8 ->
    // 6.
    char line[160];
    std::snprintf(line, sizeof line, "%s offset %lld length %lld received %lld -> %lld %s", kFile, offset,
                  length, received, result, status);
    return line;
}

std::string fileLine(const std::string& bytes) {
    // Starting from 0 gives the ordinary CRC-32 of the bytes, printed with eight digits so that
    // leading zeros are kept.
    const uLong crc =
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    char line[96];
    std::snprintf(line, sizeof line, "%s size %zu crc %08lx", kFile, bytes.size(), crc);
    return line;
}

using Lines = std::vector<std::string>;

}  // namespace

// 1300 bytes are 512 + 512 + 276. The two full areas go out during the write; the remaining 276
// wait in the buffer until the close, and being a multiple of four they need no padding.
TEST_F(GenICamTest, FullPutAreasGoAsChunksAndTheCloseSendsTheRest) {
    const std::string bytes = pattern(1300);
    ODevFileStreamBase stream;
    stream.open(device("ORBA0001"), kFile);
    ASSERT_TRUE(stream.good());
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(simLines("ORBA0001", "write"), (Lines{chunk(0, 512, 512, 512), chunk(512, 512, 512, 512)}));
    stream.close();
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(simLines("ORBA0001", "write"),
              (Lines{chunk(0, 512, 512, 512), chunk(512, 512, 512, 512), chunk(1024, 276, 276, 276)}));
    EXPECT_EQ(stream.rdbuf()->fileOffset(), 1300);
    EXPECT_EQ(simLines("ORBA0001", "file"), Lines{fileLine(bytes)});
    EXPECT_EQ(simLines("ORBA0001", "open"), Lines{"DeviceFirmware Write -> Success"});
    EXPECT_EQ(simLines("ORBA0001", "close"), Lines{"DeviceFirmware -> Success"});
}

// The flush sends a put area that is not full: 6 bytes become 8 on the wire, while the length
// feature says 6.
TEST_F(GenICamTest, AShortChunkIsPaddedToWholeWordsAndTheDeviceToldItsLength) {
    Device* d = device("ORBA0001");
    ODevFileStreamBase stream;
    stream.open(d, kFile);
    stream.write("abcdef", 6);
    stream.flush();
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(simLines("ORBA0001", "write"), Lines{chunk(0, 6, 8, 6)});
    const FileAccessFeatures files(d, "Base");
    // The expected text needs its explicit length, or it would end at the first padding zero. It
    // shows that the padding is zeros and not leftover buffer bytes.
    EXPECT_EQ(files.fileAccessBuffer.readBinary(), std::string("abcdef\0\0", 8));
    EXPECT_EQ(files.fileAccessLength.read(), 6);
    // The padding does not become part of the file: size and CRC are those of the six bytes.
    EXPECT_EQ(simLines("ORBA0001", "file"), Lines{fileLine("abcdef")});
}

TEST_F(GenICamTest, WritesThatFitTheFreeBytesNeedNoDeviceCall) {
    ODevFileStreamBase stream;
    stream.open(device("ORBA0001"), kFile);
    const std::string bytes = pattern(512);
    for (const size_t size : {size_t{511}, size_t{1}}) {
        // 511 of 512 free in one copy, then exactly the one free byte through the byte path.
        const unsigned long calls =
            toolscommon_test::callCount(toolscommon_test::dumpState(), "devhubCallMethod");
        stream.write(bytes.data() + (size == 1 ? 511 : 0), static_cast<std::streamsize>(size));
        EXPECT_TRUE(stream.good());
        EXPECT_EQ(toolscommon_test::callCount(toolscommon_test::dumpState(), "devhubCallMethod"), calls);
    }
    // Even a completely full put area is not sent yet; only the next byte, a flush or the close
    // would do that.
    EXPECT_TRUE(simLines("ORBA0001", "write").empty());
    stream.close();
    EXPECT_EQ(simLines("ORBA0001", "write"), Lines{chunk(0, 512, 512, 512)});
    EXPECT_EQ(simLines("ORBA0001", "file"), Lines{fileLine(bytes)});
}

namespace {

struct ShortWriteCase {
    const char* serial;
    size_t bytes;  // written, then the stream closed
    Lines writes;  // as the device saw them
    int64_t fileOffset;
    bool writeGood;  // after the write
    bool closeGood;  // after the close
};

}  // namespace

// The offset must advance by what the device took and not by what was sent, and a result that
// makes no progress must end the write. Each row gives the stream's state separately after the
// write and after the close, because a failure in a buffered chunk appears only at the close.
TEST_F(GenICamTest, ChunksTheDeviceTakesInPartOrRefuses) {
    const ShortWriteCase cases[] = {
        // 100 of 512 with "Success": the rest follows at +100.
        {"FSHORT01", 512, {chunk(0, 512, 512, 100), chunk(100, 412, 412, 412)}, 512, true, true},
        // 100 with another status: only 100 count, the write fails, the rest of the put area is dropped.
        {"FSTAT001", 1024, {chunk(0, 512, 512, 100, "Overflow")}, 100, false, true},
        // The maximum offset 600 admits the chunk at 512, not the one at 1024.
        {"FMAXOF01", 1300, {chunk(0, 512, 512, 512), chunk(512, 512, 512, 512)}, 1024, true, false},
        // A result of 0 with "Success" ends the write instead of repeating the chunk for ever.
        {"FZERO001", 512, {chunk(0, 512, 512, 0)}, 0, true, false},
        // A result above the chunk's length is no progress either.
        {"FBIG0001", 512, {chunk(0, 512, 512, 700)}, 0, true, false},
    };
    for (const ShortWriteCase& c : cases) {
        SCOPED_TRACE(c.serial);
        const std::string bytes = pattern(c.bytes);
        ODevFileStreamBase stream;
        stream.open(device(c.serial), kFile);
        ASSERT_TRUE(stream.good());
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(stream.good(), c.writeGood);
        EXPECT_EQ(stream.bad(), !c.writeGood);
        // Clears what the write left, so that the check after the close judges the close alone. In
        // the FSTAT001 row the write fails and the close still succeeds, as nothing is left to
        // send.
        stream.clear();
        stream.close();
        EXPECT_EQ(stream.good(), c.closeGood);
        EXPECT_EQ(simLines(c.serial, "write"), c.writes);
        EXPECT_EQ(stream.rdbuf()->fileOffset(), c.fileOffset);
        // The device's file is closed even when sending the rest has failed.
        EXPECT_EQ(simLines(c.serial, "close"), Lines{"DeviceFirmware -> Success"});
    }
}

// A buffer that was never opened answers with end-of-file or a count of 0, and its sync succeeds
// because nothing is pending. The call counts are compared before and after, as the counters also
// hold earlier calls.
TEST_F(GenICamTest, AClosedStreamTakesNoByteAndCallsNothing) {
    ODevFileStreamBase stream;
    const std::string before = toolscommon_test::dumpState();
    EXPECT_EQ(stream.rdbuf()->sputc('x'), std::char_traits<char>::eof());
    EXPECT_EQ(stream.rdbuf()->sputn("abc", 3), 0);
    stream.put('x');
    EXPECT_TRUE(stream.bad());
    EXPECT_EQ(stream.rdbuf()->pubsync(), 0);
    const std::string after = toolscommon_test::dumpState();
    for (const char* call :
         {"devhubWriteStrings", "devhubCallMethod", "devhubReadInt64s", "devhubFindComponent"})
        EXPECT_EQ(toolscommon_test::callCount(after, call), toolscommon_test::callCount(before, call))
            << call;
    // Drops the bad state left by put, so that the failure seen next comes from the close.
    stream.clear();
    stream.close();
    EXPECT_TRUE(stream.fail());
}

// The file offset lives in the buffer and survives close and open: the second write starts at 10,
// not at 0. It follows the 10 real bytes, not the 12 sent with padding.
TEST_F(GenICamTest, AReopenedStreamGoesOnAtTheOldOffset) {
    Device* d = device("ORBA0001");
    ODevFileStreamBase stream;
    stream.open(d, kFile);
    stream.write("0123456789", 10);
    stream.close();
    stream.open(d, kFile);
    stream.write("abcd", 4);
    stream.close();
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.rdbuf()->fileOffset(), 14);
    EXPECT_EQ(simLines("ORBA0001", "write"), (Lines{chunk(0, 10, 12, 10), chunk(10, 4, 4, 4)}));
    // The reopen for writing truncated the file, so the new bytes stand after ten zero bytes.
    EXPECT_EQ(simLines("ORBA0001", "file"), Lines{fileLine(std::string(10, '\0') + "abcd")});
}

TEST_F(GenICamTest, OpensAndClosesTheDeviceRefuses) {
    ODevFileStreamBase refused;
    refused.open(device("FOPEN001"), kFile);
    EXPECT_TRUE(refused.fail());
    EXPECT_FALSE(refused.rdbuf()->isOpen());
    EXPECT_EQ(simLines("FOPEN001", "open"), Lines{"DeviceFirmware Write -> Failure"});

    ODevFileStreamBase notClosed;
    notClosed.open(device("FCLOSE01"), kFile);
    notClosed.write("abcd", 4);
    // The four bytes arrive, but the refused close fails the stream. The buffer counts as closed
    // all the same.
    notClosed.close();
    EXPECT_TRUE(notClosed.fail());
    EXPECT_EQ(simLines("FCLOSE01", "write"), Lines{chunk(0, 4, 4, 4)});
    EXPECT_FALSE(notClosed.rdbuf()->isOpen());

    // No open mode: refused before anything is written to the device's open mode.
    ODevFileStreamBuf buffer;
    // Binary alone names neither reading nor writing, so the open returns null.
    EXPECT_EQ(buffer.open(device("ORBA0001"), kFile, std::ios_base::binary), nullptr);
    EXPECT_TRUE(simLines("ORBA0001", "open").empty());
}

// An unsuitable interface layout is raised as an exception, unlike an open the device refuses,
// which only fails the stream. The buffer must stay closed.
TEST_F(GenICamTest, TheDeviceSpecificLayoutMakesTheOpenRaise) {
    ODevFileStreamBuf buffer;
    try {
        buffer.open(device("BASALT01"), kFile, std::ios_base::out);
        FAIL() << "no exception";
    } catch (const EDeviceManager& e) {
        EXPECT_EQ(e.errorCode(), -2108);
    }
    EXPECT_FALSE(buffer.isOpen());
}

// Used without a stream around it, the buffer lets the exception through to the caller. The offset
// of 512 counts the first chunk only, because the device vanishes at the second.
TEST_F(GenICamTest, ADeviceVanishingDuringAWriteRaisesFromTheBufferAndFailsTheStream) {
    const std::string bytes = pattern(1300);
    {
        ODevFileStreamBuf buffer;
        ASSERT_NE(buffer.open(device("FVANISH1"), kFile, std::ios_base::out | std::ios_base::trunc), nullptr);
        try {
            buffer.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            FAIL() << "no exception";
        } catch (const EComponentIDInvalid& e) {
            EXPECT_EQ(e.errorCode(), -2021);
        }
        EXPECT_EQ(buffer.fileOffset(), 512);
        // The destructor's close meets the vanished device and ends quietly.
    }
    EXPECT_EQ(simLines("FVANISH1", "write"), Lines{chunk(0, 512, 512, 512)});
    EXPECT_EQ(simLines("FVANISH1", "vanishes"), Lines{"at write 2"});
    // The device's entry outlives the device and can still be read, now as absent.
    EXPECT_EQ(device("FVANISH1")->state.read(), dsAbsent);
}

// A standard output stream catches what its buffer throws and sets the bad bit; it rethrows the
// original exception only if that bit is in its exception mask.
TEST_F(GenICamTest, TheStreamCatchesTheVanishingAndRethrowsOnlyWhenAsked) {
    const std::string bytes = pattern(1300);
    ODevFileStreamBase stream;
    stream.open(device("FVANISH1"), kFile);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(stream.bad());
    // Needed before the mask is set: exceptions() throws at once if the stream is already in a
    // masked state.
    stream.clear();
    stream.exceptions(std::ios_base::badbit);
    EXPECT_THROW(stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())), EComponentIDInvalid);
}

TEST_F(GenICamTest, AFirmwareImageLandsByteForByteInWordPaddedChunks) {
    // The size leaves a last chunk of 582 bytes, which is not a multiple of four, so a long
    // transfer ends with padding. This device takes chunks of 1000 bytes, which shows that the
    // chunk size is not fixed at 512.
    const std::string image = pattern((1u << 20) + 6);
    ODevFileStreamBase stream;
    stream.open(device("FIMAGE01"), kFile);
    ASSERT_TRUE(stream.good());
    stream.write(image.data(), static_cast<std::streamsize>(image.size()));
    stream.close();
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(stream.rdbuf()->fileOffset(), static_cast<int64_t>(image.size()));
    const Lines writes = simLines("FIMAGE01", "write");
    ASSERT_EQ(writes.size(), 1049u);
    EXPECT_EQ(writes.front(), chunk(0, 1000, 1000, 1000));
    // 1048582 bytes: 1048 whole chunks, then 582 told and 584 sent.
    EXPECT_EQ(writes.back(), chunk(1048000, 582, 584, 582));
    EXPECT_EQ(simLines("FIMAGE01", "file"), Lines{fileLine(image)});
}

// A refused open returns null and leaves no open line, so the device is never asked to open the
// file. Only FNOSIZE1 gets through, with exactly one line.
TEST_F(GenICamTest, OnlyFileSizeMayBeMissing) {
    const struct {
        const char* serial;
        bool opens;
    } cases[] = {{"FNOSIZE1", true}, {"FNOLEN01", false}, {"FNOEXEC1", false}};
    for (const auto& c : cases) {
        ODevFileStreamBuf buffer;
        EXPECT_EQ(buffer.open(device(c.serial), kFile, std::ios_base::out) != nullptr, c.opens) << c.serial;
        EXPECT_EQ(buffer.isOpen(), c.opens) << c.serial;
        EXPECT_EQ(simLines(c.serial, "open").size(), c.opens ? 1u : 0u) << c.serial;
    }
}

TEST_F(GenICamTest, ClosingWhatNeverOpenedFails) {
    ODevFileStreamBuf buffer;
    EXPECT_EQ(buffer.close(), nullptr);
    ODevFileStreamBase stream;
    stream.open(device("FOPEN001"), kFile);
    // Removes the failure of the open; without this the last check would pass whatever the close
    // did.
    stream.clear();
    stream.close();
    EXPECT_TRUE(stream.fail());
    // No close reaches a device whose file was never opened.
    EXPECT_TRUE(simLines("FOPEN001", "close").empty());
}
