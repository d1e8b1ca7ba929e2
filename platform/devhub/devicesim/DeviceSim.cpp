// The plug-in of simulated device families: devices of any family, as a scenario file describes them.
//
// Publishes nothing unless DEVHUB_SCENARIO names a scenario. The host calls the exports one at a time
// (devhubPlugin.h), so the state below needs no lock of its own; method callbacks come from the host's client
// threads and take `gLock`, as every export does.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// The device manager's codes only; the plug-in never links the device manager.
#include "platform/devhub/devhub.h"
#include "platform/devhub/devhubPlugin.h"
#include "platform/devhub/devicesim/Scenario.h"
#include "platform/devhub/devicesim/SerialFlashCore.h"
#include "platform/featstore/featstore.h"
#include "platform/hardware/SimulationRoot.h"

// The host finds the exports by their plain names, hence C linkage, and default visibility keeps
// them findable in a library built with hidden symbols. Everything else sits in an unnamed
// namespace and stays private to the plug-in.
#define DEVICESIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace devicesim {
namespace {

// DriverEnum reads this variable at each call until a scenario is loaded. While it is unset or
// empty, each enumeration answers 0 devices and leaves the state untouched.
constexpr const char* kScenarioVariable = "DEVHUB_SCENARIO";
// Written to the entry's "State" by vanish and appear. A "State" value given in the scenario
// replaces the present value, while the absent one is fixed.
constexpr int32_t kStateAbsent = 0;
constexpr int32_t kStatePresent = 1;
// DriverSetParam writes one of these to the entry's "HWUpdateResult" after a refused or a
// completed change of the device ID. A template without that property simply gets no such write.
constexpr int32_t kSetIDFailed = 6;
constexpr int32_t kSetIDDone = 8;
constexpr int32_t kListKind = 1;
// The list below which "FileOperationExecute@i" runs a device's file operations, beside the other features.
constexpr const char* kGenICamPath = "ImagingSubsystem/Setting/Base/Camera/GenICam";
// The "@i" part belongs to the registered name. A scenario that leaves this method out has to
// spell it the same way, because attachFileAccess compares whole strings.
constexpr const char* kFileOperationMethod = "FileOperationExecute@i";
constexpr const char* kSuccess = "Success";
// The device's user sets, as a setting save with a file name stores them.
constexpr const char* kUserSetPath = "ImagingSubsystem/Setting/Base/Camera/GenICam/UserSetControl";
// methodCallback compares the path of a binding with these constants to pick a built-in answer
// instead of the scripted one. The path used at registration must therefore match character by
// character.
constexpr const char* kSaveSettingsPath = "Methods/SaveSettings@isii";
constexpr const char* kLoadSettingsPath = "Methods/LoadSettings@isii";
constexpr const char* kVerifyChecksumPath = "System/VerifyDeviceFirmwareChecksum@i";
// A bit of the storage flags, tested with &: flags 0x1004 contain it and select a host file, flags
// 0x4 do not and make runSetting refuse the call.
constexpr int64_t kSettingToFile = 0x1000;
// The file whose content counts as a firmware image. Closing it can program the flash, and
// "KzFlashWrite" programs this file whatever "FileSelector" names.
constexpr const char* kFirmwareFile = "DeviceFirmware";
constexpr int64_t kFirstExtraOperation = 100;  // dictionary values of the scenario's file operations
constexpr int64_t kFallbackSection = 1;        // of "kzDeviceFirmwareSource"
// The driver's file exchange: "DoFileUpload@i" takes the host file its "SourceFileName" names.
constexpr const char* kFileExchangePath = "System/FileExchange";
constexpr const char* kFileUploadPath = "System/FileExchange/DoFileUpload@i";
// 64 << 20 is 67,108,864 bytes. The limit applies to a host file in runFileUpload and to the
// stated size of each archive entry in readArchive, there before memory is reserved for it.
constexpr long kMaxUploadBytes = 64L << 20;
// A BASALT grabber's driver methods, in its entry.
constexpr const char* kConfigSPIMethod = "ConfigSPI@ii";
constexpr const char* kReadSPIMethod = "ReadSPI@i";
constexpr const char* kWriteSPIMethod = "WriteSPI@i";
constexpr const char* kReadDMAMethod = "ReadPermanentDMABufferSize@i";
constexpr const char* kWriteDMAMethod = "WritePermanentDMABufferSize@ii";
constexpr int32_t kHWUpdateSucceeded = 4;
// The order here is the order of the lines in a user-set text, and thus the order in which
// applyUserSetText writes the features back into a new driver tree.
constexpr const char* kUserSetFeatures[] = {"UserSetSelector", "UserSetDefault", "UserSetDefaultSelector",
                                            "kzUserData"};

// Thrown by the helpers with the result code and the text for the last error. The callbacks and
// exports catch it and turn it into a return value through failWith, because an exception must not
// travel through the C interface.
struct Failure {
    int32_t code;
    std::string text;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts a longer result to 1023 characters and the zero. That suits single log lines and
// error texts; longer output such as the state dump is put together from several calls.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// Turns a failed store call into a Failure that carries the store's own text behind `what`. Call
// it directly with the result, since another store call in between could replace the last error it
// reads.
void check(int32_t rc, const std::string& what) {
    if (rc != 0) {
        int32_t code = 0;
        char text[1024] = "";
        int64_t size = sizeof text;
        FeatGetLastErrorText(&code, text, &size);
        throw Failure{rc, what + ": " + text};
    }
}

// An entry is a component in its parent list, and its value is the number of the list it stands
// for. Calls that import into, register in, copy or delete a list take this number, while lookups
// by name take the entry.
int32_t listNumber(int32_t entry) {
    FeatInfoRecord out{};
    check(FeatGetInfo(entry, FEAT_ATTR_LIST, nullptr, 0, &out, 1, FEAT_ACCESS_OWNER), "list of an entry");
    return static_cast<int32_t>(out.value);
}

// The child of a list entry by name, -1 when missing.
int32_t child(int32_t list, const std::string& name) {
    FeatInfoRecord in{FEAT_REC_TEXT, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(name.c_str()))};
    FeatInfoRecord out{};
    FeatInfoRecord first{};
    // The lookup by name is asked of a component inside the list, so the first child is needed as
    // the starting point. An empty list has none and is answered with -1 before the lookup.
    if (FeatGetInfo(list, FEAT_ATTR_FIRST_CHILD, nullptr, 0, &first, 1, FEAT_ACCESS_OWNER) != 0 ||
        first.value == -1)
        return -1;
    if (FeatGetInfo(static_cast<int32_t>(first.value), FEAT_ATTR_BY_NAME, &in, 1, &out, 1,
                    FEAT_ACCESS_OWNER) != 0)
        return -1;
    return static_cast<int32_t>(out.value);
}

// The list at a '/'-separated path below list, -1 when an element is missing.
int32_t childAt(int32_t list, const std::string& path) {
    // Traced for "A/B": end is 1 and "A" is looked up, start becomes 2, the next '/' is missing so
    // end is the size 3 and "B" is looked up, start becomes 4 and the loop ends. A missing element
    // sets list to -1, which ends the loop early.
    size_t start = 0;
    while (list != -1 && start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        list = child(list, path.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

// The component of that name anywhere below a list entry, -1 when missing; owner receives the entry of the
// list that holds it.
int32_t descendant(int32_t list, const std::string& name, int32_t* owner = nullptr) {
    // The list's own children are checked before any sublist is entered, so a direct child wins
    // over a deeper one of the same name. Below that the search goes depth first in the order of
    // the list, and the first match ends it.
    if (const int32_t h = child(list, name); h != -1) {
        if (owner)
            *owner = list;
        return h;
    }
    FeatInfoRecord out{};
    if (FeatGetInfo(list, FEAT_ATTR_FIRST_CHILD, nullptr, 0, &out, 1, FEAT_ACCESS_OWNER) != 0)
        return -1;
    // `out` is reused for the type and then for the next sibling; h already holds the current
    // handle, so overwriting `out` inside the loop is harmless.
    for (int32_t h = static_cast<int32_t>(out.value); h != -1; h = static_cast<int32_t>(out.value)) {
        if (FeatGetInfo(h, FEAT_ATTR_TYPE, nullptr, 0, &out, 1, FEAT_ACCESS_OWNER) == 0 &&
            out.value == FEAT_KIND_LIST) {
            if (const int32_t found = descendant(h, name, owner); found != -1)
                return found;
        }
        if (FeatGetInfo(h, FEAT_ATTR_NEXT, nullptr, 0, &out, 1, FEAT_ACCESS_OWNER) != 0)
            return -1;
    }
    return -1;
}

// The type word holds kind bits above the value type. The mask keeps the low 16 bits: 0x10005
// becomes 5.
int32_t valueType(int32_t h) {
    FeatInfoRecord out{};
    check(FeatGetInfo(h, FEAT_ATTR_TYPE, nullptr, 0, &out, 1, FEAT_ACCESS_OWNER), "type");
    return static_cast<int32_t>(out.value) & 0xFFFF;
}

// The store takes an array of text pointers, so `slot` is an array of one and its address is
// passed. Both the pointer and the text behind it live until the call returns.
void writeText(int32_t h, const std::string& text) {
    const char* slot = text.c_str();
    FeatValueRecord v{FEAT_TYPE_TEXT, 0, 1, &slot};
    check(FeatWriteValues(h, &v, 0, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_OWNER), "write");
}

// The record takes the property's own value type, so one helper serves the integer types, with the
// number handed over in a 64-bit slot. It must not be used on a text property, whose slot would be
// read as a pointer; callers check the type first where it can vary.
void writeInt(int32_t h, int64_t value) {
    int64_t slot = value;
    FeatValueRecord v{valueType(h), 0, 1, &slot};
    check(FeatWriteValues(h, &v, 0, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_OWNER), "write");
}

int64_t readInt(int32_t h) {
    int64_t slot = 0;
    FeatValueRecord v{valueType(h), 0, 1, &slot};
    check(FeatReadValues(h, &v, 0, FEAT_ACCESS_OWNER), "read");
    // A 32-bit value is taken from the low half of the slot and sign-extended, whatever the upper
    // half holds: a slot of 0x00000000FFFFFFFF gives -1, not 4294967295. Other types are returned
    // as the whole slot.
    return v.type == FEAT_TYPE_INT ? static_cast<int32_t>(slot) : slot;
}

std::string readBinary(int32_t h) {
    // Reading takes two steps: the byte length of value 0 sizes the string, then the block read
    // fills it. The bytes may contain zeros, which is why they travel in a std::string with its
    // own length and not as text.
    const FeatInfoRecord in{FEAT_REC_INT64, 0, 0};
    FeatInfoRecord length{};
    check(FeatGetInfo(h, FEAT_ATTR_BYTE_LENGTH, &in, 1, &length, 1, FEAT_ACCESS_OWNER), "byte length");
    std::string bytes(static_cast<size_t>(length.value), '\0');
    check(FeatReadBlock(h, bytes.data(), static_cast<int64_t>(bytes.size()), 0, FEAT_ACCESS_OWNER),
          "read block");
    return bytes;
}

// The length goes along as a separate record because the data may contain zero bytes. An empty
// string is a valid argument; a file read past the end writes one to empty the buffer feature.
void writeBinary(int32_t h, const std::string& bytes) {
    const char* data = bytes.data();
    FeatValueRecord v{FEAT_TYPE_TEXT, 0, 1, &data};
    const FeatInfoRecord length{FEAT_REC_INT64, 0, static_cast<int64_t>(bytes.size())};
    check(FeatWriteValues(h, &v, 0, FEAT_WRITE_BINARY, &length, 1, FEAT_ACCESS_OWNER), "write block");
}

// The usual reflected CRC-32, bit by bit: all ones at the start, the inverse at the end. For the
// text "123456789" it gives cbf43926. hashCallback and the file lines of the state dump both use
// it.
uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1u) is a mask of all ones when the lowest bit is set and 0 otherwise, so the
        // polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Formats one value through the store, so a number with a dictionary text can come back as that
// text. A failed read answers "?" instead of throwing, which lets the dump and the log go on when
// one property cannot be read.
std::string readText(int32_t h, int32_t index = 0) {
    char buffer[256] = "";
    int64_t size = sizeof buffer;
    if (FeatGetValueAsString(h, nullptr, buffer, &size, index, FEAT_ACCESS_OWNER) != 0)
        return "?";
    return buffer;
}

// "<path> (line N: what)" from the store's import failure.
std::string importFailure(const std::string& path) {
    int32_t code = 0;
    char text[2048] = "";
    int64_t size = sizeof text;
    FeatGetLastErrorText(&code, text, &size);
    std::string what = text;
    const size_t line = what.find(": line ");
    if (line != std::string::npos)
        return path + " (" + what.substr(line + 2) + ")";
    return path + " (line 0: " + what + ")";
}

// Leaves the text as the store's last error and returns the code, so that a caller can write
// "return failWith(...)" and the host finds both.
int32_t failWith(const Failure& f) {
    FeatSetErrorText(f.code, f.text.c_str());
    return f.code;
}

// The user-set features of a driver tree as "name<TAB>value" lines, and back.
std::string userSetText(int32_t driverData) {
    // A driver tree without the list gives an empty text, and a feature it lacks is left out of
    // the lines. A set with "UserSetSelector" at 2 gives the line "UserSetSelector<TAB>2", or the
    // entry's own text if the property holds text.
    const int32_t sets = childAt(driverData, kUserSetPath);
    std::string text;
    for (const char* feature : kUserSetFeatures) {
        const int32_t h = sets == -1 ? -1 : child(sets, feature);
        if (h != -1)
            text += std::string(feature) + "\t" +
                    (valueType(h) == FEAT_TYPE_TEXT ? readText(h) : std::to_string(readInt(h))) + "\n";
    }
    return text;
}

// Lines without a tab and lines naming a feature that this tree lacks are skipped, so text saved
// from one device can be applied to another with fewer features. Numbers are read with base 0, so
// "0x10" and "16" mean the same.
void applyUserSetText(int32_t driverData, const std::string& text) {
    const int32_t sets = childAt(driverData, kUserSetPath);
    size_t start = 0;
    while (sets != -1 && start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t tab = line.find('\t');
        const int32_t h = tab == std::string::npos ? -1 : child(sets, line.substr(0, tab));
        if (h == -1)
            continue;
        const std::string value = line.substr(tab + 1);
        if (valueType(h) == FEAT_TYPE_TEXT)
            writeText(h, value);
        else
            writeInt(h, std::strtoll(value.c_str(), nullptr, 0));
    }
}

struct Device;

// The bindings registered with the store and not yet released: a call that waited for the lock while its
// device vanished finds its binding gone.
std::unordered_set<const void*>& liveBindings() {
    static std::unordered_set<const void*> live;
    return live;
}

// The kinds of method the plug-in answers itself.
enum class MethodKind { Scripted, ConfigSPI, ReadSPI, WriteSPI, ReadDMA, WriteDMA };

// Ties a registered method to its device, or to none for the consumer tree. Construction and
// destruction maintain liveBindings. Copying is deleted because the store holds the address of
// this very object, and so the owners keep it in a unique_ptr, whose vectors can grow without
// moving it.
struct MethodBinding {
    MethodBinding(Device* device, ScriptedMethod spec, MethodKind kind = MethodKind::Scripted)
        : device(device), spec(std::move(spec)), kind(kind) {
        liveBindings().insert(this);
    }
    MethodBinding(const MethodBinding&) = delete;
    MethodBinding& operator=(const MethodBinding&) = delete;
    ~MethodBinding() { liveBindings().erase(this); }

    Device* device;
    ScriptedMethod spec;
    MethodKind kind;
};

// A selector of the consumer tree and the features it selects, with their values per selector index.
struct Selector {
    std::string path;  // below the consumer's root
    int32_t selector = -1;
    std::vector<int32_t> selected;
    std::vector<std::string> names;                // of the selected features
    std::vector<std::vector<std::string>> values;  // per selected feature, per index
    int64_t current = 0;
};

// One simulated device from the loading of the scenario to the reset. Its entry is built once and
// stays in the host list while the device is absent, so its handle survives an unplug; the driver
// tree exists between an open and a close or a disappearance.
struct Device {
    DeviceSpec spec;
    int32_t entry = -1;         // the device's list in the host list, once it appeared
    int32_t driverData = -1;    // the open driver's "DriverData"
    int32_t driverHolder = -1;  // the list it was imported into: one per device, so that several can be open
    bool present = false;
    std::vector<std::unique_ptr<MethodBinding>> methods;       // in the driver tree
    std::vector<std::unique_ptr<MethodBinding>> entryMethods;  // in the entry, from its first appearance
    // Source of fresh numbers for setFirmwareVersion, which counts it up at each call so that
    // every version text can get a dictionary value of its own.
    int32_t firmwareVersionValue = 0;
    // File access: the files (kept across opens), the method running it, the writes it has seen.
    std::map<std::string, std::string> files;
    int32_t fileOperation = -1;
    // Counts write operations since the scenario was loaded and is not set back when a file is
    // opened. The scenario's write numbers (vanishAt, shortAt, statusAt) are compared with it, the
    // first write being 1.
    int64_t fileWrites = 0;
    std::string userSets;           // what the device keeps of its user sets while its driver is closed
    bool pulled = false;            // vanished by the file-access knob or a reboot: stays absent
    int64_t backAt = 0;             // a rebooted device's return: the list update it is back at (0: none)
    std::string programmedVersion;  // of the image programmed into flash, run from the next reboot
    std::string programmedImage;
    std::string runningImage;     // empty until an image was programmed and the device rebooted
    std::string runningVersion;   // of runningImage
    bool damaged = false;         // runs from its fall-back section until an image is programmed and booted
    bool vanishedDuring = false;  // the scenario's vanish during an operation happens once
    // Handle of the hash method in the open tree, which hashCallback searches for. It goes back to
    // -1 with the tree, as fileOperation does, so that an old handle matches no device.
    int32_t hashMethod = -1;
    // A grabber's SPI core with its flash, the registers' selector and data in its entry.
    std::unique_ptr<SerialFlashCore> flash;
    int32_t spiOffset = -1;
    int32_t spiData = -1;
    // A grabber's permanent DMA buffer and the size written for the next system start.
    int64_t dmaSize = 0;
    std::optional<int64_t> dmaPending;
};

// Everything the plug-in knows, replaced as a whole by reset. DriverEnum fills it from the
// scenario, and the exports and callbacks read and change it under gLock.
struct State {
    bool loaded = false;
    bool persistent = false;  // the devices' state lives in files under the simulation root
    std::string folder;
    int32_t hostList = -1;
    // Number of the current list update: 0 while the scenario is loaded, 1 at the next DriverEnum
    // and so on. The scenario's appearAt, vanishAt, returnAt and restartAt and a device's backAt
    // are all measured on this count.
    int64_t enumerations = 0;
    int64_t rescanDelayMs = 0;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::string> log;
    // Library-wide lists: the host's parent for them and the consumer tree imported into it.
    int32_t libraryParent = -1;
    std::optional<ConsumerSpec> consumer;
    int32_t consumerEntry = -1;
    std::vector<std::unique_ptr<MethodBinding>> consumerMethods;
    std::vector<Selector> selectors;
};

// Not recursive: code that holds it must not reach a function that takes it again. This matters
// for writes to properties with a change handler, see tSelecting.
std::mutex gLock;
State& state() {
    static State s;
    return s;
}

// File names in a scenario are relative to its own folder. A scenario at "scn/a" has the folder
// "scn", and its file "t" resolves to "scn/t".
std::string resolve(const std::string& file) {
    return state().folder + "/" + file;
}

// Imports a list file below parent (a list number); returns the new entry.
int32_t importFile(int32_t parent, const std::string& file) {
    const std::string path = resolve(file);
    int32_t slot = FEAT_POS_APPEND;
    FeatLockLookup(-1);
    const int32_t rc = FeatImportList(parent, &slot, path.c_str(), 0, 0, FEAT_ACCESS_OWNER);
    FeatUnlockLookup();
    if (rc != 0)
        throw Failure{FEAT_E_INVALID_FILE_CONTENT, importFailure(path)};
    return slot;
}

void deleteEntryList(int32_t entry) {
    if (entry != -1)
        FeatDeleteList(listNumber(entry), FEAT_ACCESS_OWNER);
}

// Deletes the driver tree; its handle stays, for the host's close.
void deleteDriverTree(Device& d) {
    // The tree is deleted first, then the holder list around it. Only driverHolder is cleared
    // here: callers that are done with the handle set driverData to -1 themselves, and vanish
    // leaves it in place so that DriverClose still recognises the driver.
    deleteEntryList(d.driverData);
    if (d.driverHolder != -1)
        FeatDeleteList(d.driverHolder, FEAT_ACCESS_OWNER);
    d.driverHolder = -1;
}

// Three rules set the number behind the text: the next count by default, 0 for "unknown", and
// `given` above both. The first version reported becomes 1 with its text in the dictionary, the
// second 2; the dictionary entry is added before the value is written so that the value has its
// text.
void setFirmwareVersion(Device& d, int32_t h, const std::string& text,
                        std::optional<int32_t> given = std::nullopt) {
    // The entry's integer gets a dictionary text of its own, as the device reports it.
    int64_t value = ++d.firmwareVersionValue;
    if (text == "unknown")
        value = 0;
    if (given)
        value = *given;
    FeatValueRecord v{valueType(h), 0, 1, &value};
    FeatAddDictEntry(h, text.c_str(), &v, FEAT_ACCESS_OWNER);
    writeInt(h, value);
}

void setValue(Device& d, const std::string& name, const std::string& text) {
    // A direct child of the entry is preferred over a property of the same name deeper down. A
    // name found nowhere is an error of the scenario and ends the loading, instead of being
    // dropped unnoticed.
    const int32_t own = child(d.entry, name);
    const int32_t h = own != -1 ? own : descendant(d.entry, name);
    if (h == -1)
        throw Failure{FEAT_E_INVALID_FILE_CONTENT,
                      format("%s (line 0: the template has no property '%s')",
                             resolve(d.spec.templateFile).c_str(), name.c_str())};
    // The version needs a dictionary entry and not a plain write, so it branches off before the
    // type is looked at. The scenario's firmwareValue, when there is one, fixes the number behind
    // it.
    if (name == "FirmwareVersion")
        return setFirmwareVersion(d, h, text, d.spec.firmwareValue);
    if (valueType(h) == FEAT_TYPE_TEXT)
        return writeText(h, text);
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // The whole text has to be a number. "12x" stops at 'x' and an empty text converts nothing;
    // both are refused. Base 0 accepts decimal, octal and "0x" forms.
    if (end == text.c_str() || *end != '\0')
        throw Failure{FEAT_E_INVALID_FILE_CONTENT, format("%s (line 0: invalid %s '%s' of device '%s')",
                                                          resolve(d.spec.templateFile).c_str(), name.c_str(),
                                                          text.c_str(), d.spec.serial.c_str())};
    writeInt(h, v);
}

std::unique_ptr<MethodBinding> registerMethod(Device* device, int32_t root, const ScriptedMethod& m,
                                              const std::string& file,
                                              MethodKind kind = MethodKind::Scripted);

// A method of the plug-in's own, answering by its path.
ScriptedMethod plainMethod(const char* path, bool entry) {
    ScriptedMethod m;
    m.path = path;
    m.entry = entry;
    return m;
}

// The SPI and DMA buffer methods of a grabber, registered in its entry as its driver offers them unopened.
void attachGrabber(Device& d) {
    std::vector<std::pair<const char*, MethodKind>> methods;
    if (d.spec.serialFlash) {
        // The SPI methods pass no data themselves: the caller puts the register and the value into
        // these two properties of the entry and then calls the method. Without them the flash
        // could not be reached, so their absence ends the loading.
        d.spiOffset = descendant(d.entry, "SPIOffset");
        d.spiData = descendant(d.entry, "SPIData");
        if (d.spiOffset == -1 || d.spiData == -1)
            throw Failure{FEAT_E_INVALID_FILE_CONTENT,
                          format("%s (line 0: device '%s' has a SerialFlash but no SPIOffset and SPIData)",
                                 resolve(d.spec.templateFile).c_str(), d.spec.serial.c_str())};
        try {
            d.flash = std::make_unique<SerialFlashCore>(d.spec.serial, *d.spec.serialFlash);
        } catch (const std::exception& e) {
            // The image file under the simulation root could not be made.
            throw Failure{DEVHUB_INTERNAL_ERROR,
                          format("Device %s has no flash image: %s", d.spec.serial.c_str(), e.what())};
        }
        methods.insert(methods.end(), {{kConfigSPIMethod, MethodKind::ConfigSPI},
                                       {kReadSPIMethod, MethodKind::ReadSPI},
                                       {kWriteSPIMethod, MethodKind::WriteSPI}});
    }
    if (d.spec.dmaBuffer) {
        d.dmaSize = d.spec.dmaBuffer->size;
        if (d.spec.dmaBuffer->readable)
            methods.emplace_back(kReadDMAMethod, MethodKind::ReadDMA);
        // The write method is offered with every DMA buffer, the read method only for one marked
        // readable. A client can thus meet a device whose buffer size can be set but not asked
        // for.
        methods.emplace_back(kWriteDMAMethod, MethodKind::WriteDMA);
    }
    for (const auto& [path, kind] : methods)
        d.entryMethods.push_back(
            registerMethod(&d, d.entry, plainMethod(path, true), d.spec.templateFile, kind));
}

// A grabber's SPI or DMA buffer method.
int32_t runGrabberMethod(Device& d, MethodKind kind, const FeatInfoRecord* params, int32_t count) {
    const char* serial = d.spec.serial.c_str();
    const int64_t first = params && count > 0 ? params[0].value : 0;
    switch (kind) {
        case MethodKind::ReadSPI:
            return static_cast<int32_t>(d.flash->read(static_cast<uint32_t>(readInt(d.spiOffset))));
        case MethodKind::WriteSPI:
            d.flash->write(static_cast<uint32_t>(readInt(d.spiOffset)),
                           static_cast<uint32_t>(readInt(d.spiData)));
            // The core collects what a write caused in a log of its own. The lines move to the
            // common log with the serial in front and the core's list is emptied, so that none is
            // reported twice.
            for (const std::string& line : d.flash->log)
                state().log.push_back(format("devicesim %s spi %s", serial, line.c_str()));
            d.flash->log.clear();
            return 0;
        case MethodKind::ConfigSPI:
            state().log.push_back(format("devicesim %s config %lld", serial, static_cast<long long>(first)));
            return 0;
        case MethodKind::ReadDMA:
            return static_cast<int32_t>(d.dmaSize);
        case MethodKind::WriteDMA: {
            const int32_t result = d.spec.dmaBuffer->writeResult;
            state().log.push_back(
                format("devicesim %s dma-write %lld -> %d", serial, static_cast<long long>(first), result));
            // An accepted size is only remembered; ReadDMA goes on answering the old one.
            // DriverEnum takes the new size over at the list update named by restartAt, and
            // without a restartAt it stays pending.
            if (result == 0)
                d.dmaPending = first;
            return result;
        }
        case MethodKind::Scripted:
            break;
    }
    return 0;
}

// Makes the device visible. The first call builds the entry and everything in it, later calls only
// set "State", because the entry is kept when a device vanishes. An error in the build passes on
// to DriverEnum, which then resets the whole plug-in.
void appear(Device& d) {
    State& s = state();
    if (d.entry == -1) {
        // The template is imported beside the devices and copied under the serial: the store names an
        // imported list as its file does.
        int32_t holder = -1;
        check(FeatCreateList(&holder, "devicesim", 0, kListKind, FEAT_ACCESS_OWNER), "holder");
        try {
            const int32_t imported = importFile(holder, d.spec.templateFile);
            int32_t copy = -1;
            check(FeatCreateListCopy(&copy, listNumber(imported), d.spec.serial.c_str(), FEAT_ACCESS_OWNER),
                  "copy");
            FeatDeleteList(holder, FEAT_ACCESS_OWNER);
            // The holder is gone from here on. Setting it to -1 keeps the handler below from
            // deleting a list twice when a later step throws.
            holder = -1;
            int32_t slot = FEAT_POS_APPEND;
            // The copy is still a free list until it is attached to the host list. If attaching
            // fails, nothing else owns it, so it is deleted here before the error goes on.
            const int32_t rc = FeatDeriveList(listNumber(s.hostList), copy, &slot, FEAT_ACCESS_OWNER);
            if (rc != 0) {
                FeatDeleteList(copy, FEAT_ACCESS_OWNER);
                check(rc, "device entry");
            }
            d.entry = slot;
            // Omitted names are looked up among the direct children alone, unlike the driver's
            // omitted names, which buildDriver searches in the whole tree. A name the template
            // lacks is ignored.
            for (const std::string& name : d.spec.omitted) {
                const int32_t h = child(d.entry, name);
                if (h != -1)
                    FeatReleaseComponent(h, FEAT_ACCESS_OWNER);
            }
            const int32_t serial = child(d.entry, "Serial");
            if (serial != -1)
                writeText(serial, d.spec.serial);
            // Components first, so that values may set the properties they bring.
            for (const std::string& file : d.spec.componentFiles)
                importFile(listNumber(d.entry), file);
            for (const auto& [name, value] : d.spec.values)
                setValue(d, name, value);
            // What an earlier process left the device running.
            if (const int32_t fw = child(d.entry, "FirmwareVersion"); fw != -1 && !d.runningVersion.empty())
                setFirmwareVersion(d, fw, d.runningVersion);
            for (const ScriptedMethod& m : d.spec.methods) {
                if (m.entry)
                    d.entryMethods.push_back(registerMethod(&d, d.entry, m, d.spec.templateFile));
            }
            attachGrabber(d);
        } catch (...) {
            if (holder != -1)
                FeatDeleteList(holder, FEAT_ACCESS_OWNER);
            throw;
        }
    }
    if (!d.present) {
        // Only a change of presence touches the entry, so that an unchanged list keeps its change counter.
        const int32_t st = child(d.entry, "State");
        // When a device comes back, "State" has to be set anew because vanish wrote the absent
        // value. A "State" given in the scenario is used again here, so the device returns in the
        // state it first appeared with.
        int64_t value = kStatePresent;
        for (const auto& [name, text] : d.spec.values)
            if (name == "State")
                value = std::strtoll(text.c_str(), nullptr, 0);
        if (st != -1)
            writeInt(st, value);
    }
    d.present = true;
}

// Copies the user-set features out of the driver tree, so it has to run before the tree is
// deleted. The text is built completely before it is assigned, and a failed read leaves the
// earlier one in place.
void keepUserSets(Device& d) {
    try {
        d.userSets = userSetText(d.driverData);
    } catch (const Failure&) {
        // What it kept before stays.
    }
}

// The entry stays, with "State" set to absent, and the driver tree goes. The bindings are released
// after the tree, since until then the store may still hold their addresses. The user sets are
// read first, for the next open.
void vanish(Device& d) {
    d.present = false;
    const int32_t st = child(d.entry, "State");
    if (st != -1)
        writeInt(st, kStateAbsent);
    // Every handle into the driver tree goes invalid; the host keeps its driver handle until it closes it.
    if (d.driverData != -1) {
        keepUserSets(d);
        deleteDriverTree(d);
    }
    d.methods.clear();
    d.fileOperation = -1;
    d.hashMethod = -1;
}

// Example with appearAt 1, vanishAt 3 and returnAt 5: absent at update 0, present at 1 and 2,
// absent at 3 and 4, present from 5 on. A vanishAt or returnAt of 0 means that the event does not
// happen, and a pulled device is absent whatever the scenario says.
bool presentAt(const Device& d, int64_t enumeration) {
    const DeviceSpec& spec = d.spec;
    if (d.pulled)
        return false;
    if (spec.returnAt != 0 && enumeration >= spec.returnAt)
        return true;
    return spec.appearAt <= enumeration && (spec.vanishAt == 0 || enumeration < spec.vanishAt);
}

// A setting save or load of the device: with kSettingToFile the name is a host file that holds the
// user-set features as "name<TAB>value" lines.
int32_t runSetting(Device& d, bool save, const FeatInfoRecord* params, int32_t count) {
    // The first two parameters are used, a name as text and the flags. A text parameter arrives as
    // an address in the 64-bit value and is copied into a string before anything else is done.
    if (!params || count < 2 || params[0].kind != FEAT_TYPE_TEXT)
        return failWith({DEVHUB_INVALID_ARGUMENT, "A setting method takes a name and flags"});
    const std::string name = reinterpret_cast<const char*>(static_cast<intptr_t>(params[0].value));
    const int64_t flags = params[1].value;
    const char* serial = d.spec.serial.c_str();
    const char* verb = save ? "save" : "load";
    // The refusal by flags concerns saves alone and comes before the check for a file, so a flag
    // can be refused even where the setting would not go to a file. With refuseFlags 0x6, the
    // flags 0x1004 share the bit 0x4 and are refused.
    if (save && (flags & d.spec.settings->refuseFlags) != 0) {
        state().log.push_back(format("devicesim %s %s %s flags 0x%llx -> refused", serial, verb, name.c_str(),
                                     static_cast<unsigned long long>(flags)));
        return failWith({DEVHUB_INVALID_ARGUMENT, format("Device %s refuses the storage flags 0x%llx", serial,
                                                         static_cast<unsigned long long>(flags))});
    }
    if ((flags & kSettingToFile) == 0)
        return failWith({DEVHUB_NOT_SUPPORTED, "Only settings in files are simulated"});
    // A load can be made to fail at all times or just while the device runs its fall-back section.
    // Both are checked before the file is opened, so the driver tree stays unchanged.
    if (!save && (d.spec.settings->loadFails || (d.spec.settings->loadFailsInFallback && d.damaged))) {
        state().log.push_back(format("devicesim %s load %s flags 0x%llx -> failed", serial, name.c_str(),
                                     static_cast<unsigned long long>(flags)));
        return failWith({DEVHUB_INTERNAL_ERROR, format("Device %s cannot load '%s'", serial, name.c_str())});
    }
    if (childAt(d.driverData, kUserSetPath) == -1)
        return failWith({DEVHUB_NOT_SUPPORTED, format("Device %s has no user sets", serial)});
    int32_t result = 0;
    if (save) {
        const std::string text = userSetText(d.driverData);
        FILE* f = std::fopen(name.c_str(), "w");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size())
            result = failWith({DEVHUB_INTERNAL_ERROR, format("Cannot write '%s'", name.c_str())});
        if (f)
            std::fclose(f);
    } else {
        FILE* f = std::fopen(name.c_str(), "r");
        if (!f) {
            result = failWith({DEVHUB_INTERNAL_ERROR, format("Cannot read '%s'", name.c_str())});
        } else {
            std::string text;
            char chunk[512];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
                text.append(chunk, n);
            // The file is read to its end before the first feature is written. Only features that
            // exist in the open tree change; the others in the file are skipped.
            applyUserSetText(d.driverData, text);
            std::fclose(f);
        }
    }
    state().log.push_back(format("devicesim %s %s %s flags 0x%llx -> %d", serial, verb, name.c_str(),
                                 static_cast<unsigned long long>(flags), result));
    return result;
}

// --- state that outlives the process ---------------------------------------------------------------------

std::filesystem::path stateFolder(const Device& d) {
    return kz::sim::simulationRoot() / "devicesim" / kz::sim::escapePathComponent(d.spec.serial);
}

// Returns false and leaves `out` alone when the file cannot be opened. restoreState builds on
// this: a file not yet written keeps the value the device already has.
bool readWholeFile(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Through a temporary file and a rename, so that a process that dies half-way leaves the old state.
void writeWholeFile(const std::filesystem::path& path, const std::string& bytes) {
    // The new name is the target's path with ".new" added, so it lies in the same folder and the
    // rename stays within one file system, where it replaces the target in one step.
    const std::filesystem::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The flush brings a write error to light before the rename, so a file that could not be
        // written in full does not take the place of the good one. The stream is closed at the end
        // of the block, ahead of the rename.
        if (!out.flush())
            throw Failure{DEVHUB_INTERNAL_ERROR, format("Cannot write '%s'", temporary.c_str())};
    }
    std::filesystem::rename(temporary, path);
}

// The device's files as "name\nsize\nbytes" records, one after the other.
std::string fileRecords(const std::map<std::string, std::string>& files) {
    std::string out;
    for (const auto& [name, bytes] : files)
        out += name + "\n" + std::to_string(bytes.size()) + "\n" + bytes;
    return out;
}

// For "a\n3\nxyz" the name ends at 1 and the size at 3, the bytes are the 3 from position 4, and
// the next record would start at 7, the end. Reading stops at the first record that does not hold
// together and keeps the ones before it.
std::map<std::string, std::string> parseFileRecords(const std::string& text) {
    std::map<std::string, std::string> files;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nameEnd = text.find('\n', at);
        const size_t sizeEnd = nameEnd == std::string::npos ? nameEnd : text.find('\n', nameEnd + 1);
        if (sizeEnd == std::string::npos)
            break;
        char* end = nullptr;
        const std::string sizeText = text.substr(nameEnd + 1, sizeEnd - nameEnd - 1);
        const unsigned long long size = std::strtoull(sizeText.c_str(), &end, 10);
        // The comparison subtracts instead of adding to the position, so that a huge size cannot
        // wrap around and pass. sizeEnd is a valid position in the text, which keeps the
        // subtraction from going below 0.
        if (sizeText.empty() || *end != '\0' || size > text.size() - sizeEnd - 1)
            break;
        files[text.substr(at, nameEnd - at)] = text.substr(sizeEnd + 1, size);
        at = sizeEnd + 1 + size;
    }
    return files;
}

// firmware: the version it runs ("" before any update); running.bin: that image; flash: the version and
// the image programmed for the next reboot; usersets.txt; files; damaged: two flags, running its fall-back
// and vanished during an operation already.
void saveState(const Device& d) {
    // A scenario without persistence writes nothing, so its devices start from the scenario again
    // in each process.
    if (!state().persistent)
        return;
    const std::filesystem::path folder = stateFolder(d);
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    try {
        writeWholeFile(folder / "firmware", d.runningVersion);
        writeWholeFile(folder / "running.bin", d.runningImage);
        writeWholeFile(folder / "flash", d.programmedVersion + "\n" + d.programmedImage);
        writeWholeFile(folder / "usersets.txt", d.userSets);
        writeWholeFile(folder / "files", fileRecords(d.files));
        writeWholeFile(folder / "damaged",
                       std::string(d.damaged ? "1" : "0") + (d.vanishedDuring ? "1" : "0"));
    } catch (const std::exception& e) {
        state().log.push_back(format("devicesim %s state not saved: %s", d.spec.serial.c_str(), e.what()));
    }
}

// Each file is optional by itself: what is missing leaves the field as the scenario set it.
// "flash" is split at its first newline, so the image behind it may contain newlines, and
// "damaged" counts only with exactly two characters.
void restoreState(Device& d) {
    const std::filesystem::path folder = stateFolder(d);
    std::string text;
    if (readWholeFile(folder / "firmware", text))
        d.runningVersion = text;
    readWholeFile(folder / "running.bin", d.runningImage);
    if (readWholeFile(folder / "flash", text) && text.find('\n') != std::string::npos) {
        d.programmedVersion = text.substr(0, text.find('\n'));
        d.programmedImage = text.substr(text.find('\n') + 1);
    }
    readWholeFile(folder / "usersets.txt", d.userSets);
    if (readWholeFile(folder / "files", text))
        d.files = parseFileRecords(text);
    if (readWholeFile(folder / "damaged", text) && text.size() == 2) {
        d.damaged = text[0] == '1';
        d.vanishedDuring = text[1] == '1';
    }
}

// The host file named in "SourceFileName" reaches the device, which keeps it under its base name; a scripted
// failure or an unreadable file leaves the device as it was. "LastResult" says which.
int32_t runFileUpload(Device& d, int32_t scripted) {
    const int32_t exchange = childAt(d.driverData, kFileExchangePath);
    const int32_t source = exchange == -1 ? -1 : child(exchange, "SourceFileName");
    const int32_t last = exchange == -1 ? -1 : child(exchange, "LastResult");
    if (source == -1 || last == -1)
        return failWith(
            {DEVHUB_NOT_SUPPORTED, format("Device %s has no file exchange", d.spec.serial.c_str())});
    const std::string path = readText(source);
    // Everything behind the last '/' is the name on the device: "/tmp/fw.bin" becomes "fw.bin".
    // Without a '/' rfind gives npos, npos + 1 is 0 and the whole text is the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    int32_t result = scripted;
    std::string bytes;
    if (result == 0) {
        FILE* f = std::fopen(path.c_str(), "rb");
        char chunk[4096];
        // Reading stops as soon as the content is over the limit, so at most one chunk more than
        // kMaxUploadBytes is held. A file of exactly the limit passes, one byte more is an error.
        for (size_t n; f && bytes.size() <= static_cast<size_t>(kMaxUploadBytes) &&
                       (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.append(chunk, n);
        if (!f || std::ferror(f) || bytes.size() > static_cast<size_t>(kMaxUploadBytes))
            result = failWith({DEVHUB_INTERNAL_ERROR, format("Cannot upload '%s'", path.c_str())});
        if (f)
            std::fclose(f);
    }
    if (result == 0) {
        // A file of the same name is replaced. The state is saved at once and not only at the
        // close, so that a later process finds the file even if this one ends early.
        d.files[name] = std::move(bytes);
        saveState(d);
    }
    writeText(last, result == 0 ? format("%s installed", name.c_str())
                                : format("Upload of %s failed: %d", name.c_str(), result));
    state().log.push_back(
        format("devicesim %s upload %s -> %d", d.spec.serial.c_str(), name.c_str(), result));
    return result;
}

struct ArchiveEntry {
    std::string name, content;
};

// The archive's entries, read with libzip: a reader independent of the tools' and the producer's own. Empty
// `why` on success.
std::vector<ArchiveEntry> readArchive(const std::string& path, std::string& why) {
    int error = 0;
    std::unique_ptr<zip_t, int (*)(zip_t*)> archive(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_close);
    if (!archive) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        why = std::string("is no archive: ") + zip_error_strerror(&e);
        zip_error_fini(&e);
        return {};
    }
    std::vector<ArchiveEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        // The stated size has to be present and within the limit before a string of that size is
        // made. An archive may state any size, whatever its own length.
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_SIZE) || st.size > static_cast<zip_uint64_t>(kMaxUploadBytes)) {
            why = "is no archive: an entry cannot be read";
            return {};
        }
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
            zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0), zip_fclose);
        ArchiveEntry entry{st.name ? st.name : "", std::string(st.size, '\0')};
        // A read that returns fewer bytes than stated, or an error, makes the whole archive count
        // as unreadable. `file` is declared after `archive` and is therefore closed before it.
        if (!file || zip_fread(file.get(), entry.content.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
            why = std::string("is no archive: ") + zip_strerror(archive.get());
            return {};
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The driver's comparison of the firmware the device runs with an archive, read with a zip reader of its own:
// 0 when one entry holds exactly that image. "UpdateStatusMessage" says what was found.
int32_t runChecksumVerification(Device& d) {
    const int32_t system = child(d.driverData, "System");
    const int32_t fileName = system == -1 ? -1 : child(system, "FileName");
    const int32_t message = system == -1 ? -1 : child(system, "UpdateStatusMessage");
    if (fileName == -1)
        return failWith({DEVHUB_NOT_SUPPORTED, format("Device %s has no FileName", d.spec.serial.c_str())});
    const std::string path = readText(fileName);
    std::string why;
    std::error_code ignored;
    std::vector<ArchiveEntry> entries;
    if (!std::filesystem::is_regular_file(path, ignored))
        why = "cannot be read";
    else
        entries = readArchive(path, why);
    // Three outcomes: DEVHUB_INVALID_ARGUMENT when the archive cannot be read,
    // DEVHUB_INTERNAL_ERROR when no entry matches, and 0 for a match. The same text goes to
    // "UpdateStatusMessage" and, for the two failures, to the last error.
    int32_t result = DEVHUB_INVALID_ARGUMENT;
    std::string text = format("The archive '%s' %s", path.c_str(), why.c_str());
    if (why.empty()) {
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const ArchiveEntry& e) {
            // A device without a known running image matches nothing; otherwise an empty entry of
            // the archive would equal the empty image.
            return !d.runningImage.empty() && e.content == d.runningImage;
        });
        result = same == entries.end() ? DEVHUB_INTERNAL_ERROR : 0;
        text = same == entries.end()
                   ? format("No entry of '%s' holds the firmware the device runs", path.c_str())
                   : format("The device runs '%s' of '%s'", same->name.c_str(), path.c_str());
    }
    if (message != -1)
        writeText(message, text);
    state().log.push_back(format("devicesim %s verify %s -> %d", d.spec.serial.c_str(), path.c_str(), result));
    return result == 0 ? 0 : failWith({result, text});
}

