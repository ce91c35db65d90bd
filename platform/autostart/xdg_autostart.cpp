#include "autostart/xdg_autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "autostart/desktop_entry.h"

namespace quorvel::autostart {

namespace fs = std::filesystem;

XdgAutostart::XdgAutostart(fs::path config_dir, AutostartEntry entry)
    : path_(config_dir / "autostart" / (entry.identifier + ".desktop")), entry_(std::move(entry)) {}

std::string XdgAutostart::entry_text() const {
  std::string name;
  for (char c : entry_.name) name += (c == '\n' ? ' ' : c);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "Exec=" + exec_value({entry_.executable.string(), "--start-hidden"}) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool XdgAutostart::enabled() const {
  std::error_code ignored;
  return fs::is_regular_file(path_, ignored);
}

std::optional<std::string> XdgAutostart::enable() const {
  const std::string text = entry_text();
  {
    std::ifstream existing(path_, std::ios::binary);
    std::stringstream held;
    held << existing.rdbuf();
    if (existing && held.str() == text) return std::nullopt;
  }
  std::error_code error;
  fs::create_directories(path_.parent_path(), error);
  if (error) return "cannot create " + path_.parent_path().string() + ": " + error.message();
  fs::path partial = path_;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return "cannot write " + partial.string();
  }
  fs::rename(partial, path_, error);
  if (error) {
    fs::remove(partial, error);
    return "cannot write " + path_.string() + ": " + error.message();
  }
  return std::nullopt;
}

std::optional<std::string> XdgAutostart::disable() const {
  std::error_code error;
  fs::remove(path_, error);
  if (error) return "cannot remove " + path_.string() + ": " + error.message();
  return std::nullopt;
}

std::optional<fs::path> default_config_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && fs::path(config).is_absolute()) return config;
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config";
  return std::nullopt;
}

}  // namespace quorvel::autostart
