#include "firmware/core/IoProgGen.h"

alt_llist io_machinery_dev_list = FW_EMPTY_LIST(io_machinery_dev_list);

namespace {
FpgaCoreDevice device0{{nullptr, nullptr}, "/dev/io_machinery_0", 0x60000};
}  // namespace

std::int32_t Iopg_Init(void) { return alt_dev_llist_insert(&device0, &io_machinery_dev_list); }

FpgaCoreDevice* Iopg_Open(const char* name) { return alt_find_dev(name, &io_machinery_dev_list); }

std::int32_t Iopg_ComparatorGetCmpValue(void) { return 0; }
std::int32_t Iopg_ConfigureAndOr_SetAndTerm(void) { return 0; }
std::int32_t Iopg_ConfigureAndOr_SetOrTerm(void) { return 0; }
std::int32_t ipguGetTsComparatorsAvailable(void) { return 0; }
void Iopg_ComparatorSetCtrl(void) {}
void Iopg_ComparatorSetMode(void) {}
void Iopg_ComparatorSetTimestamp(void) {}
void Iopg_ComparatorSetTsIncrement(void) {}
void Iopg_ComparatorSetTsOffset(void) {}
void Iopg_ComparatorUpdateCyclicPeriod(void) {}
