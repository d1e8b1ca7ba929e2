/*
 * Runs device plug-ins behind one counted session: the first init creates the device list, loads
 * the plug-ins and lets them fill the list, and the last close tears it all down. Public methods
 * take the one lock, and the private helpers expect it to be held; init, dumpState and
 * failPluginCall work without a session, the others throw. Plug-in exports are called through
 * callPlugin, which turns an exception into a result code, and the callers decide whether a code
 * becomes a DevhubError. devices_ ties a list entry to its plug-in and open driver by raw pointer,
 * so shutdown empties it before plugins_.
 */
#include "platform/devhub/DeviceManager.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "platform/devhub/ClientSeams.h"
#include "platform/devhub/DevhubError.h"
#include "platform/devhub/StoreAccess.h"
#include "platform/devhub/devhubPlugin.h"
#include "platform/devhub/devhubTestSeams.h"
#include "platform/featstore/featstore.h"

#ifndef DEVHUB_DEFAULT_PLUGIN_DIR
#define DEVHUB_DEFAULT_PLUGIN_DIR "plugins"
#endif

namespace kz::devhub {

namespace {

constexpr const char* kDeviceListName = "Devices";
// Parent of a plug-in's library-wide lists: this prefix and the plug-in's name.
constexpr const char* kLibraryListsPrefix = "LibraryLists.";
constexpr int32_t kDeviceListKind = 1;
// More than any plug-in's dump needs; a larger claim is taken for a fault of the plug-in.
constexpr size_t kMaxPluginDumpBytes = 16u << 20;

// Names of the device-list entries that devhubFindDevice compares, by search mode.
const char* searchPropertyName(int32_t mode) {
    // An unknown mode gives null, which findDevice turns into DEVHUB_INVALID_ARGUMENT before it
    // looks at a device.
    switch (mode) {
        case dmdsmSerial:
            return "Serial";
        case dmdsmFamily:
            return "Family";
        case dmdsmProduct:
            return "Product";
        default:
            return nullptr;
    }
}

// Path below "DriverData" of the list that a list type names.
const char* listTypePath(int32_t listType) {
    // findList splits these paths at '/' and walks them from the driver handle.
    // dmltDeviceDriverLib has no path because its lists hang below a plug-in's own parent list,
    // not below a device.
    switch (listType) {
        case dmltSetting:
            return "ImagingSubsystem/Setting";
        case dmltRequest:
            return "ImagingSubsystem/Requests";
        case dmltRequestCtrl:
            return "ImagingSubsystem/ImageRequestCtrl";
        case dmltInfo:
            return "Info";
        case dmltStatistics:
            return "Statistics";
        case dmltSystemSettings:
            return "System";
        case dmltMethods:
            return "Methods";
        case dmltDeviceSpecificData:
            return "ImagingSubsystem/DeviceSpecificData";
        default:
            return nullptr;
    }
}

// Copies the handles out, so that enumerate can compare the list's content before and after a
// plug-in call.
std::vector<HOBJ> children(HOBJ list) {
    std::vector<HOBJ> result;
    for (HOBJ h = store::firstChild(list); h != DEVHUB_INVALID_HANDLE; h = store::nextSibling(h))
        result.push_back(h);
    return result;
}

// The text a failed plug-in call left as the store's error of this thread, else the fallback.
std::string pluginErrorText(int32_t code, const std::string& fallback) {
    int32_t lastCode = 0;
    char text[1024];
    int64_t size = sizeof text;
    // The stored text counts only when its code equals the failing one; otherwise an unrelated
    // store error would be shown as the reason.
    if (FeatGetLastErrorText(&lastCode, text, &size) == 0 && lastCode == code && text[0] != '\0')
        return text;
    return fallback;
}

// The cast prints a negative handle as its bit pattern: -1 becomes 0xffffffff.
std::string hex(HOBJ h) {
    return formatText("0x%08x", static_cast<uint32_t>(h));
}

}  // namespace

std::vector<std::string> pluginFolders() {
    // secure_getenv: a privileged process never loads libraries from a folder its caller chose.
    const char* path = secure_getenv(DEVHUB_PLUGIN_PATH_VARIABLE);
    // Only a null answer selects the default folder. A variable that is set but empty gives an
    // empty list, so no folder is searched.
    if (!path)
        return {DEVHUB_DEFAULT_PLUGIN_DIR};
    std::vector<std::string> folders;
    std::string rest = path;
    size_t start = 0;
    // Empty parts are dropped: "/a::/b" gives "/a" and "/b". For the last part find answers npos,
    // which min turns into the end of the string.
    while (start <= rest.size()) {
        const size_t end = std::min(rest.find(':', start), rest.size());
        if (end > start)
            folders.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

// star holds the place of the last wildcard in the pattern, resume the text position from which
// the rest was last tried. On a mismatch the wildcard swallows one more character. "a*c" on "abcc"
// with '*': 'b' fails against 'c', so resume moves to 2; the 'c' there matches but leaves text
// over, so resume moves to 3 and the last 'c' completes the match.
bool wildcardMatch(const std::string& pattern, const std::string& text, char wildcard) {
    // Greedy matching with one back-track point, linear in practice and never recursive.
    size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so the wildcard character in a pattern cannot
        // stand for itself.
        if (p < pattern.size() && wildcard != '\0' && pattern[p] == wildcard) {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Wildcards left at the end may stand for nothing, so "ab*" matches "ab".
    while (p < pattern.size() && wildcard != '\0' && pattern[p] == wildcard)
        ++p;
    return p == pattern.size();
}

DeviceManager& DeviceManager::instance() {
    // Never destroyed: a client that ends without devhubClose leaves its plug-ins loaded and their threads
    // running, and unloading them during the exit would pull code from under those threads.
    static DeviceManager& manager = *new DeviceManager;
    return manager;
}

// Later calls only raise the count and return the same list, and each needs its own close. The
// count goes up after the setup has succeeded, so a throw leaves it at 0 and the next init runs
// the setup again.
HOBJ DeviceManager::init() {
    std::lock_guard guard(lock_);
    if (sessions_ == 0) {
        int32_t number = -1;
        store::check(FeatCreateList(&number, kDeviceListName, 0, kDeviceListKind, FEAT_ACCESS_OWNER));
        // Goes in as the request to append and comes back as the handle of the derived list.
        int32_t slot = FEAT_POS_APPEND;
        const int32_t derived = FeatDeriveList(0, number, &slot, FEAT_ACCESS_OWNER);
        if (derived != 0) {
            // The number is kept nowhere else, so the new list has to be deleted here before check
            // throws.
            FeatDeleteList(number, FEAT_ACCESS_OWNER);
            store::check(derived);
        }
        deviceList_ = slot;
        loadPlugins();
        for (auto& plugin : plugins_) {
            // Clears this thread's stored error, so that pluginErrorText cannot pick up a text
            // left by an earlier call.
            FeatSetErrorText(0, "");
            const int32_t found = enumerate(*plugin);
            if (found < 0) {
                // A plug-in that cannot start (a broken scenario) fails the whole init.
                const std::string text = pluginErrorText(
                    found,
                    formatText("%s failed to enumerate its devices (%d)", plugin->name().c_str(), found));
                // The text has to be complete by now: shutdown releases the plug-in whose name it
                // uses, and its closing calls may replace the stored error. No dump is written,
                // since the session never began.
                shutdown(false);
                throw DevhubError(found, text);
            }
        }
    }
    ++sessions_;
    return deviceList_;
}

void DeviceManager::close() {
    std::lock_guard guard(lock_);
    // Checked before the decrement, so that a close without an init throws and the count cannot
    // fall below 0.
    requireSession();
    if (--sessions_ == 0)
        shutdown(true);
}

// Runs under the caller's lock, from the last close or a failed init. The dump comes first, while
// the devices and drivers are still there to list; the store's lists go after the closing calls,
// as the plug-ins were given their handles; the libraries go last.
void DeviceManager::shutdown(bool dump) {
    if (dump)
        writeDumpFile();
    // The plug-ins expect DriverEnumClose only after the last DriverClose.
    for (Device& d : devices_) {
        if (d.driver == DEVHUB_INVALID_HANDLE)
            continue;
        // A failure is only noted, so that the remaining drivers and plug-ins are still closed.
        if (callPlugin([&] { return d.plugin->DriverClose(d.driver); }) != 0)
            closeFailed_.insert(d.plugin);
        d.driver = DEVHUB_INVALID_HANDLE;
    }
    for (auto& plugin : plugins_) {
        if (callPlugin([&] { return plugin->DriverEnumClose(); }) != 0)
            closeFailed_.insert(plugin.get());
    }
    for (const auto& [plugin, list] : libraryLists_) {
        if (store::isValid(list))
            FeatDeleteList(store::listNumber(list), FEAT_ACCESS_OWNER);
    }
    libraryLists_.clear();
    devices_.clear();
    if (store::isValid(deviceList_))
        FeatDeleteList(store::listNumber(deviceList_), FEAT_ACCESS_OWNER);
    deviceList_ = DEVHUB_INVALID_HANDLE;
    // Has to run before closeFailed_ and plugins_ are cleared. Moving a plug-in out leaves a null
    // pointer behind, so the clear below unloads just the plug-ins whose closing calls all
    // succeeded.
    for (auto& plugin : plugins_) {
        if (closeFailed_.contains(plugin.get()))
            retained_.push_back(std::move(plugin));
    }
    closeFailed_.clear();
    enumerated_.clear();
    plugins_.clear();
    rejected_.clear();
}

void DeviceManager::requireSession() const {
    if (sessions_ == 0)
        throw DevhubError(DEVHUB_NOT_INITIALISED, "The device manager has not been initialised");
}

// Adds only libraries that are not in plugins_ yet, which lets updateDeviceList call it again
// during a session. Load order is the order of the folders and, within a folder, of the file
// names.
void DeviceManager::loadPlugins() {
    std::set<std::string> known;
    for (auto& plugin : plugins_)
        known.insert(plugin->path());
    for (const std::string& folder : pluginFolders()) {
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            continue;
        std::vector<std::string> files;
        while (const dirent* entry = readdir(dir)) {
            const std::string file = entry->d_name;
            // The length test leaves out a file named just ".so".
            if (file.size() > 3 && file.ends_with(".so"))
                files.push_back(folder + "/" + file);
        }
        closedir(dir);
        // readdir promises no order, and load order decides which plug-in findLibraryList asks
        // first.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            // Comparing resolved paths makes a link and its target, or a folder listed twice,
            // count as one library. With a null buffer realpath allocates the result, hence the
            // free.
            char* resolved = realpath(file.c_str(), nullptr);
            if (!resolved)
                continue;
            const std::string path = resolved;
            free(resolved);
            // A path that fails to load is remembered for this call only, so a later update tries
            // it again.
            if (!known.insert(path).second)
                continue;
            try {
                plugins_.push_back(DriverPlugin::load(path));
            } catch (const DevhubError& e) {
                // One library that cannot be used does not stop the others; its reason shows up as
                // a "rejected" line in the dump.
                rejected_.push_back(e.text());
            }
        }
    }
}

// Creates the parent list and offers it to the plug-in, before that plug-in's first DriverEnum. It
// is recorded in libraryLists_ only once the plug-in has accepted it, so findLibraryList passes
// over plug-ins that refused.
void DeviceManager::handLibraryLists(DriverPlugin& plugin) {
    int32_t number = -1;
    const std::string name = kLibraryListsPrefix + plugin.name();
    store::check(FeatCreateList(&number, name.c_str(), 0, kDeviceListKind, FEAT_ACCESS_OWNER));
    int32_t slot = FEAT_POS_APPEND;
    const int32_t derived = FeatDeriveList(0, number, &slot, FEAT_ACCESS_OWNER);
    if (derived != 0) {
        FeatDeleteList(number, FEAT_ACCESS_OWNER);
        store::check(derived);
    }
    const HOBJ parent = slot;
    if (callPlugin([&] { return plugin.DriverSetParam(DEVHUB_PARAM_LIBRARY_LISTS, 0, &parent, nullptr); }) !=
        0) {
        // A plug-in without library-wide lists (it does not know the parameter) gets no parent.
        FeatDeleteList(number, FEAT_ACCESS_OWNER);
        return;
    }
    libraryLists_[&plugin] = parent;
}

// The first plug-in with a match wins, so a list of the same name in a later one stays hidden. A
// child that has the name but is not a list does not end the search. A null or empty name goes
// straight to the error.
HOBJ DeviceManager::findLibraryList(const char* name) {
    if (name && *name) {
        for (const auto& plugin : plugins_) {
            const auto it = libraryLists_.find(plugin.get());
            if (it == libraryLists_.end() || !store::isValid(it->second))
                continue;
            const HOBJ list = store::findChild(it->second, name);
            if (list != DEVHUB_INVALID_HANDLE && store::type(list) == DEVHUB_CT_LIST)
                return list;
        }
    }
    throw DevhubError(DEVHUB_LIST_NOT_FOUND,
                      formatText("Couldn't find list '%s'(type: %d)", name ? name : "", dmltDeviceDriverLib));
}

// Learns which devices belong to the plug-in by comparing the list before and after DriverEnum:
// with A and B before and A, B and C after, C is recorded if it is a list. This works because the
// lock keeps calls into other plug-ins out meanwhile.
int32_t DeviceManager::enumerate(DriverPlugin& plugin) {
    if (!enumerated_.contains(&plugin))
        handLibraryLists(plugin);
    const std::vector<HOBJ> before = children(deviceList_);
    const int32_t result = callPlugin([&] { return plugin.DriverEnum(deviceList_); });
    // Marked even when the call failed, so the library lists are offered once per session and
    // later failures are answered with 0.
    const bool first = enumerated_.insert(&plugin).second;
    // The device lists that appeared during the call are the plug-in's.
    for (HOBJ h : children(deviceList_)) {
        if (std::find(before.begin(), before.end(), h) == before.end() && store::type(h) == DEVHUB_CT_LIST)
            devices_.push_back({h, &plugin});
    }
    // Only the first enumeration's failure matters; later ones keep the devices the plug-in has.
    return first ? result : 0;
}

// Each call counts down an armed fault. With k 3 two calls go through and the third answers
// faultCode_ instead; the counter then stays at 0 and calls go through again. A k of 0 or less
// never fires.
template <typename Call>
int32_t DeviceManager::callPlugin(Call&& call) {
    if (faultCountdown_ > 0 && --faultCountdown_ == 0)
        return faultCode_;
    try {
        return call();
    } catch (...) {
        // A plug-in's C export must not throw; one that does fails its call and nothing more.
        return DEVHUB_INTERNAL_ERROR;
    }
}

// Can be armed before init to hit the setup: k 1 then replaces the first plug-in's library-lists
// call and k 2 its DriverEnum.
void DeviceManager::failPluginCall(int64_t k, int32_t code) {
    std::lock_guard guard(lock_);
    faultCountdown_ = k;
    faultCode_ = code;
}

// The reference points into devices_, so it holds only under the lock and until enumerate adds
// entries.
DeviceManager::Device& DeviceManager::device(HOBJ handle) {
    for (Device& d : devices_)
        if (d.handle == handle)
            return d;
    throw DevhubError(DEVHUB_INVALID_DEVICE,
                      formatText("Handle %s is not a device of the device list", hex(handle).c_str()));
}

DeviceManager::Device* DeviceManager::deviceOfDriver(HOBJ driver) {
    // Closed devices store this same value as their driver, so without the check the search would
    // answer the first closed one.
    if (driver == DEVHUB_INVALID_HANDLE)
        return nullptr;
    for (Device& d : devices_)
        if (d.driver == driver)
            return &d;
    return nullptr;
}

HOBJ DeviceManager::openDevice(HOBJ handle) {
    std::lock_guard guard(lock_);
    requireSession();
    Device& d = device(handle);
    // Opens are not counted: a second open returns the same driver, and one closeDevice closes it
    // for every user.
    if (d.driver != DEVHUB_INVALID_HANDLE)
        return d.driver;
    const std::string serial = store::name(d.handle);
    FeatSetErrorText(0, "");
    HOBJ driver = DEVHUB_INVALID_HANDLE;
    int32_t code = callPlugin([&] { return d.plugin->DriverInit(d.handle, &driver); });
    // A plug-in that reports success without a valid handle is treated as failed, so that d.driver
    // is never set to an unusable one.
    if (code == 0 && !store::isValid(driver))
        code = DEVHUB_INTERNAL_ERROR;
    if (code != 0) {
        throw DevhubError(code,
                          pluginErrorText(code, formatText("%s could not open device %s (%d)",
                                                           d.plugin->name().c_str(), serial.c_str(), code)));
    }
    d.driver = driver;
    return driver;
}

void DeviceManager::closeDevice(HOBJ driver, HOBJ handle) {
    std::lock_guard guard(lock_);
    requireSession();
    Device* d = deviceOfDriver(driver);
    // DEVHUB_INVALID_HANDLE as the device means closing by driver alone; any other handle must
    // belong to the same device.
    if (!d || (handle != DEVHUB_INVALID_HANDLE && d->handle != handle)) {
        throw DevhubError(DEVHUB_DEVICE_NOT_OPEN,
                          formatText("Driver handle %s is not the open driver of device %s",
                                     hex(driver).c_str(), hex(handle).c_str()));
    }
    // Cleared before the call, so the device counts as closed even if DriverClose fails, and
    // shutdown does not close the driver a second time.
    d->driver = DEVHUB_INVALID_HANDLE;
    const int32_t code = callPlugin([&] { return d->plugin->DriverClose(driver); });
    if (code != 0) {
        closeFailed_.insert(d->plugin);
        throw DevhubError(
            code, pluginErrorText(code, formatText("%s failed to close driver %s (%d)",
                                                   d->plugin->name().c_str(), hex(driver).c_str(), code)));
    }
}

// A known device that is not open gives DEVHUB_INVALID_HANDLE; an unknown handle throws.
HOBJ DeviceManager::driverOf(HOBJ handle) {
    std::lock_guard guard(lock_);
    requireSession();
    return device(handle).driver;
}

// Loads libraries added since the last look, then enumerates all plug-ins again. The results are
// dropped, so a newly loaded plug-in that fails does not end the session as it would in init.
void DeviceManager::updateDeviceList() {
    std::lock_guard guard(lock_);
    requireSession();
    loadPlugins();
    for (auto& plugin : plugins_)
        enumerate(*plugin);
}

uint32_t DeviceManager::deviceCount() {
    std::lock_guard guard(lock_);
    requireSession();
    return static_cast<uint32_t>(devices_.size());
}

HOBJ DeviceManager::findDevice(int32_t mode, const std::string& text, int32_t index, char wildcard) {
    std::lock_guard guard(lock_);
    requireSession();
    const char* property = searchPropertyName(mode);
    if (!property)
        throw DevhubError(DEVHUB_INVALID_ARGUMENT, formatText("Invalid device search mode %d", mode));
    if (index < 0)
        throw DevhubError(DEVHUB_INVALID_ARGUMENT, formatText("Invalid device index %d", index));
    int32_t matches = 0;
    for (const Device& d : devices_) {
        const HOBJ h = store::findChild(d.handle, property);
        // text is the pattern here. A device without the property is skipped, not treated as an
        // error.
        if (h == DEVHUB_INVALID_HANDLE || !wildcardMatch(text, store::readText(h, 0), wildcard))
            continue;
        // index counts matches, not devices: if the first and third of three devices match, index
        // 1 answers the third.
        if (matches++ == index)
            return d.handle;
    }
    throw DevhubError(DEVHUB_DEVICE_NOT_FOUND,
                      formatText("No device with %s '%s' found (index %d)", property, text.c_str(), index));
}

// The lock covers the session and driver checks and the search of the library lists; the walk
// through the device's tree uses no member and runs after its release.
HOBJ DeviceManager::findList(HOBJ driver, const char* name, int32_t listType) {
    const char* path = listTypePath(listType);
    {
        std::lock_guard guard(lock_);
        requireSession();
        if (driver == DEVHUB_INVALID_HANDLE && listType == dmltDeviceDriverLib)
            return findLibraryList(name);
        if (driver == DEVHUB_INVALID_HANDLE || !path) {
            throw DevhubError(DEVHUB_LIST_NOT_FOUND,
                              formatText("Couldn't find list '%s'(type: %d)", name ? name : "", listType));
        }
        if (!deviceOfDriver(driver)) {
            throw DevhubError(
                DEVHUB_DEVICE_NOT_OPEN,
                formatText("Driver handle %s is not the driver of an open device", hex(driver).c_str()));
        }
    }
    HOBJ list = driver;
    std::string rest = path;
    if (name && *name)
        rest += std::string("/") + name;
    size_t start = 0;
    // Goes down one path part per round: dmltSetting with the name "X" looks up ImagingSubsystem,
    // Setting and then X. A missing part gives the invalid handle and ends the loop. A name may
    // hold '/' itself and so reach deeper.
    while (list != DEVHUB_INVALID_HANDLE && start <= rest.size()) {
        const size_t end = std::min(rest.find('/', start), rest.size());
        list = store::findChild(list, rest.substr(start, end - start));
        start = end + 1;
    }
    if (list == DEVHUB_INVALID_HANDLE || store::type(list) != DEVHUB_CT_LIST)
        throw DevhubError(DEVHUB_LIST_NOT_FOUND, formatText("Couldn't find list '%s'", rest.c_str()));
    return list;
}

void DeviceManager::setParam(HOBJ handle, int32_t param, int32_t value, const char* unsupportedText) {
    std::lock_guard guard(lock_);
    requireSession();
    Device& d = device(handle);
    FeatSetErrorText(0, "");
    const int32_t code =
        callPlugin([&] { return d.plugin->DriverSetParam(param, d.handle, &value, nullptr); });
    // Handled ahead of the general failure, so that the caller's wording and DEVHUB_NOT_SUPPORTED
    // replace the plug-in's own code.
    if (code == DEVHUB_PLUGIN_PARAM_NOT_SUPPORTED)
        throw DevhubError(DEVHUB_NOT_SUPPORTED, unsupportedText);
    if (code != 0) {
        throw DevhubError(code, pluginErrorText(code, formatText("%s failed parameter %d of device %s (%d)",
                                                                 d.plugin->name().c_str(), param,
                                                                 store::name(d.handle).c_str(), code)));
    }
}

// Takes the lock for outside callers. shutdown already holds this non-recursive mutex, so
// writeDumpFile goes to dumpStateLocked directly.
std::string DeviceManager::dumpState() {
    std::lock_guard guard(lock_);
    return dumpStateLocked();
}

std::string DeviceManager::dumpStateLocked() {
    std::string out = formatText("sessions %d, device list %s\n", sessions_, hex(deviceList_).c_str());
    for (auto& plugin : plugins_) {
        out += "plugin " + plugin->name() + " " + plugin->path() + "\n";
        size_t size = 0;
        // The first call passes no buffer and asks for the size; only the "too small" answer with
        // a size from 1 byte to 16 MiB leads to the second. Otherwise the plug-in just adds no
        // lines of its own. Both calls count for the fault seam.
        if (callPlugin([&] {
                return plugin->DriverGetParam(DEVHUB_PARAM_DUMP_STATE, 0, nullptr, &size, nullptr, nullptr);
            }) != DEVHUB_INPUT_BUFFER_TOO_SMALL ||
            size == 0 || size > kMaxPluginDumpBytes)
            continue;
        std::string lines(size, '\0');
        if (callPlugin([&] {
                return plugin->DriverGetParam(DEVHUB_PARAM_DUMP_STATE, 0, lines.data(), &size, nullptr,
                                              nullptr);
            }) != 0)
            continue;
        // Cuts the text at its first zero byte; strnlen stays within the buffer if the plug-in
        // wrote none.
        lines.resize(strnlen(lines.c_str(), lines.size()));
        out += lines;
        if (!lines.empty() && lines.back() != '\n')
            out += '\n';
    }
    out += ClientSeams::instance().countLines();
    for (const std::string& text : rejected_)
        out += "rejected " + text + "\n";
    for (const Device& d : devices_) {
        out += "device " + hex(d.handle) + " " + store::name(d.handle) + " plugin " + d.plugin->name() +
               " driver " + (d.driver == DEVHUB_INVALID_HANDLE ? std::string("-") : hex(d.driver)) + "\n";
    }
    return out;
}

// close has already lowered the count, so the file reads "sessions 0" although the devices and
// open drivers are still listed.
void DeviceManager::writeDumpFile() {
    const char* path = secure_getenv(DEVHUB_DUMP_VARIABLE);
    if (!path || !*path)
        return;
    const std::string text = dumpStateLocked();
    // Written whole beside the target and renamed, so a reader sees the old file or the new one.
    const std::string temporary = formatText("%s.%d.tmp", path, static_cast<int>(getpid()));
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first in the condition, so the file is closed even after a short write. Its
    // result matters too, because buffered data may fail to reach the disk only then.
    if (std::fclose(file) == 0 && written)
        std::rename(temporary.c_str(), path);
    else
        std::remove(temporary.c_str());
}

}  // namespace kz::devhub
