// What differs between the two firmware builds, run against each: the build under test (kzOrbaQUILL.T with
// board-family-4 cameras, kzOrbaQUILL.G with board-family-1 cameras) takes its expectations from the one
// table below, and what both must share is compared across both libraries.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KzTestPaths.h"
#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceDispatcher.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/DescriptionFile.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/FileAccess.h"
#include "firmware/core/FirmwareUpdate.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/FpgaInfo.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/NvRecord.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/StatusLed.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/core/tests/StartedCopy.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorUserData.h"
#include "firmware/sensors/SequencerCtrlManager.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/FileVersion.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::Camera;
using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
using fwtest::FirmwareVariant;
namespace sim = kz::sim;
namespace reg = fw::reg;
using Bytes = std::vector<std::uint8_t>;

// The values each build shows, from the build configuration's tables.
struct Expected {
    std::uint8_t family;
    const char* board;
    const char* fpga;
    std::int32_t pixelsPerClock, lanes;  // system parameters 0 and 1
    std::uint32_t maxLineCount;          // 1936 pixels wide
    std::uint32_t scalingBeats;          // 1936 pixels, no scaling
    std::array<std::uint32_t, 4> lineNibbles;
    std::array<std::uint32_t, 3> frameSizeBytes;  // the last one with the packet mark
    std::uint32_t frameSizeStep;
    std::uint32_t userDataBytes, binningLength;
    bool dataWidthWritten;  // 0x100 into the controller's 0x140
    std::uint32_t deviceType, fpgaIdentifier;
    std::uint8_t identifierSecondByte;
    std::uint32_t ioPrescaler;
    const char* productName;
    std::array<std::uint32_t, 6> flashOffsets;
    std::uint32_t imageLength;
    bool clockChipAtInit, reverseOnStop, exposureActiveShift, sequencer;
    std::uint32_t ticksPerUs;
};

constexpr Expected kT{4,     "Tibb",       "artix100",   16,        4,     138654,  121, {0, 0, 7, 9},
                      {0xBF, 0x3E, 0x102}, 16,           186,       32,    false,   0x3080001, 0x1000803,
                      8,     124,          "kzOrbaQUILL-T",
                      {0, 0x200000, 0x600000, 0x640000, 0x740000, 0x750000},
                      2682408, true,       false,        false,     false, 125};
constexpr Expected kG{1,     "Gorund",     "artix50",    8,         16,    69327,   242, {0, 0, 15, 2},
                      {0x7F, 0x7D, 0x104}, 8,            178,       24,    true,    0x3010008, 0x8000103,
                      1,     149,          "kzOrbaQUILL-G",
                      {0, 0x200000, 0x400000, 0x440000, 0x540000, 0x550000},
                      1598276, false,      true,         true,      true,  150};

const Expected& expected() {
    return fwtest::firmwareVariant().letter == 'G' ? kG : kT;
}

const FirmwareVariant kVariantT{'T', 4, KZ_FIRMWARE_T_PATH}, kVariantG{'G', 1, KZ_FIRMWARE_G_PATH};

std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    return out;
}

std::string field(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

bool bit(std::uint32_t word, std::uint32_t n) {
    return (word >> n & 1) != 0;
}

// ---- Both builds side by side (one process, each camera with its own build): the same names, description
// and version, and what one switch changes.

TEST(VariantBoth, BothLibrariesExportTheSameNamesAndVersion) {
    const auto names = [](const char* library) {
        return run(std::string("nm -D --defined-only ") + library + " | awk '{print $3}' | sort");
    };
    const std::string t = names(KZ_FIRMWARE_T_PATH);
    EXPECT_GT(t.size(), 1000u);
    EXPECT_EQ(t, names(KZ_FIRMWARE_G_PATH));
    const auto versionT = win32::readFileVersion(KZ_FIRMWARE_T_PATH);
    const auto versionG = win32::readFileVersion(KZ_FIRMWARE_G_PATH);
    ASSERT_TRUE(versionT);
    ASSERT_TRUE(versionG);
    EXPECT_EQ(*versionT, *versionG);
}

// The zipped description as the producer reads it from 0xC0000000, from a camera of each build's family.
TEST(VariantBoth, BothLibrariesServeTheSameDescription) {
    std::vector<Bytes> zips;
    for (const FirmwareVariant& variant : {kVariantT, kVariantG}) {
        fwtest::ManualMachineTime manual;
        FirmwareRig rig{{.variant = variant}};
        Camera camera(rig, 0);
        ASSERT_EQ(0, camera.init()) << variant.letter;
        DescriptionFileInfo info{};
        ASSERT_EQ(0, camera.fw.fn<decltype(GetDescriptionFile)>("GetDescriptionFile")(&info));
        Bytes zip(info.zipSize);
        ASSERT_EQ(0, camera.fw.fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead")(0xC0000000, zip.data(),
                                                                                       info.zipSize));
        zips.push_back(zip);
    }
    EXPECT_GT(zips[0].size(), 1000u);
    EXPECT_EQ(zips[0], zips[1]);
}

