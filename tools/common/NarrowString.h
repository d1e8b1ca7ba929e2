#pragma once
#include <wx/string.h>

namespace kzKESTO::acquire {

// The text made from its 8-bit (UTF-8) form and back, for device texts built into messages.
wxString toNarrowString(const wxString& text);

}  // namespace kzKESTO::acquire
