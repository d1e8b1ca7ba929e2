#pragma once
// camdesk's command line: what every option sets, parsed without the GUI library so that the parser can be
// tested and fuzzed on its own. The frame applies the result to its members in its constructor.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace camdesk {

// One pending unattended job, keyed by serial number or product (either with the wildcard "*").
struct DeviceJob {
    bool doFirmwareUpdate = false;
    std::string firmwareFile;  // named by an update list file entry
    bool doSetID = false;
    int32_t deviceID = -1;
    std::vector<std::string> serialTokens;  // serial-number search tokens of an update list file entry
};

// Ordered by the keys' case-sensitive character order.
using DeviceJobs = std::map<std::wstring, DeviceJob>;

// Interface-enumeration overrides: not given, value "1", any other value.
enum InterfaceOverride : int32_t { kOverrideNotGiven = 0, kOverrideIgnore = 1, kOverrideEnumerate = 2 };

struct CommandLine {
    std::wstring echo;       // every argument followed by one blank
    std::wstring errorText;  // one "Invalid command line parameter" line per rejected argument
    bool hidden = false;
    std::wstring firmwareFileOption;
    std::wstring firmwarePathOption;
    std::wstring customGenICamFile;
    std::wstring logFilePath;
    std::vector<std::string> ipv4Masks;
    int32_t ignoreGEV = kOverrideNotGiven;
    int32_t ignorePCI = kOverrideNotGiven;
    int32_t ignoreU3V = kOverrideNotGiven;
    bool quitWhenDone = false;
    bool forceUpdate = false;
    bool idleStatesRequested = false;
    bool idleStatesValue = false;
    std::optional<bool> persistentUserSetSettings;   // "sup"
    std::optional<bool> selectBestMatchingFirmware;  // "sbmf"
    DeviceJobs deviceJobs;
};

// Reads an update list file into the jobs at the moment its option is met.
using UpdateListReader = std::function<void(const std::wstring& path, CommandLine& commandLine)>;

// Parses the arguments after the program name, in order.
CommandLine parseCommandLine(const std::vector<std::wstring>& arguments,
                             const UpdateListReader& readUpdateListFile = {});

// True when one of the arguments after the program name has the key "hidden".
bool isHiddenRun(const std::vector<std::wstring>& arguments);

// The pending-jobs line of one job: "KEY(firmware update: yes, assigning device ID: yes(5)).\n".
std::wstring describeJob(const std::wstring& key, const DeviceJob& job);

// The serial-token rule: the device's product matches the entry's key, a "*" in the product matching any
// character and a product shorter than the key matching when it ends in "*".
bool productMatchesKey(const std::string& product, const std::string& key);

// The IPv4 mask rule: "*" in the mask matches any one character; a shorter mask matches when it ends in "*",
// which stands for the rest of the address; a longer one only when every extra character is "*".
bool addressMatchesMask(const std::string& address, const std::string& mask);
// The masks in list order, the first match ending the test.
bool addressMatchesAnyMask(const std::string& address, const std::vector<std::string>& masks);

// Lossless for ASCII, as the device manager's texts are.
std::string toUtf8(const std::wstring& text);

}  // namespace camdesk
