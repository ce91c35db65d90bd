#include "updater/updater_plugin.h"

#include <map>
#include <mutex>
#include <utility>

#include "core/json_value.h"
#include "core/runtime.h"

namespace quorvel::updater {

namespace {

// What the page holds handles to: updates found and downloads verified.
struct Handles {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, UpdateInfo> updates;
  std::map<std::uint64_t, std::filesystem::path> downloads;
};

core::json::Json progress_message(const DownloadProgress& progress) {
  switch (progress.kind) {
    case DownloadProgress::Kind::Started: {
      core::json::Json data = core::json::Json::object();
      if (progress.content_length) data["contentLength"] = *progress.content_length;
      return {{"event", "Started"}, {"data", data}};
    }
    case DownloadProgress::Kind::Progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", progress.chunk_length}}}};
    case DownloadProgress::Kind::Finished:
      break;
  }
  return {{"event", "Finished"}};
}

template <typename T>
T take(Handles& handles, std::map<std::uint64_t, T>& table, std::uint64_t rid) {
  std::lock_guard lock(handles.mutex);
  auto found = table.find(rid);
  if (found == table.end()) throw core::CommandFailure("unknown resource id " + std::to_string(rid));
  return found->second;
}

core::Task<core::json::Json> check(std::shared_ptr<Updater> updater, std::shared_ptr<Handles> handles) {
  std::optional<UpdateInfo> update;
  try {
    update = co_await updater->check();
  } catch (const UpdateError& e) {
    throw core::CommandFailure(e.what());
  }
  if (!update) co_return nullptr;
  core::json::Json reply{{"currentVersion", update->current_version}, {"version", update->version},
                         {"date", update->date},  {"body", update->body}, {"rawJson", update->raw_json}};
  std::lock_guard lock(handles->mutex);
  std::uint64_t rid = handles->next++;
  handles->updates.emplace(rid, std::move(*update));
  reply["rid"] = rid;
  co_return reply;
}

core::Task<core::json::Json> download(std::shared_ptr<Updater> updater, std::shared_ptr<Handles> handles,
                                      PagePost post, core::Invocation call) {
  UpdateInfo update = take(*handles, handles->updates, call.decode_arg("rid", core::json::read_u64));
  auto channel = call.decode_optional_arg("onEvent", core::json::read_u64);
  std::string window = call.window;
  auto progress = [post, window, channel](const DownloadProgress& step) {
    if (!channel) return;
    core::json::Json text{{"kind", "callback"}, {"callback", *channel}, {"payload", progress_message(step)}};
    post(window, text.dump(-1, ' ', false, core::json::Json::error_handler_t::replace));
  };
  std::filesystem::path file;
  try {
    file = co_await updater->download(std::move(update), progress);
  } catch (const UpdateError& e) {
    throw core::CommandFailure(e.what());
  }
  std::lock_guard lock(handles->mutex);
  std::uint64_t rid = handles->next++;
  handles->downloads.emplace(rid, std::move(file));
  co_return rid;
}

}  // namespace

void register_updater_plugin(core::CommandRegistry& registry, std::shared_ptr<Updater> updater, PagePost post) {
  auto handles = std::make_shared<Handles>();
  registry.add_async("plugin:updater|check", [updater, handles](core::Invocation) { return check(updater, handles); });
  registry.add_async("plugin:updater|download", [updater, handles, post](core::Invocation call) {
    return download(updater, handles, post, std::move(call));
  });
  registry.add("plugin:updater|install", [updater, handles](const core::Invocation& call) -> core::json::Json {
    UpdateInfo update = take(*handles, handles->updates, call.decode_arg("rid", core::json::read_u64));
    auto file = take(*handles, handles->downloads, call.decode_arg("bytesRid", core::json::read_u64));
    try {
      updater->install(update, file);
    } catch (const UpdateError& e) {
      throw core::CommandFailure(e.what());
    }
    return nullptr;
  });
}

}  // namespace quorvel::updater
