#pragma once

#include <cstdint>

#include "foundation/Component.h"

namespace kz {

// For its lifetime attribute 26 of the component is 1; the destructor writes the restore value back and
// never raises (a failure of the store is then lost).
class ComponentAttributeScope {
public:
    ComponentAttributeScope(const Component& component, int32_t restoreValue);
    ~ComponentAttributeScope();
    ComponentAttributeScope(const ComponentAttributeScope&) = delete;
    ComponentAttributeScope& operator=(const ComponentAttributeScope&) = delete;

private:
    Component component_;
    int32_t restore_;
};

}  // namespace kz
