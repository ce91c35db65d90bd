#include "shell/desktop_app/desktop_actions.h"

#include "shell/cancellation/cancel_current_operation.h"

namespace quorvel::shell::desktop_app {

std::shared_ptr<const actions::ActionMap> make_desktop_action_map(const core::AppHandle&) {
  actions::ActionMapParts parts{.cancel_current_operation = cancel_current_operation};
  // The transcribe entries stay empty until the transcribe action's ports are installed here;
  // a dictation binding then logs that it has no action.
  return actions::make_action_map(std::move(parts));
}

}  // namespace quorvel::shell::desktop_app
