// Why a camera's library cannot be bound: each reason in the device log's "ERROR" line, the camera then
// left out of the list.

#include <sys/stat.h>

#include <fstream>

#include "PcieRig.h"

namespace {

class PcieBinding : public PcieRig {
protected:
    // With this empty override, a test must call setUpWith itself before scanOneCamera.
    void SetUp() override {}  // each test picks its double

    uint32_t scanOneCamera() {
        plug({rigCamera(4, 0xA0)});
        openInterface();
        // Starts at a value no scan here gives, so a 0 shows that the call really wrote the count.
        uint32_t count = 99;
        EXPECT_EQ(IFGetNumDevices(if_, &count), GC_ERR_SUCCESS);
        return count;
    }
};

TEST_F(PcieBinding, ALibraryWithoutTheInfoChunkEntryPointIsRefused) {
    setUpWith("nochunk");
    EXPECT_EQ(scanOneCamera(), 0u);
    EXPECT_NE(
        log().find(
            "DeviceModulePCIE::LoadFWLibrary: ERROR: The symbol ConstructInfoChunk couldn't be found in " +
            copyPath("kzOrbaQUILL.T0") + "(-2109)"),
        std::string::npos)
        << log();
}

TEST_F(PcieBinding, ALibraryWithoutAFileVersionIsRefused) {
    setUpWith("noversion");
    EXPECT_EQ(scanOneCamera(), 0u);
    EXPECT_NE(log().find("ERROR: A newer version of " + copyPath("kzOrbaQUILL.T0") +
                         " is required to work with this version of the device manager.(-2133)"),
              std::string::npos)
        << log();
}

TEST_F(PcieBinding, AFileThatIsNoLibraryIsPresentButNotLoadable) {
    setUpWith("");
    const std::string folder = dataDir_ + "/notalibrary";
    std::filesystem::create_directories(folder);
    // The file has the library's name but 4096 bytes of 'x', so it is found and then fails to
    // load, unlike the case where nothing is located.
    writeFile(folder + "/kzOrbaQUILL.T.so", std::string(4096, 'x'));
    setenv("GENICAM_GENTL64_PATH", folder.c_str(), 1);
    const char* before = std::getenv("LD_LIBRARY_PATH");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards the pointer
    // serves only to tell an unset variable from an empty one, so that the environment is restored
    // exactly for later tests.
    const std::string saved = before != nullptr ? before : "";
    setenv("LD_LIBRARY_PATH", (dataDir_ + "/kzOrbaQUILLData").c_str(), 1);
    EXPECT_EQ(scanOneCamera(), 0u);
    before != nullptr ? setenv("LD_LIBRARY_PATH", saved.c_str(), 1) : unsetenv("LD_LIBRARY_PATH");
    const size_t line =
        log().find("ERROR: kzOrbaQUILL.T0 could not be loaded but is present(System message: ");
    ASSERT_NE(line, std::string::npos) << log();
    // Searching from the found position ties the loader's own reason to this error, not to earlier
    // log text.
    EXPECT_NE(log().find("invalid ELF header", line), std::string::npos) << log();
}

TEST_F(PcieBinding, NoLibraryAnywhereIsNotInstalled) {
    setUpWith("");
    setenv("GENICAM_GENTL64_PATH", (dataDir_ + "/nowhere").c_str(), 1);
    EXPECT_EQ(scanOneCamera(), 0u);
    EXPECT_NE(log().find("ERROR: kzOrbaQUILL.T0 could not be located / is not installed(System message: "),
              std::string::npos)
        << log();
}

TEST_F(PcieBinding, ACopyWritableByOthersIsRefused) {
    setUpWith("");
    // This first scan must succeed: it leaves the copy whose mode is changed below.
    EXPECT_EQ(scanOneCamera(), 1u);
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // The handle died with GCCloseLib, so it is cleared before the interface is opened again.
    tl_ = nullptr;
    // Mode 0722 keeps the owner's full access and adds write permission for group and others, so
    // the copy stays readable to its owner.
    ASSERT_EQ(chmod(copyPath("kzOrbaQUILL.T0").c_str(), 0722), 0);
    // Nothing to copy from: the copy that is there is the one offered.
    setenv("GENICAM_GENTL64_PATH", (dataDir_ + "/nowhere").c_str(), 1);
    // The refusal must come from the second scan alone.
    clearLog();
    openInterface();
    uint32_t count = 99;
    EXPECT_EQ(IFGetNumDevices(if_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(log().find("Refusing to load " + copyPath("kzOrbaQUILL.T0") + " is writable by other users"),
              std::string::npos)
        << log();
}

}  // namespace