// The device goes away as a reset makes it, and comes back after `updates` list updates, running what its
// flash holds.
void reboot(Device& d, int64_t updates) {
    state().log.push_back(format("devicesim %s reboots", d.spec.serial.c_str()));
    const bool updated = !d.programmedVersion.empty();
    if (updated) {
        if (const int32_t fw = child(d.entry, "FirmwareVersion"); fw != -1)
            setFirmwareVersion(d, fw, d.programmedVersion);
        d.runningVersion = d.programmedVersion;
        d.damaged = false;
        d.programmedVersion.clear();
        d.runningImage = std::move(d.programmedImage);
        d.programmedImage.clear();
    }
    d.pulled = true;
    // With 4 updates so far and `updates` 2, backAt is 6, and DriverEnum brings the device back
    // when its count reaches 6. For kNeverReturns backAt is 0, which DriverEnum takes as no
    // return.
    d.backAt = updates == kNeverReturns ? 0 : state().enumerations + updates;
    vanish(d);
    // New firmware starts without the user sets of the old.
    if (updated)
        d.userSets.clear();
    saveState(d);
}

// A producer's interface method updates a device with the image it carries: the device runs its
// "FirmwareVersionLatest" after the reboot.
void updateFromProducer(const std::string& serial, int64_t returnAfter) {
    for (auto& d : state().devices) {
        // A device that has not yet appeared has no entry to read the version from and is passed
        // over, so it ends in the error below like an unknown serial.
        if (d->spec.serial != serial || d->entry == -1)
            continue;
        const int32_t latest = descendant(d->entry, "FirmwareVersionLatest");
        if (latest == -1)
            throw Failure{DEVHUB_NOT_SUPPORTED,
                          format("Device %s has no FirmwareVersionLatest", serial.c_str())};
        d->programmedVersion = readText(latest);
        state().log.push_back(
            format("devicesim %s programs %s", serial.c_str(), d->programmedVersion.c_str()));
        // With a returnAfter of 0 the version stays in flash and takes effect at whatever reboot
        // comes next; until then the device reports its old firmware.
        if (returnAfter != 0)
            reboot(*d, returnAfter);
        return;
    }
    throw Failure{DEVHUB_DEVICE_NOT_FOUND, format("No device %s to update", serial.c_str())};
}

