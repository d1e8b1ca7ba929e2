#include "firmware/core/SpiByteWise.h"

alt_llist spi_byte_wise_dev_list = FW_EMPTY_LIST(spi_byte_wise_dev_list);

namespace {
FpgaCoreDevice device0{{nullptr, nullptr}, "/dev/spi_byte_wise_0", 0x80000};
}  // namespace

std::int32_t spi_byte_wise_init(void) { return alt_dev_llist_insert(&device0, &spi_byte_wise_dev_list); }

FpgaCoreDevice* spi_byte_wise_open(const char* name) { return alt_find_dev(name, &spi_byte_wise_dev_list); }
