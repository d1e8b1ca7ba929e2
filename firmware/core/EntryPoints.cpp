/*
 * Binds the process to one camera and carries it through init, create, disconnect and destroy.
 * Init opens the FPGA, checks that the board is the one this build serves, and fills the camera
 * information and the read-only registers from non-volatile data. Create then takes ownership in
 * the driver's record and starts the HAL, the dispatcher with its managers, and the threads; after
 * a disconnect it only resumes what was paused. The bound index, the instance path and the loaded
 * flag are shared by these steps and decide which path each takes, so init has to run before
 * create, and again after a destroy. Register reads and writes pass straight to the device
 * manager.
 */
#include "firmware/core/EntryPoints.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "firmware/core/AtUnload.h"
#include "firmware/core/BoardVariant.h"
#include "firmware/core/Capabilities.h"
#include "firmware/core/DescriptionFile.h"
#include "firmware/core/DeviceDispatcher.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/EntryGuard.h"
#include "firmware/core/EventCtrlManager.h"
#include "firmware/core/FileAccess.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/FpgaCore.h"
#include "firmware/core/I2cBuses.h"
#include "firmware/core/InterruptThread.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/LutManager.h"
#include "firmware/core/NonVolatileData.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/Peripherals.h"
#include "firmware/core/PropertyMapper.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SpiByteWise.h"
#include "firmware/core/Statistics.h"
#include "firmware/core/StatusLed.h"
#include "firmware/core/StreamingManager.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/TimeSync.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/Uart.h"
#include "firmware/sensors/SensorServices.h"

// Holds the same value as kNoDevice until init has bound a device, and returns to it in
// resetInstance.
std::uint32_t g_pcieDeviceID = 0xFFFF;
// Room for 200 characters and the terminating zero. openBound reopens the device with this path,
// so it has to stay valid until disconnect or destroy is done.
char g_devInstanceID[201] = {};
// While non-zero, disconnect and destroy leave the driver's owner record and the status LED alone.
// Init clears it before opening the device.
std::uint8_t g_DeviceBeingReset = 0;
// Set once the HAL and the sensor controller are up. It survives a create that fails later, so the
// next create skips that step; only teardown clears it.
std::uint8_t HalStarted = 0;

namespace {

namespace reg = fw::reg;
constexpr std::uint32_t kNoDevice = 0xFFFF;
constexpr std::uint32_t kDebugOwner = 0x4;
constexpr std::uint32_t kAddressCount = 5;

// Zero, and so not valid, until init has filled it. resetInstance does not clear it, so the last
// camera's data stays readable after a destroy.
CameraInfoRecord cameraInfo{};
DescriptionFileInfo descriptionInfo{};
void* sections[3] = {};  // the event lock and two reserved ones
// A create that fails keeps its locks for the next one; they go when the library is unloaded.
fw::AtUnload sectionsAtUnload{[] {
    for (void*& section : sections)
        osCriticalSectionDestroy(&section);
}};

// Gives the host storage behind a register address. Callers use the result unchecked, so a segment
// without storage is treated as fatal here instead of being returned as null.
std::uint8_t* bytesAt(std::uint32_t address) {
    auto* p = static_cast<std::uint8_t*>(DM_GetSegmentAddress(address));
    if (!p) {
        fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n",
                     "GenTLInterfaceKzEmbeddedInit", __LINE__, "SEGMENT", address);
        osFatalError("GenTLInterfaceKzEmbeddedInit", __LINE__);
    }
    return p;
}

// A variable that is set but empty counts as not set; any other text counts, even "0".
bool settingSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Copies a text into a record field, cut to leave its terminating zero.
void putField(char* field, std::size_t size, const char* text, std::size_t textSize) {
    std::memset(field, 0, size);
    std::size_t n = 0;
    // Stops at the source's end, at its zero, or one byte before the field's end. The source needs
    // no terminator: "ABCDEF" put into a field of 5 gives "ABCD" and a zero.
    while (n < textSize && n + 1 < size && text[n])
        ++n;
    std::memcpy(field, text, n);
}

