#pragma once
// A BASALT grabber's SPI core (the FPGA's SPI core registers: receive 0, transmit 4, status 8, control 12)
// and the serial configuration flash behind its chip select. Bytes are stored as they are sent; the flash
// image lives in a file under the simulation root so that it outlives the process. Not thread-safe: the
// plug-in's lock serialises it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/devhub/devicesim/Scenario.h"
#include "platform/hardware/SimulationRoot.h"

namespace devicesim {

class SerialFlashCore {
public:
    static constexpr uint32_t kRegRxData = 0, kRegTxData = 4, kRegStatus = 8, kRegControl = 12;
    static constexpr uint32_t kStatusTransmitterEmpty = 0x20, kStatusTransmitReady = 0x40,
                              kStatusReceiveReady = 0x80, kControlSelect = 0x400;
    static constexpr uint8_t kFlashBusy = 0x01, kFlashWriteEnabled = 0x02;
    static constexpr size_t kPageBytes = 256;

    // The image file is named after the serial; a new one starts erased.
    SerialFlashCore(const std::string& serial, const SerialFlashSpec& spec);

    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);

    size_t capacity() const { return capacity_; }
    const uint8_t* bytes() const { return block_.data(); }
    // Flash commands carried out, one line each ("erase", "program 0x000100+256", ...); status reads counted.
    std::vector<std::string> log;
    int64_t statusReads = 0;

private:
    void select();
    uint8_t transfer(uint8_t in);
    void deselect();
    bool busy() const;

    SerialFlashSpec spec_;
    size_t capacity_;
    kz::sim::PersistentBlock block_;
    uint32_t control_ = 0;
    uint8_t rx_ = 0;
    bool rxFull_ = false;
    // The command of the current selection.
    std::vector<uint8_t> command_;
    std::vector<uint8_t> pageData_;
    uint32_t address_ = 0;
    size_t readCount_ = 0;
    int64_t dataBytesRead_ = 0;
    bool writeEnabled_ = false;
    uint64_t busyUntilMs_ = 0;
};

}  // namespace devicesim