// ---- Initialisation: the board-family check.

TEST(VariantInit, EachBuildAcceptsItsOwnBoardFamilyOnly) {
    struct Case {
        std::uint8_t family;
        const char* board;  // null: unknown
    };
    const Case cases[] = {{0, "Pimbo"}, {1, "Gorund"}, {2, "Essi"},     {4, "Tibb"},  {5, "Tibbra"},
                          {17, "Essa"}, {3, nullptr},  {18, nullptr}, {255, nullptr}};
    const Expected& e = expected();
    for (const Case& c : cases) {
        fwtest::ManualMachineTime manual;
        FirmwareRig rig{{.boardFamily = c.family}};
        Camera camera(rig, 0);
        camera.fw.data<std::uint32_t>("g_dbgMask") = fw::dbg::kInfo;
        const std::string version = "3." + std::to_string(c.family) + ".1.19";
        const std::string line = std::string("Camera: kzOrbaQUILL (") + (c.board ? c.board : "UNKNOWN") + "/" +
                                 e.fpga + ") FPGA version: " + version + "\n";
        for (int attempt = 0; attempt < 2; ++attempt) {  // a refused camera repeats the whole check
            fwtest::StderrCapture err;
            win32::DebugOutputCapture debug;
            const std::int32_t result = camera.init();
            const std::string errors = err.text(), trace = debug.text();
            if (c.family == e.family) {
                EXPECT_EQ(0, result);
                EXPECT_NE(std::string::npos, trace.find(line)) << trace;
                EXPECT_NE(std::string::npos, trace.find(std::string(" ") + e.fpga + " Version ")) << trace;
                EXPECT_EQ(std::string::npos, errors.find("does not support"));
                break;
            }
            EXPECT_EQ(-1, result) << int(c.family);
            EXPECT_EQ(0, camera.fw.fn<decltype(device_is_open)>("device_is_open")()) << int(c.family);
            EXPECT_EQ(0xFFFFu, camera.fw.data<std::uint32_t>("g_devIndex"));
            if (c.board) {
                EXPECT_NE(std::string::npos, trace.find(line)) << int(c.family) << trace;
                EXPECT_NE(std::string::npos,
                          errors.find(std::string("'") + e.board + "' kzEmbedded library does not support this "
                                                                   "camera.\n"))
                    << int(c.family) << errors;
            } else {
                EXPECT_NE(std::string::npos, errors.find(line)) << int(c.family) << errors;
            }
        }
        camera.fw.data<std::uint32_t>("g_dbgMask") = 0;
    }
}

// An unowned camera, and one whose recorded owner has ended, shows the idle LED and gets owner 0 back; only
// the T build programs its clock generator (I2C address 224) on the way.
TEST(VariantInit, AnUnownedCameraGetsTheIdleLed) {
    const Expected& e = expected();
    for (const bool ownerEnded : {false, true}) {
        fwtest::ManualMachineTime manual;
        FirmwareRig rig;
        Camera camera(rig, 0);
        if (ownerEnded) {
            ASSERT_EQ(0, rig.open(0));
            const pid_t ended = ::fork();
            if (ended == 0)
                ::_exit(0);
            ASSERT_GT(ended, 0);
            int status = 0;
            ::waitpid(ended, &status, 0);
            camera.setOwner(static_cast<std::uint32_t>(ended));
            camera.fw.fn<decltype(fpgauio_cleanup)>("fpgauio_cleanup")();
        }
        rig.camera().i2c().clearLog();
        ASSERT_EQ(0, camera.init()) << ownerEnded;
        EXPECT_EQ(fw::led::kIdle, camera.led()) << ownerEnded;
        EXPECT_EQ(0u, camera.owner()) << ownerEnded;
        const auto log = rig.camera().i2c().log();
        const bool clockChip = std::any_of(log.begin(), log.end(), [](const std::string& entry) {
            return entry == "S E0" || entry == "S E1";
        });
        EXPECT_EQ(e.clockChipAtInit, clockChip) << ownerEnded;
    }
}

