#pragma once

#include <string>
#include <vector>

namespace win32 {

// Names (without directory) of the entries of one directory that match the last component of pattern,
// with Windows' matching: '*' any run, '?' one character, letter case ignored, a trailing ".*" also
// matching names without a dot; "." and ".." are listed when they match. Sorted as NTFS reports them
// ("." and ".." first, then without regard to case). Empty when the directory cannot be read.
std::vector<std::string> findFiles(const std::string& pattern);

// The matching rule alone.
bool matchesFilePattern(const std::string& name, const std::string& pattern);

}  // namespace win32
