/*
 * Drives the video cores of the FPGA (packer, colour converter, debayer, white balance) and builds
 * the control data for binning. An init function puts a static device record into a list, the
 * matching open finds it there by name, and the other calls cast the returned pointer back to the
 * full record, so init has to come before open. setVideoStreamFormat translates a pixel format
 * into a packer mode; that mode may also choose the converter's colour space and row order, which
 * reloadConverter combines with the user's matrix and writes out. Scaling takes another path: its
 * words go into a sensor user-data element under a lock.
 */
#include "firmware/core/VideoStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/core/BoardVariant.h"
#include "firmware/core/CustomCommandManager.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/OsLayer.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorUserData.h"

namespace {

namespace vs = fw::vs;
namespace pf = fw::sreg::pfnc;

// The packer record; the colour converter has no record of its own (its base is fixed).
VsVideoPackerDevice packer0{{{nullptr, nullptr}, "/dev/vs_video_packer_0", vs::kPackerBase}, 16,
                            vs::kFractionBits, 0, 125000000, 0};
VsDebayerDevice debayer0{{{nullptr, nullptr}, "/dev/video_stream_debayer_0", vs::kDebayerBase}, 8, 12,
                         vs::kMaxDebayerBeats, 0.0f, 0.0f};
// With this base the core counts as absent, so factors go nowhere unless a register image is
// attached.
VsWhiteBalanceDevice whitebalance0{
    {{nullptr, nullptr}, "/dev/video_stream_whitebalance_0", kCoreAbsent}, 16, 12, 8, 8, {0, 1, 2, 3}, 0, nullptr};

using Matrix = double[3][3];
// Row r of the matrix yields output component r from red, green and blue; the offset of that row
// goes to the converter with it.
struct Space {
    Matrix m;
    double offset[3];
};
constexpr Space kRgb{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
// Rows are Y, U and V. The Y row adds up to 1 and the other two to 0, so a grey input has no
// chroma beyond the 0.5 offset, which puts the signed values mid-range.
constexpr Space kYuv{{{0.299, 0.587, 0.114}, {-0.147, -0.289, 0.436}, {0.615, -0.515, -0.1}}, {0, 0.5, 0.5}};

// The converter's state: the colour space and row order of the packer mode, the user's transformation.
struct Converter {
    const Space* space = &kRgb;
    // rows[r] names the converter block that receives matrix row r, which is how the component
    // order of a format is set.
    std::uint32_t rows[3] = {0, 1, 2};
    bool transformOn = false;
    // Kept while transformOn is false, so switching the transformation back on needs no new
    // matrix.
    double user[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
} converter;

std::int32_t writeWord(std::uint32_t base, std::uint32_t offset, std::uint32_t value) {
    return IoWrite32(static_cast<std::int32_t>(base), static_cast<std::int32_t>(offset), value);
}

// Truncates toward zero and passes through a signed integer, since converting a negative double
// straight to unsigned is undefined. With 8 fraction bits 0.299 becomes 76 and -0.147 becomes -37,
// stored as 0xFFFFFFDB.
std::uint32_t fixed(double value, std::uint32_t fractionBits) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::trunc(std::ldexp(value, fractionBits))));
}

// Writes four words for each of the three rows and the load word last, so the converter is not
// told to load before the whole set is in place. Must run after each change to the converter
// state, which otherwise exists only in memory.
std::int32_t reloadConverter() {
    const std::uint32_t bits = packer0.fractionBits;
    for (std::uint32_t r = 0; r < 3; ++r) {
        double row[3];
        for (std::uint32_t c = 0; c < 3; ++c) {
            row[c] = converter.space->m[r][c];
            if (converter.transformOn) {
                row[c] = 0;
                // The product is colour space times user matrix: the user's transformation acts on
                // RGB first, and its result is converted to the output space.
                for (std::uint32_t k = 0; k < 3; ++k)
                    row[c] += converter.space->m[r][k] * converter.user[k][c];
            }
        }
        // With rows {2, 1, 0} the red row lands in block 2 and the blue row in block 0, which
        // reverses the component order.
        const std::uint32_t block = vs::kConverterRowStride * converter.rows[r];
        writeWord(vs::kConverterBase, block + vs::kConverterRowB, fixed(row[2], bits));
        writeWord(vs::kConverterBase, block + vs::kConverterRowG, fixed(row[1], bits));
        writeWord(vs::kConverterBase, block + vs::kConverterRowR, fixed(row[0], bits));
        writeWord(vs::kConverterBase, block + vs::kConverterRowOffset, fixed(converter.space->offset[r], bits));
    }
    // The write's byte count, or a failure.
    return writeWord(vs::kConverterBase, vs::kConverterLoad, 1) == 4 ? 0 : -1;
}