TEST(VariantInit, CameraInformationAndDefaults) {
    const Expected& e = expected();
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    Camera camera(rig, 0);
    ASSERT_EQ(0, camera.init());
    const CameraInfoRecord info = camera.info();
    EXPECT_EQ(e.deviceType, info.deviceType);
    EXPECT_EQ(e.productName, field(info.productName, sizeof info.productName));
    NonVolatileData nv{};
    ASSERT_EQ(0, camera.fw.fn<decltype(ResetNonVolatileData)>("ResetNonVolatileData")(&nv));
    EXPECT_EQ(e.productName, field(nv.productName, sizeof nv.productName));
    EXPECT_EQ(e.flashOffsets, (std::array<std::uint32_t, 6>{nv.goldenOffset, nv.firmwareOffset, nv.userFileOffset,
                                                            nv.userSetsOffset, nv.userDataOffset,
                                                            nv.reservedOffset}));
    auto parameter = camera.fw.fn<decltype(GetAdditionalSystemParameter)>("GetAdditionalSystemParameter");
    EXPECT_EQ(e.pixelsPerClock, parameter(0));
    EXPECT_EQ(e.lanes, parameter(1));
    const auto* fpga = reinterpret_cast<const std::uint8_t*>(camera.fw.fn<decltype(get_fpga_info)>("get_fpga_info")());
    EXPECT_EQ(fpga, reinterpret_cast<const std::uint8_t*>(camera.fw.fn<decltype(get_fpga_info)>("get_fpga_info")()));
    std::uint32_t identifier = 0;
    std::memcpy(&identifier, fpga + fw::fpgainfo::kIdentifierOffset, 4);
    EXPECT_EQ(e.fpgaIdentifier, identifier);
    EXPECT_EQ(e.identifierSecondByte, fpga[fw::fpgainfo::kIdentifierOffset + 1]);
    EXPECT_EQ(4, fpga[fw::fpgainfo::kTimestampResetDestination]);  // the bytes before it keep their places
}

// ---- The sensor side of an IMX392 camera after create.

const std::vector<std::uint8_t> kImx392{83, 0, 0, 0, 1, 0, 0, 0, 0, 0};
constexpr std::uint32_t kController = 0x20000, kIoGenerator = 0x60000;

TEST(VariantSensor, AnImx392CameraAfterCreate) {
    const Expected& e = expected();
    sensortest::OpenedCamera open(&kImx392);
    fwtest::Camera& cam = open.camera;
    EXPECT_EQ(e.ioPrescaler, static_cast<std::uint32_t>(open.rig.camera().readRegister(
                                 kIoGenerator + 0x4, sim::AccessWidth::Bits32)));  // ticks x MHz - 1
    EXPECT_EQ(e.userDataBytes, open.fn<decltype(fpga_get_byte_length_of_userdata)>(
                                   "fpga_get_byte_length_of_userdata")());
    void* found = nullptr;
    ASSERT_EQ(0, open.fn<decltype(SensorCtrlGetUserDataElement)>("SensorCtrlGetUserDataElement")(
                     static_cast<std::int32_t>(cam.fw.data<std::uint32_t>("g_UserDataElementIndexBinning")), &found));
    const auto* binning = static_cast<const SensorCtrlUserDataElement*>(found);
    EXPECT_EQ(1u, cam.fw.data<std::uint32_t>("g_UserDataElementIndexBinning"));
    EXPECT_EQ(e.binningLength, binning->length);
    std::uint32_t beats = 0;
    std::memcpy(&beats, binning->data + 4, 4);
    EXPECT_EQ(e.scalingBeats, beats);
    // The controller's data width for a sensor whose lanes match the pixels per clock (here: G's 8).
    EXPECT_EQ(e.dataWidthWritten ? 0x100u : 0u, static_cast<std::uint32_t>(open.rig.camera().readRegister(
                                                     kController + 0x140, sim::AccessWidth::Bits32)))
        << open.parameter().lvdsLanes;

    // The control RAM of a 1936 x 1216 window: line length in beats, frame size in beats less one.
    auto* device = cam.fw.data<SensorCtrlDevice*>("g_pSensorCtrlDevice");
    ASSERT_NE(nullptr, device);
    open.fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, 1936, 1216, 1936 * 1216);
    const auto word = [&](std::uint32_t index) {
        return static_cast<std::uint32_t>(
            open.rig.camera().readRegister(kController + 4 * index, sim::AccessWidth::Bits32));
    };
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(e.lineNibbles[i], word(2053 + i)) << i;
    const std::uint32_t at = device->frameSizeIndex;
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(e.frameSizeBytes[i], word(at + i * e.frameSizeStep)) << i;
}

