/*
 * Checks the control interface of the capture drivers: opening channels, reading and writing
 * settings, statistics and their resets, and who may change what. A test builds a rig, opens a
 * device file, binds it to an adapter with openChannel and then sends function codes, comparing
 * status, returned length and bytes. Tests on CaptureControl run for both drivers, while the
 * Netgrab2Control ones use NetgrabRig alone. State lives in an adapter's slots and partly outlasts
 * the handle that set it, so the order of open, select, set and close matters throughout.
 */
#include <gtest/gtest.h>

#include "GigEVision/NDIS6FilterDriver/tests/CaptureDrivers.h"
#include "platform/win32/DebugOutput.h"

namespace netgrabtest {
namespace {

// Pool blocks with this tag are counted before and after an action, to show that it allocated or
// released what it should.
constexpr std::uint32_t kContextTag = kk::poolTag("kzFD");

// The fixture is empty on purpose: each test builds its own rig, so no slot or setting passes from
// one test to the next.
template <class Rig>
class CaptureControl : public ::testing::Test {};
TYPED_TEST_SUITE(CaptureControl, CaptureDrivers, DriverName);

TEST(Netgrab2Control, ListsTheAttachedModulesNewestFirstWithTheirByteLengths) {
    NetgrabRig rig;
    ASSERT_EQ(0, rig.startStatus);
    win32::DeviceFile f = rig.open();
    ASSERT_TRUE(f.valid());
    const std::u16string first = rig.moduleName(1), second = rig.moduleName(0);
    // An entry is a 2-byte length followed by the UTF-16 text without a terminator. Two entries
    // therefore take 4 bytes plus two bytes for each character.
    const std::uint32_t total = static_cast<std::uint32_t>(4 + 2 * first.size() + 2 * second.size());
    Reply r = callNoInput(f, ListAdapters, total);
    ASSERT_EQ(STATUS_SUCCESS, r.status);
    EXPECT_EQ(total, r.information);
    EXPECT_EQ(2 * first.size(), get16(&r.output[0]));
    EXPECT_EQ(0, std::memcmp(&r.output[2], first.data(), 2 * first.size()));
    const std::size_t next = 2 + 2 * first.size();
    EXPECT_EQ(2 * second.size(), get16(&r.output[next]));
    EXPECT_EQ(0, std::memcmp(&r.output[next + 2], second.data(), 2 * second.size()));
    // One byte too few is refused whole, with the needed size in information, so a caller can
    // retry with a buffer of that size.
    r = callNoInput(f, ListAdapters, total - 1);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, r.status);
    EXPECT_EQ(total, r.information);
    EXPECT_EQ(std::vector<std::uint8_t>(total - 1, 0xCD), r.output);  // an error returns nothing
}

TEST(Netgrab2Control, OpensByTheBaseMiniportNameOrALongerNameThatBeginsWithIt) {
    NetgrabRig rig;
    struct Case {
        std::u16string name;
        std::int32_t status;
    } cases[] = {
        {rig.miniportName(0), STATUS_SUCCESS},
        {rig.miniportName(1) + u"\\trailing", STATUS_SUCCESS},
        {rig.miniportName(0).substr(0, rig.miniportName(0).size() - 1), STATUS_INVALID_HANDLE},
        {u"\\DEVICE\\{00000000-0000-0000-0000-000000000000}", STATUS_INVALID_HANDLE},
        {u"", STATUS_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        win32::DeviceFile f = rig.open();
        EXPECT_EQ(c.status, openChannel(f, c.name).status);
        // Both sides are reduced to 1 or 0 because a refused handle has no count to compare; all
        // that can be asked of it is that the answer is not 1.
        EXPECT_EQ(c.status == STATUS_SUCCESS ? 1u : 0u, get32Of(f, GetChannelCount) == 1u ? 1u : 0u);
    }
}

TYPED_TEST(CaptureControl, TwoHundredFiftySixOpensThenBusyAndAClosedOwnersSlotIsReused) {
    TypeParam rig{2};
    std::vector<win32::DeviceFile> handles;
    for (int i = 0; i < 256; ++i) {
        handles.push_back(rig.open());
        ASSERT_EQ(STATUS_SUCCESS, openChannel(handles.back(), rig.miniportName(0)).status) << i;
    }
    // All 256 slots are taken, so this open fails, and the handle must stay unbound and not fall
    // back on a slot of another owner.
    win32::DeviceFile extra = rig.open();
    EXPECT_EQ(STATUS_DEVICE_BUSY, openChannel(extra, rig.miniportName(0)).status);
    EXPECT_EQ(STATUS_INVALID_HANDLE, callNoInput(extra, GetChannelCount, 4).status);  // nothing bound

    // Slot 7 with settings, counters and changed resend parameters; its owner closes; the next open takes it.
    win32::DeviceFile& seventh = handles[7];
    set<std::uint16_t>(seventh, SetStreamPort, 50010);
    set<std::uint32_t>(seventh, SetPacketSize, 8192);
    // Everything is zero but the word at offset 20, which becomes 100 where the default is 32. The
    // reopened slot must show none of this.
    std::uint8_t parameters[36] = {};
    put32(parameters + 4, 0);
    put32(parameters + 20, 100);
    set(seventh, SetResendParameters, parameters);
    // A block with a wrong magic is refused at once, which leaves one received and one
    // unsuccessful request in the slot's counters.
    BlockLayout bad;
    bad.magic = 0;
    queueBlock(seventh, controlBuffer(bad))->overlapped.wait(win32::infinite);
    handles[7].close();
    // With the other 255 handles still open, slot 7 is the single free one, so the new open has to
    // land there.
    handles[7] = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(handles[7], rig.miniportName(0)).status);
    EXPECT_EQ(256u, get32Of(handles[7], GetChannelCount));
    // Port, packet size and request counters outlast the owner, whereas the resend parameters
    // below are back at their defaults. A new owner therefore has to set its own port and size.
    EXPECT_EQ(50010, get16(callNoInput(handles[7], GetStreamPort, 2).output.data()));
    EXPECT_EQ(8192u, get32Of(handles[7], GetPacketSize));
    const RequestCounts counts = requestCounts(handles[7]);
    EXPECT_EQ(1u, counts.received);
    EXPECT_EQ(1u, counts.unsuccessful);
    const Reply p = callNoInput(handles[7], GetResendParameters, 36);
    const std::uint32_t defaults[9] = {36, 1, 0x2F, 30, 1, 32, 5, 3, 0};
    EXPECT_EQ(0, std::memcmp(p.output.data(), defaults, 36));
    const Reply s = callNoInput(handles[7], GetRequestStatistics, 152);
    EXPECT_EQ(152u, get32(&s.output[0]));
    EXPECT_EQ(48u, get32(&s.output[84]));
}

TYPED_TEST(CaptureControl, OpenAdapterOwnsNoSlotAndAPoolFaultRefusesAnOpen) {
    TypeParam rig{2};
    win32::DeviceFile watcher = rig.open();
    // OpenAdapter binds the handle to the adapter without taking a slot, so the count stays 0 and
    // the watcher can observe without changing what it measures.
    EXPECT_EQ(STATUS_SUCCESS, openChannel(watcher, rig.miniportName(1), OpenAdapter).status);
    EXPECT_EQ(0u, get32Of(watcher, IsChannelOpen));
    EXPECT_EQ(0u, get32Of(watcher, GetChannelCount));
    win32::DeviceFile f = rig.open();
    kk::injectFault(kk::FaultPoint::PoolAllocation, 1, 0);
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, openChannel(f, rig.miniportName(1)).status);
    // The failed open must leave nothing behind: the handle still counts as unbound, and the same
    // handle opens normally on the next try.
    EXPECT_EQ(STATUS_INVALID_HANDLE, callNoInput(f, IsChannelOpen, 4).status);
    EXPECT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(1)).status);
    EXPECT_EQ(1u, get32Of(watcher, IsChannelOpen));
}

