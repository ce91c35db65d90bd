#include "audio/commands/audio_commands.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "audio/commands/audio_device_entry.h"
#include "audio/commands/blocking_work.h"
#include "audio/commands/custom_sounds.h"
#include "audio/commands/microphone_channels.h"
#include "audio/commands/microphone_permission.h"
#include "audio/device/device_listing.h"
#include "audio/recording/audio_recording_manager.h"
#include "audio/sounds/feedback_sounds.h"
#include "audio/sounds/sound_file_choice.h"
#include "core/json_decode.h"
#include "core/log.h"
#include "core/runtime.h"
#include "settings/settings_store.h"

namespace quorvel::audio::commands {
namespace {

namespace json = core::json;
using core::CommandFailure;
using core::Invocation;
using core::Task;
using settings::AppSettings;

constexpr core::log::Logger commands_log{"quorvel_lib::commands::audio"};

// "default" at the command surface is an unset device setting.
std::optional<std::string> device_setting(const std::string& device_name) {
  if (device_name == "default") return std::nullopt;
  return device_name;
}

std::string device_answer(const std::optional<std::string>& stored) { return stored.value_or("default"); }

std::shared_ptr<AudioRecordingManager> manager_of(const Invocation& call) {
  return call.state<AudioRecordingManager>("audioManager");
}

enum class Direction { Input, Output };

Task<json::Json> available_devices(Invocation call, Direction direction) {
  auto manager = manager_of(call);
  std::function<json::Json()> work = [manager, direction]() -> json::Json {
    try {
      return to_json(device_choices(direction == Direction::Input ? list_input_devices(manager->host())
                                                                  : list_output_devices(manager->host())));
    } catch (const DeviceError& error) {
      if (direction == Direction::Input) throw CommandFailure(fmt::format("Failed to list audio devices: {}", error.what()));
      throw CommandFailure(fmt::format("Failed to list output devices: {}", error.what()));
    }
  };
  // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
  Task<json::Json> pending = run_blocking(call.app, std::move(work));
  json::Json answer = co_await std::move(pending);
  co_return answer;
}

Task<json::Json> set_selected_microphone(Invocation call) {
  const std::string device_name = call.decode_arg("deviceName", json::read_string);
  auto manager = manager_of(call);
  std::function<json::Json()> work = [manager, app = call.app, device_name]() -> json::Json {
    try {
      manager->restart_microphone_stream([&] {
        settings::update_settings(app, [&](AppSettings& s) { s.selected_microphone = device_setting(device_name); });
      });
    } catch (const RecordingError& error) {
      throw CommandFailure(fmt::format("Failed to update selected device: {}", error.what()));
    }
    return nullptr;
  };
  // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
  Task<json::Json> pending = run_blocking(call.app, std::move(work));
  json::Json answer = co_await std::move(pending);
  co_return answer;
}

Task<json::Json> play_test_sound(Invocation call) {
  const std::string sound_type = call.decode_arg("soundType", json::read_string);
  if (sound_type != "start" && sound_type != "stop") {
    commands_log.warn("Unknown sound type: {}", sound_type);
    co_return nullptr;
  }
  const AppSettings stored = settings::load_settings(call.app);
  const SoundKind kind = sound_type == "start" ? SoundKind::Start : SoundKind::Stop;
  if (auto file = play_feedback_for(call.app, stored.sound_theme, kind)) play_sound_file(call.app, *file);
  co_return nullptr;
}

Task<json::Json> get_microphone_channels(Invocation call) {
  const std::string device_name = call.decode_arg("deviceName", json::read_string);
  auto manager = manager_of(call);
  std::function<json::Json()> work = [manager, device_name]() -> json::Json {
    return microphone_channels(manager->host(), device_name);
  };
  // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
  Task<json::Json> pending = run_blocking(call.app, std::move(work));
  json::Json answer = co_await std::move(pending);
  co_return answer;
}

Task<json::Json> set_selected_channel(Invocation call) {
  const json::Value& argument = call.required_arg("channel");
  const std::optional<std::uint16_t> channel =
      argument.is_null() ? std::nullopt : std::optional(call.decode_arg("channel", json::read_u16));
  auto manager = manager_of(call);
  std::function<json::Json()> work = [manager, app = call.app, channel]() -> json::Json {
    try {
      manager->set_input_channel(channel);
    } catch (const RecordingError& error) {
      throw CommandFailure(fmt::format("Failed to update channel selection: {}", error.what()));
    }
    settings::update_settings(app, [channel](AppSettings& s) { s.selected_channel = channel; });
    return nullptr;
  };
  // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
  Task<json::Json> pending = run_blocking(call.app, std::move(work));
  json::Json answer = co_await std::move(pending);
  co_return answer;
}

Task<json::Json> update_microphone_mode(Invocation call) {
  const bool always_on = call.decode_arg("alwaysOn", json::read_bool);
  auto manager = manager_of(call);
  std::function<json::Json()> work = [manager, app = call.app, always_on]() -> json::Json {
    try {
      manager->update_mode(always_on ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand);
    } catch (const RecordingError& error) {
      throw CommandFailure(fmt::format("Failed to update microphone mode: {}", error.what()));
    }
    // Saved once the manager runs in the new mode, so the setting never claims a mode that failed.
    settings::update_settings(app, [always_on](AppSettings& s) { s.always_on_microphone = always_on; });
    return nullptr;
  };
  // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
  Task<json::Json> pending = run_blocking(call.app, std::move(work));
  json::Json answer = co_await std::move(pending);
  co_return answer;
}

}  // namespace

void register_audio_commands(core::CommandRegistry& registry) {
  registry.add("get_windows_microphone_permission_status",
               [](const Invocation&) -> json::Json { return to_json(WindowsMicrophonePermissionStatus{}); });
  registry.add("open_microphone_privacy_settings", [](const Invocation&) -> json::Json {
    throw CommandFailure("Opening microphone privacy settings is only supported on Windows");
  });

  registry.add_async("get_available_microphones",
                     [](Invocation call) { return available_devices(std::move(call), Direction::Input); });
  registry.add_async("set_selected_microphone", [](Invocation call) { return set_selected_microphone(std::move(call)); });
  registry.add("get_selected_microphone", [](const Invocation& call) -> json::Json {
    return device_answer(settings::load_settings(call.app).selected_microphone);
  });

  registry.add_async("get_available_output_devices",
                     [](Invocation call) { return available_devices(std::move(call), Direction::Output); });
  registry.add("set_selected_output_device", [](const Invocation& call) -> json::Json {
    const std::string device_name = call.decode_arg("deviceName", json::read_string);
    settings::update_settings(call.app, [&](AppSettings& s) { s.selected_output_device = device_setting(device_name); });
    return nullptr;
  });
  registry.add("get_selected_output_device", [](const Invocation& call) -> json::Json {
    return device_answer(settings::load_settings(call.app).selected_output_device);
  });

  registry.add_async("play_test_sound", &play_test_sound);
  registry.add("check_custom_sounds",
               [](const Invocation& call) -> json::Json { return to_json(find_custom_sounds(call.app)); });

  registry.add("set_clamshell_microphone", [](const Invocation& call) -> json::Json {
    const std::string device_name = call.decode_arg("deviceName", json::read_string);
    settings::update_settings(call.app, [&](AppSettings& s) { s.clamshell_microphone = device_setting(device_name); });
    return nullptr;
  });
  registry.add("get_clamshell_microphone", [](const Invocation& call) -> json::Json {
    return device_answer(settings::load_settings(call.app).clamshell_microphone);
  });

  registry.add("is_recording",
               [](const Invocation& call) -> json::Json { return manager_of(call)->recording_active(); });
  registry.add_async("get_microphone_channels", [](Invocation call) { return get_microphone_channels(std::move(call)); });
  registry.add_async("set_selected_channel", [](Invocation call) { return set_selected_channel(std::move(call)); });
  registry.add_async("update_microphone_mode", [](Invocation call) { return update_microphone_mode(std::move(call)); });
  registry.add("get_microphone_mode", [](const Invocation& call) -> json::Json {
    return settings::load_settings(call.app).always_on_microphone;
  });
}

}  // namespace quorvel::audio::commands
