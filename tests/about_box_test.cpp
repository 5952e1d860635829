// The About box: the Divizuve form's description, its life cycle through ShowAboutBox with a
// scripted user, its links, and the xdg-open launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>  // the fake opener's mode
#include <unistd.h>    // getpid

#include <chrono>      // bounded waits for the launched opener
#include <cstdlib>     // environment
#include <filesystem>  // the fake opener
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "replicor/control.hpp"
#include "replicor/form_presenter.hpp"
#include "ui/about_form.hpp"
#include "ui/shell.hpp"

// The build's settings, handed to this test by the build itself.
#ifndef REPLICOR_TEST_VERSION
#error "the test needs REPLICOR_TEST_VERSION"
#endif

namespace replicor {
namespace {

// A scripted action as words, for case names.
std::string ActionName(const FormAction& action) {
    // Every Kind has a case. A click adds its index only when the index is not negative, so
    // ClickOn("Line1", 0) gives "Click_Line10".
    switch (action.kind) {
        case FormAction::Kind::Key:
            return action.key == FormKey::Enter ? "PressEnter" : "PressEscape";
        case FormAction::Kind::Click:
            return "Click_" + action.control +
                   (action.index >= 0 ? std::to_string(action.index) : "");
        case FormAction::Kind::CloseFromFrame:
            return "CloseFromFrame";
    }
    // Reached only for a kind value that none of the cases names; it keeps the function returning
    // a name on every path.
    return "Unknown";
}

}  // namespace

// GoogleTest finds a printer by argument lookup: FormAction's belongs in its namespace.
void PrintTo(const FormAction& action, std::ostream* os) {
    *os << ActionName(action);
}

namespace {

// The addresses come from build-defined macros, so the expected captions and opened addresses
// follow whatever the build set. LinkCase points at these namespace-scope strings, so they outlive
// every test case.
const std::string kSite = REPLICOR_TEST_WEB_SITE;
const std::string kContact = REPLICOR_TEST_CONTACT_PAGE;

// --- The form's description --------------------------------------------------------------------

struct ControlRow {
    // One row of the expected properties of one control, looked up by name and index as given.
    // Index -1 marks a control that is not an array element.
    const char* name;
    int index;
    ControlKind kind;
    std::optional<std::string> caption;  // nothing: checked elsewhere (addresses, pictures)
    // Each row fills only one of position and line and leaves the other at {}. Both are compared,
    // so the description must leave the unused one empty too.
    TwipRect position;
    TwipLine line;
    FormFont font;
    std::uint32_t colour;
    int lineWidth;
    bool linkCursor;
    bool clickable;
    // One flag stands for both isDefault and isCancel. Only cmdOK sets it.
    bool defaultAndCancel;
};

// The common font: its name, 8.25 points, and both style flags off.
const FormFont kNormal{"MS Sans Serif", 8.25f, false, false};

// Drives the parameterised test, and its size must match the description's control count. A
// control added to the form therefore needs a row here. The two Line1 rows differ only by index
// and get the case names "Line11" and "Line10".
const ControlRow kRows[] = {
    {"Check1",
     -1,
     ControlKind::GraphicalCheckBox,
     "",
     {90, 90, 645, 645},
     {},
     kNormal,
     0,
     1,
     false,
     false,
     false},
    {"lblTitle",
     -1,
     ControlKind::Label,
     "Replicor",
     {810, 90, 1665, 360},
     {},
     {"MS Sans Serif", 9.75f, true, false},
     0,
     1,
     false,
     false,
     false},
    {"lblVersion",
     -1,
     ControlKind::Label,
     "Version",
     {810, 480, 1695, 225},
     {},
     kNormal,
     0,
     1,
     false,
     false,
     false},
    {"imgLogo",
     -1,
     ControlKind::Image,
     "",
     {4110, 60, 1500, 615},
     {},
     kNormal,
     0,
     1,
     true,
     true,
     false},
    {"Label6",
     -1,
     ControlKind::Label,
     "You can visit us at ",
     {90, 1500, 1335, 225},
     {},
     kNormal,
     0,
     1,
     false,
     false,
     false},
    {"lblSite",
     -1,
     ControlKind::Label,
     kSite,
     {1470, 1500, 1395, 255},
     {},
     {"MS Sans Serif", 8.25f, true, true},
     0x00FF0000,
     1,
     true,
     true,
     false},
    {"Label7",
     -1,
     ControlKind::Label,
     "If you want to contact us (e.g. if you have found a bug in this control, or have some",
     {90, 1830, 5565, 195},
     {},
     kNormal,
     0,
     1,
     false,
     false,
     false},
    {"Label1",
     -1,
     ControlKind::Label,
     "suggestions), please visit",
     {90, 2070, 1785, 225},
     {},
     kNormal,
     0,
     1,
     false,
     false,
     false},
    {"lblContact",
     -1,
     ControlKind::Label,
     kContact,
     {1920, 2070, 2370, 195},
     {},
     {"MS Sans Serif", 8.25f, false, true},
     0x00FF0000,
     1,
     true,
     true,
     false},
    {"Line1",
     1,
     ControlKind::Line,
     "",
     {},
     {90, 2445, 5654, 2445},
     kNormal,
     0x00808080,
     1,
     false,
     false,
     false},
    {"Line1",
     0,
     ControlKind::Line,
     "",
     {},
     {105, 2460, 5654, 2460},
     kNormal,
     0x00FFFFFF,
     2,
     false,
     false,
     false},
    {"lblDisclaimer",
     -1,
     ControlKind::Label,
     std::nullopt,
     {90, 2610, 3870, 255},
     {},
     kNormal,
     0,
     1,
     false,
     false,
     false},
    {"cmdOK",
     -1,
     ControlKind::CommandButton,
     "OK",
     {4290, 2580, 1260, 345},
     {},
     kNormal,
     0,
     1,
     false,
     true,
     true},
};

// Builds a case name: "Line1" with index 0 gives "Line10", and cmdOK with -1 stays "cmdOK". Case
// names must be unique, and they are for the two Line1 rows.
std::string RowName(const ControlRow& row) {
    return std::string(row.name) + (row.index >= 0 ? std::to_string(row.index) : "");
}

// Lives in the same namespace as ControlRow, so GoogleTest's argument lookup finds it for failure
// messages.
void PrintTo(const ControlRow& row, std::ostream* os) {
    *os << RowName(row);
}

class DivizuveControl : public ::testing::TestWithParam<ControlRow> {};

TEST_P(DivizuveControl, IsDescribedAsTheFormLaysItOut) {
    const ControlRow& row = GetParam();
    const FormDescription form = ui::DivizuveDescription();
    // The ASSERT stops this case before the null pointer would be dereferenced.
    const FormControl* control = form.Find(row.name, row.index);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->kind, row.kind);
    // A row with no caption skips the check. The disclaimer's text is checked only as non-empty
    // elsewhere.
    if (row.caption) {
        EXPECT_EQ(control->caption, *row.caption);
    }
    EXPECT_EQ(control->position, row.position);
    EXPECT_EQ(control->line, row.line);
    EXPECT_EQ(control->font, row.font);
    EXPECT_EQ(control->foreColor, row.colour);
    EXPECT_EQ(control->lineWidth, row.lineWidth);
    // Only link cursor or not is compared, so other pointer kinds are not told apart.
    EXPECT_EQ(control->pointer == MousePointer::LinkCursor, row.linkCursor);
    EXPECT_EQ(control->clickable, row.clickable);
    EXPECT_EQ(control->isDefault, row.defaultAndCancel);
    EXPECT_EQ(control->isCancel, row.defaultAndCancel);
}

// Each row of kRows becomes its own case, named by RowName.
INSTANTIATE_TEST_SUITE_P(EveryControl, DivizuveControl, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return RowName(info.param); });

