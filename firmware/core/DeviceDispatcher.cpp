/*
 * Ties the managers together: it creates the device manager, registers the managers, starts and
 * stops them, and carries out writes that reach beyond the registers into EEPROM, flash, user sets
 * or a reboot. The order is create, register managers, start, stop. g_bDMInitialized is set in
 * start and cleared at the end of stop, and UpdateNonVolatileParameters does nothing outside that
 * span. Identity data is read into a local record, changed and written back whole. An acquisition
 * command has its own path, which passes it to the managers and then clears the register.
 */
#include "firmware/core/DeviceDispatcher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firmware/core/BoardVariant.h"
#include "firmware/core/Capabilities.h"
#include "firmware/core/ColorTransCtrlManager.h"
#include "firmware/core/CustomCommandManager.h"
#include "firmware/core/DeviceControlManager.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/EventCtrlManager.h"
#include "firmware/core/FileAccess.h"
#include "firmware/core/FirmwareUpdate.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/I2cInterfaceManager.h"
#include "firmware/core/Ieee1588Timer.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/LutManager.h"
#include "firmware/core/NonVolatileData.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/Peripherals.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SerialInterfaceManager.h"
#include "firmware/core/SpiByteWise.h"
#include "firmware/core/StatusLed.h"
#include "firmware/core/StreamingManager.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/UserSets.h"
#include "firmware/core/Utilities.h"
#include "firmware/sensors/SensorServices.h"

namespace {

namespace reg = fw::reg;

constexpr std::uint32_t kGenericError = 0x8FFF;

std::uint32_t debugUnlock = reg::kDefaultDebugUnlock;  // set by init, read by the roads

// A missing segment ends in osFatalError, so callers use this pointer and the reference from
// wordAt unchecked. DeviceDispatcherCreate looks the main segments up beforehand and reports -1
// instead.
std::uint8_t* bytesAt(std::uint32_t address) {
    auto* p = static_cast<std::uint8_t*>(DM_GetSegmentAddress(address));
    if (!p) {
        fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n", "DeviceDispatcher",
                     __LINE__, "SEGMENT", address);
        osFatalError("DeviceDispatcher", __LINE__);
    }
    return p;
}
std::uint32_t& wordAt(std::uint32_t address) {
    return *reinterpret_cast<std::uint32_t*>(bytesAt(address));
}

// The acquire load pairs with the release stores in start and stop, so a thread that sees 1 also
// sees what start wrote before it.
bool running() {
    return __atomic_load_n(&g_bDMInitialized, __ATOMIC_ACQUIRE) != 0;
}

// Copies a text field into a register, zero-padded.
void putText(std::uint32_t address, std::size_t size, const char* text, std::size_t textSize) {
    std::uint8_t* at = bytesAt(address);
    std::memset(at, 0, size);
    std::size_t n = 0;
    while (n < textSize && n < size && text[n])
        ++n;
    std::memcpy(at, text, n);
}

// Copies a written register text into an identity-record field, zero-padded; never beyond either.
void takeText(char* field, std::size_t fieldSize, const std::uint8_t* written, std::size_t length) {
    std::memset(field, 0, fieldSize);
    std::size_t n = 0;
    while (n < length && n < fieldSize && written[n])
        ++n;
    std::memcpy(field, written, n);
}

// The byte after the written text ends it, when the segment has room for it.
void terminate(std::uint32_t address, std::uint32_t length) {
    if (std::uint64_t{address} + length < std::uint64_t{reg::kKzRw} + reg::kKzRwSize)
        bytesAt(address + length)[0] = 0;
}

// The result doesn't tell whether this call opened the device; a caller that wants to restore the
// former state must ask device_is_open first, as sensorInformation does.
bool openIfClosed() {
    if (device_is_open())
        return true;
    if (fpgauio_init(g_devIndex, g_devInstanceID) == 0)
        return true;
    std::fprintf(stderr, "Error initializing FPGA access for device %u.\n", g_devIndex);
    return false;
}

