/*
 * Turns the XML text of a scenario into a filled Scenario, or into one error message that carries
 * a line number. parseScenario hands the whole text to expat, whose callbacks share one Parser:
 * onStart counts the nesting depth and passes the root's attributes, a Device or Consumer, and
 * their children to the matching reader. A child element is stored in the consumer or in the
 * device started last, so its position in the text decides where it lands. Unknown names and
 * out-of-range values stop the parse at the first one found, and the caller's Scenario is assigned
 * only after complete success.
 */
#include "platform/devhub/devicesim/Scenario.h"

#include <expat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

namespace devicesim {

namespace {

constexpr int kMaxDepth = 3;  // Scenario, Device, its elements
// Ten minutes, the upper limit for EraseMs of a SerialFlash.
constexpr int64_t kMaxEraseMs = 600000;

// The entry properties a device may set by attribute.
const std::set<std::string> kValueAttributes = {"Family",
                                                "Product",
                                                "DeviceClass",
                                                "State",
                                                "DeviceID",
                                                "DeviceVersion",
                                                "FirmwareVersion",
                                                "InterfaceLayout",
                                                "ManufacturerSpecificInformation",
                                                "DeviceMACAddress",
                                                "DeviceIPAddress",
                                                "InterfaceID"};

// File names stay inside the scenario's folder tree: relative, never absolute.
bool relativeFile(const std::string& file) {
    return !file.empty() && file.front() != '/';
}

// The state behind the expat callbacks, which receive it as user data. A non-empty error means
// that the parse has failed; readers test it to tell a reported problem from a name they merely
// did not recognise.
struct Parser {
    XML_Parser xml = nullptr;
    Scenario* out = nullptr;
    // Copied into each device as its element starts. That works because the root's attributes are
    // read before any Device can begin.
    std::string rootTemplate;
    std::string error;
    int depth = 0;
    bool sawRoot = false;
    // Tells onStart whether an element at depth 3 belongs to the consumer or to the last device.
    bool inConsumer = false;

