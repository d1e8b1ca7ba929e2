/*
 * Owns the process's single system module and keeps its register block, its ignore data and the
 * ignore file in step. The constructor reads the file, lets the enumerators configure the
 * registers and fills in the identity texts. UpdateInterfaceList gathers the enumerators'
 * interfaces into one flat list whose index is the interface selector. A register write then
 * arrives in OnRegisterWrite, which moves changes from the registers to the ignore data and the
 * file, and RefreshRegisters writes the resulting state back.
 */
#include "producer_pcie/SystemModule.h"

#include <climits>
#include <fstream>
#include <sstream>

#include "foundation/Directories.h"
#include "foundation/Library.h"
#include "foundation/StringHelpers.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/LiveObjects.h"
#include "producer_pcie/PathHelpers.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {

constexpr char systemModuleClass[] = "SystemModule";
constexpr const char* tlIDText = "{1206042c-86c3-11e9-83c9-83c961567ca1}";
constexpr const char* tlDisplayNameText = "HOLVENT GenTL Producer";
constexpr const char* ignoreFlag = "I";
constexpr const char* unignoreFlag = "U";
constexpr int32_t typeNumberCustom = 1;

// Sole owner of the module; the other functions hand out plain pointers that die with
// deleteSystemModule.
std::unique_ptr<SystemModule>& systemHolder() {
    static std::unique_ptr<SystemModule> module;
    return module;
}

// Flag values kept outside the module, so they can be set before it exists. The constructor copies
// them, and later changes here do not reach a module that is already built.
struct RecordedFlags {
    bool legacyMode = false;
    bool productionFeaturesUnlocked = false;
};

RecordedFlags& recordedFlags() {
    static RecordedFlags flags;
    return flags;
}

// Each line starts with '#', so parseIgnoredInterfacesText skips this header when the written file
// is read back.
const char* const ignoreFileHeader[] = {
    "# This file can be used to configure the streamgate.PCIe.cti file to:",
    "#",
    "# 1. Ignore all interfaces of a specific type (by using CSI, PCI, GEV or U3V and the ignore flag 'I')",
    "# 2. Ignore specific interfaces (by using the interfaceID of the interfaces and the ignore flag 'I')",
    "# 3. Unignore specific interfaces even though their type is ignored (by using the interface ID of the "
    "interfaces and the unignore flag 'U')",
    "#",
    "# By default i.e. when this file has no valid entries, nothing is ignored.",
    "#",
    "# Syntax: [interface ID or type]=[I or U] (without the brackets, e.g. AA:BB:CC:DD:EE:FF_{UUID}=I) or "
    "kzPCIe_Interface=U or kzCSI_Interface=U",
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string withoutTrailingBlanks(std::string text) {
    while (!text.empty() && isBlank(text.back())) {
        text.pop_back();
    }
    return text;
}

// 0 when the key is absent, 1 for the ignore flag, 2 for any other value.
uint32_t stateOfEntry(const IgnoreMap& data, const std::string& key) {
    const auto found = data.find(key);
    if (found == data.end()) {
        return InterfaceModule::ignoreStateNone;
    }
    return found->second == ignoreFlag ? InterfaceModule::ignoreStateIgnore
                                       : InterfaceModule::ignoreStateUnignore;
}

}  // namespace

