// Writes the camera's GenICam description from the firmware's register constants, so that the description
// and the library can never disagree on an address. A host program of the build: DescriptionGen <output.xml>.

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "firmware/core/DescriptionFile.h"
#include "firmware/core/DescriptionLayout.h"

namespace {

namespace d = fw::description;

// The longest result, "0xFFFFFFFF" with its terminator, takes 11 of the 16 bytes, so snprintf
// never cuts it.
std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// Gathers the whole document in memory; main puts it on disk in one go at the end. The helpers and
// main share one instance, since the record of names already written has to cover the whole
// document.
class Writer {
public:
    std::string out;
    // Names of the register nodes already in the output. Only reg() consults it; nodes written
    // through line() directly are not checked, so their names have to be unique by construction.
    std::set<std::string> written;

    void line(const std::string& text) { out += text + "\n"; }

    // The register nodes, exactly as the layout table gives them; a node that several features use (a
    // maximum that is a feature of its own) is written once.
    void reg(const d::RegisterNode& r, const std::string& extra = {}) {
        // The first call for a name decides the node's text. A later call with another extra
        // changes nothing, so the call that carries the selector indices has to come first.
        if (!written.insert(r.name).second)
            return;
        const char* access = r.access == d::Access::ro ? "RO" : r.access == d::Access::wo ? "WO" : "RW";
        // extra carries the pIndex elements, which add to the address, and goes in between the
        // address and the length. A register without a port of its own is reached through the
        // "Device" port that main writes near the end.
        const std::string common = "<Address>" + hex(r.address) + "</Address>" + extra + "<Length>" +
                                   std::to_string(r.length) + "</Length><AccessMode>" + access +
                                   "</AccessMode><pPort>" + (r.port ? r.port : "Device") + "</pPort>";
        // Raw blocks and strings have no byte order to state; numbers do. Every kind not named
        // here falls through to the integer register, the only one that gets a sign.
        if (r.kind == d::Kind::block)
            line("<Register Name=\"" + std::string(r.name) + "\">" + common + "</Register>");
        else if (r.kind == d::Kind::string)
            line("<StringReg Name=\"" + std::string(r.name) + "\">" + common + "</StringReg>");
        else if (r.kind == d::Kind::floating)
            line("<FloatReg Name=\"" + std::string(r.name) + "\">" + common +
                 "<Endianess>LittleEndian</Endianess></FloatReg>");
        else
            line("<IntReg Name=\"" + std::string(r.name) + "\">" + common +
                 (r.isSigned ? "<Sign>Signed</Sign>" : "<Sign>Unsigned</Sign>") +
                 "<Endianess>LittleEndian</Endianess></IntReg>");
    }
};

constexpr char kNotImplemented[] = "kzNotImplemented";  // what entries declared but not served point to
// Written by the consumer while it streams; it lives in the consumer's node map, no register behind it.
constexpr char kTLParamsLocked[] = "TLParamsLocked";

// The implemented-bit structures and the features' pIsImplemented links both take the name from
// here, so the two cannot drift apart.
std::string implementedName(const d::Feature& f) {
    return std::string("kzImpl") + f.name;
}

// The converter that shows a register's value divided by the feature's scale register.
std::string scaled(Writer& w, const d::Feature& f, const d::RegisterNode& r, const std::string& extra) {
    // With a scale register holding 1000, a raw 2500 reads as 2.5, and setting 2.5 stores 2500:
    // FormulaTo runs towards the register, FormulaFrom away from it. Without a scale the value
    // passes unchanged. The register is skipped if already written, but the converter is written
    // at every call, so a register should be scaled from one place only.
    w.reg(r, extra);
    const std::string name = std::string(r.name) + "Value";
    std::string text = "<Converter Name=\"" + name + "\"><Visibility>Invisible</Visibility>";
    if (f.scale.name)
        text += std::string("<pVariable Name=\"SCALE\">") + f.scale.name +
                "</pVariable><FormulaTo>FROM*SCALE</FormulaTo><FormulaFrom>TO/SCALE</FormulaFrom>";
    else
        text += "<FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom>";
    w.line(text + "<pValue>" + r.name + "</pValue></Converter>");
    return name;
}

// A real's minimum or maximum: its own register's, or where the selector picks registers of their own for
// some of its values, the one the selector's value asks for.
std::string limit(Writer& w, const d::Feature& f, bool minimum) {
    // The feature's general limit is always written: it is the result when nothing is selected by
    // value, and otherwise the last branch of the formula.
    const std::string fallback = scaled(w, f, minimum ? f.min : f.max, {});
    if (f.selectedLimits.empty() || !f.selector)
        return fallback;
    const std::string name = std::string(f.name) + (minimum ? "MinBySelector" : "MaxBySelector");
    std::string variables = std::string("<pVariable Name=\"SEL\">") + f.selector +
                            "</pVariable><pVariable Name=\"D\">" + fallback + "</pVariable>";
    // Built from the inside out, each round wrapping the formula so far as its else branch.
    // Entries for selector values 1 and 4 give "(SEL=1)?L0:(D)" and then
    // "(SEL=4)?L1:((SEL=1)?L0:(D))". The last entry is tested first, so it would win over an
    // earlier one with the same value; a selector value without an entry ends at D.
    std::string formula = "D";
    for (std::size_t i = 0; i < f.selectedLimits.size(); ++i) {
        const d::SelectedLimits& l = f.selectedLimits[i];
        const std::string v = "L" + std::to_string(i);
        // These registers get no selector index, as the formula already chooses among them; they
        // share the feature's scale register.
        variables += "<pVariable Name=\"" + v + "\">" + scaled(w, f, minimum ? l.min : l.max, {}) + "</pVariable>";
        formula = "(SEL=" + std::to_string(l.value) + ")?" + v + ":(" + formula + ")";
    }
    w.line("<SwissKnife Name=\"" + name + "\"><Visibility>Invisible</Visibility>" + variables + "<Formula>" +
           formula + "</Formula></SwissKnife>");
    return name;
}

// The text is inserted as it stands, so a tooltip has to come with any ampersand or angle bracket
// already escaped for XML.
std::string tip(const char* text) {
    return std::string("<ToolTip>") + text + "</ToolTip>";
}

}  // namespace