// Entry point of every method made by registerMethod. The order of the checks matters: built-in
// methods are recognised by path or kind first, and what is left gets the scripted answer, a log
// line and its result, followed by a reboot or a producer's update if the scenario asks for one.
int32_t methodCallback(int32_t, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                       FeatInfoRecord* params) {
    std::lock_guard guard(gLock);
    const auto* binding = reinterpret_cast<const MethodBinding*>(static_cast<intptr_t>(userData->value));
    // The pointer is compared, not followed, until it is known to be live. The lock is already
    // held at this point, so the binding cannot go away between the check and its use.
    if (!liveBindings().contains(binding))
        return FEAT_E_METHOD_PTR_INVALID;
    if (binding->device &&
        (binding->spec.path == kSaveSettingsPath || binding->spec.path == kLoadSettingsPath)) {
        try {
            return runSetting(*binding->device, binding->spec.path == kSaveSettingsPath, params,
                              context ? context->paramCount : 0);
        } catch (const Failure& f) {
            return failWith(f);
        }
    }
    // The comparison runs only while the scenario leaves the result at 0. Any other scripted
    // result falls through to the general part and is returned without an archive being opened.
    if (binding->device && binding->spec.path == kVerifyChecksumPath && binding->spec.result == 0) {
        try {
            return runChecksumVerification(*binding->device);
        } catch (const Failure& f) {
            return failWith(f);
        }
    }
    if (binding->device && binding->spec.path == kFileUploadPath) {
        try {
            return runFileUpload(*binding->device, binding->spec.result);
        } catch (const Failure& f) {
            return failWith(f);
        }
    }
    if (binding->device && binding->kind != MethodKind::Scripted) {
        try {
            return runGrabberMethod(*binding->device, binding->kind, params,
                                    context ? context->paramCount : 0);
        } catch (const Failure& f) {
            return failWith(f);
        }
    }
    std::string args;
    // The arguments are joined for the log alone and do not influence the result. Two integers 1
    // and 2 are logged as "(1, 2)", and texts appear without quotes.
    for (int32_t i = 0; context && params && i < context->paramCount; ++i) {
        args += i ? ", " : "";
        if (params[i].kind == FEAT_TYPE_TEXT)
            args += reinterpret_cast<const char*>(static_cast<intptr_t>(params[i].value));
        else
            args += std::to_string(params[i].value);
    }
    state().log.push_back(format("devicesim %s call %s(%s) -> %d",
                                 binding->device ? binding->device->spec.serial.c_str() : "consumer",
                                 binding->spec.path.c_str(), args.c_str(), binding->spec.result));
    const int32_t result = binding->spec.result;
    // The reboot releases the binding with the driver tree: nothing of it is read after.
    if (binding->device && binding->spec.reboot != 0 && result == 0) {
        reboot(*binding->device, binding->spec.reboot);
        return result;
    }
    if (!binding->device && !binding->spec.device.empty() && result == 0) {
        try {
            updateFromProducer(binding->spec.device, binding->spec.reboot);
        } catch (const Failure& f) {
            return failWith(f);
        }
    }
    return result;
}

