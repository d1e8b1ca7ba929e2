/*
 * Builds a tree of import lists and properties from an XML document, using expat. Expat calls
 * start, text and end in document order, and the reader's state (the open lists, the open
 * property, where character data goes) decides what each element means. Limits on depth, component
 * number and value size are checked while parsing, before the tree can outgrow them. The first
 * error is kept and stops the parse, and the callbacks that still arrive do nothing. The output
 * tree may then be partly filled.
 */
#include "platform/featstore/XmlImport.h"

#include <expat.h>

#include <cstdio>
#include <cstring>

#include "platform/featstore/featstore.h"

namespace featstore {

namespace {

constexpr const char* kListElement = "PropList";
constexpr const char* kPropertyElement = "Property";
constexpr const char* kValueElement = "Value";
constexpr const char* kMinElement = "Min";
constexpr const char* kMaxElement = "Max";
constexpr const char* kStepElement = "Step";
constexpr const char* kDictElement = "Dict";
// The setting-hierarchy table that the driver inserts into a stored setting.
constexpr const char* kHierarchyTable = "HierarchyTable";
constexpr const char* kHierarchyEntry = "HierarchyEntry";

// Where finishText puts the collected characters. With None, character data is dropped, which
// covers the indentation between elements.
enum class TextTarget { None, Value, Max, Min, Step };

// Good for one document, since run does not reset the state. The raw pointers in lists_ and
// property_ stay valid while entries are added: the objects sit behind unique_ptr, so a growing
// vector moves only the pointers to them.
class Reader {
public:
    Reader(ImportList& root, bool settingsDocument) : root_(root), settingsDocument_(settingsDocument) {}

