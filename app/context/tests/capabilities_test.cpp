// The plugin manifests and how the application's capabilities resolve through them.
#include "context/capabilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace quorvel::context {
namespace {

std::set<std::string> keys_for(const ResolvedCapabilities& resolved, const std::string& window) {
  std::set<std::string> keys;
  for (const auto& grant : resolved.grants) {
    if (std::find(grant.windows.begin(), grant.windows.end(), window) != grant.windows.end()) keys.insert(grant.key);
  }
  return keys;
}

TEST(PluginManifestsTest, TwentyTwoSortedKeysWithAllowAndDenyPerCommand) {
  const struct {
    const char* key;
    std::size_t permissions;
    std::size_t defaults;
  } cases[] = {
      {"autostart", 6, 3},        {"clipboard-manager", 12, 0}, {"core", 0, 9},         {"core:app", 30, 8},
      {"core:event", 8, 4},       {"core:image", 10, 5},        {"core:menu", 44, 22},  {"core:path", 16, 8},
      {"core:resources", 2, 1},   {"core:tray", 24, 12},        {"core:webview", 36, 4}, {"core:window", 156, 28},
      {"dialog", 10, 5},          {"fs", 0, 3},                 {"global-shortcut", 10, 0}, {"log", 2, 1},
      {"macos-permissions", 24, 12}, {"opener", 7, 3},          {"os", 16, 7},          {"process", 4, 2},
      {"store", 28, 14},          {"updater", 8, 4},
  };
  const auto& manifests = plugin_manifests();
  ASSERT_EQ(manifests.size(), std::size(cases));
  for (std::size_t i = 0; i < manifests.size(); ++i) {
    const PluginManifest& manifest = manifests[i];
    EXPECT_EQ(manifest.key, cases[i].key);
    ASSERT_TRUE(manifest.default_set.has_value()) << manifest.key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->permissions.size(), cases[i].defaults) << manifest.key;
    if (manifest.key != "fs") {
      EXPECT_EQ(manifest.permissions.size(), cases[i].permissions) << manifest.key;
    }
    for (const auto& [identifier, permission] : manifest.permissions) {
      EXPECT_EQ(identifier, permission.identifier);
      if (permission.commands_allowed.size() == 1 && identifier.starts_with("allow-")) {
        EXPECT_EQ(identifier, allow_permission(permission.commands_allowed.front()));
      }
      if (permission.commands_denied.size() == 1) {
        EXPECT_EQ(identifier, deny_permission(permission.commands_denied.front()));
      }
    }
    for (const std::string& member : manifest.default_set->permissions) {
      if (member.find(':') != std::string::npos) continue;
      EXPECT_TRUE(manifest.permissions.count(member) || manifest.sets.count(member)) << manifest.key << ": " << member;
    }
  }
  EXPECT_THROW(plugin_manifest("core:nothing"), std::invalid_argument);
  EXPECT_EQ(command_plugin_name("core:window"), "window");
  EXPECT_EQ(command_plugin_name("global-shortcut"), "global-shortcut");
}

TEST(PluginManifestsTest, FileSystemFolderScopesAndSets) {
  const PluginManifest& fs = plugin_manifest("fs");
  EXPECT_EQ(fs.sets.size(), 151u);
  EXPECT_EQ(fs.sets.at("allow-appdata-read").permissions, (std::vector<std::string>{"read-all", "scope-appdata"}));
  EXPECT_EQ(fs.sets.at("allow-home-write-recursive").permissions,
            (std::vector<std::string>{"write-all", "scope-home-recursive"}));
  EXPECT_EQ(fs.sets.at("deny-default").permissions,
            (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));
  EXPECT_EQ(fs.permissions.at("scope-appdata").scope_allow,
            (std::vector<ScopeEntry>{{"path", "$APPDATA"}, {"path", "$APPDATA/*"}}));
  EXPECT_EQ(fs.permissions.at("scope-resource-index").scope_allow, (std::vector<ScopeEntry>{{"path", "$RESOURCE"}}));
  EXPECT_EQ(fs.permissions.at("scope-app-recursive").scope_allow.size(), 10u);  // five folders, each and below
  EXPECT_EQ(fs.permissions.at("read-all").commands_allowed.size(), 14u);
  EXPECT_EQ(plugin_manifest("opener").permissions.at("allow-default-urls").scope_allow,
            (std::vector<ScopeEntry>{{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}}));
}

TEST(CapabilitiesTest, TheApplicationsGrantsPerWindow) {
  const ResolvedCapabilities resolved = resolve_capabilities(application_capabilities());
  const auto main = keys_for(resolved, "main");
  const auto overlay = keys_for(resolved, "recording_overlay");
  EXPECT_EQ(main.size(), 125u);
  EXPECT_EQ(overlay.size(), 122u);
  for (const char* key : {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled"}) {
    EXPECT_TRUE(main.count(key)) << key;
    EXPECT_FALSE(overlay.count(key)) << key;
  }
  for (const char* key : {"plugin:updater|check", "plugin:os|locale", "plugin:app|shell_version", "plugin:window|title",
                          "plugin:tray|set_icon", "plugin:global-shortcut|unregister_all", "plugin:opener|open_url"}) {
    EXPECT_TRUE(main.count(key) && overlay.count(key)) << key;
  }
  for (const char* key : {"plugin:window|show", "plugin:os|platform", "plugin:opener|open_path", "plugin:store|set",
                          "plugin:fs|read_file", "plugin:clipboard-manager|read_text", "plugin:log|log",
                          "plugin:global-shortcut|register_all"}) {
    EXPECT_FALSE(main.count(key) || overlay.count(key)) << key;
  }
  EXPECT_EQ(resolved.global_scope_allow.size(), 1u);
  EXPECT_EQ(resolved.global_scope_allow.at("opener").size(), 4u);
  EXPECT_TRUE(resolved.global_scope_deny.empty());
}

TEST(CapabilitiesTest, SetsExpandIntoCommandsAndScopes) {
  const ResolvedCapabilities resolved =
      resolve_capabilities({{"files", {"main"}, {"fs:allow-appdata-read", "fs:default"}}});
  const auto keys = keys_for(resolved, "main");
  EXPECT_TRUE(keys.count("plugin:fs|read_text_file"));
  EXPECT_TRUE(keys.count("plugin:fs|mkdir"));
  EXPECT_FALSE(keys.count("plugin:fs|write_file"));
  EXPECT_EQ(resolved.global_scope_allow.at("fs"), (std::vector<ScopeEntry>{{"path", "$APPDATA"}, {"path", "$APPDATA/*"}}));
  EXPECT_EQ(resolved.global_scope_deny.at("fs").size(), 2u);
}

TEST(CapabilitiesTest, UnknownReferencesAreRefused) {
  for (const char* ref : {"updater:allow-teleport", "nosuch:default", "updater", "fs:allow-nowhere-read"}) {
    EXPECT_THROW(resolve_capabilities({{"bad", {"main"}, {ref}}}), std::invalid_argument) << ref;
  }
}

}  // namespace
}  // namespace quorvel::context
