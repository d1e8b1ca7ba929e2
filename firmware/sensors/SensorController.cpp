/*
 * Builds the control packets held in a sensor controller core's register space and sets its frame
 * period and dynamic registers. The state sits in a SensorCtrlDevice record: sctrl_multi_init
 * lists it and resets the core, then sensor_handle_init finds it by name and installs the word
 * writer that the packet code depends on. The dimension, symbol and IO setters only store values,
 * and sctrl_multi_init_ctrl_ram writes the whole packet area from them. That build also notes
 * where the user packets and the frame size landed, so sctrl_multi_update_chunk and
 * sctrl_multi_dyn_set_dimensions can later change them in place.
 */
#include "firmware/sensors/SensorController.h"

#include <algorithm>
#include "firmware/core/BoardVariant.h"

#include "firmware/core/FpgaAccess.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/SpiSimple.h"
#include "firmware/sensors/SensorServices.h"

alt_llist sensor_ctrl_multi_dev_list = FW_EMPTY_LIST(sensor_ctrl_multi_dev_list);

namespace {

// The generics of this FPGA build; the pixels per beat and the lanes are the board variant's.
SensorCtrlDevice& record() {
    // Built on the first call, so code that runs during static initialisation can already use it.
    // Both public accessors return this one instance.
    static SensorCtrlDevice device = [] {
        SensorCtrlDevice d{};
        d.head = FpgaCoreDevice{{nullptr, nullptr}, "/dev/sensor_ctrl_2_0", 0x20000};
        const std::uint8_t generics[20] = {1,  16, 8,  0,  0,   1, 0, 0, 24, 4,
                                           12, 0,  64, 89, 115, 7, 1, 1, 1,  12};
        for (int i = 0; i < 20; ++i)
            d.generics[i] = generics[i];
        // These two assignments must follow the copy loop, which would otherwise put the table's
        // values back.
        d.generics[fw::sctrl::kPixelsPerBeat] = fw::VARIANT_SENSOR_PIXELS_PER_CLOCK;
        d.generics[fw::sctrl::kConnectedLanes] = fw::VARIANT_SENSOR_LANES;
        d.symbolsPerBeat = fw::VARIANT_SENSOR_SYMBOLS_PER_BEAT;
        d.efrtCounterBits = 28;
        d.efrtRounds = 10;
        d.further[0] = 200;
        d.further[1] = 1;
        return d;
    }();
    return device;
}

}  // namespace

const SensorCtrlDevice& fw::sensorControllerRecord() {
    return record();
}
SensorCtrlDevice& fw::sensorController() {
    return record();
}

