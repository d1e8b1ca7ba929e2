/*
 * Supplies the one process-wide hook object, built on first use.
 */
#include "producer_pcie/PortAccessHooks.h"

namespace kz {

PortAccessHooks& portAccessHooks() {
    static PortAccessHooks hooks;
    return hooks;
}

}  // namespace kz
