// Feeds arbitrary bytes to the package description parser, then asks every entry's product keys for their
// patterns and matches them against two products.
#include <cstddef>
#include <cstdint>

#include "tools/camdesk/handlers/archive/PackageDescriptionFileParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PackageDescriptionFileParser parser;
    parsePackageDescription(parser, reinterpret_cast<const char*>(data), static_cast<int64_t>(size), {});
    for (const FirmwareFileEntry& entry : parser.entries) {
        for (const auto& [name, key] : entry.suitableProducts)
            productKeyPattern(entry, name);
        matchingProductKeys(entry, "kzOrbaRIDGE-X aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                            "RX-123456-abcdef-Z7Q1");
    }
    return 0;
}
