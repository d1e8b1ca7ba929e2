#include "firmware/core/Ieee1588Timer.h"

alt_llist ieee_timer_dev_list = FW_EMPTY_LIST(ieee_timer_dev_list);

namespace {
FpgaCoreDevice device0{{nullptr, nullptr}, "/dev/ieee1588_timer_0", 0x70000};
}  // namespace

std::int32_t IeeeTim_Init(void) { return alt_dev_llist_insert(&device0, &ieee_timer_dev_list); }

FpgaCoreDevice* IeeeTim_Open(const char* name) { return alt_find_dev(name, &ieee_timer_dev_list); }

alt_llist systemswitches_dev_list = FW_EMPTY_LIST(systemswitches_dev_list);

// This FPGA build has no system switches: nothing is registered, so the open finds nothing.
std::int32_t SYSSW_Init(void) { return 0; }
FpgaCoreDevice* SYSSW_Open(const char* name) { return alt_find_dev(name, &systemswitches_dev_list); }
