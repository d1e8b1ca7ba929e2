#pragma once
// The updates dialog's tick-box pictures, decoded from the PNGs the program holds. Needs the toolkit's PNG
// handler (the application installs all image handlers).
#include <wx/image.h>

wxImage crossPicture();  // not ticked
wxImage tickPicture();   // ticked