TYPED_TEST(CaptureControl, ASecondOpenOnAHandleKeepsBothSlotsUntilItCloses) {
    TypeParam rig{2};
    // Taken before the first open, so the last line of the test can show that every context block
    // was given back.
    const std::size_t before = kk::outstandingPool(kContextTag);
    kk::freezeClock();
    win32::DeviceFile f = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
    std::vector<std::uint8_t> payload(4096);
    const BlockLayout layout = layoutFor(payload, 5);
    // This block waits in the first slot while the handle is opened a second time; it must neither
    // be lost nor completed by that.
    auto first = queueBlock(f, controlBuffer(layout));
    ASSERT_EQ(win32::error::ioPending, first->error);
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
    EXPECT_EQ(2u, get32Of(f, GetChannelCount));
    win32::DeviceFile other = rig.open();
    // The observer uses OpenAdapter, since a normal open would take a third slot and spoil the
    // count. It also outlives f and can read the slots after the close.
    ASSERT_EQ(STATUS_SUCCESS, openChannel(other, rig.miniportName(0), OpenAdapter).status);
    for (std::uint32_t slot : {0u, 1u}) {
        set(other, SelectChannel, slot);
        EXPECT_EQ(1u, get32Of(other, IsChannelOpen)) << slot;
    }
    // Moves the frozen clock past the timeout of 5, which proves that the first slot still serves
    // its queue after the second open.
    kk::advanceClock(60'000);
    ASSERT_TRUE(first->overlapped.completed());
    EXPECT_EQ(STATUS_TIMEOUT, first->overlapped.status());
    f.close();
    // Pending work is run out before the slots are read, so the result does not hang on when the
    // close is finished.
    kk::flushIoWork();
    for (std::uint32_t slot : {0u, 1u}) {
        set(other, SelectChannel, slot);
        EXPECT_EQ(0u, get32Of(other, IsChannelOpen)) << slot;
    }
    // The observer's own context has to go as well before the pool count can match.
    other.close();
    EXPECT_EQ(before, kk::outstandingPool(kContextTag));
}

// Every channel code: its sizes, its answer to short buffers and to a handle without context.
struct CodeRow {
    std::uint32_t fn;
    std::uint32_t input;   // stated input size, 0: none
    std::uint32_t output;  // stated output size, 0: none
};
// A new function code needs a row here, or the sweep over 0x200 to 0x238 below will expect
// STATUS_NOT_SUPPORTED for it. GetRssParameters has no sizes because its answer varies in length;
// it has a test of its own.
constexpr CodeRow kRows[] = {
    {SetStreamPort, 2, 0}, {GetStreamPort, 0, 2}, {SetDeviceIp, 4, 0}, {GetDeviceIp, 0, 4}, {SetHostIp, 4, 0},
    {GetHostIp, 0, 4}, {SetResendSourcePort, 2, 0}, {GetResendSourcePort, 0, 2}, {SetDeviceMac, 8, 0},
    {GetDeviceMac, 0, 8}, {SetChannelIndex, 2, 0}, {GetChannelIndex, 0, 2}, {SetPacketSize, 4, 0},
    {GetPacketSize, 0, 4}, {SetChannelMode, 2, 0}, {GetChannelMode, 0, 2}, {GetAdapterStatistics, 0, 128},
    {ResetAdapterStatistics, 0, 0}, {GetRequestStatistics, 0, 152}, {ResetRequestStatistics, 0, 0},
    {GetPacketStatistics, 0, 196}, {ResetPacketStatistics, 0, 0}, {GetResendStatistics, 0, 96},
    {ResetResendStatistics, 0, 0}, {ResetBlockStatistics, 0, 0}, {SetResendParameters, 36, 0},
    {GetResendParameters, 0, 36}, {SetResendTest, 28, 0}, {GetResendTest, 0, 28}, {SetDropSimulation, 24, 0},
    {GetDropSimulation, 0, 24}, {SelectChannel, 4, 0}, {IsChannelOpen, 0, 4}, {GetChannelCount, 0, 4},
    {GetCapabilities, 0, 4}, {SetAdapterOption, 4, 0}, {GetAdapterOption, 0, 4}, {GetRssParameters, 0, 0},
};

TYPED_TEST(CaptureControl, EveryCodeHasItsSizesAndRefusesShortBuffersAndMissingContexts) {
    TypeParam rig{2};
    win32::DeviceFile unbound = rig.open();
    win32::DeviceFile f = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
    // Serves as input for each row, so it must be at least as long as the largest input, now 36
    // bytes.
    std::vector<std::uint8_t> zeros(64, 0);
    for (const CodeRow& row : kRows) {
        SCOPED_TRACE(row.fn);
        // Sizes are correct here, so the missing context is the one thing that can cause the
        // refusal.
        EXPECT_EQ(STATUS_INVALID_HANDLE, call(unbound, row.fn, zeros.data(), row.input, row.output).status);
        if (row.input) {
            // One byte less than stated and no input at all are both refused, with the same
            // status.
            const Reply shortInput = call(f, row.fn, zeros.data(), row.input - 1, 0);
            EXPECT_EQ(STATUS_INVALID_PARAMETER, shortInput.status);
            EXPECT_EQ(STATUS_INVALID_PARAMETER, call(f, row.fn, nullptr, 0, 0).status);
            // A whole input: a setter answers with information 0.
            std::vector<std::uint8_t> value(row.input, 0);
            // The other setters are given zeros; the channel mode gets 3. SelectChannel with 0
            // also keeps the handle on slot 0 for the rows after it.
            if (row.fn == SetChannelMode) value[0] = 3;
            const Reply ok = call(f, row.fn, value.data(), row.input, 0);
            EXPECT_EQ(STATUS_SUCCESS, ok.status);
            EXPECT_EQ(0u, ok.information);
        }
        if (row.output) {
            const Reply shortOutput = callNoInput(f, row.fn, row.output - 1);
            EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, shortOutput.status);
            // A short output buffer is answered with the size the caller needs.
            EXPECT_EQ(row.output, shortOutput.information);
            // Four spare bytes let the check below see a write past the record, as they must keep
            // the 0xCD fill.
            const Reply ok = callNoInput(f, row.fn, row.output + 4);
            EXPECT_EQ(STATUS_SUCCESS, ok.status);
            EXPECT_EQ(row.output, ok.information);
            EXPECT_EQ(0xCD, ok.output[row.output]);  // nothing written beyond the record
        }
        // Codes without input or output, the resets, have just their success to check.
        if (!row.input && !row.output && row.fn != GetRssParameters) {
            EXPECT_EQ(STATUS_SUCCESS, callNoInput(f, row.fn, 0).status);
        }
    }
    // The five codes with routines of their own.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, callNoInput(unbound, CancelAllRequests, 0).status);
    BlockLayout layout;
    auto block = queueBlock(unbound, controlBuffer(layout));
    block->overlapped.wait(win32::infinite);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, block->overlapped.status());
    // Functions of the range that name no code, and codes outside it.
    const std::vector<std::uint32_t> listed = {0x201, 0x202, 0x215, 0x21E, 0x230};
    for (std::uint32_t fn = 0x200; fn <= 0x238; ++fn) {
        bool known = std::find(listed.begin(), listed.end(), fn) != listed.end();
        for (const CodeRow& row : kRows) known |= row.fn == fn;
        if (known) continue;
        EXPECT_EQ(STATUS_NOT_SUPPORTED, callNoInput(f, fn, 8).status) << std::hex << fn;
    }
    std::uint32_t returned = 0;
    win32::Overlapped o;
    std::uint8_t out[8];
    // This code is passed whole, where the helpers take a function number. The wait comes first
    // because the status is final only once the request has completed.
    f.control(0x00220804, nullptr, 0, out, 8, &returned, &o);
    o.wait(win32::infinite);
    EXPECT_EQ(STATUS_NOT_SUPPORTED, o.status());
}

