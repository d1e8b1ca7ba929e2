/*
 * Keeps a count per class name in one mutex-guarded map, raised on creation and lowered on
 * deletion, and logs what is left on request.
 */
#include "producer_pcie/LiveObjects.h"

#include <map>
#include <mutex>

#include "producer_pcie/ExportFrame.h"

namespace kz {

namespace {

struct LiveTable {
    std::mutex lock;
    std::map<std::string, long> counts;  // guarded by lock
};

// Built on first use, so objects created during static initialisation can already be counted.
LiveTable& liveTable() {
    static LiveTable table;
    return table;
}

}  // namespace

void liveObjectCreated(const char* className) {
    LiveTable& table = liveTable();
    std::lock_guard<std::mutex> guard(table.lock);
    ++table.counts[className];
}

void liveObjectDeleted(const char* className) {
    LiveTable& table = liveTable();
    std::lock_guard<std::mutex> guard(table.lock);
    --table.counts[className];
}

long liveObjectCount(const char* className) {
    LiveTable& table = liveTable();
    std::lock_guard<std::mutex> guard(table.lock);
    // Looked up with find, since operator[] would add an entry for a class never counted.
    const auto found = table.counts.find(className);
    return found == table.counts.end() ? 0 : found->second;
}

void reportLiveObjects(const char* reporterName) {
    std::string report;
    {
        // The block ends the lock before logging, so the log writer never runs while the table is
        // held.
        LiveTable& table = liveTable();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const auto& [name, count] : table.counts) {
            if (count != 0) {
                report += "  Class '" + name + "'(" + std::to_string(count) + ")\n";
            }
        }
    }
    if (!report.empty()) {
        producerLog().logStandardMessage("%s: Objects still alive:\n%s", reporterName, report.c_str());
    }
}

}  // namespace kz
