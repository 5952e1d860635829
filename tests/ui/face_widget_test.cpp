// The design-time face as an FLTK widget, from the ui library (no display needed to build and
// size it). Links the public libraries only, as an FLTK host does.
#include <gtest/gtest.h>

#include <utility>  // reported extents
#include <vector>

#include "replicor/control.hpp"
#include "replicor/control_site.hpp"
#include "replicor/face_widget.hpp"

namespace replicor {
namespace {

/// A container that records the control's extent reports.
class ExtentSite : public ControlSite {
  public:
    void ExtentChanged(float width, float height) override { reports.emplace_back(width, height); }
    std::vector<std::pair<float, float>> reports;
};

TEST(FaceWidget, KeepsTheControlsFixedExtentThroughAnyResize) {
    ExtentSite site;
    Replicor control;
    control.SetSite(&site);
    control.Initialize();
    FaceWidget widget(10, 20, control);
    EXPECT_EQ(widget.w(), 32);
    EXPECT_EQ(widget.h(), 32);
    widget.resize(5, 6, 200, 10);
    EXPECT_EQ(widget.x(), 5);
    EXPECT_EQ(widget.y(), 6);
    EXPECT_EQ(widget.w(), 32);
    EXPECT_EQ(widget.h(), 32);
    EXPECT_EQ(control.Width(), 480.0f);
    ASSERT_EQ(site.reports.size(), 1u);
    EXPECT_EQ(site.reports[0], std::make_pair(480.0f, 480.0f));
}

}  // namespace
}  // namespace replicor
