#include "platform/hardware/ImxSensor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace kz::sim {

namespace {
constexpr std::uint8_t kReadBit = 0x80;
constexpr std::uint8_t kWideWrite = 0x81, kWideRead = 0x80;
constexpr unsigned kOneWordBits = 24;
constexpr std::uint32_t kPinOutOfReset = 0x10, kPinLineSync = 0x80;
constexpr std::uint32_t kDirectionVertical = 1, kDirectionHorizontal = 2;

// The register layouts the families share; a row of the profile table names its layout.
enum class Layout : std::uint8_t { imx174, imx25x, imx178, imx183, imxV3, imxV4 };

// One row per sensor type code: the layout and what the sensor changes in it.
struct ProfileRow {
    std::uint16_t typeCode;
    const char* name;
    Layout layout;
    std::uint32_t arrayWidth, arrayHeight;
    // The rolling sensors of the IMX183 layout: the bit-depth register, its 12-bit bit and the shutter's rows.
    std::uint16_t bitDepth = 0;
    std::uint8_t twelveBitMask = 0;
    std::int32_t shutterRowsAdded = 0;
    // The IMXv3 sensors: the optical black rows, the black-level register and the vertical read-out codes' bias.
    std::uint32_t blackRows = 0;
    std::uint16_t blackLevel = 0x07C0;
    std::uint8_t verticalCodeBias = 0;
};

constexpr ProfileRow kProfileRows[] = {
    {39, "IMX174", Layout::imx174, 1936, 1216},
    {45, "IMX249", Layout::imx174, 1936, 1216},
    {46, "IMX250", Layout::imx25x, 2464, 2056},
    {50, "IMX252", Layout::imx25x, 2064, 1544},
    {51, "IMX250_", Layout::imx25x, 2464, 2056},
    {52, "IMX264", Layout::imx25x, 2464, 2056},
    {53, "IMX265", Layout::imx25x, 2064, 1544},
    {59, "IMX252_", Layout::imx25x, 2064, 1544},
    {68, "IMX250_POL", Layout::imx25x, 2464, 2056},
    {54, "IMX255", Layout::imx25x, 4112, 2176},
    {55, "IMX267", Layout::imx25x, 4112, 2176},
    {56, "IMX253", Layout::imx25x, 4112, 3008},
    {57, "IMX287", Layout::imx25x, 728, 544},
    {58, "IMX273", Layout::imx25x, 1456, 1088},
    {60, "IMX304", Layout::imx25x, 4112, 3008},
    {61, "IMX253_", Layout::imx25x, 4112, 3008},
    {62, "IMX255_", Layout::imx25x, 4112, 2176},
    {83, "IMX392", Layout::imx25x, 1936, 1216},
    {65, "IMX178", Layout::imx178, 3096, 2080},
    {70, "IMX226", Layout::imx183, 4072, 3044, 0x0005, 0x02, 2},
    {71, "IMX183", Layout::imx183, 5544, 3692, 0x0006, 0x10, 1},
    {63, "IMX420", Layout::imxV3, 3216, 2208, 0, 0, 0, 25},
    {64, "IMX428", Layout::imxV3, 3216, 2208, 0, 0, 0, 17},
    {66, "IMX425", Layout::imxV3, 1600, 1104, 0, 0, 0, 32, 0x07C0, 8},
    {67, "IMX432", Layout::imxV3, 1600, 1104, 0, 0, 0, 33},
    {69, "IMX342", Layout::imxV3, 6480, 4856, 0, 0, 0, 11, 0x07B4},
    {72, "IMX430", Layout::imxV3, 1632, 1248, 0, 0, 0, 17, 0x07C0, 9},
    {75, "IMX367", Layout::imxV3, 4432, 4432, 0, 0, 0, 11, 0x07B4},
    {76, "IMX387", Layout::imxV3, 5472, 3080, 0, 0, 0, 11, 0x07B4},
    {95, "IMX990", Layout::imxV3, 1296, 1032, 0, 0, 0, 21},
    {97, "IMX992", Layout::imxV3, 2592, 2056, 0, 0, 0, 25},
    {98, "IMX993", Layout::imxV3, 2080, 1544, 0, 0, 0, 25},
    {74, "IMX530", Layout::imxV4, 5328, 4608, 0, 0, 0, 64, 0x07B4},
    {77, "IMX540", Layout::imxV4, 5328, 4608, 0, 0, 0, 68, 0x07B4},
    {78, "IMX541", Layout::imxV4, 4512, 4512, 0, 0, 0, 68, 0x07B4},
    {79, "IMX542", Layout::imxV4, 5328, 3040, 0, 0, 0, 68, 0x07B4},
    {80, "IMX531", Layout::imxV4, 4512, 4512, 0, 0, 0, 64, 0x07B4},
    {81, "IMX532", Layout::imxV4, 5328, 3040, 0, 0, 0, 64, 0x07B4},
    {84, "IMX535", Layout::imxV4, 4128, 3008, 0, 0, 0, 64, 0x07B4},
    {85, "IMX536", Layout::imxV4, 2848, 2848, 0, 0, 0, 64, 0x07B4},
    {86, "IMX537", Layout::imxV4, 2464, 2064, 0, 0, 0, 64, 0x07B4},
    {87, "IMX545", Layout::imxV4, 4128, 3008, 0, 0, 0, 68, 0x07B4},
    {88, "IMX546", Layout::imxV4, 2856, 2848, 0, 0, 0, 68, 0x07B4},
    {89, "IMX547", Layout::imxV4, 2472, 2064, 0, 0, 0, 68, 0x07B4},
    {90, "IMX548", Layout::imxV4, 2472, 2064, 0, 0, 0, 68, 0x07B4},
    {94, "IMX487", Layout::imxV4, 2848, 2848, 0, 0, 0, 64, 0x07B4},
};

// The profile of a row: its layout's registers, then the row's own values.
ImxSensor::Profile setUpProfile(const ProfileRow& row) {
    ImxSensor::Profile p;
    p.name = row.name;
    p.arrayWidth = row.arrayWidth;
    p.arrayHeight = row.arrayHeight;
    switch (row.layout) {
        case Layout::imx174:
            // The IMX174 and IMX249 share a die layout behind 11 optical black rows.
            p.blackRows = 11;
            p.standby = 0x0200;
            p.direction = 0x0216;
            p.startX = 0x0301;
            p.startY = 0x0303;
            p.width = 0x0305;
            p.height = 0x0307;
            p.windowMask = 0x7FF;
            p.hmax = 0x021A;
            p.bitDepth = 0x0214;
            p.gain = 0x0404;
            p.gainMask = 0x3FF;
            p.blackLevel = 0x0458;
            p.blackLevelMask = 0xFFF;
            p.inputClockKHz = 74250;
            p.areaBlock = 9;
            p.areaCount = 4;
            break;
        case Layout::imx25x:
            // The IMX250 and IMX253 families: one register layout, the array by type.
            p.blackRows = 11;
            p.standby = 0x0200;
            p.direction = 0x020E;
            p.startX = 0x0510;
            p.startY = 0x0512;
            p.width = 0x0514;
            p.height = 0x0516;
            p.windowMask = 0x1FFF;
            p.windowMaskY = 0xFFF;
            p.hmax = 0x0214;
            p.bitDepth = 0x020C;
            p.depthCodes = true;
            p.gain = 0x0404;
            p.gainMask = 0x1FF;
            p.blackLevel = 0x0454;
            p.blackLevelMask = 0xFFF;
            p.inputClockKHz = 74250;
            p.scaling = 0x020D;
            p.vmax = 0x0210;
            p.areaEnable = 0x0500;
            p.temperatureLatch = 0x021D;
            break;
        case Layout::imx178:
            // 16-bit addressed on the I2C bus.
            p.wide = true;
            p.blackRows = 19;
            p.standby = 0x3000;
            p.direction = 0x300F;
            p.startX = 0x319C;
            p.width = 0x319E;
            p.startY = 0x31A0;
            p.height = 0x31A2;
            p.windowMask = 0xFFF;
            p.windowMaskY = 0x1FFF;
            p.bitDepth = 0x300D;
            p.gain = 0x301E;
            p.gainMask = 0x1FF;
            p.blackLevel = 0x3015;
            p.blackLevelMask = 0xFFF;
            p.inputClockKHz = 74250;
            p.vmax = 0x302C;
            p.shutter = 0x3034;
            p.shutterMask = 0x1FFFF;
            p.shutterRowsAdded = 4;
            p.globalResetMode = 0x3012;
            p.globalResetRows = 0x3037;
            p.standbyAtPowerOn = 7;
            break;
        case Layout::imx183:
            // The IMX183 and IMX226 on wide frames, reading their whole array.
            p.wide = true;
            p.wholeArray = true;
            p.blackRows = 18;
            p.standby = 0x0000;
            p.direction = 0x001A;
            p.bitDepth = row.bitDepth;
            p.twelveBitMask = row.twelveBitMask;
            p.gain = 0x0009;
            p.gainMask = 0x7FF;
            p.gainCode = true;
            p.blackLevel = 0x0045;
            p.blackLevelMask = 0xFF;
            p.inputClockKHz = 72000;
            p.shutter = 0x000B;
            p.shutterMask = 0xFFFF;
            p.shutterRowsAdded = row.shutterRowsAdded;
            p.standbyAtPowerOn = 1;
            // Only the IMX183 selects the binned read-out (the IMX226's driver never writes its code).
            p.binnedMode = 0x0004;
            p.binnedModeCode = 25;
            p.binningSum = 0x0011;
            p.binnedBlackRows = 4;
            p.binnedRowsShort = 4;
            break;
        case Layout::imxV3:
            // Eight areas from 0x0320 on, their enables at 0x0304 and 0x0305; the depth codes of the IMX25x.
            p.blackRows = row.blackRows;
            p.standby = 0x0200;
            p.direction = 0x0404;
            p.startX = 0x0320;
            p.startY = 0x0322;
            p.width = 0x0324;
            p.height = 0x0326;
            p.windowMask = 0x1FFF;
            p.windowMaskY = 0xFFF;
            p.hmax = 0x02D8;
            p.bitDepth = 0x0208;
            p.depthCodes = true;
            p.gain = 0x0714;
            p.gainMask = 0x1FF;
            p.blackLevel = row.blackLevel;
            p.blackLevelMask = 0xFFF;
            p.inputClockKHz = 74250;
            p.scaling = 0x023C;
            p.vmax = 0x02D4;
            p.areaEnable = 0x0304;
            p.temperatureLatch = 0x0788;
            p.readoutMode = 0x0400;
            p.verticalCodeBias = row.verticalCodeBias;
            p.temperatureField = 0x0690;
            p.temperatureBits = 12;
            break;
        case Layout::imxV4: {
            // The IMXv3 layout with 13-bit vertical fields, a ten-bit gain and the measured temperature; the
            // 2 x 2 read-out code in bits 3-4 of 0x023C is not part of the picture yet, so the profile reads
            // the array unreduced.
            ProfileRow v3 = row;
            v3.layout = Layout::imxV3;
            p = setUpProfile(v3);
            p.windowMaskY = 0;
            p.gainMask = 0x3FF;
            p.scaling = 0;
            p.readoutMode = 0;
            p.temperatureLatch = 0;
            p.temperatureField = 0;
            p.temperatureBusy = 0x0796;
            p.temperatureResult = 0x0794;
            break;
        }
    }
    return p;
}

// The profiles, in the rows' order; built once and kept for the process, as the sensor points at them.
const std::vector<ImxSensor::Profile>& profiles() {
    static const std::vector<ImxSensor::Profile> all = [] {
        std::vector<ImxSensor::Profile> out;
        for (const ProfileRow& row : kProfileRows)
            out.push_back(setUpProfile(row));
        return out;
    }();
    return all;
}

// Significant bits of a pixel format: its container for 8 bits, the format's depth in a 16-bit container.
std::uint32_t significantBits(std::uint32_t format) {
    const std::uint32_t container = (format >> 16) & 0xFF;
    if (container != 16)
        return container;
    switch (format) {
        case 0x01100003:  // Mono10
        case 0x0110000C:
        case 0x0110000D:
        case 0x0110000E:
        case 0x0110000F:  // Bayer 10
            return 10;
        case 0x01100005:  // Mono12
        case 0x01100010:
        case 0x01100011:
        case 0x01100012:
        case 0x01100013:  // Bayer 12
            return 12;
        default:
            return 16;
    }
}
}  // namespace

