// Which window may call which command, and the path and address scopes of the plugins.
#include "context/access_table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "commands/command_catalogue.h"
#include "context/plugin_manifests.h"
#include "context/scope.h"
#include "support/temp_folder.h"

namespace quorvel::context {
namespace {

namespace fs = std::filesystem;

TEST(AccessTableTest, DecisionsPerWindowAndOrigin) {
  const AccessTable& table = AccessTable::application();
  const struct {
    std::string key;
    std::string window;
    Origin origin;
    bool allowed;
  } cases[] = {
      {"plugin:autostart|enable", "main", Origin::Local, true},
      {"plugin:autostart|enable", "recording_overlay", Origin::Local, false},
      {"plugin:updater|check", "main", Origin::Local, true},
      {"plugin:updater|check", "recording_overlay", Origin::Local, true},
      {"plugin:os|locale", "recording_overlay", Origin::Local, true},
      {"plugin:event|listen", "recording_overlay", Origin::Local, true},
      {"plugin:app|version", "main", Origin::Local, true},
      {"plugin:window|show", "main", Origin::Local, false},
      {"plugin:window|set_size", "recording_overlay", Origin::Local, false},
      {"plugin:clipboard-manager|read_text", "main", Origin::Local, false},
      {"plugin:opener|open_path", "main", Origin::Local, false},
      {"plugin:opener|open_url", "main", Origin::Local, true},
      {"plugin:os|platform", "main", Origin::Local, false},
      {"plugin:log|log", "main", Origin::Local, false},
      {"plugin:store|set", "main", Origin::Local, false},
      {"plugin:fs|read_file", "main", Origin::Local, false},
      {"plugin:updater|check", "main", Origin::Remote, false},
      {"plugin:updater|check", "settings", Origin::Local, false},
      {"get_app_settings", "recording_overlay", Origin::Local, true},
      {"cancel_operation", "recording_overlay", Origin::Local, true},
      {"change_external_script_path_setting", "recording_overlay", Origin::Local, false},
      {"get_app_settings", "main", Origin::Remote, false},
      {"plugin:updater|checks", "main", Origin::Local, false},
  };
  for (const auto& c : cases) {
    const auto refusal = table.check(c.key, c.window, c.origin);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.key << " from " << c.window;
    if (refusal) {
      EXPECT_EQ(*refusal, "Command " + c.key + " not allowed by ACL");
    }
  }
}

TEST(AccessTableTest, MainCallsEveryApplicationCommandAndTheOverlayOnlyItsTwo) {
  const AccessTable& table = AccessTable::application();
  int overlay_allowed = 0;
  for (const commands::CommandSpec& spec : commands::command_catalogue()) {
    EXPECT_FALSE(table.check(spec.name, "main", Origin::Local)) << spec.name;
    overlay_allowed += !table.check(spec.name, "recording_overlay", Origin::Local).has_value();
  }
  EXPECT_EQ(overlay_allowed, 2);
  // The shell's and plugins' commands that both windows' pages use, less the settings-store and
  // file-system plugins, which no page uses.
  EXPECT_EQ(table.plugin_keys().size(), 125u);
}

TEST(AccessTableTest, PermissionNamesUseHyphens) {
  EXPECT_EQ(allow_permission("is_enabled"), "allow-is-enabled");
  EXPECT_EQ(deny_permission("is_enabled"), "deny-is-enabled");
  EXPECT_EQ(allow_permission("check"), "allow-check");
}

TEST(ScopeTest, GlobStarsAndDoubleStars) {
  const struct {
    std::string pattern;
    std::string text;
    bool match;
  } cases[] = {
      {"/d/**/*", "/d/a", true},    {"/d/**/*", "/d/a/b/c", true}, {"/d/**/*", "/d", false},
      {"/d/**", "/d/", true},       {"/d/**", "/d/a/b", true},     {"/d/*", "/d/a", true},
      {"/d/*", "/d/a/b", false},    {"/d", "/d", true},            {"/d", "/dx", false},
      {"/d/*.wav", "/d/a.wav", true}, {"/d/*.wav", "/d/a.mp3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(ScopeTest, FileSystemScopeCoversTheDataAndResourceFoldersOnly) {
  test_support::TempFolder home;
  const fs::path data = home.path() / "data";
  const fs::path resources = home.path() / "resources";
  fs::create_directories(data / "recordings");
  fs::create_directories(resources / "models");
  std::ofstream(data / "history.db") << "x";
  std::ofstream(home.path() / "secret") << "x";
  fs::create_symlink(home.path() / "secret", data / "link-out");
  const PathScope scope = file_system_scope(resources, data);
  const struct {
    fs::path path;
    bool allowed;
  } cases[] = {
      {data / "history.db", true},
      {data, true},
      {data / "recordings" / "a.wav", true},
      {resources, true},
      {resources / "models" / "silero_vad_v4.onnx", true},
      {home.path() / "secret", false},
      {data / ".." / "secret", false},
      {data / "link-out", false},  // a link that leads out of the folder
      {"data/history.db", false},  // relative
      {home.path() / "database", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
  const char* home_dir = std::getenv("HOME");
  if (home_dir) {
    EXPECT_FALSE(scope.allows(fs::path(home_dir) / ".ssh" / "id_rsa"));
  }
}

TEST(ScopeTest, LocalFilesAreRecordingsOnlyAndTheOpenerTakesWebAndMailAddresses) {
  test_support::TempFolder home;
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "recordings");
  const PathScope recordings = local_file_protocol_scope(data);
  EXPECT_TRUE(recordings.allows(data / "recordings" / "quorvel-1.wav"));
  EXPECT_FALSE(recordings.allows(data / "history.db"));
  EXPECT_FALSE(recordings.allows(data / "recordings" / "sub" / "x.wav"));
  const UrlScope opener = opener_scope();
  for (const char* address : {"https://quorvel.app/pricing", "http://localhost:8080/x", "mailto:help@quorvel.app", "tel:+4912"}) {
    EXPECT_TRUE(opener.allows(address)) << address;
  }
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x", "httpx://host"}) {
    EXPECT_FALSE(opener.allows(address)) << address;
  }
}

}  // namespace
}  // namespace quorvel::context
