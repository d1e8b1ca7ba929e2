// The administrator test: the calling thread's effective user, the producer's variable forcing "not
// elevated".
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "KzTestPaths.h"
#include "platform/win32/OsVersion.h"
#include "platform/win32/Registry.h"
#include "producer_pcie/CallerElevation.h"
#include "tools/camdesk/Administrator.h"

namespace {

TEST(Administrator, TheSuperuserUnlessForced) {
    // Compared with geteuid() instead of a fixed value, so the test holds for root and for an
    // ordinary user.
    EXPECT_EQ(isRunningAsAdministrator(), geteuid() == 0);
    setenv(kz::forceNotElevatedVariable, "1", 1);
    EXPECT_FALSE(isRunningAsAdministrator());
    setenv(kz::forceNotElevatedVariable, "", 1);
    EXPECT_EQ(isRunningAsAdministrator(), geteuid() == 0);
    // The environment belongs to the whole process; left set, the variable would also force the
    // answer in the next test.
    unsetenv(kz::forceNotElevatedVariable);
}

TEST(Administrator, AThreadThatDropsItsOwnEffectiveUserIsAskedAsThatUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run as root";
    // Starts as true, so a thread that fails before asking makes the check after the join fail.
    // The ASSERT in the lambda leaves only the lambda, not the test.
    bool inThread = true;
    std::thread other([&] {
        // The raw call changes this thread's credentials alone.
        ASSERT_EQ(syscall(SYS_setresuid, -1, 65534, -1), 0);
        inThread = isRunningAsAdministrator();
        // The -1 arguments leave the real and saved user IDs as they were. A superuser ID kept
        // there is what allows the thread to take 0 back.
        syscall(SYS_setresuid, -1, 0, -1);
    });
    other.join();
    EXPECT_FALSE(inThread);
    // The calling thread kept its own effective user throughout, so the answer differs between two
    // threads of one process.
    EXPECT_TRUE(isRunningAsAdministrator());
}

using win32::RegistryKey;
using win32::RootKey;

// Scheme 0 holds the older policy as one binary value, "ProcessorPolicy". The newer setting is a
// number in a key below it.
const std::string kScheme0 = std::string(POWER_STATE_KEY) + "\\Schemes\\0";
const std::string kIdleDisableKey =
    kScheme0 + "\\{54533251-82BE-4824-96C1-47B60B740D00}\\{5D76A2CA-E8C0-402F-A133-2158492D58AD}";

// The power state of one case in a registry of its own.
class IdleStates : public testing::Test {
protected:
    // Each test starts from an empty registry folder. The path is the same for all tests of one
    // process, so what the test before left there has to be removed first.
    void SetUp() override {
        root_ = testing::TempDir() + "/idle-states-registry-" + std::to_string(getpid());
        std::system(("rm -rf '" + root_ + "'").c_str());
        const char* previous = std::getenv("KZ_REGISTRY_ROOT");
        // Copied into a string before setenv, which may invalidate the pointer that getenv
        // returned.
        previousRoot_ = previous ? previous : "";
        setenv("KZ_REGISTRY_ROOT", root_.c_str(), 1);
        setPowerLibraryForTesting(KZ_POWRPROF);
    }
    // Library, system version, faults and registry root are all process-wide; any of them left in
    // place would change the next test. This also runs when an ASSERT has ended the test body
    // early.
    void TearDown() override {
        setPowerLibraryForTesting(std::nullopt);
        win32::setOsVersionForTesting(std::nullopt);
        unsetenv(POWER_FAULTS_VARIABLE);
        if (previousRoot_.empty())
            unsetenv("KZ_REGISTRY_ROOT");
        else
            setenv("KZ_REGISTRY_ROOT", previousRoot_.c_str(), 1);
    }
    // Creates the key when it does not exist yet. A failed ASSERT ends only this helper and marks
    // the test as failed; the calling test goes on.
    static void setDword(const std::string& path, const char* name, uint32_t number) {
        const std::optional<RegistryKey> key = RegistryKey::create(RootKey::localMachine, path);
        ASSERT_TRUE(key);
        win32::RegistryValue value{win32::ValueType::dword, std::vector<uint8_t>(4)};
        std::memcpy(value.data.data(), &number, 4);
        ASSERT_TRUE(key->setValue(name, value));
    }
    // Reads the newer setting, where 1 means idle states disabled and 0 enabled. A missing key, a
    // missing value or a size other than four bytes gives nullopt, so a test can tell "not
    // written" from 0.
    static std::optional<uint32_t> idleDisable() {
        const std::optional<RegistryKey> key = RegistryKey::open(RootKey::localMachine, kIdleDisableKey);
        const std::optional<win32::RegistryValue> value =
            key ? key->queryValue("ACValueIndex") : std::nullopt;
        if (!value || value->data.size() != 4)
            return std::nullopt;
        uint32_t number = 0;
        std::memcpy(&number, value->data.data(), 4);
        return number;
    }
    // The stored policy, with every AC and DC entry's flags as given.
    static MachineProcessorPowerPolicy storePolicy(uint32_t acFlags, uint32_t dcFlags) {
        MachineProcessorPowerPolicy policy{};
        policy.revision = 1;
        policy.processorPolicyAc.policyCount = policy.processorPolicyDc.policyCount = 3;
        for (int i = 0; i < 3; ++i) {
            // Each AC entry gets a mark of its own: flag bits 0x100, 0x200 and 0x400, and promote
            // limits 10, 11 and 12. Entries that were swapped, reset or copied over each other
            // would show in a comparison of the whole policy.
            policy.processorPolicyAc.policy[i].flags = acFlags | (0x100u << i);
            policy.processorPolicyAc.policy[i].promoteLimit = 10u + static_cast<uint32_t>(i);
            policy.processorPolicyDc.policy[i].flags = dcFlags;
        }
        const std::optional<RegistryKey> key = RegistryKey::create(RootKey::localMachine, kScheme0);
        win32::RegistryValue value{win32::ValueType::binary, std::vector<uint8_t>(sizeof policy)};
        std::memcpy(value.data.data(), &policy, sizeof policy);
        EXPECT_TRUE(key && key->setValue("ProcessorPolicy", value));
        return policy;
    }
    // A missing value or one of another size comes back as an all-zero policy, which does not
    // equal one written by storePolicy.
    static MachineProcessorPowerPolicy storedPolicy() {
        const std::optional<RegistryKey> key = RegistryKey::open(RootKey::localMachine, kScheme0);
        const std::optional<win32::RegistryValue> value =
            key ? key->queryValue("ProcessorPolicy") : std::nullopt;
        MachineProcessorPowerPolicy policy{};
        if (value && value->data.size() == sizeof policy)
            std::memcpy(&policy, value->data.data(), sizeof policy);
        return policy;
    }
    std::string root_;
    std::string previousRoot_;
};

// Windows 7 is version 6.1 and Windows 8 is 6.2. The two differ here in whether setting the idle
// states also writes the newer value.
constexpr win32::OsVersion kWindows7{true, 6, 1};
constexpr win32::OsVersion kWindows8{true, 6, 2};

TEST_F(IdleStates, Windows7WithALegacyInterfaceThatIsNotSupported) {
    win32::setOsVersionForTesting(kWindows7);
    // An unsupported legacy interface does not count as a failure: reading and setting both
    // succeed and the newer setting alone decides.
    setDword(POWER_STATE_KEY, "LegacyNotSupported", 1);
    bool enabled = false;
    // The test has stored no ACValueIndex at this point, and its absence reads as enabled.
    EXPECT_TRUE(getProcessorIdleStatesEnabled(enabled));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(setProcessorIdleStatesEnabled(false));
    EXPECT_EQ(idleDisable(), 1u);
    EXPECT_TRUE(getProcessorIdleStatesEnabled(enabled));
    EXPECT_FALSE(enabled);
}

TEST_F(IdleStates, Windows7WritesBothAndKeepsEverythingButTheACPromotionFlags) {
    win32::setOsVersionForTesting(kWindows7);
    MachineProcessorPowerPolicy expected = storePolicy(POWER_ALLOW_DEMOTION | POWER_ALLOW_PROMOTION, 0x3u);
    EXPECT_TRUE(setProcessorIdleStatesEnabled(false));
    // The expected policy is the stored one with a single change, the promotion flag cleared in
    // the AC entries. Demotion, marks, limits and the DC side stay, and the comparison below
    // covers the whole structure.
    for (ProcessorPowerPolicyInfo& entry : expected.processorPolicyAc.policy)
        entry.flags &= ~POWER_ALLOW_PROMOTION;
    const MachineProcessorPowerPolicy stored = storedPolicy();
    EXPECT_EQ(std::memcmp(&stored, &expected, sizeof stored), 0);
    EXPECT_EQ(idleDisable(), 1u);
    bool enabled = true;
    EXPECT_TRUE(getProcessorIdleStatesEnabled(enabled));
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(setProcessorIdleStatesEnabled(true));
    // Enabling writes 0 and does not remove the value. The getter reports enabled only when both
    // halves agree, so this also shows the legacy flags being restored.
    EXPECT_EQ(idleDisable(), 0u);
    EXPECT_TRUE(getProcessorIdleStatesEnabled(enabled));
    EXPECT_TRUE(enabled);
}

TEST_F(IdleStates, Windows7WhenTheLegacyWriteFailsTheNewerSettingIsStillWritten) {
    win32::setOsVersionForTesting(kWindows7);
    // Makes the first legacy write fail. The setter reports false but does not stop there, so a
    // false return does not mean that nothing was changed.
    setenv(POWER_FAULTS_VARIABLE, "WriteProcessorPwrScheme#1", 1);
    EXPECT_FALSE(setProcessorIdleStatesEnabled(false));
    EXPECT_EQ(idleDisable(), 1u);
}

TEST_F(IdleStates, Windows8WritesOnlyTheLegacyPolicyAndReadsBoth) {
    win32::setOsVersionForTesting(kWindows8);
    EXPECT_TRUE(setProcessorIdleStatesEnabled(false));
    // The setter leaves the newer value alone on this version, yet the getter still takes it into
    // account, which is why the test writes it by hand further down.
    EXPECT_EQ(idleDisable(), std::nullopt);
    bool enabled = true;
    EXPECT_TRUE(getProcessorIdleStatesEnabled(enabled));
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(setProcessorIdleStatesEnabled(true));
    setDword(kIdleDisableKey, "ACValueIndex", 1);
    EXPECT_TRUE(getProcessorIdleStatesEnabled(enabled));
    EXPECT_FALSE(enabled);  // the newer value disables them
}

TEST_F(IdleStates, ACEntriesWithoutPromotionReadAsDisabled) {
    for (const win32::OsVersion os : {kWindows7, kWindows8}) {
        win32::setOsVersionForTesting(os);
        // Promotion is allowed on the DC side only, so a result of disabled shows that the AC
        // entries alone count, on both versions.
        storePolicy(POWER_ALLOW_DEMOTION, POWER_ALLOW_DEMOTION | POWER_ALLOW_PROMOTION);
        bool enabled = true;
        EXPECT_TRUE(getProcessorIdleStatesEnabled(enabled));
        EXPECT_FALSE(enabled) << os.minor;
    }
}

TEST_F(IdleStates, MissingEntryPointsOrLibrary) {
    setPowerLibraryForTesting(KZ_POWRPROF_LEGACY_ONLY);
    win32::setOsVersionForTesting(kWindows8);
    bool enabled = false;
    // The return value and the output are separate: the missing newer half makes the call fail,
    // while the output still carries what the legacy half said.
    EXPECT_FALSE(getProcessorIdleStatesEnabled(enabled));
    EXPECT_TRUE(enabled);  // the legacy half
    // Windows 8 sets only the legacy policy and so succeeds with this library; Windows 7 needs the
    // newer functions as well and fails.
    EXPECT_TRUE(setProcessorIdleStatesEnabled(false));
    win32::setOsVersionForTesting(kWindows7);
    EXPECT_FALSE(setProcessorIdleStatesEnabled(true));
    setPowerLibraryForTesting(root_ + "/no-such-library.so");
    // Set to true first, to show that a library that cannot be loaded overwrites the output with
    // false.
    enabled = true;
    EXPECT_FALSE(getProcessorIdleStatesEnabled(enabled));
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(setProcessorIdleStatesEnabled(true));
}

TEST_F(IdleStates, AFailingLegacyReadOtherThanNotSupported) {
    win32::setOsVersionForTesting(kWindows8);
    // Faults are separated by semicolons and name a function and the number of its call. The
    // getter uses up one failing read, and the second entry covers a setter whose calls are
    // counted on from there.
    setenv(POWER_FAULTS_VARIABLE, "ReadProcessorPwrScheme#1;ReadProcessorPwrScheme#2", 1);
    bool enabled = true;
    EXPECT_TRUE(getProcessorIdleStatesEnabled(enabled));
    EXPECT_FALSE(enabled);
    // Whether the set's load is a fresh copy of the library or the same one, its read fails too.
    EXPECT_FALSE(setProcessorIdleStatesEnabled(true));
}

}  // namespace
