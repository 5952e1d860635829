// Drives the real windows for the Xvfb test: `about` shows the About box twice in a row (the
// script closes it with Enter, then with Esc); `face` shows the design-time face on a form as an
// FLTK host's designer would, until the window is closed.
#include <cstdio>   // progress lines the script waits for
#include <cstring>  // arguments

#include "replicor/appearance.hpp"
#include "replicor/control.hpp"
#include "replicor/face_widget.hpp"

// Last: FLTK brings in Xlib's macros.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

namespace {

/// A designer's form: a dotted grid, as form designers draw one.
class DesignerForm : public Fl_Box {
  public:
    DesignerForm(int x, int y, int w, int h) : Fl_Box(FL_FLAT_BOX, x, y, w, h, nullptr) {}
    void draw() override {
        Fl_Box::draw();
        fl_color(FL_BLACK);
        for (int gy = y() + 8; gy < y() + h(); gy += 8) {
            for (int gx = x() + 8; gx < x() + w(); gx += 8)
                fl_point(gx, gy);
        }
    }
};

int ShowAbout() {
    replicor::Replicor control;
    for (int i = 1; i <= 2; ++i) {
        control.ShowAboutBox();
        std::printf("closed %d\n", i);
        std::fflush(stdout);
    }
    return 0;
}

int ShowFace() {
    replicor::Replicor control;
    control.Initialize();
    Fl_Double_Window window(160, 96, "Form1 (design)");
    auto* form = new DesignerForm(0, 0, 160, 96);
    form->color(FL_BACKGROUND_COLOR);
    auto* face = new replicor::FaceWidget(24, 24, control);
    face->resize(24, 24, 90, 40);  // a designer's drag: the control snaps back
    window.end();
    window.show();
    std::printf("face %dx%d\n", face->w(), face->h());
    std::fflush(stdout);
    return Fl::run();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "about") == 0) return ShowAbout();
    if (argc == 2 && std::strcmp(argv[1], "face") == 0) return ShowFace();
    std::fprintf(stderr, "usage: %s about|face\n", argv[0]);
    return 2;
}
