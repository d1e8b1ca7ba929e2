/*
 * Turns a line-based text into lists of cameras and drivers and, once per process, puts the
 * cameras on the PCI bus. The parser only fills in data. The accessor reads the file named by the
 * environment variable, parses it into a local machine and creates the camera objects after the
 * whole text has parsed, so one bad line leaves both the bus and the shared machine untouched.
 * Driver entries are only recorded here for callers to use.
 */
#include "platform/hardware/SimulatedMachine.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kz::sim {

namespace {

// Digits alone: strtoull would also take a sign, a "0x" and whatever precedes a NUL inside the field.
bool hexNumber(const std::string& text, unsigned long long limit, unsigned long long& value) {
    // Sixteen hex digits are exactly 64 bits, so strtoull cannot overflow and the limit is
    // compared with the true value. Leading zeros count towards the sixteen.
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 16);
    return value <= limit;
}

bool decimalNumber(const std::string& text, unsigned long long limit, unsigned long long& value) {
    // The largest 19-digit number, just under 10^19, still fits in 64 bits (about 1.8 x 10^19); a
    // twentieth digit could overflow.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return value <= limit;
}

// A minute: longer than any sensor's frame, short enough for nanoseconds in 64 bits.
constexpr unsigned long long kLongestFramePeriodUs = 60'000'000;
constexpr const char* kCameraForm =
    "a camera needs vendor, device ID, family, serial, driver|nodriver and at most chunks, frameperiod "
    "<microseconds> and gradient <level>, once each";

}  // namespace

// Entries are appended as their lines parse, so after a failure the machine still holds those of
// the earlier lines. A caller that wants all or nothing passes a scratch object.
bool parseSimulatedMachine(const std::string& text, SimulatedMachine& machine, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::string kind;
        // Blank and comment lines still advance the line number, so messages match the file. A '#'
        // starts a comment only at the first word; later in a camera line it is taken as an option
        // and refused.
        if (!(words >> kind) || kind[0] == '#')
            continue;
        auto fail = [&](const char* what) {
            if (error)
                *error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (kind == "camera") {
            std::string vendor, device, family, serial, driver, option;
            if (!(words >> vendor >> device >> family >> serial >> driver))
                return fail(kCameraForm);
            unsigned long long v = 0, d = 0, s = 0, f = 0;
            // The family is decimal and the other numbers are hex: "10" means 10 as a family but
            // 16 as a device ID. The serial may use all 64 bits.
            if (!hexNumber(vendor, 0xFFFF, v) || !hexNumber(device, 0xFFFF, d) || !hexNumber(serial, ~0ull, s) ||
                !decimalNumber(family, 0xFF, f) || (driver != "driver" && driver != "nodriver")) {
                return fail("a camera field is out of range");
            }
            MachineCamera camera;
            camera.config.vendorId = static_cast<std::uint16_t>(v);
            camera.config.deviceId = static_cast<std::uint16_t>(d);
            camera.config.boardFamily = static_cast<std::uint8_t>(f);
            camera.config.serialNumber = s;
            camera.driverRuns = driver == "driver";
            while (words >> option) {
                // An option given twice finds its field already set, matches no branch and ends in
                // the final else. For the frame period this works because zero is refused below,
                // so a nonzero field means it was given.
                if (option == "chunks" && !camera.chunkFlag) {
                    camera.chunkFlag = true;
                } else if (option == "frameperiod" && !camera.config.sensorFramePeriodNs) {
                    std::string period;
                    unsigned long long us = 0;
                    if (!(words >> period) || !decimalNumber(period, kLongestFramePeriodUs, us) || us == 0)
                        return fail("a frame period is 1 to 60000000 microseconds");
                    // The longest period becomes 60,000,000,000 ns, which needs more than 32 bits.
                    camera.config.sensorFramePeriodNs = static_cast<std::int64_t>(us) * 1000;
                } else if (option == "gradient" && !camera.gradient) {
                    std::string levelText;
                    unsigned long long level = 0;
                    if (!(words >> levelText) || !decimalNumber(levelText, 0xFFFF, level))
                        return fail("a gradient level is 0 to 65535");
                    camera.gradient = static_cast<std::uint32_t>(level);
                } else {
                    return fail(kCameraForm);
                }
            }
            machine.cameras.push_back(std::move(camera));
        } else if (kind == "driver") {
            MachineDriver driver;
            std::string id;
            if (!(words >> driver.serviceName >> driver.modulePath))
                return fail("a driver needs a name and a module");
            // Every remaining word is taken as a hardware ID, so neither the name nor the module
            // path can contain spaces.
            while (words >> id)
                driver.hardwareIds.push_back(id);
            if (driver.hardwareIds.empty())
                return fail("a driver needs a hardware ID");
            machine.drivers.push_back(std::move(driver));
        } else {
            return fail("neither a camera nor a driver");
        }
    }
    return true;
}

SimulatedMachine& simulatedMachine() {
    static SimulatedMachine machine;
    static std::once_flag once;
    // Threads that arrive during the first call wait here, so none sees a half-filled machine. A
    // missing or faulty file also uses up the one run: it is not tried again later.
    std::call_once(once, [] {
        const char* file = std::getenv(kSimulatedMachineVariable);
        if (file == nullptr || *file == '\0')
            return;
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        SimulatedMachine parsed;
        // An empty file sets the fail bit on text, not on in, so it parses as a machine with no
        // entries.
        if (!in || !parseSimulatedMachine(text.str(), parsed, &error)) {
            std::fprintf(stderr, "%s: %s\n", file, in ? error.c_str() : "cannot be read");
            return;
        }
        // Cameras are plugged in one by one in file order, which fixes their bus positions. Each
        // gets its chunk flag and scene first, so the bus never receives a half-configured camera.
        for (MachineCamera& entry : parsed.cameras) {
            entry.camera = std::make_shared<QuillCamera>(entry.config);
            entry.camera->dma().setChunkFlag(entry.chunkFlag);
            if (entry.gradient)
                entry.camera->imxSensor().setScene({ImxSensor::SceneKind::Gradient, {*entry.gradient, 0, 0, 0}});
            PciBus::instance().plugIn(entry.camera);
        }
        machine = std::move(parsed);
    });
    return machine;
}

}  // namespace kz::sim
