/*
 * Decides from a device's features which camera family it belongs to. The tests draw on a name in
 * the device's own texts, a product code in its manufacturer information and a unit number in its
 * MAC address, and the first match answers true. The two ZNQ model tests also serve inside wider
 * family tests, so a change to one affects both answers. No result is stored; each test reads the
 * device again.
 */
#include "tools/camdesk/handlers/FamilyRecognition.h"

#include <wx/arrstr.h>

#include <cctype>
#include <optional>

#include "tools/camdesk/handlers/FamilySettings.h"
#include "tools/common/Component.h"

namespace {

using kzKESTO::acquire::Device;

// Lengths of the parts between the hyphens, as in abc-defghi-jklmno-pqrs.
constexpr size_t kModelCodePartLengths[] = {3, 6, 6, 4};

struct Range {
    uint32_t first;
    uint32_t last;
};
// No range here overlaps kCAGT1Range or kRIDGEYRange, so a unit number alone cannot match two
// families: 0x620001, for example, lies in the gap after 0x617FFF.
constexpr Range kRIDGEXRanges[] = {{0x508001, 0x59A7BF}, {0x600001, 0x617FFF}, {0x630001, 0x637FFF},
                                   {0x700001, 0x707FFF}, {0x708001, 0x70BFFF}, {0x70C001, 0x70CFFF},
                                   {0x710001, 0x717FFF}};
constexpr Range kCAGT1Range{0x638001, 0x6FFFFF};
constexpr Range kRIDGEYRange{0x620001, 0x627FFF};

// A MAC address has 48 bits: the upper 24 are the OUI, the lower 24 the unit number.
constexpr uint64_t kUnitBits = 24;
constexpr uint64_t kUnitMask = (uint64_t{1} << kUnitBits) - 1;

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}
bool beginsWith(const std::string& text, const char* start) {
    // With position 0, rfind tests only the start and does not search the rest of the text.
    return text.rfind(start, 0) == 0;
}
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool isModelCode(const std::string& text, const char* start = "") {
    return hasProductCodeForm(wxString::FromUTF8(text), start);
}

// The unit number n of the device's address, when the address lies under the maker's OUI.
std::optional<uint32_t> unitUnderMakerOui(Device* device) {
    const kzKESTO::acquire::ComponentLocator locator(device->hDev());
    const kzKESTO::acquire::HOBJ h = locator.findComponent("DeviceMACAddress");
    if (!kzKESTO::acquire::isValidHandle(h))
        return std::nullopt;
    // Unsigned, so that the shift brings in zeros. An address of 0xAABBCC600001 gives 0xAABBCC for
    // the OUI check and 0x600001 as the unit.
    const auto address = static_cast<uint64_t>(kzKESTO::acquire::EnumPropertyI64(h).read());
    if ((address >> kUnitBits) != kMakerOui)
        return std::nullopt;
    return static_cast<uint32_t>(address & kUnitMask);
}

bool unitIn(Device* device, const Range* ranges, size_t count) {
    const std::optional<uint32_t> unit = unitUnderMakerOui(device);
    if (!unit)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (*unit >= ranges[i].first && *unit <= ranges[i].last)
            return true;
    return false;
}

}  // namespace

std::string readProductFromManufacturerInfo(Device* device) {
    if (!device->manufacturerSpecificInformation.isValid())
        return {};
    std::vector<std::string> items;
    if (splitTokens(device->manufacturerSpecificInformation.readS(), ";", items) == 0)
        return {};
    const std::string last = items.back();
    std::vector<std::string> pieces;
    // The last item counts only when it is no key=value pair: "a=1;code" gives "code", while
    // "a=1;b=2" gives an empty text.
    return splitTokens(last, "=", pieces) == 1 ? last : std::string();
}

bool hasProductCodeForm(const wxString& text, const wxString& start) {
    const wxArrayString parts = wxSplit(text, '-', '\\');
    if (parts.size() != std::size(kModelCodePartLengths))
        return false;
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i].length() != kModelCodePartLengths[i])
            return false;
    // The start is compared with the last part, not with the whole text; an empty one accepts any
    // last part.
    return parts.back().StartsWith(start);
}

bool isOrbaTARN3Device(Device* device) {
    if (contains(device->family.readS(), "kzOrbaTARN3"))
        return true;
    const std::string info = readProductFromManufacturerInfo(device);
    if (beginsWith(info, "SF"))
        return true;
    // Here 2051 passes and 20A1 does not. The size check has to come first, as it guards the
    // indexes.
    if (info.size() >= 4 && info[0] == '2' && isDigit(info[1]) && isDigit(info[2]) && isDigit(info[3]))
        return true;
    return isZNQTARN3Model(device);
}

bool isZNQTARN3Model(Device* device) {
    const std::string info = readProductFromManufacturerInfo(device);
    if (beginsWith(info, "2") && contains(info, kModelCodeToken))
        return true;
    return isModelCode(info, kModelCodeTokenCore) && beginsWith(info, "SF");
}

bool isOrbaRIDGEXDevice(Device* device) {
    if (contains(device->product.readS(), "kzOrbaRIDGE-X"))
        return true;
    const std::string info = readProductFromManufacturerInfo(device);
    if (isModelCode(info) && info.size() > 2 && beginsWith(info, "RX"))
        return true;
    // A device that isZNQRIDGEModel accepts is a RIDGE-X device too, so that test is the narrower
    // of the two.
    if (isZNQRIDGEModel(device))
        return true;
    return unitIn(device, kRIDGEXRanges, std::size(kRIDGEXRanges));
}

bool isZNQCAGT1Device(Device* device) {
    if (contains(device->product.readS(), "ZNQ CA-GT1"))
        return true;
    const std::string info = readProductFromManufacturerInfo(device);
    if (isModelCode(info) && beginsWith(info, "GT"))
        return true;
    return unitIn(device, &kCAGT1Range, 1);
}

bool isZNQRIDGEModel(Device* device) {
    const std::string info = readProductFromManufacturerInfo(device);
    if (beginsWith(info, "X") && contains(info, kModelCodeToken))
        return true;
    // The character after RX decides: a code starting with RX5 passes, one starting with RXA does
    // not.
    if (isModelCode(info, kModelCodeTokenCore) && beginsWith(info, "RX") && info.size() > 2)
        return isDigit(info[2]);
    return false;
}

bool isOrbaRIDGEYDevice(Device* device) {
    if (contains(device->product.readS(), "kzOrbaRIDGE-Y"))
        return true;
    // No product code is tested for this family; the name and the address decide alone.
    return unitIn(device, &kRIDGEYRange, 1);
}