TYPED_TEST(CaptureControl, EdgeCasesOfTheSettingsReadBackAsStated) {
    TypeParam rig{2};
    win32::DeviceFile f = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
    // A new adapter's drop simulation: all zero with size 24.
    Reply drop = callNoInput(f, GetDropSimulation, 24);
    std::vector<std::uint8_t> expectDrop(24, 0);
    expectDrop[0] = 24;
    // The packet id is the one field whose initial value depends on the driver, so the rig
    // supplies it.
    put32(&expectDrop[12], static_cast<std::uint32_t>(TypeParam::kDropSimulationPacketId));
    EXPECT_EQ(expectDrop, drop.output);
    EXPECT_EQ(TypeParam::kCapabilities, get32Of(f, GetCapabilities));
    // Slots run from 0 to 255: 256 is refused, and 255 can be selected although nobody has opened
    // it.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, set<std::uint32_t>(f, SelectChannel, 256).status);
    EXPECT_EQ(STATUS_SUCCESS, set<std::uint32_t>(f, SelectChannel, 255).status);
    EXPECT_EQ(0u, get32Of(f, IsChannelOpen));
    // Back to the handle's own slot, because the settings below would be denied on the free slot
    // 255.
    set<std::uint32_t>(f, SelectChannel, 0);
    // Values from -1 to 32 read back as written, and those outside become 32: 40 and -2 both give
    // 32, while -1 and 0 stay.
    struct TestCount {
        std::int32_t written, read;
    } counts[] = {{40, 32}, {-1, -1}, {-2, 32}, {0, 0}, {32, 32}};
    for (const TestCount& c : counts) {
        std::uint8_t test[28] = {};
        put32(test + 4, 4);
        put32(test + 12, static_cast<std::uint32_t>(c.written));
        ASSERT_EQ(STATUS_SUCCESS, set(f, SetResendTest, test).status);
        const Reply r = callNoInput(f, GetResendTest, 28);
        // The size word was written as 0 and reads back as 28, so the driver fills it in itself.
        EXPECT_EQ(28u, get32(&r.output[0]));
        EXPECT_EQ(static_cast<std::uint32_t>(c.read), get32(&r.output[12])) << c.written;
    }
    std::uint8_t parameters[36] = {};
    put32(parameters + 20, 33);  // window: first threshold 49
    set(f, SetResendParameters, parameters);
    const Reply p = callNoInput(f, GetResendParameters, 36);
    // Sent as 0, the size reads back as 36 and the word at offset 16 as 1, so a caller cannot
    // count on getting back exactly what it wrote.
    EXPECT_EQ(36u, get32(&p.output[0]));
    EXPECT_EQ(1u, get32(&p.output[16]));
    // Mode 1 takes a 65535-byte count buffer once.
    const std::size_t blocks = kk::outstandingPool(kContextTag);
    // Setting the mode twice must add one pool block and not two, or each repeated call would leak
    // the earlier buffer.
    set<std::uint16_t>(f, SetChannelMode, 1);
    set<std::uint16_t>(f, SetChannelMode, 1);
    EXPECT_EQ(blocks + 1, kk::outstandingPool(kContextTag));
    EXPECT_EQ(1, get16(callNoInput(f, GetChannelMode, 2).output.data()));
}

