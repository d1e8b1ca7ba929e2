#pragma once
// Binding of a fixed set of feature members from one table: each member is looked up by name below a
// locator's search base, in table order.
#include <initializer_list>

#include "tools/common/Component.h"

namespace kzKESTO::acquire {

struct FeatureRow {
    ComponentAccess* member;
    const char* name;
    // Looked up when the first name finds nothing valid; its handle is kept whatever it is. Null: none.
    const char* secondName;
};

// A missing feature leaves its member at the invalid handle; only a failing search raises.
void bindFeatures(const ComponentLocatorBase& locator, std::initializer_list<FeatureRow> rows);

}  // namespace kzKESTO::acquire
