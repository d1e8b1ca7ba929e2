// The five embedded descriptions against the GenApi schema (xmllint) and against the register maps of the
// modules, written here from those maps.
#include <expat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "KzTestPaths.h"
#include "producer_pcie/DescriptionTable.h"

namespace {

// Address, length and access mode of one register node; a variable address or length by the node's name.
using Register = std::tuple<std::string, std::string, std::string>;

// Gives each address a single spelling, without leading zeros and with upper-case digits:
// 0x020000C4 becomes "0x20000C4". The parsed and the expected addresses both pass through here, so
// they can be compared as text.
std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Registers are a multiset, so two nodes with the same address, length and access mode must also
// be expected twice. The ports that are declared and the ports that registers refer to are kept
// apart, so that each can be checked against the one expected name.
struct Parsed {
    std::string root;
    std::vector<std::pair<std::string, std::string>> rootAttributes;
    std::multiset<Register> registers;
    std::set<std::string> ports;
    std::set<std::string> registerPorts;
};

// Collects what the test compares, with expat (no GenApi knowledge beyond the element names).
Parsed parse(const std::string& text) {
    // Expat hands this state to every callback. The depth is 1 for the root, 2 for its direct
    // children and 3 for their properties, and the callbacks use it to tell a node from the values
    // inside it.
    struct State {
        Parsed parsed;
        int depth = 0;
        bool inRegister = false;
        int registerDepth = 0;
        std::string element;
        std::string chars;
        std::string address, length, access, port;
    } state;
    // With namespace handling on, names arrive as the namespace, a '|' and the local name.
    XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* fullName, const XML_Char** attributes) {
            auto& s = *static_cast<State*>(data);
            std::string name = fullName;
            // Leaves the local name. Without a '|', find returns npos and npos + 1 wraps to 0, so
            // the whole name is kept.
            name = name.substr(name.find('|') + 1);
            ++s.depth;
            if (s.depth == 1) {
                // The root keeps its full name, so the test also checks the namespace. Attributes
                // come as a null-terminated list of alternating names and values, hence the step
                // of 2.
                s.parsed.root = fullName;
                for (const XML_Char** a = attributes; a[0]; a += 2) {
                    s.parsed.rootAttributes.emplace_back(a[0], a[1]);
                }
            }
            const bool registerNode = name == "IntReg" || name == "StringReg" || name == "StructReg" ||
                                      name == "FloatReg" || name == "Register" || name == "MaskedIntReg";
            // Only direct children of the root are taken as registers. The fields are emptied
            // first, so a property that is absent shows up as "" and not as the value of the
            // previous register.
            if (s.depth == 2 && registerNode) {
                s.inRegister = true;
                s.address = s.length = s.access = s.port = "";
            }
            if (s.depth == 2 && name == "Port") {
                for (const XML_Char** a = attributes; a[0]; a += 2) {
                    if (std::string(a[0]) == "Name")
                        s.parsed.ports.insert(a[1]);
                }
            }
            s.element = name;
            s.chars.clear();
        },
        [](void* data, const XML_Char* fullName) {
            auto& s = *static_cast<State*>(data);
            std::string name = fullName;
            name = name.substr(name.find('|') + 1);
            // The depth still belongs to the element being closed, because it is lowered only at
            // the end of this callback. Deeper elements are therefore ignored.
            if (s.inRegister && s.depth == 3) {
                // Base 0 accepts both hexadecimal and decimal text. A pAddress instead keeps the
                // name of the node that holds the address, and whichever of the two closes last
                // wins.
                if (name == "Address")
                    s.address = hex(std::strtoull(s.chars.c_str(), nullptr, 0));
                if (name == "pAddress")
                    s.address = s.chars;
                // Lengths stay as written, so a description has to give 64 as "64" to match the
                // expected maps; "0x40" would not match.
                if (name == "Length")
                    s.length = s.chars;
                if (name == "pLength")
                    s.length = s.chars;
                if (name == "AccessMode")
                    s.access = s.chars;
                if (name == "pPort")
                    s.port = s.chars;
            }
            // The register is stored when its own element closes, since only then have all its
            // properties been seen.
            if (s.inRegister && s.depth == 2) {
                s.parsed.registers.emplace(s.address, s.length, s.access);
                s.parsed.registerPorts.insert(s.port);
                s.inRegister = false;
            }
            --s.depth;
            s.chars.clear();
        });
    // Expat may deliver the text of one element in several pieces, so they are appended. Clearing
    // the buffer at every start and end tag keeps the white space between elements out of the
    // values.
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chunk, int length) {
        static_cast<State*>(data)->chars.append(chunk, static_cast<size_t>(length));
    });
    // The whole document goes in as one final piece. A failure is recorded with EXPECT because the
    // ASSERT macros return without a value, which this function cannot do.
    EXPECT_EQ(XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE), XML_STATUS_OK);
    XML_ParserFree(parser);
    return state.parsed;
}

