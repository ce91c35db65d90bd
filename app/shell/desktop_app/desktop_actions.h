#pragma once

// The actions of the bindings in the desktop application: "cancel" cancels the current
// operation, "test" logs, and the two transcribe bindings start and stop a dictation through the
// transcribe action and its ports, which are registered here. A stopped dictation goes to the
// finish pipeline, which the core services install before anything can start one.

#include <memory>

#include "actions/action_map.h"
#include "core/app_handle.h"
#include "speech/soniox_endpoints.h"

namespace quorvel::shell::desktop_app {

// Needs the Keychain; the ports reach the model manager and the other services when they are used.
std::shared_ptr<const actions::ActionMap> make_desktop_action_map(const core::AppHandle& app,
                                                                  const speech::SonioxEndpoints& soniox);

}  // namespace quorvel::shell::desktop_app