// The I2C transfer as the master drives it: two address bytes (high first), then data bytes at the pointer.
class ImxSensor::I2cSide final : public I2cChip {
public:
    explicit I2cSide(ImxSensor& sensor) : sensor_(sensor) {}
    void start(bool read) override {
        std::lock_guard lock(sensor_.mutex_);
        reading_ = read;
        if (read)
            sensor_.log_.push_back({Road::I2c, false, 0, pointer_, {}, machineStamp()});
    }
    bool writeByte(unsigned n, std::uint8_t value) override {
        std::lock_guard lock(sensor_.mutex_);
        if (n == 0) {
            pointer_ = static_cast<std::uint16_t>(value << 8);
        } else if (n == 1) {
            pointer_ = static_cast<std::uint16_t>(pointer_ | value);
        } else {
            if (n == 2)
                sensor_.log_.push_back({Road::I2c, true, 0, pointer_, {}, machineStamp()});
            sensor_.registers_[key(0, pointer_++)] = value;
            sensor_.log_.back().bytes.push_back(value);
        }
        return true;
    }
    std::uint8_t readByte() override {
        std::lock_guard lock(sensor_.mutex_);
        const auto it = sensor_.registers_.find(key(0, pointer_++));
        const std::uint8_t value = it == sensor_.registers_.end() ? 0 : it->second;
        if (reading_ && !sensor_.log_.empty())
            sensor_.log_.back().bytes.push_back(value);
        return value;
    }

private:
    ImxSensor& sensor_;
    std::uint16_t pointer_ = 0;
    bool reading_ = false;
};

