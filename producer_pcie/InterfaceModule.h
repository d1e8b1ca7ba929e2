#pragma once

#include <cstdint>
#include <string>

#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/TransportLayerPort.h"

// The generic GenTL interface module, as far as the system module uses it: its identity, its info
// queries, its open count and its ignore state. The bus-specific subclass supplies the rest. Runs under
// the process lock, except its port reads and writes (module guard, shared).
namespace kz {

class InterfaceModule : public TransportLayerLibInternalPort {
public:
    // Register image sizes.
    static constexpr size_t readWriteSize = 376;
    static constexpr size_t readOnlySize = 1180;
    static constexpr size_t implementedSize = 12;
    // Offsets within the windows.
    static constexpr size_t deviceUpdateListOffset = 0x118;
    static constexpr size_t interfaceIDOffset = 0x010;
    static constexpr size_t interfaceDisplayNameOffset = 0x110;
    static constexpr size_t textRegisterSize = 256;
    static constexpr uint32_t commandIdle = 0xFFFFFFFF;

    // Ignore states.
    static constexpr uint32_t ignoreStateNone = 0;
    static constexpr uint32_t ignoreStateIgnore = 1;
    static constexpr uint32_t ignoreStateUnignore = 2;

    InterfaceModule();
    ~InterfaceModule() override;

    std::string GetModuleType() override { return "TLInterface"; }
    std::string GetPortName() override { return "InterfacePort"; }
    std::string GetPortID() override { return GetID(); }
    uint8_t* GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                               uint64_t* offset) override;

    virtual std::string GetDisplayName() = 0;
    virtual std::string GetInfoString(int32_t cmd);
    virtual void GetInfoValue(int32_t cmd, void* pBuffer, size_t* piSize);
    virtual INFO_DATATYPE GetInfoType(int32_t cmd);
    // Lets the selected interface fill its part of the system registers.
    virtual void FillSystemRegisters(RegisterImage& systemRegisters);

    void GetInfo(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    std::string GetID() const;
    void Open();
    uint32_t openCount() const { return openCount_; }
    uint32_t ignoreState() const { return ignoreState_; }
    void setIgnoreState(uint32_t state) { ignoreState_ = state; }

protected:
    RegisterImage& registers() { return registers_; }
    void setInterfaceID(const std::string& id);
    virtual void OnFirstOpen();

private:
    uint32_t openCount_ = 0;
    RegisterImage registers_;
    uint32_t ignoreState_ = ignoreStateNone;
};

}  // namespace kz
