#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/devhub/devhub.h"
#include "platform/featstore/featstore.h"

// The device manager's access to the property store. Every call that fails throws DevhubError with the
// store's code and its last error text. Reads and writes of client values go with the client's access
// rights (read and write flags, limits and dictionaries hold).
namespace kz::devhub::store {

// Throws DevhubError for a non-zero result of the store, with the store's last error text.
void check(int32_t result);

bool isValid(HOBJ component);
// Throws the store's code for a handle that names nothing.
void requireValid(HOBJ component);

int32_t type(HOBJ component);      // DEVHUB_CT_* word
int32_t valueType(HOBJ property);  // ctProp*; throws -2001 for a component that is not a property
int32_t flags(HOBJ component);
uint32_t changeCounter(HOBJ component);
std::string name(HOBJ component);
std::string docString(HOBJ component);
std::string displayName(HOBJ component);

int32_t listNumber(HOBJ list);     // the store's number of the list behind a list entry
HOBJ firstChild(HOBJ list);        // -1 for an empty list
HOBJ nextSibling(HOBJ component);  // -1 after the last entry
HOBJ parent(HOBJ component);  // the entry of the list that holds the component; -1 for the root's entries
uint32_t listSize(HOBJ list);
HOBJ findChild(HOBJ list, const std::string& childName);  // -1 when missing
int64_t valueCount(HOBJ property);

int64_t readInt64(HOBJ property, int32_t index);  // int, int64 and pointer properties
double readDouble(HOBJ property, int32_t index);
std::string readText(HOBJ property, int32_t index);
std::string valueAsString(HOBJ property, const char* format, int32_t index);
void writeInt64(HOBJ property, int64_t value, int32_t index);  // as the property's integer type
void writeDouble(HOBJ property, double value, int32_t index);
void writeText(HOBJ property, const std::string& text, int32_t index);
void writeBinary(HOBJ property, const void* data, size_t length, int32_t index);
std::string readBinary(HOBJ property, int32_t index);
size_t binaryMaxSize(HOBJ property);  // as devhubBinaryBufferMaxSize
bool limitDefined(HOBJ property, int32_t index);

uint32_t dictSize(HOBJ property);
std::string dictText(HOBJ property, uint32_t entry);
// The value of an integer property's entry (a double property's is truncated).
int64_t dictIntValue(HOBJ property, uint32_t entry);

// Calls a method with the store's parameter records; returns the method's own result.
int32_t callMethod(HOBJ method, std::vector<FeatInfoRecord>& params);

}  // namespace kz::devhub::store
