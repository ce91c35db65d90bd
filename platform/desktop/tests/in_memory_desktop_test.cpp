#include "desktop/in_memory_desktop.h"

#include <gtest/gtest.h>

namespace quorvel::desktop {
namespace {

TEST(InMemoryDesktop, KeepsTheRealDesktopsRulesForLabelsAndRecordsWhatWasDone) {
  InMemoryDesktop desktop;
  WindowOptions options;
  options.label = "main";
  ASSERT_TRUE(desktop.create_window(options));
  EXPECT_EQ(desktop.create_window(options).error(), "a window labelled `main` already exists");
  EXPECT_EQ(desktop.window("nope").error(), "window `nope` not found");

  auto window = desktop.in_memory_window("main");
  EXPECT_FALSE(window->is_visible().value());
  window->fail("show", "cannot show");
  EXPECT_EQ(window->show().error(), "cannot show");
  EXPECT_FALSE(window->is_visible().value());
  window->fail("show", std::nullopt);
  EXPECT_TRUE(window->show());
  EXPECT_TRUE(window->is_visible().value());
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"is_visible", "show", "is_visible", "show", "is_visible"}));

  std::vector<std::string> seen;
  desktop.set_window_event_handler([&](Window& w, const WindowEvent& e) {
    seen.push_back(w.label() + (std::holds_alternative<CloseRequested>(e) ? ":close" : ":theme"));
  });
  EXPECT_TRUE(desktop.raise_window_event("main", CloseRequested{}));
  EXPECT_FALSE(desktop.raise_window_event("nope", CloseRequested{}));
  EXPECT_EQ(seen, std::vector<std::string>{"main:close"});
}

TEST(InMemoryDesktop, TrayKeepsItsImageWhenAnImageFailsAndRoutesClicks) {
  InMemoryDesktop desktop;
  std::vector<std::string> clicks;
  auto tray = desktop.create_tray_icon({"quorvel", "idle.png", "Quorvel", [&](const std::string& id) {
                                          clicks.push_back(id);
                                        }}).value();
  desktop.tray()->fail_image("recording.png", "Failed to open file");
  EXPECT_EQ(tray->set_icon("recording.png").error(), "Failed to open file");
  EXPECT_EQ(desktop.tray()->icon(), "idle.png");
  EXPECT_FALSE(tray->entry_text("quit"));
  ASSERT_TRUE(tray->set_menu({MenuEntry::item("quit", "Quit")}));
  EXPECT_EQ(tray->entry_text("quit").value(), "Quit");
  desktop.tray()->click("quit");
  EXPECT_EQ(clicks, std::vector<std::string>{"quit"});
}

}  // namespace
}  // namespace quorvel::desktop
