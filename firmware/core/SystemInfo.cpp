/*
 * Answers small queries about the build, the FPGA and fixed settings, and supplies bounded string
 * and environment helpers. The queries read the build stamp, the sensor controller's record or the
 * FPGA description at the time of the call. The helpers report through return codes: kz_getenv
 * gives 1 on success, while the functions ending in _s that return a code give 0. A text that does
 * not fit is refused whole, not cut, except by kz_strerror_s. The one thing kept between calls is
 * a per-thread buffer for unknown command names.
 */
#include "firmware/core/SystemInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firmware/core/FpgaCores.h"
#include "firmware/core/OsLayer.h"
#include "firmware/sensors/SensorController.h"

namespace {

constexpr std::uint32_t kProductOptions = 0x100;
constexpr std::uint32_t kFramebufferBase = 0;
constexpr std::uint32_t kFramebufferSize = 0x1000000;
constexpr std::uint32_t kDebugFlagBit3 = 0x8;
constexpr std::int32_t kErrorRange = ERANGE;
constexpr std::int32_t kErrorInvalid = EINVAL;

// Indexed by command number, 0 to 17. Inserting a name in the middle would shift the text of the
// commands after it.
constexpr const char* kWorkerCommands[] = {"twcIdle",
                                           "twcFlashWrite",
                                           "twcFlashRead",
                                           "twcFlashFileUpdate",
                                           "twcFlashKZUserDataUpdate",
                                           "twcFFCCalibrate",
                                           "twcFFCLoad",
                                           "twcFFCSave",
                                           "twcTest",
                                           "twcMemTest",
                                           "twcWriteNonVolatileData",
                                           "twcStoreJSONCalibrationData",
                                           "twcFlashWriteDefectivePixelData",
                                           "twcFlashReadDefectivePixelData",
                                           "twcCalculcateNewCRC32bHash",
                                           "twcCalculcateNewSHA1Hash",
                                           "twcGetSHA1HashFromFlash",
                                           "twcTestPendingAck"};

}  // namespace

