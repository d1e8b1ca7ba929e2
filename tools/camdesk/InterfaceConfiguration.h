#pragma once
// Per-interface configuration of the GigE interfaces, rebuilt before every rescan.
#include <map>
#include <string>

struct GigEInterfaceEntry {
    std::string interfaceID;
    int64_t enumerationEnable = -1;
};

using GigEInterfaceTable = std::map<std::string, GigEInterfaceEntry>;
