#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/InterfaceEnumerator.h"
#include "producer_pcie/TransportLayerPort.h"

// The GenTL system module: its registers, TL_INFO answers, interface list and ignored-interfaces data.
// Everything but its port reads and writes runs under the process lock, which also guards the interface
// list and the data.
namespace kz {

// Image offsets of the system registers.
namespace systemreg {
constexpr size_t readWriteSize = 68;
constexpr size_t readOnlySize = 1332;
constexpr size_t implementedSize = 20;

constexpr size_t dummyPacketSendEnable = 0;
constexpr size_t dummyPacketSendInterval = 4;
constexpr size_t technologyToIgnoreSelector = 8;
constexpr size_t technologyToIgnoreEnable = 12;  // + 4 * TL type number
constexpr uint32_t technologyCount = 11;
constexpr size_t interfaceUpdateList = 56;
constexpr size_t interfaceSelector = 60;
constexpr size_t deviceUpdateListBehaviour = 64;

constexpr size_t interfaceSelectorMax = 68;
constexpr size_t tlID = 72;
constexpr size_t tlIDSize = 64;
constexpr size_t tlVendorName = 136;
constexpr size_t tlVendorNameSize = 128;
constexpr size_t tlModelName = 264;
constexpr size_t tlModelNameSize = 192;
constexpr size_t tlVersion = 456;
constexpr size_t tlVersionSize = 32;
constexpr size_t tlFileName = 488;
constexpr size_t tlFileNameSize = 32;
constexpr size_t tlDisplayName = 520;
constexpr size_t tlDisplayNameSize = 32;
constexpr size_t tlPath = 552;
constexpr size_t tlPathSize = 256;
constexpr size_t tlType = 808;
constexpr size_t genTLVersionMajor = 812;
constexpr size_t genTLVersionMinor = 816;
constexpr size_t sfncVersionMajor = 820;
constexpr size_t sfncVersionMinor = 824;
constexpr size_t sfncVersionSubMinor = 828;
constexpr size_t interfaceID = 856;
constexpr size_t interfaceDisplayName = 1112;
constexpr size_t interfaceTextSize = 256;
constexpr size_t interfaceType = 1368;

constexpr size_t implementedWords = 1400;
constexpr size_t implementedInterfaceType = implementedWords + 4;
constexpr size_t implementedTechnologyToIgnore = implementedWords + 12;

constexpr uint32_t commandIdle = 0xFFFFFFFF;

// Port addresses of the read-write registers that the after-write work tells apart.
constexpr uint64_t enableAddress = 0x0100000C;
constexpr uint64_t interfaceUpdateListAddress = 0x01000038;
constexpr uint64_t deviceUpdateListBehaviourAddress = 0x01000040;
constexpr uint64_t readWriteEndAddress = 0x01000044;
}  // namespace systemreg

constexpr const char* producerFileName = "streamgate.PCIe.cti";
constexpr const char* producerName = "streamgate.PCIe";
constexpr const char* ignoredInterfacesFileName = "ignoredInterfaces.pcie.txt";

class SystemModule : public TransportLayerLibInternalPort {
public:
    explicit SystemModule(InterfaceEnumeratorList enumerators);
    ~SystemModule() override;

    std::string GetModuleType() override { return "TLSystem"; }
    std::string GetPortID() override;
    std::string GetPortName() override { return "TLPort"; }
    std::string GetTLType() override { return "Mixed"; }
    uint8_t* GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                               uint64_t* offset) override;
    void OnRegisterWrite(uint64_t address, uint64_t length) override;

    void GetInfo(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    void SetParam(int32_t cmd, INFO_DATATYPE* piType, const void* pBuffer, size_t* piSize);
    bool IsSpecVersionAtLeast(uint32_t major, uint32_t minor) const;
    bool IsIgnored(const std::string& key) const;
    bool UpdateInterfaceList();
    void FileReadIgnoredInterfacesInfo();
    void FileWriteIgnoredInterfacesInfo();
    void RefreshRegisters();

    size_t interfaceCount() const { return interfaces_.size(); }
    InterfaceModule* interfaceAt(size_t index) const { return interfaces_.at(index); }
    InterfaceModule* findInterface(const std::string& id) const;

    bool legacyMode() const { return legacyMode_; }
    bool productionFeaturesUnlocked() const { return productionFeaturesUnlocked_; }
    const IgnoreMap& ignoredInterfacesData() const { return ignoreData_; }
    RegisterImage& registers() { return registers_; }

    static std::string ignoredInterfacesFilePath();

private:
    // withInterfaceKey false leaves the selected interface's entry as it is.
    void SyncIgnoreDataFromRegisters(bool withInterfaceKey);
    std::string selectedTechnologyKey() const;

    RegisterImage registers_;
    InterfaceEnumeratorList enumerators_;
    std::vector<InterfaceModule*> interfaces_;  // not owned: each enumerator owns its interfaces
    bool legacyMode_ = false;
    bool productionFeaturesUnlocked_ = false;
    IgnoreMap ignoreData_;
};

// The process's system module (null when none); process lock.
SystemModule* currentSystemModule();
// Refuses when one exists; else makes it the process's system module.
SystemModule* CreateSystemModule(InterfaceEnumeratorList enumerators);
// Takes its guard exclusively and deletes it; no-op when none.
void deleteSystemModule();

// The two producer-wide flags as TLIKZ_GCSetParam last recorded them in this library cycle: every system
// module starts with them. GCCloseLib clears them.
void recordProducerFlag(int32_t cmd, bool value);
void clearRecordedProducerFlags();

// Reads the file's text by the ignore file's rules into data (an existing key keeps its value); each
// line of invalid syntax goes to invalidLines as it stands after its leading blanks.
void parseIgnoredInterfacesText(const std::string& text, IgnoreMap& data,
                                std::vector<std::string>& invalidLines);

}  // namespace kz
