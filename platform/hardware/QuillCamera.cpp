/*
 * Assembles a simulated PCI Express camera from configuration bytes, register cores and sensor
 * models, and prints its state as text. The constructor fills configuration space, creates the
 * cores, hands them to the register space and keeps plain pointers for the wiring. Callbacks tie
 * the cores together: the controller's pins and frame starts drive the sensor model, and the DMA
 * engine is given that model as image source and the statistics, look-up table and video cores as
 * consumers. The destructor undoes this in a fixed order, because threads of the cores use one
 * another. Without a register window there is just a DMA engine.
 */
#include "platform/hardware/QuillCamera.h"

#include <cstdio>

#include "platform/hardware/FpgaProfile.h"

namespace kz::sim {

namespace {
constexpr std::uint8_t kGmaxType = 100;  // the sensor EEPROM's type of a GMAX3265 board
constexpr std::uint32_t kSensorOutOfReset = 0x10;  // pin state bit 4
// Configuration space layout of the camera.
constexpr std::uint32_t kCommand = 0x04;
constexpr std::uint32_t kStatus = 0x06;
constexpr std::uint16_t kStatusCapabilityList = 0x10;
constexpr std::uint32_t kRevision = 0x08;
constexpr std::uint32_t kClassCode = 0x09;
constexpr std::uint32_t kHeaderType = 0x0E;
constexpr std::uint32_t kBar0 = 0x10;
constexpr std::uint32_t kSubsystemVendor = 0x2C;
constexpr std::uint32_t kSubsystem = 0x2E;
constexpr std::uint32_t kCapabilityPointer = 0x34;
constexpr std::uint32_t kInterruptPin = 0x3D;
constexpr std::uint32_t kPowerCapability = 0x40;
constexpr std::uint32_t kMsiCapability = 0x50;
constexpr std::uint32_t kExpressCapability = 0x70;
constexpr std::uint8_t kIdPower = 0x01, kIdMsi = 0x05, kIdExpress = 0x10;
constexpr std::uint32_t kExpressDeviceControl = 8, kExpressLinkStatus = 18;
constexpr std::uint32_t kExtendedStart = 0x100;
constexpr std::uint32_t kSerialCapability = 0x140;
constexpr std::uint16_t kExtIdAer = 0x0001, kExtIdSerial = 0x0003;
}  // namespace

QuillCamera::QuillCamera(const QuillCameraConfig& config) {
    // A count of 0 is taken as 1, the single interrupt that raiseMessage() reports as message 0.
    interruptMessages_ = config.interruptMessages == 0 ? 1 : config.interruptMessages;
    buildConfigSpace(config);
    if (config.registerWindowLength) {
        registers_ = std::make_unique<RegisterSpace>(config.registerWindowLength);
        auto dma = std::make_unique<QuillDmaEngine>(
            [this](InterruptSource source) { raiseMessage(static_cast<unsigned>(source)); });
        // The plain pointer is taken before the move empties the local one, and is good until the
        // destructor resets registers_. The cores below follow the same pattern.
        dma_ = dma.get();
        registers_->addCore(std::move(dma));
        auto sequencer = std::make_unique<StreamSequencerCore>(*dma_);
        sequencer_ = sequencer.get();
        registers_->addCore(std::move(sequencer));
        // Sixteen hex digits and the terminator fit in 24 bytes. Serial number 0x1A2B gives
        // 0000000000001A2B; a camera without one gets sixteen zeros.
        char owner[24];
        std::snprintf(owner, sizeof owner, "%016llX",
                      static_cast<unsigned long long>(config.serialNumber.value_or(0)));
        auto i2c = std::make_unique<I2cMasterCore>(owner);
        i2c_ = i2c.get();
        registers_->addCore(std::move(i2c));
        auto flash = std::make_unique<SpiByteWiseCore>(owner);
        flash_ = flash.get();
        registers_->addCore(std::move(flash));
        auto sensorSpi = std::make_unique<SpiSimpleCore>();
        sensorSpi_ = sensorSpi.get();
        imxSensor_ = std::make_shared<ImxSensor>();
        gmaxSensor_ = std::make_shared<GmaxSensor>();
        // The sensor board's EEPROM tells which sensor sits behind the SPI core (type 100: the GMAX3265).
        sensorSpi_->attach(std::make_shared<SensorBoardSpi>(imxSensor_, gmaxSensor_, [i2c = i2c_] {
            // The type is 16 bits, low byte first: bytes 100, 0 match, while 100, 1 (type 356) do
            // not.
            const std::uint8_t* record = i2c->sensorEeprom().bytes();
            return record[0] == kGmaxType && record[1] == 0;
        }));
        i2c_->attachBus0(ImxSensor::kI2cAddress, &imxSensor_->i2cChip());
        i2c_->attachBus0(I2cPortExpander::kAddress, &portExpander_);
        registers_->addCore(std::move(sensorSpi));
        auto uart = std::make_unique<UartCore>();
        uart_ = uart.get();
        registers_->addCore(std::move(uart));
        auto timer = std::make_unique<Ieee1588TimerCore>();
        timer_ = timer.get();
        registers_->addCore(std::move(timer));
        dma_->setTimestampSource([this] { return timer_->microseconds(); });
        const FpgaProfile fpga = FpgaProfile::ofBoardFamily(config.boardFamily);
        auto controller = std::make_unique<SensorControllerCore>(
            *dma_, *sequencer_, *timer_, [this](InterruptSource source) { dma_->raise(source); },
            fpga.pixelsPerBeat);
        sensorController_ = controller.get();
        registers_->addCore(std::move(controller));
        if (config.sensorFramePeriodNs)
            sensorController_->setFreeRunPeriod(config.sensorFramePeriodNs);
        auto io =
            std::make_unique<IoProgGenCore>(*timer_, [this](InterruptSource source) { dma_->raise(source); },
                                            fpga.ioClockHz);
        ioProgGen_ = io.get();
        registers_->addCore(std::move(io));
        // The controller and the I/O core need each other, so the links that could not be
        // constructor arguments are set once both exist.
        ioProgGen_->setSensorController(sensorController_);
        sensorController_->setFrameObserver([this](std::int64_t startNs, StreamTrailerFields& trailer) {
            ioProgGen_->sensorFrame(startNs, &trailer);
        });
        sensorController_->setReadoutProbe([this] { return ioProgGen_->readingOut(); });
        // The sensor board's EEPROM says which sensor leaves reset: its type code and colour mode.
        sensorController_->setPinObserver([this](std::uint32_t pins) {
            // The level is tested, not a change, so the EEPROM is read again whenever pins are
            // reported with this bit set. The profile goes in before setPins(), so that the sensor
            // has it when it sees the pins. Bytes 1, 2 give type 1 + 2 * 256 = 513.
            if (pins & kSensorOutOfReset) {
                const std::uint8_t* record = i2c_->sensorEeprom().bytes();
                imxSensor_->setProfile(ImxSensor::profileOf(static_cast<std::uint16_t>(record[0] | record[1] << 8)),
                                       record[2] != 0);
            }
            imxSensor_->setPins(pins);
        });
        sensorController_->setFrameGate(
            [this](std::int64_t startNs) { return imxSensor_->frameStart(startNs, sensorExposureTicks()); });
        auto lut = std::make_unique<LutCore>();
        lut_ = lut.get();
        registers_->addCore(std::move(lut));
        auto video = std::make_unique<VideoStreamCore>();
        videoStream_ = video.get();
        registers_->addCore(std::move(video));
        // Both cores get the same buffer in turn, so the video core sees it after the look-up
        // table has been applied.
        dma_->setPixelStage([this](const FrameFormat& format, std::uint64_t frameId, std::vector<std::uint8_t>& image) {
            lut_->apply(format, image);
            videoStream_->apply(format, frameId, image);
        });
        auto statistics =
            std::make_unique<StatisticsCore>([this](InterruptSource source) { dma_->raise(source); },
                                             fpga.pixelsPerBeat);
        statistics_ = statistics.get();
        registers_->addCore(std::move(statistics));
        dma_->setSensorImageSource([this](const FrameFormat& format, std::vector<std::uint8_t>& image) {
            // Exposure and dropped rows as the controller holds them at the frame's start.
            return imxSensor_->render(format, sensorExposureTicks(),
                                      sensorController_->word(sensorreg::kBlackRowsToSkip), image);
        });
        dma_->setSensorImageTap(
            [this](const FrameFormat& format, const std::vector<std::uint8_t>& image) { statistics_->frame(format, image); });
    } else {
        // Without a memory range the engine still exists (tests drive it), but nothing reaches it.
        registers_ = nullptr;
        // The empty callback swallows this engine's interrupts. dma_ is thus set on both paths,
        // and dumpText() can use it without a check.
        ownEngine_ = std::make_unique<QuillDmaEngine>([](InterruptSource) {});
        dma_ = ownEngine_.get();
    }
}

std::uint32_t QuillCamera::sensorExposureTicks() const {
    // The upper 16 bits of the timing word give the line length less a fixed amount: 0x01000000
    // yields 256 ticks plus kLineTimingTicksAdded. This reads the controller's current words, so
    // it needs a camera with a register window.
    const std::uint32_t lineTicks =
        (sensorController_->word(sensorreg::kLineTiming) >> 16) + sensorreg::kLineTimingTicksAdded;
    return imxSensor_->exposureTicks(sensorController_->word(sensorreg::kDynamicRegisters + 4), lineTicks,
                                     sensorController_->framePeriodNs());
}

QuillCamera::~QuillCamera() {
    // Done first, so that threads still running below can no longer signal a driver's sink.
    disconnectInterrupts();
    // Both threads stop before any core is destroyed: the controller's frames call into the I/O
    // core, whose thread in turn uses the controller.
    if (sensorController_)
        sensorController_->stop();  // its thread uses the engine, the sequencer and the timer
    if (ioProgGen_)
        ioProgGen_->stop();  // its thread uses the timer and the controller
    if (timer_)
        dma_->setTimestampSource(nullptr);  // the timer may go before the engine's thread
    // These callbacks reach other cores through this object, so they are cleared while those cores
    // still exist.
    if (lut_)
        dma_->setPixelStage(nullptr);
    if (statistics_)
        dma_->setSensorImageTap(nullptr);
    if (sensorController_)
        dma_->setSensorImageSource(nullptr);
    // registers_ belongs to the base class and would otherwise outlive the members declared here,
    // although the I2C core was given the address of portExpander_ and callbacks capture this.
    registers_.reset();
}

// The base constructor zeroed the space, so fields not written here read 0. The standard
// capability list starts at the pointer in 0x34 and runs 0x40, 0x50, 0x70, where a next pointer of
// 0 ends it; without the Express capability it ends at 0x50.
void QuillCamera::buildConfigSpace(const QuillCameraConfig& c) {
    put16(0x00, c.vendorId);
    put16(0x02, c.deviceId);
    // 0x0002 enables memory decoding, 0x0004 bus mastering, and 0x0400 disables the legacy
    // interrupt pin.
    put16(kCommand, 0x0406);  // memory space, bus master, legacy interrupts off
    put16(kStatus, kStatusCapabilityList);
    // The board family travels as the revision and the FPGA version as the subsystem id, so both
    // show in hardwareIds(): family 4 ends in REV_04, and version 0x12 with subsystem vendor
    // 0x1234 gives SUBSYS_00121234.
    put8(kRevision, c.boardFamily);
    put8(kClassCode + 2, 0x11);  // data acquisition and signal processing controller
    put8(kClassCode + 1, 0x80);
    put8(kHeaderType, 0x00);
    // Bit 3 marks the range prefetchable, and the value 2 in bits 1 and 2 makes it 64-bit, with
    // 0x14 as the upper half of the address.
    put32(kBar0, 0x0000000C);  // 64-bit prefetchable memory; the address is the bus's business
    put16(kSubsystemVendor, c.subsystemVendorId);
    put16(kSubsystem, c.fpgaVersion);
    put8(kInterruptPin, 1);
    put8(kCapabilityPointer, kPowerCapability);

    put8(kPowerCapability, kIdPower);
    put8(kPowerCapability + 1, kMsiCapability);
    put16(kPowerCapability + 2, 0x0003);
    put8(kMsiCapability, kIdMsi);
    put8(kMsiCapability + 1, c.pciExpressCapability ? kExpressCapability : 0);
    put16(kMsiCapability + 2, 0x0084 | (c.interruptMessages >= 4 ? 0x4 : 0));  // 64-bit, 4 messages capable
    if (c.pciExpressCapability) {
        put8(kExpressCapability, kIdExpress);
        put8(kExpressCapability + 1, 0);
        put16(kExpressCapability + 2, 0x0002);      // version 2, endpoint
        put32(kExpressCapability + 4, 0x00008FC1);  // device capabilities: max payload 256 supported
        put16(kExpressCapability + kExpressDeviceControl, c.deviceControl);
        // The low four bits are the speed (3) and the next six the width (4). linkStatus uses the
        // same layout: 0x0043 reports 8 GT/s on four lanes.
        put32(kExpressCapability + 12, 0x00473C43);  // link capabilities: 8 GT/s x4
        put16(kExpressCapability + 16, 0x0000);
        put16(kExpressCapability + kExpressLinkStatus, c.linkStatus);
    }
    // Comes after the list is written, because it overwrites the MSI next pointer: the chain
    // becomes 0x40, 0x50, 0x40, and 0x70 drops out of it.
    if (c.loopingCapabilityLists) {
        // The last standard capability points back at the first one, and the extended list at itself.
        put8(kMsiCapability + 1, kPowerCapability);
        // An extended header holds the id in bits 0 to 15, the version in 16 to 19 and the next
        // offset in 20 to 31, here 0x10010001. A reader must bound its walk to get out of either
        // list. The return leaves out the serial number even if one is configured.
        put32(kExtendedStart, kExtIdAer | 0x1u << 16 | kExtendedStart << 20);
        return;
    }

    if (c.serialNumber) {
        // This header is 0x14010001 and leads to 0x140, whose own next offset of 0 ends the list.
        // The 64-bit number follows, low half first.
        put32(kExtendedStart, kExtIdAer | 0x1u << 16 | kSerialCapability << 20);
        put32(kSerialCapability, kExtIdSerial | 0x1u << 16);
        put32(kSerialCapability + 4, static_cast<std::uint32_t>(*c.serialNumber));
        put32(kSerialCapability + 8, static_cast<std::uint32_t>(*c.serialNumber >> 32));
    } else {
        put32(kExtendedStart, kExtIdAer | 0x1u << 16);
    }
}

void QuillCamera::setLogicRegister(std::uint32_t offset, std::uint32_t value) {
    // The lower bound is tested before the subtraction, which therefore cannot wrap. These two
    // blocks take the value through setLogicWord() at an offset from their base; other offsets
    // become a 32-bit write straight to the register space, without the unplugged and range checks
    // of writeRegister().
    if (sensorController_ && offset >= sensorreg::kBase && offset - sensorreg::kBase < sensorreg::kSize)
        sensorController_->setLogicWord(offset - sensorreg::kBase, value);
    else if (ioProgGen_ && offset >= ioreg::kBase && offset - ioreg::kBase < ioreg::kSize)
        ioProgGen_->setLogicWord(offset - ioreg::kBase, value);
    else if (registers_)
        registers_->write(offset, value, AccessWidth::Bits32);
}

std::string QuillCamera::dumpText() const {
    const DmaEngineDump d = dma_->dump();
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line,
                  "dma: control 0x%x mrrs %u ring 0x%llx engine %u completion %u doorbells %llu credit %llu "
                  "resets %llu\n",
                  d.control, d.maxReadRequest, static_cast<unsigned long long>(d.ringBase), d.engineIndex,
                  d.completionIndex, static_cast<unsigned long long>(d.doorbells),
                  static_cast<unsigned long long>(d.doorbellCredit),
                  static_cast<unsigned long long>(d.resets));
    out += line;
    std::snprintf(
        line, sizeof line, "frames: written %llu dropped %llu cut %llu invalid %llu faults %llu\n",
        static_cast<unsigned long long>(d.framesWritten), static_cast<unsigned long long>(d.framesDropped),
        static_cast<unsigned long long>(d.framesCut), static_cast<unsigned long long>(d.invalidEntries),
        static_cast<unsigned long long>(d.dmaFaults));
    out += line;
    for (const FrameRecord& f : d.lastFrames) {
        std::snprintf(line, sizeof line,
                      "frame %llu: ring %u word0 0x%08x list 0x%llx second 0x%llx trailer 0x%llx chunks %zu "
                      "terminator 0x%llx bytes %llu%s\n",
                      static_cast<unsigned long long>(f.frameId), f.ringIndex, f.ringWord0,
                      static_cast<unsigned long long>(f.firstGroup),
                      static_cast<unsigned long long>(f.secondGroup),
                      static_cast<unsigned long long>(f.trailerChunk), f.chunks.size(),
                      static_cast<unsigned long long>(f.terminator),
                      static_cast<unsigned long long>(f.bytesWritten), f.cut ? " cut" : "");
        out += line;
        const StreamTrailerFields& t = f.trailer;
        std::snprintf(
            line, sizeof line,
            "  trailer: id %llu timestamp %llu offset %u,%u width %u pixelformat 0x%08x bytes %u flags "
            "0x%x\n",
            static_cast<unsigned long long>(t.frameId), static_cast<unsigned long long>(t.timestamp),
            t.offsetX, t.offsetY, t.width, t.pixelFormat, t.imageByteCount, t.flags);
        out += line;
    }
    if (registers_) {
        unsigned reads32 = 0, reads64 = 0, writes32 = 0, writes64 = 0;
        for (const RegisterAccess& a : registers_->accessLog()) {
            // Widths other than 64 bits count as 32.
            const bool wide = a.width == AccessWidth::Bits64;
            (a.write ? (wide ? writes64 : writes32) : (wide ? reads64 : reads32))++;
        }
        std::snprintf(line, sizeof line, "accesses logged: read32 %u read64 %u write32 %u write64 %u\n",
                      reads32, reads64, writes32, writes64);
        out += line;
        // The constructor sets these pointers whenever it creates registers_, so the check above
        // covers them.
        out += i2c_->dumpText();
        out += flash_->dumpText();
        out += sensorController_->dumpText();
        out += ioProgGen_->dumpText();
        out += lut_->dumpText();
        out += videoStream_->dumpText();
        out += statistics_->dumpText();
    }
    return out;
}

}  // namespace kz::sim