namespace {

namespace sc = fw::sctrl;

constexpr const char* kControllerNames[] = {"/dev/sensor_ctrl_2_0", "/dev/sensor_ctrl_multi_0",
                                            "/dev/pipeline_0_sensor_ctrl_multi_0"};
constexpr std::uint32_t kSequencePacketIndexAtBuild = 480;
// Each data entry of a packet takes a whole word, so this is also the size of the word buffer in
// sctrl_multi_write_ctrl_packet. An element's length has to stay within it.
constexpr std::uint32_t kMaxPacketBytes = 255;
SpiSimpleDevice* sensorSpi = nullptr;

std::int32_t baseOf(const SensorCtrlDevice* device) {
    return static_cast<std::int32_t>(device->head.base);
}
void writeWord(SensorCtrlDevice* device, std::uint32_t index, std::uint32_t value) {
    device->writeFunction(device->head.base, index, value);
}
std::uint32_t pixelsPerBeat(const SensorCtrlDevice* device) {
    return device->generics[sc::kPixelsPerBeat];
}
// A line's length in whole beats, the last one partly filled where the width is no multiple of a beat: the
// IMX width steps (4 or 8 pixels) are finer than a beat, and a line cut to whole beats would lose its last
// pixels and shift every following row.
std::uint32_t lineBeats(const SensorCtrlDevice* device, std::uint32_t width) {
    // With 8 symbols per beat a width of 1004 gives 1011 / 8 = 126 beats, where plain division
    // would give 125. symbolsPerBeat must not be zero; both callers check it first.
    return (width + device->symbolsPerBeat - 1) / device->symbolsPerBeat;
}
// Four nibbles of `value`, most significant first, from word `index` on.
void writeNibbles(SensorCtrlDevice* device, std::uint32_t index, std::uint32_t value) {
    // 1080 is 0x0438 and goes out as 0, 4, 3, 8. Bits above the lowest 16 are dropped. index is a
    // local copy, so callers step past the four words themselves.
    for (int shift = 12; shift >= 0; shift -= 4)
        writeWord(device, index++, (value >> shift) & 0xF);
}
// The low, middle and high byte of the frame's beats, pixelsPerBeat words apart.
void writeFrameSize(SensorCtrlDevice* device, std::uint32_t index, std::uint32_t frameBeats) {
    // A frame of 1920 x 1080 at 4 pixels per beat arrives here as 518399, or 0x7E8FF, and is
    // written as 0xFF, 0xE8 and 0x07. The mark goes on the last of the three, and bits above the
    // lowest 24 are dropped.
    const std::uint32_t step = pixelsPerBeat(device);
    writeWord(device, index, frameBeats & 0xFF);
    writeWord(device, index + step, (frameBeats >> 8) & 0xFF);
    writeWord(device, index + 2 * step, ((frameBeats >> 16) & 0xFF) | sc::kPacketMark);
}

}  // namespace

// The word-index writer the sensor layer installs.
static void writeRegisterWord(std::uint32_t base, std::uint32_t index, std::uint32_t value) {
    IoWrite32(static_cast<std::int32_t>(base), static_cast<std::int32_t>(4 * index), value);
}

// Run this before sensor_handle_init: it puts the device on the list that is searched there, and
// it clears the writer and the user element count that are set up there. The registers are cleared
// even if the list insertion reports an error, which is passed back to the caller.
std::int32_t sctrl_multi_init(SensorCtrlDevice* device) {
    if (!device)
        return -1;
    const std::int32_t result = alt_dev_llist_insert(&device->head, &sensor_ctrl_multi_dev_list);
    device->userDataCount = 0;
    device->writeFunction = nullptr;
    for (std::uint32_t offset = 0; offset < 0x400; offset += 4)
        if (offset != sc::kUntouched)
            IoWrite32(baseOf(device), static_cast<std::int32_t>(offset), 0);
    // The reset bit is raised and dropped again after the clearing, so the control register ends
    // at 0.
    IoWrite32(baseOf(device), sc::kControl, sc::kControlReset);
    IoWrite32(baseOf(device), sc::kControl, 0);
    return result;
}

SensorCtrlDevice* sctrl_multi_open(const char* name) {
    // The list links the head member, so the cast holds only while head stays at the start of
    // SensorCtrlDevice.
    return reinterpret_cast<SensorCtrlDevice*>(alt_find_dev(name, &sensor_ctrl_multi_dev_list));
}

SensorCtrlDevice* sensor_handle_init(const char* name) {
    SensorCtrlDevice* device = sctrl_multi_open(name);
    if (device) {
        device->writeFunction = writeRegisterWord;
        SensorCtrlAllocateUserDataElements(device);
    }
    return device;
}

SensorCtrlDevice* g_pSensorCtrlDevice = nullptr;

// The LED poll on the timer thread reads the handle while a later create sets it again.
void allocateGlobalSensorControllerHandle(void) {
    SensorCtrlDevice* found = nullptr;
    // The first name that opens wins and the rest are not tried. If none opens, the handle is set
    // to null.
    for (const char* name : kControllerNames)
        if ((found = sensor_handle_init(name)))
            break;
    // The store comes after the writer and the user elements are set up. Its release order pairs
    // with the acquire load in switch_to_macro_writing, so a reader that sees the new pointer also
    // sees that setup.
    __atomic_store_n(&g_pSensorCtrlDevice, found, __ATOMIC_RELEASE);
}

