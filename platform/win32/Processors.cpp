/*
 * Builds the processor topology from the text files of sysfs. For each online processor it
 * collects the lists of processors that share its core, package and caches, and sets drop the
 * repeats that siblings report. Each distinct list then becomes one record with a bit mask.
 * Records come in the order cores, caches, packages, NUMA nodes, and on failure the vector is left
 * empty.
 */
#include "platform/win32/Processors.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/win32/Faults.h"

namespace win32 {

namespace {

constexpr int kMaskBits = 64;
constexpr int kMaxCacheIndex = 16;

bool readLine(const std::string& path, std::string& line) {
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, line));
}

// Parses a sysfs cpu list such as "0-3,8,10-11".
bool parseCpuList(const std::string& text, std::vector<int>& cpus) {
    cpus.clear();
    std::stringstream ss(text);
    std::string range;
    while (std::getline(ss, range, ',')) {
        if (range.empty())
            continue;
        int first = 0, last = 0;
        char dash = 0;
        std::stringstream rs(range);
        if (!(rs >> first))
            return false;
        last = first;
        if (rs >> dash) {
            // A dash needs a number after it that is not below the first, so "5-" and "3-1" fail
            // the whole list.
            if (dash != '-' || !(rs >> last) || last < first)
                return false;
        }
        for (int c = first; c <= last; ++c)
            cpus.push_back(c);
    }
    return !cpus.empty();
}

uint64_t maskOf(const std::vector<int>& cpus) {
    uint64_t mask = 0;
    // Processor numbers wrap at 64, so processor 70 sets bit 6, the same bit as processor 6.
    for (int c : cpus)
        mask |= uint64_t{1} << (c % kMaskBits);
    return mask;
}

}  // namespace

int systemProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed query counts as one processor, so the result is at least 1.
    return n > 0 ? static_cast<int>(n) : 1;
}

bool processorInformation(std::vector<ProcessorRecord>& records, int& error, const std::string& root) {
    records.clear();
    if (detail::injectedFailure(Fault::processorInformation)) {
        error = EIO;
        return false;
    }
    std::string line;
    std::vector<int> online;
    if (!readLine(root + "/cpu/online", line) || !parseCpuList(line, online)) {
        error = ENOENT;
        return false;
    }
    // Siblings read the same text: processors 0 and 4 that both report "0,4" leave one entry and
    // so give one core record.
    std::set<std::string> cores, packages;
    std::set<std::tuple<std::string, std::string, std::string>> caches;  // level, type, cpus
    for (int cpu : online) {
        const std::string base = root + "/cpu/cpu" + std::to_string(cpu);
        std::string list;
        // The second name is the one older kernels use. With neither file the processor counts as
        // a core of its own; a missing package list, below, adds nothing.
        if (readLine(base + "/topology/core_cpus_list", list) ||
            readLine(base + "/topology/thread_siblings_list", list)) {
            cores.insert(list);
        } else {
            cores.insert(std::to_string(cpu));
        }
        if (readLine(base + "/topology/package_cpus_list", list) ||
            readLine(base + "/topology/core_siblings_list", list)) {
            packages.insert(list);
        }
        for (int i = 0; i < kMaxCacheIndex; ++i) {
            const std::string index = base + "/cache/index" + std::to_string(i);
            std::string level, type;
            // Cache indexes are numbered without gaps, so the first one without a level ends the
            // search.
            if (!readLine(index + "/level", level))
                break;
            readLine(index + "/type", type);
            if (readLine(index + "/shared_cpu_list", list))
                caches.emplace(level, type, list);
        }
    }
    std::vector<int> cpus;
    for (const std::string& c : cores) {
        if (parseCpuList(c, cpus))
            records.push_back({ProcessorRelationship::processorCore, maskOf(cpus), 0});
    }
    for (const auto& [level, type, list] : caches) {
        if (!parseCpuList(list, cpus))
            continue;
        int l = 0;
        std::stringstream(level) >> l;
        records.push_back({ProcessorRelationship::cache, maskOf(cpus), static_cast<uint8_t>(l)});
    }
    for (const std::string& p : packages) {
        if (parseCpuList(p, cpus))
            records.push_back({ProcessorRelationship::processorPackage, maskOf(cpus), 0});
    }
    for (int node = 0; readLine(root + "/node/node" + std::to_string(node) + "/cpulist", line); ++node) {
        // A node with memory but no processors has an empty list; it gives no record, and the loop
        // goes on to the next node.
        if (parseCpuList(line, cpus))
            records.push_back({ProcessorRelationship::numaNode, maskOf(cpus), 0});
    }
    if (records.empty()) {
        error = ENOENT;
        return false;
    }
    return true;
}

}  // namespace win32
