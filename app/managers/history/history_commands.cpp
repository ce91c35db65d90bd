#include "managers/history/history_commands.h"

#include <optional>

#include "core/runtime.h"
#include "core/utf8.h"
#include "managers/history/history_error.h"
#include "managers/history/history_manager.h"
#include "managers/history/recording_file_name.h"
#include "settings/enums.h"
#include "settings/settings_store.h"

namespace quorvel::managers::history {

namespace {

namespace json = core::json;
using core::CommandFailure;
using core::Invocation;
using core::Task;

constexpr std::string_view kInvalidFilePath = "Invalid file path";

std::shared_ptr<HistoryManager> history_of(const Invocation& call) {
  return call.state<HistoryManager>("historyManager");
}

// Runs a step of the manager; its database error fails the command with the error's text.
template <typename Step>
auto with_history_errors(Step&& step) {
  try {
    return step();
  } catch (const HistoryError& error) {
    throw CommandFailure(error.what());
  }
}

Task<json::Json> get_history_entries_command(Invocation call) {
  const auto cursor = call.decode_optional_arg("cursor", json::read_i64);
  const auto limit = call.decode_optional_arg("limit", json::read_u64);
  const auto history = history_of(call);
  co_return to_json(with_history_errors([&] { return history->get_history_entries(cursor, limit); }));
}

Task<json::Json> toggle_saved_command(Invocation call) {
  const std::int64_t id = call.decode_arg("id", json::read_i64);
  const auto history = history_of(call);
  with_history_errors([&] { return history->toggle_history_entry_saved(id); });
  co_return nullptr;
}

Task<json::Json> get_audio_file_path_command(Invocation call) {
  const std::string file_name = call.decode_arg("fileName", json::read_string);
  const auto history = history_of(call);
  if (!is_single_file_name(file_name)) throw CommandFailure(std::string(kInvalidFilePath));
  std::string path = (history->recordings_dir() / file_name).string();
  if (!core::is_valid_utf8(path)) throw CommandFailure(std::string(kInvalidFilePath));
  co_return json::Json(std::move(path));
}

Task<json::Json> delete_entry_command(Invocation call) {
  const std::int64_t id = call.decode_arg("id", json::read_i64);
  const auto history = history_of(call);
  with_history_errors([&] { history->delete_history_entry(id); });
  co_return nullptr;
}

Task<json::Json> update_history_limit_command(Invocation call) {
  const std::uint64_t limit = call.decode_arg("limit", json::read_u64);
  const auto history = history_of(call);
  settings::update_settings(call.app, [limit](settings::AppSettings& s) { s.history_limit = limit; });
  with_history_errors([&] { history->cleanup_old_history(); });
  co_return nullptr;
}

Task<json::Json> update_retention_period_command(Invocation call) {
  const std::string period = call.decode_arg("period", json::read_string);
  const auto history = history_of(call);
  const auto parsed = settings::match_enum<settings::RecordingRetentionPeriod>(period);
  if (!parsed) throw CommandFailure("Invalid retention period: " + period);
  settings::update_settings(call.app,
                            [value = parsed.value()](settings::AppSettings& s) { s.recording_retention_period = value; });
  with_history_errors([&] { history->cleanup_old_history(); });
  co_return nullptr;
}

}  // namespace

void register_history_commands(core::CommandRegistry& registry) {
  registry.add_async("get_history_entries", get_history_entries_command);
  registry.add_async("toggle_history_entry_saved", toggle_saved_command);
  registry.add_async("get_audio_file_path", get_audio_file_path_command);
  registry.add_async("delete_history_entry", delete_entry_command);
  registry.add_async("update_history_limit", update_history_limit_command);
  registry.add_async("update_recording_retention_period", update_retention_period_command);
}

}  // namespace quorvel::managers::history
