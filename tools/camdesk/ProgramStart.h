#pragma once
// Starting the outside programs camdesk offers (the viewer, the IP configuration tool) by name.
#include <optional>

#include <wx/string.h>

// Where the program of that name lies: camdesk's own folder first, then the absolute folders of "PATH"
// (relative entries would depend on the working folder). None for a name with a path in it.
std::optional<wxString> locateProgram(const wxString& name);
// Starts it without arguments and without waiting, through no shell; false when it was not found or did
// not start.
bool startProgram(const wxString& name);
