#pragma once

// The debug printing of the settings record for log lines:
//   AppSettings { settings_schema_version: 2, bindings: {"cancel": ShortcutBinding { id: "cancel", ... }}, ... }
// Enumeration members print in CamelCase (HoldOrToggle), optional values as None or Some(...).
// Provider API keys print as "[REDACTED]" (or "" when empty); install_id and the credentials or
// query of llm_custom_base_url are hidden as well.

#include <string>

#include "settings/app_settings.h"

namespace quorvel::settings {

// pretty: one field per line, indented by four spaces per level, each followed by a comma.
std::string debug_text(const AppSettings& settings, bool pretty = false);

// "https://user:pw@host/v1?token=x" -> "https://[REDACTED]@host/v1?[REDACTED]".
std::string redact_url_credentials(const std::string& url);

}  // namespace quorvel::settings
