#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

enum class ProcessorRelationship : uint32_t {
    processorCore = 0,
    numaNode = 1,
    cache = 2,
    processorPackage = 3
};

// One record of the processor topology. mask has one bit per logical processor (processor number
// modulo 64, as Windows reports the processors of one group).
struct ProcessorRecord {
    ProcessorRelationship relationship;
    uint64_t mask;
    uint8_t cacheLevel;  // cache records only
};

// Number of logical processors the system runs.
int systemProcessorCount();

// The processor topology as Windows lists it, read from sysfs below root ("/sys/devices/system" on a
// real system). False with an errno value when it cannot be read.
bool processorInformation(std::vector<ProcessorRecord>& records, int& error,
                          const std::string& root = "/sys/devices/system");

}  // namespace win32
