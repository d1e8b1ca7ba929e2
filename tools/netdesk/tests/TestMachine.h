// The machine of netdesk's tests, in a folder of its own: the device manager with the simulated GigE
// cameras only, the GigE producer's network configuration under a simulation root, and a driver folder.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "KzTestPaths.h"
#include "ProgramRun.h"

namespace netdesk_test {

inline const std::string kAdapterA = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
inline const std::string kAdapterB = "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
inline const std::string kAdapterC = "{9C1A7E55-2B7D-4F03-8E6A-5D4C3B2A1F00}";
inline const std::string kThreeAdapters = "adapter " + kAdapterA +
                                          " Simulated Gigabit Ethernet Adapter #1\n" + "adapter " +
                                          kAdapterB + " Simulated Gigabit Ethernet Adapter #2\n" +
                                          "adapter " + kAdapterC + " Simulated 10 Gigabit Ethernet Adapter\n";
inline const std::string kDriverSubFolder = "KernelDrivers/netgrabDriver(x64)(SHA256.EV)";

inline void writeFile(const std::string& path, const std::string& text) {
    programtest::shell("mkdir -p \"$(dirname '" + path + "')\"");
    std::ofstream(path, std::ios::binary) << text;
}

struct TestMachine {
    // netcfg: the network configuration's text.
    explicit TestMachine(const std::string& name, const std::string& netcfg = kThreeAdapters)
        : folder(programtest::scratchFolder("netdesk", name)) {
        // The simulated families only: the virtual cameras' plug-in leaves blocks for the leak checker.
        programtest::shell("mkdir -p '" + folder + "/plugins' && ln -s '" + KZ_PLUGIN_DIR +
                           "/devicesim.so' '" + folder + "/plugins/'");
        writeFile(this->netcfg(), netcfg);
        writeFile(driverFolder() + "/kznetgrab2.inf", "[Install]\nComponentId = kz_netgrab2\n");
        writeFile(driverFolder() + "/kznetgrab2_coinstaller.inf", "[Version]\nClass = Net\n");
    }
    std::string root() const { return folder + "/root"; }
    std::string netcfg() const { return root() + "/gige_producer/netcfg"; }
    std::string callLog() const { return root() + "/gige_producer/calls.log"; }
    std::string installDir() const { return folder + "/install"; }
    std::string driverFolder() const { return installDir() + "/" + kDriverSubFolder; }
    // The variables of a run with the producer of producerFolder.
    std::map<std::string, std::optional<std::string>> variables(const std::string& producerFolder) const {
        return {{"DEVHUB_PLUGIN_PATH", folder + "/plugins"},
                {"DEVHUB_SCENARIO", std::string(KZ_SCENARIO)},
                {"KZ_SIMULATION_ROOT", root()},
                {"GENICAM_GENTL64_PATH", producerFolder},
                {"KZKESTO_ZEVERIV_DIR", installDir()},
                {"GIGE_PRODUCER_FAULTS", std::nullopt}};
    }

    std::string folder;
};

}  // namespace netdesk_test