void SCW_InitializeAndDisableHWDescriptor(void) {
    // The SPI handle is kept once opened, and a failed open is tried again on the next call.
    // Without it the sensor controller's writer is left as it was, too.
    if (!sensorSpi)
        sensorSpi = spi_simple_open("/dev/spi_simple_0");
    if (!sensorSpi)
        return;
    switch_to_macro_writing();
}

void switch_to_macro_writing(void) {
    if (sensorSpi)
        spi_simple_set_reg_write_functions(sensorSpi, writeRegisterWord, 0);
    // Mode 0 makes sctrl_multi_write_ctrl_packet send its data as one burst. The handle may still
    // be null here, which the setter ignores.
    sctrl_multi_set_reg_write_functions(__atomic_load_n(&g_pSensorCtrlDevice, __ATOMIC_ACQUIRE),
                                        writeRegisterWord, 0);
}

std::uint32_t dualctrlmachine_read(SensorCtrlDevice* device, std::uint32_t offset) {
    if (!device)
        return 0;
    return IoRead32(baseOf(device), static_cast<std::int32_t>(offset));
}

std::int32_t dualctrlmachine_write(SensorCtrlDevice* device, std::uint32_t offset, std::uint32_t value) {
    if (device)
        IoWrite32(baseOf(device), static_cast<std::int32_t>(offset), value);
    return 0;
}

void sctrl_multi_set_reg_write_functions(SensorCtrlDevice* device, SensorCtrlRegWrite function,
                                         std::uint8_t mode) {
    if (!device)
        return;
    device->writeFunction = function;
    device->writeMode = mode;
}

void sctrl_multi_reset_logic(SensorCtrlDevice* device) {
    if (!device)
        return;
    // The earlier control value is written back after the reset pulse, so the other control bits
    // survive it.
    const std::uint32_t control = IoRead32(baseOf(device), sc::kControl);
    IoWrite32(baseOf(device), sc::kControl, control | sc::kControlReset);
    IoWrite32(baseOf(device), sc::kControl, control);
}

std::int32_t sctrl_multi_hold_lvds_in_reset(SensorCtrlDevice* device, std::uint32_t value) {
    return dualctrlmachine_write(device, sc::kSensorIo, value);
}
std::int32_t set_SensCtrlMulti_LvdsReset(SensorCtrlDevice* device, std::uint32_t value) {
    return sctrl_multi_hold_lvds_in_reset(device, value);
}

std::uint32_t sctrl_multi_set_BlockscanAndLineToCut(SensorCtrlDevice* device, std::uint32_t blocks,
                                                    std::uint32_t lines) {
    if (!device || !device->writeFunction)
        return lines;
    // The block count is stored less one in the upper half and the lines in the lower: 4 blocks
    // and 10 lines give 0x0003000A. Counts of 0 and 1 both encode as 0.
    writeWord(device, sc::kBlockScan / 4, (blocks < 1 ? 0 : blocks - 1) << 16 | (lines & 0xFFFF));
    return 0;
}

void sctrl_multi_set_dim_for_ctrl_ram(SensorCtrlDevice* device, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t pixels) {
    if (!device)
        return;
    device->ramWidth = static_cast<std::uint16_t>(width);
    device->ramHeight = static_cast<std::uint16_t>(height);
    device->ramPixels = pixels;
}
void sctrl_multi_set_symbols_per_beat(SensorCtrlDevice* device, std::uint8_t symbols) {
    if (device)
        device->symbolsPerBeat = symbols;
}
void sctrl_multi_set_nr_of_ios(SensorCtrlDevice* device, std::uint16_t ios) {
    if (device)
        device->nrOfIos = ios;
}
void sctrl_multi_set_tapsorter(SensorCtrlDevice* device, std::uint16_t value) {
    // The value replaces the stored RAM width, which reaches the hardware as line beats at the
    // next sctrl_multi_init_ctrl_ram. Zero keeps the present width.
    if (device && value)
        device->ramWidth = value;
}
void set_SensCtrlMulti_tapsorter(SensorCtrlDevice* device, std::uint16_t value) {
    sctrl_multi_set_tapsorter(device, value);
}

