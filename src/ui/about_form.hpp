#pragma once
// The About form `Divizuve` and the routine that shows it.

#include <string>       // addresses
#include <string_view>  // control names

#include "replicor/form.hpp"

namespace replicor {

class FormPresenter;

namespace ui {

/// The maker's web site: a setting of the build (REPLICOR_WEB_SITE).
std::string_view AboutWebSite() noexcept;
/// The maker's contact page: a setting of the build (REPLICOR_CONTACT_PAGE).
std::string_view AboutContactPage() noexcept;

/// The description of the About form as it is before it loads.
FormDescription DivizuveDescription();

/// The About form: product name, version, the maker's logo and links, and an OK button.
class Divizuve : public Form {
  public:
    Divizuve();

    // The form's events, each with errors ignored.
    void Form_Load() noexcept;
    void cmdOK_Click() noexcept;
    void imgLogo_Click() noexcept;
    void lblSite_Click() noexcept;
    void lblContact_Click() noexcept;

  protected:
    void OnLoad() override { Form_Load(); }
    void OnClick(std::string_view control, int index) override;
};

/// Shows the About form modally through the presenter, errors ignored: one instance at a time,
/// held in a variable shared by the component and released after each showing. Returns at once
/// when the presenter cannot show anything or a showing is already in progress.
void ShowAboutForm(FormPresenter& presenter) noexcept;

}  // namespace ui
}  // namespace replicor