// The acquisition control manager offers the exposure-active shift on a camera that starts in global-shutter
// mode, which only the G build keeps; the sequencer (with its nine scaling features for this family) too.
TEST(VariantSensor, CapabilitiesOfAnImx392Camera) {
    const Expected& e = expected();
    sensortest::OpenedCamera open(&kImx392);
    fwtest::Camera& cam = open.camera;
    constexpr std::uint32_t kCaps = 0x80000000;
    const std::uint32_t word0 = cam.read32(kCaps);
    EXPECT_EQ(e.exposureActiveShift, bit(word0, 20));
    EXPECT_EQ(e.exposureActiveShift, bit(word0, 21));
    EXPECT_FALSE(bit(cam.read32(kCaps + 0x140), 0));  // kLowLatency
    EXPECT_FALSE(bit(cam.read32(kCaps + 0x278), 2));  // kGlobalShutter
    EXPECT_FALSE(bit(cam.read32(kCaps + 0x278), 5));  // kPivShutter
    namespace seq = fw::seq;
    const std::uint32_t features = cam.read32(kCaps + seq::kCapsFeatures);
    const std::uint32_t entries = cam.read32(kCaps + seq::kCapsFeatureEntries);
    for (std::uint32_t b : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u})
        EXPECT_EQ(e.sequencer, bit(features, b)) << b;
    for (std::uint32_t b = 2; b <= 10; ++b)  // the sequenced geometry features
        EXPECT_EQ(e.sequencer, bit(entries, b)) << b;
    EXPECT_EQ(e.sequencer, bit(cam.read32(kCaps + seq::kCapsModeEntries), 0));
}

// The controller's writes of the user-data packets (control RAM words 2048 on) since the log was cleared.
std::size_t userDataWrites(sensortest::OpenedCamera& open) {
    const auto* device = open.camera.fw.data<SensorCtrlDevice*>("g_pSensorCtrlDevice");
    std::size_t n = 0;
    for (const sim::RegisterAccess& a : open.rig.camera().accessLog())
        for (std::uint32_t e = 0; e < device->userDataCount; ++e) {
            const std::uint32_t first = kController + 4 * (2048 + device->userData[e].ramPosition);
            n += a.write && a.offset > first && a.offset <= first + 4 * device->userData[e].length ? 1 : 0;
        }
    return n;
}

// While SequencerMode is On, a sensor that runs the sequencer keeps its user-data packets as the sequencer
// sets have them (G); the T build offers no sequencer and so rewrites them after every change.
TEST(VariantSensor, SequencerModeHoldsTheUserDataPackets) {
    const Expected& e = expected();
    sensortest::OpenedCamera open(&kImx392);
    fwtest::Camera& cam = open.camera;
    struct Case {
        std::uint32_t sequencerMode, width;
        bool rewritten;
    };
    for (const Case& c : {Case{1, 1024, !e.sequencer}, Case{0, 1280, true}}) {
        ASSERT_EQ(0u, cam.write32(reg::kSeqcRw + fw::seq::kMode, c.sequencerMode));
        open.rig.camera().clearAccessLog();
        ASSERT_EQ(0u, cam.write32(reg::kIfcRw + reg::ifc::kWidth, c.width));
        EXPECT_EQ(c.rewritten, userDataWrites(open) > 0) << c.sequencerMode;
    }
}