// Only records the choice; reloadConverter brings it to the core. The address of the space is
// kept, so the argument must be an object that outlives the call, as the two constants do.
void select(const Space& space, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    converter.space = &space;
    converter.rows[0] = a;
    converter.rows[1] = b;
    converter.rows[2] = c;
}

// The meaning of order depends on the mode: 1 selects rows 2, 1, 0 for the 3x8 mode but 0, 1, 2
// for the two 32-bit modes. Other modes ignore it.
struct FormatMode {
    std::uint32_t pixelFormat, mode, order;
};
// Mono and Bayer formats of the same depth and packing share a mode.
constexpr FormatMode kFormats[] = {
    {pf::kMono8, vs::kMode8, 0},          {pf::kBayerGR8, vs::kMode8, 0},        {pf::kBayerRG8, vs::kMode8, 0},
    {pf::kBayerGB8, vs::kMode8, 0},       {pf::kBayerBG8, vs::kMode8, 0},        {pf::kMono10, vs::kMode10, 0},
    {pf::kBayerGR10, vs::kMode10, 0},     {pf::kBayerRG10, vs::kMode10, 0},      {pf::kBayerGB10, vs::kMode10, 0},
    {pf::kBayerBG10, vs::kMode10, 0},     {pf::kMono12, vs::kMode12, 0},         {pf::kBayerGR12, vs::kMode12, 0},
    {pf::kBayerRG12, vs::kMode12, 0},     {pf::kBayerGB12, vs::kMode12, 0},      {pf::kBayerBG12, vs::kMode12, 0},
    {pf::kMono14, vs::kMode14, 0},        {pf::kMono16, vs::kMode16, 0},         {pf::kBayerGR16, vs::kMode16, 0},
    {pf::kBayerRG16, vs::kMode16, 0},     {pf::kBayerGB16, vs::kMode16, 0},      {pf::kBayerBG16, vs::kMode16, 0},
    {pf::kMono12Packed, vs::kMode12Packed, 0}, {pf::kBayerGR12Packed, vs::kMode12Packed, 0},
    {pf::kBayerRG12Packed, vs::kMode12Packed, 0}, {pf::kBayerGB12Packed, vs::kMode12Packed, 0},
    {pf::kBayerBG12Packed, vs::kMode12Packed, 0}, {pf::kMono12p, vs::kMode12p, 0},
    {pf::kBayerBG12p, vs::kMode12p, 0},   {pf::kBayerGB12p, vs::kMode12p, 0},    {pf::kBayerGR12p, vs::kMode12p, 0},
    {pf::kBayerRG12p, vs::kMode12p, 0},   {pf::kBGRa8, vs::kModeBGRa8, 0},       {pf::kRGB8, vs::kMode3x8, 0},
    {pf::kBGR8, vs::kMode3x8, 1},         {pf::kYUV8_UYV, vs::kMode3x8, 2},      {pf::kRGB10p32, vs::kModeRGB10p32, 1},
    // By code: 0x0210001F packs as mode 12, 0x02100032 as mode 13.
    {0x0210001F, vs::kModeYUV422, 1},     {0x02100032, vs::kModeYUV422UYVY, 1}};

// Null marks an unknown format, which the callers treat differently: setting falls back to 8-bit
// mode, the availability query answers 0.
const FormatMode* findFormat(std::uint32_t pixelFormat) {
    for (const FormatMode& f : kFormats)
        if (f.pixelFormat == pixelFormat)
            return &f;
    return nullptr;
}

// Looked up anew on each call; finds nothing until vs_video_packer_init has run.
FpgaCoreDevice* packer() {
    return vs_video_packer_open(packer0.device.name);
}

// Two base values stand for a missing core, kCoreAbsent and the one just below it; a null device
// counts as missing too.
bool absent(const FpgaCoreDevice* device) {
    return !device || device->base == kCoreAbsent || device->base == kCoreAbsent - 1;
}

}  // namespace

