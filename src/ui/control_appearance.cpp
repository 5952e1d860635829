// The control's appearance toward its container and its About box.
#include <exception>  // errors ignored
#include <memory>
#include <utility>  // moves

#include "replicor/appearance.hpp"
#include "replicor/control.hpp"
#include "replicor/form_presenter.hpp"
#include "ui/about_form.hpp"

namespace replicor {

void Replicor::Initialize() {
    // The stored design value (white) is replaced at every initialisation.
    m_backColor = FaceBackColor;
}

void Replicor::Resize(float widthTwips, float heightTwips) {
    m_width = FaceSizeTwips;
    m_height = FaceSizeTwips;
    // Only a size the container did not expect is reported, so a container that answers the
    // report with another Resize does not loop.
    if (widthTwips == FaceSizeTwips && heightTwips == FaceSizeTwips) return;
    try {
        if (m_site) m_site->ExtentChanged(m_width, m_height);
    } catch (...) {
    }
}

float Replicor::Width() const noexcept {
    return m_width;
}
float Replicor::Height() const noexcept {
    return m_height;
}
std::uint32_t Replicor::BackColor() const noexcept {
    return m_backColor;
}

void Replicor::SetFormPresenter(std::shared_ptr<FormPresenter> presenter) {
    m_presenter = std::move(presenter);
}

void Replicor::ShowAboutBox() {
    try {
        std::shared_ptr<FormPresenter> presenter =
            m_presenter ? m_presenter : DefaultFormPresenter();
        if (presenter) ui::ShowAboutForm(*presenter);
    } catch (...) {
    }
}

}  // namespace replicor
