// A second process for the PCIe tests: it loads streamgate.PCIe.cti from "GENICAM_GENTL64_PATH", finds the
// cameras of the simulated machine and reports on standard output, one line each:
//   scan                    "devices N", then "id <device ID>" for each
//   open <flags> <release>  the scan, "status <access status of device 0>", "open <result>"; holds the device
//                           until the file <release> exists, then closes it
//   try <flags>,<flags>...  the scan, the status, then "open <result>" for each in turn, each opened device
//                           closed at once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gentl/GenTLProducer.h"

namespace {

int run(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string command = argv[1];
    gentl::Producer producer(gentl::findInGenTLPath("streamgate.PCIe.cti"));
    const gentl::GenTLFunctions& api = producer.api();
    gentl::Library library(producer);
    gentl::System system(producer);
    api.TLUpdateInterfaceList(system.handle(), nullptr, 0);
    IF_HANDLE iface = nullptr;
    if (api.TLOpenInterface(system.handle(), "kzPCIe_Interface", &iface) != GC_ERR_SUCCESS)
        return 3;
    api.IFUpdateDeviceList(iface, nullptr, 1000);
    uint32_t count = 0;
    api.IFGetNumDevices(iface, &count);
    std::printf("devices %u\n", count);
    std::string first;
    for (uint32_t i = 0; i < count; ++i) {
        char id[256] = {};
        size_t size = sizeof id;
        api.IFGetDeviceID(iface, i, id, &size);
        std::printf("id %s\n", id);
        if (i == 0)
            first = id;
    }
    if ((command == "open" || command == "try") && argc >= 3 && !first.empty()) {
        INFO_DATATYPE type = 0;
        int32_t status = -1;
        size_t size = sizeof status;
        api.IFGetDeviceInfo(iface, first.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size);
        std::printf("status %d\n", status);
        for (const char* flags = argv[2]; *flags != '\0';) {
            char* end = nullptr;
            const long value = std::strtol(flags, &end, 10);
            DEV_HANDLE device = nullptr;
            std::printf("open %d\n", api.IFOpenDevice(iface, first.c_str(),
                                                      static_cast<DEVICE_ACCESS_FLAGS>(value), &device));
            std::fflush(stdout);
            if (command == "open" && argc == 4) {
                while (access(argv[3], F_OK) != 0)
                    usleep(2000);
            }
            if (device != nullptr)
                api.DevClose(device);
            flags = *end == ',' ? end + 1 : end;
            if (end == flags && *end != '\0')
                break;
        }
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::printf("error %s\n", failure.what());
        return 1;
    }
}