// Clears the whole register first so that no tail of a longer earlier text remains. Unlike
// putField, a text that fills all of size is stored without a terminating zero.
void putRegisterText(std::uint32_t address, std::size_t size, const char* text) {
    std::uint8_t* at = bytesAt(address);
    std::memset(at, 0, size);
    std::memcpy(at, text, std::min(std::strlen(text), size));
}

void versionText(std::uint32_t packed, char* out, std::size_t size) {
    if (packed == 0)
        packed = 0x01000000;
    std::snprintf(out, size, "%u.%u.%u.%u", packed >> 24, (packed >> 16) & 0xFF, (packed >> 4) & 0xFFF,
                  packed & 0xF);
}

void buildCameraInfo(const NonVolatileData& nv) {
    // Filled in a local record and copied over as a whole at the end, so a field not set here is
    // zero and nothing from an earlier init is left behind.
    CameraInfoRecord r{};
    putField(r.serialNumber, sizeof r.serialNumber, nv.serialNumber, sizeof nv.serialNumber);
    putField(r.productName, sizeof r.productName, nv.productName, sizeof nv.productName);
    char version[32];
    versionText(nv.lastFirmwareVersion, version, sizeof version);
    const char* library = GetFirmwareVersion(nullptr, nullptr);
    // The override setting makes the record report this library's version in place of the one
    // stored in the camera. The limit of 32 bounds the read of either text, which normally ends at
    // its zero.
    putField(r.cameraFirmwareVersion, sizeof r.cameraFirmwareVersion,
             settingSet(fw::kOverrideFirmwareVersion) ? library : version, 32);
    putField(r.libraryFirmwareVersion, sizeof r.libraryFirmwareVersion, library, 32);
    putField(r.deviceVersion, sizeof r.deviceVersion, nv.deviceVersion, sizeof nv.deviceVersion);
    r.deviceType = fw::VARIANT_DEVICE_TYPE;
    putField(r.typeSuffix, sizeof r.typeSuffix, nv.typeSuffix, sizeof nv.typeSuffix);
    r.addressCount = kAddressCount;
    r.acquisitionCommandAddress = reg::kAcquisitionCommandAddress;
    r.deviceResetAddress = reg::kDeviceResetAddress;
    r.trailerSizeAddress = reg::kTrailerSizeAddress;
    r.payloadSizeAddress = reg::kPayloadSizeAddress;
    r.rawImageSizeAddress = reg::kRawImageSizeAddress;
    putField(r.userDefinedName, sizeof r.userDefinedName, nv.userDefinedName, sizeof nv.userDefinedName);
    r.valid = 1;
    cameraInfo = r;
}

// Closes the FPGA access and forgets the device. Clearing the loaded flag makes the next create
// take the full path instead of the resume path, and clearing the index lets init bind a different
// device.
void resetInstance() {
    fpgauio_cleanup();
    __atomic_store_n(&g_FpgaLoaded, 0, __ATOMIC_RELEASE);
    g_devIndex = kNoDevice;
    __atomic_store_n(&g_pcieDeviceID, kNoDevice, __ATOMIC_RELEASE);
    g_devInstanceID[0] = 0;
}

// The boards other builds serve, by family.
const char* boardName(std::uint32_t family) {
    switch (family) {
        case 0:
            return "Pimbo";
        case 1:
            return "Gorund";
        case 2:
            return "Essi";
        case 4:
            return "Tibb";
        case 5:
            return "Tibbra";
        case 17:
            return "Essa";
        default:
            return nullptr;
    }
}

