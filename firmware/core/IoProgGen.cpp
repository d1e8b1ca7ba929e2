/*
 * Routes signals inside an FPGA core by writing memory-mapped selector words: a source (type,
 * number, sub number, activation, level) is packed into a code, and that code goes into the
 * selector of the output, delay, counter, gate, interrupt or user signal it should feed. One
 * static device record holds the build counts, from which source indexes and selector positions
 * are computed, plus shadows of the control word, user outputs and interrupt codes. Iopg_Init must
 * run first: it links the record into the list that Iopg_Open searches, derives the microsecond
 * tick used for delays and counters, and clears the core.
 */
#include "firmware/core/IoProgGen.h"

#include <algorithm>
#include <bit>

#include "firmware/core/BoardVariant.h"
#include "firmware/core/FpgaAccess.h"

// Iopg_Init inserts the record here and Iopg_Open looks it up by name, so an open before the init
// finds no entry.
alt_llist io_machinery_dev_list = FW_EMPTY_LIST(io_machinery_dev_list);

namespace {

namespace io = fw::iopg;

// The build parameters of this FPGA; the core clock is the board variant's.
IopgDevice& record() {
    // Built once, on the first call, and then modified in place by the configuring functions.
    // Counts not assigned here stay 0 (in3Count, in4Count, out4Count, out5Count), which gives
    // those types no numbers and no room in the index layouts.
    static IopgDevice device = [] {
        IopgDevice d{};
        d.head = FpgaCoreDevice{{nullptr, nullptr}, "/dev/io_machinery_0", 0x60000};
        d.in1Count = 5;
        d.in2Count = 10;
        d.out1Count = 5;
        d.out2Count = 8;
        d.out3Count = 4;
        d.delayCount = 8;
        d.andCount = 16;
        d.orCount = 12;
        d.counterCount = 6;
        d.interruptCount = 8;
        d.encoderCount = 1;
        d.userSignalWidth = 8;
        d.counterWidth = 32;
        d.delayFifoWidth = 26;
        d.delayFifoDepth = 32;
        d.clockHz = fw::VARIANT_IO_CLOCK_HZ;
        d.reserved = 4;
        d.userSignalCount = 4;
        d.userOutputCount = 4;
        d.timestampCaptureCount = 3;
        d.timestampCaptureWidth = 17;
        d.alignment = 1;
        return d;
    }();
    return device;
}

std::int32_t baseOf(const IopgDevice* device) {
    return static_cast<std::int32_t>(device->head.base);
}
void write(IopgDevice* device, std::uint32_t offset, std::uint32_t value) {
    IoWrite32(baseOf(device), static_cast<std::int32_t>(offset), value);
}
std::uint32_t read(const IopgDevice* device, std::uint32_t offset) {
    return IoRead32(baseOf(device), static_cast<std::int32_t>(offset));
}

// Rounds a section's size up to a multiple of the alignment: 5 selectors at alignment 4 take (5 +
// 3) / 4 * 4 = 8 places, while alignment 1 leaves the count as it is. An alignment of 0 is treated
// as 1 to avoid dividing by zero.
std::uint32_t aligned(const IopgDevice* device, std::uint32_t count) {
    const std::uint32_t a = std::max<std::uint32_t>(device->alignment, 1);
    return (count + a - 1) / a * a;
}

// First source index of each type, in the core's order.
struct SourceLayout {
    std::uint32_t in1, in2, in3, in4, delay, orTerm, andTerm, counter, intVar, encoder, total;
};
// Each start is the previous start plus the previous type's count, so changing one count moves all
// later types. With the counts in record(): in1 6, in2 11, in3, in4 and delay 21, orTerm 29,
// andTerm 41, counter 57, intVar 75, encoder 79, total 80. OR comes before AND here, unlike in the
// selector sections.
SourceLayout sourceLayout(const IopgDevice* d) {
    SourceLayout l{};
    // Indexes 0 and 1 are the static levels and the user outputs follow from 2, so the first input
    // comes after both groups.
    l.in1 = d->userOutputCount + 2;
    l.in2 = l.in1 + d->in1Count;
    l.in3 = l.in2 + d->in2Count;
    l.in4 = l.in3 + d->in3Count;
    l.delay = l.in4 + d->in4Count;
    l.orTerm = l.delay + d->delayCount;
    l.andTerm = l.orTerm + d->orCount;
    l.counter = l.andTerm + d->andCount;
    // A counter occupies three consecutive sources, picked by subNumber; the 6 counters take 18
    // indexes.
    l.intVar = l.counter + 3u * d->counterCount;
    l.encoder = l.intVar + d->userSignalCount;
    l.total = l.encoder + d->encoderCount;
    return l;
}

// How many numbers the type has; 0 for an unknown type.
std::uint32_t numbersOf(const IopgDevice* d, std::uint32_t type) {
    // These are the exclusive upper limits Iopg_ValidateSource applies to a source's number. A
    // count of 0 therefore makes every number of that type invalid.
    switch (type) {
        case IOPG_SRC_TYPE_STATIC_0:
        case IOPG_SRC_TYPE_STATIC_1:
            return 1;
        case IOPG_SRC_TYPE_USER:
            return d->userSignalWidth;
        case IOPG_SRC_TYPE_IN_1:
            return d->in1Count;
        case IOPG_SRC_TYPE_IN_2:
            return d->in2Count;
        case IOPG_SRC_TYPE_IN_3:
            return d->in3Count;
        case IOPG_SRC_TYPE_IN_4:
            return d->in4Count;
        case IOPG_SRC_TYPE_DELAY:
            return d->delayCount;
        case IOPG_SRC_TYPE_AND:
            return d->andCount;
        case IOPG_SRC_TYPE_OR:
            return d->orCount;
        case IOPG_SRC_TYPE_COUNTER:
            return d->counterCount;
        case IOPG_SRC_TYPE_INT_VAR:
            return d->userSignalCount;
        case IOPG_SRC_TYPE_ENCODER:
            return d->encoderCount;
        default:
            return 0;
    }
}
bool knownSourceType(std::uint32_t type) {
    return type <= IOPG_SRC_TYPE_ENCODER;
}

// The index without checks: the AND and OR terms take their sources as given.
std::uint32_t rawIndex(const IopgDevice* d, const IopgSource& s) {
    // The caller must validate number and subNumber if it needs a correct index: an excess number
    // simply runs into the next type's range.
    const SourceLayout l = sourceLayout(d);
    switch (s.type) {
        case IOPG_SRC_TYPE_STATIC_0:
            return 0;
        case IOPG_SRC_TYPE_STATIC_1:
            return 1;
        case IOPG_SRC_TYPE_USER:
            // User numbers cover two separate ranges. With 4 user outputs, numbers 0 to 3 give
            // indexes 2 to 5, and 4 to 7 continue at intVar, giving 75 to 78, the same sources
            // that IOPG_SRC_TYPE_INT_VAR reaches as 0 to 3.
            return s.number < d->userOutputCount ? 2u + s.number : l.intVar + (s.number - d->userOutputCount);
        case IOPG_SRC_TYPE_IN_1:
            return l.in1 + s.number;
        case IOPG_SRC_TYPE_IN_2:
            return l.in2 + s.number;
        case IOPG_SRC_TYPE_IN_3:
            return l.in3 + s.number;
        case IOPG_SRC_TYPE_IN_4:
            return l.in4 + s.number;
        case IOPG_SRC_TYPE_DELAY:
            return l.delay + s.number;
        case IOPG_SRC_TYPE_OR:
            return l.orTerm + s.number;
        case IOPG_SRC_TYPE_AND:
            return l.andTerm + s.number;
        case IOPG_SRC_TYPE_COUNTER:
            return l.counter + 3u * s.number + s.subNumber;
        case IOPG_SRC_TYPE_INT_VAR:
            return l.intVar + s.number;
        case IOPG_SRC_TYPE_ENCODER:
            return l.encoder + s.number;
        default:
            return 0;
    }
}

// A two-bit mask: bit 0 for rising, bit 1 for falling, both for any edge. Level activations give 0
// and are expressed through the level bits in encode().
std::uint32_t edgeOf(std::uint32_t activation) {
    switch (activation) {
        case IOPG_ACT_RISING:
            return 1;
        case IOPG_ACT_ANY_EDGE:
            return 3;
        case IOPG_ACT_FALLING:
            return 2;
        default:
            return 0;
    }
}

// Packs the index into the low w bits, the edge mask into the next two and the level above them.
// With 80 sources w is 7, so input 2 of IN_1 (index 8) on a rising edge with level 0 becomes 1 <<
// 7 | 8 = 136. The field positions depend on the total number of sources, so codes must be
// recomputed if any source count changes.
std::uint32_t encode(const IopgDevice* d, const IopgSource& s) {
    const std::uint32_t w = static_cast<std::uint32_t>(std::bit_width(sourceLayout(d).total));
    // Low-active levels are inverted within 8 bits; the cast drops the upper bits that integer
    // promotion sets in ~.
    const std::uint32_t level =
        s.activation == IOPG_ACT_LEVEL_LOW ? static_cast<std::uint8_t>(~s.level) : s.level;
    // The mask keeps an unvalidated index from spilling into the edge and level bits.
    const std::uint32_t index = rawIndex(d, s) & ((1u << w) - 1);
    return level << (w + 2) | edgeOf(s.activation) << w | index;
}

// First position of each destination type's selectors.
std::uint32_t sectionStart(const IopgDevice* d, std::uint32_t type) {
    // Selectors per destination type.
    const std::uint32_t sizes[] = {d->out1Count,         d->out2Count,     d->out3Count,
                                   d->out4Count,         d->out5Count,     d->delayCount,
                                   3u * d->counterCount, 2u * d->andCount, 2u * d->orCount,
                                   d->userSignalCount,   d->interruptCount};
    // Sections in the core's order: the five outputs, counters, delays, AND, OR, interrupts, user signals.
    constexpr std::uint32_t order[] = {IOPG_DST_TYPE_OUT_1,     IOPG_DST_TYPE_OUT_2, IOPG_DST_TYPE_OUT_3,
                                       IOPG_DST_TYPE_OUT_4,     IOPG_DST_TYPE_OUT_5, IOPG_DST_TYPE_COUNTER,
                                       IOPG_DST_TYPE_DELAY,     IOPG_DST_TYPE_AND,   IOPG_DST_TYPE_OR,
                                       IOPG_DST_TYPE_INTERRUPT, IOPG_DST_TYPE_USER};
    // Adds up the aligned sizes of the sections ahead of the wanted one. sizes is indexed by the
    // type's constant while order gives the physical sequence, so the two lists must not be merged
    // or reordered together. With the record's counts, counters start at 17, delays at 35, AND at
    // 43, OR at 75, interrupts at 99 and user signals at 107.
    std::uint32_t position = 0;
    for (std::uint32_t t : order) {
        if (t == type)
            return position;
        position += aligned(d, sizes[t]);
    }
    return position;
}
std::uint32_t totalSelectors(const IopgDevice* d) {
    // ~0 matches no section, so the loop runs to the end and returns the sum of all of them, 111
    // with the record's counts.
    return sectionStart(d, ~0u);
}

void writeSelector(IopgDevice* d, std::uint32_t type, std::uint32_t number, std::uint32_t input,
                   std::uint32_t code) {
    write(d, Iopg_GetSelectorOffset(d, type, number, input), code);
}

// Brings the hardware in line with interruptMask and interruptCodes. A masked interrupt gets code
// 0, the static 0 source without an edge, while its real code stays in interruptCodes for when the
// mask enables it again. Mask 0x5 writes the stored codes of interrupts 0 and 2 and zero for the
// others.
void writeInterruptSelectors(IopgDevice* d) {
    if (d->interruptMask != 0)
        d->control |= io::kControlInterrupts;
    else
        d->control &= ~io::kControlInterrupts;
    for (std::uint32_t i = 0; i < d->interruptCount; ++i)
        writeSelector(d, IOPG_DST_TYPE_INTERRUPT, i, 0,
                      (d->interruptMask >> i & 1) ? d->interruptCodes[i] : 0);
    write(d, io::kControl, d->control);
}

// The bit is set when Iopg_ConfigureCounter connects static 1 to input 1. For such a counter the
// API works in microseconds and the registers in ticks.
bool onMicrosecondBase(const IopgDevice* d, std::uint32_t counter) {
    return (d->microsecondCounters >> counter & 1) != 0;
}
// Twelve bytes per counter: the duration at +0, the current value at +4 and the value at the last
// reset at +8. The trigger block has the same stride, with the activation at +0 and the control
// word at +4.
std::uint32_t counterOffset(std::uint32_t counter) {
    return io::kCounters + 12 * counter;
}

void resetCounterValue(IopgDevice* d, std::uint32_t counter, bool arm) {
    const std::uint32_t at = counterOffset(counter);
    // Control word and value are both read before any write, because the next step zeroes the
    // value that is then kept as the value at reset.
    const std::uint32_t control = read(d, io::kCounterTrigger + 12 * counter + 4);
    const std::uint32_t value = read(d, at + 4);
    write(d, at + 4, 0);
    write(d, at + 8, value);
    // Arming sets bit 0 and keeps the other control bits; without arming the whole control word is
    // cleared.
    write(d, io::kCounterTrigger + 12 * counter + 4, arm ? control | 1 : 0);
}

}  // namespace

