#pragma once
// Settings of the family and model tests, in one place.
#include <cstdint>

// The model-code token of the second brand's models, and its three characters after the first.
constexpr const char* kModelCodeToken = "KZ7QN";
constexpr const char* kModelCodeTokenCore = "Z7Q";

// The maker's IEEE OUI in bits 24 to 47 of "DeviceMACAddress" (locally administered: no real maker's
// block); bits 48 to 63 are 0 and bits 0 to 23 number the unit.
constexpr uint64_t kMakerOui = 0x02B0E5;
