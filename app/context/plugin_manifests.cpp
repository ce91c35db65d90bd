#include "context/plugin_manifests.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

namespace quorvel::context {

namespace {

using Names = std::initializer_list<std::string_view>;

std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

void add_permission(PluginManifest& manifest, Permission permission) {
  std::string identifier = permission.identifier;
  manifest.permissions.emplace(std::move(identifier), std::move(permission));
}

// An "allow-" and a "deny-" permission for every command; the default set allows `defaults`.
PluginManifest command_manifest(std::string key, Names commands, Names defaults) {
  PluginManifest manifest{std::move(key), PermissionSet{"default", "", {}}, {}, {}};
  for (std::string_view command : commands) {
    add_permission(manifest, {allow_permission(command), {std::string(command)}, {}, {}, {}});
    add_permission(manifest, {deny_permission(command), {}, {std::string(command)}, {}, {}});
  }
  for (std::string_view command : defaults) manifest.default_set->permissions.push_back(allow_permission(command));
  return manifest;
}

std::vector<ScopeEntry> paths(Names patterns) {
  std::vector<ScopeEntry> out;
  for (std::string_view pattern : patterns) out.push_back({"path", std::string(pattern)});
  return out;
}

const Names kFsRead = {"exists", "fstat", "lstat", "open", "read", "read_dir", "read_file", "read_text_file",
                           "read_text_file_lines", "read_text_file_lines_next", "seek", "stat", "unwatch", "watch"};
const Names kFsWrite = {"copy_file", "create", "ftruncate", "mkdir", "remove", "rename", "truncate", "write",
                            "write_file", "write_text_file"};
const Names kAppFolders = {"APPCONFIG", "APPDATA", "APPLOCALDATA", "APPCACHE", "APPLOG"};
const Names kFolders = {"APPCONFIG", "APPDATA", "APPLOCALDATA", "APPCACHE", "APPLOG", "app",      "AUDIO",
                            "CACHE",     "CONFIG",  "DATA",         "LOCALDATA", "DESKTOP", "DOCUMENT", "DOWNLOAD",
                            "EXE",       "FONT",    "HOME",         "LOG",      "PICTURE", "PUBLIC",   "RESOURCE",
                            "RUNTIME",   "TEMP",    "TEMPLATE",     "VIDEO"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The folder's placeholders: "app" stands for the five application folders.
std::vector<std::string> placeholders(std::string_view folder) {
  if (folder == "app") {
    std::vector<std::string> out;
    for (std::string_view app_folder : kAppFolders) out.push_back("$" + std::string(app_folder));
    return out;
  }
  return {"$" + std::string(folder)};
}

PluginManifest file_system_manifest() {
  std::vector<std::string_view> commands(kFsRead);
  commands.insert(commands.end(), kFsWrite.begin(), kFsWrite.end());
  std::sort(commands.begin(), commands.end());
  PluginManifest manifest{"fs", PermissionSet{"default", "",
                                              {"create-app-specific-dirs", "read-app-specific-dirs-recursive",
                                               "deny-default"}},
                          {}, {}};
  for (std::string_view command : commands) {
    add_permission(manifest, {allow_permission(command), {std::string(command)}, {}, {}, {}});
    add_permission(manifest, {deny_permission(command), {}, {std::string(command)}, {}, {}});
  }
  const auto group = [&](std::string identifier, Names names) {
    add_permission(manifest, {std::move(identifier), std::vector<std::string>(names.begin(), names.end()), {}, {}, {}});
  };
  group("read-all", kFsRead);
  group("read-files", {"fstat", "lstat", "open", "read", "read_file", "read_text_file", "read_text_file_lines",
                       "read_text_file_lines_next", "seek", "stat"});
  group("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists", "watch", "unwatch"});
  group("read-meta", {"exists", "fstat", "lstat", "stat"});
  group("write-all", kFsWrite);
  group("write-files", {"copy_file", "create", "ftruncate", "remove", "rename", "truncate", "write", "write_file",
                        "write_text_file"});
  add_permission(manifest, {"create-app-specific-dirs", {"mkdir"}, {}, {}, {}});
  add_permission(manifest, {"read-app-specific-dirs-recursive", {"read_dir", "exists", "stat"}, {}, {}, {}});
  add_permission(manifest, {"deny-webview-data-linux", {}, {}, {}, paths({"$APPLOCALDATA/**"})});
  add_permission(manifest, {"deny-webview-data-windows", {}, {}, {}, paths({"$APPLOCALDATA/EBWebView/**"})});
  manifest.sets.emplace("deny-default",
                        PermissionSet{"deny-default", "", {"deny-webview-data-linux", "deny-webview-data-windows"}});

  for (std::string_view folder : kFolders) {
    const std::string name = lower(folder);
    std::vector<ScopeEntry> direct, index, recursive;
    for (const std::string& root : placeholders(folder)) {
      direct.push_back({"path", root});
      direct.push_back({"path", root + "/*"});
      index.push_back({"path", root});
      recursive.push_back({"path", root});
      recursive.push_back({"path", root + "/**"});
    }
    add_permission(manifest, {"scope-" + name, {}, {}, std::move(direct), {}});
    add_permission(manifest, {"scope-" + name + "-index", {}, {}, std::move(index), {}});
    add_permission(manifest, {"scope-" + name + "-recursive", {}, {}, std::move(recursive), {}});
    const struct {
      const char* ending;
      const char* group;
      const char* scope;
    } joins[] = {{"-read", "read-all", ""},           {"-read-recursive", "read-all", "-recursive"},
                 {"-write", "write-all", ""},         {"-write-recursive", "write-all", "-recursive"},
                 {"-meta", "read-meta", "-index"},    {"-meta-recursive", "read-meta", "-recursive"}};
    for (const auto& join : joins) {
      const std::string identifier = "allow-" + name + join.ending;
      manifest.sets.emplace(identifier, PermissionSet{identifier, "", {join.group, "scope-" + name + join.scope}});
    }
  }
  return manifest;
}

PluginManifest opener_manifest() {
  PluginManifest manifest = command_manifest("opener", {"open_path", "open_url", "reveal_item_in_dir"},
                                             {"open_url", "reveal_item_in_dir"});
  std::vector<ScopeEntry> urls;
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) urls.push_back({"url", std::string(pattern)});
  add_permission(manifest, {"allow-default-urls", {}, {}, std::move(urls), {}});
  manifest.default_set->permissions.push_back("allow-default-urls");
  return manifest;
}

std::vector<PluginManifest> build_manifests() {
  const Names kWindowQueries = {
      "activity_name",  "available_monitors", "current_monitor",  "cursor_position", "get_all_windows",
      "inner_position", "inner_size",         "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated",   "is_enabled",         "is_focused",       "is_fullscreen",   "is_maximizable",
      "is_maximized",   "is_minimizable",     "is_minimized",     "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position", "outer_size",       "primary_monitor", "scale_factor",
      "scene_identifier", "theme",            "title"};
  std::vector<std::string_view> window(kWindowQueries);
  for (std::string_view command :
       {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
        "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
        "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
        "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
        "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "toggle_maximize", "unmaximize", "unminimize"}) {
    window.push_back(command);
  }
  PluginManifest core_window = command_manifest("core:window", {}, kWindowQueries);
  for (std::string_view command : window) {
    add_permission(core_window, {allow_permission(command), {std::string(command)}, {}, {}, {}});
    add_permission(core_window, {deny_permission(command), {}, {std::string(command)}, {}, {}});
  }

  const Names kWebviewQueries = {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
  PluginManifest core_webview = command_manifest(
      "core:webview",
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
       "webview_hide", "webview_position", "webview_show", "webview_size"},
      kWebviewQueries);

  const Names kAppDefaults = {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
                                  "remove_listener", "supports_multiple_windows"};
  const Names kMenu = {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                           "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                           "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                           "set_checked", "set_enabled", "set_icon", "set_text", "text"};
  const Names kPath = {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                           "resolve_directory"};
  const Names kTray = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                           "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                           "set_title", "set_tooltip", "set_visible"};
  const Names kImage = {"from_bytes", "from_path", "new", "rgba", "size"};
  const Names kEvent = {"emit", "emit_to", "listen", "unlisten"};
  const Names kPermissions = {
      "check_accessibility_permission",      "check_camera_permission",          "check_full_disk_access_permission",
      "check_input_monitoring_permission",   "check_microphone_permission",      "check_screen_recording_permission",
      "request_accessibility_permission",    "request_camera_permission",        "request_full_disk_access_permission",
      "request_input_monitoring_permission", "request_microphone_permission",    "request_screen_recording_permission"};
  const Names kStore = {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
                            "reset", "save", "set", "values"};
  const Names kUpdater = {"check", "download", "download_and_install", "install"};
  const Names kDialog = {"ask", "confirm", "message", "open", "save"};

  PluginManifest core{"core", PermissionSet{"default", "", {}}, {}, {}};
  for (std::string_view part : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
    core.default_set->permissions.push_back("core:" + std::string(part) + ":default");
  }

  std::vector<PluginManifest> manifests;
  manifests.push_back(command_manifest("autostart", {"disable", "enable", "is_enabled"}, {"enable", "disable", "is_enabled"}));
  manifests.push_back(command_manifest(
      "clipboard-manager", {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"}, {}));
  manifests.push_back(std::move(core));
  manifests.push_back(command_manifest(
      "core:app",
      {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
       "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
       "shell_version", "supports_multiple_windows", "version"},
      kAppDefaults));
  manifests.push_back(command_manifest("core:event", kEvent, kEvent));
  manifests.push_back(command_manifest("core:image", kImage, kImage));
  manifests.push_back(command_manifest("core:menu", kMenu, kMenu));
  manifests.push_back(command_manifest("core:path", kPath, kPath));
  manifests.push_back(command_manifest("core:resources", {"close"}, {"close"}));
  manifests.push_back(command_manifest("core:tray", kTray, kTray));
  manifests.push_back(std::move(core_webview));
  manifests.push_back(std::move(core_window));
  manifests.push_back(command_manifest("dialog", kDialog, kDialog));
  manifests.push_back(file_system_manifest());
  manifests.push_back(command_manifest("global-shortcut",
                                       {"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}));
  manifests.push_back(command_manifest("log", {"log"}, {"log"}));
  manifests.push_back(command_manifest("macos-permissions", kPermissions, kPermissions));
  manifests.push_back(opener_manifest());
  manifests.push_back(command_manifest(
      "os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
      {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}));
  manifests.push_back(command_manifest("process", {"exit", "restart"}, {"exit", "restart"}));
  manifests.push_back(command_manifest("store", kStore, kStore));
  manifests.push_back(command_manifest("updater", kUpdater, kUpdater));
  std::sort(manifests.begin(), manifests.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return manifests;
}

}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_permission(std::string_view command) { return "deny-" + hyphenated(command); }

const std::vector<PluginManifest>& plugin_manifests() {
  static const std::vector<PluginManifest> manifests = build_manifests();
  return manifests;
}

const PluginManifest& plugin_manifest(std::string_view key) {
  for (const PluginManifest& manifest : plugin_manifests()) {
    if (manifest.key == key) return manifest;
  }
  throw std::invalid_argument("no plugin manifest named " + std::string(key));
}

std::string command_plugin_name(std::string_view manifest_key) {
  constexpr std::string_view kCore = "core:";
  if (manifest_key.starts_with(kCore)) manifest_key.remove_prefix(kCore.size());
  return std::string(manifest_key);
}

}  // namespace quorvel::context
