#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "producer_pcie/DescriptionTable.h"
#include "producer_pcie/PortRegistry.h"
#include "producer_pcie/SingleWriteMultipleReadAccess.h"

// The chain of every GenTL port object: IAbstractPort > LockableProducerModule > TransportLayerBasePort >
// TransportLayerLibInternalPort. A port's reads and writes run under its module guard held shared and
// without the process lock; everything else about a port runs under the process lock.
namespace kz {

// Port types, also the index into the description table.
enum PortType : uint32_t {
    portTypeSystem = 0,
    portTypeInterface = 1,
    portTypeDevice = 2,
    portTypeDataStream = 3,
    portTypeBuffer = 4,
};

// Port address windows of a register image.
constexpr uint64_t readWriteWindowBase = 0x01000000;
constexpr uint64_t readOnlyWindowBase = 0x02000000;
constexpr uint64_t implementedWindowBase = 0x80000000;

constexpr const char* makerName = "HOLVENT";

class IAbstractPort {
public:
    virtual ~IAbstractPort() = default;
};

class LockableProducerModule : public IAbstractPort {
public:
    CSingleWriteMultipleReadAccess& moduleLock() { return moduleLock_; }

private:
    CSingleWriteMultipleReadAccess moduleLock_;
};

// What a write leaves for its after-write work, which the caller runs under the process lock after it
// has left the module guard.
struct AfterWrite {
    bool due = false;
    uint64_t address = 0;
    uint64_t length = 0;
};

class TransportLayerBasePort : public LockableProducerModule {
public:
    TransportLayerBasePort(uint32_t portType, TransportLayerBasePort* parent, PortKind kind);
    TransportLayerBasePort(const TransportLayerBasePort&) = delete;
    TransportLayerBasePort& operator=(const TransportLayerBasePort&) = delete;
    ~TransportLayerBasePort() override;

    virtual bool IsReadable() = 0;
    virtual bool IsWritable() = 0;
    virtual std::string GetModuleType() = 0;
    virtual std::string GetPortID() = 0;
    virtual std::string GetPortName() = 0;
    virtual std::string GetTLType() = 0;
    virtual void GetURLs(void* pBuffer, size_t* piSize) = 0;
    virtual uint32_t GetNumURLs() = 0;
    virtual DescriptionEntry GetURLInfo(uint32_t index) = 0;
    virtual bool IsBigEndian() = 0;
    virtual bool IsAvailable() = 0;
    virtual bool IsImplemented() = 0;
    virtual void Read(uint64_t address, void* pBuffer, size_t* piSize) = 0;
    // Writes without the after-write work, which it leaves in after.
    virtual void Write(uint64_t address, const void* pBuffer, size_t* piSize, AfterWrite& after) = 0;
    virtual uint8_t* GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                                       uint64_t* offset) = 0;
    // After-write work; called with the process lock held and the module guard free.
    virtual void OnRegisterWrite(uint64_t address, uint64_t length);
    virtual void OnParentSet(TransportLayerBasePort* parent);

    uint32_t portType() const { return portType_; }
    TransportLayerBasePort* parent() const { return parent_; }
    void setParent(TransportLayerBasePort* parent);
    uint64_t serial() const { return serial_; }
    // The handle a consumer gets.
    void* handle() { return static_cast<TransportLayerBasePort*>(this); }

private:
    uint32_t portType_;
    TransportLayerBasePort* parent_;  // not owned
    uint64_t serial_;
};

// A zero-filled register image laid out as [read-write][read-only][implemented words].
class RegisterImage {
public:
    RegisterImage(size_t readWrite, size_t readOnly, size_t implemented);

    uint8_t* window(uint64_t address, uint32_t* writable, uint64_t* size, uint64_t* offset);
    uint8_t* bytes() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    // Image offsets of the windows.
    size_t readOnlyStart() const { return readWrite_; }
    size_t implementedStart() const { return readWrite_ + readOnly_; }

    uint32_t u32(size_t imageOffset) const;
    void setU32(size_t imageOffset, uint32_t value);
    std::string text(size_t imageOffset, size_t size) const;
    void setText(size_t imageOffset, size_t size, const std::string& text);

private:
    size_t readWrite_;
    size_t readOnly_;
    size_t implemented_;
    std::vector<uint8_t> bytes_;
};

// Default port operations for the modules whose registers and description the producer holds.
class TransportLayerLibInternalPort : public TransportLayerBasePort {
public:
    using TransportLayerBasePort::TransportLayerBasePort;

    bool IsReadable() override { return true; }
    bool IsWritable() override { return true; }
    void GetURLs(void* pBuffer, size_t* piSize) override;
    uint32_t GetNumURLs() override;
    DescriptionEntry GetURLInfo(uint32_t index) override;
    bool IsBigEndian() override { return false; }
    bool IsAvailable() override { return true; }
    bool IsImplemented() override { return true; }
    void Read(uint64_t address, void* pBuffer, size_t* piSize) override;
    void Write(uint64_t address, const void* pBuffer, size_t* piSize, AfterWrite& after) override;

protected:
    void ReadDescription(uint64_t address, void* pBuffer, size_t* piSize);
};

// The description entries of a port type; refuses a type outside 0 to 4.
const std::vector<DescriptionEntry>& descriptionEntriesOf(uint32_t portType);

}  // namespace kz