// An IMX392 camera after create, served by the given build.
struct Imx392Camera {
    explicit Imx392Camera(const FirmwareVariant& variant) : rig{{.variant = variant}} {
        EXPECT_EQ(0, camera.init());
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), kImx392.data(), kImx392.size());
        EXPECT_EQ(0, camera.create());
    }
    ~Imx392Camera() { camera.destroy(); }
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    Camera camera{rig, 0};
};

// Only the T build rewrites the SM1 line timing word after a frame-rate change, as ((n - 26) << 16) + 24
// with n the sensor's line timing: the same change makes one write fewer in the G build.
TEST(VariantBoth, AFrameRateChangeAndTheSm1TimingWord) {
    std::vector<std::vector<std::uint32_t>> writes;
    std::uint32_t lineTiming = 0;
    for (const FirmwareVariant& variant : {kVariantT, kVariantG}) {
        Imx392Camera open(variant);
        open.rig.camera().clearAccessLog();
        ASSERT_EQ(0u, open.camera.write32(reg::kAcRw + 0x1B8, 1500));  // AcquisitionFrameRate, hundredths
        std::vector<std::uint32_t> values;
        for (const sim::RegisterAccess& a : open.rig.camera().accessLog())
            if (a.write && a.offset == kController + 0x410)
                values.push_back(static_cast<std::uint32_t>(a.value));
        writes.push_back(values);
        if (variant.letter == 'T')
            lineTiming = open.camera.fw.data<SensorFunctions*>("g_pSensorFunction")->sensorGetHMaxSetting();
    }
    ASSERT_FALSE(writes[0].empty());
    EXPECT_EQ(writes[1].size() + 1, writes[0].size());
    EXPECT_EQ(((lineTiming - 26) << 16) + 24, writes[0].back());
}

// The register space of an IMX392 camera after create on each build, word by word: they differ only where
// the build's values and switches reach it.
TEST(VariantBoth, RegisterDumpsAfterCreateDifferOnlyWhereTheBuildsDo) {
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> dumps;
    for (const FirmwareVariant& variant : {kVariantT, kVariantG}) {
        Imx392Camera open(variant);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
        const auto* table = &open.camera.fw.data<RegisterSegment>("g_segmentTable_kzOrbaQUILL");
        for (std::uint32_t i = 0; i < fw::seg::kSegmentCount; ++i) {
            const auto* storage = static_cast<const std::uint8_t*>(table[i].storage);
            for (std::uint32_t at = 0; storage && at + 4 <= table[i].size; at += 4) {
                std::uint32_t value = 0;
                std::memcpy(&value, storage + at, 4);
                words.emplace_back(table[i].address + at, value);
            }
        }
        dumps.push_back(words);
    }
    ASSERT_EQ(dumps[0].size(), dumps[1].size());
    struct Difference {
        std::uint32_t address, t, g;
        bool operator==(const Difference&) const = default;
    };
    std::vector<Difference> differences;
    // The two timers' current values run with the time each camera has been open.
    const auto running = [](std::uint32_t address) { return address == 0x10E0140 || address == 0x10E0144; };
    for (std::size_t i = 0; i < dumps[0].size(); ++i)
        if (dumps[0][i].second != dumps[1][i].second && !running(dumps[0][i].first))
            differences.push_back({dumps[0][i].first, dumps[0][i].second, dumps[1][i].second});
    // The family takes 4 lanes on T's controller and 8 on G's: frame-rate limits, increments and the
    // shortest exposure follow; the FPGA version text names the family; G offers the sequencer (its features
    // enabled, its chunk on) and keeps the exposure-active shift.
    const std::vector<Difference> expected{
        {0x1000004, 0x68FB0, 0x6B6C0},  // absolute maximum frame rate
        {0x1000008, 0x4, 0x8},          // width increment
        {0x1000014, 0x4, 0x8},          // offset X increment
        {0x100003C, 0x14, 0xA},         // shortest exposure
        {0x1000044, 0x14, 0xA},
        {0x100004C, 0x14, 0xA},
        {0x1000194, 0x2E342E33, 0x2E312E33},  // "3.4.1.19", "3.1.1.19"
        {0x10003B4, 0x410DDB23, 0x409774BC},  // read-out times at the lanes' rate
        {0x10003B8, 0x418DDB23, 0x411774BC},
        {0x1000478, 0x129F, 0x12C0},  // resulting frame rate
        {0x10004B0, 0x54, 0x47},
        {0x101005C, 0x1E4, 0x1E0},
        {0x1010060, 0x1E4, 0x1E0},
        {0x1020028, 0x14, 0xA},
        {0x10201B8, 0x68FB0, 0x6B6C0},  // AcquisitionFrameRate at its maximum
        {0x1060008, 0x0, 0x1},          // the sequenced features enabled
        {0x106000C, 0x0, 0x1},
        {0x1060010, 0x0, 0x1},
        {0x1060014, 0x0, 0x1},
        {0x1060018, 0x0, 0x1},
        {0x106001C, 0x0, 0x1},
        {0x1060020, 0x0, 0x1},
        {0x1060024, 0x0, 0x1},
        {0x1060028, 0x0, 0x1},
        {0x106002C, 0x0, 0x1},
        {0x1060030, 0x0, 0x1},
        {0x1060034, 0x0, 0x1},
        {0x1120038, 0x0, 0x1},         // chunk SequencerSetActive on
        {0x80000000, 0x3FE70, 0x33FE70},  // G: kzExposureActiveShiftEnable, kzExposureActiveShift (bits 20, 21)
        {0x80000034, 0xC7FF, 0xE7FF},
        {0x8000010C, 0x0, 0x3},  // the sequencer's features and entries
        {0x80000110, 0x0, 0xFFF},
        {0x80000114, 0x0, 0x7FFF},
        {0x80000118, 0x0, 0x3},
        {0x8000011C, 0x0, 0x1F},
        {0x80000120, 0x0, 0xF},
    };
    EXPECT_EQ(expected.size(), differences.size());
    for (std::size_t i = 0; i < std::min(expected.size(), differences.size()); ++i)
        EXPECT_EQ(expected[i], differences[i]) << std::hex << differences[i].address << " " << differences[i].t
                                               << " " << differences[i].g;
}

