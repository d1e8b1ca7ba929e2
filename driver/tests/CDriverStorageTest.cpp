/*
 * Tests saving and loading of settings, system values and doc files, in the registry and as XML.
 * The fixture opens a device and a driver with one "Gain" value per setting; reopen() empties the
 * store but keeps the registry and files, so what is read afterwards must come from storage. Some
 * tests save in a child process, which is this same test program started again with a filter for
 * one disabled test. Failures are checked by return code and by the captured log, for which the
 * debug flags file is written before the driver opens.
 */
#include "driver/CDeviceFuncObj.h"
#include "driver/CDriver.h"
#include "driver/tests/DriverTestSupport.h"
#include "foundation/DebugOutput.h"
#include "foundation/Exceptions.h"
#include "foundation/Property.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace kz::test {
namespace {

// kRegistry goes into the storage flags argument, where 0 gives the XML form instead; kUser and
// kMachine go into the scope argument.
constexpr int kRegistry = 1, kUser = 1, kMachine = 0;

// Does no image work: the processing stubs return fixed values, and loads go on to the base class
// unless a test sets failLoads.
class StorageDeviceObject : public CDeviceFuncObj {
 public:
  using CDeviceFuncObj::CDeviceFuncObj;
  int Execute(CProcHead&) override { return 0; }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CFuncObjData>(); }
  int GetOutputColorModel(int) override { return 1; }
  // When set, the first load finds the data missing and the retry fails with another code.
  int LoadSettings(int list, const std::string& name, int storageFlags, int scope) override {
    // The counter moves only while failLoads is set, so the first load after switching it on
    // throws ECantAccessData and the later ones throw EInvalidValue.
    if (failLoads && loads++ == 0) throw ECantAccessData("missing");
    if (failLoads) throw EInvalidValue("broken");
    return CDeviceFuncObj::LoadSettings(list, name, storageFlags, scope);
  }
  bool failLoads = false;
  int loads = 0;
};

