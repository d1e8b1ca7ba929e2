#pragma once

// Facts of this build and of the camera's FPGA that the managers ask for, and the runtime's bounded string
// and environment functions.

#include <cstddef>
#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API const char* GetFirmwareVersion(const char** buildDate, std::uint32_t* packedVersion);
KZ_FW_API std::uint32_t GetProductOptions(void);
KZ_FW_API std::int32_t GetAdditionalSystemParameter(std::int32_t number);
KZ_FW_API void GetFramebufferBaseAndSizeToUse(std::uint32_t* base, std::uint32_t* size);
KZ_FW_API const char* TTskWorkerCommandToString(std::uint32_t command);

// 1 when the variable exists with a non-empty value that fits the buffer (copied with its terminator).
KZ_FW_API std::int32_t kz_getenv(const char* name, char* buffer, std::size_t bufferSize);
KZ_FW_API std::int32_t kz_getenv_s(std::size_t* requiredSize, char* buffer, std::size_t bufferSize, const char* name);
KZ_FW_API std::int32_t kz_strncpy_s(char* destination, std::size_t destinationSize, const char* source,
                                    std::size_t count);
KZ_FW_API std::int32_t kz_strncat_s(char* destination, std::size_t destinationSize, const char* source,
                                    std::size_t count);
KZ_FW_API std::int32_t kz_strerror_s(char* buffer, std::size_t bufferSize, std::int32_t error);
KZ_FW_API std::size_t kz_strerrorlen_s(std::int32_t error);

namespace fw {

// Stamped into each deliverable by the build.
struct BuildStamp {
    const char* version;  // the file version, "major.minor.build.revision"
    const char* date;     // as the compiler writes dates: "Aug 24 2023 12:25:55"
};
const BuildStamp& buildStamp();

// Packs a version text as the camera information carries it; 0 when it is no version.
std::uint32_t packVersion(const char* text);

}  // namespace fw