void add(std::multiset<Register>& map, uint64_t address, unsigned length, const char* access) {
    map.emplace(hex(address), std::to_string(length), access);
}

// Runs of 32-bit registers.
void addWords(std::multiset<Register>& map, uint64_t first, unsigned count, const char* access) {
    // Each register starts 4 bytes after the one before: 0x01000038 with a count of 3 gives
    // 0x01000038, 0x0100003C and 0x01000040.
    for (unsigned i = 0; i < count; ++i)
        add(map, first + 4 * i, 4, access);
}

// The read-only block from 0x02000000 has no gaps: each address is the previous one plus its
// length, as in 0x02000044 + 128 = 0x020000C4. A changed length therefore shifts everything after
// it in this block.
std::multiset<Register> systemRegisters() {
    std::multiset<Register> m;
    addWords(m, 0x01000000, 4, "RW");  // dummy packets, selector, the selected enable
    addWords(m, 0x01000038, 3, "RW");  // InterfaceUpdateList, InterfaceSelector, kzDeviceUpdateListBehaviour
    add(m, 0x02000000, 4, "RO");
    add(m, 0x02000004, 64, "RO");
    add(m, 0x02000044, 128, "RO");
    add(m, 0x020000C4, 192, "RO");
    add(m, 0x02000184, 32, "RO");
    add(m, 0x020001A4, 32, "RO");
    add(m, 0x020001C4, 32, "RO");
    add(m, 0x020001E4, 256, "RO");
    addWords(m, 0x020002E4, 12, "RO");  // TLType, the GenTL, SFNC, GenCP, GEV and U3V versions
    add(m, 0x02000314, 256, "RO");
    add(m, 0x02000414, 256, "RO");
    add(m, 0x02000514, 4, "RO");
    add(m, 0x02000518, 8, "RO");
    addWords(m, 0x02000520, 5, "RO");
    addWords(m, 0x80000000, 5, "RO");
    return m;
}

// Unlike the system map this one has gaps. The three words at 0x02000210 end before 0x0200021C,
// and the next register starts at 0x02000238, so an address here cannot be worked out from the
// entry before it.
std::multiset<Register> interfaceRegisters() {
    std::multiset<Register> m;
    addWords(m, 0x01000118, 4, "RW");  // DeviceUpdateList, DeviceUpdateTimeout, auto delete, DeviceSelector
    add(m, 0x01000148, 4, "RW");       // kzDeviceUpdateFirmware
    addWords(m, 0x02000008, 2, "RO");  // the maxima of DeviceSelector and DeviceUpdateTimeout
    add(m, 0x02000010, 256, "RO");
    add(m, 0x02000110, 256, "RO");
    addWords(m, 0x02000210, 3, "RO");  // InterfaceType, InterfaceTLVersionMajor/Minor
    add(m, 0x02000238, 128, "RO");
    add(m, 0x020002B8, 32, "RO");
    add(m, 0x020002D8, 32, "RO");
    add(m, 0x020002F8, 64, "RO");
    addWords(m, 0x02000348, 3, "RO");  // DeviceTLVersionMajor/Minor, DeviceType
    add(m, 0x02000354, 8, "RO");
    add(m, 0x0200035C, 4, "RO");
    add(m, 0x0200037C, 4, "RO");
    add(m, 0x80000004, 4, "RO");
    return m;
}

