#pragma once

// The application's tray snapshot: from the given settings, and read fresh from the model
// manager, the transcription manager, the waiting update and the main window's theme.

#include <functional>

#include "core/app_handle.h"
#include "settings/app_settings.h"
#include "ui/tray/tray_icon_choice.h"
#include "ui/tray/tray_snapshot.h"

namespace quorvel::ui::tray {

using ShortcutClashSource = std::function<std::vector<TrayShortcutClash>()>;

// `shortcuts_blocked` tells whether the global shortcuts are blocked; unset means they never are.
// `shortcut_clashes` lists the refused shortcuts; unset means there are none.
// ModelManager and TranscriptionManager must be in the shared state.
TraySnapshot build_tray_snapshot(const core::AppHandle& app, TrayIconState state, const settings::AppSettings& current,
                                 const std::function<bool()>& shortcuts_blocked = {},
                                 const ShortcutClashSource& shortcut_clashes = {});

}  // namespace quorvel::ui::tray