ImxSensor::ImxSensor() : i2c_(std::make_unique<I2cSide>(*this)) {}
ImxSensor::~ImxSensor() = default;

I2cChip& ImxSensor::i2cChip() {
    return *i2c_;
}

std::uint64_t ImxSensor::command(const std::vector<std::uint32_t>& words) {
    const unsigned bits = words.empty() ? 0 : words[0] >> 24;
    const unsigned count = bits / 8;
    std::uint8_t frame[7] = {};
    for (unsigned i = 0; i < count && i < 7; ++i) {
        const std::uint32_t word = i < 3 ? words[0] : (bits > kOneWordBits && words.size() > 1 ? words[1] : 0);
        frame[i] = static_cast<std::uint8_t>(word >> (8 * (i < 3 ? i : i - 3)));
    }
    Access access{Road::Unknown, false, 0, 0, {}};
    unsigned header = 0;
    if (count >= 3 && (frame[0] == kWideWrite || frame[0] == kWideRead)) {
        access = {Road::Wide, frame[0] == kWideWrite, 0,
                  static_cast<std::uint16_t>(frame[1] << 8 | frame[2]), {}};
        header = 3;
    } else if (count >= 2) {
        const std::uint8_t chip = frame[0] & ~kReadBit;
        if (chip >= kFirstChip && chip <= kLastChip) {
            access = {Road::Chip, (frame[0] & kReadBit) == 0, chip, frame[1], {}};
            header = 2;
        }
    }
    std::lock_guard lock(mutex_);
    access.stamp = machineStamp();
    std::uint64_t answer = 0;
    if (access.road == Road::Unknown) {
        access.bytes.assign(frame, frame + (count < 7 ? count : 7));
    } else {
        for (unsigned k = 0; header + k < count; ++k) {
            const auto address = static_cast<std::uint16_t>(access.address + k);
            if (access.write) {
                const auto it = registers_.find(key(access.chip, address));
                const std::uint8_t before = it == registers_.end() ? 0 : it->second;
                registers_[key(access.chip, address)] = frame[header + k];
                access.bytes.push_back(frame[header + k]);
                latchWrittenLocked(access.chip, address, before);
            } else {
                busyReadLocked(access.chip, address);
                const auto it = registers_.find(key(access.chip, address));
                const std::uint8_t value = it == registers_.end() ? 0 : it->second;
                access.bytes.push_back(value);
                answer |= std::uint64_t{value} << (8 * (header + k));
            }
        }
    }
    log_.push_back(std::move(access));
    return answer;
}

