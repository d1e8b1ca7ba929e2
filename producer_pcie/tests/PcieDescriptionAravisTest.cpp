// A PCIe camera's description as a consumer gets it: the zip read through the remote port unpacks with
// unzip, validates against the GenApi schema, and Aravis's evaluator on the remote port reads the camera's
// features as the device information gives them.

#include <arv.h>

#include <cstdio>
#include <fstream>

#include "LinkedExports.h"
#include "PcieRig.h"
#include "platform/gentl/AravisPort.h"

namespace {

using PcieDescriptionAravis = PcieRig;

TEST_F(PcieDescriptionAravis, TheZipUnpacksValidatesAndEvaluates) {
    plug({rigCamera(4, 0xA0)});
    openInterface();
    DEV_HANDLE device = openDevice(0, DEVICE_ACCESS_READONLY);
    ASSERT_NE(device, nullptr);
    PORT_HANDLE port = remotePort(device);
    char url[512] = {};
    size_t size = sizeof url;
    ASSERT_EQ(GCGetPortURL(port, url, &size), GC_ERR_SUCCESS);
    uint64_t address = 0;
    uint64_t length = 0;
    // The URL supplies both the address and the length of the zip, which size the buffer and the
    // read below.
    ASSERT_TRUE(gentl::parseLocalURL(url, address, length)) << url;
    std::string zip(length, '\0');
    // size is the capacity on entry and is overwritten by each call, so it is set anew before
    // every read.
    size = length;
    ASSERT_EQ(GCReadPort(port, address, zip.data(), &size), GC_ERR_SUCCESS) << lastErrorText();
    const std::string zipFile = dataDir_ + "/description.zip";
    writeFile(zipFile, zip);
    // unzip -t checks the archive's contents without extracting; an exit status of 0 means that no
    // error was found.
    EXPECT_EQ(std::system(("unzip -tq '" + zipFile + "' > /dev/null").c_str()), 0);
    // Fatal on failure, since the schema check and the comparison below need the unpacked file.
    ASSERT_EQ(std::system(("unzip -oq '" + zipFile + "' -d '" + dataDir_ + "/unpacked'").c_str()), 0);
    const std::string xml = dataDir_ + "/unpacked/HOLVENT_kzOrbaQUILL_1_0_0.xml";
    EXPECT_EQ(std::system((std::string("xmllint --noout --schema '") + KZ_GENAPI_SCHEMA_DIR +
                           "/GenApiSchema_Version_1_1.xsd' '" + xml + "' 2>/dev/null")
                              .c_str()),
              0);

    const gentl::GenTLFunctions api = linkedExports();
    gentl::AravisPort aravis(api, port);
    // The evaluator fetches the description through the same port by itself, so its text must
    // equal the file that unzip produced.
    EXPECT_EQ(aravis.xml(), readFile(xml));
    GError* error = nullptr;
    const char* serial = arv_device_get_string_feature_value(aravis.device(), "DeviceSerialNumber", &error);
    // The message is evaluated only when the assertion fails, so a null error is not dereferenced.
    // The check also keeps error null for the next Aravis call, as GLib expects.
    ASSERT_EQ(error, nullptr) << error->message;
    INFO_DATATYPE type = 0;
    char info[64] = {};
    size = sizeof info;
    ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_SERIAL_NUMBER, &type, info, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(serial, info);
    const char* version = arv_device_get_string_feature_value(aravis.device(), "DeviceVersion", &error);
    ASSERT_EQ(error, nullptr) << error->message;
    // Restores the full 64 bytes; otherwise the serial number's length would limit the version
    // string.
    size = sizeof info;
    ASSERT_EQ(DevGetInfo(device, DEVICE_INFO_VERSION, &type, info, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(version, info);
    const int64_t payload = arv_device_get_integer_feature_value(aravis.device(), "PayloadSize", &error);
    ASSERT_EQ(error, nullptr) << error->message;
    uint32_t word = 0;
    size = sizeof word;
    // Reads the 32-bit register directly, bypassing the description, so a wrong address or
    // conversion in the PayloadSize feature would show as a difference.
    ASSERT_EQ(GCReadPort(port, 0x100047C, &word, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(payload, static_cast<int64_t>(word));
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

}  // namespace
