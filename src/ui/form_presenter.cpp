// The default presenter and the scripted one that tests drive.
#include "replicor/form_presenter.hpp"

#include <memory>
#include <string>
#include <utility>  // moves
#include <vector>

#include "ui/shell.hpp"

// The real window, defined by the ui library (src/ui/fltk) in a program that links it; null
// otherwise. Weak, so the core itself needs neither FLTK nor X11.
extern "C" __attribute__((weak, visibility("default"))) replicor::FormPresenter*
ReplicorWindowPresenter() noexcept;

namespace replicor {

void FormPresenter::OpenAddress(const std::string& address) {
    (void)ui::OpenWithDesktop(address);
}

std::shared_ptr<FormPresenter> DefaultFormPresenter() {
    if (ReplicorWindowPresenter == nullptr) return nullptr;
    // The window presenter lives as long as the program: the pointer owns nothing.
    return std::shared_ptr<FormPresenter>(std::shared_ptr<void>(), ReplicorWindowPresenter());
}

ScriptedFormPresenter::ScriptedFormPresenter(std::vector<FormAction> script, LinkOpener opener)
    : m_script(std::move(script)), m_opener(std::move(opener)) {}

void ScriptedFormPresenter::AddActions(std::vector<FormAction> actions) {
    for (FormAction& action : actions)
        m_script.push_back(std::move(action));
}

void ScriptedFormPresenter::ShowModal(Form& form) {
    FormShowing showing;
    showing.serial = form.Serial();
    showing.shown = form.Description();
    while (form.IsLoaded() && m_next < m_script.size()) {
        const FormAction& action = m_script[m_next++];
        ++showing.actionsPlayed;
        switch (action.kind) {
            case FormAction::Kind::Key:
                form.PressKey(action.key);
                break;
            case FormAction::Kind::Click:
                form.Click(action.control, action.index);
                break;
            case FormAction::Kind::CloseFromFrame:
                form.CloseFromFrame();
                break;
        }
    }
    showing.closedByUser = !form.IsLoaded();
    if (form.IsLoaded()) form.CloseFromFrame();
    m_showings.push_back(std::move(showing));
}

void ScriptedFormPresenter::OpenAddress(const std::string& address) {
    m_opened.push_back(address);
    if (m_opener) m_opener(address);
}

}  // namespace replicor