// Adds the valid "key=value" lines of the text to data and collects the others, without their
// leading blanks and CR, in invalidLines. The value is not checked against the two flags here.
void parseIgnoredInterfacesText(const std::string& text, IgnoreMap& data,
                                std::vector<std::string>& invalidLines) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without a newline ends at the end of the text; start then becomes size +
            // 1 and the loop stops.
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Accepts files with CR LF line ends; the CR would otherwise become part of the value and
        // "I" would no longer match.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        size_t first = 0;
        while (first < line.size() && isBlank(line[first])) {
            ++first;
        }
        line.erase(0, first);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> pieces;
        // A key before the first '=' is required: splitting drops empty pieces, so "=A=B" would read as A=B.
        // A value of blanks alone is refused too: it would be written back as "key=", which reads as invalid.
        if (line[0] != '=' && splitString(line, "=", pieces) == 2) {
            std::string key = withoutTrailingBlanks(pieces[0]);
            std::string value = withoutTrailingBlanks(pieces[1]);
            if (!value.empty()) {
                // emplace leaves an existing key alone, so the first entry wins: "PCI=I" followed
                // by "PCI=U" stays ignored.
                data.emplace(std::move(key), std::move(value));
                continue;
            }
        }
        // Also reached by "A=", which splits into one piece, and by "A=B=C", which splits into
        // three.
        invalidLines.push_back(line);
    }
}

SystemModule* currentSystemModule() {
    return systemHolder().get();
}

SystemModule* CreateSystemModule(InterfaceEnumeratorList enumerators) {
    if (systemHolder()) {
        throw ETLResourceAlreadyInUse("The System Module can only be created once!");
    }
    // The holder is assigned after the constructor has finished, so currentSystemModule() is still
    // null while it runs, and a constructor that throws leaves no module behind.
    systemHolder() = std::make_unique<SystemModule>(std::move(enumerators));
    return systemHolder().get();
}

void deleteSystemModule() {
    std::unique_ptr<SystemModule>& holder = systemHolder();
    if (holder) {
        // Waits until the present holders of the module's guard have left before the module is
        // destroyed. A caller that holds the guard itself would block here for good.
        holder->moduleLock().lockExclusive();
        holder.reset();
    }
    // Runs without a module too, so the open state is cleared in either case.
    setSystemOpen(false);
}

// Remembers a flag for the next module to be created; other commands are ignored without an error,
// unlike in SystemModule::SetParam.
void recordProducerFlag(int32_t cmd, bool value) {
    if (cmd == TL_INFO_LEGACY_MODE) {
        recordedFlags().legacyMode = value;
    } else if (cmd == TL_INFO_PRODUCTION_FEATURES_UNLOCKED) {
        recordedFlags().productionFeaturesUnlocked = value;
    }
}

void clearRecordedProducerFlags() {
    recordedFlags() = RecordedFlags{};
}

std::string SystemModule::ignoredInterfacesFilePath() {
    char directory[PATH_MAX];
    // The result is used as a path when the length is positive and no larger than the buffer;
    // otherwise the buffer's content is not looked at.
    const int length = getLogDirectory(directory, sizeof directory);
    const std::string logDirectory =
        length > 0 && static_cast<size_t>(length) <= sizeof directory ? directory : "";
    return logDirectory + "/" + ignoredInterfacesFileName;
}