// A driver whose setting template holds a camera list with one value, as a device's settings do.
class DriverStorage : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    std::ofstream(dataDir_ / "Logs" / "kzDebugFlags.kzd")
        << "<DebugWriterList>\n<DebugWriter name=\"phantomcam-000\" flags=\"111111\" outputmask=\"010\" />\n"
           "</DebugWriterList>\n";
    open();
  }
  void TearDown() override {
    close();
    StoreFixture::TearDown();
  }

  void open(const std::string& product = "phantomcam") {
    device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
    // The product name is written before the driver is built on the device, so the driver never
    // sees the default name in these tests.
    if (product != "phantomcam") Property(device_->GetEntry(dleProduct)).writeString(product, 0);
    driver_ = std::make_unique<TestDriver>(*device_);
    auto deviceObject = std::make_unique<StorageDeviceObject>(*driver_);
    // Ownership moves to the driver in the next line; this plain pointer is for setting failLoads
    // and is good only until close().
    deviceObject_ = deviceObject.get();
    driver_->SetDeviceFuncObject(std::move(deviceObject));
    // The template must be filled before CreateBaseSetting, as the settings take their content
    // from it. The list goes to position 1 because position 0 of a setting holds the name it is
    // based on; gain() and basedOn() rely on these positions.
    const int camera = Component(driver_->GetSettingTemplate()).createList("Camera", 0, 0x3, 1);
    Component(camera).createProperty("Gain", FEAT_TYPE_INT, 0x7, 1, "", 0);
    driver_->CreateBaseSetting();
  }
  void close() {
    driver_.reset();
    device_.reset();
  }
  // What a new process sees: an empty store and the same registry and files.
  void reopen(const std::string& product = "phantomcam") {
    // Driver and device hold handles into the old store, so they close before it is emptied. The
    // host list handle is lost with the reset and has to be made again before open() uses it.
    close();
    FeatTestReset();
    hostList_ = Component(kStoreRoot).createList("Devices", 0, 0x3, 0xFFFE);
    open(product);
  }

  int setting(const std::string& name) const {
    return Component(Component(driver_->GetSettingList()).firstChild()).findChild(name);
  }
  // Goes from the setting to its entry 1, the camera list, and from there to entry 0, the Gain
  // value.
  Property gain(const std::string& settingName) const {
    const int camera = Component(Component(setting(settingName)).firstChild()).listEntry(1);
    return Property(Component(Component(camera).firstChild()).listEntry(0));
  }
  std::string basedOn(const std::string& settingName) const {
    return Property(Component(Component(setting(settingName)).firstChild()).listEntry(0)).readString(0);
  }
  std::string loaded() const {
    return Property(Component(Component(driver_->GetInfoList()).firstChild()).listEntry(dieLoadedSettings))
        .readString(0);
  }
  std::string log() const { return log_.text(); }

  // Base with Gain `gain`, "Derived" based on it with Gain gain + 1, saved under `name`.
  void storeSetting(const std::string& name, int flags, int scope, int value) {
    // "Derived" is created before the values are written, and then gets its own value. With value
    // 5, Base holds 5 and Derived 6, so a load that mixed up the two or restored just one would
    // show.
    driver_->CreateSettingBasedOn("Derived", "Base");
    gain("Base").writeInt(value, 0);
    gain("Derived").writeInt(value + 1, 0);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(driver_->SaveSettings(name, flags, scope), 0);
  }

  // Gives back the method's own result, not the return code of FeatCallMethod.
  int32_t call(int position, std::vector<FeatInfoRecord> params) {
    const int method = Component(Component(driver_->GetMethodsList()).firstChild()).listEntry(uint16_t(position));
    int32_t result = 0;
    FeatCallMethod(method, params.data(), int32_t(params.size()), &result, nullptr, kClient);
    return result;
  }
  static FeatInfoRecord text(const char* t) {
    return {FEAT_TYPE_TEXT, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(t))};
  }
  static FeatInfoRecord integer(int v) { return {FEAT_TYPE_INT, 0, v}; }

  // Runs one of the DriverStorageChild tests in a process of its own, with this test's registry.
  void runChild(const std::string& test, const std::string& argument) {
    // The DISABLED_ prefix keeps the saving test out of normal runs, and the also-run flag passed
    // below lets the child run it.
    const std::string filter = "--gtest_filter=DriverStorageChild.DISABLED_" + test;
    std::vector<std::string> env = {"KZ_STORAGE_CHILD=" + argument,
                                    std::string("KZ_REGISTRY_ROOT=") + std::getenv("KZ_REGISTRY_ROOT")};
    for (char** e = environ; *e; ++e) {
      // KZ_REGISTRY_ROOT is already in the list, and 17 is the length of that name with its equals
      // sign. The GTEST_ variables are dropped so that a filter or shard setting of this run
      // cannot change what the child runs.
      if (std::strncmp(*e, "KZ_REGISTRY_ROOT=", 17) != 0 && std::strncmp(*e, "GTEST_", 6) != 0) env.push_back(*e);
    }
    std::vector<char*> envp, argv;
    // The pointers are taken only once env is complete, since a push_back could move the strings
    // and leave them dangling. Both arrays must end with a null pointer.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", all = "--gtest_also_run_disabled_tests", quiet = "--gtest_brief=1";
    std::string filterArg = filter;
    argv = {self.data(), filterArg.data(), all.data(), quiet.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status, so WIFEXITED is asked first; a failed
    // assertion in the child gives a nonzero status.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << test << " failed";
  }

  DebugOutputCapture log_;
  StorageDeviceObject* deviceObject_ = nullptr;
  std::unique_ptr<TestDevice> device_;
  std::unique_ptr<TestDriver> driver_;
};

// The first process of the two-process tests: "<scope>:<gain>[:<flags>:<name>]".
using DriverStorageChild = DriverStorage;

TEST_F(DriverStorageChild, DISABLED_Save) {
  const std::string argument = std::getenv("KZ_STORAGE_CHILD");
  // These defaults stand when the argument leaves the later fields out.
  int scope = 0, value = 0, flags = kRegistry;
  char name[512] = "VD000001";
  // "1:5" fills two fields and keeps registry and VD000001, while "1:8:0:/tmp/saved" fills all
  // four. The last field reads up to a line end, so a path may hold colons or spaces, and 511
  // leaves room for the terminator.
  ASSERT_GE(std::sscanf(argument.c_str(), "%d:%d:%d:%511[^\n]", &scope, &value, &flags, name), 2);
  storeSetting(name, flags, scope, value);
}