void compareVersions(const char* camera) {
    unsigned major = 0, minor = 0, build = 0, revision = 0;
    std::sscanf(camera, "%3u.%3u.%4u.%2u", &major, &minor, &build, &revision);
    const std::uint32_t packed =
        (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFFF) << 4 | (revision & 0xF);
    std::uint32_t own = 0;
    GetFirmwareVersion(nullptr, &own);
    if (packed < own)
        std::printf(
            "The camera's firmware is older than the version being used here. Consider updating the "
            "camera's firmware!\n");
    else if (packed == own)
        std::printf("The camera's firmware is the same as the version being used here.\n");
    else
        std::printf("The camera's firmware appears to be newer than the version being used here.\n");
}

std::int32_t init(std::uint32_t index, const char* path) {
    std::uint8_t* commonReadOnly = bytesAt(reg::kCommonReadOnly);
    std::uint8_t* kzRw = bytesAt(reg::kKzRw);
    // Checked before the FPGA is opened, so a request for a second device leaves the access to the
    // first one as it is.
    if (g_devIndex != kNoDevice && g_devIndex != index) {
        std::fprintf(stderr,
                     "%s: Error initializing FPGA access for device %u. Already initialized for device %u!\n",
                     "GenTLInterfaceKzEmbeddedInit", index, g_devIndex);
        return -1;
    }
    __atomic_store_n(&g_DeviceBeingReset, 0, __ATOMIC_RELEASE);
    fw::readDebugUnlockSetting();
    if (fpgauio_init(index, path) != 0) {
        std::fprintf(stderr, "%s: Error initializing FPGA access for device %u.\n",
                     "GenTLInterfaceKzEmbeddedInit", index);
        return -1;
    }
    LedInit();
    SysTimeSyncInit();
    // A repeated init for the bound device only reopens the access and sets up the LED and time
    // sync again. Identification, the register texts and the camera record are kept from the first
    // run.
    if (g_devIndex == index)
        return 0;

    const char* buildDate = nullptr;
    const char* library = GetFirmwareVersion(&buildDate, nullptr);
    FW_DBG(fw::dbg::kInfo, "%s(%d): %s Version %s build %s\n", "GenTLInterfaceKzEmbeddedInit", __LINE__,
           fw::VARIANT_FPGA_NAME, library, buildDate);
    // The family and version read below come from FPGA registers, so a failed access check has to
    // end init before they are used.
    if (!checkRegisterAccess()) {
        std::fprintf(stderr, "%s: Error accessing FPGA registers for device %u.\n",
                     "GenTLInterfaceKzEmbeddedInit", index);
        fpgauio_cleanup();
        return -1;
    }
    const std::uint32_t family = read_family() & 0xFF;
    const std::uint32_t fpgaVersion = read_version();
    char fpgaText[32];
    std::snprintf(fpgaText, sizeof fpgaText, "%d.%d.%d.%d", 3, static_cast<int>(family),
                  static_cast<int>((fpgaVersion >> 8) & 0xFF), static_cast<int>(fpgaVersion & 0xFF));
    putRegisterText(reg::kCommonReadOnly + reg::cro::kDeviceFpgaVersion, 32, fpgaText);
    // This build serves one board family. Any other is refused and the access closed again; since
    // g_devIndex is not yet set, a later init starts from the beginning. The name lookup only
    // chooses between the messages for a known and an unknown board.
    if (family != fw::VARIANT_BOARD_FAMILY) {
        if (const char* board = boardName(family)) {
            FW_DBG(fw::dbg::kInfo, "Camera: kzOrbaQUILL (%s/%s) FPGA version: %s\n", board,
                   fw::VARIANT_FPGA_NAME, fpgaText);
            std::fprintf(stderr, "'%s' kzEmbedded library does not support this camera.\n",
                         fw::VARIANT_BOARD_NAME);
        } else {
            std::fprintf(stderr, "Camera: kzOrbaQUILL (UNKNOWN/%s) FPGA version: %s\n",
                         fw::VARIANT_FPGA_NAME, fpgaText);
        }
        fpgauio_cleanup();
        return -1;
    }
    FW_DBG(fw::dbg::kInfo, "Camera: kzOrbaQUILL (%s/%s) FPGA version: %s\n", boardName(family),
           fw::VARIANT_FPGA_NAME, fpgaText);

    SensorSetInitValueReferences(SensorGetInitValueMapReference(), SensorGetInitValueMapNumOfElements());
    I2CDriverInit();
    ClearNonVolatileData();
    NonVolatileData nv{};
    // With the setting present the record comes from ResetNonVolatileData, and GetNonVolatileData
    // is not called.
    if (settingSet(fw::kOverrideEeprom))
        ResetNonVolatileData(&nv);
    else
        GetNonVolatileData(&nv);
    buildCameraInfo(nv);
    // The FLASH's core record: the only one init registers, so that FLASH access works before create.
    if (!alt_find_dev("/dev/spi_byte_wise_0", &spi_byte_wise_dev_list))
        spi_byte_wise_init();
    // A second attempt is made only when the first fails. If both fail, the error is printed and
    // init goes on.
    if (InitializeFileAccess() != 0 && InitializeFileAccess() != 0)
        std::fprintf(stderr, "ERROR! Cannot access the camera's FLASH!\n");

    std::printf("kzOrbaQUILL camera (0x%u) last updated using FW version: %s\n", family,
                cameraInfo.cameraFirmwareVersion);
    compareVersions(cameraInfo.cameraFirmwareVersion);

    putRegisterText(reg::kCommonReadOnly + reg::cro::kDeviceFirmwareVersion, 32,
                    cameraInfo.cameraFirmwareVersion);
    // If the stored date cannot be converted the text stays empty and the register is cleared.
    // Otherwise the text ends with a line feed, which goes into the register as well.
    const std::time_t date = static_cast<std::time_t>(nv.lastFirmwareDate);
    std::tm calendar{};
    char dateText[32] = {};
    if (localtime_r(&date, &calendar))
        std::strftime(dateText, sizeof dateText, "%a %b %e %H:%M:%S %Y\n", &calendar);
    putRegisterText(reg::kCommonReadOnly + reg::cro::kDeviceFirmwareBuildDate, 32, dateText);
    std::memcpy(kzRw + reg::kz::kUserSetDefault, &nv.bootSetting, 4);
    // One byte longer than the stored field, so the suffix is terminated for the %s below even
    // when it fills the field completely.
    char typeSuffix[sizeof nv.typeSuffix + 1] = {};
    std::memcpy(typeSuffix, nv.typeSuffix, sizeof nv.typeSuffix);
    char info[64];
    std::snprintf(info, sizeof info, "FW=%s;%s", cameraInfo.cameraFirmwareVersion, typeSuffix);
    // The field is 48 bytes, while the text can be up to 63 characters. It is cut to 48 and then
    // has no terminating zero.
    std::memset(commonReadOnly + reg::cro::kDeviceManufacturerInfo, 0, 48);
    std::memcpy(commonReadOnly + reg::cro::kDeviceManufacturerInfo, info,
                std::min<std::size_t>(std::strlen(info), 48));

    DescriptionFileInitialize(index);
    ReadUserDataFromFlash(kzRw + reg::kz::kUserData, reg::kz::kUserDataBytes);

    // Binding comes only after the checks that can reject the device. From here on a repeated init
    // returns early, and disconnect and destroy are able to open the device.
    g_devIndex = index;
    __atomic_store_n(&g_pcieDeviceID, read_pci_devid(), __ATOMIC_RELEASE);
    putField(g_devInstanceID, sizeof g_devInstanceID, path ? path : "", 200);

    quill::DriverUserInfo owner{};
    if (read_user_info(&owner) == 0) {
        CheckStreamingOwner(&owner);
        // The clock chip and the LED are touched only when no process owns the camera, so an init
        // beside a running owner does not disturb it. A clock chip failure is printed, but init
        // still succeeds.
        if (owner.ownerProcessId == 0) {
            if (fw::VARIANT_CLOCK_CHIP_AT_INIT &&
                SI5338_Init(fw::clockgen::kAddress, fw::clockgen::plan(), fw::clockgen::planEntries()) != 0)
                std::printf("_______ SORRY - I2C IS NOT MY FRIEND - - - YET __________\n");
            LedSetStatus(fw::led::kIdle);
            LedEnable(1);
            FW_DBG(kDebugOwner, "%s: %d: LED -> IDLE: owner = 0x%x\n", "GenTLInterfaceKzEmbeddedInit",
                   static_cast<int>(index), 0u);
        }
        write_user_info(&owner);
    }
    SysTimeSyncEnable(1);
    return 0;
}

