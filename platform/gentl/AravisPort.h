#pragma once

#include <arv.h>

#include <string>

#include "platform/gentl/GenTLProducer.h"

// Aravis's GenApi evaluator on one GenTL port: an ArvDevice whose memory reads and writes are GCReadPort
// and GCWritePort on the port handle, and whose description is the port's first URL, read through it (and
// unpacked when the URL names a zip).
// Test-only (it links libaravis). Thread-bound: one user at a time.
namespace gentl {

class AravisPort {
public:
    // Reads the description through the port; std::runtime_error when that fails.
    AravisPort(const GenTLFunctions& api, PORT_HANDLE port);
    AravisPort(const AravisPort&) = delete;
    AravisPort& operator=(const AravisPort&) = delete;
    ~AravisPort();

    ArvDevice* device() const { return device_; }
    ArvGc* genicam() const { return arv_device_get_genicam(device_); }
    const std::string& xml() const { return xml_; }

private:
    ArvDevice* device_;
    std::string xml_;
};

// Whether a "Local:" URL names a zipped file (its file name ends in ".zip").
bool isZipURL(const std::string& url);

// The (address, size) of a "Local:" URL (the scheme in any letter case), with or without its "?SchemaVersion" part; false for another form.
bool parseLocalURL(const std::string& url, uint64_t& address, uint64_t& size);

}  // namespace gentl
