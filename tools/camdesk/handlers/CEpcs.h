#pragma once
// The serial configuration flash of a BASALT frame grabber, driven byte by byte through the five SPI
// components of its driver (the register layout of the FPGA's SPI core). Thread-bound; nothing else may use
// the grabber's SPI components while an object lives.
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "tools/common/Component.h"
#include "tools/common/Device.h"

// One flash the programmer knows; sizes are powers of two.
struct FlashDevice {
    const char* name;  // none: the end of the table
    uint8_t signature;
    int sizeLog2Bits;
    int sectorCount;
    int sectorSizeLog2Bits;
    int pageSizeLog2Bytes;
    uint8_t blockProtectMask;

    size_t capacityBytes() const { return (size_t{1} << sizeLog2Bits) / 8; }
    size_t pageBytes() const { return size_t{1} << pageSizeLog2Bytes; }
};

extern const FlashDevice flashDeviceTable[];

class CEpcs {
public:
    // SPI core registers by byte offset, and their bits.
    static constexpr uint32_t kRegRxData = 0;
    static constexpr uint32_t kRegTxData = 4;
    static constexpr uint32_t kRegStatus = 8;
    static constexpr uint32_t kRegControl = 12;
    static constexpr uint32_t kStatusTransmitterEmpty = 0x20;
    static constexpr uint32_t kStatusTransmitReady = 0x40;
    static constexpr uint32_t kStatusReceiveReady = 0x80;
    static constexpr uint32_t kControlSelect = 0x400;
    // Flash commands and the status register's write-in-progress bit.
    static constexpr uint8_t kCmdReadSignature = 0xAB;
    static constexpr uint8_t kCmdReadStatus = 0x05;
    static constexpr uint8_t kCmdWriteEnable = 0x06;
    static constexpr uint8_t kCmdBulkErase = 0xC7;
    static constexpr uint8_t kCmdPageProgram = 0x02;
    static constexpr uint8_t kCmdRead = 0x03;
    static constexpr uint8_t kStatusWriteInProgress = 0x01;
    // Time limits in milliseconds: of one primitive, of the busy polls after a write and after the erase.
    static constexpr int64_t kPrimitiveTimeoutMs = 100;
    static constexpr int64_t kWriteBusyTimeoutMs = 1000;
    static constexpr int64_t kEraseBusyTimeoutMs = 200000;

    // Binds the five components (an exception of the device-access layer when one is missing) and opens the
    // SPI access; the destructor closes it.
    explicit CEpcs(kzKESTO::acquire::Device* device);
    CEpcs(const CEpcs&) = delete;
    CEpcs& operator=(const CEpcs&) = delete;
    ~CEpcs();

    // Identifies the flash: afterwards flash() is its table row (none when unknown) and writeProtected() set.
    void EpcsDevFind();
    // 0 or -1: a primitive timed out or a busy poll gave up.
    int program(const uint8_t* data, uint32_t address, size_t count);
    // 0 or -1: a byte differs, or a read or the transfer end timed out.
    int verify(const uint8_t* data, uint32_t address, size_t count);
    // Write enable or bulk erase on their own.
    void sendCommandAndEnd(uint8_t command);
    // Reads the status until write-in-progress clears; false when the limit passed first.
    bool waitWhileBusy(int64_t timeoutMs);

    const FlashDevice* flash() const { return flash_; }
    bool writeProtected() const { return writeProtected_; }

    uint32_t readRegister(uint32_t offset);
    void writeRegister(uint32_t offset, uint32_t value);
    void writeByte(uint8_t byte);
    int readByte();  // the byte, -1 after a time-out
    int endTransfer();
    uint8_t readStatus();

    // The time-out flags of the primitives' latest calls: 0 or -1.
    int byteWriteTimeout = 0;
    int byteReadTimeout = 0;
    int transferEndTimeout = 0;

private:
    void Info();
    void select();
    void sendCommand(const uint8_t* bytes, size_t count);
    void sendAddressCommand(uint8_t command, uint32_t address);
    // Waits for a status bit of the SPI core; false after the primitive's time-out.
    bool waitForCoreStatus(uint32_t bit);

    kzKESTO::acquire::Method configSPI_;
    kzKESTO::acquire::Method readSPI_;
    kzKESTO::acquire::Method writeSPI_;
    kzKESTO::acquire::EnumPropertyI<int> spiOffset_;
    kzKESTO::acquire::EnumPropertyI<int> spiData_;
    const FlashDevice* flash_ = nullptr;
    bool writeProtected_ = false;
};

// The whole run: identify, check write protection, erase, program, verify. The report gets its lines; true
// when the flash was programmed and verified. An exception of the device-access layer passes on after the
// SPI access was closed.
bool programSerialFlash(kzKESTO::acquire::Device* device, const uint8_t* bytes, size_t count,
                        std::ostream& report);