TEST(Divizuve, IsAFixedDialogOutOfTheTaskBarWithThePicturesAndNoOtherControls) {
    const FormDescription form = ui::DivizuveDescription();
    EXPECT_EQ(form.name, "Divizuve");
    EXPECT_EQ(form.caption, "About Replicor");
    EXPECT_EQ(form.clientWidth, 5730);
    EXPECT_EQ(form.clientHeight, 3015);
    EXPECT_TRUE(form.fixedDialog);
    EXPECT_FALSE(form.showInTaskbar);
    // Together with the per-row cases, this proves that the form holds no control beyond the
    // table.
    EXPECT_EQ(form.controls.size(), std::size(kRows));
    EXPECT_EQ(form.Find("Check1")->picture, FormPicture::ProductIcon);
    EXPECT_EQ(form.Find("imgLogo")->picture, FormPicture::MakerLogo);
    EXPECT_FALSE(form.Find("lblDisclaimer")->caption.empty());
    // Find with no index finds nothing, because both Line1 controls carry indices.
    EXPECT_EQ(form.Find("Line1"), nullptr) << "Line1 exists only as an array";
}

TEST(Divizuve, AddressesAreTheBuildSettings) {
    EXPECT_EQ(ui::AboutWebSite(), kSite);
    EXPECT_EQ(ui::AboutContactPage(), kContact);
    // The addresses must differ, or the LinkClick cases could not tell lblSite's address from
    // lblContact's.
    EXPECT_NE(kSite, kContact);
}