int main(int argc, char** argv) {
    // The exit status tells the build what happened: 2 for wrong arguments, 1 for a file that
    // could not be written, 0 for success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.xml>\n", argv[0]);
        return 2;
    }
    Writer w;
    w.line("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    w.line(
        "<RegisterDescription ModelName=\"kzOrbaQUILL\" VendorName=\"HOLVENT\" ToolTip=\"HOLVENT kzOrbaQUILL "
        "PCIe "
        "camera\" StandardNameSpace=\"GEV\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
        "SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
        "ProductGuid=\"3F1C2B7A-5D4E-4A21-8B6C-0D1E2F3A4B01\" "
        "VersionGuid=\"3F1C2B7A-5D4E-4A21-8B6C-0D1E2F3A4C01\" "
        "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">");

    // Categories.
    std::map<std::string, std::vector<std::string>> categories;
    // The map would sort the categories by name; this list keeps them in the order in which the
    // feature table first mentions them.
    std::vector<std::string> order;
    for (const d::Feature& f : d::features()) {
        if (!categories.count(f.category))
            order.push_back(f.category);
        categories[f.category].push_back(f.name);
    }
    std::string root = "<Category Name=\"Root\">" + tip("The camera's features");
    for (const std::string& c : order)
        root += "<pFeature>" + c + "</pFeature>";
    w.line(root + "</Category>");
    for (const std::string& c : order) {
        std::string text = "<Category Name=\"" + c + "\">" + tip(c.c_str());
        for (const std::string& f : categories[c])
            text += "<pFeature>" + f + "</pFeature>";
        w.line(text + "</Category>");
    }

    // Implemented bits, one structure per word of the bit field.
    std::map<std::uint32_t, std::vector<std::pair<std::string, std::uint32_t>>> bits;
    // Each bit is filed under the byte offset of its 32-bit word. Bit 37 of a group at offset 8
    // lands in the word at 8 + 37 / 32 * 4 = 12, as bit 5. Entries that are always or never there
    // have no bit to read.
    for (const d::Feature& f : d::features())
        for (const d::Entry& e : f.entries)
            if (e.implementedGroup != d::kAlways && e.implementedGroup != d::kNever)
                bits[e.implementedGroup + d::implementedBit(e) / 32 * 4].push_back(
                    {std::string("kzImpl") + f.name + e.name, d::implementedBit(e) % 32});
    // Whole features use the same words as enumeration entries, so both are collected before any
    // structure is written; otherwise one address could get two structures.
    for (const d::Feature& f : d::features())
        if (f.implemented.group != d::kAlways)
            bits[f.implemented.group + f.implemented.bit / 32 * 4].push_back(
                {implementedName(f), f.implemented.bit % 32});
    for (const auto& [offset, entries] : bits) {
        std::string text = "<StructReg Comment=\"Implemented" + std::to_string(offset) + "\"><Address>" +
                           hex(d::kImplementedBits + offset) +
                           "</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>"
                           "<Endianess>LittleEndian</Endianess>";
        for (const auto& [name, bit] : entries)
            text += "<StructEntry Name=\"" + name +
                    "\"><Visibility>Invisible</Visibility><AccessMode>RO</AccessMode><Bit>" +
                    std::to_string(bit) + "</Bit></StructEntry>";
        w.line(text + "</StructReg>");
    }

    for (const d::Feature& f : d::features()) {
        const std::string name = f.name;
        std::string extra;
        // The selector's value times the stride is added to the register's address: with a stride
        // of 8, selector value 3 reads 24 bytes further on. An outer selector adds its own term,
        // for registers laid out in two dimensions.
        if (f.selector)
            extra = "<pIndex Offset=\"" + std::to_string(f.selectorStride) + "\">" + f.selector + "</pIndex>";
        if (f.outerSelector)
            extra += "<pIndex Offset=\"" + std::to_string(f.outerSelectorStride) + "\">" + f.outerSelector +
                     "</pIndex>";
        // Written here with the indices, ahead of the type-specific code. When the scaled path
        // below passes the same register again, the writer skips it.
        if (f.reg.name)
            w.reg(f.reg, extra);
        // head collects what the node kinds have in common, and goes in front of the value and the
        // limits in each of them.
        std::string head = tip(f.tooltip);
        if (f.implemented.group != d::kAlways)
            head += "<pIsImplemented>" + implementedName(f) + "</pIsImplemented>";
        if (f.lockFlag.name) {
            // Locked only while the consumer holds the stream's parameters and the sensor asks for it.
            w.reg(f.lockFlag);
            // Both must be 1: with the stream's parameters held but the flag at 0, the feature
            // stays writable. The operators are spelled as entities because a bare ampersand is
            // not valid in XML.
            w.line("<IntSwissKnife Name=\"" + name + "Locked\"><Visibility>Invisible</Visibility>" +
                   "<pVariable Name=\"TL\">" + kTLParamsLocked + "</pVariable><pVariable Name=\"FLAG\">" +
                   f.lockFlag.name +
                   "</pVariable><Formula>(TL=1)&amp;&amp;(FLAG=1)</Formula></IntSwissKnife>");
            head += "<pIsLocked>" + name + "Locked</pIsLocked>";
        }
        switch (f.type) {
            case d::Type::integer: {
                std::string limits;
                // A minimum register takes precedence over a constant. The constant is tested for
                // presence, not for value, so a minimum of 0 is still written.
                if (f.min.name) {
                    w.reg(f.min);
                    limits += std::string("<pMin>") + f.min.name + "</pMin>";
                } else if (f.minValue) {
                    limits += "<Min>" + std::to_string(*f.minValue) + "</Min>";
                }
                if (f.max.name) {
                    // The maximum follows the selector through the same indices as the value,
                    // while the minimum and the increment are read at one fixed address.
                    w.reg(f.max, extra);
                    limits += std::string("<pMax>") + f.max.name + "</pMax>";
                } else if (f.maxDifference.minuend) {
                    // The maximum is worked out in the consumer's node map and follows both
                    // operands: with A at 2048 and B at 512 it is 1536. Both names have to belong
                    // to nodes written for other features.
                    w.line("<IntSwissKnife Name=\"" + name +
                           "Max\"><Visibility>Invisible</Visibility><pVariable Name=\"A\">" +
                           f.maxDifference.minuend + "</pVariable><pVariable Name=\"B\">" +
                           f.maxDifference.subtrahend + "</pVariable><Formula>A-B</Formula></IntSwissKnife>");
                    limits += "<pMax>" + name + "Max</pMax>";
                } else if (f.maxValue >= 0) {
                    // A negative maxValue means no constant maximum. When there is one and no
                    // minimum was given, 0 is written as the minimum so that the range is closed
                    // at both ends.
                    if (!f.min.name && !f.minValue)
                        limits += "<Min>0</Min>";
                    limits += "<Max>" + std::to_string(f.maxValue) + "</Max>";
                }
                if (f.inc.name) {
                    w.reg(f.inc);
                    limits += std::string("<pInc>") + f.inc.name + "</pInc>";
                }
                // Without a register the value lives in the node, as a local selector's does.
                const std::string value =
                    f.reg.name ? std::string("<pValue>") + f.reg.name + "</pValue>" : std::string("<Value>0</Value>");
                w.line("<Integer Name=\"" + name + "\">" + head + value + limits + "</Integer>");
                break;
            }
            case d::Type::real: {
                // A register that already holds a floating-point number needs no converter, so
                // value and limits point straight at the registers and any scale is ignored.
                if (f.reg.kind == d::Kind::floating) {
                    std::string limits;
                    for (const auto& [node, tag] : {std::pair{&f.min, "Min"}, std::pair{&f.max, "Max"}})
                        if (node->name) {
                            w.reg(*node);
                            limits += std::string("<p") + tag + ">" + node->name + "</p" + tag + ">";
                        }
                    w.line("<Float Name=\"" + name + "\">" + head + "<pValue>" + f.reg.name + "</pValue>" +
                           limits + "</Float>");
                    break;
                }
                // The converters below refer to the scale by name only, so its node has to be
                // written here; features that share a scale still get one node.
                if (f.scale.name)
                    w.reg(f.scale);
                const std::string value = scaled(w, f, f.reg, extra);
                std::string limits;
                // The general limit's register also switches on the limits chosen by selector:
                // without it, those for single selector values are not written either.
                if (f.min.name)
                    limits += "<pMin>" + limit(w, f, true) + "</pMin>";
                if (f.max.name)
                    limits += "<pMax>" + limit(w, f, false) + "</pMax>";
                w.line("<Float Name=\"" + name + "\">" + head + "<pValue>" + value + "</pValue>" + limits +
                       "</Float>");
                break;
            }
            // The register node written above is all a block gets; head, with its tooltip and its
            // links, is not used for it.
            case d::Type::block:
                break;
            case d::Type::string:
                w.line("<String Name=\"" + name + "\">" + head + "<pValue>" + f.reg.name +
                       "</pValue></String>");
                break;
            // Executing the command writes commandValue to the register.
            case d::Type::command:
                w.line("<Command Name=\"" + name + "\">" + head + "<pValue>" + f.reg.name +
                       "</pValue><CommandValue>" + std::to_string(f.commandValue) +
                       "</CommandValue></Command>");
                break;
            case d::Type::boolean:
                w.line("<Boolean Name=\"" + name + "\">" + head + "<pValue>" + f.reg.name +
                       "</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>");
                break;
            case d::Type::swappedHalves: {
                // Each formula swaps the halves; the mask keeps a set top bit from spreading down.
                const auto swap = [](const char* v) {
                    // 0x0000000100000002 becomes 0x0000000200000001. Swapping twice restores the
                    // value, so the same expression serves reading and writing. The shift
                    // operators are entities because the text lands inside XML.
                    return std::string("(") + v + "&lt;&lt;32)|((" + v + "&gt;&gt;32)&amp;0xFFFFFFFF)";
                };
                w.line("<IntConverter Name=\"" + name + "\">" + head + "<FormulaTo>" + swap("FROM") +
                       "</FormulaTo><FormulaFrom>" + swap("TO") + "</FormulaFrom><pValue>" + f.reg.name +
                       "</pValue></IntConverter>");
                break;
            }
            // The register counts hundredths of a degree: 4250 reads as 42.5.
            case d::Type::temperature:
                w.line("<Converter Name=\"" + name + "\">" + head +
                       "<FormulaTo>FROM*100</FormulaTo><FormulaFrom>TO/100</FormulaFrom><pValue>" +
                       f.reg.name + "</pValue></Converter>");
                break;
            case d::Type::localSelector:
            case d::Type::enumeration: {
                std::string text = "<Enumeration Name=\"" + name + "\">" + head;
                for (const d::Entry& e : f.entries) {
                    text += "<EnumEntry Name=\"" + std::string(e.name) + "\">";
                    // An entry that is never there points to a node fixed at 0, one that depends
                    // on the camera to its bit in the structures above, and one that is always
                    // there gets no link. The name must be put together exactly as it was for the
                    // structure entry.
                    if (e.implementedGroup == d::kNever)
                        text += std::string("<pIsImplemented>") + kNotImplemented + "</pIsImplemented>";
                    else if (e.implementedGroup != d::kAlways)
                        text += std::string("<pIsImplemented>kzImpl") + f.name + e.name + "</pIsImplemented>";
                    text += "<Value>" + std::to_string(e.value) + "</Value></EnumEntry>";
                }
                // A local selector has no register; its choice lives in an integer node of its
                // own, written right after the enumeration and starting at 0.
                if (f.type == d::Type::localSelector) {
                    text += "<pValue>" + name + "Value</pValue>";
                } else {
                    text += std::string("<pValue>") + f.reg.name + "</pValue>";
                }
                // Unused slots of the list are null and are passed over.
                for (const char* s : f.selected)
                    if (s)
                        text += std::string("<pSelected>") + s + "</pSelected>";
                w.line(text + "</Enumeration>");
                if (f.type == d::Type::localSelector)
                    w.line("<Integer Name=\"" + name +
                           "Value\"><Visibility>Invisible</Visibility><Value>0</Value></Integer>");
                break;
            }
        }
    }
    // Its constant 0 is what makes the entries linked to it read as not implemented.
    w.line(std::string("<Integer Name=\"") + kNotImplemented +
           "\"><Visibility>Invisible</Visibility><Value>0</Value></Integer>");
    // Starts at 0, so no feature is locked until the consumer sets it to 1.
    w.line(std::string("<Integer Name=\"") + kTLParamsLocked + "\">" +
           tip("Whether the transport layer holds the parameters that shape the stream") +
           "<Visibility>Invisible</Visibility><Value>0</Value><Min>0</Min><Max>1</Max></Integer>");
    w.line("<Port Name=\"Device\">" + tip("The camera's register space") + "</Port>");
    for (const d::EventPort& p : d::eventPorts()) {
        char id[8];
        // The event ID is written as at least four hexadecimal digits without a prefix, so 0x12A
        // becomes "012A".
        std::snprintf(id, sizeof id, "%04X", p.eventId);
        w.line("<Port Name=\"" + d::eventPortName(p.name) + "\">" + tip("The data of the camera's event") +
               "<EventID>" + id + "</EventID></Port>");
    }
    w.line("</RegisterDescription>");

    // Binary mode keeps the line ends the same on every host.
    std::FILE* file = std::fopen(argv[1], "wb");
    // The checks run in this order and stop at the first failure. Closing counts as well, since
    // buffered data may reach the disk only then and a full disk can show up that late.
    if (!file || std::fwrite(w.out.data(), 1, w.out.size(), file) != w.out.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