// Registers a scripted method at its path below root; device: none for the consumer tree's.
std::unique_ptr<MethodBinding> registerMethod(Device* device, int32_t root, const ScriptedMethod& m,
                                              const std::string& file, MethodKind kind) {
    // "System/Do@i" is registered as "Do@i" in the list "System" below root, and a path without
    // '/' in root itself. The list must exist already; a missing one is reported as an error of
    // the scenario's file.
    const size_t slash = m.path.rfind('/');
    const int32_t list = slash == std::string::npos ? root : childAt(root, m.path.substr(0, slash));
    if (list == -1)
        throw Failure{FEAT_E_INVALID_FILE_CONTENT,
                      format("%s (line 0: no list for method '%s')", resolve(file).c_str(), m.path.c_str())};
    const std::string name = slash == std::string::npos ? m.path : m.path.substr(slash + 1);
    // The binding lives on the heap, so its address stays the same when the pointer to it moves to
    // the caller. The caller has to keep it for as long as the method is registered. If the
    // registration fails, leaving this function destroys it again.
    auto binding = std::make_unique<MethodBinding>(device, m, kind);
    const FeatInfoRecord user{FEAT_TYPE_PTR, 0,
                              static_cast<int64_t>(reinterpret_cast<intptr_t>(binding.get()))};
    int32_t slot = FEAT_POS_APPEND;
    check(FeatRegisterMethod(listNumber(list), name.c_str(), methodCallback, &user, 1, FEAT_FLAG_READ, &slot,
                             FEAT_ACCESS_OWNER),
          "method " + m.path);
    return binding;
}

