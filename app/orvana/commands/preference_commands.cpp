#include "orvana/commands/preference_commands.h"

#include <cstdint>
#include <string>

#include "core/json_decode.h"
#include "core/log.h"
#include "events/event_emitters.h"
#include "orvana/history/dictation_history.h"
#include "settings/enums.h"
#include "settings/settings_store.h"

namespace quorvel::orvana {

namespace {

namespace json = core::json;
using core::Invocation;
using settings::AppSettings;

constexpr core::log::Logger kPreferencesLog{"quorvel_lib::orvana::preferences"};

bool AppSettings::* flag_field(std::string_view name) {
  if (name == "auto_paste") return &AppSettings::auto_paste;
  if (name == "history_enabled") return &AppSettings::history_enabled;
  if (name == "keep_recordings") return &AppSettings::keep_recordings;
  if (name == "prewarm_connections") return &AppSettings::prewarm_connections;
  if (name == "speculative_cleanup") return &AppSettings::speculative_cleanup;
  if (name == "perf_logging_enabled") return &AppSettings::perf_logging_enabled;
  if (name == "onboarding_completed") return &AppSettings::onboarding_completed;
  if (name == "keep_failed_recordings") return &AppSettings::keep_failed_recordings;
  return nullptr;
}

// A history switched on whose recordings are kept by count with a limit below 6 keeps them for
// three months instead.
void apply_history_retention(AppSettings& s) {
  if (s.recording_retention_period == settings::RecordingRetentionPeriod::PreserveLimit && s.history_limit < 6) {
    s.recording_retention_period = settings::RecordingRetentionPeriod::Months3;
  }
}

// An age that puts the cut-off far in the future: every recording is older than that.
constexpr std::int64_t kAnyAge = -(std::int64_t{1} << 62);

// Every kept failed-dictation recording, whatever its age (stamped in the future too), with its
// row. The pages hear of it even when the deletion failed part of the way.
void delete_kept_failed_recordings(const core::AppHandle& app) {
  const auto history = try_history_manager(app);
  if (!history) return;
  try {
    history->cleanup_failed_recordings(kAnyAge);
  } catch (const std::exception& e) {
    kPreferencesLog.warn("Could not delete the kept failed-dictation recordings: {}", e.what());
  }
  events::emit_history_updated(app);
}

}  // namespace

void register_preference_commands(core::CommandRegistry& registry) {
  registry.add("set_cleanup_mode", [](const Invocation& call) -> json::Json {
    const auto mode = call.decode_arg("mode", settings::read_enum<settings::CleanupMode>);
    settings::update_settings(call.app, [&](AppSettings& s) { s.cleanup_mode = mode; });
    return nullptr;
  });
  registry.add("set_cleanup_enabled", [](const Invocation& call) -> json::Json {
    const bool enabled = call.decode_arg("enabled", json::read_bool);
    settings::update_settings(call.app, [&](AppSettings& s) { s.cleanup_enabled = enabled; });
    return nullptr;
  });
  registry.add("set_orvana_flag", [](const Invocation& call) -> json::Json {
    const std::string name = call.decode_arg("name", [](const json::Value& v) { return std::string(json::read_string(v)); });
    const bool value = call.decode_arg("value", json::read_bool);
    bool AppSettings::* field = flag_field(name);
    if (!field) throw core::CommandFailure("unknown flag '" + name + "'");
    settings::update_settings(call.app, [&](AppSettings& s) {
      s.*field = value;
      if (field == &AppSettings::history_enabled && value) apply_history_retention(s);
    });
    if (name == "keep_failed_recordings" && !value) delete_kept_failed_recordings(call.app);
    return nullptr;
  });
}

}  // namespace quorvel::orvana
