#include "context/access_table.h"

#include <algorithm>

#include "context/capabilities.h"

namespace quorvel::context {

namespace {

const std::vector<std::string> kMainOnly = {std::string(kMainWindow)};

std::vector<AccessTable::Grant> application_grants() {
  std::vector<AccessTable::Grant> grants = resolve_capabilities(application_capabilities()).grants;
  // Application commands: every one from the main window (the "*" grant), only these from the overlay.
  grants.push_back({"*", kMainOnly});
  for (std::string_view command : {"get_app_settings", "cancel_operation"}) {
    grants.push_back({std::string(command), {std::string(kOverlayWindow)}});
  }
  return grants;
}

bool is_plugin_key(std::string_view key) { return key.rfind("plugin:", 0) == 0; }

}  // namespace

std::string not_allowed_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }


AccessTable::AccessTable(std::vector<Grant> grants) : grants_(std::move(grants)) {}

const AccessTable& AccessTable::application() {
  static const AccessTable table(application_grants());
  return table;
}

std::optional<std::string> AccessTable::check(std::string_view key, std::string_view window, Origin origin) const {
  if (origin == Origin::Local) {
    for (const Grant& grant : grants_) {
      const bool covers = grant.key == key || (grant.key == "*" && !is_plugin_key(key));
      if (covers && std::find(grant.windows.begin(), grant.windows.end(), window) != grant.windows.end()) {
        return std::nullopt;
      }
    }
  }
  return not_allowed_text(key);
}

std::set<std::string> AccessTable::plugin_keys() const {
  std::set<std::string> keys;
  for (const Grant& grant : grants_) {
    if (is_plugin_key(grant.key)) keys.insert(grant.key);
  }
  return keys;
}

}  // namespace quorvel::context
