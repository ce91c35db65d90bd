#include "ui/tray/tray_menu_builder.h"

#include <gtest/gtest.h>

#include "quorvel/version.h"

namespace quorvel::ui::tray {
namespace {

using desktop::MenuEntry;

// Entry ids in order, "-" for a separator.
std::vector<std::string> ids(const desktop::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& entry : menu) out.push_back(entry.kind == MenuEntry::Kind::Separator ? "-" : entry.id);
  return out;
}

const MenuEntry& entry(const TrayMenu& built, const std::string& id) {
  const MenuEntry* found = desktop::find_menu_entry(built.menu, id);
  if (!found) throw std::runtime_error("no entry " + id);
  return *found;
}

TraySnapshot idle_local() {
  TraySnapshot s;
  s.app_language = "en";
  s.selected_model = "small";
  s.models = {{"base", "Base"}, {"small", "Small"}};
  return s;
}

struct LayoutCase {
  const char* name;
  TraySnapshot snapshot;
  bool updater_disabled;
  std::vector<std::string> order;
};

TraySnapshot with(TraySnapshot s, auto change) {
  change(s);
  return s;
}

class TrayMenuLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TrayMenuLayout, HasTheEntryOrder) {
  EXPECT_EQ(ids(build_tray_menu(GetParam().snapshot, GetParam().updater_disabled).menu), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TrayMenuLayout,
    ::testing::Values(LayoutCase{"busy",
                                 with(idle_local(), [](auto& s) { s.busy = true; }),
                                 false,
                                 {"version", "-", "cancel", "-", "copy_last_transcript", "-", "settings",
                                  "check_updates", "-", "quit"}},
                      LayoutCase{"busy_cloud",
                                 with(idle_local(),
                                      [](auto& s) {
                                        s.busy = true;
                                        s.local_speech = false;
                                      }),
                                 false,
                                 {"version", "-", "cancel", "-", "copy_last_transcript", "-", "settings",
                                  "check_updates", "-", "quit"}},
                      LayoutCase{"local_idle",
                                 idle_local(),
                                 false,
                                 {"version", "-", "copy_last_transcript", "-", "model_submenu",
                                  "unload_model", "-", "settings", "check_updates", "-", "quit"}},
                      LayoutCase{"cloud_idle",
                                 with(idle_local(), [](auto& s) { s.local_speech = false; }),
                                 false,
                                 {"version", "-", "copy_last_transcript", "-", "settings", "check_updates",
                                  "-", "quit"}},
                      LayoutCase{"everything",
                                 with(idle_local(),
                                      [](auto& s) {
                                        s.shortcuts_blocked = true;
                                        s.update_version = "1.2.0";
                                      }),
                                 false,
                                 {"version", "-", "secure_input_warning", "-", "install_update", "-",
                                  "copy_last_transcript", "-", "model_submenu", "unload_model", "-",
                                  "settings", "check_updates", "-", "quit"}},
                      LayoutCase{"shortcut_clashes_on_top",
                                 with(idle_local(),
                                      [](auto& s) {
                                        s.local_speech = false;
                                        s.update_version = "1.2.0";
                                        s.shortcut_clashes = {{"Alt+Space", "held"}, {"Alt+Shift+Space", "held"}};
                                      }),
                                 false,
                                 {"version", "-", "shortcut_clash", "-", "shortcut_clash", "-", "install_update",
                                  "-", "copy_last_transcript", "-", "settings", "check_updates", "-", "quit"}},
                      LayoutCase{"updater_disabled_keeps_install",
                                 with(idle_local(),
                                      [](auto& s) {
                                        s.local_speech = false;
                                        s.update_version = "1.2.0";
                                      }),
                                 true,
                                 {"version", "-", "install_update", "-", "copy_last_transcript", "-",
                                  "settings", "-", "quit"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrayMenu, InstallUpdateLabelAndEnabledRule) {
  const auto idle = build_tray_menu(with(idle_local(), [](auto& s) { s.update_version = "1.2.0"; }), false);
  EXPECT_EQ(entry(idle, "install_update").text, "Restart to Update (v1.2.0)");
  EXPECT_TRUE(entry(idle, "install_update").enabled);

  const auto busy = build_tray_menu(with(idle_local(),
                                         [](auto& s) {
                                           s.update_version = "1.2.0";
                                           s.busy = true;
                                         }),
                                    false);
  EXPECT_FALSE(entry(busy, "install_update").enabled);

  const auto chinese = build_tray_menu(with(idle_local(),
                                            [](auto& s) {
                                              s.update_version = "1.2.0";
                                              s.app_language = "zh-CN";
                                            }),
                                       false);
  EXPECT_EQ(entry(chinese, "install_update").text, "重启并更新到 v1.2.0");
}

TEST(TrayMenu, FixedItemsTextsAcceleratorsAndTooltip) {
  const auto built = build_tray_menu(idle_local(), false);
  const std::string version = std::string("Quorvel v") + kVersion;
  EXPECT_EQ(entry(built, "version").text, version);
  EXPECT_FALSE(entry(built, "version").enabled);
  EXPECT_EQ(entry(built, "settings").accelerator, "Cmd+,");
  EXPECT_EQ(entry(built, "quit").accelerator, "Cmd+Q");
  EXPECT_EQ(entry(built, "copy_last_transcript").accelerator, std::nullopt);
  EXPECT_EQ(built.tooltip, version);

  const auto warned = build_tray_menu(with(idle_local(), [](auto& s) { s.shortcuts_blocked = true; }), false);
  EXPECT_EQ(warned.tooltip, version + " \u2014 \u26a0 Shortcuts blocked by Secure Input");
  EXPECT_TRUE(entry(warned, "secure_input_warning").enabled);

  const auto clashed = build_tray_menu(with(idle_local(),
                                            [](auto& s) {
                                              s.shortcut_clashes = {
                                                  {"Alt+Space", "Another application already holds the shortcut"}};
                                            }),
                                       false);
  EXPECT_EQ(entry(clashed, "shortcut_clash").text, "\u26a0 Shortcut Alt+Space could not be registered");
  EXPECT_TRUE(entry(clashed, "shortcut_clash").enabled);
  EXPECT_EQ(clashed.tooltip, version +
                                 " \u2014 \u26a0 Shortcut Alt+Space could not be registered: Another application "
                                 "already holds the shortcut");

  // One the desktop took without keys names its entry in the desktop's settings.
  const auto keyless = build_tray_menu(
      with(idle_local(), [](auto& s) { s.shortcut_clashes = {{"Ctrl+Alt+Space", "no keys", "quorvel_transcribe"}}; }),
      false);
  EXPECT_EQ(entry(keyless, "shortcut_clash").text,
            "\u26a0 quorvel_transcribe has no keys: bind them in System Settings \u2192 Shortcuts");
  EXPECT_EQ(keyless.tooltip,
            version + " \u2014 \u26a0 quorvel_transcribe has no keys: bind them in System Settings \u2192 Shortcuts");
}

TEST(TrayMenu, CheckUpdatesFollowsTheSetting) {
  EXPECT_TRUE(entry(build_tray_menu(idle_local(), false), "check_updates").enabled);
  const auto off =
      build_tray_menu(with(idle_local(), [](auto& s) { s.update_checks_enabled = false; }), false);
  EXPECT_FALSE(entry(off, "check_updates").enabled);
}

TEST(TrayMenu, ModelSubmenu) {
  const auto built = build_tray_menu(idle_local(), false);
  const MenuEntry& submenu = entry(built, "model_submenu");
  EXPECT_EQ(submenu.kind, MenuEntry::Kind::Submenu);
  EXPECT_EQ(submenu.text, "Small");
  ASSERT_EQ(submenu.children.size(), 2u);
  EXPECT_EQ(submenu.children[0], MenuEntry::check("model_select:base", "Base", false));
  EXPECT_EQ(submenu.children[1], MenuEntry::check("model_select:small", "Small", true));
  EXPECT_FALSE(entry(built, "unload_model").enabled);
  EXPECT_TRUE(entry(build_tray_menu(with(idle_local(), [](auto& s) { s.model_loaded = true; }), false),
                    "unload_model")
                  .enabled);

  const auto not_downloaded =
      build_tray_menu(with(idle_local(), [](auto& s) { s.selected_model = "large"; }), false);
  EXPECT_EQ(entry(not_downloaded, "model_submenu").text, "Model");
  for (const auto& child : entry(not_downloaded, "model_submenu").children)
    EXPECT_FALSE(child.checked) << child.id;

  const auto none = build_tray_menu(with(idle_local(),
                                         [](auto& s) {
                                           s.models.clear();
                                           s.app_language = "zh";
                                         }),
                                    false);
  EXPECT_EQ(entry(none, "model_submenu").text, "模型");
  EXPECT_TRUE(entry(none, "model_submenu").children.empty());
}

TEST(SortModelsByName, ByteOrderShorterFirstStableForEqualNames) {
  std::vector<std::pair<std::string, std::string>> models{
      {"a", "b"}, {"b", "\xc3\xa9"}, {"c", "B"}, {"d", "ab"}, {"e", "a"}, {"f", "b"}, {"g", "a"}};
  sort_models_by_name(models);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"c", "B"}, {"e", "a"}, {"g", "a"}, {"d", "ab"}, {"a", "b"}, {"f", "b"}, {"b", "\xc3\xa9"}};
  EXPECT_EQ(models, expected);
}

}  // namespace
}  // namespace quorvel::ui::tray
