#pragma once
// The GigE interface table: technology names to their ignore flag's text, and interface identifiers to their
// update-list behaviour before a rescan; 8-bit keys in byte order. Rebuilt by every interface configuration.
#include <map>
#include <string>

using GigEInterfaceTable = std::map<std::string, std::string>;