std::int32_t Iopg_Init(void) {
    IopgDevice* d = &record();
    const std::int32_t status = alt_dev_llist_insert(&d->head, &io_machinery_dev_list);
    const std::uint32_t mhz = d->clockHz / 1000000;
    d->selectorCount = totalSelectors(d);
    // Picks the smallest whole number of microseconds that lasts longer than selectorCount /
    // alignment + 5 clock cycles. With 111 selectors, 125 MHz gives 116 / 125 + 1 = 1, and 100 MHz
    // gives 116 / 100 + 1 = 2.
    const std::uint32_t ticks =
        mhz ? (d->selectorCount / std::max<std::uint32_t>(d->alignment, 1) + 5) / mhz + 1 : 1;
    // The register takes the cycles per tick minus one: 124 for a 1 us tick at 125 MHz.
    write(d, io::kPrescaler, ticks * mhz - 1);
    d->microsecondsPerTick = ticks;
    d->microsecondCounters = 0;
    // The core is held in reset while its delay memory and selectors are zeroed, and is released
    // only afterwards. A zero selector means static 0 without an edge.
    write(d, io::kControl, io::kControlReset);
    for (std::uint32_t k = 0; k < d->delayCount * d->delayFifoDepth; ++k)
        write(d, io::kDelays + 4 * k, 0);
    for (std::uint32_t k = 0; k < io::kClearedSelectorWords; ++k)
        write(d, io::kSelectors + 4 * k, 0);
    write(d, io::kControl, io::kControlRun);
    d->userOutputCallback = nullptr;
    // The shadow must equal what was just written, since later changes to the interrupt bit start
    // from it.
    d->control = io::kControlRun;
    return status;
}