TYPED_TEST(CaptureControl, ResetsRewriteTheSizesAndKeepTheHeldCount) {
    TypeParam rig{2};
    win32::DeviceFile f = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
    std::vector<std::uint8_t> payload(256);
    const BlockLayout layout = layoutFor(payload);
    // The block must still be pending when the counters are reset, since the held count describes
    // the queue and not the past.
    auto held = queueBlock(f, controlBuffer(layout));
    ASSERT_EQ(win32::error::ioPending, held->error);
    ASSERT_EQ(STATUS_SUCCESS, callNoInput(f, ResetRequestStatistics, 0).status);
    RequestCounts c = requestCounts(f);
    EXPECT_EQ(0u, c.received);
    EXPECT_EQ(1u, c.held);
    // The lowest count starts at the largest 32-bit value, so the first real value replaces it;
    // after the cancel below it is 0.
    EXPECT_EQ(0xFFFFFFFFu, c.lowest);
    const Reply r = callNoInput(f, GetRequestStatistics, 152);
    // Pairs of offset and expected size. The parts lie end to end, as 4 + 20 = 24, 24 + 20 = 44
    // and 44 + 40 = 84, so a wrong size would mislead a reader that steps by it.
    const std::uint32_t sizes[][2] = {{0, 152}, {4, 20}, {24, 20}, {44, 40}, {84, 48}};
    for (const auto& s : sizes) EXPECT_EQ(s[1], get32(&r.output[s[0]])) << s[0];
    ASSERT_EQ(STATUS_SUCCESS, callNoInput(f, ResetPacketStatistics, 0).status);
    const Reply pk = callNoInput(f, GetPacketStatistics, 196);
    const std::uint32_t packetSizes[][2] = {{0, 196}, {4, 48}, {52, 48}, {100, 48}, {148, 0}};
    for (const auto& s : packetSizes) EXPECT_EQ(s[1], get32(&pk.output[s[0]])) << s[0];
    EXPECT_EQ(1u, requestCounts(f).held);
    ASSERT_EQ(STATUS_SUCCESS, callNoInput(f, ResetResendStatistics, 0).status);
    EXPECT_EQ(96u, get32(callNoInput(f, GetResendStatistics, 96).output.data()));
    // Cancelling takes the held block out of the queue: held falls from 1 to 0, and cancelled and
    // left rise to 1. Received stays out of the check, as that block came before the reset.
    ASSERT_EQ(STATUS_SUCCESS, callNoInput(f, CancelAllRequests, 0).status);
    held->overlapped.wait(win32::infinite);
    EXPECT_EQ(STATUS_CANCELLED, held->overlapped.status());
    c = requestCounts(f);
    EXPECT_EQ(0u, c.held);
    EXPECT_EQ(1u, c.cancelled);
    EXPECT_EQ(1u, c.highest);
    EXPECT_EQ(0u, c.lowest);
    EXPECT_EQ(1u, c.left);
}

