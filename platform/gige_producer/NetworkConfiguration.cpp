/*
 * Keeps the simulated machine's adapters, installed drivers and bindings in a text file, and reads
 * the component id out of INF files. A change is a load, an edit of the NetworkConfiguration in
 * memory and a save of the whole text; nothing is cached between calls, and no lock spans the load
 * and the save. Parsing enforces the rules that the rest relies on: known components, no
 * duplicates, and bindings only between an installed component and a listed adapter. Failures
 * leave as ProducerError with a GenTL code and a text.
 */
#include "platform/gige_producer/NetworkConfiguration.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/gentl/GenTLApi.h"
#include "platform/gige_producer/GigEProducer.h"
#include "platform/hardware/SimulationRoot.h"

namespace gige {

namespace {

// Larger files are not a network configuration or an INF file of ours.
constexpr std::uintmax_t kMaxFileBytes = 1u << 20;

// Does not return, so the parser can go on after each check as if it had passed.
[[noreturn]] void malformed(size_t line, const std::string& what) {
    throw ProducerError(GC_ERR_ERROR, "Malformed network configuration " +
                                          networkConfigurationPath().string() + ": line " +
                                          std::to_string(line) + ": " + what);
}

// Splits at single blanks into at most maxFields parts, the last one taking the rest of the line.
// With 3, "adapter eth0 Left camera" gives "adapter", "eth0" and "Left camera". Two blanks in a
// row give an empty field.
std::vector<std::string> splitFields(const std::string& line, size_t maxFields) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() + 1 < maxFields) {
        const size_t blank = line.find(' ', start);
        if (blank == std::string::npos)
            break;
        fields.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

std::string trimmed(const std::string& text) {
    // The character is taken as unsigned, because std::isspace is undefined for the negative
    // values that a signed char can hold.
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    size_t begin = 0, end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reports trouble through found, not by exception, so each caller can choose its own error text.
// An empty file counts as found, with empty text.
std::string readSmallFile(const std::filesystem::path& path, bool& found) {
    std::error_code error;
    found = std::filesystem::is_regular_file(path, error);
    if (!found)
        return {};
    // The size is tested before reading, so a huge file is not pulled into memory. Exactly 1 MiB
    // is still accepted.
    if (std::filesystem::file_size(path, error) > kMaxFileBytes || error) {
        found = false;
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    found = !in.bad() && in.is_open();
    return text.str();
}

}  // namespace

bool isKnownComponent(const std::string& component) {
    return component == GIGE_COMPONENT_NDIS5 || component == GIGE_COMPONENT_NDIS6;
}

bool NetworkConfiguration::isInstalled(const std::string& component) const {
    return std::find(components.begin(), components.end(), component) != components.end();
}

const Adapter* NetworkConfiguration::findAdapter(const std::string& id) const {
    const auto it =
        std::find_if(adapters.begin(), adapters.end(), [&](const Adapter& a) { return a.id == id; });
    return it == adapters.end() ? nullptr : &*it;
}

// The pointer goes into the bindings vector, so it is valid only until that vector grows or loses
// elements.
Binding* NetworkConfiguration::findBinding(const std::string& component, const std::string& adapterId) {
    const auto it = std::find_if(bindings.begin(), bindings.end(), [&](const Binding& b) {
        return b.component == component && b.adapterId == adapterId;
    });
    return it == bindings.end() ? nullptr : &*it;
}

// The outer loop runs over the adapters, so the result has their order whatever the order of the
// binding lines. A binding on an adapter that is not listed is left out.
std::vector<Binding> NetworkConfiguration::bindingsOf(const std::string& component) const {
    std::vector<Binding> result;
    for (const Adapter& adapter : adapters) {
        for (const Binding& binding : bindings)
            if (binding.component == component && binding.adapterId == adapter.id)
                result.push_back(binding);
    }
    return result;
}

// The order of the lines matters: a binding must come after its component and its adapter, since
// it is checked against what has been read so far. The first bad line throws, so no half-read
// configuration gets out.
NetworkConfiguration parseNetworkConfiguration(const std::string& text) {
    NetworkConfiguration configuration;
    std::istringstream in(text);
    std::string line;
    // Comments and empty lines are counted too, so the number in an error text matches the one an
    // editor shows.
    for (size_t number = 1; std::getline(in, line); ++number) {
        // Accepts files with Windows line ends; getline removes only the newline.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        const std::string keyword = line.substr(0, line.find(' '));
        if (keyword == "adapter") {
            const std::vector<std::string> fields = splitFields(line, 3);
            if (fields.size() != 3 || fields[1].empty() || fields[2].empty())
                malformed(number, "expected 'adapter <interface id> <name>'");
            if (configuration.findAdapter(fields[1]))
                malformed(number, "adapter '" + fields[1] + "' is listed twice");
            configuration.adapters.push_back({fields[1], fields[2]});
        } else if (keyword == "component") {
            // Allows one field more than the entry has, so that surplus text shows up: "component
            // kz_netgrab x" gives three fields and is refused. The binding entry does the same
            // with 5 for its four fields.
            const std::vector<std::string> fields = splitFields(line, 3);
            if (fields.size() != 2 || !isKnownComponent(fields[1]))
                malformed(number, "expected 'component kz_netgrab' or 'component kz_netgrab2'");
            if (configuration.isInstalled(fields[1]))
                malformed(number, "component '" + fields[1] + "' is listed twice");
            configuration.components.push_back(fields[1]);
        } else if (keyword == "binding") {
            const std::vector<std::string> fields = splitFields(line, 5);
            if (fields.size() != 4 || (fields[3] != "0" && fields[3] != "1"))
                malformed(number, "expected 'binding <component id> <interface id> <0|1>'");
            if (!configuration.isInstalled(fields[1]))
                malformed(number, "component '" + fields[1] + "' is not installed");
            if (!configuration.findAdapter(fields[2]))
                malformed(number, "adapter '" + fields[2] + "' is not listed");
            if (configuration.findBinding(fields[1], fields[2]))
                malformed(number, "binding of '" + fields[1] + "' on '" + fields[2] + "' is listed twice");
            configuration.bindings.push_back({fields[1], fields[2], fields[3] == "1"});
        } else {
            malformed(number, "unknown entry '" + keyword + "'");
        }
    }
    return configuration;
}

// Writes adapters, then components, then bindings, the order in which the parser can check them.
// Comment lines are not kept in memory, so the first save drops them.
std::string formatNetworkConfiguration(const NetworkConfiguration& configuration) {
    std::string text;
    for (const Adapter& adapter : configuration.adapters)
        text += "adapter " + adapter.id + " " + adapter.name + "\n";
    for (const std::string& component : configuration.components)
        text += "component " + component + "\n";
    for (const std::string& component : configuration.components) {
        for (const Binding& binding : configuration.bindingsOf(component))
            text += "binding " + component + " " + binding.adapterId + (binding.enabled ? " 1\n" : " 0\n");
    }
    return text;
}

std::filesystem::path networkConfigurationPath() {
    return kz::sim::simulationRoot() / GIGE_PRODUCER_NETCFG;
}

std::filesystem::path callLogPath() {
    return kz::sim::simulationRoot() / GIGE_PRODUCER_CALL_LOG;
}

NetworkConfiguration loadNetworkConfiguration() {
    const std::filesystem::path path = networkConfigurationPath();
    std::error_code error;
    // No file means an empty machine, whereas a file that exists but cannot be read is an error.
    // Otherwise the next save would replace its content with an almost empty one.
    if (!std::filesystem::exists(path, error))
        return {};
    bool found = false;
    const std::string text = readSmallFile(path, found);
    if (!found)
        throw ProducerError(GC_ERR_ERROR, "Cannot read the network configuration " + path.string());
    return parseNetworkConfiguration(text);
}

void saveNetworkConfiguration(const NetworkConfiguration& configuration) {
    const std::filesystem::path path = networkConfigurationPath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // Lies in the same folder as the target, so the rename stays within one file system and
    // readers see either the old text or the new. The process id keeps two processes from writing
    // the same temporary file.
    const std::filesystem::path temporary = path.string() + ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << formatNetworkConfiguration(configuration);
        // Pushes the buffered text out before the test, so that a full disk is noticed here and
        // the old configuration stays in place. The block then closes the file ahead of the
        // rename.
        out.flush();
        if (!out)
            throw ProducerError(GC_ERR_IO, "Cannot write the network configuration " + temporary.string());
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        throw ProducerError(GC_ERR_IO, "Cannot replace the network configuration " + path.string());
    }
}

// The content is thrown away. An additional INF needs to be a regular file within the size limit,
// but not to name a component.
void checkInfReadable(const std::string& path) {
    bool found = false;
    readSmallFile(path, found);
    if (!found)
        throw ProducerError(GC_ERR_IO, "Cannot read the INF file '" + path + "'");
}

// The first ComponentId line decides. The key is compared without regard to case, the value
// exactly: "COMPONENTID = kz_netgrab2" is accepted, "ComponentId = KZ_NETGRAB2" is not.
std::string readInfComponent(const std::string& path) {
    bool found = false;
    const std::string text = readSmallFile(path, found);
    if (!found)
        throw ProducerError(GC_ERR_IO, "Cannot read the INF file '" + path + "'");
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        // Section headings have no equals sign and are passed over. A line such as "; ComponentId
        // = x" is skipped as well, because its key is then "; componentid".
        if (equals == std::string::npos || lowered(trimmed(line.substr(0, equals))) != "componentid")
            continue;
        const std::string component = trimmed(line.substr(equals + 1));
        if (isKnownComponent(component))
            return component;
        throw ProducerError(GC_ERR_INVALID_PARAMETER,
                            "The INF file '" + path + "' names an unknown component '" + component + "'");
    }
    throw ProducerError(GC_ERR_INVALID_PARAMETER, "The INF file '" + path + "' names no component");
}

}  // namespace gige
