#pragma once
// Runs a joinable worker thread to its end while the GUI thread keeps a progress dialog alive: the device
// list's scan and the device handlers' long operations. GUI thread only.
#include <wx/progdlg.h>
#include <wx/thread.h>

// Starts the thread, pulses the dialog (when given) every `periodMs` while the thread runs, joins it, then
// sets the dialog to `finalValue` (which hides an auto-hide dialog). A thread that cannot be started is never
// seen running: no pulse, and the dialog still reaches its final value.
void runThreadWithProgress(wxThread& thread, wxProgressDialog* dialog, int periodMs, int finalValue);
