// The state machine 2 programs of the rolling-shutter IMX sensors, as the drivers of opened cameras build them.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/tests/SensorTestSupport.h"

namespace {

// The helpers build program words as sums, so each operand must stay clear of the top byte, which
// tells the kinds of word apart. J(29) is 0x2000001D: a jump, 0x20, to word 29, held in the low
// nine bits that expectWellFormed masks with 0x1FF.
constexpr std::uint32_t J(std::uint32_t t) {
    return 0x20000000 + t;
}
// A jump under the condition mask m. With a plain jump back behind it, it forms a wait: JC(0x4000,
// 7) at word 5 and J(5) at word 6 circle until the condition lets word 5 leave for word 7.
constexpr std::uint32_t JC(std::uint32_t m, std::uint32_t t) {
    return 0x20000000 + m + t;
}
constexpr std::uint32_t C1(std::uint32_t n) {
    return 0x31000000 + n;
}
constexpr std::uint32_t P(std::uint32_t p) {
    return 0x60000000 + p;
}
constexpr std::uint32_t kHsA = 0x50010000, kHsB = 0x51010000;

const std::vector<std::uint8_t> kImx178{65, 0, 0, 0, 2, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kImx183{71, 0, 0, 0, 1, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kImx226{70, 0, 0, 0, 1, 0, 0, 0, 0, 0};

struct ProgramCamera : sensortest::OpenedCamera {
    explicit ProgramCamera(const std::vector<std::uint8_t>& record) : sensortest::OpenedCamera(&record) {}
    // Sets the shutter mode through the register map, then calls the builder that opening the
    // camera put in the slot. An empty slot and a builder returning 0 both give an empty vector.
    // The buffer starts as 0xDEADBEEF so that a word counted but never written cannot pass for a
    // zero.
    std::vector<std::uint32_t> program(std::uint32_t shutterMode) {
        EXPECT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kShutterMode, shutterMode));
        SensorFunctions& slots = *camera.fw.data<SensorFunctions*>("g_pSensorFunction");
        std::vector<std::uint32_t> words(kImxProgramWords, 0xDEADBEEF);
        if (!slots.sensorUpdateTimingSM2)
            return {};
        const std::int64_t n = slots.sensorUpdateTimingSM2(words.data());
        words.resize(static_cast<std::size_t>(n));
        return words;
    }
};

// Every jump of a program lands inside it, and the sensor-line pairs stand together.
void expectWellFormed(const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint32_t w = words[i];
        const std::uint32_t top = w >> 24;
        if (top == 0x20 || (top >= 0x40 && top <= 0x43)) {
            EXPECT_LT(w & 0x1FF, words.size()) << "word " << i;
        }
        if (w == kHsA) {
            // An assertion, because the next check reads words[i + 1], which lies past the end if
            // the pair's first word comes last.
            ASSERT_LT(i + 1, words.size());
            EXPECT_EQ(kHsB, words[i + 1]) << "word " << i;
        }
    }
}

TEST(ImxRollingPrograms, RollingShutterProgramsOfTheDrivers) {
    struct Case {
        const std::vector<std::uint8_t>* record;
        // Both counts follow from one b5 per sensor, 30, 35 and 36 in table order: the IMX178
        // expects 30 - 3 = 27 and 30 - 8 = 22.
        std::uint32_t firstLines, secondLines;  // b5 - 3 and b5 - 8
    } cases[] = {{&kImx178, 27, 22}, {&kImx183, 32, 27}, {&kImx226, 33, 28}};
    for (const Case& c : cases) {
        ProgramCamera cam(*c.record);
        const std::vector<std::uint32_t> words = cam.program(0);
        ASSERT_EQ(73u, words.size()) << int{(*c.record)[0]};
        EXPECT_EQ((std::vector<std::uint32_t>{0x10028, P(0x9000), P(0), P(0x4000), P(0)}),
                  std::vector<std::uint32_t>(words.begin(), words.begin() + 5));
        EXPECT_EQ(C1(c.firstLines), words[17]);
        EXPECT_EQ(JC(0x4000, 31), words[29]);
        EXPECT_EQ(C1(c.secondLines), words[37]);
        EXPECT_EQ(J(29), words.back());
        expectWellFormed(words);
        // Rolling shutter flash without a trigger is the same program.
        EXPECT_EQ(words, cam.program(4));
    }
}

TEST(ImxRollingPrograms, GlobalResetProgramOfTheImx178) {
    ProgramCamera cam(kImx178);
    const std::vector<std::uint32_t> words = cam.program(1);
    ASSERT_EQ(32u, words.size());
    EXPECT_EQ(JC(0x4000, 7), words[5]);
    EXPECT_EQ(J(5), words[6]);
    EXPECT_EQ(0x2C020u, words[12]);
    EXPECT_EQ(J(5), words.back());
    expectWellFormed(words);
    // A single trigger waits for its edge and level after the section start.
    cam.parameter().triggerMode = 1;
    // The builder takes the trigger mode from the record at each call, so the changed field shows
    // without reopening the camera.
    const std::vector<std::uint32_t> triggered = cam.program(1);
    ASSERT_GT(triggered.size(), 13u);
    // The slice starts at word 7, which makes the targets readable: word 8 leaves for 10 and word
    // 9 returns to 8, then word 10 leaves for 12 and word 11 returns to 10.
    EXPECT_EQ((std::vector<std::uint32_t>{P(0x401), JC(0x8000, 10), J(8), JC(0x808000, 12), J(10), P(0x400)}),
              std::vector<std::uint32_t>(triggered.begin() + 7, triggered.begin() + 13));
    EXPECT_EQ(J(5), triggered.back());
    expectWellFormed(triggered);
}

TEST(ImxRollingPrograms, GlobalResetProgramOfTheImx183) {
    ProgramCamera cam(kImx183);
    const std::vector<std::uint32_t> words = cam.program(1);
    ASSERT_EQ(50u, words.size());
    EXPECT_EQ(0x20002u, words[0]);
    EXPECT_EQ(C1(17), words[7]);   // the global-reset span
    EXPECT_EQ(C1(5), words[15]);   // the lead rows
    EXPECT_EQ(C1(33), words[29]);  // b5 - 2: the black rows + 17 in global reset
    // The closing jump goes to word 10, so the span at word 7 stays outside the loop while the
    // counts at words 15 and 29 repeat.
    EXPECT_EQ(J(10), words.back());
    expectWellFormed(words);
}

TEST(ImxRollingPrograms, ModesAndTypesWithoutAProgram) {
    ProgramCamera imx226(kImx226);
    EXPECT_TRUE(imx226.program(1).empty());  // no global reset of its own
    EXPECT_TRUE(imx226.program(2).empty());
    ProgramCamera imx178(kImx178);
    EXPECT_TRUE(imx178.program(5).empty());
}

}  // namespace
