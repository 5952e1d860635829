// The default presenter and the scripted one that tests drive.
#include "replicor/form_presenter.hpp"

#include <memory>
#include <string>
#include <utility>  // moves
#include <vector>

#include "ui/shell.hpp"
#ifdef REPLICOR_HAVE_FLTK
#include "ui/fltk/fltk_form_presenter.hpp"
#endif

namespace replicor {

void FormPresenter::OpenAddress(const std::string& address) {
    (void)ui::OpenWithDesktop(address);
}

std::shared_ptr<FormPresenter> DefaultFormPresenter() {
#ifdef REPLICOR_HAVE_FLTK
    static const auto presenter = std::make_shared<ui::FltkFormPresenter>();
    return presenter;
#else
    return nullptr;
#endif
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
