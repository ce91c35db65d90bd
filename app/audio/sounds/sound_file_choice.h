#pragma once
// Which file a feedback sound of a theme plays.
#include <filesystem>
#include <optional>

#include "core/app_handle.h"
#include "settings/enums.h"

namespace quorvel::audio {

enum class SoundKind { Start, Stop };

// Themes marimba and pop: "sounds/<theme>_<kind>.wav" in the resource folder; theme custom:
// "custom_<kind>.wav" in the application data folder. Nothing when that folder is not known.
// Whether the file exists is not checked.
std::optional<std::filesystem::path> play_feedback_for(const core::AppHandle& app, settings::SoundTheme theme,
                                                       SoundKind kind);

}  // namespace quorvel::audio
