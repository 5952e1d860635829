// Placeholder definitions so the library links while this subsystem is being built; each is
// replaced by the subsystem's real implementation.
#include "replicor/control.hpp"
#include "replicor/error.hpp"


namespace replicor {

void Replicor::ShowAboutBox() {}
void Replicor::Initialize() {}
void Replicor::Resize(float, float) {}
float Replicor::Width() const noexcept { return m_width; }
float Replicor::Height() const noexcept { return m_height; }
std::uint32_t Replicor::BackColor() const noexcept { return m_backColor; }
void Replicor::SetFormPresenter(std::shared_ptr<FormPresenter> presenter) { m_presenter = std::move(presenter); }
}  // namespace replicor
