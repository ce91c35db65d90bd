#include "audio/sounds/feedback_sounds.h"

#include <exception>
#include <thread>

#include "audio/device/audio_host.h"
#include "audio/sounds/feedback_log.h"
#include "audio/sounds/output_device_choice.h"
#include "audio/sounds/sound_decoder.h"
#include "settings/settings_store.h"

namespace quorvel::audio {

void play_feedback_sound(AudioHost& host, const FeedbackPlayback& playback, const std::filesystem::path& file) {
  const DevicePtr device = choose_output_device(host, playback.output_device);
  const DecodedSound sound = decode_sound_file(file);
  play_sound_on(*device, sound, playback_gain(playback.volume), playback.margin);
}

void play_feedback_sound(const core::AppHandle& app, const std::filesystem::path& file,
                         std::chrono::milliseconds margin) {
  const settings::AppSettings stored = settings::load_settings(app);
  const auto host = make_audio_host();
  play_feedback_sound(*host, FeedbackPlayback{stored.selected_output_device, stored.audio_feedback_volume, margin},
                      file);
}

void play_sound_file(const core::AppHandle& app, const std::filesystem::path& file,
                     std::chrono::milliseconds margin) {
  try {
    play_feedback_sound(app, file, margin);
  } catch (const std::exception& error) {
    feedback_log.error("Failed to play sound '{}': {}", file.string(), error.what());
  }
}

void play_sound_file_in_background(const core::AppHandle& app, const std::filesystem::path& file) {
  std::thread([app, file] { play_sound_file(app, file); }).detach();
}

}  // namespace quorvel::audio
