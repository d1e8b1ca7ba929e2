#include "firmware/core/SpiSimple.h"

alt_llist spi_simple_dev_list = FW_EMPTY_LIST(spi_simple_dev_list);

namespace {
FpgaCoreDevice device0{{nullptr, nullptr}, "/dev/spi_simple_0", 0x10000};
}  // namespace

std::int32_t spi_simple_init(void) { return alt_dev_llist_insert(&device0, &spi_simple_dev_list); }

FpgaCoreDevice* spi_simple_open(const char* name) { return alt_find_dev(name, &spi_simple_dev_list); }
