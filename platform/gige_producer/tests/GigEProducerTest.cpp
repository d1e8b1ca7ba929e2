// The GigE producer stand-in through its exports, as a consumer loads it. Every test loads a fresh copy of
// the file (its state and its once-read faults variable are its own) over a simulation root of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KzTestPaths.h"
#include "platform/gige_producer/GigEProducer.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the test, not as an exception.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folders come first because ofstream does not create them. The temporary stream closes at the
// end of its statement, so the whole text is on disk when this returns.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// One loaded copy of a producer file and its functions (null when missing).
class Producer {
public:
    // dlopen hands back the module it already has when the same file is opened again, and with it
    // the old static state. A numbered copy (streamgate-1.cti, streamgate-2.cti and so on) is a
    // different file to the loader, so each object gets fresh state. The counter runs on across
    // the tests of a process.
    explicit Producer(const std::string& file, const fs::path& folder) {
        static int copies = 0;
        const fs::path copy = folder / ("streamgate-" + std::to_string(++copies) + ".cti");
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        // RTLD_NOW makes an unresolved function fail here and not in the middle of a test;
        // RTLD_LOCAL keeps the symbols of one copy from serving another that is loaded at the same
        // time.
        handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << dlerror();
        init = resolve<PGCInitLib>("GCInitLib");
        close = resolve<PGCCloseLib>("GCCloseLib");
        lastError = resolve<PGCGetLastError>("GCGetLastError");
        isInstalled = resolve<PTLIKZ_IsDriverInstalled>("TLIKZ_IsDriverInstalled");
        install = resolve<PTLIKZ_InstallDriver>("TLIKZ_InstallDriver");
        remove = resolve<PTLIKZ_RemoveDriver>("TLIKZ_RemoveDriver");
        createList = resolve<PTLIKZ_CreateBindingList>("TLIKZ_CreateBindingList");
        deleteList = resolve<PTLIKZ_DeleteBindingList>("TLIKZ_DeleteBindingList");
        query = resolve<PTLIKZ_QueryBindingInfo>("TLIKZ_QueryBindingInfo");
        configure = resolve<PTLIKZ_ConfigureBindingPath>("TLIKZ_ConfigureBindingPath");
    }
    ~Producer() {
        if (handle_)
            dlclose(handle_);
    }
    // A second owner of the handle would call dlclose on it twice.
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    // Asks twice: with a null buffer for the size, then for the text itself. The size counts the
    // closing zero, so "Simulated failure" with its 17 characters reports 18 and the resize drops
    // the last one. The check for size 0 keeps the subtraction from wrapping around.
    std::pair<GC_ERROR, std::string> error() const {
        GC_ERROR code = 0;
        size_t size = 0;
        EXPECT_EQ(lastError(&code, nullptr, &size), GC_ERR_SUCCESS);
        std::string text(size, '\0');
        EXPECT_EQ(lastError(&code, text.data(), &size), GC_ERR_SUCCESS);
        text.resize(size ? size - 1 : 0);
        return {code, text};
    }
    // The answer starts non-zero, so a producer that returns success without writing it reads as
    // installed and trips the EXPECT_FALSE checks.
    bool installed(const char* component) const {
        bool8_t answer = 7;
        EXPECT_EQ(isInstalled(component, &answer, nullptr, nullptr), GC_ERR_SUCCESS);
        return answer != 0;
    }
    // Same two steps as error(), but the result is cut at the first zero. The index counts within
    // the list that the last createList call made, so a test has to create one first.
    std::string text(size_t index, int32_t info) const {
        size_t size = 0;
        EXPECT_EQ(query(index, info, nullptr, nullptr, &size), GC_ERR_SUCCESS);
        std::string value(size, '\0');
        EXPECT_EQ(query(index, info, nullptr, value.data(), &size), GC_ERR_SUCCESS);
        return value.substr(0, value.find('\0'));
    }
    // The flag is a single byte, so the size passed in as the buffer's capacity is 1.
    bool enabled(size_t index) const {
        bool8_t value = 0;
        size_t size = 1;
        EXPECT_EQ(query(index, GIGE_BINDING_INFO_ENABLED, nullptr, &value, &size), GC_ERR_SUCCESS);
        return value != 0;
    }