// Splits the text at the first underscore: 1.2_AB gives version 1.2 and suffix AB. 1.2 alone keeps
// the stored suffix, 1.2_ clears it, and an invalid version such as 1.2.3 leaves both fields as
// they were. At most 32 bytes are used; the last byte of the buffer stays zero and ends the text.
void deviceVersionEntry(NonVolatileData& nv, const std::uint8_t* written, std::uint32_t length) {
    char text[33] = {};
    std::memcpy(text, written, length < 32 ? length : 32);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\tEntryDeviceVersion: %s\n\n", "UpdateNonVolatileParameters", __LINE__,
           text);
    const char* underscore = std::strchr(text, '_');
    const std::size_t versionLength =
        underscore ? static_cast<std::size_t>(underscore - text) : std::strlen(text);
    if (!fw::isDeviceVersion(text, versionLength))
        return;
    takeText(nv.deviceVersion, sizeof nv.deviceVersion, reinterpret_cast<const std::uint8_t*>(text),
             versionLength);
    if (!underscore)
        return;
    const char* suffix = underscore + 1;
    if (*suffix)
        takeText(nv.typeSuffix, sizeof nv.typeSuffix, reinterpret_cast<const std::uint8_t*>(suffix),
                 std::strlen(suffix));
    else
        std::memset(nv.typeSuffix, 0, sizeof nv.typeSuffix);
}

// Runs the test chosen by number and clears the command word, also when the test fails. An unknown
// number returns 0 with the word still set; 801 to 803, for example, belong to the device control
// manager.
std::uint32_t factoryTest() {
    std::uint32_t& command = wordAt(reg::kCommonRw + reg::crw::kRunTest);
    const std::uint32_t number = wordAt(reg::kCommonRw + reg::crw::kTestNumber);
    std::uint32_t status = 0;
    if (number >= 617 && number <= 622) {
        // The outputs are cleared first, so no earlier result is left standing if the read writes
        // nothing. Numbers 617 to 622 become 17 to 22 in the call.
        wordAt(reg::kCommonRw + reg::crw::kTestMin) = 0;
        wordAt(reg::kCommonRw + reg::crw::kTestHex) = 0;
        char* text = reinterpret_cast<char*>(bytesAt(reg::kCommonRw + reg::crw::kCustomText));
        std::memset(text, 0, 1024);
        status = static_cast<std::uint32_t>(SE_ReadDeviceInfoIntoCustomRegisters(
            static_cast<std::int32_t>(number - 600), &wordAt(reg::kCommonRw + reg::crw::kTestMin),
            &wordAt(reg::kCommonRw + reg::crw::kTestHex), text));
    } else if (number == 698) {
        std::printf("kzRunTest: The FLASH will be reset to use the golden image!!!\n");
        status = UpdateToGoldenImageFirmware();
    } else if (number == 699) {
        std::printf("kzRunTest: The FLASH will be reset to the production version!!!\n");
        status = UpdateToProductionFirmware();
    } else if (number == 700) {
        std::printf("kzRunTest: The EEPROM will be completely erased!!!\n");
        NonVolatileData nv{};
        if (WriteNonVolatileData(&nv) != 0)
            status = kGenericError;
    } else {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tkzRunTest: unkown test number %d!!!\n\n",
               "UpdateNonVolatileParameters", __LINE__, static_cast<int>(number));
        return 0;
    }
    command = reg::kNone;
    return status;
}

// The flag is held at 1 while the sets are updated and then gets its former value back, so a
// streaming bracket that is already open isn't closed here. UpdateUserSets reports success with
// non-zero, the reverse of WriteNonVolatileData.
std::uint32_t runUserSets() {
    std::uint32_t& streaming = wordAt(reg::kCommonReadOnly + reg::cro::kRegistersStreaming);
    const std::uint32_t before = streaming;
    streaming = 1;
    const std::int32_t done = UpdateUserSets(reinterpret_cast<UserSetRegisters*>(bytesAt(kUserSetRegisters)));
    streaming = before;
    return done ? 0 : kGenericError;
}

