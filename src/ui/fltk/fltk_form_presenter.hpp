#pragma once
// The real window: a Form shown modally in an FLTK 1.3 window.

#include "replicor/form_presenter.hpp"

namespace replicor::ui {

/// Shows forms as modal FLTK windows, twips / 15 = pixels.
class FltkFormPresenter : public FormPresenter {
  public:
    /// True once an X display is open (FLTK's, or one opened now from DISPLAY). FLTK would end
    /// the process when it cannot open one, so the presenter never leaves that to FLTK.
    bool CanShow() const override;
    void ShowModal(Form& form) override;
};

}  // namespace replicor::ui
