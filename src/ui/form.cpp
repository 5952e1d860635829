// Forms: lookups in a description and the life of one loaded instance.
#include <atomic>  // instance serials
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>  // moves

#include "replicor/form.hpp"
#include "replicor/form_presenter.hpp"

namespace replicor {
namespace {

std::uint64_t NextFormSerial() noexcept {
    static std::atomic<std::uint64_t> serial{0};
    return ++serial;
}

/// Clears the presenter a form reports to once a showing ends, however it ends.
class PresenterScope {
  public:
    PresenterScope(FormPresenter*& slot, FormPresenter& presenter) noexcept : m_slot(slot) {
        m_slot = &presenter;
    }
    ~PresenterScope() { m_slot = nullptr; }
    PresenterScope(const PresenterScope&) = delete;
    PresenterScope& operator=(const PresenterScope&) = delete;

  private:
    FormPresenter*& m_slot;
};

}  // namespace

const FormControl* FormDescription::Find(std::string_view name, int index) const noexcept {
    for (const FormControl& control : controls) {
        if (control.name == name && control.index == index) return &control;
    }
    return nullptr;
}

FormControl* FormDescription::Find(std::string_view name, int index) noexcept {
    return const_cast<FormControl*>(std::as_const(*this).Find(name, index));
}

Form::Form(FormDescription description)
    : m_description(std::move(description)), m_serial(NextFormSerial()) {}

Form::~Form() = default;

void Form::Load() {
    if (m_loaded) return;
    m_loaded = true;
    OnLoad();
}

void Form::Unload() noexcept {
    m_loaded = false;
}

void Form::ShowModal(FormPresenter& presenter) {
    Load();
    if (!m_loaded) return;  // the load event unloaded it again
    PresenterScope scope(m_presenter, presenter);
    presenter.ShowModal(*this);
}

void Form::Click(std::string_view control, int index) {
    if (!m_loaded) return;
    const FormControl* target = m_description.Find(control, index);
    if (target && target->clickable) OnClick(target->name, target->index);
}

void Form::PressKey(FormKey key) {
    if (!m_loaded) return;
    for (const FormControl& control : m_description.controls) {
        if (key == FormKey::Enter ? control.isDefault : control.isCancel) {
            // Copy the name: the handler may change the description.
            const std::string name = control.name;
            Click(name, control.index);
            return;
        }
    }
}

void Form::CloseFromFrame() {
    Unload();
}

void Form::OpenAddress(const std::string& address) {
    if (m_presenter) m_presenter->OpenAddress(address);
}

}  // namespace replicor