void init_SensCtrlMulti_CtrlRam(SensorCtrlDevice* device, std::uint32_t width, std::uint32_t height,
                                std::uint32_t pixels) {
    if (!device)
        return;
    sctrl_multi_set_symbols_per_beat(device, fw::VARIANT_CTRL_SYMBOLS_PER_BEAT);
    // The extra one is for the IO packet's header word, which nrOfIos counts as well. All three
    // setters must run before the build, which reads what they store.
    sctrl_multi_set_nr_of_ios(device, static_cast<std::uint16_t>(fpga_get_byte_length_of_io_info() + 1));
    sctrl_multi_set_dim_for_ctrl_ram(device, width, height, pixels);
    sctrl_multi_init_ctrl_ram(device);
}

void sctrl_multi_init_ctrl_ram(SensorCtrlDevice* device) {
    if (!device || pixelsPerBeat(device) == 0 || !device->writeFunction || device->symbolsPerBeat == 0)
        return;
    const std::uint32_t control = IoRead32(baseOf(device), sc::kControl);
    // Bit 0x10 stays off while the packets are rewritten, and the saved control value is put back
    // as the last step.
    writeWord(device, sc::kControl, control & ~0x10u);
    const std::uint32_t beats = lineBeats(device, device->ramWidth);
    // The frame is counted in pixelsPerBeat and stored less one, whereas the line above is counted
    // in symbolsPerBeat. ramPixels must cover at least one beat, since the subtraction is
    // unsigned.
    const std::uint32_t frameBeats = device->ramPixels / pixelsPerBeat(device) - 1;
    for (std::uint32_t i = sc::kFirstPacket; i <= sc::kClearedEnd; ++i)
        writeWord(device, i, 0);
    writeWord(device, sc::kSequencePacketIndex / 4, kSequencePacketIndexAtBuild);

    std::uint32_t i = sc::kFirstPacket;
    // The packet is a header, four nibbles of line beats, four nibbles of height and a closing
    // mark. sctrl_multi_dyn_set_dimensions writes to these positions directly, so a change of
    // layout must be made there too.
    writeWord(device, i++, sc::kDimensionsPacket | sc::kPacketMark);
    writeNibbles(device, i, beats);
    writeNibbles(device, i + 4, device->ramHeight);
    i += 8;
    writeWord(device, i++, sc::kPacketMark);

    const std::uint32_t sequence = i;
    writeWord(device, i++, sc::kSequencePacket | sc::kPacketMark);
    // Replaces the build-time index written above with the place where the sequence header really
    // landed.
    writeWord(device, sc::kSequencePacketIndex / 4, sequence);
    // Writes 1 to 8 four times over.
    for (std::uint32_t n = 0; n < 32; ++n)
        writeWord(device, i++, n % 8 + 1);
    writeWord(device, i, sc::kPacketMark);
    writeWord(device, sc::kRamStart, i);
    ++i;

    writeWord(device, i, sc::kIoPacket | sc::kPacketMark);
    // With nrOfIos at 5 the header is at i, the mark at i + 4 and the next packet starts at i + 5.
    // The words between are not written here and keep the zeros from the clearing loop.
    if (device->nrOfIos > 0)
        writeWord(device, i + device->nrOfIos - 1, sc::kPacketMark);
    i += device->nrOfIos;

    for (std::uint32_t e = 0; e < device->userDataCount && device->userData; ++e) {
        SensorCtrlUserDataElement& element = device->userData[e];
        // Kept relative to kRamStart, as sctrl_multi_update_chunk adds that back. An element
        // without data takes no room, so the next one gets the same position.
        element.ramPosition = static_cast<std::uint16_t>(i - sc::kRamStart);
        i = sctrl_multi_write_ctrl_packet(device, &element, i);
    }
    writeWord(device, i, sc::kPacketMark);
    // Depends on the total length of the packets before it, so it is remembered for later size
    // changes.
    device->frameSizeIndex = static_cast<std::uint16_t>(i + pixelsPerBeat(device));
    writeFrameSize(device, device->frameSizeIndex, frameBeats);
    writeWord(device, sc::kControl, control);
}

