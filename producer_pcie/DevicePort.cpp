/*
 * Forwards register accesses and URL queries of a remote device port to its device module, and
 * derives the port's access rights from the device's current access mode. The URL list is fetched
 * on first need and cached; queries and clearing take the same lock, so a query never sees a
 * half-filled list.
 */
#include "producer_pcie/DevicePort.h"

#include "foundation/StringHelpers.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/DeviceModule.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/LiveObjects.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {
constexpr char devicePortClass[] = "DevicePort";
}

DevicePort::DevicePort(DeviceModule& device, bool bigEndian)
    : TransportLayerBasePort(portTypeDevice, &device, PortKind::remoteDevice),
      device_(device),
      bigEndian_(bigEndian) {
    liveObjectCreated(devicePortClass);
}

DevicePort::~DevicePort() {
    liveObjectDeleted(devicePortClass);
}

bool DevicePort::IsReadable() {
    // The mode is asked for on each call and not kept here, so the answer follows a device that is
    // closed or opened in another mode.
    const uint32_t mode = device_.accessMode();
    return mode == DEVICE_ACCESS_READONLY || mode == DEVICE_ACCESS_CONTROL || mode == DEVICE_ACCESS_EXCLUSIVE;
}

bool DevicePort::IsWritable() {
    const uint32_t mode = device_.accessMode();
    return mode == DEVICE_ACCESS_CONTROL || mode == DEVICE_ACCESS_EXCLUSIVE;
}

std::string DevicePort::GetPortID() {
    return device_.GetCommunicationPortID();
}

std::string DevicePort::GetTLType() {
    return device_.GetTLType();
}

void DevicePort::FillURLCacheLocked() {
    // An empty list is not remembered as an answer: if the device delivers no entries, the next
    // query asks it again.
    if (urlCache_.empty()) {
        device_.DeviceGetURLs(urlCache_);
    }
}

void DevicePort::GetURLs(void* pBuffer, size_t* piSize) {
    std::vector<std::string> urls;
    {
        std::lock_guard<std::mutex> guard(urlLock_);
        FillURLCacheLocked();
        for (const DescriptionEntry& entry : urlCache_) {
            // An entry that already names its schema version passes unchanged; otherwise version
            // 1.1 becomes the suffix "?SchemaVersion=1.1.0".
            if (entry.url.find("?SchemaVersion=") != std::string::npos) {
                urls.push_back(entry.url);
            } else {
                urls.push_back(formatString("%s?SchemaVersion=%d.%d.0", entry.url.c_str(),
                                            static_cast<int>(entry.schemaVersion[0]),
                                            static_cast<int>(entry.schemaVersion[1])));
            }
        }
    }
    // The strings are copies, so the caller's buffer can be filled after the lock is released.
    CopyOutStringList(urls, pBuffer, piSize);
}

uint32_t DevicePort::GetNumURLs() {
    std::lock_guard<std::mutex> guard(urlLock_);
    FillURLCacheLocked();
    return static_cast<uint32_t>(urlCache_.size());
}

// A copy: the cache may be cleared once the lock is left.
DescriptionEntry DevicePort::GetURLInfo(uint32_t index) {
    std::lock_guard<std::mutex> guard(urlLock_);
    FillURLCacheLocked();
    // An index at or past the end throws std::out_of_range.
    return urlCache_.at(index);
}

void DevicePort::Read(uint64_t address, void* pBuffer, size_t* piSize) {
    device_.DeviceRead(address, pBuffer, piSize);
}

void DevicePort::Write(uint64_t address, const void* pBuffer, size_t* piSize, AfterWrite&) {
    // Refused before the device is touched; a read has no such check here.
    if (!IsWritable()) {
        throw ETLAccessDenied(formatString("No write access to device %s(current access %s)",
                                           device_.GetID().c_str(),
                                           deviceAccessStatusName(device_.GetAccessStatus())));
    }
    device_.DeviceWrite(address, pBuffer, piSize);
}

uint8_t* DevicePort::GetRegisterWindow(uint64_t, uint32_t*, uint64_t*, uint64_t*) {
    // The output arguments stay unwritten, so a caller must test the pointer first.
    return nullptr;
}

void DevicePort::ClearURLCache() {
    std::lock_guard<std::mutex> guard(urlLock_);
    urlCache_.clear();
}

bool DevicePort::IsDeviceOpen() {
    return device_.IsOpen();
}

}  // namespace kz
