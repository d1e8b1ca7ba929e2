// Feeds arbitrary bytes, decoded as the fetch decodes them, to both update-server document readers and
// puts every address they yield through the archive name check and the folder table.
#include <cstddef>
#include <cstdint>

#include "tools/camdesk/UpdateInformation.h"

namespace {

void checkAddress(const wxString& url) {
    wxString name;
    if (onlineArchiveFileName(url, name) && (name.Contains("/") || name.Contains("\\")))
        __builtin_trap();
    onlineArchiveFolder(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    for (const UpdateInfoInclude& include : parseUpdateInfo(text))
        checkAddress(wxString::FromUTF8(include.url));
    const OnlineUpdateInfo info = parseProductUpdateInfo("kzOrbaTARN3", text);
    checkAddress(info.updateFileURL);
    checkAddress(info.releaseNotesURL);
    checkAddress(info.packageDescriptionURL);
    return 0;
}