// Set while a selector handler writes the features it selects, whose own handlers then have nothing to do.
thread_local bool tSelecting = false;

int32_t selectorCallback(int32_t, int32_t, FeatInfoRecord*, FeatCallContext*, FeatInfoRecord* params) {
    if (tSelecting || !params)
        return 0;
    std::lock_guard guard(gLock);
    tSelecting = true;
    const struct Reset {
        ~Reset() { tSelecting = false; }
    } reset;
    // One handler serves both directions, told apart by the handle that changed. A changed
    // selector writes the stored values of the new index into its features; a changed feature is
    // stored under the current index.
    const int32_t changed = static_cast<int32_t>(params[0].value);
    try {
        for (Selector& s : state().selectors) {
            if (changed == s.selector) {
                const int64_t index = readInt(s.selector);
                for (size_t j = 0; j < s.selected.size(); ++j) {
                    // An index outside the table leaves the visible value as it is, but still
                    // becomes the current index. Later changes of the feature are then not stored
                    // until a valid index is selected.
                    if (index >= 0 && static_cast<size_t>(index) < s.values[j].size())
                        writeText(s.selected[j], s.values[j][static_cast<size_t>(index)]);
                }
                s.current = index;
                state().log.push_back(format("devicesim consumer select %s %lld", s.path.c_str(),
                                             static_cast<long long>(index)));
                continue;
            }
            for (size_t j = 0; j < s.selected.size(); ++j) {
                if (s.selected[j] == changed && s.current >= 0 &&
                    static_cast<size_t>(s.current) < s.values[j].size())
                    s.values[j][static_cast<size_t>(s.current)] = readText(changed);
            }
        }
    } catch (const Failure& f) {
        return failWith(f);
    }
    return 0;
}

// Each selected feature keeps one visible value, that of the selector's current index; the others wait here.
void attachSelectors(State& s) {
    const ConsumerSpec& spec = *s.consumer;
    int32_t method = -1;
    for (const SelectorSpec& selectorSpec : spec.selectors) {
        Selector sel;
        sel.path = selectorSpec.path;
        // The selected features are searched in the list that holds the selector itself, so the
        // scenario gives them by plain name. For the selector "M/Sel" they are children of "M".
        sel.selector = childAt(s.consumerEntry, selectorSpec.path);
        const size_t slash = selectorSpec.path.rfind('/');
        const int32_t list = slash == std::string::npos
                                 ? s.consumerEntry
                                 : childAt(s.consumerEntry, selectorSpec.path.substr(0, slash));
        if (sel.selector == -1 || list == -1)
            throw Failure{FEAT_E_INVALID_FILE_CONTENT,
                          format("%s (line 0: no selector '%s')", resolve(spec.file).c_str(),
                                 selectorSpec.path.c_str())};
        sel.current = readInt(sel.selector);
        for (const std::string& name : selectorSpec.selected) {
            const int32_t h = child(list, name);
            if (h == -1)
                throw Failure{FEAT_E_INVALID_FILE_CONTENT,
                              format("%s (line 0: no feature '%s' beside selector '%s')",
                                     resolve(spec.file).c_str(), name.c_str(), selectorSpec.path.c_str())};
            FeatInfoRecord count{};
            check(FeatGetInfo(h, FEAT_ATTR_VALUE_COUNT, nullptr, 0, &count, 1, FEAT_ACCESS_OWNER),
                  "value count");
            // The file gives the whole table as the values of one feature. It is copied into
            // `values` first and then the feature is cut to a single value; the other way round
            // the values from index 1 on would be lost.
            std::vector<std::string> values;
            for (int32_t i = 0; i < count.value; ++i)
                values.push_back(readText(h, i));
            const FeatInfoRecord one{FEAT_REC_INT64, 0, 1};
            check(FeatSetInfo(h, FEAT_ATTR_VALUE_COUNT, &one, 1, FEAT_ACCESS_OWNER), "value count");
            // After the cut the feature shows its value number 0, which is already right for index
            // 0. Any other index within the table needs its own value written.
            if (sel.current > 0 && static_cast<size_t>(sel.current) < values.size())
                writeText(h, values[static_cast<size_t>(sel.current)]);
            sel.selected.push_back(h);
            sel.names.push_back(name);
            sel.values.push_back(std::move(values));
        }
        // One hidden method handles all selectors. It is registered with the first selector and
        // its handle is used again for the rest.
        if (method == -1) {
            int32_t slot = FEAT_POS_APPEND;
            check(FeatRegisterMethod(listNumber(s.consumerEntry), "devicesimSelect@i", selectorCallback,
                                     nullptr, 0, FEAT_FLAG_READ | FEAT_FLAG_HIDDEN, &slot, FEAT_ACCESS_OWNER),
                  "selector handler");
            method = slot;
        }
        // The handlers are set after the features of this selector were written. They take gLock,
        // which DriverEnum holds during this setup.
        check(FeatSetChangeHandler(sel.selector, method, 0, FEAT_ACCESS_OWNER), "selector handler");
        for (const int32_t h : sel.selected)
            check(FeatSetChangeHandler(h, method, 0, FEAT_ACCESS_OWNER), "selector handler");
        s.selectors.push_back(std::move(sel));
    }
}

// The consumer tree goes into the host's parent of library-wide lists; a host without one gets none.
void publishConsumer(State& s) {
    if (!s.consumer || s.libraryParent == -1)
        return;
    s.consumerEntry = importFile(listNumber(s.libraryParent), s.consumer->file);
    for (const ScriptedMethod& m : s.consumer->methods)
        s.consumerMethods.push_back(registerMethod(nullptr, s.consumerEntry, m, s.consumer->file));
    attachSelectors(s);
}

// The dictionary text of a selector's value; the number itself when it has none.
std::string dictText(int32_t h, int64_t value) {
    FeatInfoRecord count{};
    if (FeatGetInfo(h, FEAT_ATTR_DICT_COUNT, nullptr, 0, &count, 1, FEAT_ACCESS_OWNER) == 0) {
        for (int64_t i = 0; i < count.value; ++i) {
            const FeatInfoRecord in{FEAT_REC_INT64, 0, i};
            FeatInfoRecord v{}, t{};
            if (FeatGetInfo(h, FEAT_ATTR_DICT_VALUE, &in, 1, &v, 1, FEAT_ACCESS_OWNER) == 0 &&
                v.value == value &&
                FeatGetInfo(h, FEAT_ATTR_DICT_TEXT, &in, 1, &t, 1, FEAT_ACCESS_OWNER) == 0)
                return reinterpret_cast<const char*>(static_cast<intptr_t>(t.value));
        }
    }
    return std::to_string(value);
}

// The largest value of a dictionary, none when it is empty.
std::optional<int64_t> topDictValue(int32_t h) {
    // The first value read starts the maximum through value_or, so negative dictionaries work too:
    // -3 and -7 give -3. Entries that cannot be read are skipped.
    FeatInfoRecord count{};
    std::optional<int64_t> top;
    if (FeatGetInfo(h, FEAT_ATTR_DICT_COUNT, nullptr, 0, &count, 1, FEAT_ACCESS_OWNER) != 0)
        return top;
    for (int64_t i = 0; i < count.value; ++i) {
        const FeatInfoRecord in{FEAT_REC_INT64, 0, i};
        FeatInfoRecord v{};
        if (FeatGetInfo(h, FEAT_ATTR_DICT_VALUE, &in, 1, &v, 1, FEAT_ACCESS_OWNER) == 0)
            top = std::max(top.value_or(v.value), v.value);
    }
    return top;
}

// The value a selected feature holds at a selector index, none when the selector does not select it.
const std::string* selectedValue(const Selector& sel, const std::string& name, size_t index) {
    for (size_t j = 0; j < sel.names.size(); ++j)
        if (sel.names[j] == name && index < sel.values[j].size())
            return &sel.values[j][index];
    return nullptr;
}

bool sameTechnology(const std::string& a, const std::string& b) {
    // The two sides may use the long or the short name of a technology, so both are brought to the
    // short one: "GigEVision" equals "GEV". Other texts are compared as they are.
    const auto canonical = [](const std::string& t) -> std::string {
        if (t == "GigEVision")
            return "GEV";
        if (t == "USB3Vision")
            return "U3V";
        return t;
    };
    return canonical(a) == canonical(b);
}

bool isTrue(const std::string& text) {
    return text == "1" || text == "True";
}