TEST(Netgrab2Control, ReceiveScaleParametersComeWithTheirLengthOrTheFailureIsPrinted) {
    {
        NetgrabRig rig;
        // Starts after the rig and is compared as a whole, so one extra or missing line of driver
        // output fails the test.
        win32::DebugOutputCapture capture;
        win32::DeviceFile f = rig.open();
        ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
        const Reply r = callNoInput(f, GetRssParameters, 64);
        ASSERT_EQ(STATUS_SUCCESS, r.status);
        EXPECT_EQ(36u, r.information);  // the 28-byte fixed part and the adapter's 8 bytes
        EXPECT_EQ(0x89, r.output[0]);
        EXPECT_EQ(8, r.output[35]);
        // Unlike the fixed-size codes, this one reports 0 and not the needed length, so a caller
        // cannot size its buffer from the refusal. The text below also shows that this call prints
        // nothing.
        const Reply shortOutput = callNoInput(f, GetRssParameters, 35);
        EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, shortOutput.status);
        EXPECT_EQ(0u, shortOutput.information);
        EXPECT_EQ("QueryAndDump_NDIS_RECEIVE_SCALE_CAPABILITIES(162): Flags: 0x0f000301\n", capture.text());
    }
    // With receive scaling off in the adapter both queries fail. The caller gets
    // STATUS_INVALID_DEVICE_REQUEST, while the adapter's own status, 0xc00000bb, appears only in
    // the printed text.
    NetgrabRig rig(1, [](int, sim::EthernetAdapterConfig& c) { c.rssSupported = false; });
    win32::DebugOutputCapture capture;
    win32::DeviceFile f = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, callNoInput(f, GetRssParameters, 64).status);
    EXPECT_EQ("QueryNDIS_RECEIVE_SCALE_PARAMETERS(143): Failed to read OID_GEN_RECEIVE_SCALE_PARAMETERS: "
              "-1073741637(0xc00000bb)\n"
              "QueryAndDump_NDIS_RECEIVE_SCALE_CAPABILITIES(166): Failed to read RSS capabilities: "
              "-1073741637(0xc00000bb)\n",
              capture.text());
}

