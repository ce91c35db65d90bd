// quorvel_ipc_host: the application core for pages in a browser. It serves the web application
// (the embedded table, or a built web folder) and the data folder's recordings on a loopback
// bridge, prints one line
//   {"origin":"http://127.0.0.1:PORT","token":"…"}
// once the bridge accepts pages, and runs until its standard input closes.
//
//   quorvel_ipc_host --data-dir DIR [--pages WEB_DIST] [--soniox-url WS_URL] [--worker QUORVEL] [--opened FILE]
//
// --soniox-url: the Soniox endpoint of the user's own key (a test's stand-in); --worker: the
// engine worker's program, so that models load and can be selected; --opened: where the pages
// and files the commands open are written, one a line, instead of opening them. The resources
// are those beside the host (<build>/resources); the cloud service is QUORVEL_API_BASE's.

#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_server.h"
#include "assets/asset_table.h"
#include "core/json_value.h"
#include "ipc/loopback_bridge.h"
#include "ipc/page_ipc_script.h"
#include "ipc/recording_files.h"
#include "ipc/testing/page_core.h"
#include "ipc/testing/page_folder.h"

namespace {

using namespace quorvel;

struct HostArguments {
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> pages;
  std::optional<std::string> soniox_url;
  std::optional<std::filesystem::path> worker;
  std::optional<std::filesystem::path> opened;
};

// Writes each path to the file, one a line, flushed at once so a test can read it.
class RecordingOpener final : public commands::PathOpener {
 public:
  explicit RecordingOpener(const std::filesystem::path& file) : out_(file, std::ios::app) {}
  void open_path(const std::string& path) override {
    std::lock_guard lock(mutex_);
    out_ << path << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

// <build>/bin/quorvel_ipc_host -> <build>/resources
std::filesystem::path resources_beside_host() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return executable.parent_path().parent_path() / "resources";
}

std::optional<HostArguments> parse(const std::vector<std::string>& args) {
  HostArguments parsed;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--data-dir") {
      parsed.data_dir = args[i + 1];
    } else if (args[i] == "--pages") {
      parsed.pages = args[i + 1];
    } else if (args[i] == "--soniox-url") {
      parsed.soniox_url = args[i + 1];
    } else if (args[i] == "--worker") {
      parsed.worker = args[i + 1];
    } else if (args[i] == "--opened") {
      parsed.opened = args[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (args.size() % 2 != 0 || parsed.data_dir.empty()) return std::nullopt;
  return parsed;
}

std::function<std::optional<ipc::PageFile>(std::string_view)> page_source(const HostArguments& args) {
  if (args.pages) {
    return [folder = ipc::testing::PageFolder(*args.pages)](std::string_view path) { return folder.file(path); };
  }
  return [](std::string_view path) -> std::optional<ipc::PageFile> {
    assets::AssetResponse served = assets::serve_asset(assets::AssetTable::embedded(), path);
    if (served.status != 200) return std::nullopt;
    return ipc::PageFile{served.content_type, std::string(served.body.begin(), served.body.end())};
  };
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!args) {
    std::cerr << "usage: quorvel_ipc_host --data-dir DIR [--pages WEB_DIST] [--soniox-url WS_URL] [--worker QUORVEL] "
                 "[--opened FILE]\n";
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(args->data_dir, error);
  if (error) {
    std::cerr << "cannot create " << args->data_dir << ": " << error.message() << '\n';
    return 1;
  }

  std::unique_ptr<ipc::LoopbackBridge> bridge;
  // Texts reach the core only while it exists; it is gone before the bridge it posts to.
  std::mutex gate;
  std::unique_ptr<ipc::testing::PageCore> core;
  ipc::LoopbackBridgeOptions options;
  options.enabled = true;
  options.page_files = page_source(*args);
  options.page_scripts = {ipc::page_ipc_script()};
  options.local_files = [dir = std::filesystem::absolute(args->data_dir)](std::string_view path) {
    return ipc::recording_file(dir, path);
  };
  options.on_message = [&](const std::string& window, const std::string& origin, const std::string& text) {
    std::lock_guard lock(gate);
    if (core) core->receive(window, origin, text);
  };
  try {
    bridge = ipc::LoopbackBridge::start(std::move(options));
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << '\n';
    return 1;
  }
  {
    std::lock_guard lock(gate);
    core = std::make_unique<ipc::testing::PageCore>(ipc::testing::PageCoreOptions{
        .data_dir = args->data_dir,
        .local_origins = {bridge->origin()},
        .post = [raw = bridge.get()](const std::string& window, std::string text) { raw->post(window, std::move(text)); },
        .main_loop = {},
        .soniox_url = args->soniox_url,
        .worker_program = args->worker,
        .resource_dir = resources_beside_host(),
        .opener = args->opened ? std::make_shared<RecordingOpener>(*args->opened) : nullptr});
  }

  core::json::Json ready{{"origin", bridge->origin()}, {"token", bridge->token()}};
  std::cout << ready.dump() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  {
    std::lock_guard lock(gate);
    core.reset();
  }
  bridge.reset();
  return 0;
}
