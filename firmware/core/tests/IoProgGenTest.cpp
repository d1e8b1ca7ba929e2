/*
 * Tests the library that programs the FPGA's IO generator, mainly by the exact register writes it
 * makes and their order. SetUp creates a camera, opens the generator's record in that camera's
 * library copy and clears the access log, so that creation does not count. A test calls the
 * library functions by name and compares writes(), which gives offsets from the generator's base.
 * Sources are numbered upwards in one index space, while destinations have selectors that lie
 * downwards from the first output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/IoProgGen.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using Writes = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
constexpr std::uint32_t kBase = 0x60000;

// The activation stays 0, which adds no edge or level bits to the code; tests set it where they
// need it.
IopgSource source(std::uint32_t type, std::uint8_t number, std::uint8_t sub = 0, std::uint8_t level = 0) {
    IopgSource s{};
    s.type = type;
    s.number = number;
    s.subNumber = sub;
    s.level = level;
    return s;
}

// A created camera and the IO generator's record in its library copy.
class IoProgGen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
        // Returns the record itself, whose fields the tests read directly.
        device = fn<decltype(Iopg_Open)>("Iopg_Open")("/dev/io_machinery_0");
        ASSERT_NE(nullptr, device);
        rig.camera().clearAccessLog();
    }
    void TearDown() override { camera.destroy(); }
    template <class F>
    F* fn(const char* name) {
        return camera.fw.fn<F>(name);
    }
    // The core's writes as (offset from its base, value), in order.
    Writes writes() {
        // Reads and accesses outside the generator's 0x10000 bytes are left out, so other cores
        // cannot disturb the comparison.
        Writes out;
        for (const kz::sim::RegisterAccess& a : rig.camera().accessLog())
            if (a.write && a.offset >= kBase && a.offset < kBase + 0x10000)
                out.push_back({a.offset - kBase, a.value});
        return out;
    }

    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    IopgDevice* device = nullptr;
};

TEST_F(IoProgGen, InitProgramsThePrescalerResetsClearsDelaysAndSelectorsAndRuns) {
    ASSERT_EQ(0, fn<decltype(Iopg_Init)>("Iopg_Init")());
    // The order matters here: prescaler, reset, clearing, and control 1 to run as the last step,
    // so the generator starts with nothing routed.
    Writes expected = {{0x4, 124}, {0x0, 2}};
    // Eight delays of 32 words each.
    for (std::uint32_t k = 0; k < 8 * 32; ++k)
        expected.push_back({0x3000 + 4 * k, 0});
    // All 256 words are cleared, although the core has 111 selectors: (0x21B8 - 0x2000) / 4 + 1.
    for (std::uint32_t k = 0; k < 256; ++k)
        expected.push_back({0x2000 + 4 * k, 0});
    expected.push_back({0x0, 1});
    EXPECT_EQ(expected, writes());
    EXPECT_EQ(111u, device->selectorCount);
    EXPECT_EQ(1u, device->microsecondsPerTick);
    EXPECT_EQ(1u, device->control);
    // Indices 0 to 79, the encoder being the last.
    EXPECT_EQ(80u, fn<decltype(Iopg_GetSourceCount)>("Iopg_GetSourceCount")(device));
}

TEST_F(IoProgGen, SourcesEncodeIndexEdgeAndLevel) {
    // A code is the source index in bits 0-6, the edge in bits 7-8 and the level byte from bit 9.
    // Inputs of the first group start at 6, so input 2 is 8, and a rising edge adds 0x80 to give
    // 0x88. Level low inverts the level byte: 0 becomes 0xFF, and 0xFF << 9 | 8 = 0x1FE08.
    const struct {
        IopgSource s;
        std::uint32_t activation, code;
    } cases[] = {
        {source(IOPG_SRC_TYPE_IN_1, 2), IOPG_ACT_RISING, 0x88},
        {source(IOPG_SRC_TYPE_IN_1, 2), IOPG_ACT_LEVEL_LOW, 0x1FE08},
        {source(IOPG_SRC_TYPE_IN_1, 2, 0, 1), IOPG_ACT_LEVEL_LOW, 0x1FC08},
        {source(IOPG_SRC_TYPE_IN_1, 2, 0, 1), IOPG_ACT_LEVEL_HIGH, 0x208},
        {source(IOPG_SRC_TYPE_IN_1, 2), IOPG_ACT_ANY_EDGE, 0x188},
        {source(IOPG_SRC_TYPE_IN_1, 2), IOPG_ACT_FALLING, 0x108},
        {source(IOPG_SRC_TYPE_STATIC_1, 0), 0, 1},
        {source(IOPG_SRC_TYPE_USER, 3), IOPG_ACT_LEVEL_HIGH, 5},
        {source(IOPG_SRC_TYPE_USER, 5), IOPG_ACT_LEVEL_HIGH, 76},  // a user signal: INT_VAR 1
        {source(IOPG_SRC_TYPE_IN_2, 9), IOPG_ACT_LEVEL_HIGH, 20},
        {source(IOPG_SRC_TYPE_DELAY, 0), IOPG_ACT_LEVEL_HIGH, 21},
        {source(IOPG_SRC_TYPE_OR, 0), IOPG_ACT_LEVEL_HIGH, 29},
        {source(IOPG_SRC_TYPE_AND, 15), IOPG_ACT_LEVEL_HIGH, 56},
        {source(IOPG_SRC_TYPE_COUNTER, 1, 2), IOPG_ACT_LEVEL_HIGH, 62},
        {source(IOPG_SRC_TYPE_INT_VAR, 3), IOPG_ACT_LEVEL_HIGH, 78},
        {source(IOPG_SRC_TYPE_ENCODER, 0), IOPG_ACT_LEVEL_HIGH, 79},
    };
    auto encode = fn<decltype(Iopg_EncodeSource)>("Iopg_EncodeSource");
    // Takes each case by value, because the activation is filled into it.
    for (auto c : cases) {
        c.s.activation = c.activation;
        EXPECT_EQ(c.code, encode(device, &c.s)) << c.s.type << " " << int{c.s.number} << " " << c.activation;
    }
}

TEST_F(IoProgGen, SelectorsLieDownwardsFromTheFirstOutput) {
    // Each selector lies 4 bytes below the one before. Counters have three inputs and AND and OR
    // terms two: counter 0 starts at 0x2174, so counter 1's input 2 is 0x2174 - 4 * 5 = 0x2160.
    // Type 11 is no destination and yields the first output's selector.
    const struct {
        std::uint32_t type, number, input, offset;
    } cases[] = {
        {IOPG_DST_TYPE_OUT_1, 0, 0, 0x21B8}, {IOPG_DST_TYPE_OUT_2, 0, 0, 0x21A4},
        {IOPG_DST_TYPE_OUT_3, 3, 0, 0x2178}, {IOPG_DST_TYPE_COUNTER, 1, 2, 0x2160},
        {IOPG_DST_TYPE_DELAY, 0, 0, 0x212C}, {IOPG_DST_TYPE_AND, 1, 1, 0x2100},
        {IOPG_DST_TYPE_OR, 0, 0, 0x208C},    {IOPG_DST_TYPE_INTERRUPT, 0, 0, 0x202C},
        {IOPG_DST_TYPE_USER, 3, 0, 0x2000},  {11, 0, 0, 0x21B8},
    };
    auto offset = fn<decltype(Iopg_GetSelectorOffset)>("Iopg_GetSelectorOffset");
    for (const auto& c : cases)
        EXPECT_EQ(c.offset, offset(device, c.type, c.number, c.input)) << c.type << " " << c.number;
}

TEST_F(IoProgGen, InvalidSourcesAndDestinationsWriteNothing) {
    // The status names the part that failed: 255 the sub-number, 254 the source type, 253 the
    // source number, 252 the destination type, 251 the destination number. A null source counts as
    // a wrong type.
    const struct {
        IopgSource s;
        std::uint32_t type, number;
        std::int32_t status;
    } cases[] = {
        {source(IOPG_SRC_TYPE_COUNTER, 6), IOPG_DST_TYPE_OUT_1, 0, 253},
        {source(IOPG_SRC_TYPE_COUNTER, 0, 3), IOPG_DST_TYPE_OUT_1, 0, 255},
        {source(IOPG_SRC_TYPE_IN_1, 0, 1), IOPG_DST_TYPE_OUT_1, 0, 255},
        {source(IOPG_SRC_TYPE_TS_COMPARATOR, 0), IOPG_DST_TYPE_OUT_1, 0, 254},
        {source(IOPG_SRC_TYPE_IN_3, 0), IOPG_DST_TYPE_OUT_1, 0, 253},
        {source(IOPG_SRC_TYPE_IN_1, 0), IOPG_DST_TYPE_DELAY, 0, 252},
        {source(IOPG_SRC_TYPE_IN_1, 0), IOPG_DST_TYPE_OUT_1, 5, 251},
        {source(IOPG_SRC_TYPE_IN_1, 0), IOPG_DST_TYPE_OUT_4, 0, 251},
    };
    auto configure = fn<decltype(Iopg_ConfigureOutput)>("Iopg_ConfigureOutput");
    for (auto c : cases)
        EXPECT_EQ(c.status, configure(device, c.type, c.number, &c.s)) << c.status;
    EXPECT_EQ(254, configure(device, IOPG_DST_TYPE_OUT_1, 0, nullptr));
    EXPECT_EQ(Writes{}, writes());

    // A valid call after the refused ones shows that the log does record: second-group inputs
    // start at 11, so input 1 gives 12.
    IopgSource line = source(IOPG_SRC_TYPE_IN_2, 1);
    line.activation = IOPG_ACT_LEVEL_HIGH;
    EXPECT_EQ(0, configure(device, IOPG_DST_TYPE_OUT_1, 1, &line));
    EXPECT_EQ((Writes{{0x21B4, 12}}), writes());
}

// The callback is a plain function without a context pointer, so its calls are gathered in a
// global that the test empties first.
std::vector<std::uint32_t> userOutputCalls;
void recordUserOutputs(std::uint32_t bits) {
    userOutputCalls.push_back(bits);
}

TEST_F(IoProgGen, UserOutputsAreRegisterBitsOrUserSignalSelectors) {
    userOutputCalls.clear();
    auto set = fn<decltype(Iopg_SetUserOutput)>("Iopg_SetUserOutput");
    ASSERT_EQ(0, fn<decltype(Iopg_RegisterUserOutputCallback)>("Iopg_RegisterUserOutputCallback")(
                     device, recordUserOutputs));
    IopgSource high = source(IOPG_SRC_TYPE_STATIC_1, 0), low = source(IOPG_SRC_TYPE_STATIC_0, 0);
    IopgSource input = source(IOPG_SRC_TYPE_IN_1, 0), counter = source(IOPG_SRC_TYPE_COUNTER, 0);
    // User outputs 0-3 share the register at 0x8, and each change writes the whole register: bit
    // 1, then bits 1 and 3, then bit 3 alone. The callback gets the same three values.
    EXPECT_EQ(0, set(device, 1, &high, 0));
    EXPECT_EQ(0, set(device, 3, &high, 0));
    EXPECT_EQ(0, set(device, 1, &low, 0));
    // A counter cannot drive one of the register bits and is refused as a source type.
    EXPECT_EQ(254, set(device, 2, &counter, 0));
    // Numbers from 4 on are user signals with a selector of their own; 0x86 is input 0 at index 6
    // with a rising edge. The callback is not called for them.
    EXPECT_EQ(0, set(device, 5, &input, IOPG_ACT_RISING));  // user signal 1
    EXPECT_EQ(249, set(device, 8, &input, IOPG_ACT_RISING));
    EXPECT_EQ((Writes{{0x8, 2}, {0x8, 0xA}, {0x8, 8}, {0x2008, 0x86}}), writes());
    EXPECT_EQ((std::vector<std::uint32_t>{2, 0xA, 8}), userOutputCalls);
    fn<decltype(Iopg_RegisterUserOutputCallback)>("Iopg_RegisterUserOutputCallback")(device, nullptr);
}

TEST_F(IoProgGen, InterruptSelectorsFollowTheMask) {
    IopgSource input = source(IOPG_SRC_TYPE_IN_1, 0);
    auto src = fn<decltype(Iopg_ConfigureInterruptSrc)>("Iopg_ConfigureInterruptSrc");
    auto mask = fn<decltype(Iopg_ConfigureInterruptMask)>("Iopg_ConfigureInterruptMask");
    // With everything masked, the source set next is remembered and reaches its selector when the
    // mask lets it through.
    ASSERT_EQ(0, mask(device, 0));
    ASSERT_EQ(0, src(device, 1, &input, IOPG_ACT_FALLING));
    // The function stores the activation in the caller's source.
    EXPECT_EQ(IOPG_ACT_FALLING, input.activation);
    EXPECT_EQ(249, src(device, 8, &input, IOPG_ACT_RISING));
    rig.camera().clearAccessLog();
    ASSERT_EQ(0, mask(device, 0x2));
    Writes expected;
    // A new mask rewrites all eight selectors, zero for the masked ones; 0x106 is input 0 with a
    // falling edge. Control then becomes 5, and with an empty mask it returns to 1.
    for (std::uint32_t i = 0; i < 8; ++i)
        expected.push_back({0x202C - 4 * i, i == 1 ? 0x106u : 0u});
    expected.push_back({0x0, 5});
    EXPECT_EQ(expected, writes());
    rig.camera().clearAccessLog();
    ASSERT_EQ(0, mask(device, 0));
    EXPECT_EQ((std::pair<std::uint32_t, std::uint64_t>{0x0, 1}), writes().back());
}

TEST_F(IoProgGen, CountersDelaysAndTheEncoder) {
    IopgSource trigger = source(IOPG_SRC_TYPE_IN_1, 0), clock = source(IOPG_SRC_TYPE_STATIC_1, 0);
    auto counter = fn<decltype(Iopg_ConfigureCounter)>("Iopg_ConfigureCounter");
    EXPECT_EQ(249, counter(device, 6, 0, &trigger, IOPG_ACT_RISING, 0));
    EXPECT_EQ(0, counter(device, 2, 1, &clock, IOPG_ACT_LEVEL_HIGH, 0));
    // Bit n stands for counter n; clocking counter 2 from the constant source adds bit 2 to the
    // two set before.
    EXPECT_EQ(0x7u, device->microsecondCounters);  // with both timers the IO manager started on microseconds
    rig.camera().clearAccessLog();
    // Preset from the FPGA's side: counter registers repeat every 12 bytes, so + 24 is counter 2.
    // One word gets a bit the reset must keep, the other a count of 77.
    rig.camera().setLogicRegister(kBase + 0x4404 + 24, 0x10);
    rig.camera().setLogicRegister(kBase + 0x4004 + 24, 77);
    rig.camera().clearAccessLog();
    EXPECT_EQ(0, counter(device, 2, 0, &trigger, IOPG_ACT_RISING, 0x100));  // only the low byte resets
    EXPECT_EQ((Writes{{0x215C, 0x86}, {0x4418, 1}}), writes());
    rig.camera().clearAccessLog();
    EXPECT_EQ(0, counter(device, 2, 0, &trigger, IOPG_ACT_RISING, 1));
    // The reset zeroes the count, stores the old 77 in the next word, and sets bit 0 beside the
    // preset 0x10. The count must be read before it is cleared.
    EXPECT_EQ((Writes{{0x215C, 0x86}, {0x4418, 1}, {0x401C, 0}, {0x4020, 77}, {0x441C, 0x11}}), writes());

    auto duration = fn<decltype(Iopg_ConfigureCounter_Duration)>("Iopg_ConfigureCounter_Duration");
    auto value = fn<decltype(Iopg_ConfigureCounter_Value)>("Iopg_ConfigureCounter_Value");
    // The duration is the upper limit for the value: 101 is refused without a write, 100 itself is
    // accepted.
    EXPECT_EQ(0, duration(device, 2, 100));
    rig.camera().clearAccessLog();
    EXPECT_EQ(249, value(device, 2, 101));
    EXPECT_EQ(249, value(device, 6, 0));
    EXPECT_EQ(Writes{}, writes());
    EXPECT_EQ(0, value(device, 2, 100));
    EXPECT_EQ((Writes{{0x401C, 100}}), writes());

    auto delay = fn<decltype(Iopg_ConfigureDelay)>("Iopg_ConfigureDelay");
    IopgSource bad = source(IOPG_SRC_TYPE_DELAY, 8);
    EXPECT_EQ(248, delay(device, 8, &trigger, &trigger, 0, 10));
    EXPECT_EQ(253, delay(device, 1, &trigger, &bad, 0, 10));
    rig.camera().clearAccessLog();
    EXPECT_EQ(0, delay(device, 1, &trigger, &clock, 0, 250));
    // Delay 1's memory begins 32 words after 0x3000, at 0x3080. The constant clock causes no
    // selector write.
    EXPECT_EQ((Writes{{0x2128, 0x86}, {0x3080, 250}, {0x3084, 0}}), writes());

    rig.camera().clearAccessLog();
    fn<decltype(Iopg_EncoderSetDivider)>("Iopg_EncoderSetDivider")(device, 4);
    fn<decltype(Iopg_EncoderSetConfig)>("Iopg_EncoderSetConfig")(device, 2);
    // The divider is stored less one, 4 as 3; the configuration goes in as given.
    EXPECT_EQ((Writes{{0x6000, 3}, {0x6008, 2}}), writes());
}

TEST_F(IoProgGen, TermsTakeTheirSourcesUncheckedButOnlyTermsTheCoreHas) {
    IopgSource a = source(IOPG_SRC_TYPE_IN_1, 0), b = source(IOPG_SRC_TYPE_COUNTER, 9);  // b: not checked
    auto andTerm = fn<decltype(Iopg_ConfigureAnd)>("Iopg_ConfigureAnd");
    auto orTerm = fn<decltype(Iopg_ConfigureOr)>("Iopg_ConfigureOr");
    EXPECT_EQ(0, andTerm(device, 1, &a, &b));
    EXPECT_EQ(0, orTerm(device, 11, &a, &a));
    EXPECT_EQ(250, andTerm(device, 16, &a, &a));  // would be OR term 0's selector
    EXPECT_EQ(250, orTerm(device, 12, &a, &a));
    // Counter 9 would have index 57 + 3 * 9 = 84, beyond the 80 sources, and is written all the
    // same. OR term 11 is the last, with its two selectors at 0x2034 and 0x2030.
    EXPECT_EQ((Writes{{0x2104, 6}, {0x2100, 57 + 27}, {0x2034, 6}, {0x2030, 6}}), writes());
}

TEST_F(IoProgGen, InterruptTimeStampsTakeTheHighBitsOfNow) {
    // The capture holds the low 17 bits of the time; the rest comes from now. A capture above
    // now's low bits belongs to the previous period: 0x100000000 - 0x20000 + 0x1FFF0 = 0xFFFFFFF0.
    // An equal capture, as in the last case, belongs to the current one.
    const struct {
        std::uint32_t interrupt, capture;
        std::uint64_t now, time;
    } cases[] = {
        {0, 0x1FFF0, 0x100000005, 0xFFFFFFF0},  // captured before the last wrap of the low bits
        {2, 0x3, 0x100000005, 0x100000003},
        {1, 0x1FFF0, 0x10, 0x1FFF0},            // nothing above the low bits: no earlier wrap
        {7, 0x1234, 0x200021234, 0x200021234},  // interrupts 2-7 share capture 2
    };
    auto time = fn<decltype(Iopg_GetAccurateTime4Irq)>("Iopg_GetAccurateTime4Irq");
    for (const auto& c : cases) {
        // There are three capture registers, so every interrupt from 2 up reads the third.
        rig.camera().setLogicRegister(kBase + 0x7000 + 4 * std::min(c.interrupt, 2u), c.capture);
        EXPECT_EQ(c.time, time(device, c.now, c.interrupt)) << c.interrupt;
    }
}

TEST_F(IoProgGen, ErrorAndTypeTexts) {
    auto parse = fn<decltype(Iopg_ParseErrorCode)>("Iopg_ParseErrorCode");
    // Padding and line break are part of the text. A code without an entry, 0 included, gives the
    // fallback.
    EXPECT_STREQ(" + Chosen Counter          unavailable\n", parse(249));
    EXPECT_STREQ(" + Invalid Source Type           given\n", parse(254));
    EXPECT_STREQ(" + UNKNOWN BUG: Kick FPGA developer   \n", parse(0));
    // 13 is the last source type with a name and 10 the last destination type; one more gives the
    // unknown text.
    EXPECT_STREQ("IOPG_SRC_TYPE_TS_COMPARATOR", fn<decltype(ipguGetSrcTypeName)>("ipguGetSrcTypeName")(13));
    EXPECT_STREQ("UNKNOWN IOPG_SRC_TYPE", fn<decltype(ipguGetSrcTypeName)>("ipguGetSrcTypeName")(14));
    EXPECT_STREQ("IOPG_DST_TYPE_INTERRUPT", fn<decltype(ipguGetDstTypeName)>("ipguGetDstTypeName")(10));
    EXPECT_STREQ("UNKNOWN IOPG_DST_TYPE", fn<decltype(ipguGetDstTypeName)>("ipguGetDstTypeName")(11));
}

}  // namespace