alt_llist vs_video_packer_dev_list = FW_EMPTY_LIST(vs_video_packer_dev_list);
alt_llist video_stream_debayer_dev_list = FW_EMPTY_LIST(video_stream_debayer_dev_list);
alt_llist video_stream_whitebalance_dev_list = FW_EMPTY_LIST(video_stream_whitebalance_dev_list);
alt_llist vs_binning_dev_list = FW_EMPTY_LIST(vs_binning_dev_list);

std::int32_t vs_video_packer_init(void) {
    return alt_dev_llist_insert(&packer0.device, &vs_video_packer_dev_list);
}

FpgaCoreDevice* vs_video_packer_open(const char* name) {
    return alt_find_dev(name, &vs_video_packer_dev_list);
}

// Bit n of the mask stands for mode n; the result is 0 for an available mode and -1 otherwise.
std::int32_t vs_video_packer_check_mode(FpgaCoreDevice* device, std::uint32_t mode) {
    if (!device)
        return -1;
    constexpr std::uint32_t kAlways = 1u << vs::kMode8 | 1u << vs::kMode16 | 1u << vs::kMode12p |
                                      1u << vs::kMode3x8 | 1u << vs::kModeYUV422 | 1u << vs::kModeYUV422UYVY;
    // Adds modes 1, 2, 3, 7, 9 and 16.
    constexpr std::uint32_t kExtended = 0x1028E;
    const auto* p = reinterpret_cast<const VsVideoPackerDevice*>(device);
    const std::uint32_t modes = kAlways | (p->extendedModes ? kExtended : 0);
    // The range test comes first because a shift by 32 or more is undefined.
    return mode < 32 && (modes >> mode & 1) ? 0 : -1;
}

std::uint32_t vs_video_packer_efficiency(FpgaCoreDevice* device) {
    return device ? reinterpret_cast<const VsVideoPackerDevice*>(device)->efficiency : 0;
}

// Turns the mode into the word for the packer's register 0 and, for colour modes, picks space and
// row order. Modes without a case write word 0. Modes that call no select leave the previous
// converter choice in force.
std::int32_t vs_video_packer_set_mode(FpgaCoreDevice* device, std::uint32_t mode, std::uint32_t order) {
    if (!device)
        return -1;
    auto* p = reinterpret_cast<VsVideoPackerDevice*>(device);
    std::uint32_t word = 0;
    switch (mode) {
        case vs::kMode10: word = 0x31; break;
        case vs::kMode12: word = 0x21; break;
        case vs::kMode14: word = 0x11; break;
        case vs::kMode16: word = 0x01; break;
        case vs::kMode12p: word = 0x02; break;
        // Any order other than 1 or 2 gives rows 2, 1, 0, the reverse of what the 3x8 mode does by
        // default. That suits kBGRa8, listed with order 0, while kRGB10p32 is listed with 1.
        case vs::kModeBGRa8:
        case vs::kModeRGB10p32:
            word = mode == vs::kModeBGRa8 ? 13 : 11;
            if (order == 1)
                select(kRgb, 0, 1, 2);
            else if (order == 2)
                select(kRgb, 1, 0, 2);
            else
                select(kRgb, 2, 1, 0);
            break;
        // Order 2 serves kYUV8_UYV: rows 1, 0, 2 put Y into block 1, U into block 0 and V into
        // block 2, so U comes out first.
        case vs::kMode3x8:
            word = 8;
            if (order == 1)
                select(kRgb, 2, 1, 0);
            else if (order == 2)
                select(kYuv, 1, 0, 2);
            else
                select(kRgb, 0, 1, 2);
            break;
        // The three YUV modes ignore order; the 1 given in kFormats for two of them has no effect.
        case vs::kModeYUV422: word = 10; select(kYuv, 0, 1, 2); break;
        case vs::kModeYUV422UYVY: word = 9; select(kYuv, 0, 1, 2); break;
        case vs::kModeYUV16: word = 12; select(kYuv, 0, 1, 2); break;
        default: break;
    }
    writeWord(p->device.base, 0, word);
    p->modeWord = word;
    // The select calls above changed memory only.
    reloadConverter();
    return 0;
}

