/*
 * Ranks the firmware files offered for a device and picks among them. suitableKey decides whether
 * an entry fits the device and by which key; candidates built from such entries can then be sorted
 * by file version or reduced to the one with the most specific key. Sorting and choosing work on
 * the stored entry index and key pointer, while compareChoiceLinesByVersion has only the display
 * text and reads the version from it.
 */
#include "tools/camdesk/handlers/FirmwareChoice.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr const char* kVersionMark = "version: ";
constexpr const char* kFirmwareType = "Firmware";

}  // namespace

wxString versionTextOfChoice(const wxString& item) {
    const int at = item.Find(kVersionMark);
    if (at == wxNOT_FOUND)
        return wxString();
    // "Main (version: 2.1.0) stable" yields "2.1.0": the mark's own length is skipped and the cut
    // falls at the first ")" after it.
    const wxString rest = item.Mid(static_cast<size_t>(at) + wxStrlen(kVersionMark));
    return rest.BeforeFirst(')');
}

int compareChoiceLinesByVersion(const wxString& a, const wxString& b) {
    const VersionNumber va = parseVersionNumber(versionTextOfChoice(a));
    const VersionNumber vb = parseVersionNumber(versionTextOfChoice(b));
    return va < vb ? 1 : vb < va ? -1 : 0;
}

void sortChoicesByVersion(std::vector<FirmwareChoice>& choices,
                          const std::vector<FirmwareFileEntry>& entries) {
    // The operands are swapped so that the newest comes first. entries must be the same list, in
    // the same order, that the choices were made from, since entryIndex is used on it directly.
    std::stable_sort(choices.begin(), choices.end(), [&](const FirmwareChoice& a, const FirmwareChoice& b) {
        return entries[b.entryIndex].version < entries[a.entryIndex].version;
    });
}

const FirmwareChoice& bestMatchingChoice(const std::vector<FirmwareChoice>& choices, bool& ambiguous) {
    // A score is never negative, as wildcards are part of the length, so the first candidate
    // always writes ambiguous and the caller need not preset it. Names "KZ*", "KZ7?" and "KZ8?"
    // score 2, 3 and 3: the second is chosen and the third makes the result ambiguous. A later,
    // higher score would clear that again.
    long best = 0;
    const FirmwareChoice* chosen = &choices.front();
    for (const FirmwareChoice& choice : choices) {
        const wxString& name = choice.key->name;
        const long score = static_cast<long>(name.length()) - static_cast<long>(name.Freq('*')) -
                           static_cast<long>(name.Freq('?'));
        if (score > best) {
            best = score;
            chosen = &choice;
            ambiguous = false;
        } else if (score == best) {
            ambiguous = true;
        }
    }
    return *chosen;
}

bool gigeVersionFromName(const wxString& name, VersionNumber& version) {
    const int at = name.Find("_GigE_");
    if (at == wxNOT_FOUND)
        return false;
    wxString rest = name.Mid(static_cast<size_t>(at) + wxStrlen("_GigE_"));
    // "x_GigE_2_5_130_a.bin" gives 2, 5 and 130. The third number needs a "_" or the end of the
    // name after it: with "x_GigE_2_5_130.bin" the last piece is "130.bin", which fails after
    // major and minor have been written.
    for (int32_t* part : {&version.major, &version.minor, &version.build}) {
        const wxString piece = rest.BeforeFirst('_');
        rest = rest.Find('_') == wxNOT_FOUND ? wxString() : rest.AfterFirst('_');
        long value = 0;
        // The range is tested before the cast because long can be wider than 32 bits.
        if (!piece.ToCLong(&value, 10) || value < INT32_MIN || value > INT32_MAX)
            return false;
        *part = static_cast<int32_t>(value);
    }
    return true;
}

const SuitableProductKey* suitableKey(const FirmwareFileEntry& entry, const wxString& product,
                                      const wxString& productFromManufacturerInfo,
                                      const VersionNumber& deviceVersion) {
    // The order of matchingProductKeys decides when several keys fit. The returned pointer leads
    // into entry's own map, so it is usable only while entry lives and keeps that key.
    for (const SuitableProductKey* key : matchingProductKeys(entry, product, productFromManufacturerInfo))
        if (entry.type == kFirmwareType &&
            VersionNumber::isInRange(deviceVersion, key->revisionMin, key->revisionMax))
            return key;
    return nullptr;
}
