#pragma once

// What the wire tests run beside netgrab2 inside the namespace that scripts/with-netns.sh made: programs (the
// fake camera, its control helper, tshark), nftables rules on the camera side's egress, and tshark's decoding
// of what crossed the host side, one record per frame.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "GigEVision/NDIS6FilterDriver/tests/wire/ChildProcess.h"

namespace wiretest {

// Why the wire tests cannot run here, or empty.
inline std::string unavailable() {
    if (!env("KZ_NETNS_UNAVAILABLE").empty())
        return env("KZ_NETNS_UNAVAILABLE");
    if (env("KZ_NETNS_CAMERA_IF").empty())
        return "not run by scripts/with-netns.sh";
    for (const char* tool : {"arv-fake-gv-camera-0.8", "tshark", "dumpcap", "nft"}) {
        int status = 0;
        shell(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
        if (status != 0)
            return std::string(tool) + " is not installed (scripts/install-deps.sh)";
    }
    return {};
}

// A parameterised wire test: skipped, with the reason, where the namespace or the peers are missing.
template <class Param>
class WireTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        const std::string reason = unavailable();
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }
};

inline std::string scratchFolder(const std::string& name) {
    const std::string build = env("KZ_TEST_BUILD_DIR").empty() ? "/tmp" : env("KZ_TEST_BUILD_DIR");
    const std::string folder = build + "/wire-runs/" + name + "-" + std::to_string(getpid());
    shell("rm -rf '" + folder + "' && mkdir -p '" + folder + "'");
    return folder;
}

// nftables rules on kzcam0's egress: each rule a match that is dropped and counted.
class EgressDrops {
public:
    explicit EgressDrops(const std::vector<std::string>& matches) {
        std::string rules = "table netdev kzwire {\n chain egress {\n  type filter hook egress device \"" +
                            env("KZ_NETNS_CAMERA_IF") + "\" priority 0; policy accept;\n";
        for (const auto& m : matches)
            rules += "  " + m + " counter drop\n";
        rules += " }\n}\n";
        std::ofstream(path()) << rules;
        int status = 0;
        error_ = shell("nft -f '" + path() + "' 2>&1", &status);
        ok_ = status == 0;
    }
    ~EgressDrops() { shell("nft delete table netdev kzwire 2>/dev/null"); }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // The rules' packet counters, in order.
    std::vector<std::uint64_t> counters() const {
        std::vector<std::uint64_t> out;
        std::istringstream text(shell("nft list chain netdev kzwire egress"));
        for (std::string line; std::getline(text, line);) {
            const auto at = line.find("counter packets ");
            if (at != std::string::npos)
                out.push_back(std::stoull(line.substr(at + 16)));
        }
        return out;
    }

private:
    static std::string path() { return "/tmp/kzwire-" + std::to_string(getpid()) + ".nft"; }
    bool ok_ = false;
    std::string error_;
};

// One frame as tshark decoded it.
struct Decoded {
    std::uint64_t number = 0;
    std::string ethSource, ethDestination, ipSource, ipDestination;
    int checksumStatus = -1;  // 1 good
    std::uint32_t sourcePort = 0, destinationPort = 0;
    std::optional<std::uint32_t> gvspStatus, format, packetId;  // the packet id of either kind
    std::optional<std::uint64_t> block;                         // the block id of either kind
    std::optional<std::uint32_t> command, resendFirst, resendLast;
    std::optional<std::uint64_t> resendBlock;  // of either form
    std::vector<std::uint8_t> udpPayload;
};

inline std::vector<std::uint8_t> hexBytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ':') {
            --i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::optional<std::uint32_t> number(const std::string& field) {
    if (field.empty())
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(field, nullptr, 0));
}
inline std::optional<std::uint64_t> wide(const std::string& field) {
    if (field.empty())
        return std::nullopt;
    return std::stoull(field, nullptr, 0);
}