// Only the token switches the transformation; for another base the call just writes the current
// coefficients again.
std::int32_t video_stream_color_converter_enable(std::uint32_t converterBase, std::uint32_t on) {
    if (converterBase == vs::kConverterToken)
        converter.transformOn = on != 0;
    return reloadConverter();
}

// The first word is the common divisor, followed by three rows of four words of which the first
// three are used. At least 12 words must be readable, since the highest index is 1 + 4 * 2 + 2 =
// 11.
std::int32_t video_stream_color_converter_update_matrix(std::uint32_t, std::uint32_t, const std::uint32_t* values,
                                                        std::uint32_t) {
    // Two's complement: the colour transformation sends negative gains.
    const auto scale = static_cast<std::int32_t>(values[0]);
    // Tested before the matrix is touched, so a refused call keeps the previous one.
    if (scale == 0)
        return -1;
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 3; ++c)
            converter.user[r][c] = static_cast<double>(static_cast<std::int32_t>(values[1 + 4 * r + c])) / scale;
    // While the transformation is off, this reload writes the plain colour space and the new
    // matrix waits in memory.
    return reloadConverter();
}

std::int32_t video_stream_debayer_init(void) {
    const std::int32_t result = alt_dev_llist_insert(&debayer0.device, &video_stream_debayer_dev_list);
    writeWord(debayer0.device.base, vs::kDebayerFilter, 0);
    return result;
}

FpgaCoreDevice* video_stream_debayer_open(const char* name) {
    return alt_find_dev(name, &video_stream_debayer_dev_list);
}

namespace {
// NaN is replaced first because clamp would pass it on and its conversion to an integer is
// undefined. The range 0 to 1 maps to 0 to 4095: 0.024 gives 98.28, truncated to 98.
std::uint32_t sharpenWord(float value) {
    const float v = std::clamp(std::isnan(value) ? 0.0f : value, 0.0f, 1.0f);
    return static_cast<std::uint32_t>(std::trunc(((1u << 12) - 1) * v)) & 0xFFFF;
}
}  // namespace

namespace {
// The member pointer lets both setters share this code. The record keeps the value as given; only
// the register word is clamped.
void setSharpen(FpgaCoreDevice* device, float VsDebayerDevice::*field, std::uint32_t offset, float value) {
    if (!device)
        return;
    reinterpret_cast<VsDebayerDevice*>(device)->*field = value;
    writeWord(device->base, offset, sharpenWord(value));
}
}  // namespace

void video_stream_debayer_set_sharpen_amplification(FpgaCoreDevice* device, float a) {
    setSharpen(device, &VsDebayerDevice::sharpenAmplification, vs::kDebayerAmplification, a);
}

void video_stream_debayer_set_sharpen_filter(FpgaCoreDevice* device, float f) {
    setSharpen(device, &VsDebayerDevice::sharpenFilter, vs::kDebayerFilter, f);
}

// Takes parity 1 to 4 as an index into kModes, whose entry 0 is a filler that the check keeps out
// of reach. A line too long for the core is refused before any register is written.
std::int32_t video_stream_debayer_config(FpgaCoreDevice* device, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t parity) {
    static constexpr std::int32_t kModes[] = {-1, 4, 12, 0, 8};
    if (!device || parity < 1 || parity > 4)
        return -1;
    const auto* d = reinterpret_cast<const VsDebayerDevice*>(device);
    // The core counts beats, not pixels: at 8 pixels per beat a width of 1920 is 240 beats.
    const std::uint32_t beats = width / d->pixelsPerBeat;
    if (beats > d->maxBeatsPerLine)
        return -1;
    writeWord(device->base, vs::kDebayerHeight, height);
    writeWord(device->base, vs::kDebayerWidth, beats);
    // Reset and mode go to the same control register, so the reset must come first or it would
    // replace the mode.
    writeWord(device->base, vs::kDebayerControl, vs::kDebayerReset);
    writeWord(device->base, vs::kDebayerControl, static_cast<std::uint32_t>(kModes[parity]));
    // Each configuration resets the sharpening, so a caller's own values have to be set after this
    // call.
    video_stream_debayer_set_sharpen_filter(device, 0.0f);
    video_stream_debayer_set_sharpen_amplification(device, 0.024f);
    return 0;
}

