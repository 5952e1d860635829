// The About form: its description, its events and its one shared instance.
#include "ui/about_form.hpp"

#include <atomic>     // one showing at a time
#include <exception>  // errors ignored
#include <memory>     // the shared instance
#include <string>
#include <string_view>

#include "replicor/form_presenter.hpp"

#ifndef REPLICOR_WEB_SITE
// Each build setting can be given to the compiler instead of these defaults, and AboutWebSite and
// AboutContactPage return whichever value is in force.
#define REPLICOR_WEB_SITE "https://replicor.example.org/"
#endif
#ifndef REPLICOR_CONTACT_PAGE
#define REPLICOR_CONTACT_PAGE "https://replicor.example.org/contact"
#endif

namespace replicor::ui {
namespace {

/// The colours the form uses, as colour references (0x00BBGGRR).
constexpr std::uint32_t kBlack = 0x00000000;
constexpr std::uint32_t kBlue = 0x00FF0000;
constexpr std::uint32_t kGrey = 0x00808080;
constexpr std::uint32_t kWhite = 0x00FFFFFF;

template <typename Step>
void IgnoreErrors(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

// Builds a label with black text; the font and the other fields keep FormControl's defaults, and
// callers such as the title adjust them afterwards.
FormControl Label(std::string name, std::string caption, TwipRect position) {
    FormControl control;
    control.name = std::move(name);
    control.kind = ControlKind::Label;
    control.caption = std::move(caption);
    control.position = position;
    control.foreColor = kBlack;
    return control;
}

// A link's caption is the address itself. It is drawn blue and underlined, shows the link cursor,
// and is marked clickable so that its clicks reach OnClick under its name.
FormControl Link(std::string name, std::string_view address, TwipRect position, bool bold) {
    FormControl control = Label(std::move(name), std::string(address), position);
    control.foreColor = kBlue;
    control.font.bold = bold;
    control.font.underline = true;
    control.pointer = MousePointer::LinkCursor;
    control.clickable = true;
    return control;
}

// Both separator lines carry the name Line1 and are told apart only by index; `width` is the
// line's thickness.
FormControl Line(int index, std::uint32_t colour, int width, TwipLine line) {
    FormControl control;
    control.name = "Line1";
    control.index = index;
    control.kind = ControlKind::Line;
    control.line = line;
    control.foreColor = colour;
    control.lineWidth = width;
    return control;
}

/// The single About form; empty between showings.
std::unique_ptr<Divizuve> g_aboutForm;
/// Set while a showing is in progress, so a nested or concurrent call cannot reach the instance.
std::atomic<bool> g_aboutShowing{false};

}  // namespace

std::string_view AboutWebSite() noexcept {
    return REPLICOR_WEB_SITE;
}
std::string_view AboutContactPage() noexcept {
    return REPLICOR_CONTACT_PAGE;
}

// Positions are in twips. The version label holds only the word Version until Form_Load adds the
// numbers.
FormDescription DivizuveDescription() {
    FormDescription form;
    form.name = "Divizuve";
    form.caption = "About Replicor";
    form.clientWidth = 5730;
    form.clientHeight = 3015;
    form.fixedDialog = true;
    form.showInTaskbar = false;

    FormControl check;
    check.name = "Check1";
    check.kind = ControlKind::GraphicalCheckBox;
    check.picture = FormPicture::ProductIcon;
    check.position = {90, 90, 645, 645};
    form.controls.push_back(std::move(check));

    FormControl title = Label("lblTitle", "Replicor", {810, 90, 1665, 360});
    title.font.points = 9.75f;
    title.font.bold = true;
    form.controls.push_back(std::move(title));

    // Form_Load finds this label by the name lblVersion, so renaming it here would leave the
    // numbers out.
    form.controls.push_back(Label("lblVersion", "Version", {810, 480, 1695, 225}));

    FormControl logo;
    logo.name = "imgLogo";
    logo.kind = ControlKind::Image;
    logo.picture = FormPicture::MakerLogo;
    logo.position = {4110, 60, 1500, 615};
    // The logo is the only clickable control that is not a link or a button; OnClick matches it by
    // its name.
    logo.pointer = MousePointer::LinkCursor;
    logo.clickable = true;
    form.controls.push_back(std::move(logo));

    form.controls.push_back(Label("Label6", "You can visit us at ", {90, 1500, 1335, 225}));
    form.controls.push_back(Link("lblSite", AboutWebSite(), {1470, 1500, 1395, 255}, true));
    form.controls.push_back(Label(
        "Label7",
        "If you want to contact us (e.g. if you have found a bug in this control, or have some",
        {90, 1830, 5565, 195}));
    form.controls.push_back(Label("Label1", "suggestions), please visit", {90, 2070, 1785, 225}));
    form.controls.push_back(Link("lblContact", AboutContactPage(), {1920, 2070, 2370, 195}, false));
    // Grey above white: together an etched separator.
    form.controls.push_back(Line(1, kGrey, 1, {90, 2445, 5654, 2445}));
    // The white line lies 15 twips right of and below the grey one and is 2 thick, so its edge
    // shows under the grey.
    form.controls.push_back(Line(0, kWhite, 2, {105, 2460, 5654, 2460}));
    form.controls.push_back(
        Label("lblDisclaimer", "Provided as is, without any warranty.", {90, 2610, 3870, 255}));

    FormControl ok;
    ok.name = "cmdOK";
    ok.kind = ControlKind::CommandButton;
    ok.caption = "OK";
    ok.position = {4290, 2580, 1260, 345};
    ok.clickable = true;
    // OK is the only control with either the default or the cancel flag.
    ok.isDefault = true;
    ok.isCancel = true;
    form.controls.push_back(std::move(ok));
    return form;
}

Divizuve::Divizuve() : Form(DivizuveDescription()) {}

void Divizuve::Form_Load() noexcept {
    IgnoreErrors([&] {
        // When no control has this name, nothing changes. Otherwise, with major 2 and minor 5 the
        // caption becomes "Version 2.5".
        if (FormControl* version = MutableDescription().Find("lblVersion")) {
            version->caption = "Version " + std::to_string(REPLICOR_VERSION_MAJOR) + "." +
                               std::to_string(REPLICOR_VERSION_MINOR);
        }
    });
}

void Divizuve::cmdOK_Click() noexcept {
    IgnoreErrors([&] { Unload(); });
}

void Divizuve::imgLogo_Click() noexcept {
    IgnoreErrors([&] { OpenAddress(std::string(AboutWebSite())); });
}

void Divizuve::lblSite_Click() noexcept {
    IgnoreErrors([&] { OpenAddress(std::string(AboutWebSite())); });
}

void Divizuve::lblContact_Click() noexcept {
    IgnoreErrors([&] { OpenAddress(std::string(AboutContactPage())); });
}

// The index is not looked at, since no clickable control shares a name. Clicks on any other name,
// such as lblVersion, do nothing.
void Divizuve::OnClick(std::string_view control, int) {
    if (control == "cmdOK") {
        cmdOK_Click();
    } else if (control == "imgLogo") {
        imgLogo_Click();
    } else if (control == "lblSite") {
        lblSite_Click();
    } else if (control == "lblContact") {
        lblContact_Click();
    }
}

void ShowAboutForm(FormPresenter& presenter) noexcept {
    // exchange returns the flag's previous value, so only the call that turns it from false to
    // true goes on; a nested or concurrent call returns at once.
    if (g_aboutShowing.exchange(true)) return;
    IgnoreErrors([&] {
        if (!presenter.CanShow()) return;
        // The instance is made only once the presenter can show, so a call that shows nothing
        // builds no form.
        if (!g_aboutForm) g_aboutForm = std::make_unique<Divizuve>();
        g_aboutForm->ShowModal(presenter);
    });
    // The instance is released after every showing, including one that threw, so the next call
    // builds a fresh form from the description. The flag is cleared only afterwards, so no other
    // call can reach the instance while it is being released.
    g_aboutForm.reset();
    g_aboutShowing = false;
}

}  // namespace replicor::ui