// The block has gaps, for example from 0x02000264 to 0x02000394, while the run from 0x02000104 up
// to there is continuous: 0x020001C4 plus 16 bytes gives 0x020001D4.
std::multiset<Register> deviceRegisters() {
    std::multiset<Register> m;
    add(m, 0x01000010, 4, "RW");
    add(m, 0x02000000, 4, "RO");
    add(m, 0x02000004, 128, "RO");
    add(m, 0x02000084, 64, "RO");
    add(m, 0x02000104, 32, "RO");
    add(m, 0x02000124, 32, "RO");
    add(m, 0x02000144, 64, "RO");
    add(m, 0x02000184, 64, "RO");
    add(m, 0x020001C4, 16, "RO");  // DeviceUserID, between DeviceVersion and DeviceManufacturerInfo
    add(m, 0x020001D4, 64, "RO");
    add(m, 0x02000214, 4, "RO");
    add(m, 0x02000218, 64, "RO");
    add(m, 0x02000258, 8, "RO");
    add(m, 0x02000260, 4, "RO");
    add(m, 0x02000394, 128, "RO");
    addWords(m, 0x80000008, 2, "RO");
    return m;
}

// The 19 writable words reach up to 0x01000048. The read-only block is continuous again: seven
// words from 0x02000000 end where the 128-byte register at 0x0200001C begins.
std::multiset<Register> dataStreamRegisters() {
    std::multiset<Register> m;
    addWords(m, 0x01000000, 19, "RW");
    addWords(m, 0x02000000, 7, "RO");  // the resend time-out limits and the five further limits
    add(m, 0x0200001C, 128, "RO");
    add(m, 0x0200009C, 4, "RO");
    add(m, 0x020000A0, 32, "RO");
    addWords(m, 0x020000C0, 4, "RO");  // base core, announced count, announce minimum and maximum
    add(m, 0x020000D0, 8, "RO");
    add(m, 0x020000D8, 8, "RO");
    addWords(m, 0x020000E0, 2, "RO");
    add(m, 0x020000E8, 8, "RO");
    addWords(m, 0x020000F0, 4, "RO");
    addWords(m, 0x80000000, 3, "RO");
    return m;
}

std::multiset<Register> bufferRegisters() {
    std::multiset<Register> m;
    add(m, 0x0, 8, "RO");
    add(m, 0x8, 8, "RO");
    add(m, 0x10, 8, "RO");
    // The buffer's data has no fixed place or size, so both are given as node names and skip the
    // hex conversion, just as parse keeps pAddress and pLength.
    m.emplace("BufferDataBaseAddress", "BufferData_InqLength", "RW");
    return m;
}

// The register map is held as a function, so it is built only when a test asks for it. The version
// holds major, minor and subminor as text, the form in which the root's attributes arrive.
struct Expected {
    uint32_t portType;
    const char* model;
    const char* version[3];
    const char* toolTip;
    const char* port;
    std::multiset<Register> (*registers)();
};

const Expected kExpected[] = {
    {0,
     "kzGenTL_System",
     {"10", "1", "0"},
     "HOLVENT GenICam GenTL system interface",
     "TLPort",
     systemRegisters},
    {1,
     "kzGenTL_Interface",
     {"15", "0", "0"},
     "HOLVENT GenICam GenTL interface interface",
     "InterfacePort",
     interfaceRegisters},
    {2,
     "kzGenTL_Device",
     {"8", "0", "0"},
     "HOLVENT GenICam GenTL device interface",
     "DevicePort",
     deviceRegisters},
    {3,
     "kzGenTL_DataStream",
     {"13", "0", "0"},
     "HOLVENT GenICam GenTL data stream interface",
     "StreamPort",
     dataStreamRegisters},
    {4,
     "kzGenTL_Buffer",
     {"3", "0", "0"},
     "HOLVENT GenICam GenTL buffer module interface",
     "BufferPort",
     bufferRegisters},
};

std::string textOf(uint32_t portType) {
    // Exactly one description per port type is expected. If there were none, at(0) would throw
    // after the failed check instead of reading past the end.
    const std::vector<kz::DescriptionEntry>& entries = kz::descriptionTable().entries(portType);
    EXPECT_EQ(entries.size(), 1u);
    return std::string(entries.at(0).text, entries.at(0).size);
}

