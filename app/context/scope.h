#pragma once

// The path and address scopes of the shell's plugins and of the local-file protocol.
//
//   PathScope files({"$APPDATA", "$APPDATA/**/*"}, {{"$APPDATA", data_dir}});
//   files.allows(data_dir / "history.db");   // true
//   files.allows(data_dir / ".." / "x");     // false: ".." never passes

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::context {

// "*" matches any characters but "/", "**" any characters including "/", and "**/" also matches
// nothing (so "a/**/*" matches "a/b" and "a/b/c").
bool glob_match(std::string_view pattern, std::string_view text);

class PathScope {
 public:
  // Patterns begin with a placeholder ("$APPDATA") that `folders` names.
  PathScope(std::vector<std::string> patterns, std::map<std::string, std::filesystem::path> folders);

  // An absolute path without ".." components whose real location (symbolic links resolved)
  // matches a pattern over the real folders.
  bool allows(const std::filesystem::path& path) const;

 private:
  std::vector<std::string> patterns_;
};

// Address patterns: "*" matches any characters.
class UrlScope {
 public:
  explicit UrlScope(std::vector<std::string> patterns);
  bool allows(std::string_view address) const;

 private:
  std::vector<std::string> patterns_;
};

// The file-system plugin's scope: the resource folder and everything below, the data folder
// and everything below it.
PathScope file_system_scope(const std::filesystem::path& resource_dir, const std::filesystem::path& app_data_dir);
// The local-file protocol serves recordings only.
PathScope local_file_protocol_scope(const std::filesystem::path& app_data_dir);
// The opener's global scope from the capabilities: mailto:, tel:, http:// and https:// addresses.
UrlScope opener_scope();

}  // namespace quorvel::context
