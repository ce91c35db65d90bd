#pragma once
// Playing the feedback sounds: each playback reads the settings afresh, opens the output
// device they name and blocks until the sound has played.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/device/device_layer.h"
#include "audio/sounds/sound_player.h"
#include "core/app_handle.h"

namespace quorvel::audio {

// What a playback reads of the settings.
struct FeedbackPlayback {
  std::optional<std::string> output_device;
  float volume = 1.0f;
  std::chrono::milliseconds margin = default_playback_margin;
};

// Chooses the device, decodes the file and plays it. Throws SoundError or DeviceError.
void play_feedback_sound(AudioHost& host, const FeedbackPlayback& playback, const std::filesystem::path& file);

// The same with the application's settings and the system's device layer.
void play_feedback_sound(const core::AppHandle& app, const std::filesystem::path& file,
                         std::chrono::milliseconds margin = default_playback_margin);

// play_feedback_sound, with any failure logged as "Failed to play sound '<file>': <error>".
void play_sound_file(const core::AppHandle& app, const std::filesystem::path& file,
                     std::chrono::milliseconds margin = default_playback_margin);

// play_sound_file on a detached thread of its own; nothing waits for it.
void play_sound_file_in_background(const core::AppHandle& app, const std::filesystem::path& file);

}  // namespace quorvel::audio
