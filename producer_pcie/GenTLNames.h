#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Names of GenTL enumerator values, for messages. A value without a name gives the table's unknown text,
// formatted into a buffer of that table which the next unknown value overwrites: callers run under the
// process lock.
namespace kz {

const char* acqQueueTypeName(int32_t value);
const char* bufferInfoCmdName(int32_t value);
const char* deviceAccessStatusName(int32_t value);
const char* deviceInfoCmdName(int32_t value);
const char* eventDataInfoCmdName(int32_t value);
const char* eventInfoCmdName(int32_t value);
const char* eventTypeName(int32_t value);
const char* flowInfoCmdName(int32_t value);
const char* interfaceInfoCmdName(int32_t value);
const char* payloadTypeInfoIdName(int32_t value);
const char* portInfoCmdName(int32_t value);
const char* segmentInfoCmdName(int32_t value);
const char* streamInfoCmdName(int32_t value);
const char* tlInfoCmdName(int32_t value);

// The GenTL TL type number of a transport-layer type text ("PCI" 10, ...); -1 for any other text.
// Exact comparison.
int32_t TLTypeIndex(const std::string& typeText);

// The entries of "GENICAM_GENTL64_PATH" split at ':' as every path list here (empty pieces dropped); replaces
// list, returns the count.
size_t GetGenTLPathList(std::vector<std::string>& list);

}  // namespace kz
