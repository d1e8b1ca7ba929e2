/*
 * Serves the serial port through registers and lets two lens drivers share it. Received bytes
 * travel from the UART thread's callback into a ring, from which the read command or the exported
 * functions take them. The update hook drives the rest: a read refreshes the ring counters and
 * queries the lens, while a write handles the enable first, then the port settings, the read and
 * write commands, and last the lens settings. The ring has its own lock, created by the initialise
 * hook, and the UART handle relies on the register lock instead. Until that hook has run, the
 * exported functions find no lock and report no data.
 */
#include "firmware/core/SerialInterfaceManager.h"

#include <algorithm>
#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/LiquidLens.h"
#include "firmware/core/OeStepper.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/Uart.h"
#include "firmware/core/Utilities.h"

namespace {

namespace reg = fw::reg;
namespace s = fw::serial;

constexpr std::uint32_t kTraceMask = 0x800000;
constexpr std::int32_t kLiquidLensBaud = 57600, kStepperBaud = 115200;
constexpr std::uint32_t kStepperStatusUnknown = 100;  // until the controller has told its motors' states
constexpr std::uint32_t kAutoSaveRetryMs = 10;

namespace st = fw::stepper;
namespace lens = fw::lens;

// The receive ring: filled by the UART thread's callback, emptied by the roads; everything under `ringLock`,
// the innermost lock of the instance.
struct ReceiveRing {
    std::uint8_t bytes[s::kRingSize];
    // Both indexes stay below kRingSize, but `available` may pass it, which shows that unread
    // bytes were overwritten. `status` collects bits until the port is next enabled.
    std::uint32_t writeIndex, readIndex, available, status;
    bool overflow;
};
ReceiveRing ring{};
void* ringLock = nullptr;  // created once, freed when the copy is unloaded

struct RingLockOwner {
    ~RingLockOwner() {
        if (ringLock)
            osCriticalSectionDestroy(&ringLock);
    }
} ringLockOwner;

// Only touched under the register lock.
UartHandle* uart = nullptr;

// Ends in osFatalError on an unmapped address, which is why callers use the result unchecked.
std::uint32_t* word(std::uint32_t address) {
    auto* p = static_cast<std::uint32_t*>(DM_GetSegmentAddress(address));
    if (!p)
        osFatalError("SerialInterfaceManager", __LINE__);
    return p;
}
// Refers to live register memory: assigning through it changes what the host reads back.
std::uint32_t& rw(std::uint32_t offset) {
    return *word(reg::kCommonRw + offset);
}
std::uint32_t* lensSettings() {
    return word(reg::kCommonRw + s::kLensSettings);
}
std::uint32_t* lensStatus() {
    return word(reg::kCommonReadOnly + s::kLensStatus);
}
std::uint8_t* buffer() {
    return reinterpret_cast<std::uint8_t*>(word(reg::kCommonRw + s::kBuffer));
}

// Expects ringLock to exist; the exported functions test that before they construct one.
struct RingLock {
    RingLock() { osCriticalSectionEnter(ringLock); }
    ~RingLock() { osCriticalSectionLeave(ringLock); }
    RingLock(const RingLock&) = delete;
    RingLock& operator=(const RingLock&) = delete;
};

// The caller holds the ring lock. Status bits survive, so an error stays visible after the bytes
// are dropped.
void emptyRing() {
    ring.readIndex = ring.writeIndex;
    ring.available = 0;
    ring.overflow = false;
}

// The caller holds the ring lock. Returns fewer bytes than asked when fewer are there: with 3
// stored and 8 wanted, it copies 3 and leaves none.
std::uint32_t take(std::uint8_t* to, std::uint32_t count) {
    const std::uint32_t n = std::min(count, ring.available);
    for (std::uint32_t i = 0; i < n; ++i) {
        to[i] = ring.bytes[ring.readIndex];
        ring.readIndex = (ring.readIndex + 1) % s::kRingSize;
    }
    ring.available -= n;
    return n;
}

void SerialInterfaceReceiveCallback(UartHandle* handle, std::uint32_t code, std::uint32_t softOverrun) {
    std::uint8_t bytes[64];
    // The UART's soft ring is emptied whole: bytes left in it would wait for the next arrival.
    for (;;) {
        std::uint32_t n = 0;
        // The UART is read before the ring lock is taken, so the lock is not held across that
        // call, and it is released again after each batch.
        const bool failed = UartReceive(handle, bytes, sizeof bytes, &n) != 0;
        RingLock lock;
        for (std::uint32_t i = 0; i < n; ++i) {
            ring.bytes[ring.writeIndex] = bytes[i];
            ring.writeIndex = (ring.writeIndex + 1) % s::kRingSize;
        }
        ring.available += n;
        // A soft overrun and a failed receive both show as bit 0, added to the UART's own code.
        const std::uint32_t status = code | (softOverrun || failed ? 1u : 0u);
        if (status) {
            ring.status |= status;
            ring.overflow = true;
        } else if (ring.available > s::kRingSize) {
            ring.status |= 1;
            ring.overflow = true;
        } else {
            // A clean batch lifts the overflow mark, while the bits in `status` stay.
            ring.overflow = false;
        }
        // The reported error belongs to the first batch only; without this reset each further
        // batch would be marked as well.
        code = softOverrun = 0;
        // A short batch means the UART is drained. 130 waiting bytes take three rounds: 64, 64 and
        // 2.
        if (n < sizeof bytes)
            return;
    }
}

// Needs an open UART. The driver's own code goes to the debug output only; the host gets the
// generic error.
std::uint32_t configure() {
    const std::int32_t status = UartConfig(
        uart, static_cast<std::int32_t>(rw(s::kBaudRate)), static_cast<std::int32_t>(rw(s::kDataBits)),
        static_cast<std::int32_t>(rw(s::kParity)), static_cast<std::int32_t>(rw(s::kStopBits)));
    if (status == 0)
        return 0;
    dbgOutput("%s Config Error %x\n", "SerialInterfaceSetConfig", static_cast<unsigned>(status));
    return kGenCpGenericError;
}

std::uint32_t EnableDisableSerialInterface(bool enable) {
    std::uint32_t status = 0;
    if (!enable) {
        if (uart)
            UartDeInit(uart);
        uart = nullptr;
        // Null pointers make both lens drivers let go of the handle that was just closed.
        InveniosLiquidLens_InitData(nullptr, nullptr, nullptr);
        OEStepper_InitData(nullptr, nullptr, nullptr);
        RingLock lock;
        emptyRing();
    } else {
        {
            // The inner scope drops the lock before UartInit, whose callback takes the same lock
            // on the UART thread.
            RingLock lock;
            emptyRing();
        }
        if (UartInit(fw::uart::kBase, &uart, &SerialInterfaceReceiveCallback) != 0) {
            uart = nullptr;
            status = kGenCpGenericError;
        } else {
            status = configure();
            // Both drivers get the handle even if the settings were refused; the port is then open
            // although the status reports an error.
            InveniosLiquidLens_InitData(uart, lensStatus(), lensSettings());
            OEStepper_InitData(uart, lensStatus(), lensSettings());
        }
    }
    FW_DBG(kTraceMask, "%s status %x\n", "EnableDisableSerialInterface", static_cast<unsigned>(status));
    return status;
}

// Disabling works in every mode. Enabling opens the port with the register settings first; the
// lens modes then replace them with their fixed ones.
std::uint32_t enableWritten() {
    const bool enable = rw(s::kEnable) != 0;
    const std::uint32_t mode = rw(s::kMode);
    if (enable && mode > s::kStepper)
        return 0;  // NMEA time synchronisation is not served
    std::uint32_t status = EnableDisableSerialInterface(enable);
    if (!enable || status != 0)
        return status;
    {
        RingLock lock;
        // Cleared only after a successful opening, so earlier error bits remain readable when
        // enabling fails.
        ring.status = 0;
    }
    if (mode == s::kLiquidLens) {
        // Overrides what configure just applied, while the baud rate and format registers keep the
        // host's values.
        if (UartConfig(uart, kLiquidLensBaud, 8, 0, 1) != 0)
            return kGenCpGenericError;
        // What the lens answers shows in its status registers; the interface is open either way.
        if (InveniosLiquidLens_GetFocusValue() == 0)
            InveniosLiquidLens_SetPowerMode(lensSettings()[fw::lens::kPowerModeReg / 4]);
    }
    if (mode == s::kStepper) {
        // Set before the queries below, so a controller that does not answer leaves 100 rather
        // than a stale state.
        for (std::uint32_t m = 0; m < st::kSlots; ++m)
            lensStatus()[st::kStatusReg / 4 + m] = kStepperStatusUnknown;
        if (UartConfig(uart, kStepperBaud, 8, 0, 1) != 0)
            return kGenCpGenericError;
        // The results of these queries are not checked: a silent controller still leaves the port
        // open and the enable successful.
        OEStepper_GetStatus(0);
        OEStepper_GetCurrentPosition(0);
        OEStepper_GetCurrentParameters(0);
        OEStepper_GetMaxMotorSpeedOrAcceleration(1);
        OEStepper_GetMaxMotorSpeedOrAcceleration(0);
    }
    return status;
}

std::uint32_t readCommand() {
    // A reference, because the register is both request and answer. Asking for 16 with 5 bytes
    // waiting leaves 5 in it and zeros in the buffer from byte 5 on.
    std::uint32_t& count = rw(s::kBytesToRead);
    if (count > s::kBufferSize) {
        count = 0;
        return kGenCpInvalidParameter;
    }
    std::uint8_t* to = buffer();
    RingLock lock;
    // After an overrun the stored bytes are no longer one unbroken stream, so all are dropped; the
    // next read starts afresh with what arrives later.
    if (ring.available > s::kRingSize || ring.overflow) {
        emptyRing();
        return kGenCpGenericError;
    }
    count = take(to, count);
    std::memset(to + count, 0, s::kBufferSize - count);
    return 0;
}

std::uint32_t writeCommand() {
    std::uint32_t count = rw(s::kBytesToWrite);
    // A count of 0 means text: the bytes up to the first NUL are sent, at most a full buffer. Data
    // containing zero bytes needs an explicit count.
    if (count == 0)
        count = static_cast<std::uint32_t>(strnlen(reinterpret_cast<const char*>(buffer()), s::kBufferSize));
    if (count == 0 || count > s::kBufferSize)
        return kGenCpInvalidParameter;
    std::uint32_t sent = 0;
    // A partly sent buffer counts as a failure; the number of bytes that did go out is not
    // reported.
    if (UartTransmit(uart, buffer(), count, &sent) != 0 || sent < count)
        return kGenCpGenericError;
    return 0;
}

bool written(std::uint32_t address, std::uint32_t bytes, std::uint32_t at, std::uint32_t length) {
    return doesOverlap(address, bytes, at, length);
}

// The handle is tested besides the registers, since the enable register can read 1 after an
// opening that failed.
bool lensMode(std::uint32_t mode) {
    return uart && rw(s::kEnable) != 0 && rw(s::kMode) == mode;
}

// A lens setting touched by the access, by its offset in the settings block.
bool setting(std::uint32_t offset, std::uint32_t at, std::uint32_t length) {
    return written(reg::kCommonRw + s::kLensSettings + offset, 4, at, length);
}
std::uint32_t& settingValue(std::uint32_t offset) {
    return lensSettings()[offset / 4];
}

// A lens command runs on any value but none; it reads none again afterwards. Outside its mode it fails.
template <class Run>
std::uint32_t lensCommand(std::uint32_t mode, std::uint32_t offset, std::uint32_t at, std::uint32_t length,
                          Run run) {
    std::uint32_t& value = settingValue(offset);
    if (!setting(offset, at, length) || value == reg::kNone)
        return 0;
    // A port that is closed or in the other mode gives an error, but the command is still used up
    // by the next line.
    const std::uint32_t status = lensMode(mode) ? run(value) : kGenCpGenericError;
    value = reg::kNone;
    return status;
}

std::uint32_t liquidLensWritten(std::uint32_t at, std::uint32_t length) {
    std::uint32_t status = lensCommand(s::kLiquidLens, lens::kSaveFocusValueReg, at, length,
                                       [](std::uint32_t) { return InveniosLiquidLens_SaveFocusValue(); });
    // Outside this mode a changed setting is merely stored, without an error, unlike the save
    // command above.
    if (!lensMode(s::kLiquidLens))
        return status;
    // One write applies one setting: if it spans both, the power mode is sent and the focus value
    // only stays in its register.
    if (setting(lens::kPowerModeReg, at, length))
        status = InveniosLiquidLens_SetPowerMode(settingValue(lens::kPowerModeReg));
    else if (setting(lens::kSetFocusValueReg, at, length))
        status = InveniosLiquidLens_SetFocusValue(settingValue(lens::kSetFocusValueReg));
    return status;
}

// Repeats once after 10 ms, and only when the answer did not match; any other failure is returned
// at once.
std::uint32_t autoSave(std::uint32_t on) {
    std::uint32_t status = OEStepper_SetAutoSavePosition(on);
    if (status != 0 && lensStatus()[st::kReceiveStatusReg / 4] == st::kMismatch) {
        osSleep(kAutoSaveRetryMs);
        status = OEStepper_SetAutoSavePosition(on);
    }
    return status;
}

std::uint32_t stepperWritten(std::uint32_t at, std::uint32_t length) {
    const std::uint32_t motor = settingValue(st::kMotorSelectorReg);
    std::uint32_t status = 0;
    // Every step runs even after a failure. A later success does not hide an earlier error, and of
    // several errors the last is reported.
    const auto keep = [&status](std::uint32_t result) {
        if (result)
            status = result;
    };
    keep(lensCommand(s::kStepper, st::kMoveToHomeReg, at, length,
                     [motor](std::uint32_t) { return OEStepper_MoveToHome(motor); }));
    keep(lensCommand(s::kStepper, st::kStopReg, at, length,
                     [motor](std::uint32_t) { return OEStepper_StopMotor(motor); }));
    keep(lensCommand(s::kStepper, st::kPositionSetLoadReg, at, length, OEStepper_PositionSetLoad));
    keep(lensCommand(s::kStepper, st::kPositionSetSaveReg, at, length, OEStepper_PositionSetSave));
    if (!lensMode(s::kStepper))
        return status;
    if (setting(st::kAutoSavePositionReg, at, length))
        keep(autoSave(settingValue(st::kAutoSavePositionReg)));
    // Slot 0 of the motor settings is kept only: "all" serves status, position, home and stop.
    for (std::uint32_t m = 1; m <= st::kMotors; ++m) {
        // Each motor has its own word at 4 * m, so motor 2's position lies 8 bytes past the start
        // of the table.
        if (setting(st::kDesiredPositionReg + 4 * m, at, length))
            keep(OEStepper_MoveMotorStepsOrPosition(m, settingValue(st::kDesiredPositionReg + 4 * m), 1));
        // The controller call takes both values, so writing either one sends the other again from
        // its register.
        if (setting(st::kSpeedReg + 4 * m, at, length) || setting(st::kAccelerationReg + 4 * m, at, length))
            keep(OEStepper_SetMotorSpeedAndAcceleration(m, settingValue(st::kSpeedReg + 4 * m),
                                                        settingValue(st::kAccelerationReg + 4 * m)));
    }
    return status;
}

// A read of the lens status asks the lens for what it covers, once per register; a failed refresh shows in
// the status and error registers only.
void lensRead(std::uint32_t at, std::uint32_t length) {
    const auto covers = [&](std::uint32_t offset) {
        return written(reg::kCommonReadOnly + s::kLensStatus + offset, 4, at, length);
    };
    if (lensMode(s::kLiquidLens)) {
        if (covers(lens::kFirmwareVersionReg))
            InveniosLiquidLens_GetFirmwareVersion();
        if (covers(lens::kStatusReg))
            InveniosLiquidLens_GetStatus();
    }
    if (lensMode(s::kStepper)) {
        if (covers(st::kFirmwareVersionReg))
            OEStepper_GetFirmwareVersion();
        // Reading a single word queries that slot alone; a read spanning both tables queries each
        // slot twice, which makes wide reads slower.
        for (std::uint32_t m = 0; m < st::kSlots; ++m) {
            if (covers(st::kStatusReg + 4 * m))
                OEStepper_GetStatus(m);
            if (covers(st::kCurrentPositionReg + 4 * m))
                OEStepper_GetCurrentPosition(m);
        }
    }
}

// A command runs when 0 is written; its register reads "none" again after it, whatever the outcome.
template <class Run>
std::uint32_t command(std::uint32_t offset, std::uint32_t at, std::uint32_t length, Run run) {
    // Here 0 is the trigger, so the register must rest at "none"; otherwise a neighbouring write
    // that overlaps it would start the command.
    std::uint32_t& value = *word(reg::kKzW + offset);
    if (!written(reg::kKzW + offset, 4, at, length) || value != 0)
        return 0;
    const std::uint32_t status = uart ? run() : kGenCpGenericError;
    value = reg::kNone;
    return status;
}

std::uint32_t SerialInterfaceManagerInitialize(void) {
    // Later initialisations keep the first lock, so code already using it is not left with a
    // replaced one.
    if (!ringLock)
        ringLock = osCriticalSectionCreate();
    static const std::uint32_t word604[] = {0, 1, 2, 3, 4};
    static const std::uint32_t word608[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                            12, 13, 25, 26, 27, 28, 29, 31, 32, 33, 34, 35,
                                            36, 37, 38, 39, 41, 43, 46, 47, 48, 49, 50};
    static const std::uint32_t word620[] = {0, 1};
    CAPS_SetBits(&g_DeviceCapsStore, 604, word604, sizeof word604 / 4);
    CAPS_SetBits(&g_DeviceCapsStore, 608, word608, sizeof word608 / 4);
    CAPS_SetBits(&g_DeviceCapsStore, 620, word620, sizeof word620 / 4);
    // The parity is not set here and keeps whatever the register memory holds.
    rw(s::kBaudRate) = 115200;
    rw(s::kDataBits) = 8;
    rw(s::kStopBits) = 1;
    *word(reg::kKzW + s::kReadCommand) = reg::kNone;
    *word(reg::kKzW + s::kWriteCommand) = reg::kNone;
    // lensCommand runs on any value other than "none", 0 included, so these must be preset before
    // the first write to the block.
    for (const std::uint32_t command : {lens::kSaveFocusValueReg, st::kMoveToHomeReg, st::kStopReg,
                                        st::kPositionSetLoadReg, st::kPositionSetSaveReg})
        settingValue(command) = reg::kNone;
    UartForgetPaused();
    return 0;
}

std::uint32_t SerialInterfaceManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                           DmUpdateContext*) {
    if (reason == kDmReasonRead) {
        if (written(reg::kCommonReadOnly + s::kBytesAvailable, 8, address, length)) {
            // One lock covers both copies, so the count and the status belong to the same moment.
            RingLock lock;
            *word(reg::kCommonReadOnly + s::kBytesAvailable) = ring.available;
            *word(reg::kCommonReadOnly + s::kReceiveStatus) = ring.status;
        }
        // The ring lock has ended with the block above, so the UART thread can store bytes while
        // the lens is queried.
        if (written(reg::kCommonReadOnly + s::kLensStatus, s::kLensStatusEnd - s::kLensStatus, address,
                    length))
            lensRead(address, length);
        return 0;
    }
    if (reason != kDmReasonWrite)
        return 0;
    std::uint32_t status = 0;
    // Comes first so that a single write carrying the enable and a command finds the port already
    // open.
    if (written(reg::kCommonRw + s::kEnable, 4, address, length))
        status = enableWritten();
    // A touch anywhere from the baud rate through the stop bits sends all four settings. While the
    // port is closed they only wait in the registers until it is enabled.
    if (uart && rw(s::kMode) <= s::kStepper &&
        written(reg::kCommonRw + s::kBaudRate, s::kStopBits + 4 - s::kBaudRate, address, length))
        status = configure();
    // Reading comes before writing when one access triggers both. A failure replaces the status so
    // far; a success leaves it alone.
    if (const std::uint32_t r = command(s::kReadCommand, address, length, readCommand))
        status = r;
    if (const std::uint32_t w = command(s::kWriteCommand, address, length, writeCommand))
        status = w;
    if (written(reg::kCommonRw + s::kLensSettings, s::kLensSettingsEnd - s::kLensSettings, address, length)) {
        // Both handlers see each write to the block and check the mode themselves, so a command
        // meant for the other mode comes back as an error.
        if (const std::uint32_t l = liquidLensWritten(address, length))
            status = l;
        if (const std::uint32_t l = stepperWritten(address, length))
            status = l;
    }
    return status;
}

}  // namespace