IopgDevice* Iopg_Open(const char* name) {
    // The list hands back the address of the device head, so the cast relies on head lying at the
    // very start of IopgDevice. An unknown name gives null.
    return reinterpret_cast<IopgDevice*>(alt_find_dev(name, &io_machinery_dev_list));
}

// Pulses the reset bit while keeping the other control bits, such as the interrupt enable. The
// reset bit goes only into the written value, not into the shadow, so a later control write cannot
// reset the core again.
std::int32_t Iopg_Reset(IopgDevice* device) {
    device->control &= ~(io::kControlRun | io::kControlReset);
    write(device, io::kControl, device->control | io::kControlReset);
    device->control |= io::kControlRun;
    write(device, io::kControl, device->control);
    return 0;
}

std::uint32_t Iopg_GetSourceCount(const IopgDevice* device) {
    return sourceLayout(device).total;
}

// Checks type, then number, then sub number, and returns the first error or 0. A null source
// counts as a wrong type. Only counters have sub numbers, 0 to 2; other types must pass 0.
std::int32_t Iopg_ValidateSource(const IopgDevice* device, const IopgSource* source) {
    if (!source || !knownSourceType(source->type))
        return IOPG_ERR_SRC_TYPE;
    if (source->number >= numbersOf(device, source->type))
        return IOPG_ERR_SRC_NUMBER;
    if (source->subNumber >= (source->type == IOPG_SRC_TYPE_COUNTER ? 3 : 1))
        return IOPG_ERR_SRC_SUB_NUMBER;
    return 0;
}

