#pragma once

#include <string>

// A process-wide table of live objects per class, which the module classes count themselves into.
// Thread-safe.
namespace kz {

void liveObjectCreated(const char* className);
void liveObjectDeleted(const char* className);
// The count of one class now (0 for a class never counted).
long liveObjectCount(const char* className);

// Logs one standard message through the producer's log writer, with a line "  Class 'X'(n)" per class
// that still has live objects; nothing when every count is 0.
void reportLiveObjects(const char* reporterName);

// Counts its owner as a live object of the class for as long as it lives.
template <const char* ClassName>
class LiveObjectCount {
public:
    LiveObjectCount() { liveObjectCreated(ClassName); }
    LiveObjectCount(const LiveObjectCount&) { liveObjectCreated(ClassName); }
    LiveObjectCount& operator=(const LiveObjectCount&) = default;
    ~LiveObjectCount() { liveObjectDeleted(ClassName); }
};

}  // namespace kz
