/*
 * Checks the start-up of the FPGA cores, the device lists they are registered in, the FPGA info
 * record, small system helpers and the library's export list. Start-up is compared write by write
 * with the camera's access log, so a changed order of initialisation fails the test even if the
 * final register values agree. Most calls go through exports looked up in a loaded copy, while the
 * fw::fpgainfo functions are called directly. Tests that touch no registers use a rig without
 * cameras.
 */
#include <gtest/gtest.h>

#include <utility>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/core/FpgaCore.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/FpgaInfo.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "platform/win32/FileVersion.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
namespace sim = kz::sim;

using Open = FpgaCoreDevice*(const char*);

TEST(FpgaCores, StartUpRegistersEachCoreOnceInOrderAndWritesTheDummyWord) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    const FirmwareCopy& fw = rig.copy();
    // Drops the accesses made while opening, so that the log starts with the first write of
    // alt_sys_init.
    rig.camera().clearAccessLog();
    fw.fn<decltype(alt_sys_init)>("alt_sys_init")();
    // The IO generator's prescaler, reset, cleared delays and selectors and run; the sensor controller's
    // first 256 registers cleared but 0x144 and its logic reset; the debayer's sharpen filter cleared; the
    // timer's rate (M 10000, N - 1 899999) as its record is registered; then the dummy word.
    const auto log = rig.camera().accessLog();
    // Built up in the exact order expected, 776 writes in total. Adding or moving a core's
    // initialisation means changing this sequence too.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> writes = {{0x60004, 124}, {0x60000, 2}};
    for (std::uint32_t k = 0; k < 256; ++k)
        writes.push_back({0x63000 + 4 * k, 0});
    for (std::uint32_t k = 0; k < 256; ++k)
        writes.push_back({0x62000 + 4 * k, 0});
    // The generator is set running after both of its tables are cleared, so it does not start on
    // old entries.
    writes.push_back({0x60000, 1});
    for (std::uint32_t offset = 0; offset < 0x400; offset += 4)
        if (offset != 0x144)
            writes.push_back({0x20000 + offset, 0});
    writes.insert(writes.end(),
                  {{0x20000, 0x80000000}, {0x20000, 0}, {0x31010, 0}, {0x70004, 10000}, {0x70008, 899999}, {0, 0}});
    // Start-up makes no register reads: the sizes must agree and the loop requires a write at each
    // position.
    ASSERT_EQ(writes.size(), log.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_TRUE(log[i].write) << i;
        EXPECT_EQ(writes[i].first, log[i].offset) << i;
        EXPECT_EQ(writes[i].second, log[i].value) << i;
    }
    // The log was copied before this call, so its writes do not disturb the comparison above.
    fw.fn<decltype(alt_sys_init)>("alt_sys_init")();  // a second create: every record stays in its list once

    // One row for each registered core: its open function, the list global it is kept in, its
    // device name and its register base.
    struct Core {
        const char* open;
        const char* list;
        const char* name;
        std::uint32_t base;
    };
    // The white balance core is registered and can be opened although its base is kCoreAbsent, so
    // a successful open does not prove that a core has registers.
    const Core cores[] = {
        {"spi_byte_wise_open", "spi_byte_wise_dev_list", "/dev/spi_byte_wise_0", 0x80000},
        {"Iopg_Open", "io_machinery_dev_list", "/dev/io_machinery_0", 0x60000},
        {"sctrl_multi_open", "sensor_ctrl_multi_dev_list", "/dev/sensor_ctrl_2_0", 0x20000},
        {"vs_video_packer_open", "vs_video_packer_dev_list", "/dev/vs_video_packer_0", 0x30000},
        {"vs_statistic_open", "vs_statistic_dev_list", "/dev/vs_statistic_0", 0xA0000},
        {"video_stream_debayer_open", "video_stream_debayer_dev_list", "/dev/video_stream_debayer_0",
         0x31000},
        {"video_stream_whitebalance_open", "video_stream_whitebalance_dev_list",
         "/dev/video_stream_whitebalance_0", kCoreAbsent},
        {"spi_simple_open", "spi_simple_dev_list", "/dev/spi_simple_0", 0x10000},
        {"IeeeTim_Open", "ieee_timer_dev_list", "/dev/ieee1588_timer_0", 0x70000},
        {"stream_adjustable_brake_open", "stream_adjustable_brake_dev_list", "/dev/stream_adjustable_brake_0",
         0x40000}};
    auto find = fw.fn<decltype(alt_find_dev)>("alt_find_dev");
    for (const Core& c : cores) {
        // The list head is a global of the loaded copy, so this is the very list that start-up
        // filled.
        auto& list = fw.data<alt_llist>(c.list);
        FpgaCoreDevice* device = c.open ? fw.fn<Open>(c.open)(c.name) : find(c.name, &list);
        ASSERT_NE(nullptr, device) << c.name;
        EXPECT_STREQ(c.name, device->name);
        EXPECT_EQ(c.base, device->base) << c.name;
        // The list is circular. With one record, both links of the head's neighbour lead back to
        // the head; a record inserted twice would break that.
        EXPECT_EQ(&device->llist, list.next) << c.name;  // alone in its list, the list closed around it
        EXPECT_EQ(&list, device->llist.next) << c.name;
        EXPECT_EQ(&list, device->llist.previous) << c.name;
    }
    // This name lacks the trailing "_0", so a comparison by prefix would wrongly find the core.
    EXPECT_EQ(nullptr, fw.fn<Open>("spi_simple_open")("/dev/spi_simple"));  // the terminator is compared too
    // Cores that were not registered give null on opening, unlike the white balance core above.
    EXPECT_EQ(nullptr, fw.fn<Open>("vs_binning_open")("/dev/vs_binning_0"));
    EXPECT_EQ(nullptr, fw.fn<Open>("SYSSW_Open")("/dev/system_switches"));
}