// --- ShowAboutBox with a scripted user ----------------------------------------------------------

std::shared_ptr<ScriptedFormPresenter> Attach(Replicor& control, std::vector<FormAction> script,
                                              ScriptedFormPresenter::LinkOpener opener = {}) {
    // The control and the test share the presenter. The returned pointer lets the test read the
    // showings after ShowAboutBox returns.
    auto presenter = std::make_shared<ScriptedFormPresenter>(std::move(script), std::move(opener));
    control.SetFormPresenter(presenter);
    return presenter;
}

std::string VersionCaption(const FormShowing& showing) {
    const FormControl* version = showing.shown.Find("lblVersion");
    // A missing label yields placeholder text rather than a null dereference, so the comparison
    // fails instead of crashing.
    return version ? version->caption : "(no lblVersion)";
}

TEST(ShowAboutBox, TwoCallsInARowEachLoadAFreshForm) {
    Replicor control;
    // One Enter for two showings. The first showing closes by the user's key, and the second finds
    // the script empty. Hence closedByUser is true, then false, and the serials show two separate
    // forms.
    auto presenter = Attach(control, {FormAction::Press(FormKey::Enter)});
    control.ShowAboutBox();
    control.ShowAboutBox();  // the script has run out: the presenter closes it from the frame

    const auto& showings = presenter->Showings();
    ASSERT_EQ(showings.size(), 2u);
    EXPECT_NE(showings[0].serial, showings[1].serial);
    for (const FormShowing& showing : showings) {
        // String-literal concatenation, so the build must define REPLICOR_TEST_VERSION as a quoted
        // string.
        EXPECT_EQ(VersionCaption(showing), "Version " REPLICOR_TEST_VERSION);
        EXPECT_EQ(showing.shown.caption, "About Replicor");
    }
    EXPECT_TRUE(showings[0].closedByUser);
    EXPECT_FALSE(showings[1].closedByUser);
    EXPECT_EQ(presenter->PendingActions(), 0u);
}