// Fills only the empty slots, because a failed create leaves its locks for the next one. The loop
// goes on after a failure, so every slot is tried.
bool createSections() {
    bool ok = true;
    for (void*& section : sections) {
        if (!section)
            section = osCriticalSectionCreate();
        ok = ok && section;
    }
    return ok;
}

std::int32_t create(std::uint32_t index, const char* path) {
    if (fpgauio_init(index, path) != 0) {
        std::fprintf(stderr, "%s: Error initializing FPGA access for device %u.\n",
                     "GenTLInterfaceKzEmbeddedCreate", index);
        return -1;
    }
    if (g_devIndex != kNoDevice && g_devIndex != index) {
        std::fprintf(stderr, "Error creating FPGA access for device %u. Already initialized for device %u!\n",
                     index, g_devIndex);
        return -1;
    }
    quill::DriverUserInfo owner{};
    if (read_user_info(&owner) == 0) {
        CheckStreamingOwner(&owner);
        // Marks this process as the owner. Disconnect compares against this id and releases the
        // record only if it still matches.
        owner.ownerProcessId = static_cast<std::uint32_t>(::getpid());
        FW_DBG(fw::dbg::kInfo, "%s: %d: LED -> YELLOW: owner = 0x%x\n", "GenTLInterfaceKzEmbeddedCreate",
               static_cast<int>(index), owner.ownerProcessId);
        write_user_info(&owner);
    }
    LedSetStatus(fw::led::kOwned);

    // The flag is still set when the earlier create was followed by a disconnect rather than a
    // destroy. The managers and dispatcher are then still in place, so only the UART, the event
    // registration and the interrupt thread that disconnect halted are resumed.
    if (__atomic_load_n(&g_FpgaLoaded, __ATOMIC_ACQUIRE)) {
        UartUnpause();
        ReRegisterInterruptEvents();
        InterruptThreadUnpause();
        return 0;
    }
    // Set before the start-up steps below, so each failing exit has to go through fail, whose
    // resetInstance clears it. A plain return would let the next create take the resume path over
    // a half-started instance.
    __atomic_store_n(&g_FpgaLoaded, 1, __ATOMIC_RELEASE);
    // Null means that the message was already printed. The reset also drops the device binding, so
    // after a failure init must run again before disconnect or destroy can open the device.
    const auto fail = [](const char* message) {
        if (message)
            std::fprintf(stderr, "%s", message);
        LedSetStatus(fw::led::kError);
        resetInstance();
        return -1;
    };
    // Skipped when an earlier create got past this point and failed later. HalStarted is set only
    // after the sensor controller handle exists, so a failed allocation is tried again.
    if (!HalStarted) {
        alt_sys_init();
        allocateGlobalSensorControllerHandle();
        if (!g_pSensorCtrlDevice)
            return fail("Error initializing HAL devices.\n");
        SCW_InitializeAndDisableHWDescriptor();
        HalStarted = 1;
    }
    const bool sectionsMade = createSections();
    if (!sectionsMade) {
        std::fprintf(stderr, "Error creating semaphores.\n");
        LedSetStatus(fw::led::kError);
    }
    CAPS_STD_Open(&g_DeviceCapsStore);
    ipguInitIoPrgGen();
    RegisterIpguIRHandler();
    RegisterSensCtrlIRHandler();
    // The lock failure found above ends create here, before the dispatcher and its managers are
    // brought up.
    if (!sectionsMade)
        return fail(nullptr);
    if (DeviceDispatcherCreate() != 0)
        return fail("Error creating DeviceDispatcher.\n");
    InitStatistics();
    RegisterStatisticsIRHandler();
    // The property mapper and the statistics handler are registered before the managers, and the
    // dispatcher starts only once the managers are registered. The statistics thread and the event
    // objects follow when all of that has succeeded.
    PM_RegisterPropertyMapper();
    if (DeviceDispatcherRegisterManagers() != 0)
        return fail("Error registering managers.\n");
    if (DeviceDispatcherStart() != 0)
        return fail("Error starting DeviceDispatcher.\n");
    CreateStatisticThread();
    CreateGenCPEvents();
    return 0;
}