// The slot owner's right: other processes read, but change nothing; a free slot takes no changes at all.
TYPED_TEST(CaptureControl, OnlyTheOwnersProcessChangesASlot) {
    TypeParam rig{2};
    win32::DeviceFile owner = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(owner, rig.miniportName(0)).status);
    set<std::uint16_t>(owner, SetStreamPort, 50000);
    // Opened under another process id. It keeps the default selection, the owner's slot, as the
    // port read below confirms.
    win32::DeviceFile stranger = rig.open(4242);
    ASSERT_EQ(STATUS_SUCCESS, openChannel(stranger, rig.miniportName(0), OpenAdapter).status);
    // Belongs to the owner's process, yet selects a slot nobody owns, so it must be denied for a
    // different reason than the stranger.
    win32::DeviceFile sameProcess = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(sameProcess, rig.miniportName(0), OpenAdapter).status);
    set<std::uint32_t>(sameProcess, SelectChannel, 200);  // a free slot
    // Snapshot of the owner's counters; the comparison at the end shows that refused requests are
    // not counted in its slot.
    const std::vector<std::uint8_t> before = callNoInput(owner, GetRequestStatistics, 152).output;
    EXPECT_EQ(50000, get16(callNoInput(stranger, GetStreamPort, 2).output.data()));
    std::vector<std::uint8_t> zeros(36, 0);
    struct Row {
        std::uint32_t fn, input;
    } rows[] = {{SetStreamPort, 2},       {SetDeviceIp, 4},          {SetHostIp, 4},
                {SetResendSourcePort, 2}, {SetDeviceMac, 8},         {SetChannelIndex, 2},
                {SetPacketSize, 4},       {SetChannelMode, 2},       {SetResendParameters, 36},
                {SetResendTest, 28},      {ResetRequestStatistics, 0}, {ResetPacketStatistics, 0},
                {ResetResendStatistics, 0}, {ResetBlockStatistics, 0}, {CancelAllRequests, 0}};
    for (win32::DeviceFile* f : {&stranger, &sameProcess}) {
        for (const Row& row : rows) {
            const Reply r = call(*f, row.fn, zeros.data(), row.input, 0);
            EXPECT_EQ(STATUS_ACCESS_DENIED, r.status) << std::hex << row.fn;
            EXPECT_EQ(0u, r.information);
        }
        std::vector<std::uint8_t> payload(64);
        const BlockLayout layout = layoutFor(payload);
        // A block can be queued in two ways, and both have to apply the owner check.
        for (bool byRead : {false, true}) {
            auto block = queueBlock(*f, controlBuffer(layout), byRead);
            block->overlapped.wait(win32::infinite);
            EXPECT_EQ(STATUS_ACCESS_DENIED, block->overlapped.status());
            // A denied block comes back with its control buffer unchanged, so no result or flag
            // was written into it.
            EXPECT_EQ(controlBuffer(layout), block->control);
        }
    }
    EXPECT_EQ(50000, get16(callNoInput(owner, GetStreamPort, 2).output.data()));
    EXPECT_EQ(before, callNoInput(owner, GetRequestStatistics, 152).output);
    EXPECT_EQ(STATUS_SUCCESS, set<std::uint32_t>(stranger, SetAdapterOption, 5).status);  // adapter-wide stays open
    EXPECT_EQ(5u, get32Of(owner, GetAdapterOption));
}

}  // namespace
}  // namespace netgrabtest
