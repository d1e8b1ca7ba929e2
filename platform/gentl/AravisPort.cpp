/*
 * Runs Aravis's GenICam evaluator over a GenTL port. The AravisPort constructor asks the port for
 * its URL, reads the description from the address in it and unpacks a zip. It then creates a
 * GObject subclass of ArvDevice and hands it the function table, the port handle and a pointer to
 * the text. Afterwards Aravis calls the overrides set in class_init, which turn its accesses into
 * GCReadPort and GCWritePort. The function table and the text are borrowed, so both must outlive
 * the device.
 */
#include "platform/gentl/AravisPort.h"

#include "platform/gentl/ZipReader.h"

#include <strings.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

// The parent instance must stay first, because GObject casts reinterpret the same address. GObject
// zero-fills the rest, so genicam starts null.
struct KzGenTLPortDevice {
    ArvDevice parent;
    const gentl::GenTLFunctions* api;
    PORT_HANDLE port;
    const std::string* xml;
    ArvGc* genicam;
};

struct KzGenTLPortDeviceClass {
    ArvDeviceClass parent_class;
};

GType kz_gentl_port_device_get_type();
#define KZ_GENTL_PORT_DEVICE(object) \
    (G_TYPE_CHECK_INSTANCE_CAST((object), kz_gentl_port_device_get_type(), KzGenTLPortDevice))

// Generates the type registration and the parent_class pointer that finalize chains to; it finds
// the init functions by their name prefix.
G_DEFINE_TYPE(KzGenTLPortDevice, kz_gentl_port_device, ARV_TYPE_DEVICE)

void kz_gentl_port_device_init(KzGenTLPortDevice*) {}

gboolean setError(GError** error, GC_ERROR code, const char* what) {
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "%s failed with %d", what, code);
    return FALSE;
}

gboolean readMemory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error) {
    KzGenTLPortDevice* self = KZ_GENTL_PORT_DEVICE(device);
    size_t length = size;
    const GC_ERROR code = self->api->GCReadPort(self->port, address, buffer, &length);
    return code == GC_ERR_SUCCESS ? TRUE : setError(error, code, "GCReadPort");
}

gboolean writeMemory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error) {
    KzGenTLPortDevice* self = KZ_GENTL_PORT_DEVICE(device);
    size_t length = size;
    const GC_ERROR code = self->api->GCWritePort(self->port, address, buffer, &length);
    return code == GC_ERR_SUCCESS ? TRUE : setError(error, code, "GCWritePort");
}

gboolean readRegister(ArvDevice* device, guint64 address, guint32* value, GError** error) {
    return readMemory(device, address, sizeof *value, value, error);
}

// Value is this call's own copy, so its address is good only until the write returns.
gboolean writeRegister(ArvDevice* device, guint64 address, guint32 value, GError** error) {
    return writeMemory(device, address, sizeof value, &value, error);
}

// The text stays owned by the AravisPort; the caller gets a borrowed pointer.
const char* getGenicamXml(ArvDevice* device, size_t* size) {
    KzGenTLPortDevice* self = KZ_GENTL_PORT_DEVICE(device);
    *size = self->xml->size();
    return self->xml->data();
}

ArvGc* getGenicam(ArvDevice* device) {
    KzGenTLPortDevice* self = KZ_GENTL_PORT_DEVICE(device);
    // Built on first use and kept, so later calls get the same nodes. A null result is not
    // remembered: the next call tries again.
    if (self->genicam == nullptr) {
        self->genicam = arv_gc_new(device, self->xml->data(), self->xml->size());
    }
    return self->genicam;
}

void finalize(GObject* object) {
    KzGenTLPortDevice* self = KZ_GENTL_PORT_DEVICE(object);
    // Drops our reference before chaining up, since the parent's finalize ends the object's life.
    g_clear_object(&self->genicam);
    G_OBJECT_CLASS(kz_gentl_port_device_parent_class)->finalize(object);
}