bool ownerRecordHandled(const char* function, bool disconnecting) {
    // During a device reset neither the record nor the LED is touched.
    if (__atomic_load_n(&g_DeviceBeingReset, __ATOMIC_ACQUIRE))
        return true;
    quill::DriverUserInfo owner{};
    if (read_user_info(&owner) != 0)
        return true;
    CheckStreamingOwner(&owner);
    // Disconnecting gives up ownership and sets the LED to idle only if this process is the
    // recorded owner; another process keeps both. Destroy passes false and leaves the owner id as
    // it stands after CheckStreamingOwner. In both cases the record is written back.
    if (disconnecting) {
        if (owner.ownerProcessId == static_cast<std::uint32_t>(::getpid())) {
            LedSetStatus(fw::led::kIdle);
            owner.ownerProcessId = 0;
            FW_DBG(kDebugOwner, "%s: %d: LED -> IDLE: owner = 0x%x\n", function, static_cast<int>(g_devIndex),
                   0u);
        } else {
            FW_DBG(kDebugOwner, "%s: %d: NO LED CHANGE: owner = 0x%x\n", function,
                   static_cast<int>(g_devIndex), owner.ownerProcessId);
        }
    } else {
        FW_DBG(fw::dbg::kInfo, "%s: %d: owner = 0x%x\n", function, static_cast<int>(g_devIndex),
               owner.ownerProcessId);
    }
    write_user_info(&owner);
    return true;
}

