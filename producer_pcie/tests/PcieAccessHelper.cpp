// A second process for the PCIe tests: it loads streamgate.PCIe.cti from "GENICAM_GENTL64_PATH", finds the
// cameras of the simulated machine and reports on standard output, one line each:
//   scan                    "devices N", then "id <device ID>" for each
//   open <flags> <release>  the scan, "status <access status of device 0>", "open <result>"; holds the device
//                           until the file <release> exists, then closes it
//   try <flags>,<flags>...  the scan, the status, then "open <result>" for each in turn, each opened device
//                           closed at once
//   events                  the scan, then device 0's first stream with its new-buffer event: after an
//                           unregistration "freed <call> <result> <last error>" for EventGetData, EventFlush
//                           and EventKill on the freed handle, "again <same|other>" for the next
//                           registration's handle, then after DSClose "closed <call> <result> <last error>"
//                           for the three calls on that handle
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gentl/GenTLProducer.h"

namespace {

std::string lastErrorText(const gentl::GenTLFunctions& api) {
    GC_ERROR code = GC_ERR_SUCCESS;
    char text[1024] = {};
    size_t size = sizeof text;
    api.GCGetLastError(&code, text, &size);
    return text;
}

// EventGetData, EventFlush and EventKill on an event handle that no registration holds any more.
void refusedEventCalls(const gentl::GenTLFunctions& api, const char* what, EVENT_HANDLE event) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    GC_ERROR result = api.EventGetData(event, &data, &size, 1000);
    std::printf("%s EventGetData %d %s\n", what, result, lastErrorText(api).c_str());
    result = api.EventFlush(event);
    std::printf("%s EventFlush %d %s\n", what, result, lastErrorText(api).c_str());
    result = api.EventKill(event);
    std::printf("%s EventKill %d %s\n", what, result, lastErrorText(api).c_str());
}

// Device 0's first stream and its new-buffer event, in this process of the .cti: a freed slot and a closed
// stream's event handle are refused.
int streamEvents(const gentl::GenTLFunctions& api, IF_HANDLE iface, const std::string& id) {
    DEV_HANDLE device = nullptr;
    if (api.IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device) != GC_ERR_SUCCESS)
        return 4;
    char streamId[256] = {};
    size_t size = sizeof streamId;
    DS_HANDLE stream = nullptr;
    if (api.DevGetDataStreamID(device, 0, streamId, &size) != GC_ERR_SUCCESS ||
        api.DevOpenDataStream(device, streamId, &stream) != GC_ERR_SUCCESS) {
        api.DevClose(device);
        return 5;
    }
    EVENT_HANDLE freed = nullptr;
    EVENT_HANDLE again = nullptr;
    if (api.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &freed) == GC_ERR_SUCCESS &&
        api.GCUnregisterEvent(stream, EVENT_NEW_BUFFER) == GC_ERR_SUCCESS) {
        refusedEventCalls(api, "freed", freed);
        if (api.GCRegisterEvent(stream, EVENT_NEW_BUFFER, &again) == GC_ERR_SUCCESS)
            std::printf("again %s\n", again == freed ? "same" : "other");
    }
    std::printf("DSClose %d\n", api.DSClose(stream));
    if (again != nullptr)
        refusedEventCalls(api, "closed", again);
    api.DevClose(device);
    return 0;
}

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
    if (command == "events")
        return first.empty() ? 4 : streamEvents(api, iface, first);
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
