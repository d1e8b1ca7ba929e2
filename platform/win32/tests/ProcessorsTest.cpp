/*
 * Builds a small imitation of the Linux CPU folders in a temporary directory and counts the
 * records that the topology reader makes of it. The root is a parameter of the reader, so the
 * result does not depend on the machine that runs the test. A missing root must give an error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/Processors.h"
#include "platform/win32/tests/TempDirectory.h"

namespace {

// Creates the parent folders first, because ofstream does not. The path must contain a slash: the
// part before the last one is taken as the folder.
void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(path.substr(0, path.rfind('/')));
    std::ofstream(path) << text << "\n";
}

TEST(Processors, TopologyOfTwoCoresWithTwoThreadsEach) {
    TempDirectory temp("kzcpu");
    const std::string& root = temp.path();
    write(root + "/cpu/online", "0-3");
    for (int cpu = 0; cpu < 4; ++cpu) {
        const std::string base = root + "/cpu/cpu" + std::to_string(cpu);
        // Processors 0 and 1 name the same pair, as do 2 and 3. Four descriptions must therefore
        // become two core records, not four.
        write(base + "/topology/core_cpus_list", cpu < 2 ? "0-1" : "2-3");
        write(base + "/topology/package_cpus_list", "0-3");
        write(base + "/cache/index0/level", "1");
        write(base + "/cache/index0/type", "Data");
        write(base + "/cache/index0/shared_cpu_list", cpu < 2 ? "0-1" : "2-3");
        write(base + "/cache/index1/level", "3");
        write(base + "/cache/index1/type", "Unified");
        write(base + "/cache/index1/shared_cpu_list", "0-3");
    }
    write(root + "/node/node0/cpulist", "0-3");

    std::vector<win32::ProcessorRecord> records;
    int error = 0;
    ASSERT_TRUE(win32::processorInformation(records, error, root));
    int cores = 0, caches = 0, packages = 0, nodes = 0, logical = 0;
    for (const auto& r : records) {
        switch (r.relationship) {
            case win32::ProcessorRelationship::processorCore:
                ++cores;
                // The mask has one bit for each logical processor: the core with processors 0-1
                // has two bits set, and both cores together give 4.
                logical += __builtin_popcountll(r.mask);
                break;
            case win32::ProcessorRelationship::cache:
                ++caches;
                break;
            case win32::ProcessorRelationship::processorPackage:
                ++packages;
                break;
            case win32::ProcessorRelationship::numaNode:
                ++nodes;
                break;
        }
    }
    EXPECT_EQ(cores, 2);
    EXPECT_EQ(logical, 4);
    EXPECT_EQ(caches, 3);  // two L1, one shared L3
    EXPECT_EQ(packages, 1);
    EXPECT_EQ(nodes, 1);
}

TEST(Processors, UnreadableTopologyFails) {
    std::vector<win32::ProcessorRecord> records;
    int error = 0;
    EXPECT_FALSE(win32::processorInformation(records, error, "/nonexistent"));
    EXPECT_NE(error, 0);
    // The processor count does not take the root and is at least 1.
    EXPECT_GE(win32::systemProcessorCount(), 1);
}

}  // namespace
