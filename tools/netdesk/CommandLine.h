#pragma once
// netdesk's options, read from the arguments after the program name. The scan only reads: it hands back what
// to do, in order, and the frame does it at its points in start-up.

#include <optional>
#include <string>
#include <vector>

namespace netdesk {

// The options that act while the arguments are still being read, in argument order.
struct CommandLineAction {
    enum class Kind { Install, Welcome, PostInstallMessage, Remove };
    Kind kind = Kind::Install;
    // For Install: the folder as given (letters kept; empty for the usual places) and the attempts set so
    // far.
    std::wstring folder;
    int attempts = 1;
};

struct CommandLineScan {
    std::vector<CommandLineAction> actions;
    bool enableAll = false;
    bool enableWithDevices = false;
    bool disableAll = false;
    bool quit = false;
    std::vector<int> enableList;
    std::vector<int> disableList;
    // Each argument lower-cased and followed by one blank; empty for no arguments.
    std::wstring processedParameters;
    // One "Invalid command line parameter" line per unknown key.
    std::wstring warnings;
    // Empty when no log file was asked for.
    std::wstring logFilePath;
};

// A decimal integer: optional blanks and sign, then digits; no digits give 0, values past 32 bits saturate.
int parseOptionNumber(const std::wstring& text);

// dataDirectory is the value of the data folder's environment variable, already ending in a path separator,
// or nothing when the variable is not set.
CommandLineScan scanCommandLine(const std::vector<std::wstring>& arguments,
                                const std::optional<std::wstring>& dataDirectory);

}  // namespace netdesk