// Returns -1 for an invalid source, so that it cannot be mistaken for index 0, which is static 0.
std::int32_t Iopg_GetSourceIndex(const IopgDevice* device, const IopgSource* source) {
    if (Iopg_ValidateSource(device, source) != 0)
        return -1;
    return static_cast<std::int32_t>(rawIndex(device, *source));
}

// Does not validate: null gives 0, the same code as static 0 with level 0 and no edge.
std::uint32_t Iopg_EncodeSource(const IopgDevice* device, const IopgSource* source) {
    return source ? encode(device, *source) : 0;
}

std::uint32_t Iopg_GetSelectorOffset(const IopgDevice* device, std::uint32_t dstType, std::uint32_t number,
                                     std::uint32_t input) {
    // Selectors lie in reverse order, so a higher position gives a lower offset. Input 1 of AND
    // term 3 is at position 43 + 2 * 3 + 1 = 50, hence 4 * (2047 + 111 - 50) = 8432. Counters have
    // three selectors per number and gates two; other types have one and ignore input.
    const std::uint32_t t = totalSelectors(device);
    if (dstType > IOPG_DST_TYPE_INTERRUPT)
        return 4 * (2047 + t);
    std::uint32_t x = sectionStart(device, dstType);
    if (dstType == IOPG_DST_TYPE_COUNTER)
        x += 3 * number + input;
    else if (dstType == IOPG_DST_TYPE_AND || dstType == IOPG_DST_TYPE_OR)
        x += 2 * number + input;
    else
        x += number;
    return 4 * (2047 + t - x);
}

