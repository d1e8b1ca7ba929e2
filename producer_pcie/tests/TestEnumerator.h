#pragma once

// Interfaces and an enumerator that the tests put in the producer through its test seam. The enumerator
// sets the system's bits as the PCIe enumerator does: the PCI entry of InterfaceType, the ignore selector
// on PCI with its implemented bit, and the PCI enable from the ignore data.

#include <memory>
#include <string>
#include <vector>

#include "producer_pcie/InterfaceEnumerator.h"
#include "producer_pcie/SystemModule.h"

class TestInterface : public kz::InterfaceModule {
public:
    explicit TestInterface(const std::string& id) { setInterfaceID(id); }
    std::string GetTLType() override { return "PCI"; }
    std::string GetDisplayName() override { return "Test interface " + GetID(); }
    // These interfaces hold no devices.
    bool UpdateDeviceList(uint32_t) override {
        RefreshDeviceInfo();
        return false;
    }
};

// Sets every interface's ignore state from the ignore data by its ID, as an enumerator does.
inline void applyIgnoreStates(const std::vector<std::unique_ptr<kz::InterfaceModule>>& interfaces,
                              const kz::IgnoreMap& data) {
    for (const auto& module : interfaces) {
        if (module) {
            const auto entry = data.find(module->GetID());
            module->setIgnoreState(entry == data.end() ? 0 : entry->second == "I" ? 1 : 2);
        }
    }
}

class TestEnumerator : public kz::InterfaceEnumerator {
public:
    static constexpr uint32_t pciTypeNumber = 10;

    explicit TestEnumerator(std::vector<std::string> ids)
        : InterfaceEnumerator("PCI", "the test series"), ids_(std::move(ids)) {}

    void ConfigureSystem(kz::RegisterImage& registers, kz::IgnoreMap& data) override {
        using namespace kz::systemreg;
        registers.setU32(implementedInterfaceType, registers.u32(implementedInterfaceType) | (1u << 3));
        registers.setU32(technologyToIgnoreSelector, pciTypeNumber);
        registers.setU32(implementedTechnologyToIgnore,
                         registers.u32(implementedTechnologyToIgnore) | (1u << pciTypeNumber));
        const auto entry = data.find("PCI");
        registers.setU32(technologyToIgnoreEnable + 4 * pciTypeNumber,
                         entry != data.end() && entry->second == "I");
    }

    bool UpdateInterfaceList(const kz::IgnoreMap& data) override {
        bool added = false;
        for (const std::string& id : ids_) {
            bool known = false;
            for (const auto& module : interfaces_) {
                known = known || (module && module->GetID() == id);
            }
            if (!known) {
                interfaces_.push_back(std::make_unique<TestInterface>(id));
                added = true;
            }
        }
        applyIgnoreStates(interfaces_, data);
        return added;
    }

private:
    std::vector<std::string> ids_;
};

// Makes the producer's enumerator list one Enumerator over these IDs while it lives.
template <class Enumerator>
class ScopedEnumerator {
public:
    explicit ScopedEnumerator(std::vector<std::string> ids) {
        kz::setInterfaceEnumeratorFactoryForTest([ids] {
            kz::InterfaceEnumeratorList list;
            list.push_back(std::make_unique<Enumerator>(ids));
            return list;
        });
    }
    ScopedEnumerator(const ScopedEnumerator&) = delete;
    ScopedEnumerator& operator=(const ScopedEnumerator&) = delete;
    ~ScopedEnumerator() { kz::setInterfaceEnumeratorFactoryForTest({}); }
};

using TestEnumerators = ScopedEnumerator<TestEnumerator>;
