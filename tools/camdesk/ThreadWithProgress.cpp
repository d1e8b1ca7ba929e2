#include "tools/camdesk/ThreadWithProgress.h"

#include <wx/utils.h>

void runThreadWithProgress(wxThread& thread, wxProgressDialog* dialog, int periodMs, int finalValue) {
    // A thread that was not created cannot be run; either way the wait below returns.
    if (thread.Create() == wxTHREAD_NO_ERROR)
        thread.Run();
    while (thread.IsRunning()) {
        wxMilliSleep(periodMs);
        if (dialog)
            dialog->Pulse();
    }
    thread.Wait();
    if (dialog)
        dialog->Update(finalValue);
}
