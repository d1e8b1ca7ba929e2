/*
 * Runs a firmware copy's SPI, I2C and clock generator code against a simulated camera and checks
 * register words, bus logs and return codes. BusRig takes a copy through start-up and empties the
 * logs, so a test sees its own traffic. For the sensor SPI, openSensorSpi installs recordingWrite,
 * which notes a word in the shared written list and passes it on through ioWrite; both belong to
 * the latest rig, so the helper must run before that rig's first command. In the I2C logs S is a
 * start, Sr a repeated start, W and R are bytes, N a missing acknowledge and P a stop.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/FpgaAccess.h"
#include "firmware/core/FpgaCore.h"
#include "firmware/core/I2cBuses.h"
#include "firmware/core/I2cMaster.h"
#include "firmware/core/Peripherals.h"
#include "firmware/core/SpiByteWise.h"
#include "firmware/core/SpiSimple.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
namespace sim = kz::sim;
using Strings = std::vector<std::string>;

// A rig after the start-up steps that reach the serial buses.
struct BusRig {
    // The order matters: the rig is opened first, then alt_sys_init runs, then the I2C driver. The
    // logs are cleared last, so the start-up's own register and bus traffic doesn't show up in a
    // test's expectations.
    BusRig() {
        EXPECT_EQ(0, rig.open());
        fw.fn<decltype(alt_sys_init)>("alt_sys_init")();
        EXPECT_EQ(0, fw.fn<decltype(I2CDriverInit)>("I2CDriverInit")());
        camera.i2c().clearLog();
        camera.clearAccessLog();
    }
    // Filters the access log down to writes with from <= offset < to and keeps their order, so a
    // test can compare sequences as well as contents. The end is exclusive: a range of 0x8000C to
    // 0x80010 covers one 32-bit register.
    std::vector<sim::RegisterAccess> writesIn(std::uint32_t from, std::uint32_t to) const {
        std::vector<sim::RegisterAccess> out;
        for (const auto& a : camera.accessLog())
            if (a.write && a.offset >= from && a.offset < to)
                out.push_back(a);
        return out;
    }
    // Must stay the first member: fw and camera are references obtained from it, and members are
    // initialised in the order of their declaration.
    FirmwareRig rig;
    FirmwareCopy& fw = rig.copy();
    sim::QuillCamera& camera = rig.camera();
};

// The register write function a sensor driver installs: recorded, then passed on to the copy's IoWrite32.
std::vector<std::pair<std::uint32_t, std::uint32_t>> written;
// Points into the copy of the rig that openSensorSpi saw last. It is null until then, so
// recordingWrite must not be called before it is set.
decltype(IoWrite32)* ioWrite = nullptr;
// The driver hands over a word index while IoWrite32 takes a byte offset, hence the factor 4:
// index 5 becomes offset 20. The list keeps the index, which is why the expectations below speak
// of registers 0, 1, 4 and 5.
void recordingWrite(std::uint32_t base, std::uint32_t index, std::uint32_t value) {
    written.emplace_back(index, value);
    ioWrite(static_cast<std::int32_t>(base), static_cast<std::int32_t>(4 * index), value);
}

// Empties the list and points ioWrite at this rig's copy before the driver can call back. With
// wordByWord 1, writing commands send their words through recordingWrite; the queue test passes 0
// and sees them reach the core without it.
SpiSimpleDevice* openSensorSpi(BusRig& r, std::uint8_t wordByWord) {
    written.clear();
    ioWrite = r.fw.fn<decltype(IoWrite32)>("IoWrite32");
    auto* spi = r.fw.fn<decltype(spi_simple_open)>("spi_simple_open")("/dev/spi_simple_0");
    r.fw.fn<decltype(spi_simple_set_reg_write_functions)>("spi_simple_set_reg_write_functions")(
        spi, recordingWrite, wordByWord);
    return spi;
}

// The top byte of the first word is the bit count and its low 24 bits hold up to three bytes; the
// rest go to a second word in register 5.
TEST(SpiSimple, CommandWordsByteOrderAndLength) {
    BusRig r;
    SpiSimpleDevice* spi = openSensorSpi(r, 1);
    ASSERT_NE(nullptr, spi);
    EXPECT_EQ(100000000u, spi->coreClockHz);
    auto command = r.fw.fn<decltype(spi_simple_command)>("spi_simple_command");
    const std::uint8_t bytes[7] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    struct Case {
        std::uint32_t bits;
        std::uint8_t reverse;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
    };
    // Unreversed, the first byte lands lowest: 12 34 with 16 bits gives 0x10003412. Reversed, the
    // last byte lands lowest: seven bytes put DE BC 9A into the first word, 0x389ABCDE with 0x38 =
    // 56, and the other four into 0x12345678.
    const Case cases[] = {
        {16, 0, {{4, 0x10003412}}},
        {16, 1, {{4, 0x10001234}}},
        {24, 0, {{4, 0x18563412}}},
        {32, 0, {{4, 0x20563412}, {5, 0x00000078}}},
        {56, 1, {{4, 0x389ABCDE}, {5, 0x12345678}}},
    };
    for (const Case& c : cases) {
        written.clear();
        r.camera.sensorSpi().clearWords();
        spi->reverseBytes = c.reverse;
        EXPECT_EQ(0, command(spi, c.bits, bytes, 0, nullptr));
        EXPECT_EQ(c.words, written) << c.bits << " bits";
        std::vector<std::uint32_t> core;
        for (const auto& w : c.words)
            core.push_back(w.second);
        // The simulated core must have received the same words as the list, which shows that
        // recordingWrite passed them on unchanged.
        EXPECT_EQ(core, r.camera.sensorSpi().words()) << c.bits << " bits";
    }
    // Two words carry at most 3 + 4 = 7 bytes, or 56 bits. One bit more is refused before a word
    // is written.
    written.clear();
    EXPECT_EQ(-1, command(spi, 57, bytes, 0, nullptr));
    EXPECT_TRUE(written.empty());
}

// Register 0 takes the control word and register 1 the timing. The divider is the clock ratio less
// one, but a ratio of 0 stays 0 and doesn't wrap round. The timing word holds the third argument
// in its upper half and the fourth in its lower: 5 and 10 give 0x0005000A.
TEST(SpiSimple, ConfigureAndChipSelectGoThroughTheWriteFunction) {
    BusRig r;
    SpiSimpleDevice* spi = openSensorSpi(r, 1);
    auto configure = r.fw.fn<decltype(spi_simple_configure)>("spi_simple_configure");
    EXPECT_EQ(0, configure(spi, 0, 5, 10, 10, 1, 1, 1, 0));  // 100 MHz / 20 MHz = 5: divider 4
    // Rewrites the control word with bit 23 added, 0x0E000004 becoming 0x0E800004, and leaves the
    // timing register alone. The bit is still there in the word of the next configure, 0x50800000.
    r.fw.fn<decltype(spi_simple_set_cs_directly)>("spi_simple_set_cs_directly")(spi, 1);
    EXPECT_EQ(0, configure(spi, 2, 30, 30, 100, 0, 0, 0, 1));  // 100 MHz / 200 MHz = 0: divider 0
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {0, 0x0E000004}, {1, 0x0005000A}, {0, 0x0E800004}, {0, 0x50800000}, {1, 0x001E001E}};
    EXPECT_EQ(expected, written);
    EXPECT_EQ(0x50800000u, r.camera.sensorSpi().control());
    EXPECT_EQ(0x001E001Eu, r.camera.sensorSpi().timing());
}

// The received bits are the last ones of the transfer. With 40 bits sent and 16 wanted they are
// bits 24 to 39, so they straddle the two 32-bit answer words and have to be joined from both.
TEST(SpiSimple, ReadTakesTheReceivedBitsFromBothWords) {
    BusRig r;
    SpiSimpleDevice* spi = openSensorSpi(r, 1);
    auto peer = std::make_shared<sim::RecordingSpiPeer>();
    // The shift binds tighter than the or, so 0xAB becomes the low byte of the high word and 0xCD
    // the top byte of the low word.
    peer->answer = 0x00000000000000ABull << 32 | 0xCD000000u;
    r.camera.sensorSpi().attach(peer);
    const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    std::uint8_t receive[2] = {};
    EXPECT_EQ(0, r.fw.fn<decltype(spi_simple_command)>("spi_simple_command")(spi, 40, bytes, 16, receive));
    EXPECT_EQ(0xCD, receive[0]);  // bits 24..31 of the low word
    EXPECT_EQ(0xAB, receive[1]);  // bits 0..7 of the high word
    ASSERT_EQ(1u, peer->commands.size());
    EXPECT_EQ((std::vector<std::uint32_t>{0x28030201, 0x00000504}), peer->commands[0]);
    EXPECT_TRUE(written.empty());  // a read writes its words directly, not through the write function
}

// In queued mode the fill level is tested when a command comes in, before its own words are added.
// So 38 words can wait without a write, and the next command sends those 38 and then queues its
// own.
TEST(SpiSimple, QueueFlushesAbove37WordsInOneThrottledBurst) {
    BusRig r;
    SpiSimpleDevice* spi = openSensorSpi(r, 0);
    spi->queuedMode = 1;
    auto command = r.fw.fn<decltype(spi_simple_command)>("spi_simple_command");
    const std::uint8_t bytes[4] = {0xA0, 0xB0, 0xC0, 0xD0};
    // A 16-bit command fits in one word, so 38 calls make exactly 38 queued words.
    for (int i = 0; i < 38; ++i)
        ASSERT_EQ(0, command(spi, 16, bytes, 0, nullptr));
    EXPECT_EQ(38u, spi->queued);
    EXPECT_TRUE(r.camera.sensorSpi().words().empty());
    EXPECT_EQ(0, command(spi, 32, bytes, 0, nullptr));
    EXPECT_EQ(38u, r.camera.sensorSpi().words().size());  // the 38 first, in one burst from register 4 on
    EXPECT_EQ(2u, spi->queued);
    // The window has room for 40 words, so a burst that wrongly took the two words of the last
    // command along would show up in the count.
    const auto burst = r.writesIn(0x10010, 0x10010 + 4 * 40);
    ASSERT_EQ(38u, burst.size());
    // The burst climbs through the registers, from 0x10010 to 0x10010 + 4 * 37 = 0x100A4, and
    // doesn't write to one address repeatedly.
    for (std::size_t i = 0; i < burst.size(); ++i)
        EXPECT_EQ(0x10010 + 4 * i, burst[i].offset);
    // What waits below the limit goes out only on an explicit flush: here the two words of the
    // 32-bit command, with A0 B0 C0 under the count 0x20 and D0 alone in the second.
    r.fw.fn<decltype(spi_simple_flush)>("spi_simple_flush")(spi);
    const auto words = r.camera.sensorSpi().words();
    ASSERT_EQ(40u, words.size());
    EXPECT_EQ(0x20C0B0A0u, words[38]);
    EXPECT_EQ(0x000000D0u, words[39]);
    EXPECT_TRUE(written.empty());
}

// Opening already programs a clock setting, 0x000A000A. Configuring replaces it with the last two
// arguments, 3 in the lower half and 5 in the upper. A device path ending in another number yields
// null.
TEST(SpiByteWise, OpenConfigureAndChipSelectRegisters) {
    BusRig r;
    auto* spi = r.fw.fn<decltype(spi_byte_wise_open)>("spi_byte_wise_open")("/dev/spi_byte_wise_0");
    ASSERT_NE(nullptr, spi);
    EXPECT_EQ(0x000A000Au, r.camera.flashCore().clockSetting());
    r.fw.fn<decltype(spi_byte_wise_configure)>("spi_byte_wise_configure")(spi, 7, 3, 5);
    EXPECT_EQ(0x00050003u, r.camera.flashCore().clockSetting());
    r.fw.fn<decltype(spi_byte_wise_set_cs_directly)>("spi_byte_wise_set_cs_directly")(spi, 0);
    EXPECT_EQ(0u, r.camera.flashCore().clockSetting());  // the control word lands in the clock register
    EXPECT_EQ(nullptr, r.fw.fn<decltype(spi_byte_wise_open)>("spi_byte_wise_open")("/dev/spi_byte_wise_1"));
}

// The register offset tells the core how many bytes a word holds and whether the transaction goes
// on. The offsets seen here fit 64 + 4 * (bytes - 1), plus 16 if more follows: four bytes with
// more to come give 92, a single last byte 64, a last pair 68.
TEST(SpiByteWise, TransferWordsGoToTheirLengthRegisters) {
    BusRig r;
    auto* spi = r.fw.fn<decltype(spi_byte_wise_open)>("spi_byte_wise_open")("/dev/spi_byte_wise_0");
    auto command = r.fw.fn<decltype(spi_byte_wise_command)>("spi_byte_wise_command");
    const std::uint8_t five[5] = {0x06, 0x11, 0x22, 0x33, 0x44};
    struct Case {
        std::uint32_t receive, keep;
        std::vector<std::uint32_t> offsets;
    };
    // Five bytes split into four and one. The single byte goes to 64 if it ends the transaction,
    // and to 80 if the caller keeps it open or bytes are still to be received.
    const Case cases[] = {{0, 0, {92, 64}}, {0, 1, {92, 80}}, {1, 0, {92, 80}}};
    for (const Case& c : cases) {
        r.camera.clearAccessLog();
        std::uint8_t in[1];
        EXPECT_EQ(0, command(spi, 5, five, c.receive, in, c.keep));
        std::vector<std::uint32_t> offsets;
        // Covers the offsets 64 to 92, the eight word registers of the transfer, and leaves out
        // the core's other registers.
        for (const auto& a : r.writesIn(0x80040, 0x80060))
            offsets.push_back(a.offset - 0x80000);
        EXPECT_EQ(c.offsets, offsets) << c.receive << c.keep;
    }
    // The FLASH answers its identification through the read registers: 4 bytes from 92, the last 2 from 68.
    r.camera.clearAccessLog();
    const std::uint8_t readId = 0x9F;
    std::uint8_t id[6] = {};
    EXPECT_EQ(0, command(spi, 1, &readId, 6, id, 0));
    EXPECT_EQ((std::vector<std::uint8_t>{0x20, 0xBA, 0x18, 0x10, 0x40, 0x00}),
              std::vector<std::uint8_t>(id, id + 6));
    std::vector<std::uint32_t> reads;
    for (const auto& a : r.camera.accessLog())
        if (!a.write)
            reads.push_back(a.offset - 0x80000);
    EXPECT_EQ((std::vector<std::uint32_t>{92, 68}), reads);
}

// The words go to a single register at 0x8000C, so their order is all that gives them meaning. The
// image address travels as the fifth word.
TEST(SpiByteWise, RebootRunsTheConfigurationSequenceAndBootsTheImageFound) {
    BusRig r;
    auto* spi = r.fw.fn<decltype(spi_byte_wise_open)>("spi_byte_wise_open")("/dev/spi_byte_wise_0");
    auto reboot = r.fw.fn<decltype(spi_byte_wise_initiate_reboot)>("spi_byte_wise_initiate_reboot");
    r.camera.clearAccessLog();
    reboot(spi, 0x200000);
    std::vector<std::uint32_t> words;
    for (const auto& a : r.writesIn(0x8000C, 0x80010))
        words.push_back(static_cast<std::uint32_t>(a.value));
    EXPECT_EQ((std::vector<std::uint32_t>{0xFFFFFFFF, 0xAA995566, 0x20000000, 0x30020001, 0x200000,
                                          0x30008001, 0x0000000F}),
              words);
    auto boot = r.camera.flashCore().lastBoot();
    EXPECT_EQ(1u, boot.count);
    EXPECT_EQ(0x200000u, boot.address);
    EXPECT_TRUE(boot.golden);  // an erased partition
    // The same four bytes as the sequence's second word, high byte first. Placed 48 bytes into the
    // partition they make the simulated core take the image as present; without them the first
    // reboot ended in the golden image.
    const std::uint8_t sync[4] = {0xAA, 0x99, 0x55, 0x66};
    std::memcpy(r.camera.flashCore().flash().bytes() + 0x200000 + 48, sync, 4);
    reboot(spi, 0x200000);
    boot = r.camera.flashCore().lastBoot();
    EXPECT_EQ(2u, boot.count);
    EXPECT_FALSE(boot.golden);
    EXPECT_NE(std::string::npos, r.camera.dumpText().find("boots 2 last 0x200000"));
}

// The prescalers fit 25,000,000 divided by the speed and cut to a whole number: 250 for 100 kHz,
// and 62 from 62.5 for 400 kHz. A speed of 0 selects the default of 100 kHz.
TEST(I2cMaster, InitProgramsThePrescalerOfTheSpeed) {
    BusRig r;
    auto init = r.fw.fn<decltype(oim_i2c_init)>("oim_i2c_init");
    EXPECT_EQ(250u, r.camera.i2c().prescaler());  // the start-up's default 100 kHz
    EXPECT_EQ(0, init(1, 400000));
    EXPECT_EQ(62u, r.camera.i2c().prescaler());
    EXPECT_EQ(0, init(0, 0));
    EXPECT_EQ(250u, r.camera.i2c().prescaler());
    EXPECT_EQ(0x80u, r.camera.readRegister(0x50008, sim::AccessWidth::Bits32));
    // Cleared here so that the last check covers the four refused calls together: none may touch a
    // register.
    r.camera.clearAccessLog();
    EXPECT_EQ(-1, init(2, 0));
    auto& base = r.fw.data<std::uint32_t>("baseaddresses");
    // Takes away the base address in the copy's own data. That is reported as -2, distinct from
    // the -1 for a bus number out of range, and by reads and writes as well as by init.
    base = 0;
    EXPECT_EQ(-2, init(0, 0));
    std::uint8_t byte = 0;
    EXPECT_EQ(-2, r.fw.fn<decltype(oim_i2c_read)>("oim_i2c_read")(0, 0xA0, 0, 1, &byte));
    EXPECT_EQ(-2, r.fw.fn<decltype(oim_i2c_write)>("oim_i2c_write")(0, 0xA0, 0, 1, &byte));
    EXPECT_TRUE(r.camera.accessLog().empty());
}

// A write sends the chip address, the register and the data in one go. A read writes the register
// first, then turns the bus round with a repeated start and the address with its lowest bit set,
// A0 becoming A1.
TEST(I2cMaster, TransactionsOnTheBus) {
    fwtest::ManualMachineTime manual;
    BusRig r;
    auto read = r.fw.fn<decltype(oim_i2c_read)>("oim_i2c_read");
    auto write = r.fw.fn<decltype(oim_i2c_write)>("oim_i2c_write");
    std::uint8_t data[3] = {0x11, 0x22, 0x33};
    EXPECT_EQ(0, write(0, 0xA0, 0x10, 3, data));
    EXPECT_EQ((Strings{"S A0", "W 10", "W 11", "W 22", "W 33", "P"}), r.camera.i2c().log());
    r.camera.i2c().clearLog();
    std::uint8_t in[3] = {};
    EXPECT_EQ(0, read(0, 0xA0, 0x10, 3, in));
    EXPECT_EQ((Strings{"S A0", "W 10", "Sr", "S A1", "R 11", "R 22", "R 33", "P"}), r.camera.i2c().log());
    EXPECT_EQ(0, std::memcmp(data, in, 3));
    EXPECT_EQ(0u, r.camera.i2c().busSelect());

    // A two-byte register address, high byte first, through the driver object; width 3 sends the low byte
    // alone.
    I2cDriver driver{};
    EXPECT_EQ(0, r.fw.fn<decltype(I2C_OC_FPGA_Open)>("I2C_OC_FPGA_Open")(0, &driver));
    auto i2cWrite = r.fw.fn<decltype(I2C_Write)>("I2C_Write");
    r.camera.i2c().clearLog();
    EXPECT_EQ(0, i2cWrite(&driver, 0xE0, 0x1234, 2, data, 1));
    EXPECT_EQ(0, i2cWrite(&driver, 0xE0, 0x1234, 3, data, 1));
    // With no data and a null pointer the register byte still goes out, followed by the stop.
    EXPECT_EQ(0, i2cWrite(&driver, 0xE0, 0x56, 1, nullptr, 0));
    EXPECT_EQ(
        (Strings{"S E0", "W 12", "W 34", "W 11", "P", "S E0", "W 34", "W 11", "P", "S E0", "W 56", "P"}),
        r.camera.i2c().log());
    // No register phase: the read starts with the read address at once.
    r.camera.i2c().clearLog();
    // The register address 0xFFFFFFFF stands for none, so nothing is written before the read.
    EXPECT_EQ(0, read(0, 0xE0, 0xFFFFFFFF, 1, in));
    EXPECT_EQ((Strings{"S E1", "R 00", "P"}), r.camera.i2c().log());
}

TEST(I2cMaster, FailuresEndWithAStop) {
    fwtest::ManualMachineTime manual;
    BusRig r;
    auto read = r.fw.fn<decltype(oim_i2c_read)>("oim_i2c_read");
    auto write = r.fw.fn<decltype(oim_i2c_write)>("oim_i2c_write");
    std::uint8_t data[2] = {1, 2};
    // The stop is the core's stop-with-write (0x50): the data register's byte goes out once more before it.
    struct Case {
        const char* name;
        std::optional<std::uint8_t> nackAddress;
        std::optional<unsigned> nackByte;
        bool stuck;
        bool isRead;
        Strings log;
    };
    // A byte index counts from after the chip address: 0 is the register byte, 1 the first data
    // byte. After an unacknowledged address the data register still holds that address, hence the
    // second W A0. The failed reads stop before a byte arrives, so data still starts with the 1
    // that the data byte case expects.
    const Case cases[] = {
        {"absent chip", std::nullopt, std::nullopt, false, false, {"S 70", "N", "W 70", "N", "P"}},
        {"address", 0xA0, std::nullopt, false, false, {"S A0", "N", "W A0", "N", "P"}},
        {"address on read", 0xA0, std::nullopt, false, true, {"S A0", "N", "W A0", "N", "P"}},
        {"register byte", std::nullopt, 0u, false, true, {"S A0", "W 05", "N", "W 05", "P"}},
        {"data byte", std::nullopt, 1u, false, false, {"S A0", "W 05", "W 01", "N", "W 01", "P"}},
        {"stuck transfer", std::nullopt, std::nullopt, true, false, {"S A0", "W A0", "P"}},
    };
    for (const Case& c : cases) {
        r.camera.i2c().clearLog();
        // All three faults are set anew in each round, so none is carried over from the case
        // before.
        r.camera.i2c().setNoAcknowledgeAddress(c.nackAddress);
        r.camera.i2c().setNoAcknowledgeByte(c.nackByte);
        r.camera.i2c().setStuckBusy(c.stuck);
        const std::uint8_t address = std::string(c.name) == "absent chip" ? 0x70 : 0xA0;
        const std::int64_t before = kz::sim::machineNowNs();
        EXPECT_EQ(-1, c.isRead ? read(0, address, 5, 2, data) : write(0, address, 5, 2, data)) << c.name;
        EXPECT_EQ(c.log, r.camera.i2c().log()) << c.name;
        // A transfer that never completes is given up after at least 10 ms of machine time; the
        // manual clock spares the test the real wait.
        if (c.stuck) {
            EXPECT_GE(kz::sim::machineNowNs() - before, 10 * 1000000) << c.name;
        }
    }
    r.camera.i2c().setStuckBusy(false);
    // A bus the speed table has no place for touches nothing.
    r.camera.clearAccessLog();
    EXPECT_EQ(-1, write(2, 0xA0, 5, 2, data));
    EXPECT_EQ(-1, read(7, 0xA0, 5, 2, data));
    EXPECT_TRUE(r.camera.accessLog().empty());
    // Bus 1 holds no chips.
    r.camera.i2c().clearLog();
    // The select register shows that the bus was switched before the missing acknowledge ended the
    // write.
    EXPECT_EQ(-1, write(1, 0xA0, 5, 2, data));
    EXPECT_EQ(1u, r.camera.i2c().busSelect());
}

// The byte-register transfers of one chip in the bus log: "w 1C=16" for a write, "r 02=26" for a read.
Strings registerTransfers(const Strings& log, const std::string& writeAddress,
                          const std::string& readAddress) {
    Strings out;
    // The shortest transfer has four entries, S, W, W and P, which sets the loop's bound. A read
    // takes six and checks for the two more itself. Transfers with a missing acknowledge or
    // several data bytes match neither form and are left out.
    for (std::size_t i = 0; i + 3 < log.size(); ++i) {
        if (log[i] != "S " + writeAddress || log[i + 1].rfind("W ", 0) != 0)
            continue;
        const std::string reg = log[i + 1].substr(2);
        if (log[i + 2].rfind("W ", 0) == 0 && log[i + 3] == "P")
            out.push_back("w " + reg + "=" + log[i + 2].substr(2));
        else if (i + 5 < log.size() && log[i + 2] == "Sr" && log[i + 3] == "S " + readAddress &&
                 log[i + 4].rfind("R ", 0) == 0 && log[i + 5] == "P")
            out.push_back("r " + reg + "=" + log[i + 4].substr(2));
    }
    return out;
}

// The preset registers give the chip contents that masked writes must preserve, so a write of a
// whole byte in place of a few bits would show. The presets are in decimal and the log in hex: 47
// is 2F, 49 is 31, 235 is EB.
TEST(ClockGenerator, TheConfigurationSequence) {
    fwtest::ManualMachineTime manual;
    BusRig r;
    sim::I2cClockGenerator& chip = r.camera.i2c().clock();
    chip.registers[6] = 0xE2;
    chip.registers[47] = 0xF0;
    chip.registers[49] = 0x85;
    chip.registers[235] = 0x12;
    chip.registers[236] = 0x34;
    chip.registers[237] = 0x07;
    chip.busyReads = 2;  // the input clock still settling: one poll more
    // A masked entry, one the plan skips and a whole byte.
    const Si5338Entry plan[] = {{6, 0x08, 0x1D}, {38, 0x55, 0x00}, {28, 0x16, 0xFF}};
    // The waits add up to 0.1 + 12 + 1 + 24 + 10 = 47.1 ms, a lower bound because the bus
    // transfers take time too.
    const std::int64_t before = kz::sim::machineNowNs();
    EXPECT_EQ(0, r.fw.fn<decltype(SI5338_Init)>("SI5338_Init")(0xE0, plan, 3));
    EXPECT_EQ((Strings{"r 02=26", "w E6=10", "w F1=E5",                          // part number, outputs off
                       "r 06=E2", "w 06=EA", "w 1C=16",                          // the plan
                       "r DA=15", "r DA=15", "r DA=00",                          // input clock valid
                       "r 31=85", "w 31=05", "w F6=02", "w F1=65", "r DA=00",    // soft reset, lock
                       "r EB=12", "r EC=34", "r ED=07", "w 2D=12", "w 2E=34",    // the fine-tune copy
                       "r 2F=F0", "w 2F=F3", "r 31=05", "w 31=85", "w E6=00"}),  // outputs on
              registerTransfers(r.camera.i2c().log(), "E0", "E1"));
    // 100 us, 12 ms, one poll, 24 ms and 10 ms, besides the bus's own time.
    EXPECT_LE(47'100'000, kz::sim::machineNowNs() - before);
}

// A clock chip that doesn't answer is reported on standard output and in the debug output, but
// init still returns 0. Both captures must start before init, which prints the messages.
TEST(ClockGenerator, InitGoesOnWithoutTheChip) {
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    fwtest::Camera camera(rig, 0);
    rig.camera().i2c().setNoAcknowledgeAddress(0xE0);
    win32::DebugOutputCapture debug;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, camera.init());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(
                                     "_______ SORRY - I2C IS NOT MY FRIEND - - - YET __________\n"));
    EXPECT_NE(std::string::npos, debug.text().find("Si5338 NOT found (read 0 as base part number).\n"));
    rig.camera().i2c().setNoAcknowledgeAddress(std::nullopt);
    EXPECT_EQ(0, camera.create());
    camera.destroy();
}

// The object is filled with 0xAB first, so a field that open leaves unwritten can't pass for a
// null slot or a zero.
TEST(I2cDriverObject, OpenFillsTheSlotsAndForwardersRefuseEmptyOnes) {
    BusRig r;
    I2cDriver driver;
    std::memset(&driver, 0xAB, sizeof driver);
    EXPECT_EQ(0, r.fw.fn<decltype(I2C_OC_FPGA_Open)>("I2C_OC_FPGA_Open")(1, &driver));
    EXPECT_EQ(1u, driver.bus);
    EXPECT_EQ(0u, driver.reserved[0] | driver.reserved[1] | driver.reserved[2]);
    EXPECT_EQ(r.fw.fn<decltype(I2C_OC_FPGA_Init)>("I2C_OC_FPGA_Init"), driver.Init);
    EXPECT_EQ(r.fw.fn<decltype(I2C_OC_FPGA_Read)>("I2C_OC_FPGA_Read"), driver.Read);
    EXPECT_EQ(nullptr, driver.GetDriverOption);
    EXPECT_EQ(0, r.fw.fn<decltype(I2C_Init)>("I2C_Init")(&driver, 0));
    EXPECT_EQ(-1, r.fw.fn<decltype(I2C_DeInit)>("I2C_DeInit")(&driver));
    for (const char* option : {"I2C_QueryDriverOptionInfoByIndex", "I2C_QueryDriverOptionInfoByName",
                               "I2C_GetDriverOption", "I2C_SetDriverOption"}) {
        // Four functions are called through the type of one, so their signatures have to stay
        // alike.
        auto f = r.fw.fn<decltype(I2C_GetDriverOption)>(option);
        EXPECT_EQ(-1, f(&driver, nullptr, nullptr, nullptr)) << option;
        EXPECT_EQ(-1, f(nullptr, nullptr, nullptr, nullptr)) << option;
    }
    EXPECT_EQ(-1, r.fw.fn<decltype(I2C_Read)>("I2C_Read")(nullptr, 0xA0, 0, 1, nullptr, 0));
}

}  // namespace