    // These point into the loaded copy and must not be called once the destructor has closed it.
    PGCInitLib init;
    PGCCloseLib close;
    PGCGetLastError lastError;
    PTLIKZ_IsDriverInstalled isInstalled;
    PTLIKZ_InstallDriver install;
    PTLIKZ_RemoveDriver remove;
    PTLIKZ_CreateBindingList createList;
    PTLIKZ_DeleteBindingList deleteList;
    PTLIKZ_QueryBindingInfo query;
    PTLIKZ_ConfigureBindingPath configure;

private:
    // A build that lacks an export still loads and leaves that pointer null; a test must not call
    // it.
    template <typename F>
    F resolve(const char* name) {
        return handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    }
    void* handle_ = nullptr;
};

// Tests that compare the rewritten file drop the first line, because the producer does not write
// comments back.
const std::string kTwoAdapters =
    "# the test machine\n"
    "adapter {A1} Simulated Gigabit Ethernet Adapter #1\n"
    "adapter {B2} Simulated Gigabit Ethernet Adapter #2\n";

// Gives each test its own folder, with a simulation root for the network configuration and call
// log and a driver folder for the INF files. The constructor only works out paths; SetUp creates
// the files and sets the environment, which must be in place before a producer is used.
class GigEProducer : public testing::Test {
protected:
    GigEProducer() {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        const char* build = std::getenv("KZ_TEST_BUILD_DIR");
        // The process id keeps runs that go on at the same time apart; CallLog in process 4711
        // uses "CallLog-4711".
        folder_ = fs::path(build ? build : "/tmp") / "gige-producer-tests" /
                  (std::string(test->name()) + "-" + std::to_string(getpid()));
        main_ = folder_ / "driver" / "kznetgrab2.inf";
        other_ = folder_ / "driver" / "kznetgrab2_coinst.inf";
    }
    void SetUp() override {
        // Process ids come round again, so a folder left by an earlier run may be here; its
        // configuration or call log would spoil the comparisons.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "root");
        setenv("KZ_SIMULATION_ROOT", (folder_ / "root").c_str(), 1);
        unsetenv(GIGE_PRODUCER_FAULTS_VARIABLE);
        // The key is indented and in lower case, so each install from this file also checks that
        // neither matters. The second file names no component and serves only as an accompanying
        // INF.
        writeFile(main_,
                  "[Version]\nSignature = \"$Windows NT$\"\n\n[Install]\n  componentid = kz_netgrab2\n");
        writeFile(other_, "[Version]\nSignature = \"$Windows NT$\"\n");
    }
    // The environment belongs to the whole process, so faults set by one test would otherwise
    // outlast it.
    void TearDown() override { unsetenv(GIGE_PRODUCER_FAULTS_VARIABLE); }

    fs::path netcfg() const { return folder_ / "root" / GIGE_PRODUCER_NETCFG; }
    fs::path callLog() const { return folder_ / "root" / GIGE_PRODUCER_CALL_LOG; }
    std::unique_ptr<Producer> load(const char* file = KZ_GIGE_PRODUCER) {
        return std::make_unique<Producer>(file, folder_);
    }
    // The machine file is written before the producer is loaded. The check is an EXPECT because
    // gtest's ASSERT macros need a function that returns void; a failed init is therefore recorded
    // and the test goes on.
    std::unique_ptr<Producer> initialised(const std::string& machine = kTwoAdapters) {
        writeFile(netcfg(), machine);
        auto producer = load();
        EXPECT_EQ(producer->init(), GC_ERR_SUCCESS);
        return producer;
    }
    // The named string keeps the path alive during the call; c_str() of a temporary would leave a
    // dangling pointer in the array.
    GC_ERROR installMain(Producer& producer) {
        const std::string otherPath = other_.string();
        const char* others[] = {otherPath.c_str()};
        return producer.install(main_.c_str(), others, 1, nullptr, nullptr);
    }

    fs::path folder_;
    fs::path main_;
    fs::path other_;
};

