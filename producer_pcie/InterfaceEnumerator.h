#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "producer_pcie/InterfaceModule.h"

// The finder of the interfaces of one transport-layer type. Owned by the system module; runs under the
// process lock.
namespace kz {

// Ignored-interfaces data: interface ID or type text -> "I" (ignore) or "U" (unignore), byte-wise order.
using IgnoreMap = std::map<std::string, std::string>;

class InterfaceEnumerator {
public:
    InterfaceEnumerator(std::string tlType, std::string description);
    InterfaceEnumerator(const InterfaceEnumerator&) = delete;
    InterfaceEnumerator& operator=(const InterfaceEnumerator&) = delete;
    virtual ~InterfaceEnumerator();

    virtual std::string GetTLType() { return tlType_; }
    const std::string& description() const { return description_; }
    // Adds the type's bits to the system registers and reads the type's ignore entry.
    virtual void ConfigureSystem(RegisterImage& systemRegisters, IgnoreMap& data);
    // Takes each interface's guard exclusively, then deletes it; the list keeps its length.
    virtual void CloseInterfaces(RegisterImage& systemRegisters);
    virtual void RefreshSystem(RegisterImage& systemRegisters);
    // Appends newly found interfaces, sets every interface's ignore state; true when one was added.
    virtual bool UpdateInterfaceList(const IgnoreMap& data) = 0;

    // Null entries are interfaces already closed.
    const std::vector<std::unique_ptr<InterfaceModule>>& interfaces() const { return interfaces_; }

protected:
    std::vector<std::unique_ptr<InterfaceModule>> interfaces_;

private:
    std::string tlType_;
    std::string description_;
};

using InterfaceEnumeratorList = std::vector<std::unique_ptr<InterfaceEnumerator>>;

// The producer's enumerators: the PCIe one.
InterfaceEnumeratorList CreateInterfaceEnumerators();

// Test seam of the static library (never exported): a factory that CreateInterfaceEnumerators uses
// instead while it is set. An empty function restores the producer's own list.
void setInterfaceEnumeratorFactoryForTest(std::function<InterfaceEnumeratorList()> factory);

}  // namespace kz
