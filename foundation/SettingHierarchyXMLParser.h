#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/ExpatImpl.h"

class LogMsgWriter;

namespace kz {

// Setting name -> name of the setting it is based on, ordered byte-wise. The root is "Base".
using SettingHierarchy = std::map<std::string, std::string>;

// Collects the "HierarchyEntry" elements of a document into a hierarchy: an entry's base is the entry
// around it. Everything else in the document is reported and passed over. Thread-bound.
class SettingHierarchyXMLParser : public CExpatImpl {
public:
    static constexpr const char* tableElement = "HierarchyTable";
    static constexpr const char* entryElement = "HierarchyEntry";
    static constexpr const char* nameAttribute = "name";

    // log is borrowed and must outlive the parser.
    explicit SettingHierarchyXMLParser(LogMsgWriter& log) : log_(log) {}

    void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;
    void OnEndElement(const XML_Char* name) override;
    void OnPostCreate() override;

    SettingHierarchy& hierarchy() { return hierarchy_; }

private:
    bool inTable_ = false;
    bool tableEnded_ = false;
    std::vector<std::string> entries_;  // the names of the open entries, innermost last
    SettingHierarchy hierarchy_;
    LogMsgWriter& log_;
};

}  // namespace kz