    bool run(const char* data, size_t size, std::string& error) {
        // Naming the encoding here overrides the one in the document's own XML declaration.
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (parser == nullptr) {
            error = "line 0: out of memory";
            return false;
        }
        // Must be set before parsing starts, because fail uses it for the line number and to stop
        // the parser.
        parser_ = parser;
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &Reader::onStart, &Reader::onEnd);
        XML_SetCharacterDataHandler(parser, &Reader::onText);
        // Documents of ours never declare entities; refusing them keeps expansion attacks out.
        XML_SetEntityDeclHandler(parser, &Reader::onEntityDecl);
        // The final 1 marks this as the last piece of input, so a document that breaks off is
        // reported as an error.
        bool ok = XML_Parse(parser, data, static_cast<int>(size), 1) != XML_STATUS_ERROR;
        // A parse stopped by fail also ends with an error status; the reader's own message then
        // stays instead of expat's.
        if (!ok && error_.empty()) {
            fail(XML_ErrorString(XML_GetErrorCode(parser)));
        }
        // Happens when the outermost element of a settings document is itself a skipped one: the
        // XML is well formed, but startList never ran.
        if (ok && error_.empty() && !sawRoot_) {
            fail("no <PropList> element");
        }
        // Freed after the last possible fail, which still asks the parser for its line.
        XML_ParserFree(parser);
        error = error_;
        return error_.empty();
    }

private:
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attrs) {
        static_cast<Reader*>(self)->start(name, attrs);
    }
    static void XMLCALL onEnd(void* self, const XML_Char* name) { static_cast<Reader*>(self)->end(name); }
    static void XMLCALL onText(void* self, const XML_Char* s, int len) {
        static_cast<Reader*>(self)->text(s, len);
    }
    static void XMLCALL onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<Reader*>(self)->fail("entity declarations are not allowed");
    }

    // Only the first error counts. Expat may deliver a few more callbacks after XML_StopParser,
    // such as the end of an empty element, which is why start, text and end test error_ first.
    void fail(const char* what) {
        if (!error_.empty()) {
            return;
        }
        char line[64];
        std::snprintf(line, sizeof line, "line %lu: ", static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_)));
        error_ = std::string(line) + what;
        XML_StopParser(parser_, XML_FALSE);
    }

    // Expat passes name, value, name, value and a closing null, hence the step of 2. The returned
    // text is valid only during the callback, so callers copy or parse it at once.
    static const char* attribute(const XML_Char** attrs, const char* key) {
        for (int i = 0; attrs[i] != nullptr; i += 2) {
            if (std::strcmp(attrs[i], key) == 0) {
                return attrs[i + 1];
            }
        }
        return nullptr;
    }

    // A missing attribute is fine and leaves `flags` as it was. Parsing as an int also admits bit
    // patterns such as 0x80000001.
    bool readFlags(const XML_Char** attrs, int32_t& flags) {
        const char* text = attribute(attrs, "flags");
        if (text == nullptr) {
            return true;
        }
        Slot s;
        if (!parseNumber(text, FEAT_TYPE_INT, s)) {
            fail("flags is not a 32-bit number");
            return false;
        }
        flags = slotInt(s);
        return true;
    }

    bool readName(const XML_Char** attrs, std::string& name) {
        const char* text = attribute(attrs, "name");
        if (text == nullptr || *text == '\0') {
            fail("a component needs a name");
            return false;
        }
        name = text;
        return true;
    }

    // Lists, properties and dictionary entries share this one limit. Values are not counted here;
    // finishText limits them per property.
    bool countComponent() {
        if (++components_ > kImportMaxComponents) {
            fail("too many components");
            return false;
        }
        return true;
    }

    void start(const char* name, const XML_Char** attrs) {
        if (!error_.empty()) {
            return;
        }
        // Counts every element, not just lists: a value in a property of the root list is at depth
        // 3. It comes before the skipping below so that end can lower it in all cases.
        if (++depth_ > kImportMaxDepth) {
            fail("lists nest too deeply");
            return;
        }
        // Checked before the skipping, so even the hierarchy elements are refused inside a value
        // or a dictionary entry.
        if (target_ != TextTarget::None || inDict_) {
            fail("a value holds no elements");
            return;
        }
        // Once inside a skipped element, everything below it is skipped whatever its name. A table
        // with one entry takes the counter through 1, 2, 1, 0, and normal reading resumes at 0.
        if (skipped_ > 0 || (settingsDocument_ && (std::strcmp(name, kHierarchyTable) == 0 ||
                                                   std::strcmp(name, kHierarchyEntry) == 0))) {
            ++skipped_;
            return;
        }
        if (std::strcmp(name, kListElement) == 0) {
            startList(attrs);
        } else if (std::strcmp(name, kPropertyElement) == 0) {
            startProperty(attrs);
        } else if (property_ != nullptr && std::strcmp(name, kDictElement) == 0) {
            startDict(attrs);
        } else if (property_ != nullptr) {
            // Reset for each element, so the encoding of one value does not carry over to the next
            // limit or value.
            hex_ = false;
            if (std::strcmp(name, kValueElement) == 0) {
                target_ = TextTarget::Value;
                const char* encoding = attribute(attrs, "encoding");
                hex_ = encoding != nullptr && std::strcmp(encoding, "hex") == 0;
            } else if (std::strcmp(name, kMaxElement) == 0) {
                target_ = TextTarget::Max;
            } else if (std::strcmp(name, kMinElement) == 0) {
                target_ = TextTarget::Min;
            } else if (std::strcmp(name, kStepElement) == 0) {
                target_ = TextTarget::Step;
            } else {
                fail("unknown element in a property");
                return;
            }
            // text appends, so leftovers of the previous value must go first.
            text_.clear();
        } else {
            fail("unknown element");
        }
    }

    void startList(const XML_Char** attrs) {
        if (property_ != nullptr) {
            fail("a property holds no lists");
            return;
        }
        ImportList* list = nullptr;
        // The first list fills the caller's root object; later ones become entries of the
        // innermost open list.
        if (!sawRoot_) {
            sawRoot_ = true;
            list = &root_;
        } else if (lists_.empty()) {
            fail("more than one top-level list");
            return;
        } else {
            ImportEntry entry;
            entry.list = std::make_unique<ImportList>();
            list = entry.list.get();
            lists_.back()->entries.push_back(std::move(entry));
        }
        // The early return leaves the list off lists_. That does no harm, because after an error
        // end returns before it would pop.
        if (!countComponent() || !readName(attrs, list->name) || !readFlags(attrs, list->flags)) {
            return;
        }
        if (const char* doc = attribute(attrs, "doc")) {
            list->doc = doc;
        }
        lists_.push_back(list);
    }

    void startProperty(const XML_Char** attrs) {
        if (lists_.empty() || property_ != nullptr) {
            fail("a property belongs into a list");
            return;
        }
        ImportEntry entry;
        entry.property = std::make_unique<ImportProperty>();
        ImportProperty* p = entry.property.get();
        lists_.back()->entries.push_back(std::move(entry));
        // From here until the closing tag, start treats child elements as parts of this property.
        property_ = p;
        if (!countComponent() || !readName(attrs, p->name) || !readFlags(attrs, p->flags)) {
            return;
        }
        // The type must be known before the format check below and before any value is parsed.
        // Pointer properties have no spelling here, so an import cannot create one.
        const char* type = attribute(attrs, "type");
        if (type == nullptr) {
            fail("a property needs a type");
            return;
        }
        if (std::strcmp(type, "int") == 0) {
            p->type = FEAT_TYPE_INT;
        } else if (std::strcmp(type, "int64") == 0) {
            p->type = FEAT_TYPE_INT64;
        } else if (std::strcmp(type, "double") == 0) {
            p->type = FEAT_TYPE_DOUBLE;
        } else if (std::strcmp(type, "string") == 0) {
            p->type = FEAT_TYPE_TEXT;
        } else {
            fail("unknown property type");
            return;
        }
        if (const char* count = attribute(attrs, "count")) {
            Slot s;
            // 0 is allowed. The count is compared with the values present only when the property
            // closes.
            if (!parseNumber(count, FEAT_TYPE_INT64, s) || slotInt64(s) < 0 ||
                slotInt64(s) > kImportMaxValueCount) {
                fail("count is not a number from 0 to 65536");
                return;
            }
            p->count = slotInt64(s);
        }
        if (const char* format = attribute(attrs, "format")) {
            // An empty format skips the check and is stored empty. Otherwise the document's own
            // spelling is stored, not the normalised one, so it needs checkFormat again before
            // formatting.
            if (*format != '\0' && !checkFormat(format, p->type, nullptr)) {
                fail("format does not suit the property type");
                return;
            }
            p->format = format;
        }
        if (const char* doc = attribute(attrs, "doc")) {
            p->doc = doc;
        }
    }

    // An entry lives entirely in its attributes. The value is parsed by the property's type, so
    // value="0x10" in an int property is stored as 16; text properties take no dictionary.
    void startDict(const XML_Char** attrs) {
        const char* text = attribute(attrs, "text");
        const char* value = attribute(attrs, "value");
        Slot s;
        if (text == nullptr || value == nullptr) {
            fail("a dictionary entry needs text and value");
            return;
        }
        if (property_->type == FEAT_TYPE_TEXT || !parseNumber(value, property_->type, s)) {
            fail("dictionary value does not suit the property type");
            return;
        }
        if (!countComponent()) {
            return;
        }
        property_->dictionary.emplace_back(text, s);
        target_ = TextTarget::None;
        // Makes start refuse child elements and tells end which element is closing.
        inDict_ = true;
    }

    void text(const XML_Char* s, int len) {
        if (target_ == TextTarget::None || !error_.empty()) {
            return;
        }
        // Expat may hand over one value in several pieces, so the limit is on the sum and is
        // checked before appending.
        if (text_.size() + static_cast<size_t>(len) > kImportMaxFileBytes) {
            fail("value too long");
            return;
        }
        text_.append(s, static_cast<size_t>(len));
    }

    // Undoes what start did. Expat has already matched the tags, so the state alone identifies
    // skipped elements, dictionary entries and values; only properties and lists are told apart by
    // name.
    void end(const char* name) {
        if (!error_.empty()) {
            return;
        }
        --depth_;
        if (skipped_ > 0) {
            --skipped_;
            return;
        }
        if (inDict_) {
            inDict_ = false;
            return;
        }
        if (target_ != TextTarget::None) {
            finishText();
            target_ = TextTarget::None;
            return;
        }
        if (std::strcmp(name, kPropertyElement) == 0) {
            if (property_->type == FEAT_TYPE_TEXT) {
                if (static_cast<int64_t>(property_->texts.size()) > property_->count) {
                    fail("more values than count");
                }
                // Missing values are filled up to the count: count 3 with two values gives an
                // empty third text, or a zero in the numeric case below.
                property_->texts.resize(static_cast<size_t>(property_->count));
            } else {
                if (static_cast<int64_t>(property_->values.size()) > property_->count) {
                    fail("more values than count");
                }
                property_->values.resize(static_cast<size_t>(property_->count), Slot{0});
            }
            property_ = nullptr;
        } else if (std::strcmp(name, kListElement) == 0) {
            // Only the pointer goes; the list itself stays owned by its parent, or by the caller
            // for the root.
            lists_.pop_back();
        }
    }

    // Runs at the closing tag, when the value's text is complete. An empty element is a valid
    // empty text, but an error for a number, since parseNumber refuses empty input.
    void finishText() {
        ImportProperty& p = *property_;
        if (target_ == TextTarget::Value && p.type == FEAT_TYPE_TEXT) {
            // The declared count is checked only when the property closes, so this keeps the
            // vector bounded until then.
            if (static_cast<int64_t>(p.texts.size()) >= kImportMaxValueCount) {
                fail("too many values");
                return;
            }
            // Decoded bytes may include zeros; std::string keeps them.
            if (hex_ && !decodeHex(text_)) {
                fail("value is not an even number of hex digits");
                return;
            }
            p.texts.push_back(text_);
            return;
        }
        if (hex_) {
            fail("only text values are written in hex");
            return;
        }
        Slot s;
        // Limits of a text property end here too, since text has no maximum, minimum or step.
        if (p.type == FEAT_TYPE_TEXT || !parseNumber(text_.c_str(), p.type, s)) {
            fail("value does not suit the property type");
            return;
        }
        switch (target_) {
            case TextTarget::Value:
                if (static_cast<int64_t>(p.values.size()) >= kImportMaxValueCount) {
                    fail("too many values");
                    return;
                }
                p.values.push_back(s);
                break;
            case TextTarget::Max:
                // Same order as Component::limits: maximum, minimum, step. A repeated element
                // replaces the earlier limit.
                p.limits[0] = s;
                break;
            case TextTarget::Min:
                p.limits[1] = s;
                break;
            case TextTarget::Step:
                p.limits[2] = s;
                break;
            case TextTarget::None:
                break;
        }
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    // Decodes in place: the bytes take half the room of their digits.
    static bool decodeHex(std::string& text) {
        // "4F4b" becomes the two bytes "OK", and empty text stays empty. On failure the text may
        // be half overwritten, so the caller must not use it.
        if (text.size() % 2 != 0) {
            return false;
        }
        for (size_t i = 0; i < text.size(); i += 2) {
            const int hi = hexDigit(text[i]);
            const int lo = hexDigit(text[i + 1]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            // Byte i / 2 is written after digits i and i + 1 are read, so no unread digit is
            // overwritten.
            text[i / 2] = static_cast<char>(hi << 4 | lo);
        }
        text.resize(text.size() / 2);
        return true;
    }

    ImportList& root_;
    const bool settingsDocument_;
    int skipped_ = 0;  // depth inside elements a settings document may carry for others
    bool hex_ = false;
    XML_Parser parser_ = nullptr;
    // Empty means no error so far; this is the reader's only failure flag.
    std::string error_;
    // The open lists, outermost first, not owned; the last one receives new entries.
    std::vector<ImportList*> lists_;
    // The property being read, owned by its list; null between properties.
    ImportProperty* property_ = nullptr;
    TextTarget target_ = TextTarget::None;
    std::string text_;
    bool sawRoot_ = false;
    bool inDict_ = false;
    int depth_ = 0;
    size_t components_ = 0;
};

}  // namespace

bool parseImport(const char* data, size_t size, ImportList& out, std::string& error, bool settingsDocument) {
    if (size > kImportMaxFileBytes) {
        error = "line 0: file too large";
        return false;
    }
    Reader reader(out, settingsDocument);
    return reader.run(data, size, error);
}

}  // namespace featstore
