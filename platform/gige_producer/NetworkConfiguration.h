#pragma once
// The stand-in's machine: adapters, installed capture filter drivers and their bindings, kept in the
// network configuration file (format in GigEProducer.h).
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace gige {

// A failure of a driver function: its GenTL code and the text GCGetLastError gives.
class ProducerError {
public:
    ProducerError(int32_t code, std::string text) : code_(code), text_(std::move(text)) {}
    int32_t code() const { return code_; }
    const std::string& text() const { return text_; }

private:
    int32_t code_;
    std::string text_;
};

struct Adapter {
    std::string id;  // the interface id text, without blanks
    std::string name;
};

struct Binding {
    std::string component;
    std::string adapterId;
    bool enabled = false;
};

struct NetworkConfiguration {
    std::vector<Adapter> adapters;        // in the machine's order
    std::vector<std::string> components;  // installed ones
    std::vector<Binding> bindings;

    bool isInstalled(const std::string& component) const;
    const Adapter* findAdapter(const std::string& id) const;
    Binding* findBinding(const std::string& component, const std::string& adapterId);
    // The component's bindings in adapter order.
    std::vector<Binding> bindingsOf(const std::string& component) const;
};

bool isKnownComponent(const std::string& component);

// Raises ProducerError(-1001, "...netcfg line N: what") for a malformed text.
NetworkConfiguration parseNetworkConfiguration(const std::string& text);
std::string formatNetworkConfiguration(const NetworkConfiguration& configuration);

// "gige_producer/netcfg" under the simulation root, and its call log beside it.
std::filesystem::path networkConfigurationPath();
std::filesystem::path callLogPath();
// A missing file is an empty machine.
NetworkConfiguration loadNetworkConfiguration();
// Through a temporary file and a rename, so that a reader never sees half a file.
void saveNetworkConfiguration(const NetworkConfiguration& configuration);

// The component named in the INF file's line "ComponentId = <id>" (key in any letter case); raises -1010
// when the file cannot be read, -1009 when it names no component.
std::string readInfComponent(const std::string& path);
// Raises -1010 when the file cannot be read.
void checkInfReadable(const std::string& path);

}  // namespace gige