SystemModule::SystemModule(InterfaceEnumeratorList enumerators)
    : TransportLayerLibInternalPort(portTypeSystem, nullptr, PortKind::system),
      registers_(systemreg::readWriteSize, systemreg::readOnlySize, systemreg::implementedSize),
      enumerators_(std::move(enumerators)),
      legacyMode_(recordedFlags().legacyMode),
      productionFeaturesUnlocked_(recordedFlags().productionFeaturesUnlocked) {
    liveObjectCreated(systemModuleClass);

    std::string path;
    std::string version;
    std::vector<std::string> directories;
    GetGenTLPathList(directories);
    // Takes the first directory of the GenTL path list from which the producer file loads; its
    // path and version end up in the registers below.
    for (const std::string& directory : directories) {
        const std::string candidate = makePath(directory, producerFileName);
        CLibrary library(candidate, false);
        if (library.isLoaded()) {
            path = candidate;
            library.versionString(version, ".");
            break;
        }
    }
    // Also tried when a file was found but gave no version. If this load fails, whatever the
    // search found is kept.
    if (path.empty() || version.empty()) {
        // Found by its soname when this very file is what the process has loaded.
        CLibrary library(producerFileName, false);
        if (library.isLoaded()) {
            path = library.path();
            library.versionString(version, ".");
        }
    }

    // Has to come before the enumerators are configured and before the interface state is looked
    // up, since both use ignoreData_.
    FileReadIgnoredInterfacesInfo();
    producerLog().logStandardMessage(
        "%s: Using version %s of this GenICam GenTL Producer that has been built with the official %d.%d.%d "
        "compliant 'GenTL.h' header file.\n",
        "SystemModule::SystemModule", version.c_str(), 1, 6, 0);

    using namespace systemreg;
    registers_.setText(tlVendorName, tlVendorNameSize, makerName);
    registers_.setText(tlVersion, tlVersionSize, version);
    std::string model = "HOLVENT GenTL Producer supporting";
    const size_t n = enumerators_.size();
    // Builds the list of descriptions in the model name. Three enumerators A, B and C give
    // "supporting A, B and C": the first gets a comma, the one at index n - 2 gets " and", the
    // last gets nothing. Two give "A and B".
    for (size_t i = 0; i < n; ++i) {
        model += " " + enumerators_[i]->description();
        if (n >= 2 && i == n - 2) {
            model += " and";
        } else if (i + 1 < n) {
            model += ",";
        }
        enumerators_[i]->ConfigureSystem(registers_, ignoreData_);
    }
    registers_.setText(tlModelName, tlModelNameSize, model);
    registers_.setText(tlID, tlIDSize, tlIDText);
    registers_.setText(tlDisplayName, tlDisplayNameSize, tlDisplayNameText);
    // One enumerator lends its own type to the system, several give 0, and none gives the custom
    // type.
    int32_t type = typeNumberCustom;
    if (n == 1) {
        type = TLTypeIndex(enumerators_[0]->GetTLType());
    } else if (n >= 2) {
        type = 0;
    }
    registers_.setU32(tlType, static_cast<uint32_t>(type));
    registers_.setU32(
        interfaceType,
        static_cast<uint32_t>(n == 0 ? typeNumberCustom : TLTypeIndex(enumerators_[0]->GetTLType())));
    registers_.setText(tlPath, tlPathSize, path);
    registers_.setText(tlFileName, tlFileNameSize, producerFileName);
    registers_.setU32(genTLVersionMajor, 1);
    registers_.setU32(genTLVersionMinor, 6);
    registers_.setU32(sfncVersionMajor, 1);
    registers_.setU32(sfncVersionMinor, 1);
    registers_.setU32(sfncVersionSubMinor, 1);
    // Any other value in this register makes OnRegisterWrite run an interface update, so it has to
    // start out idle.
    registers_.setU32(interfaceUpdateList, commandIdle);
    registers_.setU32(interfaceSelector, 0);
    // Looks up the entry of the interface ID now in the registers, so it follows the
    // ConfigureSystem calls, which get the registers to fill.
    registers_.setU32(deviceUpdateListBehaviour,
                      stateOfEntry(ignoreData_, registers_.text(interfaceID, interfaceTextSize)));
}

SystemModule::~SystemModule() {
    // The interfaces are closed while the registers they are handed still exist.
    for (std::unique_ptr<InterfaceEnumerator>& enumerator : enumerators_) {
        enumerator->CloseInterfaces(registers_);
    }
    // The list holds plain pointers to modules the enumerators own, so it is emptied before the
    // enumerators are destroyed.
    interfaces_.clear();
    enumerators_.clear();
    liveObjectDeleted(systemModuleClass);
}

std::string SystemModule::GetPortID() {
    // Gives the maker name followed by "_TLSystem__Port", with two underscores before "Port".
    return std::string(makerName) + "_" + "TLSystem" + "_" + "_Port";
}

uint8_t* SystemModule::GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                                         uint64_t* offset) {
    return registers_.window(address, writable, size, offset);
}

