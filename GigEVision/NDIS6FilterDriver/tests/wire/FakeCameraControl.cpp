// The control half of a GigE Vision client, for tests that play the streaming half themselves: takes the
// camera's control channel through Aravis, points stream channel 0 at a host, sets the image and its period,
// starts the acquisition and stops it when its standard input ends (or gives "stop").
//   kz_fake_camera_control CAMERA_IP HOST_IP HOST_PORT PACKET_SIZE WIDTH HEIGHT PERIOD_US
// Prints "streaming" once the camera streams and "stopped" at the end; failures go to standard error with
// exit status 1.

#include <arv.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Stream channel 0's bootstrap registers.
constexpr guint64 kStreamChannelPort = 0x0D00;
constexpr guint64 kStreamChannelPacketSize = 0x0D04;
constexpr guint64 kStreamChannelDestination = 0x0D18;

bool check(GError*& error, const char* what) {
    if (!error)
        return true;
    std::fprintf(stderr, "kz_fake_camera_control: %s: %s\n", what, error->message);
    g_clear_error(&error);
    return false;
}

guint32 ipv4(const char* text) {
    GInetAddress* address = g_inet_address_new_from_string(text);
    if (!address || g_inet_address_get_family(address) != G_SOCKET_FAMILY_IPV4) {
        std::fprintf(stderr, "kz_fake_camera_control: not an IPv4 address: %s\n", text);
        std::exit(1);
    }
    const guint8* b = g_inet_address_to_bytes(address);
    const guint32 value = guint32{b[0]} << 24 | guint32{b[1]} << 16 | guint32{b[2]} << 8 | b[3];
    g_object_unref(address);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(
            stderr,
            "usage: kz_fake_camera_control CAMERA_IP HOST_IP HOST_PORT PACKET_SIZE WIDTH HEIGHT PERIOD_US\n");
        return 2;
    }
    const guint32 host = ipv4(argv[2]);
    const long port = std::strtol(argv[3], nullptr, 10), packetSize = std::strtol(argv[4], nullptr, 10);
    const long width = std::strtol(argv[5], nullptr, 10), height = std::strtol(argv[6], nullptr, 10);
    const long period = std::strtol(argv[7], nullptr, 10);
    GError* error = nullptr;
    // The control channel leaves from the camera's own address: the host side of the link has none.
    GInetAddress* camera = g_inet_address_new_from_string(argv[1]);
    if (!camera) {
        std::fprintf(stderr, "kz_fake_camera_control: not an address: %s\n", argv[1]);
        return 1;
    }
    ArvDevice* device = arv_gv_device_new(camera, camera, &error);
    g_object_unref(camera);
    if (!check(error, "open") || !device)
        return 1;
    arv_device_set_integer_feature_value(device, "Width", width, &error);
    if (check(error, "Width"))
        arv_device_set_integer_feature_value(device, "Height", height, &error);
    if (check(error, "Height"))
        arv_device_set_integer_feature_value(device, "AcquisitionFramePeriod", period, &error);
    if (check(error, "AcquisitionFramePeriod"))
        arv_device_write_register(device, kStreamChannelPacketSize, static_cast<guint32>(packetSize), &error);
    if (check(error, "SCPS0"))
        arv_device_write_register(device, kStreamChannelDestination, host, &error);
    if (check(error, "SCDA0"))
        arv_device_write_register(device, kStreamChannelPort, static_cast<guint32>(port), &error);
    if (check(error, "SCP0"))
        arv_device_execute_command(device, "AcquisitionStart", &error);
    if (!check(error, "AcquisitionStart")) {
        g_object_unref(device);
        return 1;
    }
    std::cout << "streaming" << std::endl;
    for (std::string line; std::getline(std::cin, line) && line != "stop";) {
    }
    arv_device_execute_command(device, "AcquisitionStop", &error);
    const bool stopped = check(error, "AcquisitionStop");
    g_object_unref(device);
    std::cout << "stopped" << std::endl;
    return stopped ? 0 : 1;
}
