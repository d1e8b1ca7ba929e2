#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hardware/I2cMasterCore.h"
#include "platform/hardware/QuillDmaEngine.h"
#include "platform/hardware/SpiSimpleCore.h"

namespace kz::sim {

// The Sony IMX image sensor on the sensor board, as its register buses see it: a peer of the simple SPI core
// (chip-addressed frames with the read bit 0x80 on the chip byte, or 0x81/0x80 frames with a 16-bit address)
// and a chip on the sensor I2C bus with 16-bit register addresses. Registers are bytes, 0 at power-on.
// Every access is decoded into the log. With a profile (the sensor board's type code chooses it) it is also a
// picture: its pins and standby decide whether it sends a frame, and its registers what the frame shows.
// Thread-safe.
class ImxSensor final : public SpiPeer {
public:
    // Where a family keeps what the picture needs (chip:address words, little-endian).
    struct Profile {
        std::string name;
        std::uint32_t arrayWidth = 0, arrayHeight = 0;  // the pixel array the window lies in
        std::uint32_t blackRows = 0;                    // sent before the window
        std::uint16_t standby = 0, direction = 0;       // bit 0 of each: standby; vertical, bit 1 horizontal
        std::uint16_t startX = 0, startY = 0, width = 0, height = 0, windowMask = 0;
        std::uint16_t hmax = 0, bitDepth = 0;  // bit depth: bit 0 set 12 bits, else 10
        std::uint16_t gain = 0, gainMask = 0;  // tenths of a dB
        std::uint16_t blackLevel = 0, blackLevelMask = 0;
        double inputClockKHz = 0;  // the sensor's own clock, which HMAX counts
        // Second-generation global shutter sensors (IMX25x): the vertical window fields' own mask (0: the
        // same), the bit-depth codes 0, 1, 2 for 10, 12, 8 bits, the 2:1 scaling register (bits 4 and 5
        // horizontal, 0 and 1 vertical: one bit discards, both or bit 1 alone sum), the frame length (20 bits)
        // checked against the rows read, the area enables (two bits per area, four areas per register, the
        // area's height 8 addresses on) and the temperature latch with its 10-bit field after it. 0: none.
        std::uint32_t windowMaskY = 0;
        bool depthCodes = false;
        std::uint16_t scaling = 0, vmax = 0, areaEnable = 0, temperatureLatch = 0;
        // Rolling-shutter sensors: the fields above are 16-bit addresses (the I2C road and the wide frames),
        // the bit of the bit-depth register that means 12 bits, no window registers (the whole array is
        // read), a gain code of 2048 / (2048 - code) in place of tenths of a dB, and the exposure as the
        // shutter start row leaves it: (rows of the frame period - shutter + shutterRowsAdded) lines. While
        // bit 0 of globalResetMode is set the exposure is the 20-bit row count at globalResetRows. 0: none.
        bool wide = false;
        std::uint8_t twelveBitMask = 1;
        bool wholeArray = false;
        bool gainCode = false;
        std::uint16_t shutter = 0;
        std::uint32_t shutterMask = 0;
        std::int32_t shutterRowsAdded = 0;
        std::uint16_t globalResetMode = 0, globalResetRows = 0;
        // The standby register's power-on value (these sensors power up in standby; 0: out of it).
        std::uint8_t standbyAtPowerOn = 0;
        // Third-generation global shutter sensors (IMXv3): the 2:1 read-out mode is bit 4 (horizontal) and the
        // low four bits less verticalCodeBias (1 discard, 2 sum vertically) of the scaling register, with the
        // horizontal kind in readoutMode (bit 3 sum, bit 4 average, neither discard). The temperature latch's
        // field lies at temperatureField (0: the address after the latch) with temperatureBits bits.
        std::uint16_t readoutMode = 0;
        std::uint8_t verticalCodeBias = 0;
        std::uint16_t temperatureField = 0;
        std::uint8_t temperatureBits = 10;
        // The IMX174's areas: area k's registers are the window's, areaBlock addresses on per area, with its
        // enables (bit 0 its columns, bit 1 its rows) in the address before its horizontal start. The picture is
        // the enabled areas' rows stacked in area order, each the enabled areas' columns side by side; a
        // direction with no area enabled reads the window. 0: none (the picture is the window).
        std::uint16_t areaBlock = 0;
        std::uint8_t areaCount = 0;
        // The IMX183's 2 x 2 binned read-out, selected while the read-out mode register binnedMode holds
        // binnedModeCode: half the array in each direction, binnedRowsShort rows fewer, after binnedBlackRows
        // black rows; binningSum's value 2 sums the four pixels, any other averages them. 0: none.
        std::uint16_t binnedMode = 0;
        std::uint8_t binnedModeCode = 0;
        std::uint16_t binningSum = 0;
        std::uint32_t binnedBlackRows = 0, binnedRowsShort = 0;
        // Fourth-generation sensors (IMXv4): a write of 1 to bit 0 of temperatureBusy starts a measurement; the
        // bit reads back 1 for the scenario's number of reads, then 0 with the raw value in the byte at
        // temperatureResult. 0: none.
        std::uint16_t temperatureBusy = 0, temperatureResult = 0;
    };
    // The profile of a sensor type code, nullptr for a type without one.
    static const Profile* profileOf(std::uint16_t typeCode);
    // The light on the array, in ADC counts at 1000 µs and 0 dB: one level, a gradient from 0 at (0, 0) to the
    // level at the far corner, or a level per colour of the filter (R at (0, 0): R, Gr, Gb, B).
    enum class SceneKind { Flat, Gradient, PerColour };
    struct Scene {
        SceneKind kind = SceneKind::Flat;
        std::uint32_t levels[4] = {256, 256, 256, 256};
    };
    // The controller's clock, which the exposure ticks of its dynamic register 1 count.
    static constexpr double kControllerClockKHz = 75000;

