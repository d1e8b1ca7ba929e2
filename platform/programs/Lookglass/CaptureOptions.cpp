/*
 * Turns the command-line words into a CaptureOptions. parseOptions splits each word at its first
 * '=' and compares the name with the program's own options; numbers go through parseNumber, and
 * flags through parseFlag, which is parseNumber limited to 0 and 1. A name it does not know is no
 * error: the pair joins the property list in the order given. Malformed words, bad numbers and a
 * missing device leave as UsageError, so the caller gets either complete options or an exception.
 */
#include "platform/programs/Lookglass/CaptureOptions.h"

#include <cerrno>
#include <cstdlib>

namespace lookglass {

namespace {

// Accepts a value only if the whole text is one decimal number within min..max, both ends
// included. strtoll reports overflow only through errno, hence the reset before the call.
int64_t parseNumber(const std::string& key, const std::string& value, int64_t min, int64_t max) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    // Without the empty test "" would pass as 0, since strtoll then leaves `end` on the
    // terminator. For "12abc" `end` stops at 'a' and the value is refused.
    if (value.empty() || errno != 0 || *end != '\0' || v < min || v > max) {
        throw UsageError("'" + key + "' needs a number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + value + "'");
    }
    return v;
}

bool parseFlag(const std::string& key, const std::string& value) {
    return parseNumber(key, value, 0, 1) == 1;
}

}  // namespace

CaptureOptions parseOptions(const std::vector<std::string>& arguments) {
    CaptureOptions options;
    for (const std::string& argument : arguments) {
        // Only the first '=' splits, so "a=b=c" gives the name "a" and the value "b=c".
        const size_t equals = argument.find('=');
        if (equals == std::string::npos || equals == 0)
            throw UsageError("'" + argument + "' is not of the form name=value");
        const std::string key = argument.substr(0, equals);
        const std::string value = argument.substr(equals + 1);
        if (key == "device") {
            options.device = value;
        } else if (key == "live") {
            options.live = parseFlag(key, value);
        } else if (key == "interfaceConfiguration") {
            options.interfaceConfiguration = parseFlag(key, value);
        } else if (key == "frames") {
            // The range passed to parseNumber makes the narrowing cast lossless.
            options.frames = static_cast<uint32_t>(parseNumber(key, value, 0, UINT32_MAX));
        } else if (key == "output") {
            options.outputFolder = value;
        } else if (key == "wait_ms") {
            options.waitTimeout_ms = static_cast<int32_t>(parseNumber(key, value, 1, INT32_MAX));
        } else {
            // A misspelt option such as "Live=1" also lands here, because names are compared
            // case-sensitively.
            options.properties.push_back({key, value});
        }
    }
    // Tested after the loop, so the options may come in any order; "device=" with nothing behind
    // it counts as missing.
    if (!options.interfaceConfiguration && options.device.empty())
        throw UsageError("No device=<serial> given");
    return options;
}

const char* usageText() {
    return "Usage: Lookglass device=<serial> [live=1] [frames=<count>] [output=<folder>] [wait_ms=<ms>]\n"
           "                 [<property>=<value> ...]\n"
           "Opens the device through the device manager and sets the properties, in the order given (a name\n"
           "is looked up in the device list, the setting \"Base\", the request control \"Base\", the system\n"
           "settings and then the whole driver; a path such as ImageDestination/PixelFormat picks one of\n"
           "several). With live=1 it acquires images: <count> of them (0, the default: until interrupted),\n"
           "prints one line per image and writes each into <folder> (PGM for mono, PPM for 8-bit RGB, raw\n"
           "bytes with a text header otherwise), then prints the driver's statistics.\n"
           "Exit codes: 0 success, 1 usage, 2 device manager error, 3 some images with a result other than "
           "OK.\n";
}

}  // namespace lookglass
