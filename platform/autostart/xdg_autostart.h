#pragma once

// Starting the application at login on a freedesktop session: the entry
// <config>/autostart/<identifier>.desktop, whose Exec starts the executable hidden.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::autostart {

struct AutostartEntry {
  std::string identifier;           // the file name without ".desktop"
  std::string name;                 // the Name key
  std::filesystem::path executable; // absolute
};

class XdgAutostart {
 public:
  // `config_dir` is $XDG_CONFIG_HOME, else ~/.config (see default_config_dir).
  XdgAutostart(std::filesystem::path config_dir, AutostartEntry entry);

  const std::filesystem::path& entry_path() const { return path_; }
  // The text the entry file holds when enabled.
  std::string entry_text() const;

  // Each returns the error text, or none on success. Enabling an entry that already holds the same
  // text writes nothing; disabling a missing entry does nothing.
  std::optional<std::string> enable() const;
  std::optional<std::string> disable() const;
  bool enabled() const;

 private:
  std::filesystem::path path_;
  AutostartEntry entry_;
};

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; none without either.
std::optional<std::filesystem::path> default_config_dir();

}  // namespace quorvel::autostart