std::int32_t RegisterSerialInterfaceManager(void) {
    // Both registrations are tried, and a failure of either gives -1.
    std::int32_t result =
        DM_RegisterInitializeFunction("SerialInterfaceManager", SerialInterfaceManagerInitialize);
    result |= DM_RegisterUpdateFunction("SerialInterfaceManager", SerialInterfaceManagerUpdate);
    return result ? -1 : 0;
}

// Returns the number of bytes copied, which is 0 for a null target, before initialisation or when
// the ring is empty.
std::uint32_t SerialInterfaceGetData(std::uint8_t* to, std::uint32_t count) {
    if (!to || !ringLock)
        return 0;
    RingLock lock;
    return take(to, count);
}

void SerialInterfaceClearReceiveBuffer(void) {
    if (!ringLock)
        return;
    RingLock lock;
    emptyRing();
}

std::uint32_t SerialInterfaceBytesAvailable(void) {
    if (!ringLock)
        return 0;
    RingLock lock;
    return ring.available;
}

// Checks before it sleeps: 0 rounds is a single test, 3 rounds are up to four tests with three
// sleeps of 1 ms between them. It takes no bytes, and holds no lock while sleeping, so the
// callback can add more.
std::uint32_t SerialInterfaceWaitForData(std::uint32_t bytes, std::uint32_t rounds) {
    for (std::uint32_t round = 0;; ++round) {
        if (SerialInterfaceBytesAvailable() >= bytes)
            return 1;
        if (round >= rounds)
            return 0;
        osSleep(1);
    }
}
