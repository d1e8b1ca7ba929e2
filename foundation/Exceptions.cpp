#include "foundation/Exceptions.h"

namespace kz {

// Out of line so that the family's type information has one home.
Ekz::~Ekz() = default;

}  // namespace kz