std::uint32_t sensorInformation() {
    std::uint16_t values[2];
    std::memcpy(&values[0], bytesAt(reg::kKzRw + reg::kz::kSensorInfoValue0), 2);
    std::memcpy(&values[1], bytesAt(reg::kKzRw + reg::kz::kSensorInfoValue1), 2);
    // Cleared before the work, so a failed attempt isn't repeated by the next write to the
    // segment; identityEntries looks at this word each time it is called.
    wordAt(reg::kKzRw + reg::kz::kSensorInfoTrigger) = reg::kNone;
    const bool wasOpen = device_is_open() != 0;
    if (!openIfClosed())
        return kGenericError;
    const std::int32_t result = SE_WriteSensorInfo(values, 0);
    // Closed again only if this call opened it, so an outer user keeps its access.
    if (!wasOpen)
        fpgauio_cleanup();
    return result != 0 ? kGenericError : 0;
}

// The cases compare the start address, so an entry is taken when the write begins exactly at its
// register. Afterwards, whatever the address, either the user sets or the sensor information run,
// depending on the trigger word. A changed record is written last, and a failure there replaces
// the status collected so far.
std::uint32_t identityEntries(std::uint32_t address, std::uint32_t length, bool& marked) {
    NonVolatileData nv{};
    GetNonVolatileData(&nv);
    const std::uint8_t* written = bytesAt(address);
    switch (address) {
        case reg::kKzRw + reg::kz::kEntrySerial:
            terminate(address, length);
            takeText(nv.serialNumber, sizeof nv.serialNumber, written, length);
            FW_DBG(fw::dbg::kFlow, "%s[%d]\tEntrySerial: %.20s\n\n", "UpdateNonVolatileParameters", __LINE__,
                   nv.serialNumber);
            marked = true;
            break;
        case reg::kKzRw + reg::kz::kEntryDeviceVersion:
            deviceVersionEntry(nv, written, length);
            marked = true;
            break;
        case reg::kKzRw + reg::kz::kEntryProduct:
            terminate(address, length);
            takeText(nv.productName, sizeof nv.productName, written, length);
            FW_DBG(fw::dbg::kFlow, "%s[%d]\tEntryProduct: %.32s\n\n", "UpdateNonVolatileParameters", __LINE__,
                   nv.productName);
            marked = true;
            break;
        case reg::kKzRw + reg::kz::kUserSetDefault:
            nv.bootSetting = wordAt(address);
            FW_DBG(fw::dbg::kFlow, "%s[%d]\tUserSetDefault: %d\n\n", "UpdateNonVolatileParameters", __LINE__,
                   static_cast<int>(nv.bootSetting));
            marked = true;
            break;
        case reg::kKzRw + reg::kz::kUserData:
            FW_DBG(fw::dbg::kFlow, "%s[%d]\tkzUserData -> FLASH\n\n", "UpdateNonVolatileParameters",
                   __LINE__);
            // The whole register block goes to flash, not just the bytes of this write.
            WriteUserDataToFlash(written, reg::kz::kUserDataBytes);
            marked = true;
            break;
        case reg::kKzRw + reg::kz::kDeviceUserId: {
            FW_DBG(fw::dbg::kFlow, "%s[%d]\tDeviceUserID -> EEPROM\n\n", "UpdateNonVolatileParameters",
                   __LINE__);
            // The register holds 16 bytes. A shorter name gets its terminator behind the last
            // written byte; a full one has no room for it.
            const std::uint32_t n = length < 16 ? length : 16;
            if (n < 16)
                bytesAt(address)[n] = 0;
            takeText(nv.userDefinedName, sizeof nv.userDefinedName, written, n);
            marked = true;
            break;
        }
        default:
            break;
    }
    std::uint32_t status = 0;
    if (wordAt(reg::kKzRw + reg::kz::kSensorInfoTrigger) != reg::kSensorInfoTriggerValue)
        status = runUserSets();
    else
        status = sensorInformation();
    if (marked) {
        if (!openIfClosed())
            return kGenericError;
        // A record that is not loaded (an unreadable EEPROM) refuses the write: the identity stays.
        if (WriteNonVolatileData(&nv) != 0)
            return kGenericError;
    }
    return status;
}

