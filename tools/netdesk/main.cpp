// netdesk's entry: the toolkit's standard application macro makes MyApp and runs it.
#include "tools/netdesk/MyApp.h"

wxIMPLEMENT_APP(MyApp);
