/*
 * Copies screen areas through Xlib into images and saves them as PNG once the picture has stopped
 * changing. The saving loop asks for the rectangle anew in each round, captures it and compares
 * both with the round before, letting the toolkit handle its events in between. A separate search
 * walks the X window tree by title and yields a rectangle that can be captured. Each search and
 * each capture opens its own display connection and closes it on return.
 */
#include "tools/common/ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

// With at least 40 ms slept in a round, five seconds allow at most 125 rounds.
constexpr auto kSettleTimeout = std::chrono::seconds(5);
constexpr auto kSettleInterval = std::chrono::milliseconds(40);

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// Compares every byte with the same channel of the first pixel: byte 7, the green of the third
// pixel, is checked against byte 1. A single pixel counts as flat.
bool isFlat(const wxImage& image) {
    const unsigned char* data = image.GetData();
    const size_t bytes = static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 3;
    for (size_t i = 3; i < bytes; ++i)
        if (data[i] != data[i % 3])
            return false;
    return true;
}

bool samePixels(const wxImage& a, const wxImage& b) {
    // The sizes are compared first, so that std::equal cannot read past the end of b's data.
    return a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3,
                      b.GetData());
}

// The title a window's manager shows: _NET_WM_NAME (UTF-8) or else WM_NAME.
wxString titleOf(Display* display, Window window) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    wxString title;
    // The length is counted in 32-bit units, so 4096 reads up to 16384 bytes; with format 8, count
    // is the number of bytes.
    if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data && type == utf8 && format == 8)
        title = wxString::FromUTF8(reinterpret_cast<const char*>(data), count);
    if (data)
        XFree(data);
    char* name = nullptr;
    if (title.empty() && XFetchName(display, window, &name) && name) {
        title = wxString::FromUTF8(name);
        XFree(name);
    }
    return title;
}

// The first viewable window below parent, within depth levels (a manager's frame holds the client window),
// whose title is title; its rectangle on the root.
bool findTitled(Display* display, Window root, Window parent, const wxString& title, int depth, wxRect& rect) {
    Window rootReturn = 0;
    Window parentReturn = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &rootReturn, &parentReturn, &children, &count))
        return false;
    bool found = false;
    // XQueryTree lists children from bottom to top, so counting down tries the topmost window
    // first. The test comes before the decrement: three children give 2, 1, 0, and none skips the
    // body.
    for (unsigned int i = count; i-- > 0 && !found;) {
        XWindowAttributes attributes;
        // A window that is not viewable is skipped together with everything below it.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (titleOf(display, children[i]) == title) {
            int x = 0;
            int y = 0;
            Window child = 0;
            // The attributes give a position relative to the parent, so the window's own origin is
            // translated to root coordinates instead.
            XTranslateCoordinates(display, children[i], root, 0, 0, &x, &y, &child);
            rect = wxRect(x, y, attributes.width, attributes.height);
            found = true;
        } else if (depth > 0) {
            found = findTitled(display, root, children[i], title, depth - 1, rect);
        }
    }
    if (children)
        XFree(children);
    return found;
}

}  // namespace

wxRect screenRectOfWindowTitled(const wxString& title) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    wxRect rect;
    if (display) {
        const Window root = DefaultRootWindow(display.get());
        // Depth 2 reaches three levels below the root. Without a match rect stays empty, which is
        // how the caller learns of it.
        findTitled(display.get(), root, root, title, 2, rect);
    }
    return rect;
}

wxImage captureScreenRect(const wxRect& requested) {
    // A connection of its own: the toolkit's may be inside a paint.
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return wxImage();
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes;
    XGetWindowAttributes(display.get(), root, &attributes);
    // XGetImage fails for an area reaching beyond the root window. On a root 1920 wide, a request
    // at x 1800 with width 300 is cut to width 120.
    const wxRect rect = requested.Intersect(wxRect(0, 0, attributes.width, attributes.height));
    if (rect.IsEmpty())
        return wxImage();
    std::unique_ptr<XImage, ImageDestroyer> pixels(
        XGetImage(display.get(), root, rect.x, rect.y, static_cast<unsigned>(rect.width),
                  static_cast<unsigned>(rect.height), AllPlanes, ZPixmap));
    if (!pixels)
        return wxImage();
    // Left uncleared, since the loops write every byte.
    wxImage image(rect.width, rect.height, false);
    unsigned char* out = image.GetData();
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            // The shifts expect eight bits per channel with red on top: 0x336699 becomes 0x33,
            // 0x66, 0x99.
            const unsigned long pixel = XGetPixel(pixels.get(), x, y);
            *out++ = static_cast<unsigned char>((pixel & pixels->red_mask) >> 16);
            *out++ = static_cast<unsigned char>((pixel & pixels->green_mask) >> 8);
            *out++ = static_cast<unsigned char>(pixel & pixels->blue_mask);
        }
    }
    return image;
}

bool saveSettledScreenshot(const wxRect& rect, const wxString& pngPath, wxImage* picture) {
    return saveSettledScreenshot([&] { return rect; }, pngPath, picture);
}

// Returns false when a capture in the loop fails or the file cannot be written. Running out of
// time is no failure: the last capture is saved even if it was still changing.
bool saveSettledScreenshot(const std::function<wxRect()>& rectOf, const wxString& pngPath, wxImage* picture) {
    // SaveFile needs a registered PNG handler; wxImage takes ownership of the one added here.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    const auto deadline = std::chrono::steady_clock::now() + kSettleTimeout;
    wxRect previousRect = rectOf();
    wxImage previous = captureScreenRect(previousRect);
    wxImage current = previous;
    while (std::chrono::steady_clock::now() < deadline) {
        // The toolkit paints, and learns where the window manager put the window, from its own loop.
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_UI);
        else if (wxTheApp)
            wxTheApp->Yield(true);
        std::this_thread::sleep_for(kSettleInterval);
        const wxRect rect = rectOf();
        current = captureScreenRect(rect);
        if (!current.IsOk())
            return false;
        // A flat picture may be a window not painted yet, so it never counts as settled; a window
        // that really has one colour is saved only after the full timeout.
        if (rect == previousRect && !isFlat(current) && samePixels(previous, current))
            break;
        previous = current;
        previousRect = rect;
    }
    if (!current.IsOk())
        return false;
    wxFileName::Mkdir(wxFileName(pngPath).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    // Handed over before saving, so the caller has the picture even when writing fails.
    if (picture)
        *picture = current;
    // Silences the toolkit's log messages while saving; the return value alone reports a failure.
    wxLogNull quiet;
    return current.SaveFile(pngPath, wxBITMAP_TYPE_PNG);
}