void DeviceDispatcherPostInitialize(void) {
    static const std::uint32_t word320[] = {0}, word632[] = {5, 2}, word0[] = {20, 21};
    CAPS_ResetBits(&g_DeviceCapsStore, 320, word320, 1);
    CAPS_ResetBits(&g_DeviceCapsStore, 632, word632, 2);
    if (!fw::VARIANT_KEEP_EXPOSURE_ACTIVE_SHIFT)
        CAPS_ResetBits(&g_DeviceCapsStore, 0, word0, 2);
    // Must come after the resets, since the implementation bits are copied from the values.
    CAPS_CopyValuesToImplBits(&g_DeviceCapsStore);
}

}  // namespace

void fw::readDebugUnlockSetting() {
    std::uint32_t value = reg::kDefaultDebugUnlock;
    if (const char* text = std::getenv(kDebugUnlockSetting); text && *text) {
        char* end = nullptr;
        errno = 0;
        // strtoul accepts a sign or a leading space and stops at the first foreign character, so
        // these cases are tested separately: 1F is taken as 31, while -1 and 1FG keep the built-in
        // value.
        const unsigned long parsed = std::strtoul(text, &end, 16);
        if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFul || text[0] == '-' || text[0] == '+' ||
            text[0] == ' ') {
            fw::dbgError("%s: the setting %s is no hexadecimal 32-bit value; the built-in value is used\n",
                         "readDebugUnlockSetting", kDebugUnlockSetting);
        } else {
            value = static_cast<std::uint32_t>(parsed);
        }
    }
    __atomic_store_n(&debugUnlock, value, __ATOMIC_RELEASE);
}

std::uint32_t fw::debugUnlockValue() {
    return __atomic_load_n(&debugUnlock, __ATOMIC_ACQUIRE);
}

// Accepts digits with at most one dot between them: 12 and 1.2 pass; .5, 5. and 1.2.3 don't. An
// empty text passes too, so a device version entry of _AB clears the version and sets the suffix.
bool fw::isDeviceVersion(const char* text, std::size_t length) {
    std::size_t dots = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '.') {
            if (++dots > 1 || i == 0 || i + 1 == length)
                return false;
        } else if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

std::int32_t DeviceDispatcherCreate(void) {
    DM_Init(DeviceDispatcherPostInitialize);
    for (std::uint32_t s :
         {reg::kAcRw, reg::kCommonReadOnly, reg::kCommonRw, reg::kIfcRw, reg::kKzRw, reg::kKzW})
        if (!DM_GetSegmentAddress(s))
            return -1;
    return 0;
}