TEST(FpgaCores, ListsRefuseRecordsWithoutNameAndFindByWholeName) {
    FirmwareRig rig({.cameras = 0});
    const FirmwareCopy& fw = rig.copy();
    auto insert = fw.fn<decltype(alt_dev_llist_insert)>("alt_dev_llist_insert");
    auto find = fw.fn<decltype(alt_find_dev)>("alt_find_dev");
    // An empty list is a head that points to itself in both directions; insertion relies on this.
    alt_llist list{&list, &list};
    FpgaCoreDevice unnamed{{nullptr, nullptr}, nullptr, 1};
    // A record without a name could not be found again, so it is refused, as is a null record.
    EXPECT_EQ(-1, insert(&unnamed, &list));
    EXPECT_EQ(-1, insert(nullptr, &list));
    // The refusals must leave the list as empty as it was.
    EXPECT_EQ(&list, list.next);
    // The first name is a prefix of the second, which lets the lookups below tell a whole-name
    // comparison from a partial one.
    FpgaCoreDevice a{{nullptr, nullptr}, "/dev/a_0", 1}, b{{nullptr, nullptr}, "/dev/a_01", 2};
    EXPECT_EQ(0, insert(&a, &list));
    EXPECT_EQ(0, insert(&b, &list));
    // The call reports success but must not move the record: the order stays b, then a. Linking it
    // in again would damage the chain.
    EXPECT_EQ(0, insert(&a, &list));  // already there: unchanged
    EXPECT_EQ(&b.llist, list.next);   // inserted behind the head
    EXPECT_EQ(&a.llist, b.llist.next);
    EXPECT_EQ(&list, a.llist.next);
    EXPECT_EQ(&a.llist, list.previous);
    EXPECT_EQ(&a, find("/dev/a_0", &list));
    EXPECT_EQ(&b, find("/dev/a_01", &list));
    EXPECT_EQ(nullptr, find("/dev/a_", &list));
}

