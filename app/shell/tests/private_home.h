#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace quorvel::shell {

// Which variables a private home sets beyond XDG_DATA_HOME, XDG_STATE_HOME and XDG_CACHE_HOME.
struct PrivateHomeLayout {
  bool home_folder = true;     // HOME is <root>/home; otherwise the root itself
  bool config_folder = true;   // XDG_CONFIG_HOME
  bool runtime_folder = true;  // XDG_RUNTIME_DIR
  bool utc = true;             // TZ=UTC
  bool logging_off = true;     // QUORVEL_LOG=off
};

// The folders of a private home, created under `root` (which the caller owns and removes), and the
// environment that points the `quorvel` executable at them. PATH and the sanitizer options are
// passed through from this process.
class PrivateHome {
 public:
  explicit PrivateHome(std::filesystem::path root, PrivateHomeLayout layout = {}) : root_(std::move(root)) {
    const auto folder = [this](const char* name, const char* variable) {
      std::filesystem::create_directory(root_ / name);
      environment_[variable] = (root_ / name).string();
    };
    if (layout.home_folder)
      folder("home", "HOME");
    else
      environment_["HOME"] = root_.string();
    folder("data", "XDG_DATA_HOME");
    folder("state", "XDG_STATE_HOME");
    folder("cache", "XDG_CACHE_HOME");
    if (layout.config_folder) folder("config", "XDG_CONFIG_HOME");
    if (layout.runtime_folder) folder("runtime", "XDG_RUNTIME_DIR");
    if (layout.logging_off) environment_["QUORVEL_LOG"] = "off";
    if (layout.utc) environment_["TZ"] = "UTC";
    for (const char* passed : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(passed)) environment_[passed] = value;
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path app_data() const { return root_ / "data" / "app.quorvel.desktop"; }
  std::filesystem::path models() const { return app_data() / "models"; }
  std::filesystem::path log_file() const {
    return root_ / "state" / "app.quorvel.desktop" / "logs" / "quorvel.log";
  }
  const std::map<std::string, std::string>& environment() const { return environment_; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> environment_;
};

}  // namespace quorvel::shell
