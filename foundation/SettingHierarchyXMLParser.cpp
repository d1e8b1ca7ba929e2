#include "foundation/SettingHierarchyXMLParser.h"

#include <cstring>

#include "foundation/LogMsgWriter.h"

namespace kz {

void SettingHierarchyXMLParser::OnPostCreate() {
    enableStartElementHandler();
    enableEndElementHandler();
}

void SettingHierarchyXMLParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
    static const char* const function = "kz::SettingHierarchyXMLParser::OnStartElement";
    if (std::strcmp(name, tableElement) == 0) {
        if (!inTable_) {
            inTable_ = true;
        } else if (tableEnded_) {
            log_.logError("%s(%d): ERROR!!! more than one hierarchy tables detected.\n", function, __LINE__);
        } else {
            log_.logError("%s(%d): ERROR!!! Nested hierarchy table detected.\n", function, __LINE__);
        }
        return;
    }
    if (std::strcmp(name, entryElement) != 0) {
        log_.logWarning("%s(%d): Unhandled XML tag detected: %s.\n", function, __LINE__, name);
        return;
    }
    std::map<std::string, std::string> values;
    for (const XML_Char** a = attributes; a && a[0]; a += 2) {
        values[a[0]] = a[1];
    }
    const std::string base = entries_.empty() ? std::string() : entries_.back();
    const auto entry = values.find(nameAttribute);
    if (entry == values.end()) {
        log_.logError("%s(%d): ERROR: %s element without a name attribute detected.\n", function, __LINE__, name);
        // Stands for the entry around it, so that its end closes nothing else.
        entries_.push_back(base);
        return;
    }
    // A setting is read once: a repeated entry would overwrite its base and could make the hierarchy
    // a cycle (a "Base" inside "Base") that every later walk follows without end.
    if (!hierarchy_.emplace(entry->second, base).second) {
        log_.logError("%s(%d): ERROR!!! Setting %s appears more than once in the hierarchy, the repeated entry is "
                      "skipped.\n",
                      function, __LINE__, entry->second.c_str());
    }
    entries_.push_back(entry->second);
}

void SettingHierarchyXMLParser::OnEndElement(const XML_Char* name) {
    if (std::strcmp(name, tableElement) == 0) {
        tableEnded_ = true;
    } else if (std::strcmp(name, entryElement) == 0 && !entries_.empty()) {
        entries_.pop_back();
    }
}

}  // namespace kz
