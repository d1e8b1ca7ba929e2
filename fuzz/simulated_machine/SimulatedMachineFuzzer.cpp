// The machine file of any text against the file's grammar as a reader of the file states it: every line is
// blank, a comment, a camera or a driver, each field of its own form and range, each option once; a text
// parses exactly when all its lines do, into the values its fields spell, and a refusal names the first line
// that is none of these.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/hardware/SimulatedMachine.h"

namespace {

// The file's whitespace between fields, as the C locale has it.
bool space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && space(line[at]))
            ++at;
        std::size_t end = at;
        while (end < line.size() && !space(line[end]))
            ++end;
        if (end > at)
            out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

int digit(char c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v;
}

// Digits only, at most `width` of them, and no more than `limit`.
std::optional<std::uint64_t> number(const std::string& text, unsigned base, std::size_t width, std::uint64_t limit) {
    if (text.empty() || text.size() > width)
        return std::nullopt;
    unsigned __int128 v = 0;
    for (char c : text) {
        const int d = digit(c, base);
        if (d < 0)
            return std::nullopt;
        v = v * base + static_cast<unsigned>(d);
    }
    if (v > limit)
        return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

struct Camera {
    std::uint64_t vendor, device, family, serial;
    bool driver, chunks = false;
    std::optional<std::uint64_t> periodUs, gradient;
};
struct Driver {
    std::vector<std::string> words;
};

// False when the line is neither blank, a comment, a camera nor a driver.
bool line(const std::string& text, std::vector<Camera>& cameras, std::vector<Driver>& drivers) {
    const std::vector<std::string> f = fields(text);
    if (f.empty() || f[0][0] == '#')
        return true;
    if (f[0] == "driver") {
        if (f.size() < 4)
            return false;
        drivers.push_back({std::vector<std::string>(f.begin() + 1, f.end())});
        return true;
    }
    if (f[0] != "camera" || f.size() < 6)
        return false;
    const auto vendor = number(f[1], 16, 16, 0xFFFF), device = number(f[2], 16, 16, 0xFFFF),
               family = number(f[3], 10, 19, 0xFF), serial = number(f[4], 16, 16, ~0ull);
    if (!vendor || !device || !family || !serial || (f[5] != "driver" && f[5] != "nodriver"))
        return false;
    Camera c{*vendor, *device, *family, *serial, f[5] == "driver", false, std::nullopt, std::nullopt};
    for (std::size_t k = 6; k < f.size(); ++k) {
        if (f[k] == "chunks" && !c.chunks) {
            c.chunks = true;
        } else if (f[k] == "frameperiod" && !c.periodUs && k + 1 < f.size()) {
            c.periodUs = number(f[++k], 10, 19, 60'000'000);
            if (!c.periodUs || *c.periodUs == 0)
                return false;
        } else if (f[k] == "gradient" && !c.gradient && k + 1 < f.size()) {
            c.gradient = number(f[++k], 10, 19, 0xFFFF);
            if (!c.gradient)
                return false;
        } else {
            return false;
        }
    }
    cameras.push_back(c);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<Camera> cameras;
    std::vector<Driver> drivers;
    int refused = 0;  // the first line that is none of the forms
    std::size_t at = 0;
    for (int number = 1; at < text.size() && refused == 0; ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (!line(text.substr(at, end - at), cameras, drivers))
            refused = number;
        at = end + 1;
    }

    kz::sim::SimulatedMachine machine;
    std::string error;
    const bool parsed = kz::sim::parseSimulatedMachine(text, machine, &error);
    if (parsed != (refused == 0))
        __builtin_trap();
    if (!parsed) {
        if (error.rfind("line " + std::to_string(refused) + ": ", 0) != 0)
            __builtin_trap();
        return 0;
    }
    if (machine.cameras.size() != cameras.size() || machine.drivers.size() != drivers.size())
        __builtin_trap();
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        const Camera& c = cameras[k];
        const kz::sim::MachineCamera& m = machine.cameras[k];
        const std::optional<std::int64_t> periodNs =
            c.periodUs ? std::optional<std::int64_t>(static_cast<std::int64_t>(*c.periodUs) * 1000) : std::nullopt;
        if (m.config.vendorId != c.vendor || m.config.deviceId != c.device || m.config.boardFamily != c.family ||
            m.config.serialNumber != c.serial || m.driverRuns != c.driver || m.chunkFlag != c.chunks ||
            m.config.sensorFramePeriodNs != periodNs ||
            m.gradient != (c.gradient ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*c.gradient))
                                      : std::nullopt))
            __builtin_trap();
    }
    for (std::size_t k = 0; k < drivers.size(); ++k) {
        const kz::sim::MachineDriver& m = machine.drivers[k];
        std::vector<std::string> words{m.serviceName, m.modulePath};
        words.insert(words.end(), m.hardwareIds.begin(), m.hardwareIds.end());
        if (words != drivers[k].words)
            __builtin_trap();
    }
    return 0;
}