struct ScopeCase {
  // Becomes part of the test's name, so it must be unique within the suite and made of ASCII
  // letters and digits.
  const char* label;
  std::vector<std::pair<int, int>> stored;  // scope, gain
  int expectedGain;
  const char* logged;
};

class DriverStorageScopes : public DriverStorage, public testing::WithParamInterface<ScopeCase> {};

TEST_P(DriverStorageScopes, SecondProcessFindsTheSettingLoadedAtOpen) {
  // Each pair is stored by a process of its own, in the order given. In "UserWins" the system-wide
  // 6 is stored first and the user's 5 second, and 5 must be loaded.
  for (const auto& [scope, value] : GetParam().stored) runChild("Save", std::to_string(scope) + ":" + std::to_string(value));
  reopen();
  driver_->AutoLoadSettings();
  EXPECT_EQ(loaded(), "VD000001");
  EXPECT_EQ(gain("Base").readInt(0), GetParam().expectedGain);
  // Stops here if "Derived" was not restored, since the next lines read through its handle.
  ASSERT_NE(setting("Derived"), FEAT_NO_HANDLE);
  EXPECT_EQ(basedOn("Derived"), "Base");
  EXPECT_EQ(gain("Derived").readInt(0), GetParam().expectedGain + 1);
  EXPECT_NE(log().find(GetParam().logged), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Registry, DriverStorageScopes,
    testing::Values(ScopeCase{"User", {{kUser, 5}}, 5, "Device specific setting with user scope restored(VD000001)"},
                    ScopeCase{"System", {{kMachine, 6}}, 6,
                              "Device specific setting with system wide scope restored(VD000001)"},
                    ScopeCase{"UserWins", {{kMachine, 6}, {kUser, 5}}, 5, "with user scope restored(VD000001)"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(DriverStorage, XmlFormRestoresValuesAndDerivationThroughTheMethod) {
  const std::string path = (dataDir_ / "saved").string();
  // Scope 1, gain 8 and flags 0, which selects the XML form. The name is given without an
  // extension here and in the load below; saving adds ".xml".
  runChild("Save", "1:8:0:" + path);
  EXPECT_TRUE(std::filesystem::exists(path + ".xml"));
  reopen();
  EXPECT_EQ(call(dmLoadSettings, {text(path.c_str()), integer(0), integer(1)}), 0);
  EXPECT_EQ(gain("Base").readInt(0), 8);
  EXPECT_EQ(basedOn("Derived"), "Base");
  EXPECT_EQ(gain("Derived").readInt(0), 9);
}

struct OrderCase {
  const char* label;
  std::vector<std::pair<std::string, int>> stored;  // name, scope
  // Name that the driver must report as loaded, which can differ from the stored name:
  // "Virtual#Cam" is reported as "Virtual/Cam".
  const char* loaded;
  const char* logged;
};

class DriverStorageOrder : public DriverStorage, public testing::WithParamInterface<OrderCase> {};

TEST_P(DriverStorageOrder, AutomaticLoadTakesTheFirstStageThatHasOne) {
  int value = 10;
  for (const auto& [name, scope] : GetParam().stored) {
    // Each stored setting gets a gain of its own, 10, 11 and so on; which stage won is told by the
    // reported name and the log.
    gain("Base").writeInt(value++, 0);
    ASSERT_EQ(driver_->SaveSettings(name, kRegistry, scope), 0);
  }
  // The product now differs from the family name "phantomcam", so the two stages can be told
  // apart. The slash in the product is a "#" in the stored name.
  reopen("Virtual/Cam");
  driver_->AutoLoadSettings();
  EXPECT_EQ(loaded(), GetParam().loaded);
  EXPECT_NE(log().find(GetParam().logged), std::string::npos) << log();
}

// The stages run serial number, product, family, then "Default". The earlier stage wins even
// against a better scope: in "Serial" the system-wide VD000001 is taken although "phantomcam" and
// "Default" exist with user scope.
INSTANTIATE_TEST_SUITE_P(
    Stages, DriverStorageOrder,
    testing::Values(
        OrderCase{"Serial", {{"Default", kUser}, {"phantomcam", kUser}, {"VD000001", kMachine}}, "VD000001",
                  "Device specific setting with system wide scope restored(VD000001)"},
        OrderCase{"Product", {{"Default", kUser}, {"Virtual#Cam", kMachine}}, "Virtual/Cam",
                  "Product specific setting with system wide scope restored(Virtual/Cam)"},
        OrderCase{"Family", {{"Default", kUser}, {"phantomcam", kMachine}}, "phantomcam",
                  "Product family specific setting with system wide scope restored(phantomcam)"},
        OrderCase{"OnlySystemDefault", {{"Default", kMachine}}, "Default",
                  "Default specific setting with system wide scope restored(Default)"},
        OrderCase{"None", {}, "none", "No settings found. Using Driver default."}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(DriverStorage, NoLoadRestoresNothing) {
  // A setting that the serial number stage would find is stored first, so "none" below shows that
  // the device's load option kept it from being loaded.
  ASSERT_EQ(driver_->SaveSettings("VD000001", kRegistry, kUser), 0);
  Property(device_->GetEntry(dleLoadSettings)).writeInt(1, 0);
  driver_->AutoLoadSettings();
  EXPECT_EQ(loaded(), "none");
  EXPECT_NE(log().find("No settings restored. Using Driver default."), std::string::npos);
}

TEST_F(DriverStorage, OnlyBaseStoresNoHierarchyAndLoadsWithTheMissingKeyWarning) {
  gain("Base").writeInt(3, 0);
  ASSERT_EQ(driver_->SaveSettings("Only", kRegistry, kUser), 0);
  EXPECT_FALSE(std::filesystem::exists(dataDir_ / "registry"
                                       / "HKCU" / "k_software" / "k_holvent" / "k_settings" / "k_only_settinghierarchy"));
  // Changed after saving, so the 3 read below can only come from the load.
  gain("Base").writeInt(4, 0);
  ASSERT_EQ(driver_->LoadSettings("Only", kRegistry, kUser, false), 0);
  EXPECT_EQ(gain("Base").readInt(0), 3);
  // The load still looks for the hierarchy key that was not written; this leaves a warning in the
  // log but the load returns 0.
  EXPECT_NE(log().find("Could not open key"), std::string::npos) << log();
}

TEST_F(DriverStorage, AFailedRetryOfALoadIsLoggedWithItsSourceLine) {
  ASSERT_EQ(driver_->SaveSettings("VD000001", kRegistry, kUser), 0);
  deviceObject_->failLoads = true;
  // The answer carries the code of the second failure, not that of the missing data which led to
  // the retry.
  EXPECT_EQ(driver_->LoadSettings("VD000001", kRegistry, kUser, false), EInvalidValue::errorCode);
  // The number in brackets is part of the logged text, so this string has to change with it. The
  // two hexadecimal values are the flags and the scope, both 1 here.
  EXPECT_NE(log().find("kz::CDriver::LoadSettings(2566): Failed to load settings from VD000001(0x00000001/0x00000001)"),
            std::string::npos)
      << log();
}

// This driver's "System" list lacks the image-processing control that the update reads.
TEST_F(DriverStorage, AFailedSystemSettingsUpdateIsLoggedWithItsSourceLine) {
  // The failure comes back as a code and a log line; no exception reaches the caller.
  EXPECT_EQ(driver_->UpdateSystemSettings(), EComponentIDInvalid::errorCode);
  EXPECT_NE(log().find("kz::CDriver::UpdateSystemSettings(2954): Failed to update system settings("),
            std::string::npos)
      << log();
}

TEST_F(DriverStorage, SystemSettingsRoundTrip) {
  const int priority = Component(Component(driver_->GetSystemList()).firstChild()).listEntry(0);
  Property(priority).writeInt(4, 0);
  ASSERT_EQ(driver_->SaveSystem("phantomcam"), 0);
  reopen();
  EXPECT_EQ(driver_->LoadSystem("phantomcam"), 0);
  // The entry is looked up again because the handle from before reopen() belongs to the emptied
  // store.
  EXPECT_EQ(Property(Component(Component(driver_->GetSystemList()).firstChild()).listEntry(0)).readInt(0), 4);
}

TEST_F(DriverStorage, DefaultMethodsUseSerialAndFamily) {
  gain("Base").writeInt(21, 0);
  ASSERT_EQ(driver_->SaveSettings("VD000001", kRegistry, kUser), 0);
  gain("Base").writeInt(22, 0);
  EXPECT_EQ(call(dmSaveSettingsToDefault, {}), 0);
  // Saving to default must also remove the setting stored under the serial number. It would
  // otherwise be found first and hide the 22 just saved.
  EXPECT_NE(FeatLoadSettings("VD000001", kRegistry, kUser, 1), 0) << "the device's own setting gives way";
  // Set to 0 so that the 22 checked below has to come from the load, not from the earlier write.
  gain("Base").writeInt(0, 0);
  EXPECT_EQ(call(dmLoadSettingsFromDefault, {}), 0);
  EXPECT_EQ(gain("Base").readInt(0), 22);
  EXPECT_EQ(call(dmSaveSystemToDefault, {}), 0);
  // The system values go under the family name with "_SYS" added, which keeps them apart from the
  // settings of that family.
  EXPECT_EQ(FeatLoadSettings("phantomcam_SYS", kRegistry, kUser, 1), 0);
}

TEST_F(DriverStorage, MethodParameterChecks) {
  // No parameters or a null name give -2112, while a wrong number of parameters gives -2113,
  // whether too few, as with two for a load, or too many, as with four for a save.
  EXPECT_EQ(call(dmLoadSettings, {}), -2112);
  EXPECT_EQ(call(dmLoadSettings, {text(nullptr), integer(1), integer(1)}), -2112);
  EXPECT_EQ(call(dmLoadSettings, {text("x"), integer(1)}), -2113);
  int32_t code = 0;
  int64_t size = 0;
  // The first call has no buffer and only fetches the size; the second fills a buffer of that
  // size. Going through c_str() below cuts the text at its terminator, so a size that counts it
  // does not spoil the comparison.
  FeatGetLastErrorText(&code, nullptr, &size);
  std::string message(size_t(size), '\0');
  FeatGetLastErrorText(&code, message.data(), &size);
  EXPECT_EQ(std::string(message.c_str()), "Invalid parameter count(got: 2, need: 3)");
  EXPECT_EQ(call(dmSaveSettings, {}), -2112);
  EXPECT_EQ(call(dmSaveSettings, {text("x"), integer(1), integer(1), integer(1)}), -2113);
  EXPECT_EQ(call(dmLoadSettings, {text("NeverStored"), integer(1), integer(1)}), FEAT_E_CANT_ACCESS_DATA);
  EXPECT_EQ(call(dmLoadDocFile, {}), -2112);
  EXPECT_EQ(call(dmSaveDocFile, {}), -2112);
  const std::string doc = (dataDir_ / "doc.xml").string();
  EXPECT_EQ(call(dmSaveDocFile, {text(doc.c_str())}), 0);
  EXPECT_TRUE(std::filesystem::exists(doc));
  EXPECT_EQ(call(dmLoadDocFile, {text(doc.c_str())}), 0);
  EXPECT_EQ(call(dmLoadDocFile, {text((dataDir_ / "missing.xml").c_str())}), FEAT_E_CANT_ACCESS_DATA);
  EXPECT_EQ(log().find("kz::CDriver::LoadDocFile"), std::string::npos) << "a missing file is not logged";
  // The folder "no" does not exist, so the file cannot be written. Unlike a missing file on load,
  // this failure must be logged.
  EXPECT_EQ(call(dmSaveDocFile, {text((dataDir_ / "no" / "dir.xml").c_str())}), FEAT_E_CANT_ACCESS_DATA);
  EXPECT_NE(log().find("kz::CDriver::SaveDocFile(2621): Failed to store doc file to"), std::string::npos) << log();
}

}  // namespace
}  // namespace kz::test
