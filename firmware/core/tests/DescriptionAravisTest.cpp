// The camera description as a consumer meets it: the URL and the zip through the register reads, the zip and
// its XML checked by unzip and xmllint against the GenApi schema, and Aravis's GenApi parser, an independent
// peer, finding every register node where the firmware's constants put it.
#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KzTestPaths.h"
#include "firmware/core/DescriptionLayout.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareRig;
namespace d = fw::description;

int run(const std::string& command) {
    return std::system(command.c_str());
}

class Description : public ::testing::Test {
protected:
    void SetUp() override {
        fw = &rig.copy(0, false);
        ASSERT_EQ(0, fw->fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(
                         0, rig.instanceId().c_str()));
        ASSERT_EQ(0, fw->fn<decltype(GetDescriptionFile)>("GetDescriptionFile")(&info));
    }
    std::vector<std::uint8_t> read(std::uint32_t address, std::uint32_t length) {
        std::vector<std::uint8_t> bytes(length);
        EXPECT_EQ(0,
                  fw->fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead")(address, bytes.data(), length));
        return bytes;
    }
    // The zip as the producer reads it, kept as a file; its XML beside it.
    std::string extract() {
        const auto zip = read(0xC0000000, info.zipSize);
        const std::string path = (rig.root() / "description.zip").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
        return path;
    }

    // The XML out of the zip, kept beside it, parsed by Aravis; null when any step fails.
    ArvGc* parse() {
        const std::string zip = extract();
        if (run("unzip -p '" + zip + "' HOLVENT_kzOrbaQUILL_1_0_0.xml > '" + xmlPath() + "'") != 0)
            return nullptr;
        std::ifstream in(xmlPath(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return arv_gc_new(nullptr, text.data(), text.size());
    }
    std::string xmlPath() const { return (rig.root() / "description.xml").string(); }

    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    fwtest::FirmwareCopy* fw = nullptr;
    DescriptionFileInfo info{};
};

TEST_F(Description, TheRecordNamesTheZipAtItsRegisterAddress) {
    EXPECT_EQ(1u, info.valid);
    EXPECT_STREQ("HOLVENT_kzOrbaQUILL_1_0_0.xml", info.fileName);
    char url[128];
    std::snprintf(url, sizeof url, "local:HOLVENT_kzOrbaQUILL_1_0_0.xml.zip;C0000000;%X?SchemaVersion=1.1.0",
                  info.zipSize);
    EXPECT_STREQ(url, info.url);
    EXPECT_EQ(1u, info.schemaMajor);
    EXPECT_EQ(1u, info.schemaMinor);
    EXPECT_GT(info.zipSize, 100u);
    EXPECT_LE(info.zipSize, 131071u);
    EXPECT_EQ((std::vector<std::uint8_t>{'P', 'K', 3, 4}), read(0xC0000000, 4));
    EXPECT_EQ(std::vector<std::uint8_t>(4, 0), read(0xC0000000 + 131067, 4));  // zeros after the zip
    const std::uint32_t word = 0;
    EXPECT_EQ(0x8006u, fw->fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite")(0xC0000000, &word, 4));
    EXPECT_EQ((std::vector<std::uint8_t>{'P', 'K', 3, 4}), read(0xC0000000, 4));
    EXPECT_EQ(-1, fw->fn<decltype(GetDescriptionFile)>("GetDescriptionFile")(nullptr));

    // A second init keeps the record.
    ASSERT_EQ(0, fw->fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(
                     0, rig.instanceId().c_str()));
    DescriptionFileInfo again{};
    ASSERT_EQ(0, fw->fn<decltype(GetDescriptionFile)>("GetDescriptionFile")(&again));
    EXPECT_STREQ(info.url, again.url);
}

TEST_F(Description, TheZipAndItsXmlPassUnzipAndTheSchema) {
    const std::string zip = extract();
    ASSERT_EQ(0, run("unzip -tq '" + zip + "' >/dev/null"));
    const std::string xml = (rig.root() / "description.xml").string();
    ASSERT_EQ(0, run("unzip -p '" + zip + "' HOLVENT_kzOrbaQUILL_1_0_0.xml > '" + xml + "'"));
    EXPECT_EQ(0, run(std::string("xmllint --noout --schema '") + KZ_GENAPI_SCHEMA_1_1 + "' '" + xml +
                     "' 2>/dev/null"));
}

TEST_F(Description, AravisFindsEveryRegisterWhereTheFirmwareServesIt) {
    ArvGc* genicam = parse();
    ASSERT_NE(nullptr, genicam);
    for (const d::Feature& f : d::features()) {
        EXPECT_NE(nullptr, arv_gc_get_node(genicam, f.name)) << f.name;
        if (!f.reg.name)
            continue;
        ArvGcNode* node = arv_gc_get_node(genicam, f.reg.name);
        ASSERT_NE(nullptr, node) << f.reg.name;
        ASSERT_TRUE(ARV_IS_GC_REGISTER(node)) << f.reg.name;
        if (f.max.name) {
            ArvGcNode* max = arv_gc_get_node(genicam, f.max.name);
            ASSERT_NE(nullptr, max) << f.max.name;
            EXPECT_TRUE(ARV_IS_GC_REGISTER(max)) << f.max.name;
        }
        // A register indexed by another register needs the camera to say where it is: the producer's
        // end-to-end tests read those through a device.
        if (f.selector && ARV_IS_GC_REGISTER(arv_gc_get_node(genicam, f.selector)))
            continue;
        GError* error = nullptr;
        EXPECT_EQ(f.reg.address, arv_gc_register_get_address(ARV_GC_REGISTER(node), &error)) << f.reg.name;
        EXPECT_EQ(f.reg.length, arv_gc_register_get_length(ARV_GC_REGISTER(node), &error)) << f.reg.name;
        g_clear_error(&error);
        const ArvGcAccessMode expected = f.reg.access == d::Access::ro   ? ARV_GC_ACCESS_MODE_RO
                                         : f.reg.access == d::Access::wo ? ARV_GC_ACCESS_MODE_WO
                                                                         : ARV_GC_ACCESS_MODE_RW;
        EXPECT_EQ(expected, arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(node)))
            << f.reg.name;
    }
    // An entry declared but not served is not implemented.
    ArvGcNode* mode = arv_gc_get_node(genicam, "kzSerialInterfaceMode");
    ASSERT_TRUE(mode && ARV_IS_GC_ENUMERATION(mode));
    std::vector<std::string> served;
    for (const GSList* e = arv_gc_enumeration_get_entries(ARV_GC_ENUMERATION(mode)); e; e = e->next) {
        GError* error = nullptr;
        auto* entry = ARV_GC_FEATURE_NODE(e->data);
        if (arv_gc_feature_node_is_implemented(entry, &error))
            served.push_back(arv_gc_feature_node_get_name(entry));
        EXPECT_EQ(nullptr, error);
        g_clear_error(&error);
    }
    std::sort(served.begin(), served.end());
    EXPECT_EQ((std::vector<std::string>{"InveniosLiquidLens", "OptoEngineeringStepper", "Plain"}), served);
    // Every implemented bit lies inside the bit field.
    unsigned bits = 0;
    for (const d::Feature& f : d::features()) {
        for (const d::Entry& e : f.entries) {
            if (e.implementedGroup == d::kAlways || e.implementedGroup == d::kNever)
                continue;
            ++bits;
            const std::string name = std::string("kzImpl") + f.name + e.name;
            ArvGcNode* node = arv_gc_get_node(genicam, name.c_str());
            ASSERT_NE(nullptr, node) << name;
            ASSERT_TRUE(ARV_IS_GC_REGISTER(node)) << name;
            GError* error = nullptr;
            const std::uint64_t address = arv_gc_register_get_address(ARV_GC_REGISTER(node), &error);
            g_clear_error(&error);
            EXPECT_GE(address, d::kImplementedBits) << name;
            EXPECT_LT(address, d::kImplementedBits + d::kImplementedBytes) << name;
            EXPECT_EQ(d::kImplementedBits + e.implementedGroup + e.value / 32 * 4, address) << name;
        }
    }
    // Features with an implemented bit of their own (the events' data).
    for (const d::Feature& f : d::features()) {
        if (f.implementedGroup == d::kAlways)
            continue;
        ++bits;
        const std::string name = std::string("kzImpl") + f.name;
        ArvGcNode* node = arv_gc_get_node(genicam, name.c_str());
        ASSERT_NE(nullptr, node) << name;
        ASSERT_TRUE(ARV_IS_GC_REGISTER(node)) << name;
        GError* error = nullptr;
        EXPECT_EQ(d::kImplementedBits + f.implementedGroup + f.implementedBit / 32 * 4,
                  arv_gc_register_get_address(ARV_GC_REGISTER(node), &error))
            << name;
        g_clear_error(&error);
    }
    EXPECT_GT(bits, 0u);
    g_object_unref(genicam);
}

TEST_F(Description, EachEventsDataSitsOnAPortOfItsEventId) {
    ArvGc* genicam = parse();
    ASSERT_NE(nullptr, genicam);
    const struct {
        const char* event;
        const char* id;
    } served[] = {{"ExposureEnd", "9000"},      {"FrameEnd", "9001"},         {"Line4RisingEdge", "9005"},
                  {"Line5RisingEdge", "9006"},  {"Line6RisingEdge", "9007"},  {"Line7RisingEdge", "9008"},
                  {"Line4FallingEdge", "9009"}, {"Line5FallingEdge", "9010"}, {"Line6FallingEdge", "9011"},
                  {"Line7FallingEdge", "9012"}, {"Line4AnyEdge", "9013"},     {"Line5AnyEdge", "9014"},
                  {"Line6AnyEdge", "9015"},     {"Line7AnyEdge", "9016"}};
    for (const auto& s : served) {
        const std::string port = std::string("Event") + s.event + "Port";
        ArvGcNode* node = arv_gc_get_node(genicam, port.c_str());
        ASSERT_NE(nullptr, node) << port;
        EXPECT_TRUE(ARV_IS_GC_PORT(node)) << port;
        const std::string out = (rig.root() / "id.txt").string();
        ASSERT_EQ(0, run("xmllint --xpath \"string(//*[local-name()='Port'][@Name='" + port +
                         "']/*[local-name()='EventID'])\" '" + xmlPath() + "' > '" + out + "'"));
        std::ifstream idFile(out);
        std::string id;
        idFile >> id;
        EXPECT_EQ(s.id, id) << port;
        for (const char* suffix : {"", "Timestamp", "FrameID"})
            EXPECT_NE(nullptr, arv_gc_get_node(genicam, (std::string("Event") + s.event + suffix).c_str()))
                << s.event << suffix;
    }
    // FrameTriggerMissed is not served: no entry, no data.
    ArvGcNode* selector = arv_gc_get_node(genicam, "EventSelector");
    ASSERT_TRUE(selector && ARV_IS_GC_ENUMERATION(selector));
    unsigned entries = 0;
    for (const GSList* e = arv_gc_enumeration_get_entries(ARV_GC_ENUMERATION(selector)); e; e = e->next) {
        ++entries;
        EXPECT_STRNE("FrameTriggerMissed", arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(e->data)));
    }
    EXPECT_EQ(14u, entries);
    EXPECT_EQ(nullptr, arv_gc_get_node(genicam, "EventFrameTriggerMissed"));
    g_object_unref(genicam);
}

}  // namespace