// Disconnect closes the FPGA access, so a destroy that follows has to open it again with the saved
// index and path. This fails when no device is bound, which is the state after a destroy or a
// failed create.
bool openBound(const char* function) {
    if (g_devIndex == kNoDevice || fpgauio_init(g_devIndex, g_devInstanceID) != 0) {
        std::fprintf(stderr, "%s: Error initializing FPGA access for device %u.\n", function, g_devIndex);
        return false;
    }
    return true;
}

// The teardown both destroys share; no lock is held across the thread joins.
std::int32_t teardown() {
    bool ok = true;
    // The threads go first, so that none of them runs into a manager or a lock that is removed
    // further down.
    TimerThreadDelete();
    UartPause();
    InterruptThreadDelete();
    DestroyStatisticThread();
    DestroyGenCPEvents();
    // The call stands left of && in each of these lines so that it runs even after an earlier step
    // has failed. With ok in front, the first failure would skip the remaining steps.
    ok = DeviceDispatcherStop() == 0 && ok;
    ok = UnregisterLutManager() == 0 && ok;
    ok = UnregisterAnalogCtrlManager() == 0 && ok;
    ok = UnregisterAcquisitionCtrlManager() == 0 && ok;
    ok = UnregisterIOManager() == 0 && ok;
    ok = UnregisterSensorManager() == 0 && ok;
    ok = UnregisterStreamingManager() == 0 && ok;
    ok = DeviceDispatcherDestroy() == 0 && ok;
    for (void*& section : sections) {
        // A missing lock makes the result -1, but the teardown still runs to its end.
        ok = section != nullptr && ok;
        osCriticalSectionDestroy(&section);
    }
    // The next create must bring the HAL up again, and resetInstance makes it take the full path.
    // The access is closed last, after the steps above have run.
    HalStarted = 0;
    resetInstance();
    return ok ? 0 : -1;
}

}  // namespace

