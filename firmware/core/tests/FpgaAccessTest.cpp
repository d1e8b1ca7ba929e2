/*
 * Checks the firmware's register access, the facts it reads from the driver, its check of the
 * streaming owner, and that separately loaded copies keep separate globals. Tests open the device
 * through a rig, call exports by name and compare return values and captured messages with the
 * camera's registers, its access log and the user requests recorded at the kernel layer. Recording
 * and fault injection are shared by the process, not tied to a rig, so tests bracket the calls
 * they measure and clear faults when they finish.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "firmware/core/FpgaAccess.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "platform/kernel/Fault.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
namespace kk = kz::kernel;
namespace sim = kz::sim;

using fwtest::ManualMachineTime;
using fwtest::StderrCapture;

// Looks up the five access functions in one given copy. Two Io objects made from different copies
// therefore work on different device handles. The pointer types are taken from the header's
// declarations, so a changed signature shows up when the tests are compiled.
struct Io {
    explicit Io(const FirmwareCopy& c)
        : read32(c.fn<decltype(IoRead32)>("IoRead32")),
          write32(c.fn<decltype(IoWrite32)>("IoWrite32")),
          burstRead(c.fn<decltype(IoBurstRead32)>("IoBurstRead32")),
          burstWrite(c.fn<decltype(IoBurstWrite32)>("IoBurstWrite32")),
          throttled(c.fn<decltype(IoBurstWriteWithThrottle32)>("IoBurstWriteWithThrottle32")) {}
    decltype(IoRead32)* read32;
    decltype(IoWrite32)* write32;
    decltype(IoBurstRead32)* burstRead;
    decltype(IoBurstWrite32)* burstWrite;
    decltype(IoBurstWriteWithThrottle32)* throttled;
};

// Keeps the requests in the order they were issued, so a test can compare the exact split of a
// burst and not just its total.
std::vector<std::uint32_t> pieceLengths(kk::UserRequestKind kind) {
    std::vector<std::uint32_t> lengths;
    for (const auto& r : kk::recordedUserRequests()) {
        if (r.kind == kind) lengths.push_back(r.length);
    }
    return lengths;
}

TEST(FpgaAccess, OpensByInterfaceClassAndInstancePathAndASecondInitLooksNothingUp) {
    FirmwareRig rig;
    FirmwareCopy& fw = rig.copy();
    auto isOpen = fw.fn<decltype(device_is_open)>("device_is_open");
    auto init = fw.fn<decltype(fpgauio_init)>("fpgauio_init");
    EXPECT_EQ(0, isOpen());
    // Reads the library's own global, to show that the closed state is stored as
    // kInvalidDeviceHandle and not merely reported by device_is_open.
    EXPECT_EQ(kInvalidDeviceHandle, fw.data<std::intptr_t>("g_hFPGADevice"));
    EXPECT_EQ(0, init(0, rig.instanceId().c_str()));
    EXPECT_EQ(1, isOpen());
    EXPECT_NE(kInvalidDeviceHandle, fw.data<std::intptr_t>("g_hFPGADevice"));
    StderrCapture err;
    // This path matches no device, so a lookup would fail and print a message. A result of 0 with
    // nothing printed shows that init returned early.
    EXPECT_EQ(0, init(0, "PCI\\VEN_0000&DEV_0000\\no such device"));  // already open: no lookup at all
    EXPECT_EQ("", err.text());
    EXPECT_EQ(1, fw.fn<decltype(checkRegisterAccess)>("checkRegisterAccess")());
    // Started just before the cleanup so that the captured text holds its message alone.
    win32::DebugOutputCapture debug;
    EXPECT_EQ(0, fw.fn<decltype(fpgauio_cleanup)>("fpgauio_cleanup")());
    EXPECT_EQ("Closed device successfully\n", debug.text());
    EXPECT_EQ(0, isOpen());
    EXPECT_EQ(kInvalidDeviceHandle, fw.data<std::intptr_t>("g_hFPGADevice"));
}

TEST(FpgaAccess, AnInstanceWithoutInterfaceFailsWithTheLookupsMessages) {
    FirmwareRig rig;
    FirmwareCopy& fw = rig.copy();
    win32::DebugOutputCapture debug;
    StderrCapture err;
    // The instance path decides which device is looked for, while the index 7 turns up again in
    // the debug message.
    EXPECT_EQ(-1, fw.fn<decltype(fpgauio_init)>("fpgauio_init")(7, "PCI\\VEN_0000&DEV_0000\\none"));
    EXPECT_EQ("Error: No active device interfaces found.\n Is the driver loaded?", err.text());
    EXPECT_EQ("GetDevicePath returns an error for the device with index 7\n", debug.text());
    EXPECT_EQ(0, fw.fn<decltype(device_is_open)>("device_is_open")());
    // Closed, reads answer 0 with their message and the scratch test fails.
    StderrCapture closed;
    EXPECT_EQ(0, fw.fn<decltype(checkRegisterAccess)>("checkRegisterAccess")());
    // The scratch test reads offset 0x1000 through IoRead32, so on a closed device its failure
    // appears as that function's message.
    EXPECT_EQ("Fail: IoRead32(0x00001000, 0x00000000), pread returns -1\n", closed.text());
}

TEST(FpgaAccess, AccessesReachTheFpgaAtBasePlusOffsetInWordsOfTheirWidth) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    Io io(rig.copy());
    // Drops what opening the device may have logged, since the log is compared entry by entry
    // below.
    rig.camera().clearAccessLog();
    EXPECT_EQ(4, io.write32(0x20000, 0x18, 0xA5A5A5A5));
    EXPECT_EQ(0xA5A5A5A5u, io.read32(0x20000, 0x18));
    // The test's own read goes into the access log too, which is why 0x20018 is expected as read
    // twice.
    EXPECT_EQ(0xA5A5A5A5u, rig.camera().readRegister(0x20018, sim::AccessWidth::Bits32));
    // 0x60000 - 0x10 is 0x5FFF0, the address the burst read below uses as its base.
    EXPECT_EQ(4, io.write32(0x60000, -0x10, 7));  // a negative offset counts back from the base
    std::uint32_t words[3] = {};
    // The length is passed in words but the result counts bytes, so 3 words give 12.
    EXPECT_EQ(12, io.burstRead(0x5FFF0, 0, words, 3));
    EXPECT_EQ(7u, words[0]);
    const auto log = rig.camera().accessLog();
    struct Expected {
        std::uint32_t offset;
        sim::AccessWidth width;
        bool write;
    };
    // The driver serves the 12-byte read as one 64-bit and one 32-bit register read.
    const Expected expected[] = {{0x20018, sim::AccessWidth::Bits32, true},
                                 {0x20018, sim::AccessWidth::Bits32, false},
                                 {0x20018, sim::AccessWidth::Bits32, false},
                                 {0x5FFF0, sim::AccessWidth::Bits32, true},
                                 {0x5FFF0, sim::AccessWidth::Bits64, false},
                                 {0x5FFF8, sim::AccessWidth::Bits32, false}};
    // Must stop the test on a mismatch, because the loop indexes both sequences by the log's size.
    ASSERT_EQ(std::size(expected), log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(expected[i].offset, log[i].offset) << i;
        EXPECT_EQ(expected[i].width, log[i].width) << i;
        EXPECT_EQ(expected[i].write, log[i].write) << i;
    }
}

TEST(FpgaAccess, BurstsGoOutInPiecesOfAtMost64Bytes) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    Io io(rig.copy());
    // The words are what the caller asks for; the pieces are the byte lengths expected at the
    // driver.
    struct Case {
        std::uint32_t words;
        std::vector<std::uint32_t> pieces;
    };
    // 40 words are 160 bytes, sent as 64 + 64 + 32, and 52 words are 208 bytes, sent as three
    // times 64 and then 16. Exactly 64 bytes make one piece with no empty one behind it.
    for (const Case& c : {Case{40, {64, 64, 32}}, Case{52, {64, 64, 64, 16}}, Case{16, {64}}, Case{1, {4}}}) {
        std::vector<std::uint32_t> data(c.words);
        for (std::uint32_t i = 0; i < c.words; ++i) data[i] = 0x1000 + i;
        // Recording starts anew for each case; the comparison relies on requests from the case
        // before being gone.
        kk::startRecordingUserRequests();
        io.burstWrite(0x90000, 0x100, data.data(), c.words);
        kk::stopRecordingUserRequests();
        EXPECT_EQ(c.pieces, pieceLengths(kk::UserRequestKind::Write)) << c.words;
        const auto log = kk::recordedUserRequests();
        // Pieces must follow one another without gap or overlap: 40 words start at 0x90100,
        // 0x90140 and 0x90180.
        std::uint64_t at = 0x90100;
        for (const auto& r : log) {
            EXPECT_EQ(at, r.offset);
            at += r.length;
        }
        // Reads back at the camera and not through the firmware, so a fault in the firmware's read
        // path cannot hide a wrong write.
        for (std::uint32_t i = 0; i < c.words; ++i)
            ASSERT_EQ(0x1000 + i, rig.camera().readRegister(0x90100 + 4 * i, sim::AccessWidth::Bits32)) << i;
    }
}

TEST(FpgaAccess, AThrottledBurstPausesBetweenPiecesOnMachineTime) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    Io io(rig.copy());
    // From here on machine time moves just when something advances it, which lets the pauses be
    // compared exactly.
    ManualMachineTime manual;
    const std::int64_t start = sim::machineCounter().nowNs();
    std::uint32_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    kk::startRecordingUserRequests();
    // The last two arguments are the piece size in bytes and the pause in microseconds. Ten words
    // are 40 bytes, so pieces of 16 give 16 + 16 + 8.
    io.throttled(0x92000, 0, data, 10, 16, 100);
    kk::stopRecordingUserRequests();
    EXPECT_EQ((std::vector<std::uint32_t>{16, 16, 8}), pieceLengths(kk::UserRequestKind::Write));
    EXPECT_EQ(2 * 100'000, sim::machineCounter().nowNs() - start);  // two pauses of 100 µs, none after the last
    const std::int64_t second = sim::machineCounter().nowNs();
    // The 40 bytes fit in one piece of 64, so there is no gap to pause in either.
    io.throttled(0x92000, 0, data, 10, 64, 0);  // no pause asked for
    EXPECT_EQ(second, sim::machineCounter().nowNs());
}

TEST(FpgaAccess, AFailingPieceEndsTheBurstWithItsMessage) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    Io io(rig.copy());
    std::uint32_t data[40] = {};
    // Makes the second write request from now on fail, so the first piece still gets through.
    kk::injectUserRequestFault(kk::UserRequestKind::Write, 2, kk::STATUS_UNSUCCESSFUL);
    kk::startRecordingUserRequests();
    StderrCapture err;
    io.burstWrite(0x90000, 0x20, data, 40);
    kk::stopRecordingUserRequests();
    // The message names the offset of the failing piece and not of the burst: 0x20 plus the 64
    // bytes already sent is 0x60.
    EXPECT_EQ("Fail: IoBurstWrite32(0x00090000, 0x00000060), pwrite returns -1\n", err.text());
    // The failed request is recorded as well. The remaining 32 bytes are not sent.
    EXPECT_EQ((std::vector<std::uint32_t>{64, 64}), pieceLengths(kk::UserRequestKind::Write));
    // A chunk of zero bytes writes nothing and ends at once instead of repeating forever.
    StderrCapture zero;
    io.throttled(0x90000, 0, data, 4, 0, 0);
    EXPECT_EQ("Fail: IoBurstWriteWithThrottle32(0x00090000, 0x00000000), pwrite returns 0\n", zero.text());
    // The second copy has not been opened, so its burst is refused before any driver call, with a
    // message that gives the word count.
    fwtest::FirmwareCopy& closed = rig.copy(1);
    StderrCapture notOpen;
    Io(closed).burstWrite(0x90000, 4, data, 3);
    EXPECT_EQ("Fail: IoBurstWrite32(0x00090000, 0x00000004, 0x00000003) - device not open.\n", notOpen.text());
    // Fault settings outlive the rig, and a leftover one could hit a request of a later test.
    kk::clearFaults();
}

TEST(FpgaAccess, AFailedReadReadsAsZeroWithItsMessage) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    Io io(rig.copy());
    // A value other than zero, so that reading 0 below can come from nothing but the failure.
    io.write32(0x1000, 0, 0x12345678);
    kk::injectUserRequestFault(kk::UserRequestKind::Read, 1, kk::STATUS_UNSUCCESSFUL);
    StderrCapture err;
    EXPECT_EQ(0u, io.read32(0x1000, 0));
    std::uint32_t words[2] = {9, 9};
    // The fault is used up by the read before, so it has to be set again for the burst.
    kk::injectUserRequestFault(kk::UserRequestKind::Read, 1, kk::STATUS_UNSUCCESSFUL);
    // A failed burst reports 0 bytes read, not the -1 of the underlying pread.
    EXPECT_EQ(0, io.burstRead(0x1000, 4, words, 2));
    EXPECT_EQ(
        "Fail: IoRead32(0x00001000, 0x00000000), pread returns -1\n"
        "Fail: IoBurstRead32(0x00001000, 0x00000004), pread returns -1\n",
        err.text());
    // The failure does not stick: the next read works and the register still holds its value.
    EXPECT_EQ(0x12345678u, io.read32(0x1000, 0));
    kk::clearFaults();
}

TEST(FpgaAccess, EachDeviceFactComesFromTheDriverAndFallsBackWhenItFails) {
    sim::QuillCameraConfig config;
    config.boardFamily = 4;
    config.fpgaVersion = 0x0113;
    // Bits 5 to 7 of the PCI Express device control register code the maximum payload as 128
    // shifted left by their value. Here they hold 1, which gives 256.
    config.deviceControl = 0x2830;  // max payload 256
    config.linkStatus = 0x0043;     // 8 GT/s, 4 lanes
    FirmwareRig rig({.cameras = 1, .camera = config});
    ASSERT_EQ(0, rig.open());
    FirmwareCopy& fw = rig.copy();
    // The device location is packed with the bus number above the low byte: bus 3, device 2 would
    // read as 0x0302.
    const std::uint32_t location = rig.camera().busNumber() << 8 | rig.camera().deviceNumber();
    struct Fact {
        // The value is expected while the driver answers and the fallback when its request fails.
        // The wide flag marks a function that returns 64 bits.
        const char* name;
        std::uint64_t value;
        std::uint64_t fallback;
        bool wide;
    };
    // For the bandwidth, 7876 * 4 lanes is 31504 megabits per second; shifted right by 3 that is
    // 3938 megabytes, or 3938000000 bytes per second.
    const Fact facts[] = {{"read_family", 4, 255, false},
                          {"read_version", 0x0113, 0xFFFFFFFF, false},
                          {"read_pci_devid", location, 0xFFFFFFFF, false},
                          {"read_maxpayloadsize", 256, 128, false},
                          {"read_bandwidth", (7876u * 4 >> 3) * 1000000ull, ~0ull, true},
                          {"read_link_width", 4, 0xFFFFFFFF, false},
                          {"read_bus_speed", 8000, 0xFFFFFFFF, false}};
    for (const Fact& f : facts) {
        // The return type must match the function: reading a 32-bit result as 64 bits could pick
        // up undefined upper bits.
        auto get = [&]() -> std::uint64_t {
            return f.wide ? fw.fn<std::uint64_t()>(f.name)() : fw.fn<std::uint32_t()>(f.name)();
        };
        EXPECT_EQ(f.value, get()) << f.name;
        // Fails the next driver request, so the second call has to ask the driver again; a cached
        // value would show up here.
        kk::injectUserRequestFault(kk::UserRequestKind::DeviceControl, 1, kk::STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_EQ(f.fallback, get()) << f.name;
    }
    // Starts with values unlike those written, so that an untouched struct cannot pass for a
    // successful read.
    quill::DriverUserInfo info{1, 2};
    auto readInfo = fw.fn<decltype(read_user_info)>("read_user_info");
    auto writeInfo = fw.fn<decltype(write_user_info)>("write_user_info");
    const quill::DriverUserInfo mine{0x1234, 0xCAFE};
    EXPECT_EQ(0, writeInfo(&mine));
    EXPECT_EQ(0, readInfo(&info));
    EXPECT_EQ(0x1234u, info.ownerProcessId);
    EXPECT_EQ(0xCAFEu, info.reserved);
    kk::injectUserRequestFault(kk::UserRequestKind::DeviceControl, 1, kk::STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(-1, readInfo(&info));
    kk::injectUserRequestFault(kk::UserRequestKind::DeviceControl, 1, kk::STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(-1, writeInfo(&mine));
    fw.fn<decltype(fpgauio_cleanup)>("fpgauio_cleanup")();
    // A closed device gives the same fallback as a failed request.
    EXPECT_EQ(255u, fw.fn<std::uint32_t()>("read_family")());  // closed
    EXPECT_EQ(-1, readInfo(&info));
    kk::clearFaults();
}

TEST(FpgaAccess, AnOwnerThatExitedIsClearedReapedOrNotTheCallerAndLivingProcessesAreKept) {
    FirmwareRig rig;
    FirmwareCopy& fw = rig.copy();
    auto check = fw.fn<decltype(CheckStreamingOwner)>("CheckStreamingOwner");
    // This child stays unreaped on purpose. Its process entry still exists, so testing whether the
    // process id exists is not enough to see that it has ended.
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    const pid_t reaped = ::fork();
    if (reaped == 0) ::_exit(0);
    int status = 0;
    // Once reaped, the process id no longer belongs to this child, which is the plain case of a
    // vanished owner.
    ASSERT_EQ(reaped, ::waitpid(reaped, &status, 0));
    // The zombie has exited once waitid sees it, without reaping it.
    siginfo_t seen{};
    ASSERT_EQ(0, ::waitid(P_PID, static_cast<id_t>(zombie), &seen, WEXITED | WNOWAIT));
    // A child that sleeps until it is killed at the end, standing for an owner that is still
    // streaming.
    const pid_t living = ::fork();
    if (living == 0) {
        ::pause();
        ::_exit(0);
    }
    struct Case {
        std::uint32_t owner;
        std::uint32_t after;
    };
    // An owner of 0 means that nobody holds the stream, and it has to stay 0. For process 1 a
    // signal probe may be refused for lack of rights, which must not be taken for an exit.
    const Case cases[] = {{static_cast<std::uint32_t>(zombie), 0},
                          {static_cast<std::uint32_t>(reaped), 0},
                          {static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::getpid())},
                          {static_cast<std::uint32_t>(living), static_cast<std::uint32_t>(living)},
                          {1, 1},  // a living process of another user
                          {0, 0}};
    for (const Case& c : cases) {
        // The 0x55 is there to show that clearing the owner leaves the other field alone.
        quill::DriverUserInfo info{c.owner, 0x55};
        check(&info);
        EXPECT_EQ(c.after, info.ownerProcessId) << c.owner;
        EXPECT_EQ(0x55u, info.reserved);
    }
    ::kill(living, SIGKILL);
    ::waitpid(living, &status, 0);
    ::waitpid(zombie, &status, 0);
}

TEST(FpgaAccess, TwoCopiesOnTwoCamerasKeepTwoHandles) {
    FirmwareRig rig({.cameras = 2});
    ASSERT_EQ(0, rig.open(0));
    ASSERT_EQ(0, rig.open(1));
    FirmwareCopy& first = rig.copy(0);
    FirmwareCopy& second = rig.copy(1);
    // Different addresses for the same function show that the library is loaded twice, which is
    // what gives each copy its own global handle.
    EXPECT_NE(first.fn<decltype(IoWrite32)>("IoWrite32"), second.fn<decltype(IoWrite32)>("IoWrite32"));
    EXPECT_NE(first.data<std::intptr_t>("g_hFPGADevice"), second.data<std::intptr_t>("g_hFPGADevice"));
    // Both copies write the same offset, so a shared handle would leave one camera with the wrong
    // value.
    Io(first).write32(0x1000, 0, 0x11111111);
    Io(second).write32(0x1000, 0, 0x22222222);
    EXPECT_EQ(0x11111111u, rig.camera(0).readRegister(0x1000, sim::AccessWidth::Bits32));
    EXPECT_EQ(0x22222222u, rig.camera(1).readRegister(0x1000, sim::AccessWidth::Bits32));
    // Closing one copy must not affect the other, which still reads its camera below.
    first.fn<decltype(fpgauio_cleanup)>("fpgauio_cleanup")();
    EXPECT_EQ(0, first.fn<decltype(device_is_open)>("device_is_open")());
    EXPECT_EQ(1, second.fn<decltype(device_is_open)>("device_is_open")());
    EXPECT_EQ(0x22222222u, Io(second).read32(0x1000, 0));
}

}  // namespace

namespace {

TEST(FirmwareCopies, OnePathOrAHardLinkIsOneInstanceAndACopyIsAnother) {
    // No camera is needed, since the test looks at globals alone.
    fwtest::FirmwareRig rig({.cameras = 0});
    const fwtest::FirmwareCopy& first = rig.copy(0);
    const fwtest::FirmwareCopy samePath(first.file());
    const auto link = rig.root() / "copies" / "kzOrbaQUILL.T-link.so";
    std::filesystem::create_hard_link(first.file(), link);
    const fwtest::FirmwareCopy hardLink(link);
    const fwtest::FirmwareCopy& second = rig.copy(1);
    // The address is what counts: two loads that yield the same address share one set of globals.
    auto* index = &first.data<std::uint32_t>("g_devIndex");
    // The dynamic loader goes by the file itself and not by its path, so loading it again or
    // through a hard link returns the instance already present.
    EXPECT_EQ(index, &samePath.data<std::uint32_t>("g_devIndex"));
    EXPECT_EQ(index, &hardLink.data<std::uint32_t>("g_devIndex"));
    EXPECT_NE(index, &second.data<std::uint32_t>("g_devIndex"));
    // The values match the copy numbers, so an index set in one copy has not leaked into the
    // other.
    EXPECT_EQ(0u, *index);
    EXPECT_EQ(1u, second.data<std::uint32_t>("g_devIndex"));
}

}  // namespace