// Whether the consumer tree enumerates the interface at this moment: its system module's update-list
// behaviour and technology flag, as a producer applies them to a rescan.
bool interfaceEnumerated(const State& s, const std::string& interfaceID) {
    for (const Selector& sel : s.selectors) {
        for (size_t i = 0;; ++i) {
            const std::string* id = selectedValue(sel, "InterfaceID", i);
            if (!id)
                break;
            if (*id != interfaceID)
                continue;
            const std::string* behaviour = selectedValue(sel, "kzDeviceUpdateListBehaviour", i);
            if (behaviour && *behaviour == "ForceIgnore")
                return false;
            if (behaviour && *behaviour == "ForceEnumerate")
                return true;
            const std::string* type = selectedValue(sel, "InterfaceType", i);
            // `module` is the selector's path up to and including its last '/'. Only selectors
            // directly in that list count: for "M/Sel" the prefix is "M/", so "M/Tech" is looked
            // at while "M/Sub/Tech" and "N/Tech" are skipped.
            const std::string module = sel.path.substr(0, sel.path.rfind('/') + 1);
            for (const Selector& technology : s.selectors) {
                if (!type || technology.path.rfind(module, 0) != 0 ||
                    technology.path.find('/', module.size()) != std::string::npos)
                    continue;
                for (size_t t = 0;; ++t) {
                    const std::string* enable =
                        selectedValue(technology, "kzInterfaceTechnologyToIgnoreEnable", t);
                    if (!enable)
                        break;
                    // The index t is turned into the technology's name through the selector's
                    // dictionary and then compared with the type of the interface. All
                    // technologies are tried, since more than one index may bear a matching name.
                    if (sameTechnology(dictText(technology.selector, static_cast<int64_t>(t)), *type) &&
                        isTrue(*enable))
                        return false;
                }
            }
        }
    }
    return true;
}

// Ties a device to the consumer tree by the "InterfaceID" among its scenario values. A device
// without one does not depend on the tree and is enumerated.
bool enumeratedByTree(const State& s, const Device& d) {
    for (const auto& [name, value] : d.spec.values)
        if (name == "InterfaceID")
            return interfaceEnumerated(s, value);
    return true;
}

// Every selector's features per index, and the discovery flags anywhere in the consumer tree.
void dumpConsumer(const State& s, int32_t list, const std::string& path, std::string& out) {
    FeatInfoRecord next{};
    if (FeatGetInfo(list, FEAT_ATTR_FIRST_CHILD, nullptr, 0, &next, 1, FEAT_ACCESS_OWNER) != 0)
        return;
    for (int32_t h = static_cast<int32_t>(next.value); h != -1; h = static_cast<int32_t>(next.value)) {
        FeatInfoRecord type{}, name{};
        if (FeatGetInfo(h, FEAT_ATTR_TYPE, nullptr, 0, &type, 1, FEAT_ACCESS_OWNER) != 0 ||
            FeatGetInfo(h, FEAT_ATTR_NAME, nullptr, 0, &name, 1, FEAT_ACCESS_OWNER) != 0)
            return;
        const std::string own = path + reinterpret_cast<const char*>(static_cast<intptr_t>(name.value));
        if (type.value == FEAT_KIND_LIST)
            dumpConsumer(s, h, own + "/", out);
        else if (own.size() >= 34 &&
                 own.compare(own.size() - 34, 34, "kzGevAdvancedDeviceDiscoveryEnable") == 0)
            out += format("devicesim consumer %s %s\n", own.c_str(), readText(h).c_str());
        if (FeatGetInfo(h, FEAT_ATTR_NEXT, nullptr, 0, &next, 1, FEAT_ACCESS_OWNER) != 0)
            return;
    }
}

std::string dumpSelectors(const State& s) {
    std::string out;
    for (const Selector& sel : s.selectors) {
        // The first feature's table sets the number of lines. A feature with fewer values shows
        // "-" for the rest, and a selector without features gives no line.
        for (size_t i = 0; !sel.values.empty() && i < sel.values[0].size(); ++i) {
            out += format("devicesim consumer %s=%s", sel.path.c_str(),
                          dictText(sel.selector, static_cast<int64_t>(i)).c_str());
            for (size_t j = 0; j < sel.names.size(); ++j)
                out += format(" %s=%s", sel.names[j].c_str(),
                              i < sel.values[j].size() ? sel.values[j][i].c_str() : "-");
            out += "\n";
        }
    }
    return out;
}

constexpr char kImageMagic[] = "KZFW ";

// Programs an image into the device's flash: its version counts from the next reboot.
void program(Device& d, const std::string& image) {
    std::string version = "unknown";
    if (image.rfind(kImageMagic, 0) == 0) {
        const size_t end = image.find('\n');
        if (end != std::string::npos)
            version = image.substr(sizeof kImageMagic - 1, end - (sizeof kImageMagic - 1));
    }
    d.programmedVersion = version;
    d.programmedImage = image;
    state().log.push_back(format("devicesim %s programs %s", d.spec.serial.c_str(), version.c_str()));
    saveState(d);
}

// Pulled out during a flash operation: back at the next list update, running its fall-back firmware.
int32_t vanishDuring(Device& d, const std::string& operation) {
    const FileAccessSpec& spec = *d.spec.fileAccess;
    state().log.push_back(
        format("devicesim %s vanishes during %s", d.spec.serial.c_str(), operation.c_str()));
    // What was in flash is dropped, so the coming reappearance cannot boot it. The running image
    // is cleared as well, after which runChecksumVerification finds no match until a complete
    // image has been programmed and booted.
    d.programmedVersion.clear();
    d.programmedImage.clear();
    d.damaged = true;
    d.vanishedDuring = true;
    d.runningVersion = spec.fallbackVersion;
    d.runningImage.clear();
    if (const int32_t fw = child(d.entry, "FirmwareVersion"); fw != -1)
        setFirmwareVersion(d, fw, spec.fallbackVersion);
    d.pulled = true;
    d.backAt = state().enumerations + 1;
    // The version is set before and the state saved after this call, since vanish stores the user
    // sets that saveState writes. The driver tree is gone afterwards; the caller has to return
    // without touching a feature.
    vanish(d);
    saveState(d);
    return failWith({DEVHUB_INTERNAL_ERROR, format("Device %s did not answer", d.spec.serial.c_str())});
}

// One file operation of the device, as "FileOperationSelector" selects it; the operation's own result.
int32_t runFileOperation(Device& d) {
    const FileAccessSpec& spec = *d.spec.fileAccess;
    const int32_t features = childAt(d.driverData, kGenICamPath);
    const auto feature = [&](const char* name) {
        // The features are searched anywhere below the list, since trees differ in how they group
        // them. One that is missing throws and ends the operation before the status is written.
        const int32_t h = features == -1 ? -1 : descendant(features, name);
        if (h == -1)
            throw Failure{FEAT_E_COMPONENT_NOT_FOUND,
                          format("Device %s has no feature '%s'", d.spec.serial.c_str(), name)};
        return h;
    };
    const std::string operation = readText(feature("FileOperationSelector"));
    const std::string name = readText(feature("FileSelector"));
    const char* serial = d.spec.serial.c_str();
    std::string status = kSuccess;
    int64_t result = 0;
    if (operation == "Open") {
        const std::string mode = readText(feature("FileOpenMode"));
        status = spec.openStatus;
        // Opening for writing empties the file, so what follows starts from nothing. A refused
        // open and other modes leave the content as it is.
        if (status == kSuccess && mode == "Write")
            d.files[name].clear();
        state().log.push_back(
            format("devicesim %s open %s %s -> %s", serial, name.c_str(), mode.c_str(), status.c_str()));
    } else if (operation == "Close") {
        // The firmware file alone can trigger this, and just once per device. The flag is saved
        // with the state, so with a persistent scenario it does not repeat in the next process
        // either.
        if (spec.vanishDuring == operation && name == kFirmwareFile && !d.vanishedDuring)
            return vanishDuring(d, operation);
        status = spec.closeStatus;
        state().log.push_back(format("devicesim %s close %s -> %s", serial, name.c_str(), status.c_str()));
        if (spec.programOnClose && status == kSuccess && name == kFirmwareFile)
            program(d, d.files[name]);
    } else if (operation == "Delete") {
        state().log.push_back(format("devicesim %s erase %s -> %d", serial, name.c_str(), spec.eraseResult));
        // A scripted failure returns at once: the file keeps its content, and the status and
        // result features keep what an earlier operation left in them.
        if (spec.eraseResult != 0)
            return spec.eraseResult;
        d.files[name].clear();
    } else if (operation == "KzFlashWrite") {
        if (spec.vanishDuring == operation && !d.vanishedDuring)
            return vanishDuring(d, operation);
        // How long the host waits for the write, as its driver settings stand while it runs.
        const int32_t system = child(d.driverData, "System");
        const int32_t interval = system == -1 ? -1 : child(system, "MethodPollingInterval_ms");
        const int32_t retries = system == -1 ? -1 : child(system, "MethodPollingMaxRetryCount");
        if (interval != -1 && retries != -1)
            state().log.push_back(format("devicesim %s polling interval %lld retries %lld", serial,
                                         static_cast<long long>(readInt(interval)),
                                         static_cast<long long>(readInt(retries))));
        state().log.push_back(
            format("devicesim %s flash-write %s -> %d", serial, name.c_str(), spec.flashWriteResult));
        if (spec.flashWriteResult != 0)
            return spec.flashWriteResult;
        program(d, d.files[kFirmwareFile]);
    } else if (operation == "Write") {
        const int64_t k = ++d.fileWrites;
        if (spec.vanishAt == k) {
            state().log.push_back(
                format("devicesim %s vanishes at write %lld", serial, static_cast<long long>(k)));
            d.pulled = true;
            // The features went with the driver tree, so the function returns here and does not
            // reach the writes at its end.
            vanish(d);
            return 0;
        }
        const int64_t offset = readInt(feature("FileAccessOffset"));
        const int64_t length = readInt(feature("FileAccessLength"));
        const std::string bytes = readBinary(feature("FileAccessBuffer"));
        // The amount taken is the smaller of the stated length and the bytes in the buffer, and
        // not below 0: length 100 with 80 bytes gives 80, length -1 gives 0.
        result = std::max<int64_t>(0, std::min<int64_t>(length, static_cast<int64_t>(bytes.size())));
        if (offset < 0 || (spec.maxOffset >= 0 && offset > spec.maxOffset)) {
            result = 0;
            status = "Failure";
        }
        // The scripted short result replaces the computed one and may be any number, even more
        // than was sent. What is stored is therefore limited again to the bytes at hand.
        if (spec.shortAt == k)
            result = spec.shortResult;
        if (spec.statusAt == k)
            status = spec.status;
        const int64_t stored = std::min<int64_t>(result, static_cast<int64_t>(bytes.size()));
        if (stored > 0) {
            std::string& file = d.files[name];
            // A write beyond the end fills the gap with zeros. For a file of 10 bytes, offset 16
            // and 4 bytes to store, the size becomes 20 and the positions 10 to 15 are zero.
            if (file.size() < static_cast<size_t>(offset + stored))
                file.resize(static_cast<size_t>(offset + stored), '\0');
            file.replace(static_cast<size_t>(offset), static_cast<size_t>(stored), bytes, 0,
                         static_cast<size_t>(stored));
        }
        state().log.push_back(format("devicesim %s write %s offset %lld length %lld received %zu -> %lld %s",
                                     serial, name.c_str(), static_cast<long long>(offset),
                                     static_cast<long long>(length), bytes.size(),
                                     static_cast<long long>(result), status.c_str()));
    } else if (operation == "Read") {
        const int64_t offset = readInt(feature("FileAccessOffset"));
        const int64_t length = readInt(feature("FileAccessLength"));
        const std::string& file = d.files[name];
        const int64_t available =
            offset < 0 ? 0 : std::max<int64_t>(0, static_cast<int64_t>(file.size()) - offset);
        // The smallest of three limits decides. A file of 1000 bytes read at offset 900 with
        // length 512 and capacity 256 has 100 bytes available, so 100 are returned. At or behind
        // the end the result is 0 and the buffer is emptied, which tells the client that it is
        // done.
        result = std::min({length, spec.capacity, available});
        writeBinary(feature("FileAccessBuffer"),
                    result > 0 ? file.substr(static_cast<size_t>(offset), static_cast<size_t>(result)) : "");
    } else {
        status = "Failure";
    }
    writeText(feature("FileOperationStatus"), status);
    writeInt(feature("FileOperationResult"), result);
    return 0;
}

