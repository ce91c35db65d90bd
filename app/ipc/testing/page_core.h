#pragma once

// The application core the pages talk to in browser and webview tests: the real command
// dispatcher with every module's commands, the shell plugin stand-ins and the page transport,
// over a settings store, a model manager (catalogue models and what the models folder holds), a
// history manager, the usage counters and session metrics in a data folder of the test's own,
// and a keychain in memory that holds the provider keys, the account token and the settings'
// secrets. The cloud service is the one QUORVEL_API_BASE names. Optional: an opener, the
// pages' question dialog, the resources folder, a
// Soniox endpoint (the provider test and the warm-ups reach it with the user's key) and a
// transcription manager on a real engine worker (models load, so they can be selected).
// Commands whose services are not part of it (audio, transcription without a worker, the
// shell's windows) answer with their missing-state texts.
//
//   PageCore core({.data_dir = dir, .local_origins = {bridge.origin()}, .post = to_bridge});
//   bridge_options.on_message = [&](auto& window, auto& origin, auto& text) { core.receive(window, origin, text); };

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/path_opener.h"
#include "core/app_handle.h"
#include "ipc/page_ipc.h"
#include "ipc/shell_plugins.h"

namespace quorvel::ipc::testing {

struct PageCoreOptions {
  std::filesystem::path data_dir;
  std::vector<std::string> local_origins;
  PageListeners::Post post;
  // The thread that runs the application's main-thread work; none for a plain one.
  std::shared_ptr<core::MainLoop> main_loop;
  // The Soniox realtime address used with the user's own key; none: no Soniox endpoint.
  std::optional<std::string> soniox_url = std::nullopt;
  // The engine worker's program (the quorvel executable); none: no transcription manager.
  std::optional<std::filesystem::path> worker_program = std::nullopt;
  // The resources folder (the legal documents); none: none configured.
  std::optional<std::filesystem::path> resource_dir = std::nullopt;
  // What opens pages and files for the commands; none: no opener.
  std::shared_ptr<commands::PathOpener> opener = nullptr;
  // What shows the pages' questions (the dialog plugin's `ask`); none: no dialog.
  std::function<void(const DialogQuestion&, std::function<void(bool)> answered)> ask = nullptr;
};

class PageCore {
 public:
  explicit PageCore(PageCoreOptions options);
  ~PageCore();
  PageCore(const PageCore&) = delete;
  PageCore& operator=(const PageCore&) = delete;

  // A page's text; texts of several windows may arrive on several threads and are taken one at a time.
  void receive(const std::string& window, std::string_view origin, std::string_view text);

  const core::AppHandle& app() const { return app_; }
  std::filesystem::path settings_store_path() const;

 private:
  core::AppHandle app_;
  std::unique_ptr<PageIpc> ipc_;
  std::mutex receiving_;
};

}  // namespace quorvel::ipc::testing
