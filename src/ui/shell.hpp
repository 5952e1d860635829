#pragma once
// Opening addresses with the desktop's opener.

#include <string>  // the address

namespace replicor::ui {

/// Starts `xdg-open address` (found on PATH, no shell, working directory "/") and returns
/// without waiting; a detached waiter reaps the child. False when it could not be started.
bool OpenWithDesktop(const std::string& address) noexcept;

}  // namespace replicor::ui
