#pragma once
// The scenario of the simulated device families: which devices exist, when, and how they answer.
//
//   <Scenario Template="lists/DeviceEntry.xml"          the device-entry list file every device starts from
//             RescanDelayMs="600"                       every list update after the first lasts that long
//             Persistent="1">                           each device's firmware, flash, files and user sets
//                                                       live under the simulation root ("KZ_SIMULATION_ROOT",
//                                                       folder devicesim/<serial>), so that a later process
//                                                       meets the device as the last one left it
//     <Device Serial="TARN0001"                         required; the name of the device's entry
//             Family="kzOrbaTARN3" Product="..." DeviceClass="1" State="1" DeviceID="0"
//             DeviceVersion="1.0" FirmwareVersion="2.1.0.300" InterfaceLayout="2"
//             ManufacturerSpecificInformation="..."
//             DeviceMACAddress="0x02B0E5708001"         values of the entry (or of a property its
//             DeviceIPAddress="192.168.0.10"            Components bring: the address and interface of a
//             InterfaceID="GEV-0"                       GenTL device); one left out keeps the template's
//             FirmwareValue="200"                       the integer behind the FirmwareVersion text (by
//                                                       default a number of the device's own, "unknown" 0)
//             Omit="Manufacturer InterfaceLayout"       properties removed from the entry
//             Template="..."                            this device's own entry template
//             Driver="lists/DriverData.xml"             the driver tree an open builds (none: opens fail)
//             RunningImage="images/fw.bin"              the firmware image it runs before any update
//             AppearAt="2" VanishAt="3" ReturnAt="5">   present from update n (0: the init) until update m,
//                                                       and again from update r on, as the same entry
//       <Components File="lists/UserData.xml"/>         lists imported into the device's entry
//       <Open Result="-2124" Text="Camera busy"/>       an open refused with a code and text
//       <SetID Result="0"/>                             set ID taken (DeviceID, HWUpdateResult 8) or refused
//                                                       with Result and Text (HWUpdateResult 6)
//       <FirmwareUpdate Result="0" HWUpdateResult="4" FirmwareVersion="2.2.0.1" Text=""/>
//       <Method Path="Methods/Trigger@ii" Result="0"/>  a method registered in the driver tree at Path
//                                                   ("System/VerifyDeviceFirmwareChecksum@i" answering 0
//                                                   compares the firmware the device runs with every entry
//                                                   of the zip archive named in "FileName" beside it)
//               Entry="1"                           in the device's entry instead (its own list)
//               Reboot="2"                          a call answering 0 reboots the device: it vanishes and
//                                                   is back at the 2nd list update after ("never": stays
//                                                   away), running what its flash holds; an entry method
//                                                   with Reboot="1" is a test's power switch: an image
//                                                   programmed while the device ran its fall-back firmware
//                                                   runs from its program section after it
//       <SerialFlash Signature="0x12"               a BASALT grabber's SPI core ("ConfigSPI@ii", "ReadSPI@i",
//                    Status="0x1C"                  "WriteSPI@i" in the entry; its Components bring
//                    "SPIOffset" EraseMs="20"                   and "SPIData") with a serial flash behind it:
//                    signature, StuckBusy="1"                  block-protect bits, the bulk erase's busy time
//                    on the LoseReadsAfter="1000"/>        platform clock, a write-in-progress that never
//                    clears, the
//                                                   data bytes read after which the core stops signalling
//                                                   them
//       <DMABuffer Size="3248128" Read="0"           "ReadPermanentDMABufferSize@i" (Read="0": absent) and
//                  WriteResult="0" RestartAt="3"/>  "WritePermanentDMABufferSize@ii", the size written
//                  pending
//                                                   until the system restarts at list update RestartAt
//       <Settings RefuseFlags="0x40000"/>           "SaveSettings@isii" and "LoadSettings@isii": with flag
//                                                   0x1000 the name is a host file holding the device's
//                                                   user-set features (which the device keeps across
//                                                   opens and reboots); a save with one of RefuseFlags is
//                                                   refused; LoadFails="1": every load fails;
//                                                   LoadFails="Fallback": every load while the device
//                                                   runs its fall-back firmware (a TARN3's boot loader)
//       <FileAccess Capacity="512" MaxOffset="65536"    named files behind the "FileOperationExecute@i" of
//                   StatusAt="2" Status="Failure"       "Base/Camera/GenICam" (the driver tree holds the
//                   ShortAt="1" Short="100"             other file-access features): the transfer capacity,
//                   OpenStatus="Failure"                the largest offset; the k-th write answers another
//                   CloseStatus="Failure"               status or a result of its own; Open or Close answer
//                   VanishAt="2"                        another status; the device vanishes at the k-th
//                   Operations="Delete KzFlashWrite"    write; more entries of the operation selector;
//                   EraseResult="0"                     the results of a "Delete" (erase) and a
//                   FlashWriteResult="0"                "KzFlashWrite" (programs the written image);
//                   ProgramOnClose="1"                  a close that programs it;
//                   VanishDuring="KzFlashWrite"         the device vanishes during that operation ("Close":
//                   FallbackVersion="1.1.0.0"           of "DeviceFirmware") and is back at the next list
//                                                       update with its program section damaged: it runs
//                                                       the fall-back version from its "FallbackSection"
//                                                       until an image is programmed and it reboots
//                   HashCode="1" HashResult="-2124"/>   "kzCalculateHashCode@i" hashes what the device runs,
//                                                       or fails with that code
//       <DriverTree Omit="FileSize"                     features removed from the driver tree, and left
//                   ReadOnly="UserSetDefault"/>         there without write access
//     </Device>
//     <Consumer File="lists/Consumer.xml">              a library-wide list (the GenTL consumer's tree)
//       <Selector Path="GenTL/System/InterfaceSelector" a selector and the features beside it that it
//                 Selects="InterfaceID InterfaceType"/> selects, each with one value per selector index
//       <Method Path="GenTL/System/InterfaceUpdateList@i" Result="0"/>   paths below the list's root
//     </Consumer>
//   </Scenario>
//
// Every file name is relative to the scenario's folder (an absolute one is refused); every list file is of
// the property store's import format. A device without SetID or FirmwareUpdate does not support that
// operation. A device's "InterfaceLayout" is writable only while no one has the device open.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devicesim {

