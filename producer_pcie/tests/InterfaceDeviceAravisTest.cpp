// Aravis's GenApi evaluator on the interface and device ports of the fake tree: the selected device's
// features, the update command, the stream features, and every implemented feature of both descriptions.
#include <arv.h>
#include <gtest/gtest.h>

#include <string>

#include "FakeTreeFixture.h"
#include "LinkedExports.h"
#include "platform/gentl/AravisPort.h"

namespace {

class InterfaceDeviceAravis : public FakeTree {
protected:
    // An Aravis error or a null value is reported as a test failure here, and the text then falls
    // back to "", so the caller goes on to its own comparison. The message has to be read before
    // g_clear_error frees it, and the text is copied into a std::string because Aravis keeps
    // ownership of the pointer.
    static std::string stringFeature(ArvDevice* device, const char* name) {
        GError* error = nullptr;
        const char* value = arv_device_get_string_feature_value(device, name, &error);
        EXPECT_EQ(error, nullptr) << name << ": " << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        return value != nullptr ? value : "";
    }

    static int64_t integerFeature(ArvDevice* device, const char* name) {
        GError* error = nullptr;
        const int64_t value = arv_device_get_integer_feature_value(device, name, &error);
        EXPECT_EQ(error, nullptr) << name << ": " << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        return value;
    }

    static void setInteger(ArvDevice* device, const char* name, int64_t value) {
        GError* error = nullptr;
        arv_device_set_integer_feature_value(device, name, value, &error);
        EXPECT_EQ(error, nullptr) << name << ": " << (error != nullptr ? error->message : "");
        g_clear_error(&error);
    }

    // Reads every implemented, available feature under the category; returns how many it read.
    static int readAll(ArvGc* genicam, const char* category) {
        int count = 0;
        ArvGcNode* node = arv_gc_get_node(genicam, category);
        // A missing node or one that is no category counts as nothing read and raises no failure
        // by itself, so callers ask for a minimum count to notice a wrong category name.
        if (node == nullptr || !ARV_IS_GC_CATEGORY(node)) {
            return 0;
        }
        for (const GSList* item = arv_gc_category_get_features(ARV_GC_CATEGORY(node)); item != nullptr;
             item = item->next) {
            const char* name = static_cast<const char*>(item->data);
            ArvGcNode* feature = arv_gc_get_node(genicam, name);
            if (feature == nullptr) {
                ADD_FAILURE() << "no node " << name;
                continue;
            }
            // Nested categories are walked recursively and add the number of features read below
            // them, not themselves.
            if (ARV_IS_GC_CATEGORY(feature)) {
                count += readAll(genicam, name);
                continue;
            }
            GError* error = nullptr;
            // The second query runs only when the first one answers true, so a feature that is not
            // implemented is never asked whether it is available.
            const bool usable = arv_gc_feature_node_is_implemented(ARV_GC_FEATURE_NODE(feature), &error) &&
                                arv_gc_feature_node_is_available(ARV_GC_FEATURE_NODE(feature), &error);
            EXPECT_EQ(error, nullptr) << name;
            g_clear_error(&error);
            // Commands are executed rather than read, so they are neither read nor counted.
            if (!usable || ARV_IS_GC_COMMAND(feature)) {
                continue;
            }
            // The text is thrown away. Asking for it makes Aravis evaluate the node down to its
            // registers, and only an error from that matters.
            arv_gc_feature_node_get_value_as_string(ARV_GC_FEATURE_NODE(feature), &error);
            EXPECT_EQ(error, nullptr) << name << ": " << (error != nullptr ? error->message : "");
            g_clear_error(&error);
            ++count;
        }
        return count;
    }
};

TEST_F(InterfaceDeviceAravis, TheSelectedDeviceAndTheUpdateCommand) {
    open({"DevA", "DevB"});
    const gentl::GenTLFunctions api = linkedExports();
    gentl::AravisPort port(api, if_);
    ArvDevice* device = port.device();
    // Executing DeviceUpdateList finds the devices.
    GError* error = nullptr;
    // The command goes from the description's node through the port to the fake interface, whose
    // update counter moves to 1. The register then reads 0xFFFFFFFF.
    arv_device_execute_command(device, "DeviceUpdateList", &error);
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    EXPECT_EQ(fake_->updates, 1);
    EXPECT_EQ(read(if_, fakereg::deviceUpdateList), 0xFFFFFFFFu);
    // The selector must be written before the features are read, since it decides which device
    // they describe: index 0 is DevA and index 1 is DevB, in the order given to open().
    setInteger(device, "DeviceSelector", 1);
    EXPECT_EQ(stringFeature(device, "DeviceID"), "DevB");
    EXPECT_EQ(stringFeature(device, "DeviceSerialNumber"), "SN-DevB");
    EXPECT_EQ(stringFeature(device, "DeviceAccessStatus"), "ReadWrite");
    // The lower bound catches a walk that silently found nothing, because readAll returns 0 for an
    // unusable root.
    EXPECT_GT(readAll(port.genicam(), "Root"), 10);
}

TEST_F(InterfaceDeviceAravis, TheStreamFeaturesOfADevice) {
    open({"DevA"});
    const DEV_HANDLE opened = openDevice("DevA");
    const gentl::GenTLFunctions api = linkedExports();
    gentl::AravisPort port(api, opened);
    ArvDevice* device = port.device();
    // Stream 0 of DevA is expected under the ID made of the device ID and the index,
    // "DevA_Stream_0".
    setInteger(device, "StreamSelector", 0);
    EXPECT_EQ(stringFeature(device, "StreamID"), "DevA_Stream_0");
    EXPECT_EQ(stringFeature(device, "DeviceID"), "DevA");
    EXPECT_GT(readAll(port.genicam(), "Root"), 5);
}

}  // namespace
