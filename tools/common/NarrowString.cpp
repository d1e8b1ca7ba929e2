/*
 * Encodes the text as UTF-8 and decodes it again by explicit length.
 */
#include "tools/common/NarrowString.h"

namespace kzKESTO::acquire {

wxString toNarrowString(const wxString& text) {
    const wxScopedCharBuffer narrow = text.utf8_str();
    return wxString::FromUTF8(narrow.data(), narrow.length());
}

}  // namespace kzKESTO::acquire