TEST(ModuleDescriptions, EachValidatesAgainstTheGenApiSchema) {
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.model);
        char path[] = "/tmp/kzdescription-XXXXXX.xml";
        // mkstemps replaces the X characters in place, so the path has to be a writable array. The
        // 4 is the length of the ".xml" ending that it must leave alone.
        const int fd = mkstemps(path, 4);
        ASSERT_GE(fd, 0);
        close(fd);
        // The temporary stream is closed at the end of this statement, so the whole text is on
        // disk before xmllint opens the file.
        std::ofstream(path, std::ios::binary) << textOf(e.portType);
        // xmllint writes its findings to the error stream, so that is joined to the output for the
        // failure message to show them.
        const std::string command = std::string("xmllint --noout --schema '") + KZ_GENAPI_SCHEMA_DIR +
                                    "/GenApiSchema_Version_1_1.xsd' '" + path + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char line[512];
        // The output is read to its end before pclose, so xmllint can neither block on a full pipe
        // nor be cut off while writing.
        while (std::fgets(line, sizeof line, pipe) != nullptr)
            output += line;
        // The status is 0 only if the shell could run xmllint and the file was valid, so a missing
        // tool fails here too.
        EXPECT_EQ(pclose(pipe), 0) << output;
        unlink(path);
    }
}

TEST(ModuleDescriptions, RootsAndRegistersFollowTheModulesMaps) {
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.model);
        const std::string text = textOf(e.portType);
        EXPECT_EQ(text.find("<?xml"), std::string::npos);
        // The bytes are taken as unsigned. As signed values, those from 0x80 up would be negative
        // and would pass the comparison.
        for (unsigned char c : text)
            ASSERT_LT(c, 0x80);
        const Parsed parsed = parse(text);
        EXPECT_EQ(parsed.root, "http://www.genicam.org/GenApi/Version_1_1|RegisterDescription");
        // A set makes the order of the attributes irrelevant. Only the required ones are looked
        // up, so further attributes, such as namespace details, are allowed.
        std::set<std::pair<std::string, std::string>> attributes(parsed.rootAttributes.begin(),
                                                                 parsed.rootAttributes.end());
        const std::pair<std::string, std::string> required[] = {
            {"ModelName", e.model},           {"VendorName", "HOLVENT"},      {"ToolTip", e.toolTip},
            {"StandardNameSpace", "GEV"},     {"SchemaMajorVersion", "1"},    {"SchemaMinorVersion", "1"},
            {"SchemaSubMinorVersion", "0"},   {"MajorVersion", e.version[0]}, {"MinorVersion", e.version[1]},
            {"SubMinorVersion", e.version[2]}};
        for (const auto& attribute : required) {
            EXPECT_TRUE(attributes.count(attribute)) << attribute.first << "=" << attribute.second;
        }
        // This comparison is exact in both directions: a register missing from the description
        // fails as much as one that the map does not list.
        EXPECT_EQ(parsed.registers, e.registers());
        EXPECT_EQ(parsed.ports, std::set<std::string>{e.port});
        // Every register has to name the one declared port. A register without pPort would add ""
        // to the set and fail.
        EXPECT_EQ(parsed.registerPorts, std::set<std::string>{e.port});
    }
}

TEST(ModuleDescriptions, TheTableReportsItsFiles) {
    const char* const files[] = {"HOLVENT_GenTL_System_10_1_0.xml", "HOLVENT_GenTL_Interface_15_0_0.xml",
                                 "HOLVENT_GenTL_Device_8_0_0.xml", "HOLVENT_GenTL_DataStream_13_0_0.xml",
                                 "HOLVENT_GenTL_Buffer_3_0_0.xml"};
    for (uint32_t type = 0; type < 5; ++type) {
        const kz::DescriptionEntry& entry = kz::descriptionTable().entries(type).at(0);
        char url[128];
        // Address and size are both written in hexadecimal without a prefix, so "100000000" in the
        // URL is the address 0x100000000 checked below. The URL's size must match the embedded
        // text.
        std::snprintf(url, sizeof url, "Local:%s;100000000;%llx", files[type],
                      static_cast<unsigned long long>(entry.size));
        EXPECT_EQ(entry.url, url);
        EXPECT_EQ(entry.address, 0x100000000ULL);
        EXPECT_EQ(entry.schemaVersion[0], 1u);
        EXPECT_EQ(entry.schemaVersion[1], 0u);  // reported as 1.0 while the texts are written for 1.1
        EXPECT_TRUE(entry.fileName.empty());
        EXPECT_TRUE(entry.sha1.empty());
    }
    // Deleted only after the loop, as the entries used there are references into the table.
    kz::deleteDescriptionTable();
}

}  // namespace
