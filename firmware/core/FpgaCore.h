#pragma once

// The device model of the FPGA's IP cores: every core instance is a static record with its device name and
// register base, registered at start-up in its core type's list and found again by name. Records and lists
// are built during the single-threaded start-up and only read afterwards.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// A circular doubly linked list; a head whose links point at itself is empty.
struct alt_llist {
    alt_llist* next;
    alt_llist* previous;
};

// Head of every core's record; the core's own fields follow it.
struct FpgaCoreDevice {
    alt_llist llist;
    const char* name;  // compared including its terminating zero
    std::uint32_t base;
};

inline constexpr std::uint32_t kCoreAbsent = 0xFFFFFFFF;  // the FPGA build lacks the core: no register writes

#define FW_EMPTY_LIST(list) {&(list), &(list)}

KZ_FW_API std::int32_t alt_dev_llist_insert(FpgaCoreDevice* device, alt_llist* list);
KZ_FW_API FpgaCoreDevice* alt_find_dev(const char* name, alt_llist* list);
KZ_FW_API void alt_sys_init(void);
