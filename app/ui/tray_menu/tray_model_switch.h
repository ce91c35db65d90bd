#pragma once

// The tray's model menu: a switch runs on a short-lived thread of its own (it may load a model),
// logs its outcome and then refreshes the tray, so the check mark follows what happened.

#include <string>

#include "core/app_handle.h"

namespace quorvel::ui::tray_menu {

// Nothing when `model_id` is already selected; otherwise starts the detached switch thread.
void start_model_switch_from_tray(const core::AppHandle& app, const std::string& model_id);

// The thread's body: "Model switched to {id} via tray." or "Failed to switch model via tray: {error}",
// then a tray refresh. Needs the shared ModelManager and TranscriptionManager.
void switch_model_from_tray(const core::AppHandle& app, const std::string& model_id);

}  // namespace quorvel::ui::tray_menu
