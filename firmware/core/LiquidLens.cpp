/*
 * Reads and writes the lens's registers over a UART, one request and one answer at a time. An
 * exchange empties the receive buffer, sends a frame, waits for the reply and decodes it; the
 * outcome lands in the status register, and failures are counted. Getters for version, focus and
 * power mode copy what they read into the feature registers, while saving the focus and setting
 * the power mode read the lens first so that its other bits survive. InveniosLiquidLens_InitData
 * has to supply the UART and both register blocks before an exchange can succeed.
 */
#include "firmware/core/LiquidLens.h"

#include "firmware/core/DeviceManager.h"
#include "firmware/core/LiquidLensFrames.h"
#include "firmware/core/SerialInterfaceManager.h"
#include "firmware/core/Uart.h"

namespace l = fw::lens;

namespace {

constexpr std::uint32_t kAnswerRounds = 50;
constexpr std::uint32_t kStandbyBit = 1, kStoreBit = 1;

// Set by the manager when it opens the UART; only used under the register lock.
struct LensData {
    UartHandle* uart = nullptr;
    std::uint32_t* readOnly = nullptr;
    std::uint32_t* readWrite = nullptr;
} lens;

// Takes a byte offset, so 0x8 selects word 2. There is no null test here; callers check ready()
// first.
std::uint32_t& ro(std::uint32_t offset) {
    return lens.readOnly[offset / 4];
}

bool ready() {
    return lens.uart && lens.readOnly && lens.readWrite;
}

// A partly sent frame counts as a failure too, hence the comparison of sent with count.
bool transmit(const std::uint8_t* frame, std::uint32_t count) {
    std::uint32_t sent = 0;
    return UartTransmit(lens.uart, frame, count, &sent) == 0 && sent == count;
}

// Callers get one general error code; the specific reason stays readable in the status register.
std::uint32_t fail(l::Status status) {
    ro(l::kStatusReg) = status;
    ++ro(l::kErrorCountReg);
    return kGenCpGenericError;
}

bool validLength(std::uint32_t length) {
    return length >= 1 && length <= l::kMaxLength;
}

// InveniosLiquidLens_ReadRegister
std::uint32_t readRegister(std::uint8_t reg, std::uint32_t length, std::uint32_t* value) {
    *value = 0;
    // Comes before any call of fail(), which writes through the readOnly pointer.
    if (!ready())
        return kGenCpGenericError;
    if (!validLength(length))
        return fail(l::kNoAnswer);
    std::uint8_t frame[l::kReadFrameBytes];
    l::readFrame(reg, static_cast<std::uint8_t>(length), frame);
    SerialInterfaceClearReceiveBuffer();
    if (!transmit(frame, sizeof frame))
        return fail(l::kNoAnswer);
    // An answer is two header bytes, the data and a check byte, so 2 data bytes make 5. A timeout
    // needs no test here: it shows as a low count below.
    SerialInterfaceWaitForData(length + 3, kAnswerRounds);
    std::uint8_t answer[l::kMaxLength + 3];
    const std::uint32_t count = SerialInterfaceGetData(answer, length + 3);
    const l::Status status = l::decodeReadAnswer(answer, count, value);
    if (status != l::kNoError) {
        *value = 0;
        return fail(status);
    }
    ro(l::kStatusReg) = l::kNoError;
    return 0;
}

// InveniosLiquidLens_WriteRegister
std::uint32_t writeRegister(std::uint8_t reg, std::uint32_t length, std::uint32_t value) {
    // Checked before ready(), so a bad length is reported as such even without a UART, and the
    // status register keeps its value.
    if (!validLength(length))
        return kGenCpInvalidParameter;
    if (!ready())
        return kGenCpGenericError;
    // Room for 4 header bytes, up to 4 data bytes and the check byte, 9 in all.
    std::uint8_t frame[l::kReadFrameBytes + l::kMaxLength];
    const std::size_t size = l::writeFrame(reg, static_cast<std::uint8_t>(length), value, frame);
    SerialInterfaceClearReceiveBuffer();  // an answer left over from an earlier failure is not this one's
    if (!transmit(frame, static_cast<std::uint32_t>(size)))
        return fail(l::kNoAnswer);
    SerialInterfaceWaitForData(l::kWriteAnswerBytes, kAnswerRounds);
    std::uint8_t answer[l::kWriteAnswerBytes];
    const std::uint32_t count = SerialInterfaceGetData(answer, sizeof answer);
    const l::Status status = l::decodeWriteAnswer(answer, count);
    if (status != l::kNoError)
        return fail(status);
    ro(l::kStatusReg) = l::kNoError;
    return 0;
}

}  // namespace

void InveniosLiquidLens_InitData(UartHandle* uart, std::uint32_t* readOnly, std::uint32_t* readWrite) {
    lens = {uart, readOnly, readWrite};
}

std::uint32_t InveniosLiquidLens_GetFirmwareVersion(void) {
    std::uint32_t value = 0;
    const std::uint32_t status = readRegister(l::kFirmwareVersion, 1, &value);
    // After a failed read value is 0, so the register shows 0 rather than an earlier version.
    if (ready())
        ro(l::kFirmwareVersionReg) = value;
    return status;
}

std::uint32_t InveniosLiquidLens_GetFocusValue(void) {
    std::uint32_t value = 0;
    const std::uint32_t status = readRegister(l::kFocusValue, l::kFocusValueLength, &value);
    // InveniosLiquidLens_SetPowerMode later sends this register's content back to the lens.
    if (ready())
        lens.readWrite[l::kSetFocusValueReg / 4] = value;
    return status;
}

std::uint32_t InveniosLiquidLens_GetPowerMode(void) {
    std::uint32_t value = 0;
    const std::uint32_t status = readRegister(l::kPowerMode, 1, &value);
    // Only the standby bit is published: a lens value of 0x05 gives 1.
    if (ready())
        lens.readWrite[l::kPowerModeReg / 4] = value & kStandbyBit;
    return status;
}

std::uint32_t InveniosLiquidLens_GetStatus(void) {
    std::uint32_t value = 0;  // what the lens means by it is its own; only the transfer result is shown
    return readRegister(l::kStatus, 1, &value);
}

std::uint32_t InveniosLiquidLens_SetFocusValue(std::uint32_t value) {
    return writeRegister(l::kFocusValue, l::kFocusValueLength, value);
}

std::uint32_t InveniosLiquidLens_SaveFocusValue(void) {
    std::uint32_t value = 0;
    // The present content is needed to keep its other bits, 0x04 becoming 0x05; if it can't be
    // read, nothing is written.
    if (const std::uint32_t status = readRegister(l::kFocusStorage, 1, &value))
        return status;
    return writeRegister(l::kFocusStorage, 1, value | kStoreBit);
}

std::uint32_t InveniosLiquidLens_SetPowerMode(std::uint32_t standby) {
    std::uint32_t value = 0;
    if (const std::uint32_t status = readRegister(l::kPowerMode, 1, &value))
        return status;
    // Any non-zero standby sets the bit; with 0, 0x05 becomes 0x04.
    value = standby ? value | kStandbyBit : value & ~kStandbyBit;
    // The focus is resent only once the lens has acknowledged the mode. Success here also implies
    // ready(), so the settings block used below is not null.
    if (const std::uint32_t status = writeRegister(l::kPowerMode, 1, value))
        return status;
    // The lens takes the focus anew after a change of its power mode.
    return writeRegister(l::kFocusValue, l::kFocusValueLength, lens.readWrite[l::kSetFocusValueReg / 4]);
}