TEST(VariantSensor, AnUnknownSensorOffersNoSequencer) {
    const std::vector<std::uint8_t> unknown{0xEE, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    sensortest::OpenedCamera open(&unknown);
    constexpr std::uint32_t kCaps = 0x80000000;
    EXPECT_EQ(0u, open.camera.read32(kCaps + fw::seq::kCapsFeatures));
    EXPECT_EQ(0u, open.camera.read32(kCaps + fw::seq::kCapsModeEntries));
}

// ---- Acquisition commands: the order in which the managers see a stop.

std::vector<std::string> calls;
// Update and PostUpdate of the two recording managers; the last one's Update reports a bit of its own.
constexpr const char* kCallNames[] = {"first", "first post", "last", "last post"};
template <int Who>
std::uint32_t recorded(std::uint32_t, std::uint32_t, std::uint32_t, DmUpdateContext*) {
    calls.push_back(kCallNames[Who]);
    return Who == 2 ? 0x10 : 0;
}

TEST(VariantAcquisition, AStopReachesTheManagersInTheBuildsOrder) {
    const Expected& e = expected();
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    fwtest::startFileAccess(rig);
    FirmwareCopy& fw = rig.copy();
    auto registerUpdate = fw.fn<decltype(DM_RegisterUpdateFunction)>("DM_RegisterUpdateFunction");
    auto registerPostUpdate = fw.fn<decltype(DM_RegisterPostUpdateFunction)>("DM_RegisterPostUpdateFunction");
    auto segment = fw.fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress");
    ASSERT_EQ(0, registerUpdate("VariantFirst", recorded<0>));
    ASSERT_EQ(0, registerPostUpdate("VariantFirst", recorded<1>));
    ASSERT_EQ(0, registerUpdate("VariantLast", recorded<2>));
    ASSERT_EQ(0, registerPostUpdate("VariantLast", recorded<3>));
    const auto put = [&](std::uint32_t address, std::uint32_t value) {
        std::memcpy(segment(address), &value, 4);
    };
    const auto get = [&](std::uint32_t address) {
        std::uint32_t value = 0;
        std::memcpy(&value, segment(address), 4);
        return value;
    };
    auto handle = fw.fn<decltype(HandleAcquisitionRegisterChanges)>("HandleAcquisitionRegisterChanges");
    put(reg::kCommonReadOnly + reg::cro::kDeviceRegistersValid, 1);
    const std::vector<std::string> inOrder{"first", "last", "first post", "last post"},
        reversed{"last", "first", "last post", "first post"};
    struct Case {
        std::uint32_t command;
        std::vector<std::string> order;
    };
    for (const Case& c : {Case{1, inOrder}, Case{0, e.reverseOnStop ? reversed : inOrder}}) {
        calls.clear();
        put(reg::kAcquisitionCommandAddress, c.command);
        std::uint8_t flag = 7;
        EXPECT_EQ(0x10u, handle(0, 0, &flag) & 0x10) << c.command;
        EXPECT_EQ(0, flag);
        EXPECT_EQ(reg::kNone, get(reg::kAcquisitionCommandAddress));
        EXPECT_EQ(c.order, calls) << c.command;
    }
    // Invalid device registers: the pending command is dropped.
    calls.clear();
    put(reg::kCommonReadOnly + reg::cro::kDeviceRegistersValid, 0);
    put(reg::kAcquisitionCommandAddress, 0);
    std::uint8_t flag = 7;
    EXPECT_EQ(0u, handle(0, 0, &flag));
    EXPECT_EQ(0, flag);
    EXPECT_EQ(reg::kNone, get(reg::kAcquisitionCommandAddress));
    EXPECT_TRUE(calls.empty());
    // None pending.
    EXPECT_EQ(0u, handle(0, 0, &flag));
    EXPECT_EQ(1, flag);
}

// ---- FLASH: the default layout and the image that fits it.

TEST(VariantFlash, TheCarriedImageFitsTheFirmwarePartition) {
    const Expected& e = expected();
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    fwtest::startFileAccess(rig);
    FirmwareCopy& fw = rig.copy();
    const FlashPartitionDescriptor* partition =
        fw.fn<decltype(FlashMemoryGetFileDescr)>("FlashMemoryGetFileDescr")(fw::flashpart::kFirmware);
    ASSERT_NE(nullptr, partition);
    EXPECT_EQ(e.flashOffsets[1], partition->start);
    EXPECT_EQ(e.flashOffsets[2] - e.flashOffsets[1], partition->size);
    const std::filesystem::path flash = rig.root() / "flash" / "0123456789ABCDEF";
    sim::SpiByteWiseCore& core = rig.camera().flashCore();
    {
        std::lock_guard lock(core.mutex());
        std::memset(core.flash().bytes() + e.flashOffsets[3], 0, 0x100);  // a stored user set
    }
    fwtest::StderrCapture quiet;
    auto update = fw.fn<decltype(UpdateFirmwarePartition)>("UpdateFirmwarePartition");
    ASSERT_EQ(0u, update(fw::flashpart::kFirmware, 0));
    const Bytes image = fwtest::readFile(e.family == 1 ? KZ_FPGA_IMAGE_G_PATH : KZ_FPGA_IMAGE_T_PATH);
    ASSERT_EQ(e.imageLength, image.size());
    const Bytes written = fwtest::readFile(flash, e.flashOffsets[1], image.size());
    EXPECT_EQ(image, written);
    // The framing of a 7-series bitstream, read back: padding, bus-width words, sync word, no-ops at the end.
    EXPECT_EQ(Bytes(32, 0xFF), Bytes(written.begin(), written.begin() + 32));
    EXPECT_EQ((Bytes{0, 0, 0, 0xBB, 0x11, 0x22, 0, 0x44}), Bytes(written.begin() + 32, written.begin() + 40));
    EXPECT_EQ((Bytes{0xAA, 0x99, 0x55, 0x66}), Bytes(written.begin() + 48, written.begin() + 52));
    EXPECT_EQ((Bytes{0x20, 0, 0, 0}), Bytes(written.end() - 4, written.end()));
    EXPECT_EQ(Bytes(0x100, 0xFF), fwtest::readFile(flash, e.flashOffsets[3], 0x100));  // user sets erased
}

// The other build's image in G's 2 MiB partition is refused before anything is erased.
TEST(VariantFlash, AnImageLargerThanThePartitionIsRefused) {
    if (expected().family != 1)
        GTEST_SKIP() << "the T build's partition holds its image";
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    fwtest::startFileAccess(rig);
    FirmwareCopy& fw = rig.copy();
    fwtest::WorkingDirectory cwd(rig.root() / "work");
    std::filesystem::copy_file(KZ_FPGA_IMAGE_T_PATH, "quill_production.bin");
    fwtest::StderrCapture quiet;
    win32::DebugOutputCapture debug;
    fw.data<std::uint32_t>("g_dbgMask") = fw::dbg::kFlow;
    EXPECT_EQ(0x8FFFu, fw.fn<decltype(UpdateFirmwarePartition)>("UpdateFirmwarePartition")(fw::flashpart::kFirmware, 1));
    EXPECT_NE(std::string::npos,
              debug.text().find("\tWon't write the FW partition. The size of the data (0x28EE28) is larger than "
                                "the capacity of the FLASH partition (0x200000)!\n\r\n"))
        << debug.text();
    const auto log = rig.camera().flashCore().flashLog();
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& entry) {
        return entry.rfind("D8 ", 0) == 0 || entry.rfind("20 ", 0) == 0;
    }));
}

