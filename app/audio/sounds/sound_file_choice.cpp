#include "audio/sounds/sound_file_choice.h"

#include <exception>
#include <string>

namespace quorvel::audio {

std::optional<std::filesystem::path> play_feedback_for(const core::AppHandle& app, settings::SoundTheme theme,
                                                       SoundKind kind) {
  const std::string suffix = kind == SoundKind::Start ? "_start.wav" : "_stop.wav";
  try {
    if (theme == settings::SoundTheme::Custom) return app.app_data_dir() / ("custom" + suffix);
    return app.resolve_resource("sounds/" + std::string(settings::enum_name(theme)) + suffix);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorvel::audio