TEST_F(GigEProducer, ExportsOfTheThreeBuilds) {
    const std::vector<std::string> ten = {"GCInitLib",
                                          "GCCloseLib",
                                          "GCGetLastError",
                                          "TLIKZ_InstallDriver",
                                          "TLIKZ_RemoveDriver",
                                          "TLIKZ_IsDriverInstalled",
                                          "TLIKZ_CreateBindingList",
                                          "TLIKZ_DeleteBindingList",
                                          "TLIKZ_QueryBindingInfo",
                                          "TLIKZ_ConfigureBindingPath"};
    // Maps each build to the one export it lacks; the empty text matches no name, so the full
    // build is expected to have all ten.
    const std::map<std::string, std::string> missing = {
        {KZ_GIGE_PRODUCER, ""},
        {KZ_GIGE_INCOMPLETE_PRODUCER, "TLIKZ_ConfigureBindingPath"},
        {KZ_GIGE_NOINIT_PRODUCER, "GCInitLib"}};
    for (const auto& [file, lacking] : missing) {
        // The dynamic symbol table's functions: the ten, less the one the build lacks.
        std::string exported;
        // nm prints address, type and name, and awk keeps the names of type T, the global
        // functions. An export too many fails the comparison as well as one too few. If the pipe
        // cannot be opened, the text stays empty and the comparison fails.
        if (FILE* pipe = popen(
                ("nm -D --defined-only '" + file + "' | awk '$2 == \"T\" {print $3}' | sort").c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, pipe))
                exported += buffer;
            pclose(pipe);
        }
        std::vector<std::string> expected;
        for (const std::string& name : ten)
            if (name != lacking)
                expected.push_back(name);
        std::sort(expected.begin(), expected.end());
        std::string expectedText;
        for (const std::string& name : expected)
            expectedText += name + "\n";
        EXPECT_EQ(exported, expectedText) << file;
        // Looks in the build's own file, since the loaded copies have other names. The search runs
        // over the whole binary; zero bytes do not end a std::string.
        EXPECT_NE(readFile(file).find("streamgate.cti"), std::string::npos) << "soname of " << file;
    }
}