void kz_gentl_port_device_class_init(KzGenTLPortDeviceClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    ArvDeviceClass* device = ARV_DEVICE_CLASS(klass);
    device->get_genicam_xml = getGenicamXml;
    device->get_genicam = getGenicam;
    device->read_memory = readMemory;
    device->write_memory = writeMemory;
    device->read_register = readRegister;
    device->write_register = writeRegister;
}

}  // namespace

namespace gentl {

// In "Local:cam.zip;1000;200" the first semicolon is at 13, so characters 9 to 12 are compared.
// The check for 4 keeps the subtraction from wrapping.
bool isZipURL(const std::string& url) {
    const size_t end = url.find(';');
    return end != std::string::npos && end >= 4 && url.compare(end - 4, 4, ".zip") == 0;
}

// "Local:cam.xml;1000;200?SchemaVersion=1.1.0" gives address 0x1000 and size 0x200, as both
// numbers are hexadecimal. The outputs may already be changed when the result is false.
bool parseLocalURL(const std::string& url, uint64_t& address, uint64_t& size) {
    // The scheme's letter case is free, as for every URL scheme.
    const std::string scheme = "local:";
    if (url.size() < scheme.size() || strncasecmp(url.c_str(), scheme.c_str(), scheme.size()) != 0) {
        return false;
    }
    const size_t first = url.find(';');
    const size_t second = first == std::string::npos ? first : url.find(';', first + 1);
    if (second == std::string::npos) {
        return false;
    }
    char* end = nullptr;
    address = std::strtoull(url.c_str() + first + 1, &end, 16);
    if (end != url.c_str() + second) {
        return false;
    }
    size = std::strtoull(url.c_str() + second + 1, &end, 16);
    // Needs at least one digit, then the end of the text or the query part.
    return end != url.c_str() + second + 1 && (*end == '\0' || *end == '?');
}

AravisPort::AravisPort(const GenTLFunctions& api, PORT_HANDLE port) {
    size_t listSize = 0;
    // A null buffer asks for the length alone; the second call fills a list of that size.
    if (api.GCGetPortURL(port, nullptr, &listSize) != GC_ERR_SUCCESS || listSize == 0) {
        throw std::runtime_error("the port gives no URL");
    }
    std::vector<char> list(listSize);
    if (api.GCGetPortURL(port, list.data(), &listSize) != GC_ERR_SUCCESS) {
        throw std::runtime_error("the port's URLs cannot be read");
    }
    uint64_t address = 0;
    uint64_t size = 0;
    if (!parseLocalURL(list.data(), address, size)) {
        throw std::runtime_error(std::string("not a local URL: ") + list.data());
    }
    // For a zip this is the packed size. A short read is refused, as a cut description would not
    // parse.
    xml_.resize(size);
    size_t length = size;
    if (api.GCReadPort(port, address, xml_.data(), &length) != GC_ERR_SUCCESS || length != size) {
        throw std::runtime_error("the description cannot be read through the port");
    }
    if (isZipURL(list.data())) {
        std::string text;
        std::string error;
        if (!unzipSingleEntry(reinterpret_cast<const uint8_t*>(xml_.data()), xml_.size(), &text, &error)) {
            throw std::runtime_error("the zipped description does not unpack: " + error);
        }
        xml_ = std::move(text);
    }
    // Created last, after the steps that throw on failure, because the destructor does not run for
    // a half-built object.
    device_ = ARV_DEVICE(g_object_new(kz_gentl_port_device_get_type(), nullptr));
    KzGenTLPortDevice* self = KZ_GENTL_PORT_DEVICE(device_);
    self->api = &api;
    self->port = port;
    // Stays valid because AravisPort cannot be copied, so xml_ never changes address.
    self->xml = &xml_;
}

AravisPort::~AravisPort() {
    // Runs before xml_ is destroyed, so the device can still reach its text while it is finalized.
    g_object_unref(device_);
}

}  // namespace gentl
