/*
 * Walks the table once, binding each member by its first name and trying the second only when that
 * fails.
 */
#include "tools/common/FeatureBinding.h"

namespace kzKESTO::acquire {

void bindFeatures(const ComponentLocatorBase& locator, std::initializer_list<FeatureRow> rows) {
    for (const FeatureRow& row : rows) {
        if (!locator.bindComponent(*row.member, row.name) && row.secondName)
            locator.bindComponent(*row.member, row.secondName);
    }
}

}  // namespace kzKESTO::acquire