std::int32_t Iopg_ConfigureOutput(IopgDevice* device, std::uint32_t dstType, std::uint32_t number,
                                  IopgSource* source) {
    if (const std::int32_t status = Iopg_ValidateSource(device, source))
        return status;
    const std::uint32_t counts[] = {device->out1Count, device->out2Count, device->out3Count,
                                    device->out4Count, device->out5Count};
    // Must come before the lookup in counts, which has entries for the five output types only. A
    // type with a count of 0 passes here and then fails on its number.
    if (dstType > IOPG_DST_TYPE_OUT_5)
        return IOPG_ERR_DST_TYPE;
    if (number >= counts[dstType])
        return IOPG_ERR_DST_NUMBER;
    writeSelector(device, dstType, number, 0, encode(device, *source));
    return 0;
}

namespace {
// A term outside the core would land on another destination's selector: refused.
std::int32_t configureTerm(IopgDevice* device, std::uint32_t type, std::uint32_t terms, std::uint32_t term,
                           const IopgSource* sourceA, const IopgSource* sourceB) {
    if (term >= terms || !sourceA || !sourceB)
        return IOPG_ERR_AND_OR_UNAVAILABLE;
    // Beyond the null check the sources are not validated, so the caller answers for their
    // numbers.
    writeSelector(device, type, term, 0, encode(device, *sourceA));
    writeSelector(device, type, term, 1, encode(device, *sourceB));
    return 0;
}
}  // namespace

std::int32_t Iopg_ConfigureAnd(IopgDevice* device, std::uint32_t term, IopgSource* sourceA,
                               IopgSource* sourceB) {
    return configureTerm(device, IOPG_DST_TYPE_AND, device->andCount, term, sourceA, sourceB);
}

std::int32_t Iopg_ConfigureOr(IopgDevice* device, std::uint32_t term, IopgSource* sourceA,
                              IopgSource* sourceB) {
    return configureTerm(device, IOPG_DST_TYPE_OR, device->orCount, term, sourceA, sourceB);
}

std::int32_t Iopg_ConfigureAndOr_SetAndSrc(IopgDevice* device, std::uint32_t, std::uint32_t andInput,
                                           IopgSource* source) {
    if (const std::int32_t status = Iopg_ValidateSource(device, source))
        return status;
    // andInput numbers the inputs of all terms in one row: 7 is input 1 of term 3. In contrast to
    // Iopg_ConfigureAnd, the source is validated and the term's other input stays untouched.
    if (andInput / 2 >= device->andCount)
        return IOPG_ERR_AND_OR_UNAVAILABLE;
    writeSelector(device, IOPG_DST_TYPE_AND, andInput / 2, andInput % 2, encode(device, *source));
    return 0;
}

std::int32_t Iopg_ConfigureDelay(IopgDevice* device, std::uint32_t delay, IopgSource* source,
                                 IopgSource* secondSource, std::uint32_t, std::uint32_t delayMicroseconds) {
    if (delay >= device->delayCount)
        return IOPG_ERR_DELAY_UNAVAILABLE;
    if (const std::int32_t status = Iopg_ValidateSource(device, source))
        return status;
    // Both sources must be valid before anything is written, so a null second source fails the
    // call as well.
    if (const std::int32_t status = Iopg_ValidateSource(device, secondSource))
        return status;
    writeSelector(device, IOPG_DST_TYPE_DELAY, delay, 0, encode(device, *source));
    // Every delay owns delayFifoDepth words, so delay 2 with a depth of 32 begins 256 bytes into
    // the block.
    const std::uint32_t at = io::kDelays + 4 * delay * device->delayFifoDepth;
    // Converts to ticks and rounds down: 5 us with a 2 us tick is stored as 2. The lower limit of
    // 1 avoids a division by zero while Iopg_Init has not set the tick.
    write(device, at, delayMicroseconds / std::max<std::uint32_t>(device->microsecondsPerTick, 1));
    write(device, at + 4, 0);
    return 0;
}