std::int32_t video_stream_whitebalance_init(void) {
    whitebalance0.layout = fw::VARIANT_WHITEBALANCE_PIXELS_PER_BEAT;
    whitebalance0.polarisationFilter = 0;
    // Detaches a register image left from earlier use; one has to be attached after init.
    whitebalance0.registerImage = nullptr;
    return alt_dev_llist_insert(&whitebalance0.device, &video_stream_whitebalance_dev_list);
}

FpgaCoreDevice* video_stream_whitebalance_open(const char* name) {
    return alt_find_dev(name, &video_stream_whitebalance_dev_list);
}

// Chooses the slot order by layout and parity: layout 1 with parity 2 gives {2, 1, 0, 3}. Only the
// record changes; the factors reach the core in the new order with the next
// video_stream_whitebalance_set.
void video_stream_whitebalance_config(FpgaCoreDevice* device, std::uint32_t parity) {
    static constexpr std::uint8_t kNarrow[4][4] = {{0, 3, 2, 1}, {2, 1, 0, 3}, {1, 2, 3, 0}, {3, 0, 1, 2}};
    static constexpr std::uint8_t kWide[4][4] = {{1, 2, 3, 0}, {3, 0, 1, 2}, {0, 3, 2, 1}, {2, 1, 0, 3}};
    if (!device || parity < 1 || parity > 4)
        return;
    auto* w = reinterpret_cast<VsWhiteBalanceDevice*>(device);
    std::memcpy(w->slot, (w->layout < 2 ? kNarrow : kWide)[parity - 1], 4);
}

namespace {
// An attached image takes the place of the hardware write. Control goes to entry 0 and the slots
// to entries 1 to 4, so slot offset 8 lands in 1 + 8 / 4 = 3; values are cut to 16 bits.
void whitebalanceWrite(const VsWhiteBalanceDevice& w, std::uint32_t offset, std::uint32_t value) {
    if (w.registerImage) {
        const std::uint32_t index = offset == vs::kWhiteBalanceControl ? 0 : 1 + (offset - vs::kWhiteBalanceSlot) / 4;
        w.registerImage[index] = static_cast<std::uint16_t>(value);
        return;
    }
    if (!absent(&w.device))
        writeWord(w.device.base, offset, value);
}
}  // namespace

// Factors are in units of 1/10000 and are limited to kWhiteBalanceMaxFactor before conversion.
// Nothing is written if there is neither a core nor a register image.
void video_stream_whitebalance_set(FpgaCoreDevice* device, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                   std::uint32_t d) {
    if (!device)
        return;
    const auto& w = *reinterpret_cast<const VsWhiteBalanceDevice*>(device);
    if (absent(device) && !w.registerImage)
        return;
    const std::uint32_t factors[4] = {std::min(a, vs::kWhiteBalanceMaxFactor), std::min(b, vs::kWhiteBalanceMaxFactor),
                                      std::min(c, vs::kWhiteBalanceMaxFactor), std::min(d, vs::kWhiteBalanceMaxFactor)};
    for (std::uint32_t k = 0; k < 4; ++k) {
        // Inverts the slot table to find the factor for register k. With slots {0, 3, 2, 1}
        // registers 0 to 3 receive a, c, b and d.
        const std::uint32_t factor = k == w.slot[0] ? factors[0] : k == w.slot[1] ? factors[3]
                                                  : k == w.slot[3]               ? factors[2]
                                                                                 : factors[1];
        // Converts to 8 fraction bits: 10000 becomes 256 and 15000 becomes 384. The product is
        // 64-bit so it cannot wrap.
        whitebalanceWrite(w, vs::kWhiteBalanceSlot + 4 * k,
                          static_cast<std::uint32_t>(std::uint64_t{factor} * (1u << 8) / 10000));
    }
    // Four zeros switch the core off. Otherwise bit 0 enables it and bit 4 carries the stored
    // polarisation setting, giving 1 or 17.
    const bool off = a == 0 && b == 0 && c == 0 && d == 0;
    whitebalanceWrite(w, vs::kWhiteBalanceControl, off ? 0 : w.polarisationFilter * 16u + 1);
}

// One step of the 8-bit fraction in units of 1/10000: 39, rounded down.
std::uint32_t video_stream_whitebalance_get_granularity(FpgaCoreDevice*) {
    return 10000 >> 8;
}

