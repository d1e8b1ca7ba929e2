// Main of the GUI tests: the toolkit's application runs (under scripts/with-xvfb.sh) while gtest runs the
// cases on the GUI thread.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>

namespace {
class TestApp : public wxApp {
public:
    bool OnInit() override {
        wxImage::AddHandler(new wxPNGHandler);
        return true;
    }
    // An assertion of the toolkit fails the test instead of opening a box that waits for nobody.
    void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                         const wxChar* msg) override {
        ADD_FAILURE() << "toolkit assertion " << wxString(cond) << " (" << wxString(msg) << ") in "
                      << wxString(func) << " at " << wxString(file) << ":" << line;
    }
};
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 1;
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
