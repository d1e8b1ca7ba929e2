/*
 * Holds the common part of the interface finders and the function that makes the list of them;
 * finding interfaces is left to the derived classes.
 */
#include "producer_pcie/InterfaceEnumerator.h"

#include <utility>

#include "producer_pcie/InterfaceModulePCIE.h"

namespace kz {

namespace {

// A local static is constructed on first use, so the order in which static objects are initialised
// does not matter.
std::function<InterfaceEnumeratorList()>& testFactory() {
    static std::function<InterfaceEnumeratorList()> factory;
    return factory;
}

}  // namespace

InterfaceEnumerator::InterfaceEnumerator(std::string tlType, std::string description)
    : tlType_(std::move(tlType)), description_(std::move(description)) {}

// Interfaces that CloseInterfaces has not deleted go with the list rather than leak.
InterfaceEnumerator::~InterfaceEnumerator() = default;

void InterfaceEnumerator::ConfigureSystem(RegisterImage&, IgnoreMap&) {}

// All guards are taken before the first interface is deleted, so port accesses in progress on any
// of them end first. The null test lets a repeated call pass over entries already closed.
void InterfaceEnumerator::CloseInterfaces(RegisterImage&) {
    for (std::unique_ptr<InterfaceModule>& module : interfaces_) {
        if (module) {
            module->moduleLock().lockExclusive();
        }
    }
    for (std::unique_ptr<InterfaceModule>& module : interfaces_) {
        module.reset();
    }
}

void InterfaceEnumerator::RefreshSystem(RegisterImage&) {}

InterfaceEnumeratorList CreateInterfaceEnumerators() {
    if (testFactory()) {
        return testFactory()();
    }
    InterfaceEnumeratorList list;
    list.push_back(std::make_unique<InterfaceEnumeratorPCIE>());
    return list;
}

void setInterfaceEnumeratorFactoryForTest(std::function<InterfaceEnumeratorList()> factory) {
    testFactory() = std::move(factory);
}

}  // namespace kz
