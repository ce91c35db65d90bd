#pragma once

// The pages' questions (the dialog plugin's `ask`) as modal dialogs of the desktop, over the
// asking window.

#include <functional>
#include <memory>

#include "desktop/desktop.h"
#include "ipc/shell_plugins.h"

namespace quorvel::shell::desktop_app {

using PageAsker = std::function<void(const ipc::DialogQuestion&, std::function<void(bool)> answered)>;

// Throws std::runtime_error when the desktop has closed or cannot show the question.
PageAsker ask_on_desktop(std::weak_ptr<desktop::Desktop> desktop);

}  // namespace quorvel::shell::desktop_app
