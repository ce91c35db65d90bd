#include "audio/commands/custom_sounds.h"

#include <fmt/format.h>

#include <exception>
#include <filesystem>

namespace quorvel::audio::commands {

bool custom_sound_exists(const core::AppHandle& app, std::string_view kind) {
  std::filesystem::path folder;
  try {
    folder = app.app_data_dir();
  } catch (const std::exception&) {
    return false;
  }
  std::error_code error;
  return std::filesystem::exists(folder / fmt::format("custom_{}.wav", kind), error);
}

CustomSounds find_custom_sounds(const core::AppHandle& app) {
  return {custom_sound_exists(app, "start"), custom_sound_exists(app, "stop")};
}

core::json::Json to_json(const CustomSounds& sounds) { return {{"start", sounds.start}, {"stop", sounds.stop}}; }

}  // namespace quorvel::audio::commands