DescriptionFileInfo& fw::descriptionFileInfo() {
    return descriptionInfo;
}

// Written by create and destroy while no thread that notifies or fetches runs.
void* fw::eventLock() {
    return sections[0];
}

std::int32_t GenTLInterfaceKzEmbeddedInit(std::uint32_t deviceIndex, const char* instancePath) {
    return fw::guarded("GenTLInterfaceKzEmbeddedInit", -1, [&] { return init(deviceIndex, instancePath); });
}

// Succeeds before init too, with a zeroed record; the caller has to look at the valid field to
// tell the difference.
std::int32_t GetCameraInfo(CameraInfoRecord* info) {
    if (!info)
        return -1;
    *info = cameraInfo;
    return 0;
}

std::int32_t GenTLInterfaceKzEmbeddedCreate(std::uint32_t deviceIndex, const char* instancePath) {
    return fw::guarded("GenTLInterfaceKzEmbeddedCreate", -1,
                       [&] { return create(deviceIndex, instancePath); });
}

// Folds each GenCP status into -1, whereas GenTLInterfaceWrite hands the status itself to the
// caller.
std::int32_t GenTLInterfaceRead(std::uint32_t address, void* buffer, std::uint32_t length) {
    return DM_ReadMemory(address, buffer, length) == 0 ? 0 : -1;
}

std::uint32_t GenTLInterfaceWrite(std::uint32_t address, const void* data, std::uint32_t length) {
    return DM_WriteMemory(address, data, length, nullptr);
}

std::int32_t GetDescriptionFile(DescriptionFileInfo* info) {
    if (!info)
        return -1;
    *info = descriptionInfo;
    return 0;
}

std::int32_t GenTLInterfaceKzEmbeddedStreamChannelConfigure(void) {
    // Keeps the frame ID reset from running in the middle of a register read or write, which hold
    // the same lock.
    fw::RegisterLockHold lock;
    // Before the HAL is up there is nothing to reset, and the call still reports success.
    if (HalStarted)
        SensorManagerResetFrameID();
    return 0;
}

std::int32_t GenTLInterfaceFetchEvent(GenCPEventData* out) {
    return fw::guarded("GenTLInterfaceFetchEvent", -1, [&] { return FetchGenCPEventData(out); });
}

std::int32_t GenTLInterfaceDeviceReset(void) {
    fw::RegisterLockHold lock;
    return SendDeviceResetRequest();
}

std::int32_t GenTLInterfaceKzEmbeddedDisconnect(void) {
    return fw::guarded("GenTLInterfaceKzEmbeddedDisconnect", -1, [] {
        if (!openBound("GenTLInterfaceKzEmbeddedDisconnect"))
            return -1;
        // Needs the FPGA access opened just above, so it comes before the cleanup. The timer
        // thread, UART and interrupt thread are halted before the access closes, while
        // g_FpgaLoaded and the managers stay for a later create to resume.
        ownerRecordHandled("GenTLInterfaceKzEmbeddedDisconnect", true);
        TimerThreadDelete();
        UartPause();
        InterruptThreadPause();
        fpgauio_cleanup();
        return 0;
    });
}

// Needs a bound device that can be opened; otherwise it returns -1 and tears nothing down.
std::int32_t GenTLInterfaceKzEmbeddedDestroy(void) {
    return fw::guarded("GenTLInterfaceKzEmbeddedDestroy", -1, [] {
        if (!openBound("GenTLInterfaceKzEmbeddedDestroy"))
            return -1;
        ownerRecordHandled("GenTLInterfaceKzEmbeddedDestroy", false);
        return teardown();
    });
}

// Runs the same teardown without opening the device or touching the owner record, so it also works
// when the camera cannot be reached or is no longer bound.
std::int32_t GenTLInterfaceKzEmbeddedDestroyWithoutAccess(void) {
    return fw::guarded("GenTLInterfaceKzEmbeddedDestroyWithoutAccess", -1, [] { return teardown(); });
}
