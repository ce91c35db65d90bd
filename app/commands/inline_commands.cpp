#include "commands/inline_commands.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include "commands/path_opener.h"
#include "core/blocking_command.h"
#include "commands/portable_mode_state.h"
#include "core/runtime.h"
#include "managers/transcription/manager/transcription_manager.h"

namespace quorvel::commands {

namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using core::CommandFailure;
using core::Invocation;

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

template <typename Folder>
fs::path folder_or_fail(Folder folder, const char* failure) {
  try {
    return folder();
  } catch (const std::exception& e) {
    throw CommandFailure(std::string(failure) + e.what());
  }
}

// Opens `folder` on the blocking pool: a handler that runs in the foreground (xdg-open without a
// known desktop) must not hold the windows while it starts.
core::Task<json::Json> open_or_fail(Invocation call, fs::path folder, std::string failure) {
  auto opener = call.state<PathOpener>("opener");
  std::function<json::Json()> work = [opener, folder, failure]() -> json::Json {
    try {
      opener->open_path(folder.string());
    } catch (const std::exception& e) {
      throw CommandFailure(failure + e.what());
    }
    return nullptr;
  };
  // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
  core::Task<json::Json> pending = core::run_blocking_command(call.app, std::move(work), failure);
  json::Json answer = co_await std::move(pending);
  co_return answer;
}

fs::path app_data_dir(const Invocation& call) {
  return folder_or_fail([&] { return call.app.app_data_dir(); }, "Failed to get app data directory: ");
}

}  // namespace

bool has_system_battery(const fs::path& power_supply_dir) {
  for (const fs::directory_entry& entry : fs::directory_iterator(power_supply_dir)) {
    if (first_line(entry.path() / "type") != "Battery") continue;
    if (first_line(entry.path() / "scope") == "Device") continue;
    return true;
  }
  return false;
}

void register_inline_commands(core::CommandRegistry& registry, InlineCommandOptions options) {
  registry.add("is_laptop", [dir = options.power_supply_dir](const Invocation&) -> json::Json {
    try {
      return has_system_battery(dir);
    } catch (const fs::filesystem_error& e) {
      throw CommandFailure(e.code().message());
    }
  });
  registry.add("is_portable", [](const Invocation& call) -> json::Json {
    auto portable = call.app.try_state<PortableModeState>();
    return portable && portable->data_folder.has_value();
  });
  registry.add_async("open_log_dir", [](Invocation call) -> core::Task<json::Json> {
    const fs::path folder =
        folder_or_fail([&] { return call.app.app_log_dir(); }, "Failed to get log directory: ");
    core::Task<json::Json> opened = open_or_fail(call, folder, "Failed to open log directory: ");
    json::Json answer = co_await std::move(opened);
    co_return answer;
  });
  registry.add_async("open_app_data_dir", [](Invocation call) -> core::Task<json::Json> {
    core::Task<json::Json> opened = open_or_fail(call, app_data_dir(call), "Failed to open app data directory: ");
    json::Json answer = co_await std::move(opened);
    co_return answer;
  });
  registry.add_async("open_recordings_folder", [](Invocation call) -> core::Task<json::Json> {
    core::Task<json::Json> opened =
        open_or_fail(call, app_data_dir(call) / "recordings", "Failed to open recordings folder: ");
    json::Json answer = co_await std::move(opened);
    co_return answer;
  });
  registry.add("get_model_load_status", [](const Invocation& call) -> json::Json {
    auto manager = call.state<managers::transcription::TranscriptionManager>("transcriptionManager");
    json::Json status = json::Json::object();
    status["is_loaded"] = manager->has_loaded_model();
    const std::optional<std::string> current = manager->get_current_model();
    status["current_model"] = current ? json::Json(*current) : json::Json(nullptr);
    return status;
  });
}

}  // namespace quorvel::commands