TEST(FpgaInfo, OptionBitsChooseTheDigitalLines) {
    struct Case {
        std::uint32_t options;
        int inputs, outputs;
    };
    // With neither 0x1000 nor 0x2000 set there are 4 inputs and 4 outputs. 0x1000 gives 1 and 2,
    // also when 0x2 is set, and 0x2000 gives 2 and 1 and wins when both are set.
    for (const Case& c : {Case{0x100, 4, 4}, Case{0x2, 4, 4}, Case{0x1000, 1, 2}, Case{0x2000, 2, 1},
                          Case{0x3000, 2, 1}, Case{0x1002, 1, 2}}) {
        std::uint8_t r[fw::fpgainfo::kSize];
        // Filled with a value that no case expects, so a byte that build leaves out is noticed.
        std::memset(r, 0xAB, sizeof r);
        fw::fpgainfo::build(r, c.options, 12);
        EXPECT_EQ(c.inputs, r[fw::fpgainfo::kDigitalInputs]) << std::hex << c.options;
        EXPECT_EQ(c.outputs, r[fw::fpgainfo::kDigitalOutputs]) << std::hex << c.options;
    }
    std::uint8_t r[fw::fpgainfo::kSize];
    // Bytes 41 to 44 carry the masked option bits themselves, from 0x10 as 16 to 0x80 as 128, and
    // not a plain 0 or 1.
    fw::fpgainfo::build(r, 0x4F1 | 0x400, 12);
    EXPECT_EQ(1, r[40]);
    EXPECT_EQ(16, r[41]);
    EXPECT_EQ(32, r[42]);
    EXPECT_EQ(64, r[43]);
    EXPECT_EQ(128, r[44]);
    EXPECT_EQ(1, r[45]);
    const std::int32_t lengths[] = {23, 55};
    // Without entries the length is 10. The entries 23 and 55 add 80 to it, two more than their
    // sum of 78.
    EXPECT_EQ(90u, fw::fpgainfo::userDataByteLength(lengths));
    EXPECT_EQ(10u, fw::fpgainfo::userDataByteLength({}));
}

TEST(FpgaInfo, TheRecordOfThisBuildIsBuiltOnceAndShared) {
    FirmwareRig rig({.cameras = 0});
    const FirmwareCopy& fw = rig.copy();
    // The second call must return the same address, so callers share one record and may keep the
    // pointer.
    const std::int8_t* info = fw.fn<decltype(get_fpga_info)>("get_fpga_info")();
    EXPECT_EQ(info, fw.fn<decltype(get_fpga_info)>("get_fpga_info")());
    // Product options 0x100 of this build; byte 11 is the sensor controller's product-record byte.
    const std::int8_t expected[49] = {-1, 4, 4, 4,  0,  4, -1, 4,  0,  4,  2,  12, 0,  0,  0,  0,  0,
                                      0,  0, 0, -1, -1, 0, 0,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      -1, 3, 8, 0,  1,  0, 0,  0,  0,  0,  0,  0,  -1, -1, 1};
    EXPECT_EQ(0, std::memcmp(expected, info, 49));
    EXPECT_EQ(28u, fw.fn<decltype(fpga_get_byte_length_of_io_info)>("fpga_get_byte_length_of_io_info")());
    // The same 10 bytes that userDataByteLength gives for an empty list.
    EXPECT_EQ(10u, fw.fn<decltype(fpga_get_byte_length_of_userdata)>("fpga_get_byte_length_of_userdata")());
    // These names still resolve in the library, and the functions answer -1 in this build.
    for (const char* absent : {"dyn_pll_read", "dyn_pll_read2", "dyn_pll_write", "dyn_pll_write2",
                               "setVideoStreamGenerator", "I2C_OC_FPGA_DeInit"})
        EXPECT_EQ(-1, fw.fn<std::int32_t()>(absent)()) << absent;
}