    // Records the problem and asks expat to stop, but does not leave the calling function: the
    // caller has to return at once itself, which is why the void readers write "return
    // p.fail(...)".
    void fail(const std::string& what) {
        // Expat may still deliver a callback after it was told to stop, so the first message is
        // kept and a follow-up cannot replace it.
        if (error.empty())
            error = "line " + std::to_string(XML_GetCurrentLineNumber(xml)) + ": " + what;
        // XML_FALSE makes the stop final instead of a pause, so XML_Parse returns an error.
        XML_StopParser(xml, XML_FALSE);
    }
};

// Accepts a whole number within low and high, both included, and leaves value untouched on
// failure. Base 0 lets the prefix choose the notation: "0x12" gives 18, "12" gives 12, and a
// leading zero means octal, so "010" gives 8.
bool parseInt(const char* text, int64_t low, int64_t high, int64_t& value) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so an old value would make
    // a good number look bad.
    errno = 0;
    const long long v = std::strtoll(text, &end, 0);
    // The end pointer must sit on the terminator, so "12ms" is refused, as is text without any
    // digits, where end stays at the start.
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

// The attributes as pairs; a repeated one is refused by expat itself.
std::vector<std::pair<std::string, std::string>> attributes(const XML_Char** attrs) {
    std::vector<std::pair<std::string, std::string>> result;
    // Expat passes names and values alternately in one array that ends with a null pointer, hence
    // the step of two.
    for (size_t i = 0; attrs[i] && attrs[i + 1]; i += 2)
        result.emplace_back(attrs[i], attrs[i + 1]);
    return result;
}

// Handles the two attributes shared by Open, SetID and FirmwareUpdate. False has two meanings:
// with p.error set the value was bad, with p.error empty the name is not one of these two and the
// caller may try its own names.
bool readResult(Parser& p, const std::string& name, const std::string& value, ScriptedResult& result) {
    if (name == "Result") {
        int64_t v = 0;
        if (!parseInt(value.c_str(), INT32_MIN, INT32_MAX, v)) {
            p.fail("invalid Result '" + value + "'");
            return false;
        }
        result.result = static_cast<int32_t>(v);
        return true;
    }
    if (name == "Text") {
        result.text = value;
        return true;
    }
    return false;
}

// Fills m from the attributes of a Method, for a device and for the consumer alike. Unlike
// readResult, false here always means that the error has been reported, so callers just skip
// storing the method.
bool readMethod(Parser& p, const std::vector<std::pair<std::string, std::string>>& pairs, ScriptedMethod& m) {
    for (const auto& [name, value] : pairs) {
        if (name == "Path") {
            m.path = value;
        } else if (name == "Result") {
            int64_t v = 0;
            if (!parseInt(value.c_str(), INT32_MIN, INT32_MAX, v)) {
                p.fail("invalid Result '" + value + "'");
                return false;
            }
            m.result = static_cast<int32_t>(v);
        } else if (name == "Entry") {
            if (value != "0" && value != "1") {
                p.fail("invalid Entry '" + value + "'");
                return false;
            }
            m.entry = value == "1";
        } else if (name == "Device") {
            m.device = value;
        } else if (name == "Reboot") {
            if (value == "never") {
                m.reboot = kNeverReturns;
            } else if (!parseInt(value.c_str(), 1, INT32_MAX, m.reboot)) {
                p.fail("invalid Reboot '" + value + "'");
                return false;
            }
        } else {
            p.fail("unknown attribute '" + name + "' of Method");
            return false;
        }
    }
    // Also catches a missing Path, which leaves the field empty. A slash at either end would leave
    // an empty first or last element, and the last one is the method's name.
    if (m.path.empty() || m.path.front() == '/' || m.path.back() == '/') {
        p.fail("a Method needs a Path of the form 'List/Name@signature'");
        return false;
    }
    return true;
}

// Splits at spaces and drops empty pieces. For "A  B" with two spaces, end is 1 and "A" is taken,
// then start and end are both 2 and nothing is added, then "B" is taken from 3 to 4. Expat turns
// literal tabs and line breaks in an attribute value into spaces, so a list may be wrapped over
// several lines.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        // Without a further space find returns npos, which min cuts down to the text's length so
        // that the last word is taken too.
        const size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

void startConsumer(Parser& p, const XML_Char** attrs) {
    if (p.out->consumer)
        return p.fail("a second Consumer");
    ConsumerSpec c;
    for (const auto& [name, value] : attributes(attrs)) {
        if (name != "File")
            return p.fail("unknown attribute '" + name + "' of Consumer");
        c.file = value;
    }
    // A missing File leaves the name empty, which relativeFile refuses as well.
    if (!relativeFile(c.file))
        return p.fail("Consumer needs a File relative to the scenario");
    p.out->consumer = std::move(c);
    // Set only once the consumer is stored, since startConsumerChild dereferences it without a
    // check.
    p.inConsumer = true;
}

void startConsumerChild(Parser& p, const std::string& element, const XML_Char** attrs) {
    ConsumerSpec& c = *p.out->consumer;
    const auto pairs = attributes(attrs);
    if (element == "Method") {
        ScriptedMethod m;
        if (readMethod(p, pairs, m))
            c.methods.push_back(std::move(m));
    } else if (element == "Selector") {
        SelectorSpec s;
        for (const auto& [name, value] : pairs) {
            if (name == "Path")
                s.path = value;
            else if (name == "Selects")
                s.selected = words(value);
            else
                return p.fail("unknown attribute '" + name + "' of Selector");
        }
        if (s.path.empty() || s.selected.empty())
            return p.fail("a Selector needs a Path and the features it Selects");
        c.selectors.push_back(std::move(s));
    } else {
        p.fail("unknown element '" + element + "'");
    }
}

void startDevice(Parser& p, const XML_Char** attrs) {
    // Tested before anything is added, so the list holds kMaxScenarioDevices entries at most; this
    // also bounds the search for duplicate serials below.
    if (p.out->devices.size() >= kMaxScenarioDevices)
        return p.fail("too many devices");
    DeviceSpec d;
    // The root's template is only the starting value; a Template attribute of the device replaces
    // it in the loop.
    d.templateFile = p.rootTemplate;
    for (const auto& [name, value] : attributes(attrs)) {
        if (name == "Serial") {
            d.serial = value;
        } else if (kValueAttributes.contains(name)) {
            // Kept as text and in the order expat delivers them; nothing here checks the value
            // itself.
            d.values.emplace_back(name, value);
        } else if (name == "FirmwareValue") {
            int64_t v = 0;
            if (!parseInt(value.c_str(), INT32_MIN, INT32_MAX, v))
                return p.fail("invalid FirmwareValue '" + value + "'");
            d.firmwareValue = static_cast<int32_t>(v);
        } else if (name == "Omit") {
            for (std::string& word : words(value))
                d.omitted.push_back(std::move(word));
        } else if (name == "Template" || name == "Driver" || name == "RunningImage") {
            if (!relativeFile(value))
                return p.fail(name + " '" + value + "' is not relative to the scenario");
            (name == "Template" ? d.templateFile : name == "Driver" ? d.driverFile : d.runningImageFile) =
                value;
        } else if (name == "AppearAt" || name == "VanishAt" || name == "ReturnAt") {
            int64_t v = 0;
            if (!parseInt(value.c_str(), 0, INT32_MAX, v))
                return p.fail("invalid " + name + " '" + value + "'");
            (name == "AppearAt" ? d.appearAt : name == "VanishAt" ? d.vanishAt : d.returnAt) = v;
        } else {
            return p.fail("unknown attribute '" + name + "' of Device");
        }
    }
    if (d.serial.empty())
        return p.fail("a Device needs a Serial");
    for (const DeviceSpec& other : p.out->devices)
        if (other.serial == d.serial)
            return p.fail("Serial '" + d.serial + "' is used twice");
    // Reached when neither the root nor the device names a template.
    if (d.templateFile.empty())
        return p.fail("no Template for device '" + d.serial + "'");
    // Zero stands for never, so only a real vanishing time is compared. AppearAt="2" VanishAt="3"
    // ReturnAt="5" passes, as 3 > 2 and 5 > 3; VanishAt="2" with the same AppearAt is refused,
    // since the device would never be present.
    if (d.vanishAt != 0 && d.vanishAt <= d.appearAt)
        return p.fail("device '" + d.serial + "' vanishes before it appears");
    // A return makes sense only after a vanishing, so ReturnAt without VanishAt is refused too.
    if (d.returnAt != 0 && (d.vanishAt == 0 || d.returnAt <= d.vanishAt))
        return p.fail("device '" + d.serial + "' returns before it vanishes");
    p.out->devices.push_back(std::move(d));
}

// Reads one child of a Device into a local spec and stores it once its attributes have passed.
// Components and Method add to a list, so they may be repeated; for an element that fills a single
// field, a later one replaces the earlier.
void startDeviceChild(Parser& p, const std::string& element, const XML_Char** attrs) {
    // The device being read is the last in the list, because startDevice appends it before its
    // children arrive and a failure there ends the parse. The reference stays valid as no device
    // is added meanwhile.
    DeviceSpec& d = p.out->devices.back();
    const auto pairs = attributes(attrs);
    const auto unknown = [&](const std::string& name) {
        p.fail("unknown attribute '" + name + "' of " + element);
    };
    if (element == "Components") {
        std::string file;
        for (const auto& [name, value] : pairs) {
            if (name != "File")
                return unknown(name);
            file = value;
        }
        if (!relativeFile(file))
            return p.fail("Components needs a File relative to the scenario");
        d.componentFiles.push_back(file);
    } else if (element == "Open" || element == "SetID") {
        ScriptedResult r;
        for (const auto& [name, value] : pairs) {
            if (!readResult(p, name, value, r))
                return p.error.empty() ? unknown(name) : void();
        }
        (element == "Open" ? d.open : d.setID) = r;
    } else if (element == "FirmwareUpdate") {
        FirmwareUpdate u;
        for (const auto& [name, value] : pairs) {
            if (readResult(p, name, value, u.outcome))
                continue;
            // The name was Result but its value was bad; going on would treat it as an unknown
            // attribute.
            if (!p.error.empty())
                return;
            if (name == "HWUpdateResult") {
                int64_t v = 0;
                if (!parseInt(value.c_str(), INT32_MIN, INT32_MAX, v))
                    return p.fail("invalid HWUpdateResult '" + value + "'");
                u.hwUpdateResult = static_cast<int32_t>(v);
            } else if (name == "FirmwareVersion") {
                u.firmwareVersion = value;
            } else {
                return unknown(name);
            }
        }
        d.firmwareUpdate = u;
    } else if (element == "Method") {
        ScriptedMethod m;
        if (readMethod(p, pairs, m))
            d.methods.push_back(std::move(m));
    } else if (element == "FileAccess") {
        FileAccessSpec f;
        for (const auto& [name, value] : pairs) {
            // Maps the plain numeric attributes to their fields so that one range check serves
            // them all; null sends the name on to the branches below. As the range starts at 0,
            // the -1 default of maxOffset can be had only by leaving MaxOffset out.
            int64_t* number = name == "Capacity"    ? &f.capacity
                              : name == "MaxOffset" ? &f.maxOffset
                              : name == "StatusAt"  ? &f.statusAt
                              : name == "ShortAt"   ? &f.shortAt
                              : name == "Short"     ? &f.shortResult
                              : name == "VanishAt"  ? &f.vanishAt
                                                    : nullptr;
            if (number) {
                if (!parseInt(value.c_str(), 0, INT32_MAX, *number))
                    return p.fail("invalid " + name + " '" + value + "'");
            } else if (name == "Status") {
                f.status = value;
            } else if (name == "OpenStatus") {
                f.openStatus = value;
            } else if (name == "CloseStatus") {
                f.closeStatus = value;
            } else if (name == "Operations") {
                f.operations = words(value);
            } else if (name == "VanishDuring") {
                if (value != "KzFlashWrite" && value != "Close")
                    return p.fail("invalid VanishDuring '" + value + "'");
                f.vanishDuring = value;
            } else if (name == "FallbackVersion") {
                f.fallbackVersion = value;
            } else if (name == "EraseResult" || name == "FlashWriteResult" || name == "HashResult") {
                // These fields have 32 bits and cannot be reached through the 64-bit pointer
                // above. They also admit negative codes such as -2124, and the range check keeps
                // the cast from losing anything.
                int64_t v = 0;
                if (!parseInt(value.c_str(), INT32_MIN, INT32_MAX, v))
                    return p.fail("invalid " + name + " '" + value + "'");
                (name == "EraseResult"        ? f.eraseResult
                 : name == "FlashWriteResult" ? f.flashWriteResult
                                              : f.hashResult) = static_cast<int32_t>(v);
            } else if (name == "ProgramOnClose" || name == "HashCode") {
                if (value != "0" && value != "1")
                    return p.fail("invalid " + name + " '" + value + "'");
                (name == "HashCode" ? f.hashCode : f.programOnClose) = value == "1";
            } else {
                return unknown(name);
            }
        }
        // Leaving Capacity out keeps the default of 512, so this catches an explicit 0.
        if (f.capacity == 0)
            return p.fail("a FileAccess needs a Capacity of at least 1");
        // Checked after the loop because the two attributes may come in either order.
        if (!f.vanishDuring.empty() && f.fallbackVersion.empty())
            return p.fail("a FileAccess that vanishes during an operation needs a FallbackVersion");
        d.fileAccess = f;
    } else if (element == "DriverTree") {
        // Writes straight into the device: an attribute replaces the whole list, and one left out
        // keeps what is there.
        for (const auto& [name, value] : pairs) {
            if (name == "Omit")
                d.driverOmitted = words(value);
            else if (name == "ReadOnly")
                d.driverReadOnly = words(value);
            else
                return unknown(name);
        }
    } else if (element == "SerialFlash") {
        SerialFlashSpec f;
        for (const auto& [name, value] : pairs) {
            int64_t* number = name == "Signature"        ? &f.signature
                              : name == "Status"         ? &f.status
                              : name == "EraseMs"        ? &f.eraseMs
                              : name == "LoseReadsAfter" ? &f.loseReadsAfter
                                                         : nullptr;
            if (number) {
                // The limit depends on the attribute: Signature and Status must fit one byte, so
                // "0xFF" passes and "0x100", which is 256, is refused.
                const int64_t high = name == "EraseMs"          ? kMaxEraseMs
                                     : name == "LoseReadsAfter" ? INT32_MAX
                                                                : 0xFF;
                if (!parseInt(value.c_str(), 0, high, *number))
                    return p.fail("invalid " + name + " '" + value + "'");
            } else if (name == "StuckBusy") {
                if (value != "0" && value != "1")
                    return p.fail("invalid StuckBusy '" + value + "'");
                f.stuckBusy = value == "1";
            } else {
                return unknown(name);
            }
        }
        d.serialFlash = f;
    } else if (element == "DMABuffer") {
        DMABufferSpec b;
        for (const auto& [name, value] : pairs) {
            if (name == "Read") {
                if (value != "0" && value != "1")
                    return p.fail("invalid Read '" + value + "'");
                b.readable = value == "1";
            } else if (name == "Size" || name == "WriteResult" || name == "RestartAt") {
                int64_t v = 0;
                // RestartAt begins at 1 because the field's 0 means that no restart happens.
                if (!parseInt(value.c_str(), name == "RestartAt" ? 1 : INT32_MIN, INT32_MAX, v))
                    return p.fail("invalid " + name + " '" + value + "'");
                if (name == "Size")
                    b.size = v;
                else if (name == "WriteResult")
                    b.writeResult = static_cast<int32_t>(v);
                else
                    b.restartAt = v;
            } else {
                return unknown(name);
            }
        }
        d.dmaBuffer = b;
    } else if (element == "Settings") {
        SettingsSpec settings;
        for (const auto& [name, value] : pairs) {
            if (name == "LoadFails") {
                if (value != "0" && value != "1" && value != "Fallback")
                    return p.fail("invalid LoadFails '" + value + "'");
                // One attribute sets two flags: "1" sets the first, "Fallback" the second and "0"
                // neither, so they are never both true.
                settings.loadFails = value == "1";
                settings.loadFailsInFallback = value == "Fallback";
            } else if (name != "RefuseFlags") {
                // The last branch does its work in the condition: on success parseInt has already
                // stored the flags and no body is needed.
                return unknown(name);
            } else if (!parseInt(value.c_str(), 0, INT32_MAX, settings.refuseFlags)) {
                return p.fail("invalid RefuseFlags '" + value + "'");
            }
        }
        d.settings = settings;
    } else {
        p.fail("unknown element '" + element + "'");
    }
}

// Routes an element by depth alone: 1 is the root, 2 a Device or Consumer, 3 a child of whichever
// came last.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    Parser& p = *static_cast<Parser*>(data);
    const std::string element = name;
    // Paired with the decrement in onEnd, so depth counts the elements open at this moment,
    // including this one.
    ++p.depth;
    if (p.depth > kMaxDepth)
        return p.fail("elements nested too deeply");
    if (p.depth == 1) {
        if (element != "Scenario")
            return p.fail("the root element must be Scenario");
        p.sawRoot = true;
        for (const auto& [attr, value] : attributes(attrs)) {
            if (attr == "RescanDelayMs") {
                int64_t v = 0;
                if (!parseInt(value.c_str(), 0, kMaxRescanDelayMs, v))
                    return p.fail("invalid RescanDelayMs '" + value + "'");
                p.out->rescanDelayMs = v;
                continue;
            }
            if (attr == "Persistent") {
                if (value != "0" && value != "1")
                    return p.fail("invalid Persistent '" + value + "'");
                p.out->persistent = value == "1";
                continue;
            }
            if (attr != "Template")
                return p.fail("unknown attribute '" + attr + "' of Scenario");
            if (!relativeFile(value))
                return p.fail("Template '" + value + "' is not relative to the scenario");
            p.rootTemplate = value;
        }
    } else if (p.depth == 2) {
        // Cleared for each element at this level, so a Device that follows the Consumer gets its
        // own children; startConsumer sets it again.
        p.inConsumer = false;
        if (element == "Consumer")
            return startConsumer(p, attrs);
        if (element != "Device")
            return p.fail("unknown element '" + element + "'");
        startDevice(p, attrs);
    } else if (p.inConsumer) {
        startConsumerChild(p, element, attrs);
    } else {
        startDeviceChild(p, element, attrs);
    }
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    --static_cast<Parser*>(data)->depth;
}

// Lets the whitespace between elements pass and refuses other text, since the format carries its
// data in attributes. Expat may deliver one run of text in several calls, which does not matter as
// each character is judged alone.
void XMLCALL onText(void* data, const XML_Char* text, int length) {
    Parser& p = *static_cast<Parser*>(data);
    for (int i = 0; i < length; ++i) {
        // The cast is needed because isspace is undefined for negative values, which bytes of
        // UTF-8 text become where char is signed.
        if (!std::isspace(static_cast<unsigned char>(text[i])))
            return p.fail("unexpected text");
    }
}

}  // namespace

