#include "firmware/core/StreamBrake.h"

alt_llist stream_adjustable_brake_dev_list = FW_EMPTY_LIST(stream_adjustable_brake_dev_list);

namespace {
FpgaCoreDevice device0{{nullptr, nullptr}, "/dev/stream_adjustable_brake_0", 0x40000};
}  // namespace

std::int32_t stream_adjustable_brake_init(void) { return alt_dev_llist_insert(&device0, &stream_adjustable_brake_dev_list); }

FpgaCoreDevice* stream_adjustable_brake_open(const char* name) { return alt_find_dev(name, &stream_adjustable_brake_dev_list); }
