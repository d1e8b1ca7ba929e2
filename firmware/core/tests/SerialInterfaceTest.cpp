/*
 * Tests the camera's serial interface through its registers, with an echo peer on the simulated
 * UART line. A write goes buffer, count, command, and a read goes count, command, buffer; send and
 * receive keep that order and return the command's status. Received bytes reach the interface's
 * ring on the UART thread, so tests wait with eventually for a count or a log before they read.
 * The fixture starts with the interface disabled, and a test enables it itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "firmware/core/SerialInterfaceManager.h"
#include "firmware/core/Uart.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/core/tests/SerialCamera.h"
#include "platform/hardware/UartCore.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace s = fw::serial;
namespace sim = kz::sim;

// What the command registers give when they are read back, whether the command succeeded or was
// refused.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// A created camera with an echo peer on its serial line.
class SerialInterface : public fwtest::SerialCamera {
protected:
    // The base class must run first, as it brings the camera up. The peer already exists by then,
    // because it is made with the fixture's members.
    void SetUp() override {
        SerialCamera::SetUp();
        core().attach(echo);
    }

    std::uint32_t available() { return camera.read32(kRo + s::kBytesAvailable); }
    std::uint32_t receiveStatus() { return camera.read32(kRo + s::kReceiveStatus); }
    // The buffer is written in full, with zeros behind the text, so nothing of an earlier send
    // remains and a short text is terminated. The count is passed separately so that tests can
    // make it disagree with the text; 0 means text mode, which sends up to the first zero byte.
    std::uint32_t send(const std::string& text, std::uint32_t count) {
        std::vector<char> bytes(s::kBufferSize, 0);
        std::memcpy(bytes.data(), text.data(), std::min<std::size_t>(text.size(), bytes.size()));
        EXPECT_EQ(0u, camera.write(kRw + s::kBuffer, bytes.data(), s::kBufferSize));
        EXPECT_EQ(0u, camera.write32(kRw + s::kBytesToWrite, count));
        return camera.write32(kW + s::kWriteCommand, 0);
    }
    // The count register works both ways: it takes the number wanted and afterwards holds the
    // number delivered. The 0xAA fill lets a test tell bytes that the interface cleared from bytes
    // it never delivered.
    std::uint32_t receive(std::uint32_t count, std::vector<std::uint8_t>* bytes = nullptr) {
        EXPECT_EQ(0u, camera.write32(kRw + s::kBytesToRead, count));
        const std::uint32_t status = camera.write32(kW + s::kReadCommand, 0);
        if (bytes) {
            bytes->assign(s::kBufferSize, 0xAA);
            camera.fw.fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead")(kRw + s::kBuffer, bytes->data(),
                                                                             s::kBufferSize);
        }
        EXPECT_EQ(kNone, camera.read32(kW + s::kReadCommand));
        return status;
    }
    bool running() { return camera.fw.fn<decltype(UartThreadRunning)>("UartThreadRunning")() != 0; }

    // Runs at the interface's default rate. A peer at a different rate would hear nothing, so
    // tests that change the rate must change it back or attach another peer.
    std::shared_ptr<sim::EchoPeer> echo = std::make_shared<sim::EchoPeer>(115200);
};

// Follows five bytes out to the peer and back. Asking for 32 with 5 waiting succeeds, sets the
// count to 5 and returns the rest of the buffer as zeros.
TEST_F(SerialInterface, PlainTextReachesTheEchoPeerAndComesBack) {
    EXPECT_EQ(115200u, camera.read32(kRw + s::kBaudRate));
    ASSERT_EQ(0u, camera.write32(kRw + s::kEnable, 1));
    EXPECT_TRUE(running());
    // The divisors in these tests fit 125,000,000 / baud, cut to a whole number, less one: 1085 -
    // 1 = 1084 for 115200 and 13020 - 1 = 13019 for 9600.
    EXPECT_EQ(1084u, rig.camera(0).uart().divisor());
    EXPECT_NE(0u, rig.camera(0).uart().control());

    EXPECT_EQ(0u, send("hello", 5));
    EXPECT_EQ(kNone, camera.read32(kW + s::kWriteCommand));
    EXPECT_TRUE(fwtest::eventually([&] { return available() == 5; }));
    EXPECT_EQ("hello", echo->log());

    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(0u, receive(32, &bytes));
    EXPECT_EQ(5u, camera.read32(kRw + s::kBytesToRead));
    std::vector<std::uint8_t> expected(s::kBufferSize, 0);
    std::memcpy(expected.data(), "hello", 5);
    EXPECT_EQ(expected, bytes);
    EXPECT_EQ(0u, available());
}

// The buffer holds 32 bytes, so a count of 33 is refused in both directions, and a refused read
// sets the count to 0. The peer's log at the end also shows that the refused writes sent nothing.
TEST_F(SerialInterface, WriteCountsAndTextLengths) {
    ASSERT_EQ(0u, camera.write32(kRw + s::kEnable, 1));
    EXPECT_EQ(0x8002u, send("", 0));  // text mode on an empty buffer
    EXPECT_EQ(0x8002u, send("x", 33));
    EXPECT_EQ(kNone, camera.read32(kW + s::kWriteCommand));
    const std::string full(32, 'k');  // no terminator inside the buffer: all 32 go
    EXPECT_EQ(0u, send(full, 0));
    EXPECT_EQ(0u, send("ab", 0));
    EXPECT_TRUE(fwtest::eventually([&] { return echo->log() == full + "ab"; }));
    EXPECT_EQ(0x8002u, receive(33));
    EXPECT_EQ(0u, camera.read32(kRw + s::kBytesToRead));
}

TEST_F(SerialInterface, BaudRatesReachTheCore) {
    ASSERT_EQ(0u, camera.write32(kRw + s::kEnable, 1));
    struct Case {
        std::uint32_t baud, status, divisor;
    };
    // The order of the cases matters: the refused 14400 must leave the 13019 that 9600 set just
    // before it.
    for (const Case c :
         {Case{9600, 0, 13019}, Case{14400, 0x8FFF, 13019}, Case{4800, 0, 26040}, Case{115200, 0, 1084}}) {
        EXPECT_EQ(c.status, camera.write32(kRw + s::kBaudRate, c.baud)) << c.baud;
        EXPECT_EQ(c.divisor, rig.camera(0).uart().divisor()) << c.baud;
    }
    // A peer at another rate hears nothing.
    ASSERT_EQ(0u, camera.write32(kRw + s::kBaudRate, 9600));
    EXPECT_EQ(0u, send("abc", 3));
    EXPECT_EQ(0u, camera.write32(kRw + s::kBaudRate, 115200));
    EXPECT_EQ("", echo->log());
}

TEST_F(SerialInterface, AnOverflowIsReportedAndTheRingRecovers) {
    ASSERT_EQ(0u, camera.write32(kRw + s::kEnable, 1));
    // 2000 bytes in four parts, each sent once the last has arrived: the interface's ring of 1024 overflows,
    // while the UART's FIFO and soft ring never hold more than a part, however long a loaded machine keeps
    // the receiving thread waiting.
    for (std::uint32_t sent = 500; sent <= 2000; sent += 500) {
        rig.camera(0).uart().send(std::vector<std::uint8_t>(500, 0x55));
        // The count goes on to 2000 although the ring holds 1024, so it tells what arrived and not
        // what can still be read.
        ASSERT_TRUE(fwtest::eventually([&] { return available() == sent; })) << sent;
    }
    EXPECT_EQ(1u, receiveStatus() & 1);
    // The read after an overflow fails and discards what waited, which brings the count back to 0.
    // New bytes are then received normally while the flag stays set.
    EXPECT_EQ(0x8FFFu, receive(32));
    EXPECT_EQ(0u, available());
    EXPECT_EQ(1u, receiveStatus() & 1);  // until the interface is enabled again
    EXPECT_EQ(0u, send("ok", 2));
    EXPECT_TRUE(fwtest::eventually([&] { return available() == 2; }));
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(0u, receive(2, &bytes));
    EXPECT_EQ('o', bytes[0]);
    EXPECT_EQ('k', bytes[1]);
    // Enabling again is what clears the flag, so the interface has to be switched off and on.
    EXPECT_EQ(0u, camera.write32(kRw + s::kEnable, 0));
    EXPECT_EQ(0u, camera.write32(kRw + s::kEnable, 1));
    EXPECT_EQ(0u, receiveStatus());
}

// The pairs give a byte's index and its error bits: b has the parity error and is dropped, c has
// the framing error and stays. That leaves two bytes, a and c.
TEST_F(SerialInterface, ErrorFlagsOfReceivedBytes) {
    ASSERT_EQ(0u, camera.write32(kRw + s::kEnable, 1));
    // A framing error (bit 13) keeps the byte; a parity error (bit 11) discards it.
    rig.camera(0).uart().send({'a', 'b', 'c'}, {{1, 1u << 11}, {2, 1u << 13}});
    EXPECT_TRUE(fwtest::eventually([&] { return receiveStatus() != 0; }));
    EXPECT_TRUE(fwtest::eventually([&] { return available() == 2; }));
    EXPECT_EQ(0x8FFFu, receive(32));  // a line error counts as an overflow of the ring
    EXPECT_EQ(0u, available());
}

// Sixteen of the twenty bytes fit in the FIFO, and the write gives up waiting for room for the
// other four. The sixteen aren't taken back: they reach the peer as soon as the line moves again.
TEST_F(SerialInterface, ATransmitFifoThatNeverDrainsEndsTheWrite) {
    ASSERT_EQ(0u, camera.write32(kRw + s::kEnable, 1));
    rig.camera(0).uart().setTransmitStuck(true);
    manual.emplace();  // the thousand rounds of 1 ms pass in no time
    EXPECT_EQ(0x8FFFu, send(std::string(20, 'z'), 20));
    manual.reset();
    EXPECT_EQ(kNone, camera.read32(kW + s::kWriteCommand));
    rig.camera(0).uart().setTransmitStuck(false);
    EXPECT_TRUE(fwtest::eventually([&] { return echo->log() == std::string(16, 'z'); }));  // what fitted
}

TEST_F(SerialInterface, CommandsWhileDisabledSendNothing) {
    EXPECT_EQ(0x8FFFu, send("hello", 5));
    EXPECT_EQ(kNone, camera.read32(kW + s::kWriteCommand));
    EXPECT_EQ("", echo->log());
    EXPECT_FALSE(running());
}

TEST_F(SerialInterface, AModeChangeClosesAndReopensTheUart) {
    ASSERT_EQ(0u, camera.write32(kRw + s::kEnable, 1));
    // Cleared after enabling, so the two control writes seen are those of the mode change: 0
    // closes the UART and 1 opens it again.
    rig.camera(0).clearAccessLog();
    EXPECT_EQ(0u, camera.write32(kRw + s::kMode, s::kPlain));
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), controlWrites());
    EXPECT_TRUE(running());
    EXPECT_EQ(0u, send("again", 5));
    EXPECT_TRUE(fwtest::eventually([&] { return available() == 5; }));
}

// Disconnecting stops the thread and writes 0 to the control register. Creating the camera again
// restores both without a new enable, and with the rate set before, not the default.
TEST_F(SerialInterface, DisconnectPausesAndCreateResumesTheUart) {
    ASSERT_EQ(0u, camera.write32(kRw + s::kEnable, 1));
    ASSERT_EQ(0u, camera.write32(kRw + s::kBaudRate, 9600));
    ASSERT_EQ(0, camera.disconnect());
    EXPECT_FALSE(running());
    EXPECT_EQ(0u, rig.camera(0).uart().control());
    manual.emplace();
    ASSERT_EQ(0, camera.create());
    manual.reset();
    EXPECT_TRUE(running());
    EXPECT_EQ(13019u, rig.camera(0).uart().divisor());  // the rate it had
    // The fixture's peer runs at 115200 and would hear nothing at 9600.
    rig.camera(0).uart().attach(std::make_shared<sim::EchoPeer>(9600));
    EXPECT_EQ(0u, send("back", 4));
    EXPECT_TRUE(fwtest::eventually([&] { return available() == 4; }));  // the callback kept
    camera.write32(kRw + s::kEnable, 0);
    ASSERT_EQ(0, camera.destroy());
    EXPECT_FALSE(running());
}

// The UART thread fills the ring while one thread polls and reads and another toggles enable and mode.
TEST_F(SerialInterface, ReadersAndTogglersMeetTheUartThread) {
    ASSERT_EQ(0u, camera.write32(kRw + s::kEnable, 1));
    // The values count up and wrap at 256, so neighbouring bytes differ and the same value twice
    // in a row points to a byte delivered twice.
    std::vector<std::uint8_t> stream(3000);
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<std::uint8_t>(i);
    rig.camera(0).uart().send(stream);
    std::atomic<bool> stop{false};
    // Leaves the interface enabled at the end, whichever round it stopped in. It makes no checks
    // itself; those stay on the reading thread.
    std::thread toggler([&] {
        for (int i = 0; i < 20 && !stop; ++i) {
            camera.write32(kRw + s::kMode, s::kPlain);
            camera.write32(kRw + s::kEnable, i % 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        camera.write32(kRw + s::kEnable, 1);
    });
    // Bytes come in order and never twice; closing the interface drops what waited, so gaps may show.
    int last = -1;
    for (int round = 0; round < 300; ++round) {
        (void)available();
        std::vector<std::uint8_t> bytes;
        (void)receiveStatus();
        // A failed read is expected here, after an overflow or while the interface is closed, and
        // that round is skipped.
        if (receive(32, &bytes) != 0)
            continue;
        const std::uint32_t n = camera.read32(kRw + s::kBytesToRead);
        for (std::uint32_t i = 0; i < n; ++i) {
            // The last value is carried over from one read to the next, so a doubling across two
            // reads is caught too. The initial -1 equals no byte.
            EXPECT_NE(last, static_cast<int>(bytes[i])) << "a byte doubled";
            last = bytes[i];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread uses stop and the camera by reference, so it must be joined before the test ends.
    stop = true;
    toggler.join();
}

}  // namespace