    // nullptr: no picture (the camera's frames stay the DMA engine's ramp) and no gating.
    void setProfile(const Profile* profile, bool colour);
    const Profile* profile() const;
    void setScene(const Scene& scene);
    Scene scene() const;
    // The exposure the sensor gives a frame, in controller ticks: the controller's own (dynamic register 1)
    // unless the profile's shutter registers set it, counted in lines of `lineTicks` against the frame period.
    std::uint32_t exposureTicks(std::uint32_t controllerTicks, std::uint32_t lineTicks,
                                std::optional<std::int64_t> periodNs) const;
    // The pin state the controller drives: bit 4 low holds the sensor in reset (entering it restores the
    // power-on registers), bit 7 enables the line sync.
    void setPins(std::uint32_t pins);
    // A frame start of the controller: whether the sensor sends it, and the overrun check against the last one
    // it sent (read-out of its rows at HMAX, or the exposure, whichever is longer).
    bool frameStart(std::int64_t startNs, std::uint32_t exposureTicks);
    // The frame's picture: the black rows, then the window as the registers and the direction select it,
    // minus the rows the controller drops, in the frame's pixel format, zero where nothing is sent; false
    // without a profile, the image then untouched.
    bool render(const FrameFormat& format, std::uint32_t exposureTicks, std::uint32_t droppedRows,
                std::vector<std::uint8_t>& image) const;
    // The pixel of the array at the ADC's depth, as render makes it (also in the margins around the array).
    std::uint32_t pixel(std::int64_t x, std::int64_t y, std::uint32_t exposureTicks) const;
    std::uint32_t adcBits() const;
    struct Counters {
        std::uint64_t framesSent = 0, framesHeld = 0, overruns = 0;
        std::uint64_t frameLengthFaults = 0;  // a frame length below the rows the frame reads
    };
    // A register value the sensor holds from power-on and gets back at every reset (the ID bytes of a part).
    void setPowerOnReg(std::uint8_t chip, std::uint16_t address, std::uint8_t value);
    // What the temperature latch puts into the temperature field (its profile's bits).
    void setRawTemperature(std::uint16_t raw);
    // How many reads of a started measurement's busy bit give 1 (negative: it never clears).
    void setTemperatureBusyReads(std::int32_t reads);
    Counters counters() const;
    std::string dumpText() const;

