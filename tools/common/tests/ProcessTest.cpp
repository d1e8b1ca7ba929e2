// Faults and the dump file as a tool process gets them from its environment, which the device manager reads
// once per process: each case runs in a child process of this test program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/common/DeviceManager.h"
#include "tools/common/tests/TestSession.h"

using namespace kzKESTO::acquire;
using toolscommon_test::dumpState;
using toolscommon_test::originIs;

namespace {

// Names the one child test that may run. It is set between fork and exec, so the parent's own
// environment stays without it.
constexpr const char* kChildVariable = "KZ_TOOLSCOMMON_CHILD";

// The process id keeps runs side by side apart: process 4711 without a build directory gets
// /tmp/toolscommon-4711-dump.txt. A child would compute another path, so the parent passes its own
// path on.
std::string scratchPath(const std::string& name) {
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    return std::string(build ? build : "/tmp") + "/toolscommon-" + std::to_string(getpid()) + "-" + name;
}

// A file that cannot be opened gives an empty string, so the searches of the caller then fail with
// their own message.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before an
    // init reads it.
    std::ofstream(path) << text;
}

// Runs the child test `name` with the variables given; true when it passed.
bool runChild(const std::string& name, const std::vector<std::pair<std::string, std::string>>& variables) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kChildVariable, name.c_str(), 1);
        for (const auto& [variable, value] : variables)
            setenv(variable.c_str(), value.c_str(), 1);
        // The filter limits the child to the one named test, so its exit status stands for that
        // test alone.
        const std::string filter = "--gtest_filter=ChildProcess." + name;
        // Starts this same program afresh. A fork alone would inherit the state the device manager
        // had already read from the environment.
        execl("/proc/self/exe", "toolscommon_tests", filter.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. The status 127 makes the parent report a failure, and
        // _exit leaves without flushing output buffers copied from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal did not exit normally and counts as failed, whatever its status
    // bits hold.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ChildProcess : public ::testing::Test {
protected:
    void SetUp() override {
        const char* child = std::getenv(kChildVariable);
        // In an ordinary run the variable is unset and these cases are skipped, as their
        // expectations hold only with the faults the parent sets.
        if (!child || ::testing::UnitTest::GetInstance()->current_test_info()->name() != std::string(child))
            GTEST_SKIP() << "runs in a child process only";
        toolscommon_test::useTestEnvironment();
    }
};

// Expects the faults devhubInit#1 and devhubUpdateDeviceList#2. The number is the call that fails,
// so the first init throws and the second succeeds; of three updates only the middle one throws.
TEST_F(ChildProcess, Faults) {
    try {
        DeviceManager manager;
        FAIL() << "the first init must fail";
    } catch (const EDeviceManager& e) {
        EXPECT_EQ(e.errorCode(), -2124);
        EXPECT_STREQ(e.what(), "Simulated failure");
    }
    DeviceManager manager;
    EXPECT_NO_THROW(manager.updateDeviceList());
    try {
        manager.updateDeviceList();
        FAIL() << "the second update must fail";
    } catch (const EDeviceManager& e) {
        EXPECT_EQ(e.errorCode(), -2124);
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::DeviceManager::updateDeviceList"));
    }
    EXPECT_NO_THROW(manager.updateDeviceList()) << "each fault fires once";
    // Leaves a mark for the parent, which looks for this ID 9 in the dump after the child has
    // ended.
    EXPECT_EQ(devhubSetDeviceID(manager.findDevice(dmdsmSerial, "TARN0001")->hDev(), 9), 0);
}

TEST_F(ChildProcess, MalformedFaults) {
    // The value also holds a well-formed first entry, but one bad entry rejects the whole: the
    // init gives -2105, not the -2124 of that fault. The second attempt shows that the error is
    // not used up by being reported once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            DeviceManager manager;
            FAIL() << "a malformed value must fail the init";
        } catch (const EDeviceManager& e) {
            EXPECT_EQ(e.errorCode(), -2105);
            EXPECT_STREQ(e.what(),
                         "DEVHUB_FAULTS: invalid entry 'devhubUpdateDeviceList#0=-2124' "
                         "(expected export#k=code[:text])");
        }
    }
    uint32_t count = 0;
    // With no init successful, the C interface refuses other calls with -2100.
    EXPECT_EQ(devhubDeviceCount(&count), -2100);
}