void SystemModule::GetInfo(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    using namespace systemreg;
    CheckInfoPointers(piType, piSize);
    // The first switch settles the data type and rejects unknown commands; the second copies the
    // value. *piType is therefore already set if the copy throws. A new command needs a case in
    // both.
    switch (cmd) {
        case TL_INFO_ID:
        case TL_INFO_VENDOR:
        case TL_INFO_MODEL:
        case TL_INFO_VERSION:
        case TL_INFO_TLTYPE:
        case TL_INFO_NAME:
        case TL_INFO_PATHNAME:
        case TL_INFO_DISPLAYNAME:
            *piType = INFO_DATATYPE_STRING;
            break;
        case TL_INFO_CHAR_ENCODING:
            *piType = INFO_DATATYPE_INT32;
            break;
        case TL_INFO_GENTL_VER_MAJOR:
        case TL_INFO_GENTL_VER_MINOR:
            *piType = INFO_DATATYPE_UINT32;
            break;
        case TL_INFO_LEGACY_MODE:
        case TL_INFO_PRODUCTION_FEATURES_UNLOCKED:
            *piType = INFO_DATATYPE_BOOL8;
            break;
        default:
            throw ETLInvalidParameter(formatString(
                "Unsupported value for iInfoCmd(%d(%s)) in value type section", cmd, tlInfoCmdName(cmd)));
    }
    switch (cmd) {
        case TL_INFO_ID:
            return CopyOutString(registers_.text(tlID, tlIDSize), pBuffer, piSize);
        case TL_INFO_VENDOR:
            return CopyOutString(registers_.text(tlVendorName, tlVendorNameSize), pBuffer, piSize);
        case TL_INFO_MODEL:
            return CopyOutString(registers_.text(tlModelName, tlModelNameSize), pBuffer, piSize);
        case TL_INFO_VERSION:
            return CopyOutString(registers_.text(tlVersion, tlVersionSize), pBuffer, piSize);
        case TL_INFO_TLTYPE:
            // Comes from GetTLType() and not from the tlType register, which holds a number.
            return CopyOutString(GetTLType(), pBuffer, piSize);
        case TL_INFO_NAME:
            return CopyOutString(registers_.text(tlFileName, tlFileNameSize), pBuffer, piSize);
        case TL_INFO_PATHNAME:
            return CopyOutString(registers_.text(tlPath, tlPathSize), pBuffer, piSize);
        case TL_INFO_DISPLAYNAME:
            return CopyOutString(registers_.text(tlDisplayName, tlDisplayNameSize), pBuffer, piSize);
        case TL_INFO_CHAR_ENCODING:
            return CopyOutInt32(TL_CHAR_ENCODING_ASCII, pBuffer, piSize);
        case TL_INFO_GENTL_VER_MAJOR:
            // The register is unsigned and reported as UINT32; the cast to the signed copy helper
            // keeps the same 32 bits.
            return CopyOutInt32(static_cast<int32_t>(registers_.u32(genTLVersionMajor)), pBuffer, piSize);
        case TL_INFO_GENTL_VER_MINOR:
            return CopyOutInt32(static_cast<int32_t>(registers_.u32(genTLVersionMinor)), pBuffer, piSize);
        case TL_INFO_LEGACY_MODE:
            return CopyOutBool8(legacyMode_, pBuffer, piSize);
        case TL_INFO_PRODUCTION_FEATURES_UNLOCKED:
            return CopyOutBool8(productionFeaturesUnlocked_, pBuffer, piSize);
        default:
            // Reached by a command that has a case in the first switch but none in this one.
            throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in value section",
                                                   cmd, tlInfoCmdName(cmd)));
    }
}

