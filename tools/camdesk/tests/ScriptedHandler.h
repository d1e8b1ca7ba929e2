#pragma once
// A device handler for the family "kzTestFamily" whose every answer comes from a script per serial number,
// recording its calls. In process the tests fill the tables; the test build of the program reads the script
// from KZ_HANDLER_SCRIPT and appends its record to the file KZ_HANDLER_RECORD names.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/camdesk/handlers/DeviceHandler.h"

namespace camdesk_test {

inline const char* const kScriptedFamily = "kzTestFamily";

struct HandlerScript {
    bool setIdSupported = false;
    bool localPackageUpdate = false;
    bool packageFileUpdate = false;
    bool onlineUpdate = false;
    bool firmwareVerification = false;
    std::optional<int> permanentDMABufferKB;  // none: the device has no permanent DMA buffer
    int latestStatus = DeviceHandler::kNotSupported;
    VersionNumber latestVersion;
    int archiveStatus = DeviceHandler::kNotSupported;
    VersionNumber archiveVersion;
    wxString updateHint;
    std::optional<int> newID;  // none: the ID question is declined
    int updateStatus = 0;      // of updateFirmware, verifyFirmware and setPermanentDMABufferSize
    std::optional<std::string> downloadFolder;        // none: no download folder (the base's answer)
    int selectStatus = DeviceHandler::kNotSupported;  // of selectFirmwareFile, choosing selectIndex
    size_t selectIndex = 0;
};

// Scripts by serial number; "*" answers for every device without one of its own.
std::map<std::string, HandlerScript>& handlerScripts();
// "operation serial" per call, in order.
std::vector<std::string>& handlerCalls();
// Enters the handler's factory into the frames' test seam, under its family and the further families
// named, ahead of their real handlers.
void enterScriptedHandler(const std::vector<std::string>& moreFamilies = {});
// Reads "SERIAL key=value ..." lines: flags setid, local, file, online, verify (0 or 1); dma=N; newid=N;
// latest=STATUS@A.B.C.D; archive=STATUS@A.B.C.D; status=N; folder=PATH; select=STATUS@INDEX.
std::map<std::string, HandlerScript> parseHandlerScript(const std::string& text);

}  // namespace camdesk_test
