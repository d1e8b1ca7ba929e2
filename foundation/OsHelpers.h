#pragma once

#include <string>
#include <vector>

// Operating-system helpers. They keep no state; none raises on an OS failure.
namespace kz {

// Names (without directory) of the entries matching a path pattern such as "dir/*.bmp", letter case
// ignored, "." and ".." included when they match; empty when nothing matches.
std::vector<std::string> findFiles(const std::string& pattern);

// The system's text for an error code, without line breaks; empty when it has none.
std::string systemErrorText(int code);

// Logical processors (logical set) or processor cores, from the processor topology; the system's
// processor count when the topology cannot be read.
int getNumberOfProcessors(bool logical);
int getLogicalProcessorCount();
int getPhysicalProcessorCount();

// "KZKESTO_ZEVERIV_SOURCE_DIR" then "KZKESTO_ZEVERIV_DIR", each when set, ending in a separator.
unsigned getInstallDirectories(std::vector<std::string>& directories);

}  // namespace kz