void SystemModule::SetParam(int32_t cmd, INFO_DATATYPE* piType, const void* pBuffer, size_t* piSize) {
    CheckInfoPointers(piType, piSize);
    CheckInfoBuffer(pBuffer);
    // Just the first byte counts, and any non-zero value means true.
    const bool value = *static_cast<const uint8_t*>(pBuffer) != 0;
    if (cmd == TL_INFO_LEGACY_MODE) {
        // Changes this module alone; the recorded flags that a later module starts from stay as
        // they are.
        legacyMode_ = value;
    } else if (cmd == TL_INFO_PRODUCTION_FEATURES_UNLOCKED) {
        productionFeaturesUnlocked_ = value;
    } else {
        throw ETLInvalidParameter(
            formatString("Unsupported value for iInfoCmd(%d(%s))", cmd, tlInfoCmdName(cmd)));
    }
}

bool SystemModule::IsSpecVersionAtLeast(uint32_t major, uint32_t minor) const {
    const uint32_t haveMajor = registers_.u32(systemreg::genTLVersionMajor);
    const uint32_t haveMinor = registers_.u32(systemreg::genTLVersionMinor);
    // The minor number matters only when the major numbers are equal. With 1.6 in the registers,
    // 1.5 and 0.9 give true, 1.7 and 2.0 give false.
    return haveMajor > major || (haveMajor == major && haveMinor >= minor);
}

bool SystemModule::IsIgnored(const std::string& key) const {
    const auto found = ignoreData_.find(key);
    // A missing key and the unignore flag both count as not ignored.
    return found != ignoreData_.end() && found->second == ignoreFlag;
}

// Searches the list of the last UpdateInterfaceList, so it finds nothing before the first update.
// The returned module stays owned by its enumerator.
InterfaceModule* SystemModule::findInterface(const std::string& id) const {
    for (InterfaceModule* module : interfaces_) {
        if (module->GetID() == id) {
            return module;
        }
    }
    return nullptr;
}

bool SystemModule::UpdateInterfaceList() {
    // Emptied first because an enumerator may drop modules during its update, and the old pointers
    // would then dangle.
    interfaces_.clear();
    bool changed = false;
    for (std::unique_ptr<InterfaceEnumerator>& enumerator : enumerators_) {
        // The |= operator does not short-circuit, so each enumerator is updated even after an
        // earlier one has reported a change.
        changed |= enumerator->UpdateInterfaceList(ignoreData_);
        for (const std::unique_ptr<InterfaceModule>& module : enumerator->interfaces()) {
            // Empty slots are skipped, so positions in interfaces_ can differ from those in the
            // enumerator's own list.
            if (module) {
                interfaces_.push_back(module.get());
            }
        }
    }
    for (InterfaceModule* module : interfaces_) {
        module->setParent(this);
    }
    // Needs the complete list: it sets the selector's maximum from it, pulls the selector back
    // into range and returns the update command to idle.
    RefreshRegisters();
    std::string line = "SystemModule::UpdateInterfaceList: Detected interfaces: ";
    for (size_t i = 0; i < interfaces_.size(); ++i) {
        if (i != 0) {
            line += ", ";
        }
        line += "[" + std::to_string(i) + "]" + interfaces_[i]->GetID() +
                "(Type: " + interfaces_[i]->GetInfoString(INTERFACE_INFO_TLTYPE) + ")";
    }
    producerLog().logStandardMessage("%s\n", line.c_str());
    return changed;
}

// Translates the technology selector into the key used in the ignore file. Selectors other than 2,
// 8 and 10 share the one entry "Custom".
std::string SystemModule::selectedTechnologyKey() const {
    switch (registers_.u32(systemreg::technologyToIgnoreSelector)) {
        case 2:
            return "GEV";
        case 10:
            return "PCI";
        case 8:
            return "U3V";
        default:
            return "Custom";
    }
}