// The device's hash of the firmware it runs, as "kzDeviceFirmwareHashAlgorithm" selects it.
int32_t hashCallback(int32_t method, int32_t, FeatInfoRecord*, FeatCallContext*, FeatInfoRecord*) {
    std::lock_guard guard(gLock);
    for (auto& d : state().devices) {
        if (d->hashMethod != method || d->driverData == -1)
            continue;
        try {
            const int32_t control = childAt(d->driverData, std::string(kGenICamPath) + "/DeviceControl");
            const int32_t algorithm = control == -1 ? -1 : child(control, "kzDeviceFirmwareHashAlgorithm");
            const int32_t code = control == -1 ? -1 : child(control, "kzDeviceFirmwareHashCode");
            if (algorithm == -1 || code == -1)
                return failWith({FEAT_E_COMPONENT_NOT_FOUND, "No hash features"});
            const std::string kind = readText(algorithm);
            // The scripted refusal comes after the algorithm was read, so that the log can name
            // it. The hash feature then keeps its earlier content.
            if (const int32_t refused = d->spec.fileAccess->hashResult; refused != 0) {
                state().log.push_back(
                    format("devicesim %s hash %s -> %d", d->spec.serial.c_str(), kind.c_str(), refused));
                return failWith(
                    {refused, format("Device %s cannot hash its firmware", d->spec.serial.c_str())});
            }
            const std::string& image = d->runningImage;
            std::string hash;
            if (kind == "kzSHA1") {
                hash.resize(SHA_DIGEST_LENGTH);
                unsigned int length = 0;
                EVP_Digest(image.data(), image.size(), reinterpret_cast<unsigned char*>(hash.data()), &length,
                           EVP_sha1(), nullptr);
            } else if (kind == "kzCRC32b") {
                const uint32_t crc = crc32(image);
                // The checksum is stored with its highest byte first: 0x12345678 becomes the bytes
                // 12 34 56 78. SHA-1 gives 20 bytes, the size that attachFileAccess allows for
                // this feature.
                for (int shift = 24; shift >= 0; shift -= 8)
                    hash += static_cast<char>((crc >> shift) & 0xFF);
            } else {
                return failWith({DEVHUB_NOT_SUPPORTED, "Unknown hash algorithm " + kind});
            }
            writeBinary(code, hash);
            state().log.push_back(format("devicesim %s hash %s", d->spec.serial.c_str(), kind.c_str()));
            return 0;
        } catch (const Failure& f) {
            return failWith(f);
        }
    }
    return FEAT_E_METHOD_PTR_INVALID;
}

int32_t fileOperationCallback(int32_t method, int32_t, FeatInfoRecord*, FeatCallContext*, FeatInfoRecord*) {
    std::lock_guard guard(gLock);
    for (auto& d : state().devices) {
        if (d->fileOperation != method || d->driverData == -1)
            continue;
        try {
            return runFileOperation(*d);
        } catch (const Failure& f) {
            return failWith(f);
        }
    }
    // A call that waited for the lock while its device vanished.
    return FEAT_E_METHOD_PTR_INVALID;
}

// Fits the freshly imported driver tree to the scenario's file access: buffer size, highest
// offset, extra operations and the methods. It runs once per open, because a close deletes the
// tree with all of this.
void attachFileAccess(Device& d) {
    const FileAccessSpec& spec = *d.spec.fileAccess;
    const int32_t features = childAt(d.driverData, kGenICamPath);
    int32_t owner = -1;
    // `owner` receives the list in which the buffer was found. The execute method is registered
    // there, beside the features it works on, wherever the tree keeps them.
    const int32_t buffer = features == -1 ? -1 : descendant(features, "FileAccessBuffer", &owner);
    const int32_t offset = features == -1 ? -1 : descendant(features, "FileAccessOffset");
    if (buffer == -1 || offset == -1)
        throw Failure{FEAT_E_INVALID_FILE_CONTENT,
                      format("%s (line 0: no FileAccessBuffer and FileAccessOffset in '%s')",
                             resolve(d.spec.driverFile).c_str(), kGenICamPath)};
    const FeatInfoRecord capacity{FEAT_REC_INT64, 0, spec.capacity};
    check(FeatSetInfo(buffer, FEAT_ATTR_MAX_BINARY_SIZE, &capacity, 1, FEAT_ACCESS_OWNER), "capacity");
    if (spec.maxOffset >= 0) {
        int64_t slot = spec.maxOffset;
        FeatValueRecord v{valueType(offset), 0, 1, &slot};
        check(FeatWriteValues(offset, &v, FEAT_INDEX_MAX, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_OWNER),
              "maximum offset");
    }
    if (const int32_t selector = descendant(features, "FileOperationSelector"); selector != -1) {
        int64_t value = kFirstExtraOperation;
        // The scenario's extra operations get the values 100, 101 and so on, in the order given.
        // runFileOperation compares the text and not the number, so the numbers just have to
        // differ from those in the tree's own dictionary.
        for (const std::string& name : spec.operations) {
            FeatValueRecord v{valueType(selector), 0, 1, &value};
            FeatAddDictEntry(selector, name.c_str(), &v, FEAT_ACCESS_OWNER);
            ++value;
        }
    }
    const std::vector<std::string>& omitted = d.spec.driverOmitted;
    // Leaving the method out ends the setup here, so such a device gets no hash method either,
    // even when the scenario asks for one. The limits set above stay in force.
    if (std::find(omitted.begin(), omitted.end(), kFileOperationMethod) != omitted.end())
        return;
    int32_t slot = FEAT_POS_APPEND;
    check(FeatRegisterMethod(listNumber(owner), kFileOperationMethod, fileOperationCallback, nullptr, 0,
                             FEAT_FLAG_READ, &slot, FEAT_ACCESS_OWNER),
          kFileOperationMethod);
    d.fileOperation = slot;
    if (spec.hashCode) {
        const int32_t control = childAt(d.driverData, std::string(kGenICamPath) + "/DeviceControl");
        const int32_t code = control == -1 ? -1 : child(control, "kzDeviceFirmwareHashCode");
        if (code == -1)
            throw Failure{FEAT_E_INVALID_FILE_CONTENT,
                          format("%s (line 0: no DeviceControl/kzDeviceFirmwareHashCode)",
                                 resolve(d.spec.driverFile).c_str())};
        const FeatInfoRecord size{FEAT_REC_INT64, 0, SHA_DIGEST_LENGTH};
        check(FeatSetInfo(code, FEAT_ATTR_MAX_BINARY_SIZE, &size, 1, FEAT_ACCESS_OWNER), "hash size");
        int32_t hashSlot = FEAT_POS_APPEND;
        check(FeatRegisterMethod(listNumber(control), "kzCalculateHashCode@i", hashCallback, nullptr, 0,
                                 FEAT_FLAG_READ, &hashSlot, FEAT_ACCESS_OWNER),
              "kzCalculateHashCode@i");
        d.hashMethod = hashSlot;
    }
}

// The device takes a new interface layout only while no one has it open, as the device manager's devices do.
void setInterfaceLayoutWritable(const Device& d, bool writable) {
    // Called with false after an open and with true after a close. A device whose entry has no
    // such property is left alone.
    if (const int32_t h = child(d.entry, "InterfaceLayout"); h != -1) {
        // The first record holds the new state of the bits and the second one the bits to be
        // changed, so the other flags of the property stay as they are.
        const FeatInfoRecord flags[] = {{FEAT_REC_INT64, 0, writable ? FEAT_FLAG_WRITE : 0},
                                        {FEAT_REC_INT64, 0, FEAT_FLAG_WRITE}};
        FeatSetInfo(h, FEAT_ATTR_FLAGS, flags, 2, FEAT_ACCESS_OWNER);
    }
}

// Steps build on one another: the tree is imported, omitted components go, the device's own state
// is written in, and the methods come last, since registering needs the lists they belong to. Each
// open makes a new tree from the file, which is why everything that has to last is kept in Device.
void buildDriver(Device& d) {
    if (d.spec.driverFile.empty())
        throw Failure{DEVHUB_INTERNAL_ERROR, format("Device %s has no driver tree", d.spec.serial.c_str())};
    check(
        FeatCreateList(&d.driverHolder, (d.spec.serial + "-driver").c_str(), 0, kListKind, FEAT_ACCESS_OWNER),
        "driver holder");
    try {
        d.driverData = importFile(d.driverHolder, d.spec.driverFile);
    } catch (...) {
        // The import left driverData without a tree, so this call has just the holder to remove.
        deleteDriverTree(d);
        throw;
    }
    for (const std::string& name : d.spec.driverOmitted) {
        if (const int32_t h = descendant(d.driverData, name); h != -1)
            FeatReleaseComponent(h, FEAT_ACCESS_OWNER);
    }
    // The user sets survive a close in the text kept by the device, since the file gives the
    // factory values each time.
    applyUserSetText(d.driverData, d.userSets);
    if (d.damaged) {
        if (const int32_t source = descendant(d.driverData, "kzDeviceFirmwareSource"); source != -1)
            writeInt(source, kFallbackSection);
    }
    for (const std::string& name : d.spec.driverReadOnly) {
        // Taken after the writes above, and a name that is not in the tree is skipped. The
        // components stay readable and lose just the write flag.
        if (const int32_t h = descendant(d.driverData, name); h != -1) {
            const FeatInfoRecord clear[] = {{FEAT_REC_INT64, 0, 0}, {FEAT_REC_INT64, 0, FEAT_FLAG_WRITE}};
            FeatSetInfo(h, FEAT_ATTR_FLAGS, clear, 2, FEAT_ACCESS_OWNER);
        }
    }
    try {
        for (const ScriptedMethod& m : d.spec.methods) {
            if (!m.entry)
                d.methods.push_back(registerMethod(&d, d.driverData, m, d.spec.driverFile));
        }
        if (d.spec.settings) {
            for (const char* path : {kSaveSettingsPath, kLoadSettingsPath})
                d.methods.push_back(
                    registerMethod(&d, d.driverData, plainMethod(path, false), d.spec.driverFile));
        }
        if (d.spec.fileAccess)
            attachFileAccess(d);
    } catch (...) {
        // The handles of the deleted tree are all taken back, so the device counts as closed again
        // and a later DriverInit can start afresh.
        deleteDriverTree(d);
        d.driverData = -1;
        d.methods.clear();
        d.fileOperation = -1;
        d.hashMethod = -1;
        d.hashMethod = -1;
        throw;
    }
}

// Reads and checks the whole scenario before the first device shows up in the host list. Any error
// is a Failure, after which DriverEnum resets the state, so a scenario is loaded completely or not
// at all.
void loadScenario(State& s, const char* path) {
    const std::string file = path;
    std::string data;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Type and size are taken from the opened descriptor and not from the path, so they belong to
    // the very file that is read below. The limit is checked before memory is reserved.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxScenarioBytes) {
        const std::string why = fd < 0 ? std::strerror(errno) : "not a regular file of at most 1 MiB";
        if (fd >= 0)
            ::close(fd);
        throw Failure{FEAT_E_INVALID_FILE_CONTENT, file + " (line 0: cannot be read: " + why + ")"};
    }
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // read may return less than asked for, so it is repeated until the size is reached. If it ends
    // early the text is shortened to what came, and the parser decides whether that is a scenario.
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    data.resize(done);
    Scenario scenario;
    std::string error;
    if (!parseScenario(data.data(), data.size(), scenario, error))
        throw Failure{FEAT_E_INVALID_FILE_CONTENT, file + " (" + error + ")"};
    const size_t slash = file.rfind('/');
    // Without a '/' the folder is ".". For a file directly below the root it is empty, and resolve
    // then still gives a correct path, "/" followed by the name.
    s.folder = slash == std::string::npos ? "." : file.substr(0, slash);
    s.consumer = std::move(scenario.consumer);
    s.rescanDelayMs = scenario.rescanDelayMs;
    s.persistent = scenario.persistent;
    for (DeviceSpec& spec : scenario.devices) {
        auto d = std::make_unique<Device>();
        d->spec = std::move(spec);
        // The scenario's image is read first and the saved state second, so an image that an
        // earlier process left the device running replaces the scenario's one.
        if (!d->spec.runningImageFile.empty() &&
            !readWholeFile(resolve(d->spec.runningImageFile), d->runningImage))
            throw Failure{FEAT_E_INVALID_FILE_CONTENT,
                          format("%s (cannot read the running image of device '%s')",
                                 resolve(d->spec.runningImageFile).c_str(), d->spec.serial.c_str())};
        if (s.persistent)
            restoreState(*d);
        s.devices.push_back(std::move(d));
    }
}