std::uint8_t ImxSensor::reg(std::uint8_t chip, std::uint16_t address) const {
    std::lock_guard lock(mutex_);
    const auto it = registers_.find(key(chip, address));
    return it == registers_.end() ? 0 : it->second;
}
void ImxSensor::setReg(std::uint8_t chip, std::uint16_t address, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    registers_[key(chip, address)] = value;
}
std::vector<ImxSensor::Access> ImxSensor::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}
void ImxSensor::clearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

const ImxSensor::Profile* ImxSensor::profileOf(std::uint16_t typeCode) {
    for (std::size_t i = 0; i < std::size(kProfileRows); ++i)
        if (kProfileRows[i].typeCode == typeCode)
            return &profiles()[i];
    return nullptr;
}

void ImxSensor::setPowerOnReg(std::uint8_t chip, std::uint16_t address, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    powerOn_[key(chip, address)] = value;
    registers_[key(chip, address)] = value;
}

void ImxSensor::setRawTemperature(std::uint16_t raw) {
    std::lock_guard lock(mutex_);
    rawTemperature_ = raw & 0xFFF;
}

void ImxSensor::setTemperatureBusyReads(std::int32_t reads) {
    std::lock_guard lock(mutex_);
    busyReads_ = reads;
}

void ImxSensor::busyReadLocked(std::uint8_t chip, std::uint16_t address) {
    if (!profile_ || !profile_->temperatureBusy ||
        key(chip, address) != key(profile_->temperatureBusy >> 8, profile_->temperatureBusy & 0xFF))
        return;
    std::uint8_t& busy = registers_[key(chip, address)];
    if (!(busy & 1) || busyReadsLeft_ < 0)
        return;
    if (busyReadsLeft_ > 0) {
        --busyReadsLeft_;
        return;
    }
    busy = static_cast<std::uint8_t>(busy & ~1);
    registers_[key(profile_->temperatureResult >> 8, profile_->temperatureResult & 0xFF)] =
        static_cast<std::uint8_t>(rawTemperature_);
}

