#pragma once

// Rules between features that the managers do not keep themselves, as two hooks around every register write:
// the serial interface closes while its mode changes, the JPEG-with-raw feature mode forces JPEG compression
// and restores the previous one, the frame-start and frame-burst trigger modes exclude each other, and a
// timer's delay is removed before a new one applies. During a register-streaming batch only the serial rule
// holds. The hooks run inside the write road, under its lock, and never veto a write.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::int32_t PM_RegisterPropertyMapper(void);
KZ_FW_API std::uint32_t PropertyMapperPreWrite(std::uint32_t address, std::uint32_t length, const void* data);
KZ_FW_API std::uint32_t PropertyMapperPostWrite(std::uint32_t address, std::uint32_t length, const void* data);