TEST(ShowAboutBox, IsReachableLateBoundThroughDispatchIdMinus552) {
    Replicor control;
    auto presenter = Attach(control, {FormAction::Press(FormKey::Escape)});
    const MemberInfo* about = nullptr;
    // Scans every member by dispatch id. The last match wins, and null means that no member has
    // it.
    for (const MemberInfo& member : control.GetTypeInfo().Members()) {
        if (member.dispId == -552) about = &member;
    }
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->name, "ShowAboutBox");
    EXPECT_EQ(about->kind, InvokeKind::Function);
    // Calls the method late bound with an empty argument list, as a script host would.
    control.InvokeMember(*about, {});
    ASSERT_EQ(presenter->Showings().size(), 1u);
    EXPECT_TRUE(presenter->Showings()[0].closedByUser);
}

class ClosingAction : public ::testing::TestWithParam<FormAction> {};

TEST_P(ClosingAction, ClosesTheFormLikeOk) {
    Replicor control;
    // Each closing action is followed by an Enter meant for a later showing. One action played and
    // one still pending prove that the form closed on the first.
    auto presenter = Attach(control, {GetParam(), FormAction::Press(FormKey::Enter)});
    control.ShowAboutBox();
    ASSERT_EQ(presenter->Showings().size(), 1u);
    EXPECT_TRUE(presenter->Showings()[0].closedByUser);
    EXPECT_EQ(presenter->Showings()[0].actionsPlayed, 1u);
    EXPECT_EQ(presenter->PendingActions(), 1u) << "the next showing's action stays";
    EXPECT_TRUE(presenter->OpenedAddresses().empty());
}

// Enter, Escape, a click on cmdOK and a close from the window frame.
INSTANTIATE_TEST_SUITE_P(EnterEscOkAndFrame, ClosingAction,
                         ::testing::Values(FormAction::Press(FormKey::Enter),
                                           FormAction::Press(FormKey::Escape),
                                           FormAction::ClickOn("cmdOK"), FormAction::Close()),
                         [](const auto& info) { return ActionName(info.param); });

// The address points at kSite or kContact rather than holding a copy.
struct LinkCase {
    const char* control;
    const std::string* address;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.control;
}

class LinkClick : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkClick, AsksToOpenTheAddressAndLeavesTheFormOpen) {
    Replicor control;
    std::vector<std::string> opened;
    // The opener captures `opened` by reference. That is sound because it runs only inside
    // ShowAboutBox, while `opened` is alive.
    auto presenter = Attach(
        control, {FormAction::ClickOn(GetParam().control), FormAction::Press(FormKey::Enter)},
        [&](const std::string& address) { opened.push_back(address); });
    control.ShowAboutBox();
    EXPECT_EQ(opened, std::vector<std::string>{*GetParam().address});
    ASSERT_EQ(presenter->Showings().size(), 1u);
    // Both actions played and the user closed the form: the link click did not close it, the Enter
    // did.
    EXPECT_EQ(presenter->Showings()[0].actionsPlayed, 2u);
    EXPECT_TRUE(presenter->Showings()[0].closedByUser);
}

// The logo and the site label open the same address.
INSTANTIATE_TEST_SUITE_P(LogoSiteContact, LinkClick,
                         ::testing::Values(LinkCase{"imgLogo", &kSite}, LinkCase{"lblSite", &kSite},
                                           LinkCase{"lblContact", &kContact}),
                         [](const auto& info) { return std::string(info.param.control); });

// Clicks on labels, the check box, an array element and an unknown name. None closes the form or
// opens anything, and the unknown name raises no error. Once the script runs out, the presenter
// closes the form from the frame, so closedByUser is false.
TEST(ShowAboutBox, ClicksOnControlsWithoutAnActionDoNothing) {
    Replicor control;
    auto presenter =
        Attach(control, {FormAction::ClickOn("Check1"), FormAction::ClickOn("lblTitle"),
                         FormAction::ClickOn("Label6"), FormAction::ClickOn("Line1", 0),
                         FormAction::ClickOn("noSuchControl")});
    control.ShowAboutBox();
    ASSERT_EQ(presenter->Showings().size(), 1u);
    EXPECT_EQ(presenter->Showings()[0].actionsPlayed, 5u);
    EXPECT_FALSE(presenter->Showings()[0].closedByUser);
    EXPECT_TRUE(presenter->OpenedAddresses().empty());
}

