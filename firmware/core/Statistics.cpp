#include "firmware/core/Statistics.h"
#include "firmware/core/OsLayer.h"

#include "firmware/core/InterruptThread.h"

alt_llist vs_statistic_dev_list = FW_EMPTY_LIST(vs_statistic_dev_list);

namespace {
FpgaCoreDevice device0{{nullptr, nullptr}, "/dev/vs_statistic_0", 0xA0000};
}  // namespace

std::int32_t vs_statistic_init(void) {
    return alt_dev_llist_insert(&device0, &vs_statistic_dev_list);
}

FpgaCoreDevice* vs_statistic_open(const char* name) {
    return alt_find_dev(name, &vs_statistic_dev_list);
}

namespace {
void statisticInterrupt(void*, std::int32_t) {}
}  // namespace

void InitStatistics(void) {}
std::int32_t RegisterStatisticsIRHandler(void) {
    osRegisterIRQCallBack(2, nullptr, statisticInterrupt, 0, 0, 0);
    return 0;
}
OsThreadRecord* CreateStatisticThread(void) {
    return nullptr;
}
void DestroyStatisticThread(void) {}

namespace {
std::int32_t allWhite = 0;
}  // namespace

void setAllWhite(std::int32_t on) {
    __atomic_store_n(&allWhite, on, __ATOMIC_RELAXED);
    FW_DBG(fw::dbg::kInfo, "%s(%d)\n", "setAllWhite", static_cast<int>(on));
}
