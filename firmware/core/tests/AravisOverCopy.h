#pragma once

// Aravis's GenApi evaluator over a created firmware copy: the port the producer would hand it.

#include <cstdint>
#include <cstring>

#include "firmware/core/EntryPoints.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "platform/gentl/AravisPort.h"

namespace fwtest {

// The port the producer would hand Aravis, reduced to the three calls the evaluator makes: the URL from the
// copy's description record and the register accesses through its entry points.
inline Camera* g_camera = nullptr;
inline DescriptionFileInfo g_info{};

inline gentl::GenTLFunctions portOverTheCopy() {
    gentl::GenTLFunctions api{};
    api.GCGetPortURL = [](PORT_HANDLE, char* url, size_t* size) -> GC_ERROR {
        const size_t needed = std::strlen(g_info.url) + 1;
        if (url) {
            if (*size < needed)
                return GC_ERR_BUFFER_TOO_SMALL;
            std::memcpy(url, g_info.url, needed);
        }
        *size = needed;
        return GC_ERR_SUCCESS;
    };
    api.GCReadPort = [](PORT_HANDLE, uint64_t address, void* buffer, size_t* size) -> GC_ERROR {
        const auto read = g_camera->fw.fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead");
        return read(static_cast<std::uint32_t>(address), buffer, static_cast<std::uint32_t>(*size)) == 0
                   ? GC_ERR_SUCCESS
                   : GC_ERR_IO;
    };
    api.GCWritePort = [](PORT_HANDLE, uint64_t address, const void* buffer, size_t* size) -> GC_ERROR {
        return g_camera->write(static_cast<std::uint32_t>(address), buffer,
                               static_cast<std::uint32_t>(*size)) == 0
                   ? GC_ERR_SUCCESS
                   : GC_ERR_IO;
    };
    return api;
}

}  // namespace fwtest