// Carries the selected technology's enable register and, when withInterfaceKey is set, the
// selected interface's state over to ignoreData_. It changes the map alone; the caller writes the
// file.
void SystemModule::SyncIgnoreDataFromRegisters(bool withInterfaceKey) {
    using namespace systemreg;
    const std::string typeKey = selectedTechnologyKey();
    const uint32_t selector = registers_.u32(technologyToIgnoreSelector);
    // A selector beyond the eleven enable registers reads as disabled.
    const uint32_t enabled =
        selector < technologyCount ? registers_.u32(technologyToIgnoreEnable + 4 * selector) : 0;
    // Switching a technology off removes its entry instead of storing the unignore flag, which
    // brings back the default of not being ignored.
    if (enabled == 0) {
        ignoreData_.erase(typeKey);
    } else {
        ignoreData_[typeKey] = ignoreFlag;
    }
    if (!withInterfaceKey) {
        return;
    }
    const std::string interfaceKey = registers_.text(interfaceID, interfaceTextSize);
    // 0 removes the entry, 2 stores "U", and 1 or any other value stores "I".
    switch (registers_.u32(deviceUpdateListBehaviour)) {
        case 0:
            ignoreData_.erase(interfaceKey);
            break;
        case 2:
            ignoreData_[interfaceKey] = unignoreFlag;
            break;
        default:
            ignoreData_[interfaceKey] = ignoreFlag;
            break;
    }
}

void SystemModule::RefreshRegisters() {
    using namespace systemreg;
    // Marks the update command as done; left at another value, it would make the next register
    // write start another update.
    registers_.setU32(interfaceUpdateList, commandIdle);
    const uint32_t selector = registers_.u32(technologyToIgnoreSelector);
    const auto typeEntry = ignoreData_.find(selectedTechnologyKey());
    // Without an entry the enable register keeps its value. Each register is 4 bytes wide, so
    // selector 10, the last of the eleven, is found 40 bytes after the first.
    if (typeEntry != ignoreData_.end() && selector < technologyCount) {
        registers_.setU32(technologyToIgnoreEnable + 4 * selector, typeEntry->second == ignoreFlag ? 1 : 0);
    }
    // An empty list gives 0; size() - 1 would wrap around to a huge number.
    const uint32_t maximum = interfaces_.empty() ? 0 : static_cast<uint32_t>(interfaces_.size() - 1);
    registers_.setU32(interfaceSelectorMax, maximum);
    // Keeps the selector a valid index after the list has shrunk: with two interfaces a selector
    // of 5 becomes 1.
    if (registers_.u32(interfaceSelector) > maximum) {
        registers_.setU32(interfaceSelector, maximum);
    }
    // With nothing selected, the interface registers below keep what they last held.
    if (interfaces_.empty()) {
        return;
    }
    // The clamp above and the check for an empty list keep this index in range.
    InterfaceModule* selected = interfaces_[registers_.u32(interfaceSelector)];
    registers_.setText(interfaceID, interfaceTextSize, selected->GetInfoString(INTERFACE_INFO_ID));
    registers_.setText(interfaceDisplayName, interfaceTextSize,
                       selected->GetInfoString(INTERFACE_INFO_DISPLAYNAME));
    registers_.setU32(interfaceType,
                      static_cast<uint32_t>(TLTypeIndex(selected->GetInfoString(INTERFACE_INFO_TLTYPE))));
    selected->FillSystemRegisters(registers_);
    // The module's own state decides what the register shows, so a written value that was not
    // stored in the module is overwritten here. States other than none and unignore are shown as
    // ignore.
    const uint32_t state = selected->ignoreState();
    registers_.setU32(deviceUpdateListBehaviour, state == InterfaceModule::ignoreStateNone ||
                                                         state == InterfaceModule::ignoreStateUnignore
                                                     ? state
                                                     : InterfaceModule::ignoreStateIgnore);
}