std::int32_t DeviceDispatcherRegisterManagers(void) {
    // Managers without an unregister operation stay registered across a destroy: a later create of the same
    // copy registers only the others again.
    static bool permanentOnes = false;
    const bool again = permanentOnes;
    // Records how far registration came, for the rollback below. The enumerators from streaming on
    // are non-zero, so each assignment inside the && chain also yields true.
    enum Reached { none, streaming, sensor, io, acquisition, analog };
    Reached reached = none;
    const auto once = [again](std::int32_t (*registration)()) { return again || registration() == 0; };
    bool ok = once(RegisterI2cInterfaceManager);
    ok = ok && RegisterStreamingManager() == 0 && (reached = streaming);
    ok = ok && RegisterSensorManager(0) == 0 && (reached = sensor);
    ok = ok && (again || RegisterColorTransCtrlManager(12, 1) == 0);
    ok = ok && once(RegisterTempManager);
    ok = ok && RegisterIOManager(0) == 0 && (reached = io);
    ok = ok && once(RegisterDeviceControlManager);
    ok = ok && RegisterAcquisitionCtrlManager(1.0) == 0 && (reached = acquisition);
    ok = ok && RegisterAnalogCtrlManager() == 0 && (reached = analog);
    ok = ok && once(FileManagerRegister);
    ok = ok && RegisterLutManager() == 0;
    ok = ok && once(RegisterSerialInterfaceManager);
    ok = ok && (again || RegisterEventCtrlManager(nullptr) == 0);
    ok = ok && once(CCM_RegisterCustomCommandManager);
    ok = ok && once(SEQM_RegisterSequencerCtrlManager);
    if (ok) {
        permanentOnes = true;
        return 0;
    }
    // Undone in reverse order: if the acquisition manager fails, reached is io, and the IO, sensor
    // and streaming managers are unregistered in that sequence.
    if (reached >= analog)
        UnregisterAnalogCtrlManager();
    if (reached >= acquisition)
        UnregisterAcquisitionCtrlManager();
    if (reached >= io)
        UnregisterIOManager();
    if (reached >= sensor)
        UnregisterSensorManager();
    if (reached >= streaming)
        UnregisterStreamingManager();
    DeviceDispatcherDestroy();
    LedSetStatus(fw::led::kError);
    return -1;
}

// The managers are initialised before the payload size is set, and the running flag is raised
// after the post-initialise functions, so UpdateNonVolatileParameters ignores writes that come
// earlier. If the payload size fails, the flag stays unset and DeviceDispatcherStop has nothing to
// undo.
std::int32_t DeviceDispatcherStart(void) {
    DM_CallAllInitializeFunctions(0);
    if (StreamingSetPayloadSize() != 0)
        return -1;
    static const std::uint32_t word108[] = {7, 31, 32, 33, 34, 35, 36, 37};
    CAPS_SetBits(&g_DeviceCapsStore, 108, word108, 8);
    DM_CallAllPostInitializeFunctions(0);
    __atomic_store_n(&g_bDMInitialized, 1, __ATOMIC_RELEASE);
    wordAt(reg::kAcquisitionCommandAddress) = reg::kNone;
    // A timer that can't be opened is no error; start goes on without initialising it.
    if (IeeeTim_Open("/dev/ieee1588_timer_0")) {
        IeeeTim_Init();
    }
    // Marks the registers as streaming while the user sets load. Unlike runUserSets this ends at 0
    // whatever the flag was before.
    wordAt(reg::kCommonReadOnly + reg::cro::kRegistersStreaming) = 1;
    InitUserSets(reinterpret_cast<UserSetRegisters*>(bytesAt(kUserSetRegisters)));
    wordAt(reg::kCommonReadOnly + reg::cro::kRegistersStreaming) = 0;
    NonVolatileData nv{};
    GetNonVolatileData(&nv);
    putText(reg::kKzRw + reg::kz::kDeviceUserId, 16, nv.userDefinedName, sizeof nv.userDefinedName);
    putText(reg::kCommonReadOnly + reg::cro::kDeviceVersion, 8, nv.deviceVersion, sizeof nv.deviceVersion);
    putText(reg::kCommonReadOnly + reg::cro::kDeviceSerialNumber, 20, nv.serialNumber,
            sizeof nv.serialNumber);
    putText(reg::kCommonReadOnly + reg::cro::kDeviceVendorName, 32, "HOLVENT", 8);
    putText(reg::kCommonReadOnly + reg::cro::kDeviceModelName, 32, nv.productName, sizeof nv.productName);
    putText(reg::kCommonReadOnly + reg::cro::kDeviceFamilyName, 64, "kzOrbaQUILL", 12);
    return 0;
}

