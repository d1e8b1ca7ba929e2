/*
 * Drives one PCIe camera through a firmware library that is copied, loaded and bound per device.
 * The constructor attaches the library, caches the camera's identity strings and mirrors them into
 * the register image. Open settles access between processes with named mutexes, then sets up the
 * write connection and the event thread. Register accesses are widened to aligned windows, passed
 * to the library, and a failing status becomes an exception. libraryGuard_ is held exclusively
 * while library_ changes and shared while it is used, and resetPending_ keeps Open and the event
 * thread away from a device that has gone.
 */
#include "producer_pcie/DeviceModulePCIE.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/StopWatch.h"
#include "foundation/StringHelpers.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "producer_pcie/CallerElevation.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/DataStreamModulePCIE.h"
#include "producer_pcie/DevicePort.h"
#include "producer_pcie/DriverAccess.h"
#include "producer_pcie/ErrorHandler.h"
#include "producer_pcie/EventSlotTable.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/FirmwareCopies.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/InterfaceModulePCIE.h"
#include "producer_pcie/LibrarySearch.h"
#include "producer_pcie/PathHelpers.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemErrorText.h"

namespace kz {

namespace {

// Register-image offsets within the read-only window.
constexpr size_t serialNumberOffset = 0x084;
// The fields from here on abut: 0x144 + 64 = 0x184, + 64 = 0x1C4, + 16 = 0x1D4, + 64 = 0x214, + 4
// = 0x218. Enlarging one without moving the rest would overwrite its neighbour.
constexpr size_t familyNameOffset = 0x144;
constexpr size_t deviceVersionOffset = 0x184;
constexpr size_t userIDOffset = 0x1C4;
constexpr size_t userIDSize = 16;
constexpr size_t manufacturerInfoOffset = 0x1D4;
constexpr size_t deviceTypeOffset = 0x214;
constexpr size_t displayNameOffset = 0x218;
constexpr size_t longTextSize = 64;
constexpr size_t implementedWord2Offset = 0x008;
constexpr uint32_t implementedIdentity = 0x2F;
constexpr uint32_t deviceTypePCI = 10;
constexpr uint64_t timestampFrequency = 1000000;
// The library takes 32-bit addresses; windowOf refuses anything larger, so the later casts to
// uint32_t lose nothing.
constexpr uint64_t addressLimit = 0xFFFFFFFFull;
// Has to stay a power of two, because windowOf rounds with a bit mask built from it.
constexpr uint32_t registerWidth = 4;

// GenCP statuses of the library's register accesses.
constexpr int32_t statusNotImplemented = 0x8001;
// These are positive int32_t values, 0x8002 being 32770. A status that arrived sign-extended from
// 16 bits would match none of them and end in the default case of DeviceHandleReadWriteErrors.
constexpr int32_t statusInvalidParameter = 0x8002;
constexpr int32_t statusInvalidAddress = 0x8003;
constexpr int32_t statusWriteProtect = 0x8004;
constexpr int32_t statusBadAlignment = 0x8005;
constexpr int32_t statusAccessDenied = 0x8006;
constexpr int32_t statusBusy = 0x8007;
constexpr int32_t statusTimeout = 0x800B;
constexpr int32_t statusInvalidHeader = 0x800E;
constexpr int32_t statusWrongConfig = 0x800F;

constexpr const char* firmwareNotLoaded = "Firmware library is not loaded";
constexpr const char* familyName = "kzOrbaQUILL";
// Indexed by AccessMutex and ordered from the strongest claim to the weakest. TakeAccessMutexes
// relies on that order, because it takes the chosen entry and everything after it.
constexpr const char* accessMutexSuffixes[] = {"_Exclusive", "_Control", "_InUse"};
constexpr const char* openGuardSuffix = "_OpenGuard";

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7F can have.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The register address that a "local:<file>;<address>;<size>" URL names, 0 when it names none.
uint64_t registerAddressOfURL(const std::string& url) {
    // For "local:cam.zip;1F00;2A" the number after the first semicolon is read as hexadecimal and
    // gives 0x1F00. The second semicolon is required: "local:cam.zip;1F00" gives 0, and so does an
    // empty address field.
    const size_t first = url.find(';');
    if (first == std::string::npos)
        return 0;
    const char* begin = url.c_str() + first + 1;
    char* end = nullptr;
    const unsigned long long address = std::strtoull(begin, &end, 16);
    return end != begin && *end == ';' ? address : 0;
}

// Takes the per-camera open guard for the length of a scope, across processes.
class OpenGuard {
public:
    // The mutex is created without initial ownership and then waited for, so the process that
    // creates the name and one that finds it take the same path. Copying is ruled out because each
    // copy would release the mutex again.
    explicit OpenGuard(const std::string& name) : mutex_(false, name.c_str()) { mutex_.wait(waitInfinite); }
    OpenGuard(const OpenGuard&) = delete;
    OpenGuard& operator=(const OpenGuard&) = delete;
    ~OpenGuard() { mutex_.release(); }

private:
    CMutex mutex_;
};

}  // namespace

// The log writer has to exist before AttachFirmware, which logs through it. When attaching fails,
// the object stays alive without a remote port and with an empty accessMutexBase_, and
// GetAccessStatus then answers UNKNOWN.
DeviceModulePCIE::DeviceModulePCIE(const PciDeviceRecord& record, InterfaceModule& iface)
    : DeviceModule(iface), record_(record) {
    setDeviceID("");
    registers().setU32(registers().implementedStart() + implementedWord2Offset, implementedIdentity);
    CreateLogWriter(familyName, record_.deviceNumber);
    deviceEvent_.SetLogWriter(logWriter());
    addObserver(&deviceEvent_);
    // The device number makes the name unique per camera: number 18 gives "_0012_FWInstance", as
    // the format is hexadecimal. Every process has to build the same name, since
    // CopyFirmwareLibrary uses it to find out who copies.
    firmwareMutexName_ = formatString("kzOrbaQUILL_D54D8B88-25D7-4644-8294-5ACBA8BEE5DC_%04x_FWInstance",
                                      record_.deviceNumber);
    if (!AttachFirmware(record_)) {
        return;
    }
    setRemotePort(std::make_unique<DevicePort>(*this, false));
    setTimestampFrequency(timestampFrequency);
    registers().setU32(readWriteSize + deviceTypeOffset, deviceTypePCI);
    SetNumStreamChannels(1);
    RefreshRegisters();
    // Has to follow AttachFirmware, which sets the device ID through GetFWInfos and
    // fillRegisterImage. Before that the ID is empty, and cameras would share the same mutex
    // names.
    accessMutexBase_ = GetID() + accessMutexGuid;
}

// The event thread and the streams go first: both call into the library that is unloaded below.
DeviceModulePCIE::~DeviceModulePCIE() {
    SetEventThreadRunning(false);
    CloseAllDataStreams();
    removeObserver(&deviceEvent_);
    // A remote-device wait looks its handle up again when it ends: it finds none from here on.
    remoteDeviceEventTable().releaseAllOf(&deviceEvent_);
    deviceEvent_.ClearLogWriter();
    resetRequest_.reset();
    ReleaseAccessMutexes();
    DetachFirmware();
    // Goes after the library is unloaded. While this handle is open the name exists in the system,
    // and other processes take that as a sign that the library copy must not be written again.
    firmwareMutex_.reset();
}

// The strings come from the members that GetFWInfos cached, so a query does not touch the camera
// and shows the state of the last attach or open.
std::string DeviceModulePCIE::GetInfoString(int32_t cmd) {
    switch (cmd) {
        case DEVICE_INFO_MODEL:
            return modelName_;
        case DEVICE_INFO_USER_DEFINED_NAME:
            return userDefinedName_;
        case DEVICE_INFO_SERIAL_NUMBER:
            return serialNumber_;
        case DEVICE_INFO_VERSION:
            return deviceVersion_;
        case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO:
            return manufacturerInfo_;
        case DEVICE_INFO_ADAPTERNAME:
            return interfaceModule().GetInfoString(INTERFACE_INFO_NAME);
        case DEVICE_INFO_FIRMWARE_VERSION_LATEST:
            return latestFirmwareVersion_;
        default:
            return DeviceModule::GetInfoString(cmd);
    }
}

void DeviceModulePCIE::GetInfoValue(int32_t cmd, void* pBuffer, size_t* piSize) {
    switch (cmd) {
        case DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME:
            return CopyOutBool8(true, pBuffer, piSize);
        case DEVICE_INFO_SUPPORTS_IP_LLA:
        case DEVICE_INFO_SUPPORTS_IP_DHCP:
        case DEVICE_INFO_SUPPORTS_IP_PERSISTENT:
        case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED:
            return CopyOutBool8(false, pBuffer, piSize);
        // These commands must have a case in GetInfoString and a string type in GetInfoType, here
        // or in the base class. One added only there would go to the base class's GetInfoValue
        // instead of being copied out here.
        case DEVICE_INFO_MODEL:
        case DEVICE_INFO_USER_DEFINED_NAME:
        case DEVICE_INFO_SERIAL_NUMBER:
        case DEVICE_INFO_VERSION:
        case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO:
        case DEVICE_INFO_ADAPTERNAME:
        case DEVICE_INFO_FIRMWARE_VERSION_LATEST:
            return CopyOutString(GetInfoString(cmd), pBuffer, piSize);
        default:
            return DeviceModule::GetInfoValue(cmd, pBuffer, piSize);
    }
}

INFO_DATATYPE DeviceModulePCIE::GetInfoType(int32_t cmd) {
    switch (cmd) {
        case DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO:
        case DEVICE_INFO_ADAPTERNAME:
        case DEVICE_INFO_FIRMWARE_VERSION_LATEST:
            return INFO_DATATYPE_STRING;
        case DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME:
        case DEVICE_INFO_SUPPORTS_IP_LLA:
        case DEVICE_INFO_SUPPORTS_IP_DHCP:
        case DEVICE_INFO_SUPPORTS_IP_PERSISTENT:
        case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED:
        // This one is a command, not a stored value: GetInfoValue has no case for it, and SetParam
        // acts on it.
        case DEVICE_INFO_DO_FIRMWARE_UPDATE_ORBAQUILL:
            return INFO_DATATYPE_BOOL8;
        default:
            return DeviceModule::GetInfoType(cmd);
    }
}

std::string DeviceModulePCIE::GetCommunicationPortID() {
    return formatString("%s_%s_%s_Communication_Port", makerName, "Device", GetID().c_str());
}

// The answer can be outdated as soon as the guard is released. Code that depends on it tests
// library_ again under its own guard, as DetachFirmware and Open do.
bool DeviceModulePCIE::HasFirmware() {
    CSharedAccessGuard guard(libraryGuard_);
    return library_ != nullptr;
}

// Takes no guard itself, so the caller must already hold libraryGuard_.
void DeviceModulePCIE::CheckFirmwareLoaded() const {
    if (!library_) {
        throw ETLModuleNotInitialised(firmwareNotLoaded);
    }
}

// The guard covers only the lookup. The pointer leads into the loaded library and must not be
// called once DetachFirmware has unloaded it.
FirmwareLibrary::ReadFunction DeviceModulePCIE::libraryReadEntryPoint() {
    CSharedAccessGuard guard(libraryGuard_);
    return library_ ? library_->readEntryPoint() : nullptr;
}

// Works out the hardware family and link speed, loads the matching library, initialises it and
// caches the camera's data. An attached library makes it return true at once, so Open can call it
// again after a reset. A failed initialisation unloads the library, so that HasFirmware answers
// false and a later Open starts afresh.
bool DeviceModulePCIE::AttachFirmware(const PciDeviceRecord& record) {
    if (HasFirmware()) {
        return true;
    }
    uint32_t family = record.revisionId;
    {
        DriverAccess driver;
        if (driver.Open(record.deviceNumber, record_.instanceId) == 0) {
            uint32_t value = 0;
            // The driver is asked only when the record carries the wildcard ID; a concrete
            // revision ID wins. If the driver cannot be opened or does not answer, the wildcard
            // stays and the family letter becomes '?'.
            if (family == pciAnyId &&
                driver.IOCtl(quill::IOCTL_FPGAUIO_READ_FAMILY, &value, sizeof value) == 0) {
                family = value;
            }
            value = 0;
            if (driver.IOCtl(quill::IOCTL_FPGAUIO_READ_BANDWIDTH, &value, sizeof value) == 0) {
                // Widened before the multiplication because the product exceeds 32 bits: a value
                // of 5000 gives 5,000,000,000 and, divided by 8, 625,000,000.
                linkSpeed_ = static_cast<uint64_t>(value) * 1000000 / 8;
            }
        }
    }
    const char letter = family == familyG ? 'G' : family == familyT ? 'T' : '?';
    // For family G and device number 3 the base name is "kzOrbaQUILL.G" and the instance name
    // "kzOrbaQUILL.G.3"; LoadFWLibrary names the copy "kzOrbaQUILL.G3".
    libraryBaseName_ = formatString("kzOrbaQUILL.%c", letter);
    instanceName_ = formatString("%s.%u", libraryBaseName_.c_str(), record_.deviceNumber);
    {
        // LoadFWLibrary replaces library_ and takes no guard of its own. The block ends the
        // exclusive hold before the library is called.
        CExclusiveAccessGuard guard(libraryGuard_);
        LoadFWLibrary();
    }
    const int32_t result = withLibrary([&](const FirmwareLibrary& library) {
        return library.GenTLInterfaceKzEmbeddedInit(record_.deviceNumber, record_.instanceId.c_str());
    });
    if (result != 0) {
        logWriter()->logError(
            "%s(%d): Something went seriously wrong while dealing with instance '%s' - tidy up\n",
            "DeviceModulePCIE::AttachFirmware", __LINE__, firmwareMutexName_.c_str());
        DetachFirmware();
        return false;
    }
    GetFWInfos();
    // The version is packed one byte per part, highest first: 0x01020304 is logged as 1.2.3.4.
    logWriter()->logStandardMessage("%s(%d): The integrated FPGA version is %d.%d.%d.%d\n",
                                    "DeviceModulePCIE::AttachFirmware", __LINE__, (fpgaVersion_ >> 24) & 0xFF,
                                    (fpgaVersion_ >> 16) & 0xFF, (fpgaVersion_ >> 8) & 0xFF,
                                    fpgaVersion_ & 0xFF);
    return true;
}

// Called with the library guard held exclusively.
bool DeviceModulePCIE::LoadFWLibrary() {
    static constexpr const char* operation = "DeviceModulePCIE::LoadFWLibrary";
    std::string copyName = "UNKNOWN library name";
    const FirmwareLibraryDescriptor* descriptor = findFirmwareLibraryDescriptor(libraryBaseName_);
    if (descriptor != nullptr) {
        try {
            // Each camera loads a file of its own. The Windows loader maps one path only once per
            // process, so cameras sharing a file would also share the library's global state.
            copyName = formatString("%s%u", libraryBaseName_.c_str(), record_.deviceNumber);
            if (CopyFirmwareLibrary(copyName, libraryBaseName_)) {
                logWriter()->logStandardMessage("%s: Created a copy (%s) of the firmware library %s.\n",
                                                operation, copyName.c_str(), libraryBaseName_.c_str());
                // Only the process that has just made the copy writes the zeroed user information.
                // One that finds the copy in place leaves it alone, as another process may already
                // be using the camera.
                DriverAccess driver;
                if (driver.Open(record_.deviceNumber, record_.instanceId) == 0) {
                    uint8_t userInfo[sizeof(quill::DriverUserInfo)] = {};
                    driver.IOCtl(quill::IOCTL_FPGAUIO_WRITE_USER_INFO, userInfo, sizeof userInfo);
                }
            }
            std::string found;
            std::string version;
            std::string refusal;
            std::string folders;
            GetFirmwareDataDirectory(folders);
            std::vector<std::string> parts;
            splitString(folders, ":", parts);
            for (const std::string& part : parts) {
                const std::string candidate = libraryFileName(makePath(part, copyName));
                // The check has to come before the probe, because loading a DLL already runs its
                // entry point.
                refusal = refusalOfLibraryCopy(candidate);
                if (refusal.empty()) {
                    // The probe is loaded only to learn the full path and the version and is gone
                    // at the end of the block. FirmwareLibrary loads the file again by that path.
                    // The first folder whose file loads ends the search.
                    CLibrary probe(candidate, true);
                    if (probe.isLoaded()) {
                        found = probe.path();
                        probe.versionString(version, ".");
                        break;
                    }
                } else {
                    logWriter()->logError("%s: Refusing to load %s.\n", operation, refusal.c_str());
                }
            }
            // A file that loaded without giving a version also leads here. Its path stays in found
            // unless the search path offers a file that loads.
            if (found.empty() || version.empty()) {
                // Only by a full path: a bare name would let the loader pick whatever file it finds first.
                const std::string candidate = libraryPathInSearchPath(copyName.c_str(), true);
                if (!candidate.empty()) {
                    refusal = refusalOfLibraryCopy(candidate);
                    if (refusal.empty()) {
                        CLibrary probe(candidate, true);
                        if (probe.isLoaded()) {
                            found = probe.path();
                            probe.versionString(version, ".");
                        }
                    } else {
                        logWriter()->logError("%s: Refusing to load %s.\n", operation, refusal.c_str());
                    }
                }
            }
            if (found.empty()) {
                std::string text;
                const uint32_t code = lastSystemErrorText(&text);
                // Some Windows messages carry an unfilled insert, such as "%1 is not a valid Win32
                // application."; the library name takes its place.
                const size_t placeholder = text.find("%1");
                if (placeholder != std::string::npos) {
                    text.replace(placeholder, 2, copyName);
                }
                // A refused file was not loaded, so the system message would describe something
                // else; the reason for the refusal replaces it.
                if (!refusal.empty()) {
                    text = refusal;
                }
                // Both branches throw; the test only decides whether the log says that the file is
                // there but does not load, or that it is absent.
                if (libraryExistsInSearchPath(copyName.c_str(), true)) {
                    throw EFWLib(formatString("%s could not be loaded but is present(System message: %s)",
                                              copyName.c_str(), text.c_str()),
                                 static_cast<int32_t>(code));
                }
                throw EFWLib(formatString("%s could not be located / is not installed(System message: %s)",
                                          copyName.c_str(), text.c_str()),
                             static_cast<int32_t>(code));
            }
            // A copy, because the descriptor found is a shared constant entry. Only the copy gets
            // the full path, which is specific to this camera.
            FirmwareLibraryDescriptor bound = *descriptor;
            bound.libraryName = found;
            logWriter()->logStandardMessage("%s: Detected %s(version %s).\n", operation, found.c_str(),
                                            version.c_str());
            auto library = std::make_unique<FirmwareLibrary>(bound);
            // library_ is assigned only after the load has succeeded, so other methods can take a
            // non-null pointer as a loaded library.
            if (library->isLoaded()) {
                library_ = std::move(library);
            }
        } catch (const Ekz& failure) {
            logWriter()->logError("%s: ERROR: %s(%d)\n", operation, failure.getErrorString().c_str(),
                                  failure.getErrorCode());
            library_.reset();
        }
    }
    if (!library_) {
        logWriter()->logError("%s: ERROR: Could not create FirmwareLibAccess object matching device %s.\n",
                              operation, instanceName_.c_str());
        return false;
    }
    logWriter()->logStandardMessage("%s: %s found and loaded.\n", operation, copyName.c_str());
    return true;
}

// Only the first holder of the firmware instance name in the whole system copies; "existed" comes from that
// mutex's own creation, so that two processes cannot both see it missing. The creator owns it from the start
// and holds it while it copies: any other process waits for it, or it would load a copy not yet there, skip
// this camera and number the next one in its place.
bool DeviceModulePCIE::CopyFirmwareLibrary(const std::string& copyName, const std::string& baseName) {
    // The mutex outlives DetachFirmware, so attaching again after a reset uses the copy already
    // made. False means that this call copied nothing, which is not an error.
    if (firmwareMutex_) {
        return false;
    }
    firmwareMutex_ = std::make_unique<CMutex>(true, firmwareMutexName_.c_str());
    if (firmwareMutex_->existed()) {
        // Waiting and releasing at once serves only to let the creator finish its copy. The handle
        // stays open and keeps the name in existence.
        firmwareMutex_->wait(waitInfinite);
        firmwareMutex_->release();
        return false;
    }
    const bool copied = copyFirmwareLibraryFile(copyName, baseName);
    // Gives up ownership but not the handle, so that processes coming later find the name and do
    // not copy over a library that is loaded.
    firmwareMutex_->release();
    return copied;
}

// Reads the camera record and refreshes the cached strings. If the call fails or the record is not
// marked valid, the members keep their earlier values, and the register image is still rebuilt
// from them, so the device has an ID in either case.
void DeviceModulePCIE::GetFWInfos() {
    static constexpr const char* operation = "DeviceModulePCIE::GetFWInfos";
    uint8_t record[fwrec::camera::size] = {};
    const int32_t result =
        withLibrary([&](const FirmwareLibrary& library) { return library.GetCameraInfo(record); });
    if (result != 0) {
        logWriter()->logError("%s: Get Camera info failed.\n", operation);
    } else if (fwrec::u32At(record, fwrec::camera::valid) == 0) {
        logWriter()->logError("%s: Camera info not initialised!\n", operation);
    } else {
        using namespace fwrec::camera;
        serialNumber_ = fwrec::textAt(record, fwrec::camera::serial, serialSize);
        cameraFirmwareVersion_ = fwrec::textAt(record, cameraFirmware, cameraFirmwareSize);
        modelName_ = fwrec::textAt(record, model, modelSize);
        typeSuffix_ = fwrec::textAt(record, typeSuffix, typeSuffixSize);
        userDefinedName_ = fwrec::textAt(record, userName, userNameSize);
        deviceVersion_ = fwrec::textAt(record, deviceVersion, deviceVersionSize);
        fpgaVersion_ = fwrec::u32At(record, fpgaVersion);
        latestFirmwareVersion_ = fwrec::textAt(record, libraryFirmware, libraryFirmwareSize);
        // The block holds the register addresses used by DeviceDoWrite and readCameraWord. It is
        // copied only when the record says it contains enough of them; otherwise block_ stays as
        // it was.
        if (fwrec::u32At(record, block) >= minimumAddressCount) {
            std::memcpy(&block_, record + block, blockSize);
        } else {
            logWriter()->logError("%s: Camera info incomplete. Firmware version too old for the producer?\n",
                                  operation);
        }
    }
    // Firmware version "2.10" with type suffix "X=1" gives "FW=2.10;X=1".
    manufacturerInfo_ = formatString("FW=%s;", cameraFirmwareVersion_.c_str()) + typeSuffix_;
    fillRegisterImage();
    logWriter()->logStandardMessage("%s: Device %s (Family: %s) created at %s.\n", operation, GetID().c_str(),
                                    familyName, interfaceModule().GetID().c_str());
}

// Mirrors the cached strings into the register image, so that port readers and info queries get
// the same data. Instance "kzOrbaQUILL.G.3" with serial number "12345" becomes the device ID
// "kzOrbaQUILL.G.3 12345". It has to run again whenever GetFWInfos changes a string.
void DeviceModulePCIE::fillRegisterImage() {
    setDeviceID(instanceName_ + " " + serialNumber_);
    RegisterImage& image = registers();
    image.setText(readWriteSize + serialNumberOffset, longTextSize, serialNumber_);
    setVendorName(makerName);
    setModelNameRegister(modelName_);
    image.setText(readWriteSize + familyNameOffset, longTextSize, familyName);
    image.setText(readWriteSize + deviceVersionOffset, longTextSize, deviceVersion_);
    image.setText(readWriteSize + userIDOffset, userIDSize, userDefinedName_);
    image.setText(readWriteSize + manufacturerInfoOffset, longTextSize, manufacturerInfo_);
    image.setU32(readWriteSize + deviceTypeOffset, deviceTypePCI);
    image.setText(readWriteSize + displayNameOffset, longTextSize,
                  DeviceModule::GetInfoString(DEVICE_INFO_DISPLAYNAME));
}

void DeviceModulePCIE::DetachFirmware() {
    if (!HasFirmware()) {
        return;
    }
    const uint32_t previous = accessMode();
    // The mode is cleared first, and the streams close before the exclusive guard is taken,
    // because closing them still calls into the library.
    setAccessMode(DEVICE_ACCESS_NONE);
    if (previous > DEVICE_ACCESS_NONE) {
        CloseAllDataStreams();
    }
    CExclusiveAccessGuard guard(libraryGuard_);
    // Another thread may have detached the library between HasFirmware and the exclusive guard.
    if (!library_) {
        return;
    }
    // After an unplug the device can no longer be reached, so the library is taken down through
    // the entry point that does without access to it.
    if (resetPending_.load()) {
        library_->GenTLInterfaceKzEmbeddedDestroyWithoutAccess();
    } else {
        library_->GenTLInterfaceKzEmbeddedDestroy();
    }
    created_ = false;
    library_.reset();
}

// Claims the access mode between processes first, then waits out a pending reset, attaches the
// library if a reset removed it, and connects. The mode and openState_ are set only after Create
// has succeeded, and a failure on the way gives the mutexes back so that others can open the
// camera.
GC_ERROR DeviceModulePCIE::Open(DEVICE_ACCESS_FLAGS flags) {
    EnsureNotOpen();
    {
        // Checking and taking have to happen under one guard; otherwise two processes could both
        // find the camera free and both claim it. The guard ends before the slow part, as the
        // mutexes then hold the claim.
        OpenGuard guard(accessMutexBase_ + openGuardSuffix);
        const GC_ERROR access = CheckOpenAccess(flags);
        if (access != GC_ERR_SUCCESS) {
            return access;
        }
        TakeAccessMutexes(flags);
    }
    try {
        // Waits at most resetPollCount times resetPollMs. This exit returns instead of throwing,
        // so it has to release the mutexes itself; the catch block does not run for it.
        for (unsigned waits = 0; resetPending_.load(); ++waits) {
            if (waits == resetPollCount) {
                ReleaseAccessMutexes();
                return GC_ERR_ACCESS_DENIED;
            }
            sleepMs(resetPollMs);
        }
        if (!HasFirmware()) {
            AttachFirmware(record_);
        }
        {
            // The result of AttachFirmware is not looked at; a library that is still absent is
            // turned into an exception here.
            CSharedAccessGuard guard(libraryGuard_);
            CheckFirmwareLoaded();
        }
        Create(flags == DEVICE_ACCESS_READONLY);
    } catch (...) {
        ReleaseAccessMutexes();
        setAccessMode(DEVICE_ACCESS_NONE);
        throw;
    }
    setAccessMode(flags);
    // 1 marks the device as opened, and Close stores -1.
    openState_.store(1);
    RefreshRegisters();
    return GC_ERR_SUCCESS;
}

// An exclusive holder shuts out everyone. Beyond that, read-only access passes, control needs the
// absence of another controller, and exclusive needs the absence of any user, readers included. It
// has to run under the open guard, or the answer may be stale before the mutexes are taken.
GC_ERROR DeviceModulePCIE::CheckOpenAccess(DEVICE_ACCESS_FLAGS flags) {
    if (accessMutexExists(exclusiveMutex)) {
        return GC_ERR_ACCESS_DENIED;
    }
    switch (flags) {
        case DEVICE_ACCESS_READONLY:
            return GC_ERR_SUCCESS;
        case DEVICE_ACCESS_CONTROL:
            return accessMutexExists(controlMutex) ? GC_ERR_ACCESS_DENIED : GC_ERR_SUCCESS;
        case DEVICE_ACCESS_EXCLUSIVE:
            return accessMutexExists(inUseMutex) || accessMutexExists(controlMutex) ? GC_ERR_ACCESS_DENIED
                                                                                    : GC_ERR_SUCCESS;
        default:
            return GC_ERR_INVALID_PARAMETER;
    }
}

// What counts is that the name exists, not who owns the mutex. Windows removes a named mutex with
// its last handle, so the claim of a process that crashed disappears by itself.
bool DeviceModulePCIE::accessMutexExists(AccessMutex which) const {
    return namedMutexExists((accessMutexBase_ + accessMutexSuffixes[which]).c_str());
}

// Takes the mutex of the requested mode and the weaker ones after it: exclusive creates all three,
// control creates "_Control" and "_InUse", read-only just "_InUse". That is why an exclusive
// request finds every kind of user by testing names.
void DeviceModulePCIE::TakeAccessMutexes(DEVICE_ACCESS_FLAGS flags) {
    const AccessMutex first = flags == DEVICE_ACCESS_EXCLUSIVE ? exclusiveMutex
                              : flags == DEVICE_ACCESS_CONTROL ? controlMutex
                                                               : inUseMutex;
    for (int which = first; which < accessMutexCount; ++which) {
        // Created, then taken when this call created it, as an initial owner would be: under the open guard
        // nobody can take it in between, and the creation never locks a mutex under the stand-in's own
        // registry lock.
        accessMutexes_[which] =
            std::make_unique<CMutex>(false, (accessMutexBase_ + accessMutexSuffixes[which]).c_str());
        if (!accessMutexes_[which]->existed())
            accessMutexes_[which]->wait(0);
    }
}

// Dropping the handle is what frees the mode, since the checks test for existence. Empty slots are
// skipped, so a second call, as after a failed Open, does nothing.
void DeviceModulePCIE::ReleaseAccessMutexes() {
    for (std::unique_ptr<CMutex>& mutex : accessMutexes_) {
        if (mutex) {
            mutex->release();
            mutex.reset();
        }
    }
}

// For a device opened here it reports the granted mode. For a closed one it tells what a new
// opening could get: BUSY under an exclusive holder, READONLY beside a controller, otherwise
// READWRITE. Other readers do not lower that answer, although they do rule out exclusive access.
DEVICE_ACCESS_STATUS DeviceModulePCIE::GetAccessStatus() {
    if (IsOpen()) {
        switch (accessMode()) {
            case DEVICE_ACCESS_NONE:
                return DEVICE_ACCESS_STATUS_NOACCESS;
            case DEVICE_ACCESS_READONLY:
                return DEVICE_ACCESS_STATUS_READONLY;
            case DEVICE_ACCESS_CONTROL:
            case DEVICE_ACCESS_EXCLUSIVE:
                return DEVICE_ACCESS_STATUS_READWRITE;
            default:
                return DEVICE_ACCESS_STATUS_UNKNOWN;
        }
    }
    if (accessMutexBase_.empty()) {
        return DEVICE_ACCESS_STATUS_UNKNOWN;
    }
    if (accessMutexExists(exclusiveMutex)) {
        return DEVICE_ACCESS_STATUS_BUSY;
    }
    return accessMutexExists(controlMutex) ? DEVICE_ACCESS_STATUS_READONLY : DEVICE_ACCESS_STATUS_READWRITE;
}

// Initialises the library again and rereads the camera data, so that the version check uses the
// camera's present state, not that of the first attach. Failures leave as exceptions, which Open
// catches to release its mutexes.
void DeviceModulePCIE::Create(bool readOnly) {
    if (!HasFirmware()) {
        return;
    }
    const int32_t init = withLibrary([&](const FirmwareLibrary& library) {
        return library.GenTLInterfaceKzEmbeddedInit(record_.deviceNumber, record_.instanceId.c_str());
    });
    if (init != 0) {
        DetachFirmware();
        throw ETLModuleNotInitialised(firmwareNotLoaded);
    }
    GetFWInfos();
    logWriter()->logStandardMessage("%s(%d): The integrated FPGA version is %d.%d.%d.%d\n",
                                    "DeviceModulePCIE::Create", __LINE__, (fpgaVersion_ >> 24) & 0xFF,
                                    (fpgaVersion_ >> 16) & 0xFF, (fpgaVersion_ >> 8) & 0xFF,
                                    fpgaVersion_ & 0xFF);
    // Read-only access ends here, before the version check, so a camera with unsuitable firmware
    // can still be opened for reading. It gets neither a write connection nor an event thread.
    if (readOnly) {
        return;
    }
    if (!IsFirmwareVersionCompatible(cameraFirmwareVersion_, latestFirmwareVersion_)) {
        throw ETLGeneralError(
            formatString("Device: %s: The device's firmware (version: %s ) is incompatible with this "
                         "software. Expected version "
                         "%s. Please update your device and then restart your system.",
                         GetID().c_str(), cameraFirmwareVersion_.c_str(), latestFirmwareVersion_.c_str()));
    }
    const int32_t create = withLibrary([&](const FirmwareLibrary& library) {
        return library.GenTLInterfaceKzEmbeddedCreate(record_.deviceNumber, record_.instanceId.c_str());
    });
    if (create != 0) {
        throw ETLAccessDenied(
            formatString("Device: %s: Unable to obtain write access to the device.", GetID().c_str()));
    }
    // Started only once the write connection stands, because the thread begins to fetch events at
    // once.
    SetEventThreadRunning(true);
    created_ = true;
}

// The versions have to be equal; a camera newer than the library is refused just like an older
// one, so 2.10 against 2.9 fails either way round. An "unknown" on either side, in any letter
// case, is refused even if both say it.
bool DeviceModulePCIE::IsFirmwareVersionCompatible(const std::string& current, const std::string& latest) {
    const std::string a = lowerCase(current);
    const std::string b = lowerCase(latest);
    if (a == "unknown" || b == "unknown") {
        return false;
    }
    return VersionInfo(a, ".") == VersionInfo(b, ".");
}

// The event thread stops first, because it calls the library that is about to disconnect. The
// library itself stays loaded, so info queries go on working and the next Open need not attach it
// again. Both stream events are reset so that the next session does not start with an old signal.
bool DeviceModulePCIE::Close() {
    EnsureOpen();
    SetEventThreadRunning(false);
    withLibrary([](const FirmwareLibrary& library) { return library.GenTLInterfaceKzEmbeddedDisconnect(); });
    created_ = false;
    streamStart_.reset();
    streamStop_.reset();
    ReleaseAccessMutexes();
    setAccessMode(DEVICE_ACCESS_NONE);
    openState_.store(-1);
    RefreshRegisters();
    return true;
}

// The update command acts by being sent at all: its buffer is not looked at. A missing interface
// instance and a failed update end in the same exception.
void DeviceModulePCIE::SetParam(int32_t cmd, const void* pBuffer, size_t iSize) {
    if (cmd != DEVICE_INFO_DO_FIRMWARE_UPDATE_ORBAQUILL) {
        return DeviceModule::SetParam(cmd, pBuffer, iSize);
    }
    auto* iface = InterfaceModulePCIE::instance();
    if (iface == nullptr || !iface->UpdateFirmware(this)) {
        throw ETLInvalidParameter(InterfaceModulePCIE::updateFailedMessage);
    }
}

int32_t DeviceModulePCIE::UpdateFirmwareThroughLibrary() {
    return withLibrary([](const FirmwareLibrary& library) { return library.UpdateFirmware(); });
}

// Closes the driver handles of the streams, resets the device and then unloads the library, which
// the next Open attaches again. The device lock covers only the stream part, so
// MarkDeviceUnplugged, which needs it too, is not held up while the reset runs.
int32_t DeviceModulePCIE::ResetThroughFirmware() {
    {
        // The driver must see its last handle go; its clean-up ends the waits of the engine threads.
        CLockGuard<CCriticalSection> guard(deviceLock());
        std::vector<DataStreamModulePCIE*> streams;
        for (const auto& entry : dataStreams()) {
            // All handles are closed before the first wait, so that the engine threads finish side
            // by side and the waits do not add up.
            if (auto* stream = dynamic_cast<DataStreamModulePCIE*>(entry.second)) {
                stream->CloseDriverHandle();
                streams.push_back(stream);
            }
        }
        // A closed handle's file lives on until the waits it ended have returned, and the disable that
        // follows is vetoed while it does; the engine threads return once they are scheduled.
        for (DataStreamModulePCIE* stream : streams) {
            stream->WaitForClosedDriverHandle(driverRequestsReturnMs);
        }
    }
    withLibrary([](const FirmwareLibrary& library) { return library.GenTLInterfaceDeviceReset(); });
    DetachFirmware();
    return 0;
}

void DeviceModulePCIE::MarkDeviceUnplugged() {
    // Set before the lock is taken, so that Open and the event thread stay away from the device
    // even while another thread holds the lock.
    resetPending_.store(true);
    // The device lock keeps an unregistration from freeing the handler under the post.
    CLockGuard<CCriticalSection> guard(deviceLock());
    if (ErrorHandler* handler = errorHandler()) {
        auto record = std::make_unique<ErrorRecord>();
        record->code = GC_ERR_ACCESS_DENIED;
        std::snprintf(record->text, sizeof record->text, "Device %s has been unplugged.", GetID().c_str());
        // Ownership of the record passes to the handler with this call. Without a registered
        // handler no record is made, and the flag alone carries the news.
        handler->Post(record.release());
    }
}

// The index is checked before it is narrowed to 16 bits. The unique_ptr owns the module until
// RegisterDataStream takes it over, so the module is freed if an earlier step throws.
DataStreamModule* DeviceModulePCIE::OpenDataStream(uint32_t index) {
    CheckStreamChannelCreation(index);
    auto module = std::make_unique<DataStreamModulePCIE>(static_cast<uint16_t>(index), *this);
    module->StartEngineThread(formatString("%s_Stream_%d", GetID().c_str(), static_cast<int>(index)));
    module->setParent(this);
    module->OnParentSet(this);
    // A module that goes before it is registered is terminated first: its threads use this device.
    try {
        withLibrary([](const FirmwareLibrary& library) {
            return library.GenTLInterfaceKzEmbeddedStreamChannelConfigure();
        });
    } catch (...) {
        module->Terminate();
        throw;
    }
    return RegisterDataStream(index, module.release());
}

// Calling it twice with the same value does no harm. Stopping waits without limit, so it must not
// be called on the event thread itself or while holding a lock that thread needs, such as
// observerLock_ or the exclusive library guard.
void DeviceModulePCIE::SetEventThreadRunning(bool running) {
    if (running) {
        if (!eventThread_.isRunning()) {
            eventThread_.setName("kzDeviceEvents");
            eventThread_.begin(&DeviceModulePCIE::eventThread, eventThreadStackSize, this);
        }
    } else if (eventThread_.isRunning()) {
        eventThread_.end(waitInfinite);
    }
}

// Fetches events from the library and passes them to the observers until the thread is told to
// end. It pauses while a reset is pending or no library is loaded, and picks up again by itself
// afterwards.
unsigned DeviceModulePCIE::eventThread(void* argument) {
    DeviceModulePCIE& device = *static_cast<DeviceModulePCIE*>(argument);
    std::vector<uint8_t> buffer(fwrec::event::bufferSize);
    DeviceEventMessage message;
    while (device.eventThread_.isRunning()) {
        if (device.resetPending_.load()) {
            sleepMs(resetPollMs);
            continue;
        }
        int32_t result = -1;
        try {
            result = device.withLibrary([&](const FirmwareLibrary& library) {
                return library.GenTLInterfaceFetchEvent(buffer.data());
            });
        } catch (const Ekz&) {
            sleepMs(resetPollMs);  // no library: nothing to fetch until one is attached
            continue;
        }
        if (result == 0) {
            // The request number advances only for events that were fetched, so observers see no
            // gaps. The message object is reused for the next event, so an observer that needs the
            // bytes after notify has to copy them.
            message.fill(device.eventRequestId_++, buffer.data());
            device.publish(DeviceMessage{message.bytes, sizeof message.bytes});
        }
    }
    return 0;
}

void DeviceModulePCIE::addObserver(DeviceMessageObserver* observer) {
    CLockGuard<CCriticalSection> guard(observerLock_);
    observers_.insert(observer);
}

// publish holds the same lock while it notifies, so once this returns the observer is no longer
// being called and may be destroyed.
void DeviceModulePCIE::removeObserver(DeviceMessageObserver* observer) {
    CLockGuard<CCriticalSection> guard(observerLock_);
    observers_.erase(observer);
}

// Observers run under observerLock_ on the event thread. A notify that blocks holds up further
// events as well as adding and removing observers.
void DeviceModulePCIE::publish(const DeviceMessage& message) {
    CLockGuard<CCriticalSection> guard(observerLock_);
    for (DeviceMessageObserver* observer : observers_) {
        observer->notify(this, message);
    }
}

// The aligned window of an unaligned request; refuses a request beyond the 32-bit address space.
DeviceModulePCIE::Window DeviceModulePCIE::windowOf(uint64_t address, uint64_t length) {
    // Compares length with the room left instead of adding the two, because address + length could
    // wrap around in 64 bits and pass the check.
    if (address > addressLimit || length > addressLimit - address) {
        throw ETLInvalidParameter(formatString("The requested address(0x%llx) is out of bounds for device %s",
                                               static_cast<unsigned long long>(address), GetID().c_str()));
    }
    // Five bytes at 0x1002 give begin 0x1000 and end 0x1008: a window of 8 bytes with the data at
    // offset 2, not aligned. Four bytes at 0x1000 give the same range back, and the caller's
    // buffer is used directly.
    const uint64_t begin = address & ~uint64_t{registerWidth - 1};
    const uint64_t end = (address + length + registerWidth - 1) & ~uint64_t{registerWidth - 1};
    return {begin, static_cast<uint32_t>(end - begin), static_cast<size_t>(address - begin),
            begin == address && end - begin == length};
}

// Either the full length is delivered or an exception leaves, so *piSize stays as passed. The
// range check comes before the test for zero, so an empty read at an address out of range is
// refused too.
void DeviceModulePCIE::DeviceRead(uint64_t address, void* pBuffer, size_t* piSize) {
    const uint64_t length = *piSize;
    const Window window = windowOf(address, length);
    if (length == 0) {
        return;
    }
    if (window.aligned) {
        DeviceDoRead(address, pBuffer, window.length);
        return;
    }
    std::vector<uint8_t> bytes(window.length);
    DeviceDoRead(window.address, bytes.data(), window.length);
    std::memcpy(pBuffer, bytes.data() + window.offset, length);
}

// An unaligned write reads the whole window, replaces the requested bytes and writes everything
// back, so that neighbouring bytes keep their values. One byte at 0x2001 reads 0x2000 to 0x2003,
// changes the second and writes all four. The camera sees two separate accesses, so a register it
// changes in between gets its old value back.
void DeviceModulePCIE::DeviceWrite(uint64_t address, const void* pBuffer, size_t* piSize) {
    const uint64_t length = *piSize;
    const Window window = windowOf(address, length);
    if (length == 0) {
        return;
    }
    if (window.aligned) {
        DeviceDoWrite(address, pBuffer, window.length);
        return;
    }
    std::vector<uint8_t> bytes(window.length);
    DeviceDoRead(window.address, bytes.data(), window.length);
    std::memcpy(bytes.data() + window.offset, pBuffer, length);
    DeviceDoWrite(window.address, bytes.data(), window.length);
}

void DeviceModulePCIE::DeviceDoRead(uint64_t address, void* buffer, uint32_t length) {
    const int32_t status = withLibrary([&](const FirmwareLibrary& library) {
        return library.GenTLInterfaceRead(static_cast<uint32_t>(address), buffer, length);
    });
    if (status == 0) {
        return;
    }
    logWriter()->logError("%s(%d): GenTLInterfaceRegisterRead() returned with error=%d.\n",
                          "DeviceModulePCIE::DeviceDoRead", __LINE__, status);
    DeviceHandleReadWriteErrors(status, "read", "from", address, length, 0);
}

// Two addresses from block_ get special treatment: the acquisition command also signals the
// streams, and the reset register does not go to the library at all. The access check comes before
// both, so a read-only opening can trigger neither.
void DeviceModulePCIE::DeviceDoWrite(uint64_t address, const void* data, uint32_t length) {
    const DEVICE_ACCESS_STATUS access = GetAccessStatus();
    if (access != DEVICE_ACCESS_STATUS_READWRITE) {
        throw ETLAccessDenied(formatString("Current access is '%s'. 'Write' is therefore not allowed.",
                                           deviceAccessStatusName(access)));
    }
    uint32_t first = 0;
    if (length >= sizeof first) {
        std::memcpy(&first, data, sizeof first);
    }
    const bool acquisitionCommand = address == block_.acquisitionCommand && length >= sizeof first;
    // Stopping is signalled before the write, so waiting stream code learns of it before the
    // camera stops delivering. Starting is signalled only after the write has succeeded, as a
    // failed start brings no data.
    if (acquisitionCommand && first == 0) {
        streamStop_.set();
    }
    int32_t status = 0;
    if (address == block_.deviceReset) {
        {
            CSharedAccessGuard guard(libraryGuard_);
            CheckFirmwareLoaded();
        }
        // The refusals are expressed as device statuses, so that they take the same way to an
        // exception as an error of the library: access denied without elevation, busy while a
        // reset is pending.
        if (!IsCallerElevated()) {
            status = statusAccessDenied;
        } else if (resetPending_.load()) {
            status = statusBusy;
        } else {
            // The write only raises the request and returns; the reset does not run on this
            // thread, which is in the middle of a port access.
            resetRequest_.set();
            return;
        }
    } else {
        status = withLibrary([&](const FirmwareLibrary& library) {
            return library.GenTLInterfaceWrite(static_cast<uint32_t>(address), data, length);
        });
        if (status == 0) {
            if (acquisitionCommand && first == 1) {
                streamStart_.set();
            }
            return;
        }
    }
    DeviceHandleReadWriteErrors(status, "write", "to", address, length, 0);
}

// Each branch throws, so the callers need no code after it. Status 0x8006, for example, becomes
// ETLAccessDenied with the operation, address and length in its text. Statuses without a case of
// their own are also logged before they leave as an I/O error.
void DeviceModulePCIE::DeviceHandleReadWriteErrors(int32_t status, const char* operation,
                                                   const char* direction, uint64_t address, uint32_t length,
                                                   int received) {
    const std::string message =
        formatString("Could not %s data %s 0x%llx(%d bytes). Device status: 0x%04x, bytes received: %d",
                     operation, direction, static_cast<unsigned long long>(address), static_cast<int>(length),
                     static_cast<unsigned>(status), received);
    switch (status) {
        case statusNotImplemented:
            throw ETLNotImplemented(message);
        case statusInvalidParameter:
        case statusInvalidHeader:
        case statusWrongConfig:
            throw ETLInvalidParameter(message);
        case statusInvalidAddress:
        case statusBadAlignment:
            throw ETLInvalidAddress(message);
        case statusWriteProtect:
        case statusAccessDenied:
            throw ETLAccessDenied(message);
        case statusBusy:
            throw ETLBusy(message);
        case statusTimeout:
            throw ETLTimeout(message);
        default:
            logWriter()->logError("%s: %s.\n", "DeviceModulePCIE::DeviceHandleReadWriteErrors",
                                  message.c_str());
            throw ETLIOError(message);
    }
}

// A failed or invalid record still yields one entry, with the schema version filled in but no URL,
// so a caller has to check the URL and not just the count.
void DeviceModulePCIE::DeviceGetURLs(std::vector<DescriptionEntry>& entries) {
    entries.clear();
    uint8_t record[fwrec::description::size] = {};
    const int32_t result =
        withLibrary([&](const FirmwareLibrary& library) { return library.GetDescriptionFile(record); });
    DescriptionEntry entry;
    entry.scheme = 0;
    entry.schemaVersionPresent = 1;
    entry.schemaVersion[0] = 1;
    entry.schemaVersion[1] = 1;
    if (result != 0) {
        logWriter()->logError("%s: Get file descriptor failed!\n", "DeviceModulePCIE::DeviceGetURLs");
    } else if (fwrec::u32At(record, fwrec::description::valid) == 0) {
        logWriter()->logError("%s: File descriptor not initialised!.\n", "DeviceModulePCIE::DeviceGetURLs");
    } else {
        using namespace fwrec::description;
        entry.fileName = fwrec::textAt(record, fileName, fileNameSize);
        entry.url = fwrec::textAt(record, url, urlSize);
        entry.size = fwrec::u32At(record, zipSize);
        // The host address in the record means nothing to a consumer; the URL names the register address.
        entry.address = registerAddressOfURL(entry.url);
    }
    entries.push_back(std::move(entry));
}

// 0 when the read fails, also while the camera has no library (during and after a reset): the stream's
// threads ask for these sizes at any time.
uint32_t DeviceModulePCIE::readCameraWord(uint64_t address) {
    CSharedAccessGuard guard(libraryGuard_);
    uint32_t value = 0;
    // Reads under the guard directly, because a missing library is an ordinary state here and must
    // not throw. The null test has to come first, as the read goes through the pointer.
    if (!library_ ||
        library_->GenTLInterfaceRead(static_cast<uint32_t>(address), &value, sizeof value) != 0) {
        return 0;
    }
    return value;
}

// A register that holds 0 and a read that failed look alike here; both give the default, so a
// caller can go on working while the camera is away.
uint32_t DeviceModulePCIE::GetBufferAlignment() {
    const uint32_t alignment = readCameraWord(block_.trailerSize);
    return alignment == 0 ? defaultBufferAlignment : alignment;
}

// 0 also stands for a failed read, so a caller must not take it for a real size. The same holds
// for GetRawImageSize.
uint32_t DeviceModulePCIE::GetPayloadSize() {
    return readCameraWord(block_.payloadSize);
}

uint32_t DeviceModulePCIE::GetRawImageSize() {
    return readCameraWord(block_.rawImageSize);
}

// Writes 8 bytes, the marker and then the offset, both in the byte order of the host, and returns
// that count so the caller can move on. dest needs room for all 8; memcpy spares it any alignment.
uint32_t DeviceModulePCIE::WriteChunkAreaHeader(uint8_t* dest, uint32_t offset) {
    std::memcpy(dest, &chunkAreaMagic, sizeof chunkAreaMagic);
    std::memcpy(dest + sizeof chunkAreaMagic, &offset, sizeof offset);
    return 2 * sizeof(uint32_t);
}

// The three buffers belong to the caller and are passed straight through; the result is the
// library's own status.
int32_t DeviceModulePCIE::ConstructInfoChunkOfBuffer(void* chunk, const void* trailer, void* info) {
    return withLibrary(
        [&](const FirmwareLibrary& library) { return library.ConstructInfoChunk(chunk, trailer, info); });
}

void DeviceModulePCIE::StartMicroSequencer() {
    withLibrary([](const FirmwareLibrary& library) { return library.StreamingManagerMSeq_Start(); });
}

void DeviceModulePCIE::StopMicroSequencer(uint32_t timeout) {
    withLibrary([&](const FirmwareLibrary& library) { return library.StreamingManagerMSeq_Stop(timeout); });
}

}  // namespace kz
