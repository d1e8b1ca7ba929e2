#pragma once
// The update list file's lines made into unattended jobs, without the GUI library, so that the reader can be
// tested and fuzzed on its own. Each line is "key[,name=value,...]"; blank lines and lines starting with "//"
// or "#" are comments.
#include <functional>
#include <string>

#include "tools/camdesk/CommandLine.h"

namespace camdesk {

// Keys containing this product make no job: its firmware cannot be compared with an archive's, so an
// automatic environment would update it over and over.
inline constexpr const char* kExcludedUpdateListProduct = "kzOrbaRIDGE-S";

// Called with the key of a line that starts with the excluded product.
using ExcludedKeyReport = std::function<void(const std::wstring& key)>;

// Adds the jobs of a whole file's content to jobs; the last line counts without a line feed too.
void readUpdateList(const std::string& content, DeviceJobs& jobs, const ExcludedKeyReport& reportExcluded);

}  // namespace camdesk
