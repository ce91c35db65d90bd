#pragma once

// Where a press or release of a registered binding goes, whichever back end reported it:
//
//   app.manage(std::make_shared<ShortcutDispatchContext>(ShortcutDispatchContext{.actions = action_map}));
//   dispatch_shortcut(app, "transcribe", "option+space", true);
//
// The dictation bindings go to the transcription coordinator with the activation settings read
// afresh; "cancel" runs its action on a press only while a recording or a dictation pipeline is
// active; any other binding with an action starts it on a press and stops it on a release.
// Actions run on the calling thread.

#include <functional>
#include <memory>
#include <string_view>

#include "actions/action_map.h"
#include "core/app_handle.h"

namespace quorvel::shortcut {

struct ShortcutDispatchContext {
  std::shared_ptr<const actions::ActionMap> actions{};
  // Whether the recorder records; by default the registered recording manager's flag (it must
  // then be registered).
  std::function<bool()> is_recording{};
};

// Needs a registered ShortcutDispatchContext and SettingsContext.
void dispatch_shortcut(const core::AppHandle& app, std::string_view binding_id, std::string_view shortcut,
                       bool pressed);

}  // namespace quorvel::shortcut
