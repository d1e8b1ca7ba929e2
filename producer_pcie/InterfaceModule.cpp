#include "producer_pcie/InterfaceModule.h"

#include "foundation/StringHelpers.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/LiveObjects.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {
constexpr char interfaceModuleClass[] = "InterfaceModule";
}

InterfaceModule::InterfaceModule()
    : TransportLayerLibInternalPort(portTypeInterface, nullptr, PortKind::interface),
      registers_(readWriteSize, readOnlySize, implementedSize) {
    registers_.setU32(deviceUpdateListOffset, commandIdle);
    liveObjectCreated(interfaceModuleClass);
}

InterfaceModule::~InterfaceModule() {
    liveObjectDeleted(interfaceModuleClass);
}

uint8_t* InterfaceModule::GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                                            uint64_t* offset) {
    return registers_.window(address, writable, size, offset);
}

std::string InterfaceModule::GetInfoString(int32_t cmd) {
    switch (cmd) {
        case INTERFACE_INFO_ID:
            return GetID();
        case INTERFACE_INFO_DISPLAYNAME:
            return GetDisplayName();
        case INTERFACE_INFO_TLTYPE:
            return GetTLType();
        default:
            throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in value section",
                                                   cmd, interfaceInfoCmdName(cmd)));
    }
}

void InterfaceModule::GetInfoValue(int32_t cmd, void* pBuffer, size_t* piSize) {
    CopyOutString(GetInfoString(cmd), pBuffer, piSize);
}

INFO_DATATYPE InterfaceModule::GetInfoType(int32_t cmd) {
    switch (cmd) {
        case INTERFACE_INFO_ID:
        case INTERFACE_INFO_DISPLAYNAME:
        case INTERFACE_INFO_TLTYPE:
            return INFO_DATATYPE_STRING;
        default:
            throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in type section",
                                                   cmd, interfaceInfoCmdName(cmd)));
    }
}

void InterfaceModule::FillSystemRegisters(RegisterImage&) {}

void InterfaceModule::GetInfo(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    CheckInfoPointers(piType, piSize);
    *piType = GetInfoType(cmd);
    GetInfoValue(cmd, pBuffer, piSize);
}

std::string InterfaceModule::GetID() const {
    return registers_.text(readWriteSize + interfaceIDOffset, textRegisterSize);
}

void InterfaceModule::setInterfaceID(const std::string& id) {
    registers_.setText(readWriteSize + interfaceIDOffset, textRegisterSize, id);
}

void InterfaceModule::Open() {
    if (openCount_ != 0) {
        ++openCount_;
        return;
    }
    registers_.setText(readWriteSize + interfaceDisplayNameOffset, textRegisterSize,
                       GetInfoString(INTERFACE_INFO_DISPLAYNAME));
    OnFirstOpen();
    openCount_ = 1;
}

void InterfaceModule::OnFirstOpen() {}

}  // namespace kz