// The opener throws on each link, yet ShowAboutBox raises nothing and the final Enter still closes
// the form. The presenter's record keeps both addresses although each opening threw.
TEST(ShowAboutBox, AFailingOpenerIsIgnoredAndTheFormCarriesOn) {
    Replicor control;
    auto presenter = Attach(control,
                            {FormAction::ClickOn("lblSite"), FormAction::ClickOn("lblContact"),
                             FormAction::Press(FormKey::Enter)},
                            [](const std::string&) { throw std::runtime_error("no desktop"); });
    EXPECT_NO_THROW(control.ShowAboutBox());
    ASSERT_EQ(presenter->Showings().size(), 1u);
    EXPECT_EQ(presenter->Showings()[0].actionsPlayed, 3u);
    EXPECT_TRUE(presenter->Showings()[0].closedByUser);
    EXPECT_EQ(presenter->OpenedAddresses(), (std::vector<std::string>{kSite, kContact}));
}

// The opener calls ShowAboutBox while the box is already showing. That inner call returns without
// a second showing, so only one showing exists and nested is 1.
TEST(ShowAboutBox, ACallFromInsideTheShowingReturnsAtOnce) {
    Replicor control;
    int nested = 0;
    auto presenter =
        Attach(control, {FormAction::ClickOn("lblSite"), FormAction::Press(FormKey::Enter)},
               [&](const std::string&) {
                   ++nested;
                   control.ShowAboutBox();
               });
    control.ShowAboutBox();
    EXPECT_EQ(nested, 1);
    ASSERT_EQ(presenter->Showings().size(), 1u);
    EXPECT_TRUE(presenter->Showings()[0].closedByUser);
}

/// A presenter whose window cannot be made.
class BrokenPresenter : public FormPresenter {
  public:
    // Fails on every call and counts the calls, so the test can see that each ShowAboutBox reached
    // it.
    void ShowModal(Form&) override {
        ++calls;
        throw std::runtime_error("cannot create the window");
    }
    int calls = 0;
};

// Two failing calls both reach the presenter, so one failure does not leave the control refusing
// to show. A working presenter attached afterwards gets a normal form.
TEST(ShowAboutBox, AFailureToShowLeavesTheCallerUnchangedAndTheNextCallWorks) {
    Replicor control;
    auto broken = std::make_shared<BrokenPresenter>();
    control.SetFormPresenter(broken);
    EXPECT_NO_THROW(control.ShowAboutBox());
    EXPECT_NO_THROW(control.ShowAboutBox());
    EXPECT_EQ(broken->calls, 2);

    auto presenter = Attach(control, {FormAction::Press(FormKey::Enter)});
    control.ShowAboutBox();
    ASSERT_EQ(presenter->Showings().size(), 1u);
    EXPECT_EQ(VersionCaption(presenter->Showings()[0]), "Version " REPLICOR_TEST_VERSION);
}

// With showing disabled, no form is made and the scripted Enter stays unplayed.
TEST(ShowAboutBox, WithoutADisplayReturnsAtOnce) {
    Replicor control;
    auto presenter = Attach(control, {FormAction::Press(FormKey::Enter)});
    presenter->SetCanShow(false);
    control.ShowAboutBox();
    EXPECT_TRUE(presenter->Showings().empty());
    EXPECT_EQ(presenter->PendingActions(), 1u);
}

// Clears DISPLAY so the default presenter cannot show. EXPECT_NO_THROW does not abort, so the
// restore below always runs when DISPLAY was set.
TEST(ShowAboutBox, TheDefaultPresenterWithoutDisplayReturnsAtOnce) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    Replicor control;
    EXPECT_NO_THROW(control.ShowAboutBox());
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