void ImxSensor::latchWrittenLocked(std::uint8_t chip, std::uint16_t address, std::uint8_t before) {
    if (profile_ && profile_->temperatureBusy &&
        key(chip, address) == key(profile_->temperatureBusy >> 8, profile_->temperatureBusy & 0xFF) &&
        (registers_[key(chip, address)] & 1))
        busyReadsLeft_ = busyReads_;
    if (!profile_ || !profile_->temperatureLatch || key(chip, address) != key(profile_->temperatureLatch >> 8,
                                                                                  profile_->temperatureLatch & 0xFF))
        return;
    if ((before & 1) || !(registers_[key(chip, address)] & 1))
        return;  // only a rising bit 0 latches
    const std::uint8_t fieldChip = profile_->temperatureField ? profile_->temperatureField >> 8 : chip;
    const auto field = static_cast<std::uint16_t>(profile_->temperatureField ? profile_->temperatureField & 0xFF
                                                                             : address + 1);
    const std::uint32_t highMask = (1u << (profile_->temperatureBits - 8)) - 1;
    registers_[key(fieldChip, field)] = static_cast<std::uint8_t>(rawTemperature_);
    std::uint8_t& high = registers_[key(fieldChip, static_cast<std::uint16_t>(field + 1))];
    high = static_cast<std::uint8_t>((high & ~highMask) | (rawTemperature_ >> 8 & highMask));
}

void ImxSensor::setProfile(const Profile* profile, bool colour) {
    std::lock_guard lock(mutex_);
    if (profile && profile != profile_ && profile->standbyAtPowerOn) {
        // A sensor no write ever reaches stays in standby and sends nothing.
        const std::uint32_t at = profile->wide ? key(0, profile->standby)
                                               : key(static_cast<std::uint8_t>(profile->standby >> 8),
                                                     profile->standby & 0xFF);
        powerOn_[at] = profile->standbyAtPowerOn;
        registers_[at] = profile->standbyAtPowerOn;
    }
    profile_ = profile;
    colour_ = colour;
}

const ImxSensor::Profile* ImxSensor::profile() const {
    std::lock_guard lock(mutex_);
    return profile_;
}

void ImxSensor::setScene(const Scene& scene) {
    std::lock_guard lock(mutex_);
    scene_ = scene;
}

ImxSensor::Scene ImxSensor::scene() const {
    std::lock_guard lock(mutex_);
    return scene_;
}

void ImxSensor::setPins(std::uint32_t pins) {
    std::lock_guard lock(mutex_);
    if ((pins_ & kPinOutOfReset) && !(pins & kPinOutOfReset))
        registers_ = powerOn_;  // the power-on values
    pins_ = pins;
}

std::uint32_t ImxSensor::word(std::uint16_t chipAddress, std::uint32_t bytes) const {
    std::uint32_t v = 0;
    const bool wide = profile_ && profile_->wide;
    const auto chip = static_cast<std::uint8_t>(wide ? 0 : chipAddress >> 8);
    for (std::uint32_t k = 0; k < bytes; ++k) {
        const auto address = static_cast<std::uint16_t>(wide ? chipAddress + k : (chipAddress & 0xFF) + k);
        const auto it = registers_.find(key(chip, address));
        v |= std::uint32_t{it == registers_.end() ? std::uint8_t{0} : it->second} << (8 * k);
    }
    return v;
}

