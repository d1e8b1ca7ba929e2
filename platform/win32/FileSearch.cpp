/*
 * Lists the entries of one directory whose names fit a Windows-style wildcard pattern. findFiles
 * splits the pattern at its last slash, reads the directory, keeps the names that
 * matchesFilePattern accepts and sorts them with ntfsOrder. Matching and sorting both fold case
 * through upper, so they agree on which letters are equal.
 */
#include "platform/win32/FileSearch.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace win32 {

namespace {

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Iterative glob match with single-star backtracking: linear in practice, no recursion on hostile input.
bool globNoCase(const std::string& name, const std::string& pattern) {
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for an empty run; its place and the name position are kept for
            // later retries.
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            // On a mismatch the last star takes one more character: for "abcb" and "*b" the b at 1
            // matches too early, so starN moves on to 3 and the final b fits.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool isDotEntry(const std::string& s) {
    return s == "." || s == "..";
}

bool ntfsOrder(const std::string& a, const std::string& b) {
    if (isDotEntry(a) != isDotEntry(b))
        return isDotEntry(a);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (upper(a[i]) != upper(b[i])) {
            // Compared as unsigned, so bytes from 0x80 up sort after ASCII.
            return static_cast<unsigned char>(upper(a[i])) < static_cast<unsigned char>(upper(b[i]));
        }
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;  // names that differ in case only, which NTFS would not hold side by side
}

}  // namespace

bool matchesFilePattern(const std::string& name, const std::string& pattern) {
    if (globNoCase(name, pattern))
        return true;
    const bool trailingDotStar = pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0;
    // "readme" fits "read*.*" because the second try uses "read*".
    return trailingDotStar && name.find('.') == std::string::npos &&
           globNoCase(name, pattern.substr(0, pattern.size() - 2));
}

std::vector<std::string> findFiles(const std::string& pattern) {
    const size_t slash = pattern.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
    const std::string leaf = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    std::vector<std::string> names;
    if (leaf.empty())
        return names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
    if (!d)
        return names;
    while (const dirent* e = readdir(d.get())) {
        std::string name = e->d_name;
        if (matchesFilePattern(name, leaf))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), ntfsOrder);
    return names;
}

}  // namespace win32
