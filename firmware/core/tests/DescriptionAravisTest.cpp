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
#include <iterator>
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

// Gives back the status of std::system, where 0 means the shell ran the command and it succeeded.
// The callers compare with 0 only.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// Starts the firmware's embedded interface and fetches the description record, on which the
// helpers build: read() copies bytes out of the register space, extract() uses it with the
// record's size to save the zip, and parse() unpacks that file and hands the XML to Aravis. The
// files go below the rig's root directory.
class Description : public ::testing::Test {
protected:
    void SetUp() override {
        fw = &rig.copy(0, false);
        // The init has to come before the record is asked for. A failed ASSERT here also keeps the
        // test body from running, so the tests can rely on info being filled.
        ASSERT_EQ(0, fw->fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(
                         0, rig.instanceId().c_str()));
        ASSERT_EQ(0, fw->fn<decltype(GetDescriptionFile)>("GetDescriptionFile")(&info));
    }
    // A failing read is reported as a test failure but does not end the test; the caller still
    // gets a vector of the length it asked for.
    std::vector<std::uint8_t> read(std::uint32_t address, std::uint32_t length) {
        std::vector<std::uint8_t> bytes(length);
        EXPECT_EQ(0,
                  fw->fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead")(address, bytes.data(), length));
        return bytes;
    }
    // The zip as the producer reads it, kept as a file; its XML beside it.
    std::string extract() {
        // Reads just zipSize bytes, because the segment goes on with zeros after the zip and these
        // don't belong in the file.
        const auto zip = read(0xC0000000, info.zipSize);
        const std::string path = (rig.root() / "description.zip").string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before unzip opens the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
        return path;
    }

    // The XML out of the zip, kept beside it, parsed by Aravis; null when any step fails.
    ArvGc* parse() {
        // Every call writes the zip and the XML again, and the XML file stays on disk, so a test
        // can query it with xmllint after parsing.
        const std::string zip = extract();
        if (run("unzip -p '" + zip + "' HOLVENT_kzOrbaQUILL_1_0_0.xml > '" + xmlPath() + "'") != 0)
            return nullptr;
        std::ifstream in(xmlPath(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Aravis gets no device here, only the text. Nodes whose place depends on a value read
        // from the camera can therefore not be resolved. The caller owns the returned object and
        // releases it with g_object_unref.
        return arv_gc_new(nullptr, text.data(), text.size());
    }
    std::string xmlPath() const { return (rig.root() / "description.xml").string(); }

    // Declared before the rig, so it exists before the rig is built and outlives it.
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    fwtest::FirmwareCopy* fw = nullptr;
    DescriptionFileInfo info{};
};

TEST_F(Description, TheRecordNamesTheZipAtItsRegisterAddress) {
    EXPECT_EQ(1u, info.valid);
    EXPECT_STREQ("HOLVENT_kzOrbaQUILL_1_0_0.xml", info.fileName);
    char url[128];
    // The size goes into the URL as upper-case hex without a prefix, like the address before it: a
    // zip of 4096 bytes would give ";C0000000;1000?".
    std::snprintf(url, sizeof url, "local:HOLVENT_kzOrbaQUILL_1_0_0.xml.zip;C0000000;%X?SchemaVersion=1.1.0",
                  info.zipSize);
    EXPECT_STREQ(url, info.url);
    EXPECT_EQ(1u, info.schemaMajor);
    EXPECT_EQ(1u, info.schemaMinor);
    EXPECT_GT(info.zipSize, 100u);
    EXPECT_LE(info.zipSize, 131071u);
    // These four bytes are the signature of a zip's local file header, so the archive begins
    // exactly at the address named in the URL.
    EXPECT_EQ((std::vector<std::uint8_t>{'P', 'K', 3, 4}), read(0xC0000000, 4));
    // 131067 + 4 = 131071, which makes these the last four bytes of the largest size accepted
    // above.
    EXPECT_EQ(std::vector<std::uint8_t>(4, 0), read(0xC0000000 + 131067, 4));  // zeros after the zip
    const std::uint32_t word = 0;
    // The write must be refused with this status, and the read after it shows that the zip's first
    // bytes did not change.
    EXPECT_EQ(0x8006u, fw->fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite")(0xC0000000, &word, 4));
    EXPECT_EQ((std::vector<std::uint8_t>{'P', 'K', 3, 4}), read(0xC0000000, 4));
    EXPECT_EQ(-1, fw->fn<decltype(GetDescriptionFile)>("GetDescriptionFile")(nullptr));

    // A second init keeps the record.
    ASSERT_EQ(0, fw->fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(
                     0, rig.instanceId().c_str()));
    // A fresh record, so that the URL compared below can only come from this second call.
    DescriptionFileInfo again{};
    ASSERT_EQ(0, fw->fn<decltype(GetDescriptionFile)>("GetDescriptionFile")(&again));
    EXPECT_STREQ(info.url, again.url);
}

TEST_F(Description, TheZipAndItsXmlPassUnzipAndTheSchema) {
    const std::string zip = extract();
    // Tests the archive's checksums first; with ASSERT, a broken zip stops the test before its XML
    // is unpacked and judged.
    ASSERT_EQ(0, run("unzip -tq '" + zip + "' >/dev/null"));
    const std::string xml = (rig.root() / "description.xml").string();
    ASSERT_EQ(0, run("unzip -p '" + zip + "' HOLVENT_kzOrbaQUILL_1_0_0.xml > '" + xml + "'"));
    // xmllint ends with a non-zero status when the XML breaks the schema. Its messages are
    // dropped, so a failure shows here as a status only.
    EXPECT_EQ(0, run(std::string("xmllint --noout --schema '") + KZ_GENAPI_SCHEMA_1_1 + "' '" + xml +
                     "' 2>/dev/null"));
}

// Takes the firmware's own feature table as the expected side and looks up each name in the node
// map Aravis built from the XML. It goes from features and their registers to limits, then to
// served enumeration entries, implemented bits and pixel format codes.
TEST_F(Description, AravisFindsEveryRegisterWhereTheFirmwareServesIt) {
    ArvGc* genicam = parse();
    ASSERT_NE(nullptr, genicam);
    for (const d::Feature& f : d::features()) {
        EXPECT_NE(nullptr, arv_gc_get_node(genicam, f.name)) << f.name;
        // A feature without a register of its own only needs its feature node to exist.
        if (!f.reg.name)
            continue;
        ArvGcNode* node = arv_gc_get_node(genicam, f.reg.name);
        ASSERT_NE(nullptr, node) << f.reg.name;
        ASSERT_TRUE(ARV_IS_GC_REGISTER(node)) << f.reg.name;
        // Gathers the limit registers in one list so that they share the same checks. Limits a
        // feature doesn't have carry a null name and are skipped below.
        std::vector<const d::RegisterNode*> limits = {&f.max, &f.min, &f.inc, &f.scale};
        // The loop variable has to be a reference: the list keeps pointers to its members, and
        // those of a copy would dangle after each turn.
        for (const d::SelectedLimits& l : f.selectedLimits)
            limits.insert(limits.end(), {&l.min, &l.max});
        for (const d::RegisterNode* limit : limits) {
            if (!limit->name)
                continue;
            ArvGcNode* limitNode = arv_gc_get_node(genicam, limit->name);
            ASSERT_NE(nullptr, limitNode) << limit->name;
            ASSERT_TRUE(ARV_IS_GC_REGISTER(limitNode)) << limit->name;
            GError* error = nullptr;
            // The maximum of a feature with a selector is checked for existence and type but not
            // for its address; the other limits are compared in full.
            if (!f.selector || limit != &f.max) {
                EXPECT_EQ(limit->address, arv_gc_register_get_address(ARV_GC_REGISTER(limitNode), &error))
                    << limit->name;
            }
            // g_clear_error accepts an error that was never set and resets the pointer, so it can
            // be called whatever happened before.
            g_clear_error(&error);
        }
        // A register indexed by another register needs the camera to say where it is: the producer's
        // end-to-end tests read those through a device.
        if ((f.selector && ARV_IS_GC_REGISTER(arv_gc_get_node(genicam, f.selector))) || f.outerSelector)
            continue;
        GError* error = nullptr;
        EXPECT_EQ(f.reg.address, arv_gc_register_get_address(ARV_GC_REGISTER(node), &error)) << f.reg.name;
        EXPECT_EQ(f.reg.length, arv_gc_register_get_length(ARV_GC_REGISTER(node), &error)) << f.reg.name;
        g_clear_error(&error);
        // An access that is neither ro nor wo counts as read and write.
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
    // The list belongs to the enumeration, so it is walked but not freed.
    for (const GSList* e = arv_gc_enumeration_get_entries(ARV_GC_ENUMERATION(mode)); e; e = e->next) {
        GError* error = nullptr;
        auto* entry = ARV_GC_FEATURE_NODE(e->data);
        if (arv_gc_feature_node_is_implemented(entry, &error))
            served.push_back(arv_gc_feature_node_get_name(entry));
        EXPECT_EQ(nullptr, error);
        g_clear_error(&error);
    }
    // Sorted, so the comparison doesn't depend on the order of the entries in the XML.
    std::sort(served.begin(), served.end());
    EXPECT_EQ((std::vector<std::string>{"InveniosLiquidLens", "OptoEngineeringStepper", "Plain"}), served);
    // Every implemented bit, of an entry or of a whole feature, lies inside the bit field where its group
    // and bit put it.
    unsigned bits = 0;
    // Checks one implemented bit's register. The ASSERTs leave only this lambda, so the loops
    // below go on with the next name; the count is raised first and thus includes bits that fail.
    const auto expectBit = [&](const std::string& name, std::uint32_t group, std::uint32_t bit) {
        ++bits;
        ArvGcNode* node = arv_gc_get_node(genicam, name.c_str());
        ASSERT_NE(nullptr, node) << name;
        ASSERT_TRUE(ARV_IS_GC_REGISTER(node)) << name;
        GError* error = nullptr;
        const std::uint64_t address = arv_gc_register_get_address(ARV_GC_REGISTER(node), &error);
        g_clear_error(&error);
        EXPECT_GE(address, d::kImplementedBits) << name;
        EXPECT_LT(address, d::kImplementedBits + d::kImplementedBytes) << name;
        // The division comes first and rounds down, so the address moves in whole words: bit 35
        // gives 35 / 32 * 4 = 4, the second word of its group.
        EXPECT_EQ(d::kImplementedBits + group + bit / 32 * 4, address) << name;
    };
    // Node names are joined from parts, "kzImpl" with the feature and, for an entry, the entry's
    // name as well. Features marked kAlways, and entries marked kAlways or kNever, are left out.
    for (const d::Feature& f : d::features()) {
        if (f.implemented.group != d::kAlways)
            expectBit(std::string("kzImpl") + f.name, f.implemented.group, f.implemented.bit);
        for (const d::Entry& e : f.entries)
            if (e.implementedGroup != d::kAlways && e.implementedGroup != d::kNever)
                expectBit(std::string("kzImpl") + f.name + e.name, e.implementedGroup, d::implementedBit(e));
    }
    // Without this the loops above would also pass if they had found nothing to check.
    EXPECT_GT(bits, 0u);

    // The pixel formats carry the codes Aravis knows them by.
    struct Format {
        const char* name;
        ArvPixelFormat code;
    };
    const Format formats[] = {{"Mono8", ARV_PIXEL_FORMAT_MONO_8},
                              {"Mono10", ARV_PIXEL_FORMAT_MONO_10},
                              {"Mono12", ARV_PIXEL_FORMAT_MONO_12},
                              {"Mono14", ARV_PIXEL_FORMAT_MONO_14},
                              {"Mono16", ARV_PIXEL_FORMAT_MONO_16},
                              {"Mono12Packed", ARV_PIXEL_FORMAT_MONO_12_PACKED},
#ifdef ARV_PIXEL_FORMAT_MONO_12P  // from Aravis 0.9 on
                              {"Mono12p", ARV_PIXEL_FORMAT_MONO_12P},
#endif
                              {"BayerRG8", ARV_PIXEL_FORMAT_BAYER_RG_8},
                              {"BayerGR8", ARV_PIXEL_FORMAT_BAYER_GR_8},
                              {"BayerBG8", ARV_PIXEL_FORMAT_BAYER_BG_8},
                              {"BayerGB8", ARV_PIXEL_FORMAT_BAYER_GB_8},
                              {"BayerRG10", ARV_PIXEL_FORMAT_BAYER_RG_10},
                              {"BayerGR10", ARV_PIXEL_FORMAT_BAYER_GR_10},
                              {"BayerBG10", ARV_PIXEL_FORMAT_BAYER_BG_10},
                              {"BayerGB10", ARV_PIXEL_FORMAT_BAYER_GB_10},
                              {"BayerRG12", ARV_PIXEL_FORMAT_BAYER_RG_12},
                              {"BayerGR12", ARV_PIXEL_FORMAT_BAYER_GR_12},
                              {"BayerBG12", ARV_PIXEL_FORMAT_BAYER_BG_12},
                              {"BayerGB12", ARV_PIXEL_FORMAT_BAYER_GB_12},
                              {"BayerRG16", ARV_PIXEL_FORMAT_BAYER_RG_16},
                              {"BayerGR16", ARV_PIXEL_FORMAT_BAYER_GR_16},
                              {"BayerBG16", ARV_PIXEL_FORMAT_BAYER_BG_16},
                              {"BayerGB16", ARV_PIXEL_FORMAT_BAYER_GB_16},
                              {"BayerRG12Packed", ARV_PIXEL_FORMAT_BAYER_RG_12_PACKED},
                              {"BayerGR12Packed", ARV_PIXEL_FORMAT_BAYER_GR_12_PACKED},
                              {"BayerBG12Packed", ARV_PIXEL_FORMAT_BAYER_BG_12_PACKED},
                              {"BayerGB12Packed", ARV_PIXEL_FORMAT_BAYER_GB_12_PACKED},
                              {"BayerRG12p", ARV_PIXEL_FORMAT_BAYER_RG_12P},
                              {"BayerGR12p", ARV_PIXEL_FORMAT_BAYER_GR_12P},
                              {"BayerBG12p", ARV_PIXEL_FORMAT_BAYER_BG_12P},
                              {"BayerGB12p", ARV_PIXEL_FORMAT_BAYER_GB_12P},
                              {"RGB8", ARV_PIXEL_FORMAT_RGB_8_PACKED},
                              {"BGR8", ARV_PIXEL_FORMAT_BGR_8_PACKED},
                              {"BGRa8", ARV_PIXEL_FORMAT_BGRA_8_PACKED},
                              {"YUV422_8_UYVY", ARV_PIXEL_FORMAT_YUV_422_PACKED},
                              {"YUV422_8", ARV_PIXEL_FORMAT_YUV_422_YUYV_PACKED},
                              {"YUV8_UYV", ARV_PIXEL_FORMAT_YUV_444_PACKED}};
    ArvGcNode* pixelFormat = arv_gc_get_node(genicam, "PixelFormat");
    ASSERT_TRUE(pixelFormat && ARV_IS_GC_ENUMERATION(pixelFormat));
    // The loop below goes over the XML's entries, so a format absent from the XML would go
    // unnoticed there. Counting the matches and comparing with the table's size catches it.
    // Entries the table doesn't list are ignored.
    unsigned checked = 0;
    for (const GSList* e = arv_gc_enumeration_get_entries(ARV_GC_ENUMERATION(pixelFormat)); e; e = e->next) {
        const std::string name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(e->data));
        GError* error = nullptr;
        const std::int64_t value = arv_gc_enum_entry_get_value(ARV_GC_ENUM_ENTRY(e->data), &error);
        g_clear_error(&error);
        for (const Format& f : formats)
            if (name == f.name) {
                EXPECT_EQ(static_cast<std::int64_t>(f.code), value) << name;
                ++checked;
            }
    }
    EXPECT_EQ(std::size(formats), checked);
    g_object_unref(genicam);
}

// For each served event, finds its port and data nodes through Aravis and reads the port's EventID
// out of the XML file with xmllint. Then checks that the event selector offers these events and no
// others by number.
TEST_F(Description, EachEventsDataSitsOnAPortOfItsEventId) {
    ArvGc* genicam = parse();
    ASSERT_NE(nullptr, genicam);
    // The ids are text because they are compared with the characters in the XML, not with a parsed
    // number.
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
        // Relies on parse() having written the XML file. The elements are matched by local-name()
        // because a plain name in XPath doesn't match elements in a default namespace. If nothing
        // matches, string() yields empty text and the comparison below fails.
        ASSERT_EQ(0, run("xmllint --xpath \"string(//*[local-name()='Port'][@Name='" + port +
                         "']/*[local-name()='EventID'])\" '" + xmlPath() + "' > '" + out + "'"));
        std::ifstream idFile(out);
        std::string id;
        // Reading with >> drops the newline that xmllint puts after the value.
        idFile >> id;
        EXPECT_EQ(s.id, id) << port;
        // Three nodes per event: for ExposureEnd these are EventExposureEnd,
        // EventExposureEndTimestamp and EventExposureEndFrameID.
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
    // The same number as the rows of the table above: two end events and three kinds of edge on
    // four lines.
    EXPECT_EQ(14u, entries);
    EXPECT_EQ(nullptr, arv_gc_get_node(genicam, "EventFrameTriggerMissed"));
    g_object_unref(genicam);
}

}  // namespace