std::uint32_t ImxSensor::adcBitsLocked() const {
    if (profile_ && profile_->depthCodes) {
        const std::uint32_t code = word(profile_->bitDepth, 1);
        return code == 1 ? 12 : code == 2 ? 8 : 10;
    }
    return profile_ && (word(profile_->bitDepth, 1) & profile_->twelveBitMask) ? 12 : 10;
}

double ImxSensor::gainFactorLocked() const {
    const std::uint32_t code = word(profile_->gain, 2) & profile_->gainMask;
    if (profile_->gainCode)
        return 2048.0 / (2048.0 - std::min<std::uint32_t>(code, 2047));
    return std::pow(10.0, code / 10.0 / 20.0);
}

std::uint32_t ImxSensor::exposureTicks(std::uint32_t controllerTicks, std::uint32_t lineTicks,
                                       std::optional<std::int64_t> periodNs) const {
    std::lock_guard lock(mutex_);
    if (!profile_ || !profile_->shutter || lineTicks == 0)
        return controllerTicks;
    double rows = 0;
    if (profile_->globalResetMode && (word(profile_->globalResetMode, 1) & 1)) {
        rows = word(profile_->globalResetRows, 3) & 0xFFFFF;
    } else {
        if (!periodNs || *periodNs <= 0)
            return controllerTicks;
        const double frameRows = static_cast<double>(*periodNs) * kControllerClockKHz / 1e6 / lineTicks;
        const double shutter = word(profile_->shutter, 3) & profile_->shutterMask;
        rows = std::max(0.0, frameRows - shutter + profile_->shutterRowsAdded);
    }
    return static_cast<std::uint32_t>(std::min(std::round(rows * lineTicks), 4294967295.0));
}

bool ImxSensor::binnedLocked() const {
    return profile_->binnedMode && word(profile_->binnedMode, 1) == profile_->binnedModeCode;
}

std::uint32_t ImxSensor::blackRowsLocked() const {
    return binnedLocked() ? profile_->binnedBlackRows : profile_->blackRows;
}

std::vector<ImxSensor::Span> ImxSensor::spansLocked(bool vertical) const {
    const Profile& p = *profile_;
    if (p.wholeArray) {
        const Reduction r = reductionLocked();
        if (vertical)
            return {{0, static_cast<std::uint32_t>(p.arrayHeight / r.fy) - (binnedLocked() ? p.binnedRowsShort : 0)}};
        return {{0, static_cast<std::uint32_t>(p.arrayWidth / r.fx)}};
    }
    const std::uint32_t mask = vertical && p.windowMaskY ? p.windowMaskY : p.windowMask;
    const std::uint16_t start = vertical ? p.startY : p.startX, size = vertical ? p.height : p.width;
    std::vector<Span> spans;
    for (std::uint32_t k = 0; p.areaBlock && k < p.areaCount; ++k) {
        const auto at = [&](std::uint32_t address) { return static_cast<std::uint16_t>(address + p.areaBlock * k); };
        if (word(at(p.startX - 1u), 1) >> (vertical ? 1 : 0) & 1)
            spans.push_back({word(at(start), 2) & mask, word(at(size), 2) & mask});
    }
    if (spans.empty())
        spans.push_back({word(start, 2) & mask, word(size, 2) & mask});
    return spans;
}

// The window's rows, or the heights of the areas enabled vertically.
std::uint32_t ImxSensor::rowsReadLocked() const {
    if (profile_->wholeArray || profile_->areaBlock) {
        std::uint32_t rows = 0;
        for (const Span& span : spansLocked(true))
            rows += span.size;
        return rows;
    }
    const std::uint32_t maskY = profile_->windowMaskY ? profile_->windowMaskY : profile_->windowMask;
    const std::uint32_t window = word(profile_->height, 2) & maskY;
    if (!profile_->areaEnable)
        return window;
    std::uint32_t rows = 0;
    bool any = false;
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t enables = word(static_cast<std::uint16_t>(profile_->areaEnable + k / 4), 1);
        if (enables >> (2 * (k % 4) + 1) & 1) {
            rows += word(static_cast<std::uint16_t>(profile_->height + 8 * k), 2) & maskY;
            any = true;
        }
    }
    return any ? rows : window;
}

std::uint32_t ImxSensor::adcBits() const {
    std::lock_guard lock(mutex_);
    return adcBitsLocked();
}