// --- The desktop opener -------------------------------------------------------------------------

/// A PATH holding only a fake xdg-open that writes its working directory and arguments to a
/// file, one per line.
class FakeOpener : public ::testing::Test {
  protected:
    // Each test gets its own directory, named by process id and test name, so parallel runs do not
    // collide. remove_all first clears what an earlier run left.
    void SetUp() override {
        const char* tmp = std::getenv("REPLICOR_TEST_TMP");
        m_dir = std::filesystem::path(tmp ? tmp : "/tmp") /
                ("about_box_test_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_record = m_dir / "record.txt";
        const auto script = m_dir / "xdg-open";
        // The script writes the working directory, then each argument on its own line, into
        // "partial", and only then renames it to the record. Record therefore never sees a
        // half-written file.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '"
                              << (m_dir / "partial").string() << "'\n"
                              << "mv '" << (m_dir / "partial").string() << "' '"
                              << m_record.string() << "'\n";
        // Owner read, write and execute, so the PATH lookup can run the script.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        m_savedPath = path ? path : "";
        // The fake's directory comes first, and /usr/bin:/bin follow so that the script's sh and
        // mv are still found.
        setenv("PATH", (m_dir.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", m_savedPath.c_str(), 1);
        std::filesystem::remove_all(m_dir);
    }

    /// The lines the fake opener wrote, once it has run (bounded wait).
    std::vector<std::string> Record() const {
        // Polls up to 500 times at 20 ms, about 10 s in all. If the record never appears, the
        // empty result fails the caller's comparison.
        for (int i = 0; i < 500 && !std::filesystem::exists(m_record); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<std::string> lines;
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_record;
    std::string m_savedPath;
};

/// Children of this process that are zombies.
int ZombieChildren() {
    int zombies = 0;
    // Entries of /proc that are not processes have no readable stat, and the getline check skips
    // them.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        // Counts only this process's children in the zombie state.
        if (ppid == getpid() && state == 'Z') ++zombies;
    }
    return zombies;
}

TEST_F(FakeOpener, StartsXdgOpenFromTheRootWithTheAddressAsOneArgument) {
    // Shell syntax in an address stays literal text.
    const std::string address = "https://replicor.example.org/a b?x=1&y=$(touch /tmp/no);'\"";
    EXPECT_TRUE(ui::OpenWithDesktop(address));
    EXPECT_EQ(Record(), (std::vector<std::string>{"/", address}));
    // Reaping can lag behind the opener's exit, so this polls up to 250 times at 20 ms before
    // requiring that no zombie is left.
    int zombies = ZombieChildren();
    for (int i = 0; i < 250 && zombies > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        zombies = ZombieChildren();
    }
    EXPECT_EQ(zombies, 0) << "the opener is reaped";
}

TEST_F(FakeOpener, MissingOpenerIsReportedNotRaised) {
    // PATH holds only the directory, and the script is removed, so no xdg-open can be found. The
    // call must return false and not throw.
    setenv("PATH", m_dir.string().c_str(), 1);
    std::filesystem::remove(m_dir / "xdg-open");
    EXPECT_FALSE(ui::OpenWithDesktop("https://replicor.example.org/"));
}

/// A presenter that only shows: addresses go through the default route (xdg-open).
class ClickingPresenter : public FormPresenter {
  public:
    // Clicks the contact link, then closes with Escape. It has no opener of its own, so the
    // address goes to the default route.
    void ShowModal(Form& form) override {
        form.Click("lblContact");
        form.PressKey(FormKey::Escape);
    }
};

TEST_F(FakeOpener, APresenterWithoutItsOwnOpenerUsesXdgOpen) {
    Replicor control;
    control.SetFormPresenter(std::make_shared<ClickingPresenter>());
    control.ShowAboutBox();
    EXPECT_EQ(Record(), (std::vector<std::string>{"/", kContact}));
}

}  // namespace
}  // namespace replicor
