#pragma once
// The outside programs camdesk starts (the viewer, the network tool): found in camdesk's own folder, else in
// the absolute folders of "PATH", and started with an argument vector, never through a shell. Neither they
// nor the modules camdesk loads are ever taken from the working directory.
#include <optional>
#include <vector>

#include <wx/string.h>

// The file's full path in camdesk's own folder when it is there; empty otherwise (also when the folder cannot
// be told). Modules load from there first, else by name through the loader's standard search.
wxString ownFolderFile(const wxString& name);

// The program's full path in camdesk's own folder or an absolute "PATH" folder; none when it is nowhere.
std::optional<wxString> locateProgram(const wxString& name);

// The program's full path; when it is nowhere, the path it would have in camdesk's own folder, so that a
// start fails with the toolkit's report instead of searching the working directory.
wxString findProgram(const wxString& name);

// Starts the program without waiting for it; false when it did not start (the toolkit reports why).
bool startProgram(const wxString& path, const std::vector<wxString>& arguments);
