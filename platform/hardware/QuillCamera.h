#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hardware/I2cMasterCore.h"
#include "platform/hardware/Ieee1588TimerCore.h"
#include "platform/hardware/ImxSensor.h"
#include "platform/hardware/IoProgGenCore.h"
#include "platform/hardware/PciFunction.h"
#include "platform/hardware/QuillDmaEngine.h"
#include "platform/hardware/SensorControllerCore.h"
#include "platform/hardware/SpiByteWiseCore.h"
#include "platform/hardware/GmaxSensor.h"
#include "platform/hardware/SpiSimpleCore.h"
#include "platform/hardware/StatisticsCore.h"
#include "platform/hardware/StreamSequencerCore.h"
#include "platform/hardware/UartCore.h"
#include "platform/hardware/VideoPathCores.h"

namespace kz::sim {

// Identity and link of a simulated PCIe camera.
struct QuillCameraConfig {
    std::uint16_t vendorId = 0x4B5A;
    std::uint16_t deviceId = 0x7014;
    std::uint8_t boardFamily = 4;        // PCI revision id
    std::uint16_t fpgaVersion = 0x0113;  // PCI subsystem id
    std::uint16_t subsystemVendorId = 0x4B5A;
    bool pciExpressCapability = true;
    std::uint16_t deviceControl =
        0x2830;  // max payload 256 (bits 5..7 = 1), max read request 512 (bits 12..14 = 2)
    std::uint16_t linkStatus = 0x0043;  // 8 GT/s (speed 3), 4 lanes
    std::optional<std::uint64_t> serialNumber = 0x0123456789ABCDEFull;
    std::uint32_t registerWindowLength = 0x01000000;  // 0: no memory range
    unsigned interruptMessages = 4;                   // 1: a single interrupt with the status register
    bool loopingCapabilityLists = false;              // both capability lists point back at themselves
    // The fitted sensor's own frame period while it runs free, its controller's frame-rate timer off (a
    // sensor that is not free-run capable, as the unknown one); nullopt: such a sensor starts no frames.
    std::optional<std::int64_t> sensorFramePeriodNs{};
};

// The PCIe camera: its PCI function with configuration space, and its FPGA's register window with the cores
// modelled so far (the DMA engine with the interrupt status, the I2C master with its chips, the FLASH's SPI
// core, the sensor's SPI core, the sensor controller; plain storage elsewhere). The EEPROMs and the FLASH are
// files under the simulation root named by the PCI serial number. Thread-safe.
class QuillCamera final : public PciFunction {
public:
    explicit QuillCamera(const QuillCameraConfig& config = {});
    ~QuillCamera() override;

    QuillDmaEngine& dma() { return *dma_; }
    // Present with a register window only.
    StreamSequencerCore& sequencer() { return *sequencer_; }
    // Present with a register window only.
    I2cMasterCore& i2c() { return *i2c_; }
    SpiByteWiseCore& flashCore() { return *flash_; }
    SpiSimpleCore& sensorSpi() { return *sensorSpi_; }
    // The image sensor behind the sensor SPI core and on the sensor I2C bus (with a register window only).
    ImxSensor& imxSensor() { return *imxSensor_; }
    // The GMAX3265 in its place on a board whose EEPROM reports type 100 (with a register window only).
    GmaxSensor& gmaxSensor() { return *gmaxSensor_; }
    // The IMX sensor board's IO expander on I2C bus 0.
    I2cPortExpander& portExpander() { return portExpander_; }
    // Present with a register window only.
    UartCore& uart() { return *uart_; }
    // Present with a register window only; the trailers' time stamps come from it.
    Ieee1588TimerCore& timer() { return *timer_; }
    // Present with a register window only; it starts the frames the engine writes while it runs.
    SensorControllerCore& sensorController() { return *sensorController_; }
    IoProgGenCore& ioProgGen() { return *ioProgGen_; }
    // Present with a register window only; the sensor frames pass through them.
    LutCore& lut() { return *lut_; }
    VideoStreamCore& videoStream() { return *videoStream_; }
    // Present with a register window only; it bins the sensor's frames.
    StatisticsCore& statistics() { return *statistics_; }
    void raise(InterruptSource source) { dma_->raise(source); }
    void raiseStatus(std::uint32_t bits) { dma_->raiseStatus(bits); }
    // An interrupt message without any status bit set (in the single-interrupt mode: not this device's).
    void raiseSpurious() { raiseMessage(0); }

    // A write into the register window as the FPGA's own logic makes it (a core's state, an error bit).
    void setLogicRegister(std::uint32_t offset, std::uint32_t value);
    std::vector<RegisterAccess> accessLog() const { return registers_->accessLog(); }
    void clearAccessLog() { registers_->clearAccessLog(); }
    // Text form of the state: registers of the DMA engine, counters and the last frames' descriptor lists.
    std::string dumpText() const;

private:
    void buildConfigSpace(const QuillCameraConfig& config);
    // The exposure of the frame starting now, in controller ticks, as the sensor's registers give it.
    std::uint32_t sensorExposureTicks() const;
    QuillDmaEngine* dma_ = nullptr;
    I2cMasterCore* i2c_ = nullptr;  // these three owned by registers_
    SpiByteWiseCore* flash_ = nullptr;
    SpiSimpleCore* sensorSpi_ = nullptr;  // owned by registers_, or by ownEngine_ without a register window
    StreamSequencerCore* sequencer_ = nullptr;          // owned by registers_
    UartCore* uart_ = nullptr;                          // owned by registers_
    Ieee1588TimerCore* timer_ = nullptr;                // owned by registers_
    SensorControllerCore* sensorController_ = nullptr;  // owned by registers_
    IoProgGenCore* ioProgGen_ = nullptr;                // owned by registers_
    LutCore* lut_ = nullptr;                            // owned by registers_
    VideoStreamCore* videoStream_ = nullptr;            // owned by registers_
    StatisticsCore* statistics_ = nullptr;              // owned by registers_
    std::unique_ptr<QuillDmaEngine> ownEngine_;
    std::shared_ptr<ImxSensor> imxSensor_;  // shared with the SPI core; the I2C core borrows it
    std::shared_ptr<GmaxSensor> gmaxSensor_;  // shared with the SPI core
    I2cPortExpander portExpander_;             // the I2C core borrows it
};

}  // namespace kz::sim
