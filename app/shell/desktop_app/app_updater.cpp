#include "shell/desktop_app/app_updater.h"

#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "net/shared_http_client.h"
#include "quorvel/update_source.h"
#include "quorvel/version.h"

namespace quorvel::shell::desktop_app {
namespace {

constexpr core::log::Logger kUpdaterLog{"quorvel_lib::updater"};

}  // namespace

context::UpdaterOptions build_update_source() {
  // The key's form was checked when the build was configured.
  return {kUpdateHost, context::base64_decode(kUpdatePublicKey)};
}

std::shared_ptr<updater::Updater> make_app_updater(const core::AppHandle& app, const core::json::Json& settings) {
  const std::string key = settings.value("pubkey", std::string());
  const core::json::Json endpoints = settings.value("endpoints", core::json::Json::array());
  if (key.empty() || endpoints.empty() || !endpoints.front().is_string()) {
    kUpdaterLog.info("This build names no update host and release key: update checks are off");
    return nullptr;
  }
  std::error_code failed;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  updater::UpdaterConfig config{.endpoint = endpoints.front().get<std::string>(),
                                .public_key = key,
                                .current_version = kVersion,
                                .require_https = true,
                                .program_file = failed ? std::filesystem::path() : program,
                                .downloads_dir = {},
                                .folder_writable = nullptr};
  try {
    config.downloads_dir = app.app_data_dir() / "updates";
    return std::make_shared<updater::Updater>(std::move(config), net::shared_http_client());
  } catch (const std::exception& error) {
    kUpdaterLog.error("Update checks are off: {}", error.what());
    return nullptr;
  }
}

}  // namespace quorvel::shell::desktop_app
