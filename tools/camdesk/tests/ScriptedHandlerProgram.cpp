// The test build of camdesk: the program's own main and objects, with the scripted handler entered before
// the frame is made.
#include <cstdlib>

#include "ScriptedHandler.h"

namespace {
const bool kEntered = [] {
    if (const char* script = std::getenv("KZ_HANDLER_SCRIPT"))
        camdesk_test::handlerScripts() = camdesk_test::parseHandlerScript(script);
    // Families whose real handlers the scripted one stands in for, separated by ",".
    std::vector<std::string> families;
    if (const char* names = std::getenv("KZ_HANDLER_FAMILIES"))
        splitTokens(names, ",", families);
    camdesk_test::enterScriptedHandler(families);
    return true;
}();
}  // namespace
