#pragma once
// The outside programs camdesk starts (the viewer, the network tool): found in camdesk's own folder, else in
// the absolute folders of "PATH", and started with an argument vector, never through a shell.
#include <vector>

#include <wx/string.h>

// The program's full path; when it is nowhere, the path it would have in camdesk's own folder, so that a
// start fails with the toolkit's report instead of searching the working directory.
wxString findProgram(const wxString& name);

// Starts the program without waiting for it; the toolkit reports a failed start itself.
void startProgram(const wxString& path, const std::vector<wxString>& arguments);
