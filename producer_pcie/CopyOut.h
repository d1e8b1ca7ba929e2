#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gentl/GenTLApi.h"

// How an info value goes out to a caller's (pBuffer, piSize) pair, and how a text lands in a fixed
// register field. Each refusal is raised as the family's exception. Reentrant.
namespace kz {

void CheckInfoPointers(const INFO_DATATYPE* piType, const size_t* piSize);
void CheckInfoBuffer(const void* pBuffer);

void CopyOutBool8(bool value, void* pBuffer, size_t* piSize);
void CopyOutInt32(int32_t value, void* pBuffer, size_t* piSize);
void CopyOutUInt64(uint64_t value, void* pBuffer, size_t* piSize);
void CopyOutSizeT(uint64_t value, void* pBuffer, size_t* piSize);
void CopyOutString(const std::string& text, void* pBuffer, size_t* piSize);
void CopyOutStringList(const std::vector<std::string>& texts, void* pBuffer, size_t* piSize);

// Zeroes the field and writes the text cut to size - 1 characters.
void CopyToField(void* field, size_t size, const std::string& text);
// The zero-terminated text of a field of size bytes, never read past it.
std::string TextOfField(const void* field, size_t size);

}  // namespace kz