Device* deviceOf(int32_t entry) {
    for (auto& d : state().devices)
        if (d->entry == entry && entry != -1)
            return d.get();
    return nullptr;
}

// Deletes the lists that belong to the plug-in, the consumer tree and the open driver trees, and
// then drops the state. The device entries are left in the host list. The bindings are destroyed
// by the assignment, after which waiting calls find them missing.
void reset(State& s) {
    FeatInfoRecord valid{};
    // The host may have deleted its parent list and the consumer tree with it, so the entry is
    // asked whether it is still valid before it is used.
    if (s.consumerEntry != -1 &&
        FeatGetInfo(s.consumerEntry, FEAT_ATTR_VALID, nullptr, 0, &valid, 1, FEAT_ACCESS_OWNER) == 0 &&
        valid.value)
        deleteEntryList(s.consumerEntry);
    for (auto& d : s.devices) {
        if (d->driverData != -1 && d->present)
            deleteDriverTree(*d);
    }
    s = State{};
}

// Fixed order: the devices that have appeared, then flash and DMA buffers, the devices' files, the
// consumer tree and finally the log in the order of events. A property that is missing shows as
// "-", one that cannot be read as "?".
std::string dumpLines() {
    std::string out;
    for (const auto& d : state().devices) {
        if (d->entry == -1)
            continue;
        const int32_t family = child(d->entry, "Family");
        const int32_t st = child(d->entry, "State");
        const int32_t id = child(d->entry, "DeviceID");
        const int32_t fw = child(d->entry, "FirmwareVersion");
        out += format("devicesim %s family %s State %s DeviceID %s FirmwareVersion %s %s\n",
                      d->spec.serial.c_str(), family == -1 ? "-" : readText(family).c_str(),
                      st == -1 ? "-" : readText(st).c_str(), id == -1 ? "-" : readText(id).c_str(),
                      fw == -1 ? "-" : readText(fw).c_str(), d->driverData != -1 ? "open" : "closed");
    }
    for (const auto& d : state().devices) {
        // The flash's bytes are in its file under the simulation root.
        if (d->flash)
            out += format("devicesim %s flash size %zu status-reads %lld\n", d->spec.serial.c_str(),
                          d->flash->capacity(), static_cast<long long>(d->flash->statusReads));
        if (d->spec.dmaBuffer)
            out += format("devicesim %s dma size %lld pending %s\n", d->spec.serial.c_str(),
                          static_cast<long long>(d->dmaSize),
                          d->dmaPending ? std::to_string(*d->dmaPending).c_str() : "-");
    }
    for (const auto& d : state().devices) {
        for (const auto& [name, bytes] : d->files)
            out += format("devicesim %s file %s size %zu crc %08x\n", d->spec.serial.c_str(), name.c_str(),
                          bytes.size(), crc32(bytes));
    }
    if (state().consumerEntry != -1) {
        out += dumpSelectors(state());
        dumpConsumer(state(), state().consumerEntry, "", out);
    }
    for (const std::string& line : state().log)
        out += line + "\n";
    return out;
}

}  // namespace
}  // namespace devicesim

using namespace devicesim;

DEVICESIM_EXPORT int32_t DriverEnum(int32_t hostList) {
    std::lock_guard guard(gLock);
    State& s = state();
    try {
        if (!s.loaded) {
            // secure_getenv answers null in a process running with raised privileges, which then
            // gets no simulated devices.
            const char* path = secure_getenv(kScenarioVariable);
            if (!path || !*path)
                return 0;
            s.hostList = hostList;
            // Set before the loading starts; if that fails, reset puts it back to false together
            // with everything else, and the next call tries the scenario again.
            s.loaded = true;
            loadScenario(s, path);
            publishConsumer(s);
        } else {
            ++s.enumerations;
            // A slow bus: long enough for a progress dialog to be seen.
            if (s.rescanDelayMs > 0)
                ::usleep(static_cast<useconds_t>(s.rescanDelayMs * 1000));
        }
        int32_t count = 0;
        for (auto& d : s.devices) {
            // The return is settled before presentAt is asked, which answers false for a pulled
            // device. Being released does not make the device present by itself: the scenario's
            // own times still apply.
            if (d->pulled && d->backAt != 0 && s.enumerations >= d->backAt) {
                d->pulled = false;
                d->backAt = 0;
            }
            // Models the system start after which a written buffer size counts. A size written
            // later than restartAt is taken over at the next list update, since the condition
            // stays true from then on.
            if (d->dmaPending && d->spec.dmaBuffer->restartAt != 0 &&
                s.enumerations >= d->spec.dmaBuffer->restartAt) {
                d->dmaSize = *d->dmaPending;
                d->dmaPending.reset();
            }
            // The scenario and the consumer tree must both allow the device. Switching off its
            // interface in the tree makes it vanish at the next update, and switching it on again
            // brings it back.
            const bool now = presentAt(*d, s.enumerations) && enumeratedByTree(s, *d);
            if (now)
                appear(*d);
            else if (d->present)
                vanish(*d);
            // Counts the entries made so far, present or not, because an absent device keeps its
            // entry in the host list.
            count += d->entry != -1;
        }
        return count;
    } catch (const Failure& f) {
        reset(s);
        return failWith(f);
    }
}

// The checks go from the handle to the presence to the scripted refusal, and the tree is built
// only after all three. Every refusal leaves a text that the host can show.
DEVICESIM_EXPORT int32_t DriverInit(int32_t deviceList, int32_t* driverData) {
    std::lock_guard guard(gLock);
    if (!driverData)
        return DEVHUB_MISSING_ARGUMENT;
    Device* d = deviceOf(deviceList);
    if (!d)
        return failWith({DEVHUB_DEVICE_NOT_FOUND, "The handle is no device of devicesim"});
    if (!d->present)
        return failWith(
            {DEVHUB_DEVICE_NOT_FOUND, format("Device %s is not present", d->spec.serial.c_str())});
    if (d->spec.open && d->spec.open->result != 0)
        return failWith({d->spec.open->result, d->spec.open->text});
    try {
        // A device whose driver is still registered is given the same handle again instead of a
        // second tree.
        if (d->driverData == -1)
            buildDriver(*d);
    } catch (const Failure& f) {
        return failWith(f);
    }
    setInterfaceLayoutWritable(*d, false);
    *driverData = d->driverData;
    return 0;
}

DEVICESIM_EXPORT int32_t DriverClose(int32_t driverData) {
    std::lock_guard guard(gLock);
    for (auto& d : state().devices) {
        if (d->driverData == driverData && driverData != -1) {
            // A vanished device's tree is gone already.
            if (d->present) {
                // The order is binding: the user sets are read from the tree, the tree is deleted,
                // and the state with those user sets is saved. The bindings go after the tree
                // whose methods point to them.
                keepUserSets(*d);
                deleteDriverTree(*d);
            }
            saveState(*d);
            d->driverData = -1;
            d->methods.clear();
            d->fileOperation = -1;
            d->hashMethod = -1;
            setInterfaceLayoutWritable(*d, true);
        }
    }
    // An unknown handle is not an error; the call then changes nothing.
    return 0;
}

DEVICESIM_EXPORT int32_t DriverEnumClose(void) {
    std::lock_guard guard(gLock);
    reset(state());
    return 0;
}

// Serves the state dump alone. *size is the capacity on entry and the bytes needed or written on
// return, the zero included, so a first call with a null buffer tells how much to reserve.
DEVICESIM_EXPORT int32_t DriverGetParam(int32_t param, int32_t, void* buffer, void* size, void*, void*) {
    std::lock_guard guard(gLock);
    if (param != DEVHUB_PARAM_DUMP_STATE)
        return DEVHUB_PLUGIN_PARAM_NOT_SUPPORTED;
    if (!size)
        return DEVHUB_PLUGIN_MISSING_PARAMETER;
    const std::string text = dumpLines();
    size_t& capacity = *static_cast<size_t*>(size);
    if (!buffer || capacity < text.size() + 1) {
        capacity = text.size() + 1;
        return DEVHUB_INPUT_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    capacity = text.size() + 1;
    return 0;
}

DEVICESIM_EXPORT int32_t DriverSetParam(int32_t param, int32_t device, const void* value, void*) {
    std::lock_guard guard(gLock);
    if (!value)
        return DEVHUB_PLUGIN_MISSING_PARAMETER;
    if (param == DEVHUB_PARAM_LIBRARY_LISTS) {
        // The list is only remembered here. publishConsumer uses it while the scenario is loaded,
        // so it has to arrive before that DriverEnum; a later one does not move the consumer tree.
        state().libraryParent = *static_cast<const int32_t*>(value);
        return 0;
    }
    Device* d = deviceOf(device);
    if (!d || (param != DEVHUB_PARAM_SET_DEVICE_ID && param != DEVHUB_PARAM_UPDATE_FIRMWARE))
        return DEVHUB_PLUGIN_PARAM_NOT_SUPPORTED;
    try {
        const int32_t hwResult = child(d->entry, "HWUpdateResult");
        if (param == DEVHUB_PARAM_SET_DEVICE_ID) {
            const int32_t id = *static_cast<const int32_t*>(value);
            // A device without this part in the scenario answers that the parameter is not
            // supported, as a plug-in without the feature does. That answer changes nothing and
            // leaves no log line.
            if (!d->spec.setID)
                return DEVHUB_PLUGIN_PARAM_NOT_SUPPORTED;
            const ScriptedResult& r = *d->spec.setID;
            state().log.push_back(
                format("devicesim %s setID %d -> %d", d->spec.serial.c_str(), id, r.result));
            // A scripted refusal reaches the client in two ways, as the returned code with its
            // text and in "HWUpdateResult", and "DeviceID" keeps the old value.
            if (r.result != 0) {
                if (hwResult != -1)
                    writeInt(hwResult, kSetIDFailed);
                return failWith({r.result, r.text});
            }
            const int32_t h = child(d->entry, "DeviceID");
            if (h != -1)
                writeInt(h, id);
            if (hwResult != -1)
                writeInt(hwResult, kSetIDDone);
            return 0;
        }
        if (!d->spec.firmwareUpdate)
            return DEVHUB_PLUGIN_PARAM_NOT_SUPPORTED;
        const FirmwareUpdate& u = *d->spec.firmwareUpdate;
        state().log.push_back(
            format("devicesim %s firmwareUpdate -> %d", d->spec.serial.c_str(), u.outcome.result));
        // Written for a failed update as well, so that the entry shows the scenario's result code
        // next to the returned error.
        if (hwResult != -1)
            writeInt(hwResult, u.hwUpdateResult);
        const int32_t fw = child(d->entry, "FirmwareVersion");
        // The version changes on the spot without a reboot, unlike an update through the device's
        // files, which waits in flash for the next one.
        if (u.outcome.result == 0 && !u.firmwareVersion.empty() && fw != -1)
            setFirmwareVersion(*d, fw, u.firmwareVersion);
        // A driver that carries its images writes the newest it offers.
        const int32_t offered = descendant(d->entry, "FirmwareVersionToUpload");
        // Applies when the update succeeded but the scenario names no version. With the offered
        // values 5, 12 and 9 the device then reports 12, as the number and as its text.
        if (u.outcome.result == 0 && u.firmwareVersion.empty() && u.hwUpdateResult == kHWUpdateSucceeded &&
            offered != -1 && fw != -1) {
            if (const std::optional<int64_t> top = topDictValue(offered))
                setFirmwareVersion(*d, fw, std::to_string(*top), static_cast<int32_t>(*top));
        }
        return u.outcome.result == 0 ? 0 : failWith({u.outcome.result, u.outcome.text});
    } catch (const Failure& f) {
        return failWith(f);
    }
}
