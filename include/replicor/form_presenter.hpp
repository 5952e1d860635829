#pragma once
// FormPresenter: what shows a Form to the user. The library has a real window (FLTK, where it
// is built in and a display exists) and a scripted presenter that tests drive.

#include <cstddef>     // script positions
#include <cstdint>     // form serials
#include <functional>  // the link opener
#include <memory>      // the default presenter
#include <string>      // addresses, control names
#include <vector>      // script and record

#include "replicor/export.hpp"
#include "replicor/form.hpp"

namespace replicor {

/// Shows forms modally and opens addresses on their behalf.
class REPLICOR_API FormPresenter {
  public:
    virtual ~FormPresenter() = default;

    /// Whether a form can be shown at all now (a real window needs a display).
    virtual bool CanShow() const { return true; }
    /// Shows a loaded form and returns once it is unloaded (or cannot be shown).
    virtual void ShowModal(Form& form) = 0;
    /// Opens an address as the desktop would (web site, contact page). By default through
    /// `xdg-open`, without a shell, from the root directory; the outcome is not examined.
    virtual void OpenAddress(const std::string& address);
};

/// The presenter the control uses when the host set none: the FLTK window in a program that
/// links the ui library (replicor::ui), otherwise nullptr (nothing is shown).
REPLICOR_API std::shared_ptr<FormPresenter> DefaultFormPresenter();

/// One thing a scripted user does to a shown form.
struct FormAction {
    enum class Kind { Key, Click, CloseFromFrame };
    Kind kind = Kind::Key;
    FormKey key = FormKey::Enter;
    std::string control;
    int index = -1;

    static FormAction Press(FormKey key) { return {Kind::Key, key, {}, -1}; }
    static FormAction ClickOn(std::string control, int index = -1) {
        return {Kind::Click, FormKey::Enter, std::move(control), index};
    }
    static FormAction Close() { return {Kind::CloseFromFrame, FormKey::Enter, {}, -1}; }
};

/// What a scripted presenter saw of one showing.
struct FormShowing {
    /// The form instance shown.
    std::uint64_t serial = 0;
    /// The description as it was when the form appeared (after loading).
    FormDescription shown;
    /// Script actions played into this showing.
    std::size_t actionsPlayed = 0;
    /// True when the played actions closed the form; false when the script ran out and the
    /// presenter closed it from the frame.
    bool closedByUser = false;
};

/// A presenter for tests: each showing records the form and plays the next script actions until
/// the form unloads itself; should the script run out first, it closes the form from the frame.
/// Addresses are recorded and handed to the link opener, if one is given.
class REPLICOR_API ScriptedFormPresenter : public FormPresenter {
  public:
    /// Receives the addresses a form asks to open.
    using LinkOpener = std::function<void(const std::string& address)>;

    explicit ScriptedFormPresenter(std::vector<FormAction> script = {}, LinkOpener opener = {});

    /// Appends actions for the showings to come.
    void AddActions(std::vector<FormAction> actions);
    /// Whether CanShow says yes (to play a machine without a display).
    void SetCanShow(bool canShow) noexcept { m_canShow = canShow; }

    bool CanShow() const override { return m_canShow; }
    void ShowModal(Form& form) override;
    void OpenAddress(const std::string& address) override;

    const std::vector<FormShowing>& Showings() const noexcept { return m_showings; }
    const std::vector<std::string>& OpenedAddresses() const noexcept { return m_opened; }
    /// Actions not yet played.
    std::size_t PendingActions() const noexcept { return m_script.size() - m_next; }

  private:
    std::vector<FormAction> m_script;
    std::size_t m_next = 0;
    LinkOpener m_opener;
    bool m_canShow = true;
    std::vector<FormShowing> m_showings;
    std::vector<std::string> m_opened;
};

}  // namespace replicor
