/*
 * Wraps operating-system queries: file search, system error texts, processor counts and install
 * directories. Most of the work goes to the win32 layer, and the results come back as standard
 * strings and vectors. Both processor counts come from one walk over the processor topology, which
 * keeps two totals and returns the one asked for.
 */
#include "foundation/OsHelpers.h"

#include <bit>

#include "foundation/DebugOutput.h"
#include "foundation/Directories.h"
#include "foundation/StringHelpers.h"
#include "platform/win32/ErrorText.h"
#include "platform/win32/FileSearch.h"
#include "platform/win32/Processors.h"

namespace kz {

namespace {

constexpr int kFirstCacheLevel = 1;
constexpr int kLastCacheLevel = 3;

}  // namespace

std::vector<std::string> findFiles(const std::string& pattern) {
    return win32::findFiles(pattern);
}

std::string systemErrorText(int code) {
    return win32::errorText(code);
}

int getNumberOfProcessors(bool logical) {
    std::vector<win32::ProcessorRecord> records;
    int error = 0;
    if (!win32::processorInformation(records, error)) {
        // Without the topology, cores and logical processors cannot be told apart, so the system
        // count is returned whatever logical says.
        outputDebugString(
            formatString("%s(%d): System error %d\n", "kz::getNumberOfProcessors", __LINE__, error).c_str());
        return win32::systemProcessorCount();
    }
    int cores = 0;
    int logicalCount = 0;
    for (const win32::ProcessorRecord& r : records) {
        switch (r.relationship) {
            case win32::ProcessorRelationship::processorCore:
                ++cores;
                // The mask has one bit per logical processor: a core with mask 0b11 adds 1 to
                // cores and 2 to logicalCount.
                logicalCount += std::popcount(r.mask);
                break;
            case win32::ProcessorRelationship::cache:
                // Cache records count towards neither total; an unexpected level is only logged.
                if (r.cacheLevel < kFirstCacheLevel || r.cacheLevel > kLastCacheLevel) {
                    outputDebugString(formatString("%s(%d): Error: Unsupported cache level value: %d.\n",
                                                   "kz::getNumberOfProcessors", __LINE__, r.cacheLevel)
                                          .c_str());
                }
                break;
            case win32::ProcessorRelationship::numaNode:
            case win32::ProcessorRelationship::processorPackage:
                break;
            default:
                outputDebugString(
                    formatString("%s(%d): Error: Unsupported LOGICAL_PROCESSOR_RELATIONSHIP value: %d.\n",
                                 "kz::getNumberOfProcessors", __LINE__, static_cast<int>(r.relationship))
                        .c_str());
                break;
        }
    }
    return logical ? logicalCount : cores;
}

int getLogicalProcessorCount() {
    return getNumberOfProcessors(true);
}

int getPhysicalProcessorCount() {
    return getNumberOfProcessors(false);
}

unsigned getInstallDirectories(std::vector<std::string>& directories) {
    directories.clear();
    // The order here is the order of the result. An unset variable leaves no gap.
    for (const char* variable : {"KZKESTO_ZEVERIV_SOURCE_DIR", "KZKESTO_ZEVERIV_DIR"}) {
        std::string dir;
        if (!getEnvironmentVariable(variable, &dir))
            continue;
        // Lets callers append a file name directly: C:\kz becomes C:\kz/, while C:\kz/ stays as it
        // is.
        if (dir.back() != '/' && dir.back() != '\\')
            dir += '/';
        directories.push_back(std::move(dir));
    }
    return static_cast<unsigned>(directories.size());
}

}  // namespace kz
