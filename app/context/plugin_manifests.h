#pragma once

// The permission manifests of the shell's built-in plugins and of its other plugins: for every
// command an "allow-" and a "deny-" permission, the default set, and the file-system plugin's
// command groups, folder scopes and folder sets. Capabilities select from these by identifier.
//
//   const PluginManifest& opener = plugin_manifest("opener");
//   opener.permissions.at("allow-default-urls").scope_allow;  // {"url": "mailto:*"}, ...

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::context {

// A scope entry: {"path": pattern} for the file-system plugin, {"url": pattern} for the opener.
struct ScopeEntry {
  std::string kind;
  std::string pattern;
  bool operator==(const ScopeEntry&) const = default;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::vector<ScopeEntry> scope_allow;
  std::vector<ScopeEntry> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // identifiers in this manifest, or "<key>:<identifier>" elsewhere
};

struct PluginManifest {
  std::string key;  // "updater", "core:window", ...
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

// "allow-is-enabled" / "deny-is-enabled" for the command "is_enabled".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// The 22 manifests, sorted by key.
const std::vector<PluginManifest>& plugin_manifests();
// Throws std::invalid_argument for an unknown key.
const PluginManifest& plugin_manifest(std::string_view key);

// "core:window" -> "window": the plugin name in command keys ("plugin:window|title").
std::string command_plugin_name(std::string_view manifest_key);

}  // namespace quorvel::context