std::int32_t Iopg_ConfigureCounter(IopgDevice* device, std::uint32_t counter, std::uint32_t input,
                                   IopgSource* source, std::uint32_t activation, std::uint32_t reset) {
    if (counter >= device->counterCount || input > 2)
        return IOPG_ERR_COUNTER_UNAVAILABLE;
    if (!source)
        return IOPG_ERR_SRC_TYPE;
    // Static 1 on input 1 makes the counter advance with the tick. Connect this input before
    // setting a duration or value, because those calls consult the bit to decide whether to
    // convert from microseconds.
    if (input == 1 && source->type == IOPG_SRC_TYPE_STATIC_1)
        device->microsecondCounters |= 1u << counter;
    // Overwrites the activation in the caller's own source, so a source reused for another call
    // carries it along.
    source->activation = activation;
    if (const std::int32_t status = Iopg_ValidateSource(device, source))
        return status;
    writeSelector(device, IOPG_DST_TYPE_COUNTER, counter, input, encode(device, *source));
    // For input 0 the activation goes to the trigger block too, in addition to the edge and level
    // bits in the selector.
    if (input == 0)
        write(device, io::kCounterTrigger + 12 * counter, activation);
    // Only the low byte of reset counts; 0x100 does not reset. A reset from here always arms the
    // counter.
    if ((reset & 0xFF) != 0)
        resetCounterValue(device, counter, true);
    return 0;
}

std::int32_t Iopg_ConfigureCounter_Duration(IopgDevice* device, std::uint32_t counter,
                                            std::uint32_t duration) {
    if (counter >= device->counterCount)
        return IOPG_ERR_COUNTER_UNAVAILABLE;
    // A duration of 100 us with a 2 us tick is stored as 50; counters on other sources take the
    // number unchanged.
    if (onMicrosecondBase(device, counter))
        duration /= std::max<std::uint32_t>(device->microsecondsPerTick, 1);
    write(device, counterOffset(counter), duration);
    return 0;
}

std::int32_t Iopg_ConfigureCounter_Value(IopgDevice* device, std::uint32_t counter, std::uint32_t value) {
    if (counter >= device->counterCount)
        return IOPG_ERR_COUNTER_UNAVAILABLE;
    if (onMicrosecondBase(device, counter))
        value /= std::max<std::uint32_t>(device->microsecondsPerTick, 1);
    // Compares in register units, after the conversion, and accepts a value equal to the duration.
    // The duration must therefore be set first, or the value is checked against the old one.
    if (value > read(device, counterOffset(counter)))
        return IOPG_ERR_COUNTER_UNAVAILABLE;
    write(device, counterOffset(counter) + 4, value);
    return 0;
}

std::int32_t Iopg_ReadCounter(IopgDevice* device, std::uint32_t counter, std::uint32_t* value,
                              std::uint32_t* valueAtReset, std::uint32_t* status) {
    if (counter >= device->counterCount)
        return IOPG_ERR_COUNTER_UNAVAILABLE;
    // Turns ticks back into microseconds, so the division's remainder is lost: 5 us set with a 2
    // us tick reads back as 4. Any of the three result pointers may be null.
    const std::uint32_t scale = onMicrosecondBase(device, counter) ? device->microsecondsPerTick : 1;
    if (value)
        *value = read(device, counterOffset(counter) + 4) * scale;
    if (valueAtReset)
        *valueAtReset = read(device, counterOffset(counter) + 8) * scale;
    if (status)
        *status = read(device, io::kCounterTrigger + 12 * counter + 4) >> 1;
    return 0;
}

std::int32_t Iopg_ResetCounter(IopgDevice* device, std::uint32_t counter, std::uint32_t arm) {
    if (counter >= device->counterCount)
        return IOPG_ERR_COUNTER_UNAVAILABLE;
    resetCounterValue(device, counter, arm != 0);
    return 0;
}

std::int32_t Iopg_SetUserOutput(IopgDevice* device, std::uint32_t output, IopgSource* source,
                                std::uint32_t activation) {
    if (!source)
        return IOPG_ERR_SRC_TYPE;
    // The first numbers are plain register bits and accept static 0 or 1 only; activation plays no
    // part. The numbers after them are user signals with a selector of their own and accept any
    // valid source. With 4 of each, output 5 is signal 1, which other destinations can select as
    // user source 5.
    if (output < device->userOutputCount) {
        if (source->type == IOPG_SRC_TYPE_STATIC_0)
            device->userOutputBits &= ~(1u << output);
        else if (source->type == IOPG_SRC_TYPE_STATIC_1)
            device->userOutputBits |= 1u << output;
        else
            return IOPG_ERR_SRC_TYPE;
        write(device, io::kUserOutputs, device->userOutputBits);
        // Runs synchronously after the register write and receives the state of all the outputs,
        // not just the changed one, even if nothing changed.
        if (device->userOutputCallback)
            device->userOutputCallback(device->userOutputBits);
        return 0;
    }
    const std::uint32_t signal = output - device->userOutputCount;
    if (signal >= device->userSignalCount)
        return IOPG_ERR_COUNTER_UNAVAILABLE;
    source->activation = activation;
    if (const std::int32_t status = Iopg_ValidateSource(device, source))
        return status;
    writeSelector(device, IOPG_DST_TYPE_USER, signal, 0, encode(device, *source));
    return 0;
}

