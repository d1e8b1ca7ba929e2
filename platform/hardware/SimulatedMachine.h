#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/hardware/QuillCamera.h"

// A simulated machine that several processes share: a small text file, named by "KZ_SIMULATED_MACHINE",
// lists the cameras on the bus (in bus order) and the driver packages to install. Every process that reads
// it plugs in the same cameras at the same bus positions, so that all see the same instance IDs.
//
//   # comment
//   camera <vendor hex> <device hex> <board family> <serial hex> driver|nodriver [chunks]
//          [frameperiod <microseconds>]
//   driver <service name> <module path> <hardware id> [<hardware id> ...]
namespace kz::sim {

inline constexpr const char* kSimulatedMachineVariable = "KZ_SIMULATED_MACHINE";

struct MachineCamera {
    QuillCameraConfig config;
    bool driverRuns = true;
    bool chunkFlag = false;  // "chunks": every trailer says chunk data follows the image
    // "frameperiod": config.sensorFramePeriodNs, the period of a sensor that runs free on its own timing
    std::shared_ptr<QuillCamera> camera;  // once plugged in
};

struct MachineDriver {
    std::string serviceName;
    std::string modulePath;
    std::vector<std::string> hardwareIds;
};

struct SimulatedMachine {
    std::vector<MachineCamera> cameras;
    std::vector<MachineDriver> drivers;
};

// False, with the line's number and what is wrong in *error, for a line of neither form.
bool parseSimulatedMachine(const std::string& text, SimulatedMachine& machine, std::string* error);

// The process's machine, read and plugged in on the first call when the variable names a file (a file that
// does not parse is reported on standard error and plugs in nothing); empty otherwise. Thread-safe.
SimulatedMachine& simulatedMachine();

}  // namespace kz::sim