TEST(FpgaCores, OneRegisterAccessorsUseAbsoluteAndConverterOffsets) {
    FirmwareRig rig;
    ASSERT_EQ(0, rig.open());
    const FirmwareCopy& fw = rig.copy();
    // The offset is taken as it stands, with no core base added to it.
    EXPECT_EQ(0, fw.fn<decltype(fpga_reg_write)>("fpga_reg_write")(0xC0010, 0x99));
    std::uint32_t v = 0;
    EXPECT_EQ(0, fw.fn<decltype(fpga_reg_read)>("fpga_reg_read")(0xC0010, &v));
    EXPECT_EQ(0x99u, v);
    EXPECT_EQ(0, fw.fn<decltype(iostream_converter_write)>("iostream_converter_write")(0x8, 0x42));
    // Offset 0x8 arrives at 0x60408, so the converter's registers begin at 0x60400, inside the
    // range of the IO core at 0x60000.
    EXPECT_EQ(0x42u, rig.camera().readRegister(0x60408, sim::AccessWidth::Bits32));
    EXPECT_EQ(0x42u, fw.fn<decltype(iostream_converter_read)>("iostream_converter_read")(0x8));
    fwtest::ManualMachineTime manual;
    const std::int64_t start = sim::machineNowNs();
    // The sleep runs on machine time, so with manual time the clock moves by exactly 17 ms and the
    // test does not really wait.
    fw.fn<decltype(fpgaSleep_ms)>("fpgaSleep_ms")(17);
    EXPECT_EQ(17'000'000, sim::machineNowNs() - start);
}

TEST(SystemInfo, ParametersVersionAndWorkerCommandNames) {
    FirmwareRig rig({.cameras = 0});
    const FirmwareCopy& fw = rig.copy();
    auto parameter = fw.fn<decltype(GetAdditionalSystemParameter)>("GetAdditionalSystemParameter");
    struct Case {
        std::int32_t number, value;
    };
    // A number below the range, such as -1, is answered with 0 and not with an error, so 0 alone
    // does not show that a parameter exists.
    for (const Case& c :
         {Case{0, 16}, Case{1, 4}, Case{2, 1}, Case{3, -1}, Case{4, 0}, Case{5, 4}, Case{6, 0}, Case{7, 51},
          Case{8, 0}, Case{9, 0x0404}, Case{10, 2}, Case{11, 8192}, Case{12, 0}, Case{-1, 0}})
        EXPECT_EQ(c.value, parameter(c.number)) << c.number;
    // Parameter 8 was 0 in the table above and follows the debug flags, so it must be checked
    // there before the flag is set.
    fw.fn<decltype(dbgSetDebugFlags)>("dbgSetDebugFlags")(0x8);
    EXPECT_EQ(1, parameter(8));
    EXPECT_EQ(0x100u, fw.fn<decltype(GetProductOptions)>("GetProductOptions")());
    // Starts with values that differ from the expected ones, so both outputs are shown to be
    // written.
    std::uint32_t base = 1, size = 0;
    fw.fn<decltype(GetFramebufferBaseAndSizeToUse)>("GetFramebufferBaseAndSizeToUse")(&base, &size);
    EXPECT_EQ(0u, base);
    EXPECT_EQ(0x1000000u, size);

    // The version is the stamped file version, packed 8.8.12.4.
    const auto stamped = win32::readFileVersion(fw.file().string());
    ASSERT_TRUE(stamped);
    const char* date = nullptr;
    std::uint32_t packed = 0;
    const std::string text = fw.fn<decltype(GetFirmwareVersion)>("GetFirmwareVersion")(&date, &packed);
    const auto& v = *stamped;
    const std::string expected = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                                 std::to_string(v[2]) + "." + std::to_string(v[3]);
    EXPECT_EQ(expected, text);
    EXPECT_EQ(v[0] << 24 | v[1] << 16 | v[2] << 4 | v[3], packed);
    ASSERT_NE(nullptr, date);
    EXPECT_EQ(20u, std::strlen(date));  // "Aug 24 2023 12:25:55"

    auto name = fw.fn<decltype(TTskWorkerCommandToString)>("TTskWorkerCommandToString");
    EXPECT_STREQ("twcIdle", name(0));
    EXPECT_STREQ("twcCalculcateNewCRC32bHash", name(14));
    EXPECT_STREQ("twcTestPendingAck", name(17));
    // 18 is the first number past the known commands, and the fallback text includes it.
    EXPECT_STREQ("UNKNOWN COMMAND(18)", name(18));

    char buffer[8] = "x";
    auto getenv = fw.fn<decltype(kz_getenv)>("kz_getenv");
    ::setenv("KZ_FW_TEST_VARIABLE", "value", 1);
    EXPECT_EQ(1, getenv("KZ_FW_TEST_VARIABLE", buffer, sizeof buffer));
    EXPECT_STREQ("value", buffer);
    // "value" needs 6 bytes with its terminator, so a size of 5 is one too small.
    EXPECT_EQ(0, getenv("KZ_FW_TEST_VARIABLE", buffer, 5));  // does not fit: nothing copied
    ::setenv("KZ_FW_TEST_VARIABLE", "", 1);
    // A variable that is set but empty gives the same 0 as one that is not set.
    EXPECT_EQ(0, getenv("KZ_FW_TEST_VARIABLE", buffer, sizeof buffer));
    ::unsetenv("KZ_FW_TEST_VARIABLE");
    EXPECT_EQ(0, getenv("KZ_FW_TEST_VARIABLE", buffer, sizeof buffer));
    auto copy = fw.fn<decltype(kz_strncpy_s)>("kz_strncpy_s");
    // The count limits the copy to three characters, and a terminator is still added.
    EXPECT_EQ(0, copy(buffer, sizeof buffer, "abcdefgh", 3));
    EXPECT_STREQ("abc", buffer);
    // Eight characters and the terminator need 9 bytes. The copy fails and leaves an empty string,
    // not a cut one.
    EXPECT_NE(0, copy(buffer, sizeof buffer, "abcdefgh", 8));
    EXPECT_STREQ("", buffer);
    auto cat = fw.fn<decltype(kz_strncat_s)>("kz_strncat_s");
    EXPECT_EQ(0, copy(buffer, sizeof buffer, "ab", 8));
    // 2 + 4 characters and the terminator take 7 of the 8 bytes.
    EXPECT_EQ(0, cat(buffer, sizeof buffer, "cdef", 8));
    EXPECT_STREQ("abcdef", buffer);
    // Two more characters would need 9 bytes, so the append is refused.
    EXPECT_NE(0, cat(buffer, sizeof buffer, "gh", 8));
}

