#include "context/access_table.h"

#include <algorithm>

namespace quorvel::context {

namespace {

const std::vector<std::string> kBoth = {std::string(kMainWindow), std::string(kOverlayWindow)};
const std::vector<std::string> kMainOnly = {std::string(kMainWindow)};

void add_plugin(std::vector<AccessTable::Grant>& grants, std::string_view plugin, std::initializer_list<std::string_view> commands,
                const std::vector<std::string>& windows) {
  for (std::string_view command : commands) {
    grants.push_back({"plugin:" + std::string(plugin) + "|" + std::string(command), windows});
  }
}

std::vector<AccessTable::Grant> application_grants() {
  std::vector<AccessTable::Grant> grants;
  add_plugin(grants, "app",
             {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
              "version", "shell_version"},
             kBoth);
  add_plugin(grants, "autostart", {"disable", "enable", "is_enabled"}, kMainOnly);
  add_plugin(grants, "dialog", {"ask", "confirm", "message", "open", "save"}, kBoth);
  add_plugin(grants, "event", {"emit", "emit_to", "listen", "unlisten"}, kBoth);
  add_plugin(grants, "global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}, kBoth);
  add_plugin(grants, "image", {"from_bytes", "from_path", "new", "rgba", "size"}, kBoth);
  add_plugin(grants, "macos-permissions",
             {"check_accessibility_permission", "check_camera_permission", "check_full_disk_access_permission",
              "check_input_monitoring_permission", "check_microphone_permission", "check_screen_recording_permission",
              "request_accessibility_permission", "request_camera_permission", "request_full_disk_access_permission",
              "request_input_monitoring_permission", "request_microphone_permission",
              "request_screen_recording_permission"},
             kBoth);
  add_plugin(grants, "menu",
             {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
              "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"},
             kBoth);
  add_plugin(grants, "opener", {"open_url", "reveal_item_in_dir"}, kBoth);
  add_plugin(grants, "os", {"locale"}, kBoth);
  add_plugin(grants, "path",
             {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}, kBoth);
  add_plugin(grants, "process", {"exit", "restart"}, kBoth);
  add_plugin(grants, "resources", {"close"}, kBoth);
  add_plugin(grants, "tray",
             {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
             kBoth);
  add_plugin(grants, "updater", {"check", "download", "download_and_install", "install"}, kBoth);
  add_plugin(grants, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
             kBoth);
  add_plugin(grants, "window",
             {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
              "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
              "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
              "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
              "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
             kBoth);
  // The settings-store and file-system plugins are granted to no window: no page uses them, and
  // they would bypass the commands' checks on the settings and the data folder.
  // Application commands: every one from the main window (the "*" grant), only these from the overlay.
  grants.push_back({"*", kMainOnly});
  for (std::string_view command : {"get_app_settings", "cancel_operation"}) {
    grants.push_back({std::string(command), {std::string(kOverlayWindow)}});
  }
  return grants;
}

bool is_plugin_key(std::string_view key) { return key.rfind("plugin:", 0) == 0; }

std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

}  // namespace

std::string not_allowed_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

std::string allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_permission(std::string_view command) { return "deny-" + hyphenated(command); }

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
