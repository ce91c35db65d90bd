#pragma once

// Which commands each window's pages may call. Shell and plugin commands ("plugin:name|command")
// are allowed per window group as the capabilities resolve them (capabilities.h); application
// commands per window too: the main window may call every one, the recording overlay only what
// its page uses.
// Only the application's own pages (local origin) are granted anything.
//
//   AccessTable table = AccessTable::application();
//   table.check("plugin:autostart|enable", "recording_overlay", Origin::Local);
//     // -> "Command plugin:autostart|enable not allowed by ACL"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::context {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kOverlayWindow = "recording_overlay";

enum class Origin { Local, Remote };

// "Command {key} not allowed by ACL"
std::string not_allowed_text(std::string_view key);

class AccessTable {
 public:
  struct Grant {
    std::string key;                   // "plugin:updater|check", or an application command
    std::vector<std::string> windows;  // window labels
  };

  explicit AccessTable(std::vector<Grant> grants);
  static const AccessTable& application();

  // None when allowed; otherwise the refusal text.
  std::optional<std::string> check(std::string_view key, std::string_view window, Origin origin) const;
  // Every allowed plugin command key.
  std::set<std::string> plugin_keys() const;

 private:
  std::vector<Grant> grants_;
};

}  // namespace quorvel::context