std::uint32_t fw::packVersion(const char* text) {
    unsigned major = 0, minor = 0, build = 0, revision = 0;
    // All four fields must parse: "1.2.3" converts three and yields 0, as a null text does.
    if (!text || std::sscanf(text, "%3u.%3u.%4u.%2u", &major, &minor, &build, &revision) != 4) return 0;
    return (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (build & 0xFFF) << 4 | (revision & 0xF);
}

const char* GetFirmwareVersion(const char** buildDate, std::uint32_t* packedVersion) {
    const fw::BuildStamp& stamp = fw::buildStamp();
    if (buildDate) *buildDate = stamp.date;
    if (packedVersion) *packedVersion = fw::packVersion(stamp.version);
    return stamp.version;
}

std::uint32_t GetProductOptions(void) { return kProductOptions; }

std::int32_t GetAdditionalSystemParameter(std::int32_t number) {
    const SensorCtrlDevice& sensor = fw::sensorControllerRecord();
    std::int8_t description[49];
    // Bytes that the description call leaves unwritten read as -1 in cases 3, 5 and 9.
    std::memset(description, 0xFF, sizeof description);
    switch (number) {
        case 0: return sensor.generics[fw::sctrl::kPixelsPerBeat];
        case 1: return sensor.generics[fw::sctrl::kConnectedLanes];
        case 2: return sensor.generics[fw::sctrl::kGeneric2] != 0 ? 1 : 0;
        case 3: fpga_description_insert_info(description); return description[0];
        case 5: fpga_description_insert_info(description); return description[1];
        case 9: {
            fpga_description_insert_info(description);
            std::int16_t value = 0;
            // Copied bytewise because the byte array gives no alignment for a 16-bit read; the
            // value comes out in the host's byte order.
            std::memcpy(&value, description + 2, sizeof value);
            return value;
        }
        case 7: return 51;
        case 8: return (__atomic_load_n(&g_dbgFlags, __ATOMIC_RELAXED) & kDebugFlagBit3) ? 1 : 0;
        case 10: return 2;
        case 11: return 8192;
        default: return 0;  // also 4, which no caller may ask for
    }
}

void GetFramebufferBaseAndSizeToUse(std::uint32_t* base, std::uint32_t* size) {
    if (base) *base = kFramebufferBase;
    if (size) *size = kFramebufferSize;
}

const char* TTskWorkerCommandToString(std::uint32_t command) {
    // The comparison is unsigned, so a negative number passed by a caller also ends up in the
    // unknown branch.
    if (command < sizeof kWorkerCommands / sizeof kWorkerCommands[0]) return kWorkerCommands[command];
    // One buffer per thread: a second thread's answer does not overwrite the first one's.
    thread_local char unknown[64];
    // Printed as signed: 0xFFFFFFFF reads "UNKNOWN COMMAND(-1)". The text lasts until the same
    // thread asks for another unknown command.
    std::snprintf(unknown, sizeof unknown, "UNKNOWN COMMAND(%d)", static_cast<int>(command));
    return unknown;
}

std::int32_t kz_getenv(const char* name, char* buffer, std::size_t bufferSize) {
    if (!name || !buffer) return 0;
    // secure_getenv returns null in a process with raised privileges, so there the variable counts
    // as unset.
    const char* value = secure_getenv(name);
    if (!value || !*value) return 0;
    const std::size_t length = std::strlen(value);
    // The terminator needs a byte too: an 8-character value needs a 9-byte buffer. On failure the
    // buffer is left as it was.
    if (length >= bufferSize) return 0;
    std::memcpy(buffer, value, length + 1);
    return 1;
}

std::int32_t kz_getenv_s(std::size_t* requiredSize, char* buffer, std::size_t bufferSize, const char* name) {
    // A null buffer is accepted only with size 0, which asks for the size alone.
    if (!requiredSize || !name || (!buffer && bufferSize)) return kErrorInvalid;
    const char* value = secure_getenv(name);
    // An unset variable is not an error. Size 0 tells it apart from an empty value, whose size is
    // 1.
    if (!value) {
        *requiredSize = 0;
        if (buffer) buffer[0] = 0;
        return 0;
    }
    *requiredSize = std::strlen(value) + 1;
    if (!buffer) return 0;  // the size alone
    // The needed size is already stored here, so the caller can allocate that much and call again.
    if (*requiredSize > bufferSize) return kErrorRange;
    std::memcpy(buffer, value, *requiredSize);
    return 0;
}

std::int32_t kz_strncpy_s(char* destination, std::size_t destinationSize, const char* source, std::size_t count) {
    if (!destination || destinationSize == 0) return kErrorInvalid;
    if (!source) {
        destination[0] = 0;
        return kErrorInvalid;
    }
    // Reads at most count characters, so the source needs no terminator within them. With size 4,
    // "abcdef" and count 3 give "abc"; count 4 leaves an empty string and returns the range error.
    const std::size_t length = strnlen(source, count);
    if (length >= destinationSize) {
        destination[0] = 0;
        return kErrorRange;
    }
    std::memcpy(destination, source, length);
    destination[length] = 0;
    return 0;
}

std::int32_t kz_strncat_s(char* destination, std::size_t destinationSize, const char* source, std::size_t count) {
    if (!destination || destinationSize == 0) return kErrorInvalid;
    const std::size_t used = strnlen(destination, destinationSize);
    // No terminator within destinationSize means there is no valid text to append to.
    if (used == destinationSize || !source) {
        destination[0] = 0;
        return kErrorInvalid;
    }
    const std::size_t length = strnlen(source, count);
    // With 5 characters present and size 8, two more fit and three do not. A refused append also
    // empties the text that was there.
    if (used + length >= destinationSize) {
        destination[0] = 0;
        return kErrorRange;
    }
    std::memcpy(destination + used, source, length);
    destination[used + length] = 0;
    return 0;
}

std::int32_t kz_strerror_s(char* buffer, std::size_t bufferSize, std::int32_t error) {
    if (!buffer || bufferSize == 0) return kErrorInvalid;
    char text[256];
    // The GNU form may return a static string and leave text unused, so the returned pointer is
    // what counts.
    const char* message = strerror_r(error, text, sizeof text);
    std::snprintf(buffer, bufferSize, "%s", message);
    return 0;
}

// Counts without the terminator; a buffer for the whole message needs one byte more.
std::size_t kz_strerrorlen_s(std::int32_t error) {
    char text[256];
    return std::strlen(strerror_r(error, text, sizeof text));
}
