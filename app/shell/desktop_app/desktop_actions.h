#pragma once

// The actions of the bindings in the desktop application: "cancel" cancels the current
// operation, "test" logs, and the two transcribe bindings start and stop a dictation through the
// transcribe action and its ports, which are installed here.

#include <memory>

#include "actions/action_map.h"
#include "core/app_handle.h"

namespace quorvel::shell::desktop_app {

std::shared_ptr<const actions::ActionMap> make_desktop_action_map(const core::AppHandle& app);

}  // namespace quorvel::shell::desktop_app