// There is one slot: a new callback replaces the previous one, null turns the notification off,
// and Iopg_Init clears it.
std::int32_t Iopg_RegisterUserOutputCallback(IopgDevice* device, IopgUserOutputCallback callback) {
    device->userOutputCallback = callback;
    return 0;
}

std::int32_t Iopg_ConfigureInterruptSrc(IopgDevice* device, std::uint32_t interrupt, IopgSource* source,
                                        std::uint32_t activation) {
    // The mask has 16 bits, so higher interrupts could not be enabled even if the core had them.
    if (interrupt >= device->interruptCount || interrupt >= 16)
        return IOPG_ERR_COUNTER_UNAVAILABLE;
    if (!source)
        return IOPG_ERR_SRC_TYPE;
    source->activation = activation;
    if (const std::int32_t status = Iopg_ValidateSource(device, source))
        return status;
    // Stored even while the interrupt is masked, so source and mask can be configured in either
    // order.
    device->interruptCodes[interrupt] = encode(device, *source);
    writeInterruptSelectors(device);
    return 0;
}

std::int32_t Iopg_ConfigureInterruptMask(IopgDevice* device, std::uint16_t mask) {
    device->interruptMask = mask;
    writeInterruptSelectors(device);
    return 0;
}

// Reads the pending bits and writes nothing back. pending must not be null.
std::int32_t Iopg_GetInterrupts(IopgDevice* device, std::uint16_t* pending) {
    *pending = static_cast<std::uint16_t>(read(device, io::kPending));
    return 0;
}

// Takes the levels from the core, not from the userOutputBits shadow. levels must not be null.
std::int32_t Iopg_GetUserOutput(IopgDevice* device, std::uint16_t* levels) {
    *levels = static_cast<std::uint16_t>(read(device, io::kUserOutputLevels));
    return 0;
}

std::uint32_t Iopg_ReadDigitalInOuts(IopgDevice* device) {
    return read(device, io::kLineLevels);
}

std::int32_t Iopg_EncoderSetDivider(IopgDevice* device, std::uint32_t divider) {
    // The register holds the divider minus one, so the range starts at 1, which writes 0.
    write(device, io::kEncoderDivider, divider - 1);
    return 0;
}
std::int32_t Iopg_EncoderSetValue(IopgDevice* device, std::uint32_t value) {
    write(device, io::kEncoderValue, value);
    return 0;
}
std::int32_t Iopg_EncoderGetValue(IopgDevice* device, std::uint32_t* value) {
    *value = read(device, io::kEncoderValue);
    return 0;
}
std::int32_t Iopg_EncoderSetConfig(IopgDevice* device, std::uint32_t outputMode) {
    write(device, io::kEncoderMode, outputMode);
    return 0;
}

// The capture holds the low bits of the 1588 time at the edge; the high bits are now's, one wrap earlier
// when the low bits wrapped since the capture.
std::uint64_t Iopg_GetAccurateTime4Irq(IopgDevice* device, std::uint64_t now, std::uint32_t interrupt) {
    // Interrupts beyond the last capture share it: with 3 captures, interrupts 2 to 7 all read
    // capture 2. A count of 0 is treated as 1, so the subtraction cannot wrap.
    const std::uint32_t r =
        std::min(interrupt, std::max<std::uint32_t>(device->timestampCaptureCount, 1) - 1);
    const std::uint64_t t = read(device, io::kCaptures + 4 * r);
    const std::uint32_t w = device->timestampCaptureWidth;
    // A capture wider than 32 bits has its high word 32 bytes further on, so now is not needed.
    if (w >= 33)
        return static_cast<std::uint64_t>(read(device, io::kCaptures + 4 * r + 32)) << 32 | t;
    const std::uint64_t m = std::uint64_t{1} << w;
    // With 17 bits m is 131072. If now is 131077, its low part is 5; a capture of 131056 is
    // larger, so one wrap is subtracted and the result is 131056, 21 before now. The test on now
    // >> w prevents going below zero when no wrap has happened yet. The result holds only if the
    // capture is less than one wrap old.
    const std::uint64_t p = ((now >> w) != 0 && (now % m) < t) ? m : 0;
    return ((now - p) & ~(m - 1)) | t;
}

