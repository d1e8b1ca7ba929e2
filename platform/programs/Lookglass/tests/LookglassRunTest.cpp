// Runs the Lookglass program against the fake camera plug-in of the device manager's tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "KzTestPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct ProgramRun {
    // Stays at -1 for a run that ended by a signal, which no real exit status can equal.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Reads in binary so that image bytes compare exactly. A file that cannot be opened gives an empty
// string, so a missing image shows up as a failed comparison.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class LookglassRun : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/lookglass-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Starts the program in a child process and returns its exit code and both output streams. The
    // streams go to files, not pipes, so the program cannot block on a full pipe while the parent
    // sits in waitpid. Each run truncates the files of the run before it.
    ProgramRun run(const std::vector<std::string>& arguments) {
        const fs::path out = folder_ / "stdout.txt", err = folder_ / "stderr.txt";
        const pid_t child = fork();
        if (child == 0) {
            // Set in the child only, so the test process keeps its own environment.
            setenv("DEVHUB_PLUGIN_PATH", KZ_TEST_PLUGIN_DIR, 1);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            // The first entry is the program path by convention, and execv needs the closing null
            // pointer. The pointers into the arguments stay valid because the child has its own
            // copy of the parent's memory.
            std::vector<char*> argv{const_cast<char*>(KZ_LOOKGLASS_PATH)};
            for (const std::string& a : arguments)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KZ_LOOKGLASS_PATH, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // inherited from the test process, which would otherwise run or be flushed twice.
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    }

    fs::path folder_;
};

// The fake camera's Mono8 ramp: pixel (x, y) of frame f is (x + 2 f) mod width, plus y.
std::string fakeRamp(int width, int height, int frame) {
    // Row by row without padding, as in the PGM body. With width 8 and frame 1, pixel (6, 1) is (6
    // + 2) mod 8 + 1 = 1.
    std::string pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(static_cast<char>((x + 2 * frame) % width + y));
    return pixels;
}

}  // namespace

TEST_F(LookglassRun, AcquiresFramesAndWritesThemAsFiles) {
    const fs::path images = folder_ / "images";
    const ProgramRun r = run({"device=FK000001", "live=1", "frames=5", "output=" + images.string(), "Width=8",
                              "Height=2", "PixelFormat=Mono8"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Width = 8\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame 1: FrameNr=0 FrameID=1000 TimeStamp_us=0 Result=OK Mono8 8x2 file=" +
                         (images / "frame_000001.pgm").string() + "\n"),
              std::string::npos)
        << r.out;
    // The fifth frame has index 4: its ID is 1000 + 4, and 160000 us means 40000 us between
    // frames.
    EXPECT_NE(r.out.find("frame 5: FrameNr=4 FrameID=1004 TimeStamp_us=160000 Result=OK"), std::string::npos);
    EXPECT_NE(r.out.find("Statistics:\n"), std::string::npos);
    EXPECT_NE(r.out.find("  FrameCount: 5\n"), std::string::npos) << r.out;
    for (int frame = 0; frame < 5; ++frame) {
        char name[32];
        // File names count from 1 but the ramp's frame number counts from 0, so frame_000001.pgm
        // holds ramp 0.
        std::snprintf(name, sizeof name, "frame_%06d.pgm", frame + 1);
        EXPECT_EQ(readFile(images / name), "P5\n8 2\n255\n" + fakeRamp(8, 2, frame)) << name;
    }
}

TEST_F(LookglassRun, WritesRgbAsPpmAndOtherFormatsAsRaw) {
    // PPM stores red first, so the two pixels of frame 0 read 0 0 0 and 0 0 1: only the blue ramp
    // differs from zero.
    const ProgramRun rgb = run({"device=FK000002", "live=1", "frames=1", "output=" + folder_.string(),
                                "Width=2", "Height=1", "PixelFormat=RGB888Packed"});
    ASSERT_EQ(rgb.exitCode, 0) << rgb.err;
    // The fake stores blue = ramp, green = line, red = frame number.
    EXPECT_EQ(readFile(folder_ / "frame_000001.ppm"), "P6\n2 1\n255\n\0\0\0\0\0\1"s);

    const ProgramRun raw = run({"device=FK000002", "live=1", "frames=1", "output=" + folder_.string(),
                                "Width=2", "Height=1", "PixelFormat=Raw"});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    // The s suffix keeps the zero bytes in the expected string; a plain literal would end at the
    // first one. The size of 2 is the line pitch of 2 times one line.
    EXPECT_EQ(readFile(folder_ / "frame_000001.raw"),
              "KZRAW\nPixelFormat: Raw (0)\nWidth: 2\nHeight: 1\nLinePitch: 2\nBytesPerPixel: 1\n"
              "ChannelCount: 1\nChannelBitDepth: 8\nSize: 2\n\n\0\1"s);
}

TEST_F(LookglassRun, SetsDeviceListEntriesBeforeOpeningTheDevice) {
    // The whole output is compared, so the order counts: LoadSettings is reported before the
    // device opens, TestMode after it.
    const ProgramRun r = run({"device=FK000001", "LoadSettings=NoLoad", "TestMode=Timeout"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "LoadSettings = NoLoad\nOpened device FK000001\nTestMode = Timeout\n");
}

TEST_F(LookglassRun, ExitsWithTheDeviceManagersErrorText) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    };
    // The cases separate the exit codes: 1 for an unknown property, 2 for an error from the device
    // manager, 3 for images that failed during acquisition.
    const Case cases[] = {
        {{"device=NOPE", "live=1"},
         2,
         "Lookglass: Device NOPE not found: No device with Serial 'NOPE' found (index 0) (-2102: Device not "
         "found)\n"},
        {{"device=FK000001", "Width=1000"},
         2,
         "Lookglass: Setting 'Width' to '1000' failed: Value 1000 of 'Width' is larger than its maximum 256 "
         "(-2017: Value too large)\n"},
        {{"device=FK000001", "Colour=red"}, 1, "Lookglass: device FK000001 has no property 'Colour'\n"},
        {{"device=FK000001", "live=1", "frames=2", "TestMode=Timeout"},
         3,
         "Lookglass: 2 of 2 images ended with a result other than OK or could not be written\n"},
    };
    for (const Case& c : cases) {
        // The last argument differs in each case, so it identifies the failing one.
        SCOPED_TRACE(c.arguments.back());
        const ProgramRun r = run(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
    // The table compares only the error stream; this run checks that the frame's own result also
    // appears on standard output.
    const ProgramRun timeouts = run({"device=FK000001", "live=1", "frames=1", "TestMode=Timeout"});
    EXPECT_NE(timeouts.out.find("Result=Timeout"), std::string::npos) << timeouts.out;
}

TEST_F(LookglassRun, ExplainsItsUsage) {
    const ProgramRun r = run({"live=1"});
    EXPECT_EQ(r.exitCode, 1);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the usage text free.
    EXPECT_EQ(r.err.rfind("Lookglass: No device=<serial> given\nUsage: Lookglass device=<serial>", 0), 0u)
        << r.err;
    const ProgramRun configuration = run({"interfaceConfiguration=1"});
    EXPECT_EQ(configuration.exitCode, 0);
    EXPECT_EQ(configuration.out, "Lookglass: this capture tool has no interface configuration\n");
}