bool parseScenario(const char* data, size_t size, Scenario& out, std::string& error) {
    if (size > kMaxScenarioBytes) {
        error = "line 0: the file is larger than " + std::to_string(kMaxScenarioBytes) + " bytes";
        return false;
    }
    // A local result, so a parse that fails halfway leaves the caller's out as it was.
    Scenario scenario;
    Parser p;
    p.out = &scenario;
    p.xml = XML_ParserCreate(nullptr);
    if (!p.xml) {
        error = "line 0: out of memory";
        return false;
    }
    // The callbacks get the address of the local p, which outlives them because XML_Parse runs
    // them before it returns.
    XML_SetUserData(p.xml, &p);
    XML_SetElementHandler(p.xml, onStart, onEnd);
    XML_SetCharacterDataHandler(p.xml, onText);
    // XML_TRUE marks this as the final piece, so a text that ends with elements still open is an
    // error.
    const XML_Status status = XML_Parse(p.xml, data, static_cast<int>(size), XML_TRUE);
    // A stop requested by fail also ends in an error status, but there the specific message is
    // already set and must not give way to expat's general one.
    if (status != XML_STATUS_OK && p.error.empty()) {
        p.error = "line " + std::to_string(XML_GetCurrentLineNumber(p.xml)) + ": " +
                  XML_ErrorString(XML_GetErrorCode(p.xml));
    }
    if (p.error.empty() && !p.sawRoot)
        p.error = "line 0: no Scenario element";
    // Only after the last use of the parser: the line number and error code above are read from
    // it.
    XML_ParserFree(p.xml);
    if (!p.error.empty()) {
        error = p.error;
        return false;
    }
    out = std::move(scenario);
    return true;
}

}  // namespace devicesim