std::uint32_t video_stream_whitebalance_get_maximum_multiplication_value(FpgaCoreDevice*) {
    return vs::kWhiteBalanceMaxFactor;
}

// Takes effect at once and always sets the enable bit, even after four zero factors had cleared
// it. The stored flag lets later factor updates keep the setting.
std::int32_t video_stream_whitebalance_use_polfilter(FpgaCoreDevice* device, std::uint32_t on) {
    if (!device)
        return 0;
    auto* w = reinterpret_cast<VsWhiteBalanceDevice*>(device);
    w->polarisationFilter = on ? 1 : 0;
    whitebalanceWrite(*w, vs::kWhiteBalanceControl, (on ? 16u : 0u) | 1u);
    return 0;
}

// This FPGA build has no binning core: nothing is registered, so the open finds nothing.
std::int32_t vs_binning_init(void) {
    return 0;
}
FpgaCoreDevice* vs_binning_open(const char* name) {
    return alt_find_dev(name, &vs_binning_dev_list);
}

// Packs general flags into bits 0 to 7, the horizontal field into bits 8 to 15 and the vertical
// one from bit 16. Codes 0 to 4 become 0, 1, 2, 4 and 8. Both codes 2 without flags give 0x01,
// 0x82 and 0x02, thus 0x28201. Two zero codes give 0, which leaves bit 0 clear.
std::int32_t vs_binning_ctrl_word(FpgaCoreDevice*, const VsBinningRecord* r) {
    if (!r || r->horizontalCode > 4 || r->verticalCode > 4)
        return -1;
    if (r->horizontalCode == 0 && r->verticalCode == 0)
        return 0;
    static constexpr std::uint32_t kFactor[] = {0, 1, 2, 4, 8};
    const std::uint32_t low = 1u | (r->smartFrameRecall ? 4u : 0u) | (r->modeFlag ? 2u : 0u);
    std::uint32_t h = kFactor[r->horizontalCode] | (r->horizontalFlag ? 32u : 0u) | (r->hProduct ? 16u : 0u) |
                      (r->hFirstFactor ? 64u : 0u);
    // Applies to the horizontal field only: with modeFlag set, one of the two other flags is
    // needed as well.
    if ((!r->modeFlag || r->horizontalFlag || r->hFirstFactor) && r->horizontalCode >= 2)
        h |= 128u;
    const std::uint32_t v = kFactor[r->verticalCode] | (r->verticalFlag ? 32u : 0u) | (r->vProduct ? 16u : 0u) |
                            (r->vFirstFactor ? 64u : 0u);
    return static_cast<std::int32_t>(low | h << 8 | v << 16);
}

namespace {
// Sorts a total factor into a code: 0 and 1 mean no scaling, 2 to 3 give 1, 4 to 6 give 2, 7 to 12
// give 3, anything larger 4. The control word then holds half the nominal factor, such as 4 for a
// factor of 8.
std::uint32_t scalingCode(std::uint64_t value) {
    return value < 2 ? 0 : value <= 3 ? 1 : value <= 6 ? 2 : value <= 12 ? 3 : 4;
}
// The index counts words, not bytes; memcpy avoids any demand on the alignment of the byte buffer.
void putWord(std::uint8_t* data, std::uint32_t index, std::uint32_t value) {
    std::memcpy(data + 4 * index, &value, 4);
}
}  // namespace