bool ImxSensor::frameStart(std::int64_t startNs, std::uint32_t exposureTicks) {
    std::lock_guard lock(mutex_);
    if (!profile_)
        return true;
    const bool standby = word(profile_->standby, 1) & 1;
    if (!(pins_ & kPinOutOfReset) || !(pins_ & kPinLineSync) || standby) {
        ++counters_.framesHeld;
        return false;
    }
    const std::uint32_t rowsRead = rowsReadLocked();
    if (profile_->vmax && (word(profile_->vmax, 3) & 0xFFFFF) < rowsRead)
        ++counters_.frameLengthFaults;
    const double rows = blackRowsLocked() + rowsRead;
    const double readoutNs = profile_->hmax ? rows * word(profile_->hmax, 2) * 1e6 / profile_->inputClockKHz : 0;
    const double exposureNs = exposureTicks * 1e6 / kControllerClockKHz;
    if (lastSentNs_ && static_cast<double>(startNs - *lastSentNs_) < std::max(readoutNs, exposureNs))
        ++counters_.overruns;
    lastSentNs_ = startNs;
    ++counters_.framesSent;
    return true;
}

std::uint32_t ImxSensor::pixelLocked(std::int64_t x, std::int64_t y, double scale, std::uint32_t black,
                                     std::uint32_t maximum) const {
    std::uint64_t level = scene_.levels[0];
    if (scene_.kind == SceneKind::Gradient)
        level = level * static_cast<std::uint64_t>(std::max<std::int64_t>(x + y, 0)) /
                std::max<std::uint32_t>(profile_->arrayWidth + profile_->arrayHeight - 2, 1);
    else if (scene_.kind == SceneKind::PerColour && colour_)
        level = scene_.levels[(y & 1) * 2 + (x & 1)];
    const double value = std::round(static_cast<double>(level) * scale) + black;
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, static_cast<double>(maximum)));
}

ImxSensor::Reduction ImxSensor::reductionLocked() const {
    Reduction r;
    if (profile_->binnedMode) {
        if (binnedLocked()) {
            const bool sum = (word(profile_->binningSum, 1) & 7) == 2;
            r.fx = r.fy = 2;
            r.sumX = r.sumY = sum;
            r.averageX = r.averageY = !sum;
        }
        return r;
    }
    const std::uint32_t code = profile_->scaling ? word(profile_->scaling, 1) : 0;
    if (profile_->readoutMode) {
        const std::uint32_t kind = word(profile_->readoutMode, 1);
        const std::int32_t v = static_cast<std::int32_t>(code & 0xF) - profile_->verticalCodeBias;
        const bool h = code >> 4 & 1;
        r.fx = h ? 2 : 1;
        r.sumX = h && (kind >> 3 & 1);
        r.averageX = h && !r.sumX && (kind >> 4 & 1);
        r.fy = v == 1 || v == 2 ? 2 : 1;
        r.sumY = v == 2;
        return r;
    }
    const std::uint32_t h = code >> 4 & 3, v = code & 3;
    r.fx = h ? 2 : 1;
    r.fy = v ? 2 : 1;
    r.sumX = h == 3 || h == 2;
    r.sumY = v == 3 || v == 2;
    return r;
}

std::uint32_t ImxSensor::reducedLocked(const Reduction& r, std::int64_t x, std::int64_t y, double scale,
                                       std::uint32_t black, std::uint32_t maximum) const {
    const bool joinX = r.sumX || r.averageX, joinY = r.sumY || r.averageY;
    std::uint64_t total = 0;
    for (std::int64_t b = 0; b < (joinY ? r.fy : 1); ++b)
        for (std::int64_t a = 0; a < (joinX ? r.fx : 1); ++a)
            total += pixelLocked(r.fx * x + a, r.fy * y + b, scale, black, maximum);
    if (r.averageX)
        total /= static_cast<std::uint64_t>(r.fx);
    if (r.averageY)
        total /= static_cast<std::uint64_t>(r.fy);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, maximum));
}

std::uint32_t ImxSensor::pixel(std::int64_t x, std::int64_t y, std::uint32_t exposureTicks) const {
    std::lock_guard lock(mutex_);
    if (!profile_)
        return 0;
    const double scale = exposureTicks / kControllerClockKHz * gainFactorLocked();
    return pixelLocked(x, y, scale, word(profile_->blackLevel, 2) & profile_->blackLevelMask,
                       (1u << adcBitsLocked()) - 1);
}