// Writes one header word and then the data, with the mark on the last data word, and returns the
// index after the packet. A length of 3 at index 100 fills 100 to 103 and returns 104. An empty
// element returns index unchanged, and a missing device or writer gives 0xFFFFFFFF.
std::uint32_t sctrl_multi_write_ctrl_packet(SensorCtrlDevice* device, SensorCtrlUserDataElement* element,
                                            std::uint32_t index) {
    if (!device || !device->writeFunction)
        return 0xFFFFFFFF;
    if (!element || !element->data || element->length < 1)
        return index;
    writeWord(device, index, element->packetId | sc::kPacketMark);
    const std::uint32_t length = element->length;
    if (device->writeMode == 0) {
        std::uint32_t words[kMaxPacketBytes];
        for (std::uint32_t n = 0; n < length; ++n)
            words[n] = element->data[n];
        words[length - 1] |= sc::kPacketMark;
        // The burst takes a byte offset, hence the factor of 4, and goes past writeFunction, which
        // has carried only the header.
        IoBurstWrite32(device->head.base, 4 * (index + 1), words, length);
    } else {
        for (std::uint32_t n = 0; n < length; ++n)
            writeWord(device, index + 1 + n, element->data[n] | (n + 1 == length ? sc::kPacketMark : 0));
    }
    return index + 1 + length;
}

std::uint32_t sctrl_multi_update_chunk(SensorCtrlDevice* device, SensorCtrlUserDataElement* element) {
    // Before the first control-RAM build the element has no place yet: its packet would land on the RAM's
    // head words.
    if (!element || element->ramPosition < sc::kFirstPacket - sc::kRamStart)
        return 0xFFFFFFFF;
    // The packet is rewritten where the last build put it. Its length must not have grown since,
    // or it would run over the packet behind it; a longer one needs a new
    // sctrl_multi_init_ctrl_ram.
    return sctrl_multi_write_ctrl_packet(device, element, sc::kRamStart + element->ramPosition);
}

void sctrl_multi_dyn_set_dimensions(SensorCtrlDevice* device, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t pixels) {
    if (!device || !device->writeFunction || pixelsPerBeat(device) == 0 || device->symbolsPerBeat == 0)
        return;
    // The offsets 1 and 5 skip the header and the line beats of the dimensions packet.
    // frameSizeIndex comes from the last build, so one must have run. The stored RAM dimensions
    // stay as they are, and a later build returns to them.
    writeNibbles(device, sc::kFirstPacket + 1, lineBeats(device, width));
    writeNibbles(device, sc::kFirstPacket + 5, height);
    writeFrameSize(device, device->frameSizeIndex, pixels / pixelsPerBeat(device) - 1);
}
void set_SensCtrlMulti_dyndimensions(SensorCtrlDevice* device, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t pixels) {
    sctrl_multi_dyn_set_dimensions(device, width, height, pixels);
}

// The three fixed packets come first and the user elements follow in build order. Both arrays
// therefore need room for 3 + userDataCount entries.
std::uint32_t sctrl_multi_get_ctrl_packet_layouts(SensorCtrlDevice* device, std::uint32_t* ids,
                                                  std::uint32_t* lengths) {
    if (!device || !ids || !lengths)
        return 0;
    const std::uint32_t fixed[3][2] = {{sc::kDimensionsPacket, sc::kDimensionsLength},
                                       {sc::kSequencePacket, sc::kSequenceLength},
                                       {sc::kIoPacket, device->nrOfIos}};
    for (int n = 0; n < 3; ++n) {
        ids[n] = fixed[n][0];
        lengths[n] = fixed[n][1];
    }
    for (std::uint32_t e = 0; e < device->userDataCount && device->userData; ++e) {
        ids[3 + e] = device->userData[e].packetId;
        lengths[3 + e] = device->userData[e].length;
    }
    return device->userDataCount ? device->userDataCount : device->nrOfIos;
}

