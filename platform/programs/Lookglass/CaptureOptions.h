#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace lookglass {

// One "Name=value" of the command line that is no option of the program: a property to set.
struct PropertySetting {
    std::string name;  // a property name, or a path such as "ImageDestination/PixelFormat"
    std::string value;
};

struct CaptureOptions {
    std::string device;  // serial number
    bool live = false;
    bool interfaceConfiguration = false;
    uint32_t frames = 0;  // 0: until interrupted
    std::string outputFolder;
    int32_t waitTimeout_ms = 5000;
    std::vector<PropertySetting> properties;  // in command-line order
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads "key=value" arguments; throws UsageError for anything else.
CaptureOptions parseOptions(const std::vector<std::string>& arguments);
const char* usageText();

}  // namespace lookglass