std::int32_t DeviceDispatcherStop(void) {
    if (running()) {
        DeInitUserSets();
        DM_CallAllUninitializeFunctions(0);
        __atomic_store_n(&g_bDMInitialized, 0, __ATOMIC_RELEASE);
    }
    return 0;
}

std::int32_t DeviceDispatcherDestroy(void) {
    return 0;
}

// Sets *runUpdates to 1 when no command is pending and to 0 otherwise, also when the command is
// dropped because the device registers aren't valid. The pointer may be null.
std::uint32_t HandleAcquisitionRegisterChanges(std::uint32_t, std::uint32_t, std::uint8_t* runUpdates) {
    std::uint32_t& command = wordAt(reg::kAcquisitionCommandAddress);
    if (command == reg::kNone) {
        if (runUpdates)
            *runUpdates = 1;
        return 0;
    }
    if (runUpdates)
        *runUpdates = 0;
    if (wordAt(reg::kCommonReadOnly + reg::cro::kDeviceRegistersValid) != 1) {
        command = reg::kNone;
        return 0;
    }
    const std::uint32_t pending = command;
    // A pending 1 means start and any other value counts as stop; with
    // VARIANT_REVERSE_UPDATE_ON_STOP a stop passes direction 1 instead of 0.
    const std::int32_t direction = fw::VARIANT_REVERSE_UPDATE_ON_STOP && pending != 1 ? 1 : 0;
    const std::uint32_t status = DM_CallAllUpdateFunctions(direction, kDmReasonAcquisitionCommand, pending, 0);
    if (pending == 1)
        SM_SetStateAcquisitionStart();
    else
        SM_SetStateAcquisitionStop();
    command = reg::kNone;
    return status;
}

std::uint32_t UpdateNonVolatileParameters(std::uint32_t address, std::uint16_t length) {
    if (!running())
        return 0;
    std::uint32_t status = 0;
    if (doesOverlap(reg::kKzRw + reg::kz::kDebugCapability, 4, address, length)) {
        static const std::uint32_t word368[] = {20, 21, 22, 24};
        if (wordAt(reg::kKzRw + reg::kz::kDebugCapability) == fw::debugUnlockValue())
            CAPS_SetCapsAndImplBitsFromArray(&g_DeviceCapsStore, 368, word368, 4);
        else
            CAPS_ResetCapsAndImplBitsFromArray(&g_DeviceCapsStore, 368, word368, 4);
    }
    // The command word is tested, not just the written address: a write anywhere in the segment
    // runs the test while the word is set, so the test number must be in place before it.
    if (doesOverlap(reg::kCommonRw, reg::kCommonRwSize, address, length) &&
        wordAt(reg::kCommonRw + reg::crw::kRunTest) == reg::kFactoryTestCommand)
        status |= factoryTest();
    if (doesOverlap(reg::kKzRw, reg::kKzRwSize, address, length)) {
        bool marked = false;
        status |= identityEntries(address, length, marked);
    }
    return status;
}

// Returns 0 whether or not the reset was requested. Index 0xFFFF is refused like a device that
// can't be opened. The reset flag is raised before the reboot is initiated, so other threads can
// see it by then.
std::int32_t SendDeviceResetRequest(void) {
    if (g_devIndex == 0xFFFF || !openIfClosed()) {
        std::fprintf(stderr, "%s: Error initializing FPGA access for device %u.\n", "SendDeviceResetRequest",
                     g_devIndex);
        return 0;
    }
    LedSetStatus(fw::led::kError);
    __atomic_store_n(&g_DeviceBeingReset, 1, __ATOMIC_RELEASE);
    spi_byte_wise_initiate_reboot(spi_byte_wise_open("/dev/spi_byte_wise_0"), 0x200000);
    fpgauio_cleanup();
    return 0;
}