// Every name of the interface is exported, and nothing else.
TEST(Exports, TheLibraryExportsExactlyItsList) {
    std::vector<std::string> listed;
    std::ifstream list(std::string(KZ_TEST_SOURCE_DIR) + "/../kzOrbaQUILL.exports");
    for (std::string line; std::getline(list, line);) {
        // Blank lines and lines that start with # are not names.
        if (!line.empty() && line[0] != '#')
            listed.push_back(line);
    }
    // If the list file could not be opened, the vector would be empty; this stops the test with a
    // clear cause.
    ASSERT_GT(listed.size(), 200u);
    // For a defined symbol nm prints address, type and name, so the third column is the name.
    const std::string command =
        std::string("nm -D --defined-only ") + KZ_FIRMWARE_T_PATH + " | awk '{print $3}'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::vector<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string name(line);
        // fgets keeps the line end, which would make each name differ from its listed form.
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        if (!name.empty())
            exported.push_back(name);
    }
    ::pclose(pipe);
    // The two sources come in different orders. Comparing the sorted vectors reports missing,
    // additional and repeated names alike.
    std::sort(listed.begin(), listed.end());
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(listed, exported);
    // Checked separately because the comparison above would accept these names if the list
    // contained them. Exported, they could take the place of the C library's functions of the same
    // name for other code in the process.
    for (const char* internal : {"pread", "pwrite", "usleep"}) {
        EXPECT_EQ(exported.end(), std::find(exported.begin(), exported.end(), internal)) << internal;
    }
}

}  // namespace