// ---- Digital IO: debounce times in ticks of the build's IO clock.

TEST(VariantIo, DebounceTimesInTicksOfTheIoClock) {
    const Expected& e = expected();
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    Camera camera(rig, 0);
    ASSERT_EQ(0, camera.init());
    ASSERT_EQ(0, camera.create());
    const auto generator = [&](std::uint32_t offset) {
        return static_cast<std::uint32_t>(rig.camera().readRegister(kIoGenerator + offset, sim::AccessWidth::Bits32));
    };
    EXPECT_EQ(e.ioPrescaler, generator(0x4));
    const struct {
        std::uint32_t microseconds, ticksT, ticksG;
    } cases[] = {{100, 12500, 15000}, {3495, 436875, 524250}, {4194, 524250, 0x7FFFF}, {5000, 0x7FFFF, 0x7FFFF}};
    namespace dio = fw::dio;
    camera.fw.data<std::uint32_t>("g_dbgMask") = fw::dbg::kIo;
    for (const auto& c : cases) {
        win32::DebugOutputCapture debug;
        ASSERT_EQ(0u, camera.write32(dio::kDioRw + dio::kDebounceRising + 4 * 5, c.microseconds));  // input 1
        ASSERT_EQ(0u, camera.write32(dio::kDioRw + dio::kDebounceFalling + 4 * 5, c.microseconds));
        const std::uint32_t ticks = e.ticksPerUs == 150 ? c.ticksG : c.ticksT;
        EXPECT_EQ(ticks, generator(0x600 + 8)) << c.microseconds;  // 512 + 8n of the converter
        EXPECT_EQ(ticks, generator(0x604 + 8)) << c.microseconds;
        EXPECT_EQ(c.microseconds, camera.read32(dio::kDioRw + dio::kDebounceRising + 4 * 5));
        const std::string line = "SetDebouncer, line[5]: rising " + std::to_string(c.microseconds) +
                                 "us (reg: " + std::to_string(ticks) + ")";
        EXPECT_NE(std::string::npos, debug.text().find(line)) << debug.text();
    }
    camera.fw.data<std::uint32_t>("g_dbgMask") = 0;

    // Under a 100 us debounce the simulated generator lets a 110 us pulse through and holds back 90 us.
    ASSERT_EQ(0u, camera.write32(dio::kDioRw + dio::kDebounceRising + 4 * 4, 100));
    ASSERT_EQ(0u, camera.write32(dio::kDioRw + dio::kDebounceFalling + 4 * 4, 100));
    camera.fw.fn<void()>("TimerThreadDelete")();
    sim::IoProgGenCore& io = rig.camera().ioProgGen();
    sim::PerformanceCounter& clock = sim::machineCounter();
    const std::uint64_t before = io.inputEdges(0);
    // The generator's thread applies a debounced change once machine time passes its end.
    const auto edgesAfter = [&](std::uint64_t wanted) {
        for (int i = 0; i < 200 && io.inputEdges(0) < wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return io.inputEdges(0);
    };
    io.setInput(0, true);
    clock.advanceNs(90'000);
    io.setInput(0, false);
    clock.advanceNs(1'000'000);
    io.lineLevels();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(before, io.inputEdges(0)) << "a 90 us glitch";
    io.setInput(0, true);
    clock.advanceNs(110'000);
    io.lineLevels();
    EXPECT_EQ(before + 1, edgesAfter(before + 1)) << "a 110 us pulse";
    camera.destroy();
}

}  // namespace
