/*
 * Sets a component's FEAT_ATTR_MARK to 1 for the length of a scope, then writes the value the
 * caller supplied, not one read beforehand.
 */
#include "foundation/ComponentAttributeScope.h"

namespace kz {

namespace {
}  // namespace

ComponentAttributeScope::ComponentAttributeScope(const Component& component, int32_t restoreValue)
    : component_(component), restore_(restoreValue) {
    component_.writeInfo(FEAT_ATTR_MARK, FEAT_REC_INTEGER, 1);
}

// Calls the store directly and ignores the result, because an exception leaving a destructor would
// terminate the program.
ComponentAttributeScope::~ComponentAttributeScope() {
    FeatInfoRecord record{FEAT_REC_INTEGER, 0, restore_};
    FeatSetInfo(component_.handle(), FEAT_ATTR_MARK, &record, 1, FEAT_ACCESS_OWNER);
}

}  // namespace kz
