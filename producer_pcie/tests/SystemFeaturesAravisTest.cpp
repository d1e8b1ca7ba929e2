// Aravis's GenApi evaluator, an independent peer, on our descriptions and on the live system registers.
#include <arv.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "GenTLFixture.h"
#include "LinkedExports.h"
#include "TestEnumerator.h"
#include "platform/gentl/AravisPort.h"
#include "producer_pcie/DescriptionTable.h"
#include "producer_pcie/GenTLExtensions.h"

namespace {

// An error is recorded as a test failure without stopping the test, and a null value becomes an
// empty string. The result is a copy, so it does not depend on how long Aravis keeps its own text.
std::string stringFeature(ArvDevice* device, const char* name) {
    GError* error = nullptr;
    const char* value = arv_device_get_string_feature_value(device, name, &error);
    EXPECT_EQ(error, nullptr) << name << ": " << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return value != nullptr ? value : "";
}

int64_t integerFeature(ArvDevice* device, const char* name) {
    GError* error = nullptr;
    const int64_t value = arv_device_get_integer_feature_value(device, name, &error);
    EXPECT_EQ(error, nullptr) << name << ": " << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return value;
}

// A node absent from the description fails the test and gives false. An error during evaluation is
// discarded, so it shows only through the returned value.
bool implemented(ArvDevice* device, const char* name) {
    ArvGcNode* node = arv_gc_get_node(arv_device_get_genicam(device), name);
    EXPECT_NE(node, nullptr) << name;
    GError* error = nullptr;
    const bool result =
        node != nullptr && arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(node), &error);
    g_clear_error(&error);
    return result;
}

class SystemFeaturesAravis : public GenTLFixture {
protected:
    // The size goes in as the buffer's capacity. The buffer starts zeroed, so a failed call that
    // leaves it alone yields an empty string.
    std::string tlString(const gentl::GenTLFunctions& api, TL_HANDLE tl, int32_t cmd) {
        INFO_DATATYPE type = 0;
        char text[512] = {};
        size_t size = sizeof text;
        EXPECT_EQ(api.TLGetInfo(tl, cmd, &type, text, &size), GC_ERR_SUCCESS);
        return text;
    }

    uint32_t tlNumber(const gentl::GenTLFunctions& api, TL_HANDLE tl, int32_t cmd) {
        INFO_DATATYPE type = 0;
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(api.TLGetInfo(tl, cmd, &type, &value, &size), GC_ERR_SUCCESS);
        return value;
    }
};

TEST_F(SystemFeaturesAravis, EveryDescriptionParses) {
    const char* const features[] = {"TLID", "InterfaceID", "DeviceID", "StreamID", "BufferData"};
    // The same index picks the description and the feature expected in it: type 0 must contain
    // TLID, type 4 BufferData. Parsing alone would not show that two descriptions had been
    // swapped.
    for (uint32_t type = 0; type < 5; ++type) {
        const kz::DescriptionEntry& entry = kz::descriptionTable().entries(type).at(0);
        ArvGc* genicam = arv_gc_new(nullptr, entry.text, entry.size);
        ASSERT_NE(genicam, nullptr) << type;
        EXPECT_NE(arv_gc_get_node(genicam, "Root"), nullptr) << type;
        EXPECT_NE(arv_gc_get_node(genicam, features[type]), nullptr) << type;
        g_object_unref(genicam);
    }
    // Must follow the loop, because entry is a reference obtained from the table.
    kz::deleteDescriptionTable();
}