TEST(ProcessTest, FaultsAndTheDumpFileFromTheEnvironment) {
    const std::string dump = scratchPath("dump.txt");
    // Removes a leftover file first, so that what is read below was written by this child.
    std::remove(dump.c_str());
    ASSERT_TRUE(runChild("Faults", {{"DEVHUB_FAULTS",
                                     "devhubInit#1=-2124:Simulated failure;"
                                     "devhubUpdateDeviceList#2=-2124"},
                                    {"DEVHUB_DUMP", dump}}));
    // The text is read and the file removed before the checks, so a failing check leaves nothing
    // behind.
    const std::string text = readFile(dump);
    std::remove(dump.c_str());
    EXPECT_NE(text.find("plugin devicesim "), std::string::npos) << text;
    EXPECT_NE(
        text.find("devicesim TARN0001 family kzOrbaTARN3 State Present DeviceID 9 FirmwareVersion 2.1.0.300 "
                  "closed"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("devicesim TARN0001 setID 9 -> 0"), std::string::npos) << text;
    // Failed calls count too: two constructors make 2 inits, and three updates make 3.
    EXPECT_NE(text.find("call devhubInit 2"), std::string::npos) << text;
    EXPECT_NE(text.find("call devhubUpdateDeviceList 3"), std::string::npos) << text;
}

TEST(ProcessTest, AMalformedFaultsValueFailsEveryInit) {
    EXPECT_TRUE(runChild("MalformedFaults",
                         {{"DEVHUB_FAULTS", "devhubInit#1=-2124:x;devhubUpdateDeviceList#0=-2124"}}));
}

class ScenarioFileTest : public ::testing::Test {
protected:
    void SetUp() override { toolscommon_test::useTestEnvironment(); }
    void TearDown() override {
        toolscommon_test::useTestEnvironment();
        for (const std::string& file : files_)
            std::remove(file.c_str());
    }
    std::string file(const std::string& name, const std::string& text) {
        // The path is recorded before the file is written, so TearDown removes it even when a test
        // stops early.
        files_.push_back(scratchPath(name));
        writeFile(files_.back(), text);
        return files_.back();
    }

    // The constructor's exception for the scenario; nothing may be left open afterwards.
    void expectInvalid(const std::string& scenario, const std::string& named) {
        setenv("DEVHUB_SCENARIO", scenario.c_str(), 1);
        try {
            DeviceManager manager;
            ADD_FAILURE() << "the init must fail";
        } catch (const EInvalidFileContent& e) {
            EXPECT_EQ(e.errorCode(), -2035);
            EXPECT_EQ(e.errorText(),
                      "The file '" + named + "' does not contain valid data for this operation");
            EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::DeviceManager::DeviceManager"));
        }
        // The failed constructor must undo what it had begun: no plug-in loaded, no session
        // counted, and the device list handle back at the invalid value.
        const std::string dump = dumpState();
        EXPECT_EQ(dump.find("plugin "), std::string::npos) << dump;
        EXPECT_NE(dump.find("sessions 0, device list 0xffffffff"), std::string::npos) << dump;
    }

    std::vector<std::string> files_;
};

TEST_F(ScenarioFileTest, AMalformedScenarioFailsTheInitNamingFileAndLine) {
    const std::string scenario = file("bad.xml",
                                      "<Scenario>\n  <Device Serial=\"A\" Template=\"t.xml\">\n"
                                      "  </Devise>\n</Scenario>\n");
    expectInvalid(scenario, scenario + " (line 3: mismatched tag)");
    const std::string unknown = file("unknown.xml",
                                     "<Scenario Template=\"t.xml\">\n<Device Serial=\"A\" "
                                     "Colour=\"red\"/>\n</Scenario>\n");
    expectInvalid(unknown, unknown + " (line 2: unknown attribute 'Colour' of Device)");
    expectInvalid(scratchPath("missing.xml"),
                  scratchPath("missing.xml") + " (line 0: cannot be read: No such file or directory)");
}

TEST_F(ScenarioFileTest, ABrokenListFileFailsTheInitNamingItsLine) {
    const std::string list = file("list.xml",
                                  "<PropList name=\"X\">\n<Property name=\"A\" type=\"colour\"/>\n"
                                  "</PropList>\n");
    // The template is given by file name alone, without its directory, and is found because both
    // files lie in the same one.
    const std::string scenario =
        file("scenario.xml", "<Scenario Template=\"" + list.substr(list.rfind('/') + 1) +
                                 "\"><Device Serial=\"A\"/></Scenario>\n");
    setenv("DEVHUB_SCENARIO", scenario.c_str(), 1);
    try {
        DeviceManager manager;
        FAIL();
    } catch (const EInvalidFileContent& e) {
        // Only the start of the message is compared, up to the line number. The error must name
        // the list file holding the bad type, not the scenario that refers to it.
        const std::string prefix = "The file '" + list + " (line 2: ";
        EXPECT_EQ(e.errorText().rfind(prefix, 0), 0u) << e.errorText();
    }
    EXPECT_NE(dumpState().find("sessions 0"), std::string::npos);
}

}  // namespace