// Expects codes as positive numbers from 241 to 255. Status 0 also ends in the default text, so
// call this only after a failure.
const char* Iopg_ParseErrorCode(std::int32_t code) {
    switch (code) {
        case 241:
            return " + Invalid delay                chosen\n";
        case 242:
            return " + Invalid Duration             chosen\n";
        case 243:
            return " + Invalid value for usersignal chosen\n";
        case 244:
            return " + Invalid OrTerm chosen (too few ...)\n";
        case 245:
            return " + Invalid AndTerm chosen (too few...)\n";
        case 246:
            return " + Invalid Trigger Definition   chosen\n";
        case 247:
            return " + Chosen Source in AND_OR unavailable\n";
        case 248:
            return " + Chosen Delay component  unavailable\n";
        case 249:
            return " + Chosen Counter          unavailable\n";
        case 250:
            return " + Chosen AND_OR component unavailable\n";
        case 251:
            return " + Invalid Destination Number    given\n";
        case 252:
            return " + Invalid Destination Type      given\n";
        case 253:
            return " + Invalid Source Number         given\n";
        case 254:
            return " + Invalid Source Type           given\n";
        case 255:
            return " + Invalid Source Sub Number     given\n";
        default:
            return " + UNKNOWN BUG: Kick FPGA developer   \n";
    }
}

const char* ipguGetSrcTypeName(std::uint32_t type) {
    // Indexed by the type's constant, so the order must follow the constants. The table goes one
    // entry beyond the encoder, the last type Iopg_ValidateSource accepts, so having a name does
    // not make a type usable.
    static constexpr const char* kNames[] = {
        "IOPG_SRC_TYPE_STATIC_0", "IOPG_SRC_TYPE_STATIC_1",     "IOPG_SRC_TYPE_USER",
        "IOPG_SRC_TYPE_IN_1",     "IOPG_SRC_TYPE_IN_2",         "IOPG_SRC_TYPE_IN_3",
        "IOPG_SRC_TYPE_IN_4",     "IOPG_SRC_TYPE_DELAY",        "IOPG_SRC_TYPE_AND",
        "IOPG_SRC_TYPE_OR",       "IOPG_SRC_TYPE_COUNTER",      "IOPG_SRC_TYPE_INT_VAR",
        "IOPG_SRC_TYPE_ENCODER",  "IOPG_SRC_TYPE_TS_COMPARATOR"};
    return type < std::size(kNames) ? kNames[type] : "UNKNOWN IOPG_SRC_TYPE";
}

const char* ipguGetDstTypeName(std::uint32_t type) {
    // Same order as sizes in sectionStart(), which is also indexed by the destination type; a new
    // type has to be placed alike in both.
    static constexpr const char* kNames[] = {
        "IOPG_DST_TYPE_OUT_1", "IOPG_DST_TYPE_OUT_2", "IOPG_DST_TYPE_OUT_3",    "IOPG_DST_TYPE_OUT_4",
        "IOPG_DST_TYPE_OUT_5", "IOPG_DST_TYPE_DELAY", "IOPG_DST_TYPE_COUNTER",  "IOPG_DST_TYPE_AND",
        "IOPG_DST_TYPE_OR",    "IOPG_DST_TYPE_USER",  "IOPG_DST_TYPE_INTERRUPT"};
    return type < std::size(kNames) ? kNames[type] : "UNKNOWN IOPG_DST_TYPE";
}

// From here on the functions take no device and access no register; those with a result return a
// constant 0.
std::int32_t Iopg_ComparatorGetCmpValue(void) {
    return 0;
}
std::int32_t Iopg_ConfigureAndOr_SetAndTerm(void) {
    return 0;
}
std::int32_t Iopg_ConfigureAndOr_SetOrTerm(void) {
    return 0;
}
std::int32_t ipguGetTsComparatorsAvailable(void) {
    return 0;
}
void Iopg_ComparatorSetCtrl(void) {}
void Iopg_ComparatorSetMode(void) {}
void Iopg_ComparatorSetTimestamp(void) {}
void Iopg_ComparatorSetTsIncrement(void) {}
void Iopg_ComparatorSetTsOffset(void) {}
void Iopg_ComparatorUpdateCyclicPeriod(void) {}