// No configuration file is written here, which counts as a machine without adapters, so the query
// after GCInitLib succeeds. The calls before it show that the last error can be read while the
// producer is not initialised.
TEST_F(GigEProducer, InitialisationCodes) {
    auto producer = load();
    bool8_t answer = 0;
    size_t count = 0;
    EXPECT_EQ(producer->isInstalled(GIGE_COMPONENT_NDIS6, &answer, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(producer->createList(GIGE_COMPONENT_NDIS6, &count, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(producer->deleteList(nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(producer->close(), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(producer->error().first, GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(producer->init(), GC_ERR_SUCCESS);
    // A second init is refused and not counted, so the single close below is enough to end the
    // initialised state.
    EXPECT_EQ(producer->init(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(producer->isInstalled(GIGE_COMPONENT_NDIS6, &answer, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(producer->close(), GC_ERR_SUCCESS);
    // Sets the last error that the checks below expect to find unchanged after GCGetLastError
    // itself has failed.
    EXPECT_EQ(producer->remove(GIGE_COMPONENT_NDIS6, nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    // Its own failure leaves the error it reports alone.
    size_t size = 0;
    EXPECT_EQ(producer->lastError(nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    // The code pointer may be null as long as the size is asked for.
    EXPECT_EQ(producer->lastError(nullptr, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(producer->error(), std::make_pair(GC_ERROR{GC_ERR_NOT_INITIALIZED},
                                                std::string("The producer is not initialised (GCInitLib)")));
}

TEST_F(GigEProducer, InstallListSwitchAndRemove) {
    auto producer = initialised();
    EXPECT_FALSE(producer->installed(GIGE_COMPONENT_NDIS5));
    EXPECT_FALSE(producer->installed(GIGE_COMPONENT_NDIS6));
    ASSERT_EQ(installMain(*producer), GC_ERR_SUCCESS);
    EXPECT_FALSE(producer->installed(GIGE_COMPONENT_NDIS5));
    EXPECT_TRUE(producer->installed(GIGE_COMPONENT_NDIS6));
    // Install adds the component and one enabled binding for each adapter, in adapter order. The
    // comment line of the original text is gone from the rewritten file.
    EXPECT_EQ(readFile(netcfg()), kTwoAdapters.substr(kTwoAdapters.find('\n') + 1) +
                                      "component kz_netgrab2\n"
                                      "binding kz_netgrab2 {A1} 1\n"
                                      "binding kz_netgrab2 {B2} 1\n");

    // Starts at a wrong value, so that a count the producer never wrote cannot pass for 2.
    size_t count = 99;
    ASSERT_EQ(producer->createList(GIGE_COMPONENT_NDIS6, &count, nullptr, nullptr), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(producer->text(0, GIGE_BINDING_INFO_ADAPTER_NAME), "Simulated Gigabit Ethernet Adapter #1");
    EXPECT_EQ(producer->text(1, GIGE_BINDING_INFO_ADAPTER_ID), "{B2}");
    EXPECT_TRUE(producer->enabled(1));

    const uint8_t off = 0;
    // The switch has to show in two places: in the list already created, read back through query,
    // and in the file.
    EXPECT_EQ(producer->configure(1, GIGE_BINDING_COMMAND_ENABLE, &off, 1), GC_ERR_SUCCESS);
    EXPECT_FALSE(producer->enabled(1));
    EXPECT_NE(readFile(netcfg()).find("binding kz_netgrab2 {B2} 0\n"), std::string::npos);
    // The list is a snapshot: a second list reads the file again.
    ASSERT_EQ(producer->createList(GIGE_COMPONENT_NDIS6, &count, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_TRUE(producer->enabled(0));
    EXPECT_FALSE(producer->enabled(1));

    // Removing the component takes its bindings along and leaves the adapters, so the file equals
    // the machine before the install. A second removal finds nothing and is an error, not a silent
    // success.
    EXPECT_EQ(producer->remove(GIGE_COMPONENT_NDIS6, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_FALSE(producer->installed(GIGE_COMPONENT_NDIS6));
    EXPECT_EQ(readFile(netcfg()), kTwoAdapters.substr(kTwoAdapters.find('\n') + 1));
    EXPECT_EQ(producer->remove(GIGE_COMPONENT_NDIS6, nullptr, nullptr), GC_ERR_NOT_AVAILABLE);
    // With the list deleted, even index 0 is out of range and is refused as such.
    EXPECT_EQ(producer->deleteList(nullptr, nullptr), GC_ERR_SUCCESS);
    size_t size = 0;
    EXPECT_EQ(producer->query(0, GIGE_BINDING_INFO_ADAPTER_NAME, nullptr, nullptr, &size),
              GC_ERR_INVALID_INDEX);
}

TEST_F(GigEProducer, RefusedArguments) {
    // One binding makes index 0 valid, so the refused calls on it fail for the argument under test
    // and not for the index.
    auto producer = initialised(kTwoAdapters + "component kz_netgrab\nbinding kz_netgrab {A1} 1\n");
    size_t count = 0;
    ASSERT_EQ(producer->createList(GIGE_COMPONENT_NDIS5, &count, nullptr, nullptr), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 1u);
    bool8_t answer = 0;
    const uint8_t on = 1;
    char small[4];
    size_t smallSize = sizeof small;
    const char* nullPath[] = {nullptr};
    // Each case spoils one argument and keeps the others acceptable. The lambdas hold references
    // to the locals above and run in the loop below, within the same scope.
    const std::vector<std::pair<const char*, std::function<GC_ERROR()>>> cases = {
        {"unknown component",
         [&] { return producer->isInstalled("kz_netgrab3", &answer, nullptr, nullptr); }},
        {"null component", [&] { return producer->isInstalled(nullptr, &answer, nullptr, nullptr); }},
        {"null answer",
         [&] { return producer->isInstalled(GIGE_COMPONENT_NDIS5, nullptr, nullptr, nullptr); }},
        {"null count", [&] { return producer->createList(GIGE_COMPONENT_NDIS5, nullptr, nullptr, nullptr); }},
        {"unknown remove", [&] { return producer->remove("netgrab", nullptr, nullptr); }},
        {"null main INF", [&] { return producer->install(nullptr, nullptr, 0, nullptr, nullptr); }},
        {"null INF array", [&] { return producer->install(main_.c_str(), nullptr, 1, nullptr, nullptr); }},
        {"null INF entry", [&] { return producer->install(main_.c_str(), nullPath, 1, nullptr, nullptr); }},
        {"command 1", [&] { return producer->configure(0, 1, &on, 1); }},
        {"null byte", [&] { return producer->configure(0, GIGE_BINDING_COMMAND_ENABLE, nullptr, 1); }},
        {"two bytes", [&] { return producer->configure(0, GIGE_BINDING_COMMAND_ENABLE, &on, 2); }},
        {"null size",
         [&] { return producer->query(0, GIGE_BINDING_INFO_ADAPTER_ID, nullptr, small, nullptr); }},
        {"info 1", [&] { return producer->query(0, 1, nullptr, small, &smallSize); }},
    };
    for (const auto& [name, run] : cases) {
        EXPECT_EQ(run(), GC_ERR_INVALID_PARAMETER) << name;
        EXPECT_EQ(producer->error().first, GC_ERR_INVALID_PARAMETER) << name;
    }
    // The list has one entry, so 1 is the first index past its end.
    EXPECT_EQ(producer->configure(1, GIGE_BINDING_COMMAND_ENABLE, &on, 1), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(producer->query(1, GIGE_BINDING_INFO_ENABLED, nullptr, small, &smallSize),
              GC_ERR_INVALID_INDEX);
    // "{A1}" and its zero need 5 bytes.
    EXPECT_EQ(producer->query(0, GIGE_BINDING_INFO_ADAPTER_ID, nullptr, small, &smallSize),
              GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(smallSize, 5u);
    GC_ERROR code = 0;
    size_t textSize = 2;
    // Two bytes cannot hold the message. The call reports the size it needs and leaves the stored
    // error alone, so error() can still read the full text, whose length plus the zero must equal
    // that size.
    EXPECT_EQ(producer->lastError(&code, small, &textSize), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(textSize, producer->error().second.size() + 1);
}

TEST_F(GigEProducer, InfFiles) {
    auto producer = initialised();
    const std::string missing = (folder_ / "driver" / "missing.inf").string();
    const char* missingList[] = {missing.c_str()};
    const std::string otherPath = other_.string();
    const char* otherList[] = {otherPath.c_str()};
    EXPECT_EQ(producer->install(missing.c_str(), nullptr, 0, nullptr, nullptr), GC_ERR_IO);
    EXPECT_EQ(producer->error().second, "Cannot read the INF file '" + missing + "'");
    // The main file is good here; one unreadable accompanying file is enough to refuse the
    // install.
    EXPECT_EQ(producer->install(main_.c_str(), missingList, 1, nullptr, nullptr), GC_ERR_IO);
    // Linux lets a folder be opened for reading and fails only at the read, so a successful open
    // does not prove a readable file.
    EXPECT_EQ(producer->install((folder_ / "driver").c_str(), nullptr, 0, nullptr, nullptr), GC_ERR_IO);
    // A readable INF that names no component is not the main file of a driver.
    EXPECT_EQ(producer->install(otherPath.c_str(), nullptr, 0, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    // The line is well formed, but the component is not one of the two the producer knows.
    writeFile(folder_ / "driver" / "strange.inf", "ComponentId = kz_other\n");
    EXPECT_EQ(producer->install((folder_ / "driver" / "strange.inf").c_str(), otherList, 1, nullptr, nullptr),
              GC_ERR_INVALID_PARAMETER);
    // None of the refused installs may have left a trace.
    EXPECT_FALSE(producer->installed(GIGE_COMPONENT_NDIS6));
    // Windows line ends and no blanks around the equals sign: a carriage return left on the id
    // would make it an unknown component.
    writeFile(folder_ / "driver" / "kznetgrab.inf", "[Install]\r\nComponentId=kz_netgrab\r\n");
    EXPECT_EQ(producer->install((folder_ / "driver" / "kznetgrab.inf").c_str(), nullptr, 0, nullptr, nullptr),
              GC_ERR_SUCCESS);
    EXPECT_TRUE(producer->installed(GIGE_COMPONENT_NDIS5));
}

TEST_F(GigEProducer, MalformedNetworkConfiguration) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"adapter {A1}\n", "line 1: expected 'adapter <interface id> <name>'"},
        {"adapter {A1} one\nadapter {A1} two\n", "line 2: adapter '{A1}' is listed twice"},
        {"# fine\n\nwhatever\n", "line 3: unknown entry 'whatever'"},
        {"component kz_netgrab3\n", "line 1: expected 'component kz_netgrab' or 'component kz_netgrab2'"},
        {"adapter {A1} one\nbinding kz_netgrab {A1} 1\n", "line 2: component 'kz_netgrab' is not installed"},
        {"component kz_netgrab\nbinding kz_netgrab {A1} 1\n", "line 2: adapter '{A1}' is not listed"},
        {"adapter {A1} one\ncomponent kz_netgrab\nbinding kz_netgrab {A1} yes\n",
         "line 3: expected 'binding <component id> <interface id> <0|1>'"},
    };
    for (const auto& [text, what] : cases) {
        // GCInitLib succeeds over a malformed file as well; the error comes from the first call
        // that needs the machine.
        auto producer = initialised(text);
        bool8_t answer = 0;
        EXPECT_EQ(producer->isInstalled(GIGE_COMPONENT_NDIS5, &answer, nullptr, nullptr), GC_ERR_ERROR)
            << text;
        EXPECT_EQ(producer->error().second,
                  "Malformed network configuration " + netcfg().string() + ": " + what);
        // Install would normally rewrite the file. It has to fail before that, or the text the
        // user must correct would be lost.
        EXPECT_EQ(installMain(*producer), GC_ERR_ERROR) << text;
        EXPECT_EQ(readFile(netcfg()), text);  // never rewritten
    }
}

TEST_F(GigEProducer, LastErrorPerThread) {
    auto producer = initialised();
    bool8_t answer = 0;
    EXPECT_EQ(producer->isInstalled("none", &answer, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    std::pair<GC_ERROR, std::string> other;
    // The error is fetched inside the thread that caused it, because the main thread would get its
    // own. The join below must come before the main thread reads the result.
    std::thread thread([&] {
        size_t count = 0;
        producer->createList(GIGE_COMPONENT_NDIS6, &count, nullptr, nullptr);
        other = producer->error();
    });
    thread.join();
    EXPECT_EQ(other, std::make_pair(GC_ERROR{GC_ERR_NOT_AVAILABLE},
                                    std::string("The driver 'kz_netgrab2' is not installed")));
    // The other thread failed later, yet the main thread still sees its own earlier error.
    EXPECT_EQ(producer->error(),
              std::make_pair(GC_ERROR{GC_ERR_INVALID_PARAMETER}, std::string("Unknown component id 'none'")));
}

TEST_F(GigEProducer, InjectedFaults) {
    // Entries are separated by semicolons, and the number after # picks the call: the first
    // install answers -1010 with the given text, the second runs normally. The variable must be
    // set before the producer's first call, which reads it.
    setenv(GIGE_PRODUCER_FAULTS_VARIABLE, "TLIKZ_InstallDriver#1=-1010:Simulated failure;GCCloseLib#1=-1001",
           1);
    auto producer = initialised();
    EXPECT_EQ(installMain(*producer), GC_ERR_IO);
    EXPECT_EQ(producer->error(), std::make_pair(GC_ERROR{GC_ERR_IO}, std::string("Simulated failure")));
    // The fault answers in place of the body, so the failed install changed nothing.
    EXPECT_FALSE(producer->installed(GIGE_COMPONENT_NDIS6));
    EXPECT_EQ(installMain(*producer), GC_ERR_SUCCESS);
    EXPECT_EQ(producer->close(), GC_ERR_ERROR);
    EXPECT_EQ(producer->close(), GC_ERR_SUCCESS);  // the fault fired once and did nothing else

    // The copy loaded above has already read its faults; only the fresh one sees this value. It
    // loads in spite of the bad entry and reports it from GCInitLib.
    setenv(GIGE_PRODUCER_FAULTS_VARIABLE, "GCInitLib#x=1", 1);
    auto refused = load();
    EXPECT_EQ(refused->init(), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(refused->error().second,
              "GIGE_PRODUCER_FAULTS: invalid entry 'GCInitLib#x=1' (expected export#k=code[:text])");
}

TEST_F(GigEProducer, CallLog) {
    auto producer = initialised();
    ASSERT_EQ(installMain(*producer), GC_ERR_SUCCESS);
    bool8_t answer = 0;
    // The result in the log is the return code, not the answer: this driver is not installed, and
    // the line still ends in 0.
    producer->isInstalled(GIGE_COMPONENT_NDIS5, &answer, nullptr, nullptr);
    const uint8_t on = 1;
    // No list was created, so index 4 is refused; the log must hold failed calls too.
    producer->configure(4, GIGE_BINDING_COMMAND_ENABLE, &on, 1);
    producer->close();
    std::istringstream lines(readFile(callLog()));
    std::vector<std::string> log;
    // Addresses differ from run to run, so each becomes P. Null pointers are logged as the word
    // null and stay as they are.
    for (std::string line; std::getline(lines, line);)
        log.push_back(std::regex_replace(line, std::regex("0x[0-9a-f]+"), "P"));
    // The configure line gives index, command, the byte's value and the size. The byte is logged
    // by value and not as a pointer, so the log shows which way the binding was switched.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "GCInitLib() = 0",
                       "TLIKZ_InstallDriver(\"" + main_.string() + "\", {\"" + other_.string() +
                           "\"}, 1, null, null) = 0",
                       "TLIKZ_IsDriverInstalled(\"kz_netgrab\", P, null, null) = 0",
                       "TLIKZ_ConfigureBindingPath(4, 2, 1, 1) = -1017",
                       "GCCloseLib() = 0",
                   }));
}

}  // namespace