// Reads each value by two routes, through the description and the port registers with Aravis, and
// through TLGetInfo, and expects the same answer. A wrong address, length or byte order in the
// description would show as a difference.
TEST_F(SystemFeaturesAravis, TheSystemFeaturesAgreeWithTheTLInformation) {
    // This test loads the producer found on the GenTL path, whereas the next one uses the exports
    // linked into the test so that it can supply its own interfaces.
    gentl::Producer producer(gentl::findInGenTLPath("streamgate.PCIe.cti"));
    gentl::Library library(producer);
    gentl::System system(producer);
    const gentl::GenTLFunctions& api = producer.api();
    gentl::AravisPort port(api, system.handle());
    ArvDevice* device = port.device();
    const TL_HANDLE tl = system.handle();
    EXPECT_EQ(stringFeature(device, "TLID"), tlString(api, tl, TL_INFO_ID));
    EXPECT_EQ(stringFeature(device, "TLVendorName"), tlString(api, tl, TL_INFO_VENDOR));
    EXPECT_EQ(stringFeature(device, "TLModelName"), tlString(api, tl, TL_INFO_MODEL));
    EXPECT_EQ(stringFeature(device, "TLVersion"), tlString(api, tl, TL_INFO_VERSION));
    EXPECT_EQ(stringFeature(device, "TLFileName"), tlString(api, tl, TL_INFO_NAME));
    EXPECT_EQ(stringFeature(device, "TLDisplayName"), tlString(api, tl, TL_INFO_DISPLAYNAME));
    EXPECT_EQ(stringFeature(device, "TLPath"), tlString(api, tl, TL_INFO_PATHNAME));
    EXPECT_EQ(integerFeature(device, "GenTLVersionMajor"), tlNumber(api, tl, TL_INFO_GENTL_VER_MAJOR));
    EXPECT_EQ(integerFeature(device, "GenTLVersionMinor"), tlNumber(api, tl, TL_INFO_GENTL_VER_MINOR));
    // The SFNC version is compared with the literal 1.1.1, not with a TLGetInfo answer.
    EXPECT_EQ(integerFeature(device, "GenTLSFNCVersionMajor"), 1);
    EXPECT_EQ(integerFeature(device, "GenTLSFNCVersionMinor"), 1);
    EXPECT_EQ(integerFeature(device, "GenTLSFNCVersionSubMinor"), 1);
    // The PCIe enumerator: the register holds PCI while TL_INFO answers Mixed.
    EXPECT_EQ(stringFeature(device, "TLType"), "PCI");
    EXPECT_EQ(tlString(api, tl, TL_INFO_TLTYPE), "Mixed");
    // Both nodes must exist in the description yet report themselves as not implemented; a missing
    // node would fail inside the helper.
    EXPECT_FALSE(implemented(device, "GenCPVersionMajor"));
    EXPECT_FALSE(implemented(device, "GevInterfaceMACAddress"));
    EXPECT_EQ(integerFeature(device, "InterfaceSelector"), 0);
}

// Drives the ignore feature as a client would, by feature names, and checks that the setting
// reaches the file and that the interface list still works afterwards.
TEST_F(SystemFeaturesAravis, IgnoringThePCITechnologyWritesTheFile) {
    TestEnumerators enumerators({"IF_A"});
    const gentl::GenTLFunctions api = linkedExports();
    ASSERT_EQ(api.GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(api.TLOpen(&tl), GC_ERR_SUCCESS);
    {
        // The inner block destroys the port before GCCloseLib, while the handle it uses is still
        // valid.
        gentl::AravisPort port(api, tl);
        ArvDevice* device = port.device();
        EXPECT_EQ(stringFeature(device, "TLType"), "PCI");
        EXPECT_EQ(tlString(api, tl, TL_INFO_TLTYPE), "Mixed");
        EXPECT_TRUE(implemented(device, "kzInterfaceTechnologyToIgnoreSelector"));
        GError* error = nullptr;
        // The selector comes first because it decides which technology the enable flag applies to.
        arv_device_set_string_feature_value(device, "kzInterfaceTechnologyToIgnoreSelector", "PCI", &error);
        // The message is streamed only when the assertion fails, so error is not dereferenced
        // while it is null.
        ASSERT_EQ(error, nullptr) << error->message;
        arv_device_set_integer_feature_value(device, "kzInterfaceTechnologyToIgnoreEnable", 1, &error);
        ASSERT_EQ(error, nullptr) << error->message;
        // The file is already rewritten by the enable write, before any update command.
        EXPECT_EQ(readFile(ignoreFilePath()), std::string(kIgnoreFileHeader) + "PCI=I\n");
        arv_device_execute_command(device, "InterfaceUpdateList", &error);
        ASSERT_EQ(error, nullptr) << error->message;
        // IF_A is still listed although PCI is now ignored: the update command fills the list here
        // regardless of the flag.
        EXPECT_EQ(stringFeature(device, "InterfaceID"), "IF_A");
        EXPECT_EQ(stringFeature(device, "InterfaceType"), "PCI");
    }
    EXPECT_EQ(api.GCCloseLib(), GC_ERR_SUCCESS);
}

}  // namespace
