#pragma once
// netdesk's own pictures, drawn when first asked for: the program icon, the splash picture and the two
// adapter icons of the list (a network card, and the same card crossed out in red).
#include <wx/bitmap.h>
#include <wx/icon.h>

wxIcon applicationIcon();
wxBitmap applicationIconBitmap();
wxBitmap splashPicture();
// Index 0 of the adapter images: the filter is disabled; index 1: enabled.
wxBitmap adapterPicture(bool filterEnabled);
