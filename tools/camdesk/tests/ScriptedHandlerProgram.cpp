// The test build of camdesk: the program's own main and objects, with the scripted handler entered before
// the frame is made.
#include <cstdlib>

#include "ScriptedHandler.h"

namespace {
const bool kEntered = [] {
    if (const char* script = std::getenv("KZ_HANDLER_SCRIPT"))
        camdesk_test::handlerScripts() = camdesk_test::parseHandlerScript(script);
    camdesk_test::enterScriptedHandler();
    return true;
}();
}  // namespace
