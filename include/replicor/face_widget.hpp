#pragma once
// The control's design-time face as an FLTK widget, for an FLTK host's form designer. Part of
// the ui library: find_package(replicor COMPONENTS ui), link replicor::ui.

#include "replicor/ui_export.hpp"

#include <FL/Fl_Widget.H>

namespace replicor {

class Replicor;

/// Draws a control's design-time face and keeps the widget at the control's fixed extent: a
/// resize goes through the control, which snaps back to 480 x 480 twips.
class REPLICOR_UI_API FaceWidget : public Fl_Widget {
  public:
    /// A widget for `control` (not owned; it must outlive the widget) at (x, y).
    FaceWidget(int x, int y, Replicor& control);

    void draw() override;
    void resize(int x, int y, int w, int h) override;

  private:
    Replicor& m_control;
};

}  // namespace replicor
