/*
 * Appends "/" unless either separator already ends the text; empty text becomes "/".
 */
#include "tools/common/PathSeparator.h"

void ensureTrailingPathSeparator(wxString& path) {
    if (!path.EndsWith("/") && !path.EndsWith("\\"))
        path += "/";
}