    enum class Road { Chip, Wide, I2c, Unknown };
    struct Access {
        Road road;
        bool write;
        std::uint8_t chip;  // 0 on the 16-bit roads
        std::uint16_t address;
        std::vector<std::uint8_t> bytes;  // written or answered, lowest address first
        MachineStamp stamp{};              // when it began
    };
    static constexpr std::uint8_t kI2cAddress = 0x34;
    // Chips 0x02 to 0x08 of the older families, up to 0x1C of the third generation.
    static constexpr std::uint8_t kFirstChip = 0x02, kLastChip = 0x1F;

    ImxSensor();
    ~ImxSensor() override;
    std::uint64_t command(const std::vector<std::uint32_t>& words) override;
    // The chip on the sensor I2C bus; it shares this sensor's registers and log.
    I2cChip& i2cChip();

    std::uint8_t reg(std::uint8_t chip, std::uint16_t address) const;
    void setReg(std::uint8_t chip, std::uint16_t address, std::uint8_t value);
    std::vector<Access> log() const;
    void clearLog();
    // A text line per access: "W 02:17 = 12 34" (chip:address) or "R 3000 -> 07" (16-bit address).
    static std::string format(const Access& access);

private:
    class I2cSide;
    static std::uint32_t key(std::uint8_t chip, std::uint16_t address) {
        return std::uint32_t{chip} << 16 | address;
    }

    std::uint32_t word(std::uint16_t chipAddress, std::uint32_t bytes) const;  // under mutex_
    std::uint32_t adcBitsLocked() const;
    double gainFactorLocked() const;
    std::uint32_t pixelLocked(std::int64_t x, std::int64_t y, double scale, std::uint32_t black,
                              std::uint32_t maximum) const;
    // The 2:1 reductions the registers select per direction.
    struct Reduction {
        std::int64_t fx = 1, fy = 1;
        bool sumX = false, sumY = false, averageX = false, averageY = false;
    };
    Reduction reductionLocked() const;
    // The pixel of the image `r` reduces the array to, at (x, y) of that image.
    std::uint32_t reducedLocked(const Reduction& r, std::int64_t x, std::int64_t y, double scale,
                                std::uint32_t black, std::uint32_t maximum) const;
    bool binnedLocked() const;
    std::uint32_t blackRowsLocked() const;
    // The array's columns (or rows) the picture reads, in the order it sends them, as runs from a start.
    struct Span {
        std::uint32_t start = 0, size = 0;
    };
    std::vector<Span> spansLocked(bool vertical) const;
    std::uint32_t rowsReadLocked() const;
    void latchWrittenLocked(std::uint8_t chip, std::uint16_t address, std::uint8_t before);

    mutable std::mutex mutex_;  // guards everything below
    std::map<std::uint32_t, std::uint8_t> registers_;
    std::map<std::uint32_t, std::uint8_t> powerOn_;
    std::uint16_t rawTemperature_ = 0;
    std::int32_t busyReads_ = 3, busyReadsLeft_ = 0;
    void busyReadLocked(std::uint8_t chip, std::uint16_t address);
    const Profile* profile_ = nullptr;
    bool colour_ = false;
    Scene scene_;
    std::uint32_t pins_ = 0;
    std::optional<std::int64_t> lastSentNs_;
    Counters counters_;
    std::vector<Access> log_;
    std::unique_ptr<I2cSide> i2c_;
};

}  // namespace kz::sim
