#pragma once
// Whether the user's own feedback sounds, "custom_start.wav" and "custom_stop.wav", are present
// in the application data folder.
#include <string_view>

#include "core/app_handle.h"
#include "core/json_value.h"

namespace quorvel::audio::commands {

struct CustomSounds {
  bool start = false;
  bool stop = false;
};

// Whether anything named "custom_<kind>.wav" exists there; false when the folder is not known.
bool custom_sound_exists(const core::AppHandle& app, std::string_view kind);

CustomSounds find_custom_sounds(const core::AppHandle& app);

core::json::Json to_json(const CustomSounds& sounds);

}  // namespace quorvel::audio::commands
