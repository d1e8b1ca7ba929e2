#pragma once
// camdesk's own pictures: the application icon and the splash picture, drawn when first asked for.
#include <wx/bitmap.h>
#include <wx/icon.h>

wxIcon applicationIcon();
wxBitmap applicationIconBitmap();
wxBitmap splashPicture();