// Reacts to a write whose bytes are already in the registers. The addresses tell which group of
// registers was touched; the values are then read from the registers, not from the caller.
void SystemModule::OnRegisterWrite(uint64_t address, uint64_t length) {
    using namespace systemreg;
    CLockGuard<CCriticalSection> lock(processLock());
    // Address of the last byte written, so length has to be at least 1: 4 bytes at address 100 end
    // at 103.
    const uint64_t last = address + length - 1;
    // Tests the register's value and not the written address. The update refreshes the registers
    // itself, hence the early return.
    if (registers_.u32(interfaceUpdateList) != commandIdle) {
        UpdateInterfaceList();
        return;
    }
    if (last < deviceUpdateListBehaviourAddress) {
        // True when the write overlaps the range from the enable registers up to the update
        // command; other writes below the behaviour register leave the ignore data and the file
        // alone.
        if (last >= enableAddress && address < interfaceUpdateListAddress) {
            SyncIgnoreDataFromRegisters(true);
            FileWriteIgnoredInterfacesInfo();
        }
    } else if (address < readWriteEndAddress) {
        // Here the write reaches as far as the behaviour register or beyond it, and starts inside
        // the writable part.
        const uint32_t value = registers_.u32(deviceUpdateListBehaviour);
        const uint32_t selector = registers_.u32(interfaceSelector);
        // A value that is not stored leaves the data and the file alone: with no interface selected the
        // key would be the empty ID, a line "=I" that the reader rejects. The refresh writes the state back.
        const bool stored = !interfaces_.empty() && selector <= interfaces_.size() - 1 && value <= 2;
        if (stored) {
            // The module has to learn the new state as well, because RefreshRegisters copies the
            // state from the module back into the register and would otherwise undo the write.
            interfaces_[selector]->setIgnoreState(value);
            SyncIgnoreDataFromRegisters(true);
            FileWriteIgnoredInterfacesInfo();
        }
        // A long write that starts before the update command may have changed the enable registers
        // too, so the technology's entry is saved even if the interface state was refused. Passing
        // stored keeps a refused state out of the map.
        if (address < interfaceUpdateListAddress) {
            SyncIgnoreDataFromRegisters(stored);
            FileWriteIgnoredInterfacesInfo();
        }
    }
    RefreshRegisters();
    // Comes after RefreshRegisters so that the enumerators work on the corrected selector and
    // state.
    for (std::unique_ptr<InterfaceEnumerator>& enumerator : enumerators_) {
        enumerator->RefreshSystem(registers_);
    }
}

void SystemModule::FileReadIgnoredInterfacesInfo() {
    const std::string path = ignoredInterfacesFilePath();
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened is logged and leaves ignoreData_ unchanged, so construction
    // goes on with nothing ignored.
    if (!file) {
        producerLog().logError("%s: Failed to read file '%s'.\n",
                               "SystemModule::FileReadIgnoredInterfacesInfo", path.c_str());
        return;
    }
    std::ostringstream text;
    // An empty file sets the stream's fail bit here, which does no harm: str() still returns an
    // empty text.
    text << file.rdbuf();
    std::vector<std::string> invalidLines;
    parseIgnoredInterfacesText(text.str(), ignoreData_, invalidLines);
    // Skipped lines do not enter ignoreData_, so they vanish from the file at the next write.
    for (const std::string& line : invalidLines) {
        producerLog().logError("%s: Invalid syntax detected(Line '%s' skipped)!\n",
                               "SystemModule::FileReadIgnoredInterfacesInfo", line.c_str());
    }
}

// Rewrites the whole file from the header and ignoreData_; comments added by hand are not kept.
void SystemModule::FileWriteIgnoredInterfacesInfo() {
    const std::string path = ignoredInterfacesFilePath();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // On failure the change still holds in memory and the caller goes on; just the file lacks it.
    if (!file) {
        producerLog().logError("%s: Failed to write file '%s'.\n",
                               "SystemModule::FileWriteIgnoredInterfacesInfo", path.c_str());
        return;
    }
    for (const char* line : ignoreFileHeader) {
        file << line << '\n';
    }
    for (const auto& [key, value] : ignoreData_) {
        // Same form as the parser reads, for example "PCI=I".
        file << key << '=' << value << '\n';
    }
}

}  // namespace kz