bool ImxSensor::render(const FrameFormat& format, std::uint32_t exposureTicks, std::uint32_t droppedRows,
                       std::vector<std::uint8_t>& image) const {
    std::lock_guard lock(mutex_);
    if (!profile_)
        return false;
    const std::uint32_t container = (format.pixelFormat >> 16) & 0xFF;
    if (container != 8 && container != 16)
        return false;
    std::fill(image.begin(), image.end(), std::uint8_t{0});  // rows past the window send nothing
    const std::uint32_t bytes = container / 8, depth = adcBitsLocked(), bits = significantBits(format.pixelFormat);
    const double scale = exposureTicks / kControllerClockKHz * gainFactorLocked();
    const std::uint32_t black = word(profile_->blackLevel, 2) & profile_->blackLevelMask;
    const std::uint32_t maximum = (1u << depth) - 1;
    // The scaling register reduces the array 2:1 per direction; the window (or the areas) lie in the reduced
    // image, and a reversed direction reads them from its far end.
    const Reduction reduction = reductionLocked();
    const std::int64_t arrayX = profile_->arrayWidth / reduction.fx, arrayY = profile_->arrayHeight / reduction.fy;
    const std::uint32_t direction = word(profile_->direction, 1);
    const std::uint32_t blackRows = blackRowsLocked();
    std::vector<std::int64_t> columns;  // the array column of each pixel of a row
    for (const Span& span : spansLocked(false))
        for (std::uint32_t i = 0; i < span.size && columns.size() < format.width; ++i)
            columns.push_back((direction & kDirectionHorizontal) ? arrayX - 1 - (std::int64_t{span.start} + i)
                                                                 : std::int64_t{span.start} + i);
    const std::vector<Span> rowSpans = spansLocked(true);
    auto arrayRow = [&](std::uint32_t j) -> std::optional<std::int64_t> {
        for (const Span& span : rowSpans) {
            if (j < span.size)
                return (direction & kDirectionVertical) ? arrayY - 1 - (std::int64_t{span.start} + j)
                                                        : std::int64_t{span.start} + j;
            j -= span.size;
        }
        return std::nullopt;
    };
    auto out = [&](std::uint32_t v) {
        if (bytes == 1)
            return depth > 8 ? v >> (depth - 8) : v;
        return bits >= depth ? v << (bits - depth) : v >> (depth - bits);
    };
    const std::uint64_t rowBytes = std::uint64_t{format.width} * bytes;
    for (std::uint32_t r = 0; r < format.height; ++r) {
        const std::uint64_t rowAt = r * rowBytes;
        if (rowAt >= image.size())
            break;
        const std::uint32_t sent = r + droppedRows;
        const bool blackRow = sent < blackRows;
        const std::optional<std::int64_t> y = blackRow ? std::nullopt : arrayRow(sent - blackRows);
        if (!blackRow && !y)
            continue;  // past the window: nothing is sent
        for (std::uint32_t i = 0; i < format.width; ++i) {
            const std::uint64_t at = rowAt + std::uint64_t{i} * bytes;
            if (at + bytes > image.size())
                break;
            std::uint32_t v = 0;
            if (blackRow) {
                v = std::min(black, maximum);
            } else if (i < columns.size()) {
                // The margins around the array see the scene too.
                v = reducedLocked(reduction, columns[i], *y, scale, black, maximum);
            }
            v = out(v);
            image[at] = static_cast<std::uint8_t>(v);
            if (bytes == 2)
                image[at + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    return true;
}

ImxSensor::Counters ImxSensor::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

std::string ImxSensor::dumpText() const {
    std::lock_guard lock(mutex_);
    char line[160];
    std::snprintf(line, sizeof line,
                  "image sensor: %s frames sent %llu held %llu overruns %llu frame-length faults %llu\n",
                  profile_ ? profile_->name.c_str() : "none", static_cast<unsigned long long>(counters_.framesSent),
                  static_cast<unsigned long long>(counters_.framesHeld),
                  static_cast<unsigned long long>(counters_.overruns),
                  static_cast<unsigned long long>(counters_.frameLengthFaults));
    return line;
}

std::string ImxSensor::format(const Access& access) {
    char head[32];
    if (access.road == Road::Chip)
        std::snprintf(head, sizeof head, "%c %02X:%02X %s", access.write ? 'W' : 'R', access.chip,
                      access.address, access.write ? "=" : "->");
    else if (access.road == Road::Unknown)
        std::snprintf(head, sizeof head, "? frame");
    else
        std::snprintf(head, sizeof head, "%c %04X %s", access.write ? 'W' : 'R', access.address,
                      access.write ? "=" : "->");
    std::string text = head;
    for (std::uint8_t b : access.bytes) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", b);
        text += byte;
    }
    return text;
}

}  // namespace kz::sim