// Splits 10^12 / rate into whole thousands and a tenths digit. A rate of 30000 gives 33333333, so
// the period register gets 33333 - 1 = 33332 and the tenths are 3. A rate of zero or less only
// clears the destination and leaves the other two registers alone.
void sctrl_multi_set_efrt(SensorCtrlDevice* device, std::int32_t rate, std::uint32_t destinationBit) {
    if (!device || !device->writeFunction)
        return;
    if (rate <= 0) {
        writeWord(device, sc::kEfrtDestination / 4, 0);
        return;
    }
    const std::uint64_t period = 1'000'000'000'000ull / static_cast<std::uint64_t>(rate);
    const std::uint64_t tenths = (period % 1000) / 100;
    const std::uint64_t limit = std::uint64_t{1} << device->efrtCounterBits;
    // The cap keeps the stored value within efrtCounterBits: at 28 bits the largest is 2^28 - 1.
    writeWord(device, sc::kEfrtPeriod / 4, static_cast<std::uint32_t>(std::min(period / 1000, limit) - 1));
    // Two counts that add up to ten, tenths and 10 - tenths, are each stored less one below the
    // top bit. For 3 tenths that is 2 and 6, or 0x80020006. With no tenths the whole word is 0,
    // which also keeps tenths - 1 from wrapping.
    writeWord(device, sc::kEfrtFraction / 4,
              tenths == 0 ? 0 : static_cast<std::uint32_t>(0x80000000u | (tenths - 1) << 16 | (9 - tenths)));
    writeWord(device, sc::kEfrtDestination / 4, 1u << destinationBit);
}
void set_SensCtrlMulti_exactFrameRate(SensorCtrlDevice* device, std::int32_t rate,
                                      std::uint32_t destinationBit) {
    sctrl_multi_set_efrt(device, rate, destinationBit);
}

std::uint32_t sctrl_multi_get_efrt_counter_dimension(SensorCtrlDevice* device) {
    return device ? device->efrtCounterBits : 0xFFFFFFFF;
}
std::uint32_t sctrl_multi_get_efrt_rounds_dimension(SensorCtrlDevice* device) {
    return device ? device->efrtRounds : 0xFFFFFFFF;
}
std::uint32_t sctrl_multi_get_nr_of_dyn_regs(SensorCtrlDevice* device) {
    return device ? sc::kDynamicRegisterCount : 0xFFFFFFFF;
}

std::uint32_t sctrl_multi_set_dyn_regs(SensorCtrlDevice* device, std::uint32_t count,
                                       const std::uint32_t* values) {
    if (!device)
        return 0xFFFFFFFF;
    // A null values pointer skips the register writes, but the check on count below still applies.
    for (std::uint32_t i = 0; i < count && values; ++i)
        IoWrite32(baseOf(device), static_cast<std::int32_t>(sc::kDynamicRegisters + 4 * i), values[i]);
    if (count != sc::kDynamicRegisterCount)
        IoWrite32(baseOf(device), sc::kDynamicRegistersEnd, 0);
    return 0;
}

// Zeroes the dynamic registers from index written up to the end. The result is the number passed
// in, capped at kDynamicRegisterCount, and does not include the registers zeroed here.
std::uint32_t SCW_WriteRemainingDynRegistersAndActivateAll(SensorCtrlDevice* device, std::uint32_t written) {
    if (written >= sc::kDynamicRegisterCount)
        return sc::kDynamicRegisterCount;
    for (std::uint32_t i = written; i < sc::kDynamicRegisterCount && device; ++i)
        IoWrite32(baseOf(device), static_cast<std::int32_t>(sc::kDynamicRegisters + 4 * i), 0);
    return written;
}