struct ScriptedResult {
    int32_t result = 0;
    std::string text;
};

struct FirmwareUpdate {
    ScriptedResult outcome;
    int32_t hwUpdateResult = 0;
    std::string firmwareVersion;  // empty: unchanged
};

// A reboot's return: the list update after the call at which the device is back.
constexpr int64_t kNeverReturns = -1;

struct ScriptedMethod {
    std::string path;  // below "DriverData"; the last element is the method's name
    int32_t result = 0;
    int64_t reboot = 0;  // 0: no reboot; else the update it returns at, or kNeverReturns
    bool entry = false;  // registered in the device's entry, where it outlives the driver tree
    std::string device;  // a consumer method's: the serial of the device it updates
};

struct SerialFlashSpec {
    int64_t signature = 0x12;
    int64_t status = 0;  // block-protect bits
    int64_t eraseMs = 20;
    bool stuckBusy = false;
    int64_t loseReadsAfter = -1;  // -1: never
};

struct DMABufferSpec {
    int64_t size = 0;
    bool readable = true;
    int32_t writeResult = 0;
    int64_t restartAt = 0;  // 0: never
};

struct SettingsSpec {
    int64_t refuseFlags = 0;
    bool loadFails = false;
    bool loadFailsInFallback = false;  // only while it runs its fall-back firmware
};

struct FileAccessSpec {
    int64_t capacity = 512;
    int64_t maxOffset = -1;  // -1: the driver tree's
    int64_t statusAt = 0;    // 0: never
    std::string status;
    int64_t shortAt = 0;
    int64_t shortResult = 0;
    std::string openStatus = "Success";
    std::string closeStatus = "Success";
    int64_t vanishAt = 0;
    std::vector<std::string> operations;
    int32_t eraseResult = 0;
    int32_t flashWriteResult = 0;
    int32_t hashResult = 0;  // of "kzCalculateHashCode@i"
    bool programOnClose = false;
    bool hashCode = false;
    std::string vanishDuring;  // "KzFlashWrite", "Close" or empty
    std::string fallbackVersion;
};

struct DeviceSpec {
    std::string serial;
    std::vector<std::pair<std::string, std::string>> values;  // entry property, value text
    std::vector<std::string> omitted;
    std::optional<int32_t> firmwareValue;
    std::string templateFile;
    std::string driverFile;
    std::string runningImageFile;
    std::vector<std::string> componentFiles;
    int64_t appearAt = 0;
    int64_t vanishAt = 0;  // 0: never
    int64_t returnAt = 0;  // 0: never
    std::optional<ScriptedResult> open;
    std::optional<ScriptedResult> setID;
    std::optional<FirmwareUpdate> firmwareUpdate;
    std::vector<ScriptedMethod> methods;
    std::optional<FileAccessSpec> fileAccess;
    std::optional<SettingsSpec> settings;
    std::optional<SerialFlashSpec> serialFlash;
    std::optional<DMABufferSpec> dmaBuffer;
    std::vector<std::string> driverOmitted;
    std::vector<std::string> driverReadOnly;
};

struct SelectorSpec {
    std::string path;
    std::vector<std::string> selected;
};

struct ConsumerSpec {
    std::string file;
    std::vector<SelectorSpec> selectors;
    std::vector<ScriptedMethod> methods;
};

struct Scenario {
    int64_t rescanDelayMs = 0;
    bool persistent = false;
    std::vector<DeviceSpec> devices;
    std::optional<ConsumerSpec> consumer;
};

// Limits that keep a hostile scenario from exhausting the process.
constexpr size_t kMaxScenarioBytes = 1u << 20;
constexpr size_t kMaxScenarioDevices = 256;
constexpr int64_t kMaxRescanDelayMs = 10000;

// Parses a whole scenario; file names stay as written (the template of the root filled in). On failure
// returns false and sets error to "line N: what".
bool parseScenario(const char* data, size_t size, Scenario& out, std::string& error);

}  // namespace devicesim
