/*
 * Runs the start-up calls of the FPGA cores in a fixed order, keeps the lists in which a core is
 * found by name, and builds the FPGA info record on first request. The lists link the records
 * through their own first member, so they allocate and own nothing, and a record must outlive its
 * list. The register accessors hand their work to IoRead32 and IoWrite32.
 */
#include "firmware/core/FpgaCores.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "firmware/core/BoardVariant.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/FpgaInfo.h"
#include "firmware/core/Ieee1588Timer.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/SpiByteWise.h"
#include "firmware/core/SpiSimple.h"
#include "firmware/core/Statistics.h"
#include "firmware/core/StreamBrake.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/VideoStream.h"
#include "firmware/sensors/SensorController.h"

namespace {

constexpr std::uint32_t kIoInfoBytes = 28;
constexpr std::int32_t kIoMachineryBase = 0x60000;
constexpr std::int32_t kIoStreamConverterOffset = 0x400;

std::uint32_t lvdsMuxSetting = 0;
std::once_flag fpgaInfoBuilt;
alignas(4) std::uint8_t fpgaInfo[fw::fpgainfo::kRecordSize];  // written once under fpgaInfoBuilt
// Guards every core list: a create registers the cores while the timer thread of an earlier start-up
// looks them up.
std::mutex coreListsLock;

}  // namespace

std::int32_t alt_dev_llist_insert(FpgaCoreDevice* device, alt_llist* list) {
    // The list head must already point at itself, as FW_EMPTY_LIST sets it; a zeroed head would
    // make the walk below follow a null link.
    if (!device || !device->name || !list)
        return -1;
    const std::lock_guard<std::mutex> guard(coreListsLock);
    // A second start-up registers the records again: one already in the list stays where it is.
    for (alt_llist* entry = list->next; entry != list; entry = entry->next) {
        // Compares addresses, not names: two records with the same name can both be listed, and
        // the one inserted later is found first because inserts go to the front.
        if (entry == &device->llist)
            return 0;
    }
    // The new record gets its links first, and the old first entry is changed while list->next
    // still leads to it. In an empty list that entry is the head itself, so both of its links end
    // up at the record.
    device->llist.previous = list;
    device->llist.next = list->next;
    list->next->previous = &device->llist;
    list->next = &device->llist;
    return 0;
}

FpgaCoreDevice* alt_find_dev(const char* name, alt_llist* list) {
    if (!name || !list)
        return nullptr;
    const std::lock_guard<std::mutex> guard(coreListsLock);
    // Counts the terminating zero, so "spi" does not match a core named "spi_2".
    const std::size_t length = std::strlen(name) + 1;
    for (alt_llist* entry = list->next; entry != list; entry = entry->next) {
        // Valid because llist is the first member of FpgaCoreDevice; it must stay there.
        auto* device = reinterpret_cast<FpgaCoreDevice*>(entry);
        if (std::memcmp(device->name, name, length) == 0)
            return device;
    }
    return nullptr;
}

void alt_sys_init(void) {
    spi_byte_wise_init();
    Iopg_Init();
    sctrl_multi_init(&fw::sensorController());
    vs_video_packer_init();
    vs_statistic_init();
    video_stream_debayer_init();
    video_stream_whitebalance_init();
    spi_simple_init();
    IeeeTim_Init();
    IoWrite32(0, 0, 0);  // the FPGA's bus wants one write before the limiter is set up
    stream_adjustable_brake_init();
}

const std::int8_t* get_fpga_info(void) {
    // Threads that call during the first build wait for it, and later calls return the same bytes,
    // so product options that change afterwards do not show.
    std::call_once(fpgaInfoBuilt, [] {
        const SensorCtrlDevice& sensor = fw::sensorControllerRecord();
        fw::fpgainfo::build(fpgaInfo, GetProductOptions(), sensor.generics[fw::sctrl::kProductRecordByte]);
        // build writes no byte beyond offset 48, so it leaves this word at offset 52 alone; bytes
        // 49 to 51 keep their initial zeros.
        std::memcpy(fpgaInfo + fw::fpgainfo::kIdentifierOffset, &fw::VARIANT_FPGA_IDENTIFIER, 4);
    });
    return reinterpret_cast<const std::int8_t*>(fpgaInfo);
}

std::int32_t fpga_description_insert_info(std::int8_t* record) {
    if (record)
        fw::fpgainfo::insertDescription(reinterpret_cast<std::uint8_t*>(record));
    return 0;
}

std::uint32_t fpga_get_byte_length_of_io_info(void) {
    return kIoInfoBytes;
}

std::uint32_t fpga_get_byte_length_of_userdata(void) {
    std::vector<std::int32_t> lengths;
    void* element = nullptr;
    // Indices run from 0 until the first refusal. Elements of length 4 and 8 give 10 + 5 + 9 = 24
    // bytes.
    for (std::int32_t i = 0; SensorCtrlGetUserDataElement(i, &element) == 0; ++i)
        lengths.push_back(static_cast<const SensorCtrlUserDataElement*>(element)->length);
    return fw::fpgainfo::userDataByteLength(lengths);
}

std::int32_t fpga_reg_read(std::uint32_t offset, std::uint32_t* value) {
    // A failed read arrives here as 0 and the function still returns 0, so the return code says
    // nothing about the transfer.
    const std::uint32_t v = IoRead32(static_cast<std::int32_t>(offset), 0);
    if (value)
        *value = v;
    return 0;
}

std::int32_t fpga_reg_write(std::uint32_t offset, std::uint32_t value) {
    IoWrite32(static_cast<std::int32_t>(offset), 0, value);
    return 0;
}

std::uint32_t iostream_converter_read(std::uint32_t offset) {
    // Offset 0x10 reaches the register at 0x60000 + 0x400 + 0x10 = 0x60410.
    return IoRead32(kIoMachineryBase, static_cast<std::int32_t>(offset) + kIoStreamConverterOffset);
}

std::int32_t iostream_converter_write(std::uint32_t offset, std::uint32_t value) {
    IoWrite32(kIoMachineryBase, static_cast<std::int32_t>(offset) + kIoStreamConverterOffset, value);
    return 0;
}

void lvdsmux_init(std::uint32_t value) {
    // Relaxed order is enough, as no other data is published along with this value.
    __atomic_store_n(&lvdsMuxSetting, value, __ATOMIC_RELAXED);
}
std::int32_t lvdsmux_read(void) {
    return 0;
}
std::int32_t lvdsmux_write(void) {
    return 0;
}

void fpgaSleep_ms(std::uint32_t ms) {
    osSleep(ms);
}

std::int32_t dyn_pll_read(void) {
    return -1;
}
std::int32_t dyn_pll_read2(void) {
    return -1;
}
std::int32_t dyn_pll_write(void) {
    return -1;
}
std::int32_t dyn_pll_write2(void) {
    return -1;
}
std::int32_t setVideoStreamGenerator(void) {
    return -1;
}
std::int32_t setVideoStreamGeneratorDim(void) {
    return 0;
}