// tshark's reading of a capture: GVSP found by its heuristic and on the stream port (the heuristic takes a
// flow's first frame for plain UDP), IP header checksums checked.
inline std::vector<Decoded> decode(const std::string& capture, std::uint16_t streamPort) {
    const char* fields[] = {"frame.number",
                            "eth.src",
                            "eth.dst",
                            "ip.src",
                            "ip.dst",
                            "ip.checksum.status",
                            "udp.srcport",
                            "udp.dstport",
                            "gvsp.status",
                            "gvsp.blockid16",
                            "gvsp.format",
                            "gvsp.packetid24",
                            "gvcp.cmd.command",
                            "gvcp.cmd.resend.blockid",
                            "gvcp.cmd.resend.firstpacketid",
                            "gvcp.cmd.resend.lastpacketid",
                            "udp.payload",
                            "gvsp.blockid64",
                            "gvsp.packetid32",
                            "gvcp.cmd.resend.extendedblockid"};
    std::string command = "tshark -r '" + capture +
                          "' --enable-heuristic gvsp_udp -d udp.port==" + std::to_string(streamPort) +
                          ",gvsp -o ip.check_checksum:TRUE -T fields -E separator=/t";
    for (const char* f : fields)
        command += std::string(" -e ") + f;
    std::istringstream text(shell(command + " 2>/dev/null"));
    std::vector<Decoded> out;
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> c;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            c.push_back(line.substr(from, tab - from));
        c.push_back(line.substr(from));
        if (c.size() != std::size(fields))
            continue;
        Decoded d;
        d.number = std::stoull(c[0]);
        d.ethSource = c[1];
        d.ethDestination = c[2];
        d.ipSource = c[3];
        d.ipDestination = c[4];
        d.checksumStatus = c[5].empty() ? -1 : std::stoi(c[5]);
        d.sourcePort = number(c[6]).value_or(0);
        d.destinationPort = number(c[7]).value_or(0);
        d.gvspStatus = number(c[8]);
        d.block = c[9].empty() ? wide(c[17]) : wide(c[9]);
        d.format = number(c[10]);
        d.packetId = c[11].empty() ? number(c[18]) : number(c[11]);
        d.command = number(c[12]);
        d.resendBlock = c[13].empty() ? wide(c[19]) : wide(c[13]);
        d.resendFirst = number(c[14]);
        d.resendLast = number(c[15]);
        d.udpPayload = hexBytes(c[16]);
        out.push_back(std::move(d));
    }
    return out;
}

// Capturing on an interface into a file with dumpcap, tshark's own capture engine (tshark itself takes
// seconds to start), with a kernel buffer that holds seconds of a full-rate stream; tshark decodes the file.
class Capture {
public:
    Capture(const std::string& interfaceName, const std::string& folder)
        : file_(folder + "/" + interfaceName + ".pcapng"),
          dumpcap_({"dumpcap", "-i", interfaceName, "-B", "256", "-w", file_}, folder,
                   "dumpcap-" + interfaceName) {
        ready_ = dumpcap_.started() && dumpcap_.waitFor("File: ");
    }
    bool ready() const { return ready_; }
    std::string output() const { return dumpcap_.output(); }
    // Stops the capture (an interrupt, so that it writes everything) and decodes it.
    // Its capture library hands frames over a ring block at a time, and a block still filling when it stops
    // is lost: it is stopped once the file stopped growing for longer than a block's retire time (250 ms).
    std::vector<Decoded> finish(std::uint16_t streamPort) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::size_t size = fileSize(file_);
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end &&
               std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(600)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::size_t now = fileSize(file_);
            if (now != size) {
                size = now;
                quietSince = std::chrono::steady_clock::now();
            }
        }
        dumpcap_.stop(SIGINT);
        return decode(file_, streamPort);
    }

private:
    std::string file_;
    Child dumpcap_;
    bool ready_ = false;
};

}  // namespace wiretest
