#pragma once

// The application's capabilities: which permissions of the plugin manifests each window group
// holds, and their resolution into command grants and global scopes.
//
//   ResolvedCapabilities resolved = resolve_capabilities(application_capabilities());
//   resolved.grants;                     // {"plugin:updater|check", {"main", "recording_overlay"}}, ...
//   resolved.global_scope_allow["opener"];  // {"url", "mailto:*"}, ...

#include <map>
#include <string>
#include <vector>

#include "context/access_table.h"
#include "context/plugin_manifests.h"

namespace quorvel::context {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;  // "<manifest key>:<permission or set>", "default" for the default set
};

struct ResolvedCapabilities {
  std::vector<AccessTable::Grant> grants;
  std::map<std::string, std::vector<ScopeEntry>> global_scope_allow;  // by plugin name
  std::map<std::string, std::vector<ScopeEntry>> global_scope_deny;
};

// Both windows: the built-in defaults, dialogs, four global-shortcut commands, the permission
// probes, the opener, process, updater and the locale query. The main window alone: autostart
// and the updater again. The settings-store and file-system plugins are granted to no window.
const std::vector<Capability>& application_capabilities();

// Throws std::invalid_argument for a reference that names no permission or set.
ResolvedCapabilities resolve_capabilities(const std::vector<Capability>& capabilities);

}  // namespace quorvel::context