// Multiplies three partial factors per direction and stores the result as words 0 to 2 of the
// binning element: control, line length in beats, height. If the lookup fails or yields no
// element, its status is returned and nothing is stored.
std::int32_t VS_SetScalingDynVarPacket(std::uint32_t ah, std::uint32_t av, std::uint32_t bh, std::uint32_t bv,
                                       std::uint32_t ch, std::uint32_t cv, std::uint32_t modeFlag,
                                       std::uint32_t width, std::uint32_t height) {
    void* found = nullptr;
    const std::int32_t status =
        SensorCtrlGetUserDataElement(static_cast<std::int32_t>(g_UserDataElementIndexBinning), &found);
    if (status != 0 || !found)
        return status;
    auto* element = static_cast<SensorCtrlUserDataElement*>(found);
    const std::uint64_t h = std::uint64_t{bh} * ah * ch, v = std::uint64_t{bv} * av * cv;
    VsBinningRecord record{};
    record.horizontalCode = scalingCode(h);
    record.verticalCode = scalingCode(v);
    record.horizontalFlag = bh > ch;
    record.verticalFlag = bv > cv;
    record.hProduct = std::uint64_t{bh} * ch > 1;
    record.hFirstFactor = ah > 1;
    record.vProduct = std::uint64_t{bv} * cv > 1;
    record.vFirstFactor = av > 1;
    record.modeFlag = modeFlag != 0;
    record.smartFrameRecall = CCM_IsSmartFrameRecallEnabled() != 0;
    // Cannot be -1 here, since the record exists and scalingCode never exceeds 4.
    const std::int32_t word = vs_binning_ctrl_word(nullptr, &record);
    constexpr std::uint32_t kShiftVectorsAt = 12, kShiftVectorBytes = 5 * 2;
    // Held to the end of the function, so others who take this mutex see the words change
    // together.
    fw::UserDataLock lock(fw::userDataMutex());
    // Scales the given width back up: factor 4 with width 480 gives 1920 pixels, which the next
    // step divides into beats.
    const auto horizontal = static_cast<std::int32_t>(h * width);  // signed, truncating toward zero
    putWord(element->data, 1,
            static_cast<std::uint32_t>(horizontal / static_cast<std::int32_t>(fw::VARIANT_SCALING_PIXELS_PER_BEAT)));
    putWord(element->data, 2, static_cast<std::uint32_t>(v * height));
    // The vectors occupy bytes 12 to 21, so an element shorter than 22 bytes is left alone there.
    if (element->length >= kShiftVectorsAt + kShiftVectorBytes)
        std::memset(element->data + kShiftVectorsAt, 0, kShiftVectorBytes);
    putWord(element->data, 0, static_cast<std::uint32_t>(word));
    return word;
}

void VS_SetAOIDynVarPacket(void) {}
void VS_SetDpcDynVarPacket(void) {}
void video_stream_debayer_green_mode(void) {}
void vs_hdr_dual_line_calc_switch(void) {}
void vs_multi_aoi_define_dyn_packet(void) {}
void vs_multi_aoi_init(void) {}
void set_2ch_variable(void) {}

// An unknown format is reported but not refused: the packer is set to 8-bit mode and the call
// returns 0. Only a missing packer gives -1.
std::int32_t setVideoStreamFormat(std::uint32_t pixelFormat) {
    FpgaCoreDevice* device = packer();
    if (!device) {
        if (fw::dbgEnabled(fw::dbg::kFlow))
            dbgOutput("%s, No stream color converter present\n", "setVideoStreamFormat");
        return -1;
    }
    const FormatMode* f = findFormat(pixelFormat);
    if (!f)
        fw::dbgError("%s, Unknown Pixel Type 0x%08x switch to MONO8\n", "setVideoStreamFormatVideoPacker",
                     pixelFormat);
    return vs_video_packer_set_mode(device, f ? f->mode : vs::kMode8, f ? f->order : 0);
}

std::int32_t setVideoStreamDeBayer(std::uint32_t width, std::uint32_t height, std::uint32_t parity, std::uint32_t) {
    // If the debayer was never registered, open yields null and the configuration refuses it
    // without a register write.
    video_stream_debayer_config(video_stream_debayer_open(debayer0.device.name), width, height, parity);
    return -1;
}

// Has three outcomes, so compare with 1 instead of testing for non-zero: -1 means no packer, 0 an
// unknown format or a mode this packer lacks, 1 available.
std::int32_t IsVideoStreamFormatAvailable(std::uint32_t pixelFormat) {
    FpgaCoreDevice* device = packer();
    if (!device)
        return -1;
    const FormatMode* f = findFormat(pixelFormat);
    if (!f) {
        fw::dbgError("%s, Unknown Pixel Type 0x%08x\n", "IsVideoStreamFormatAvailable", pixelFormat);
        return 0;
    }
    return vs_video_packer_check_mode(device, f->mode) == 0 ? 1 : 0;
}

// Only looks the element up and returns the status; the arguments are ignored and nothing is
// stored.
std::int32_t VS_SetMultiAOIDynVarPacket(const void*, const void*, std::uint32_t) {
    void* element = nullptr;
    return SensorCtrlGetUserDataElement(static_cast<std::int32_t>(g_UserDataElementIndexMultiAoi), &element);
}
