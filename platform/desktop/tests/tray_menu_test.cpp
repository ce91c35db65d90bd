#include "desktop/tray_menu.h"

#include <gtest/gtest.h>

namespace quorvel::desktop {
namespace {

TEST(TrayMenu, AcceleratorTextsBecomeToolkitAccelerators) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Cmd+,", "<Primary>comma"},
      {"Cmd+Q", "<Primary>q"},
      {"CmdOrCtrl+Shift+S", "<Primary><Shift>s"},
      {"ctrl+alt+F12", "<Primary><Alt>F12"},
      {"Cmd++", "<Primary>plus"},
      {"Q", "q"},
      {"", std::nullopt},
      {"Cmd+", std::nullopt},
      {"Hyper+Q", std::nullopt},
      {"Cmd+F25", std::nullopt},
      {"Cmd+Ü", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(toolkit_accelerator(text), expected) << text;
}

TEST(TrayMenu, EntriesAreFoundAtAnyDepth) {
  Menu menu{MenuEntry::item("version", "Quorvel", false), MenuEntry::separator(),
            MenuEntry::submenu("model_submenu", "Model", {MenuEntry::check("model_select:a", "A", true)})};
  ASSERT_NE(find_menu_entry(menu, "model_select:a"), nullptr);
  EXPECT_TRUE(find_menu_entry(menu, "model_select:a")->checked);
  EXPECT_EQ(find_menu_entry(menu, "version")->enabled, false);
  EXPECT_EQ(find_menu_entry(menu, ""), nullptr);
  EXPECT_EQ(find_menu_entry(menu, "quit"), nullptr);
}

}  // namespace
}  // namespace quorvel::desktop
