// The design-time face drawn by FLTK.
#include "replicor/face_widget.hpp"

#include <cmath>  // twips to pixels

#include "replicor/appearance.hpp"
#include "replicor/control.hpp"

// Last: it brings in Xlib, whose macros (True, False, None, ...) clash with ordinary names.
#include <FL/fl_draw.H>

namespace replicor {
namespace {

int Px(float twips) {
    return static_cast<int>(std::lround(twips / TwipsPerPixel));
}

}  // namespace

FaceWidget::FaceWidget(int x, int y, Replicor& control)
    : Fl_Widget(x, y, Px(control.Width()), Px(control.Height())), m_control(control) {}

void FaceWidget::draw() {
    const RgbaImage face = DesignTimeFace(m_control);
    // The face is opaque, so the fourth byte of each pixel is only a stride here.
    fl_draw_image(face.pixels.data(), x(), y(), face.width, face.height, 4);
}

void FaceWidget::resize(int x, int y, int w, int h) {
    m_control.Resize(static_cast<float>(w * TwipsPerPixel), static_cast<float>(h * TwipsPerPixel));
    Fl_Widget::resize(x, y, Px(m_control.Width()), Px(m_control.Height()));
}

}  // namespace replicor
