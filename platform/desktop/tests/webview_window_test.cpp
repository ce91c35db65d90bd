// Windows with webviews on a private X display: creation hidden, show and hide as X sees them,
// close requests, themes, pages from the asset table over the application's scheme, events into
// pages and page messages back, and the web processes the windows share.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/command_registry.h"
#include "desktop/page_invoke.h"
#include "desktop/web_process_launch.h"
#include "fixture_pages.h"
#include "gui_harness.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "x_test_client.h"

namespace quorvel::desktop::testing {
namespace {

using nlohmann::json;
using platform::testing::run_command;

WindowOptions main_window_options(const GuiHarness& harness) {
  WindowOptions options;
  options.label = "main";
  options.page = "/";
  options.title = "Quorvel";
  options.inner_size = {980, 700};
  options.min_inner_size = LogicalSize{820, 600};
  options.data_dir = harness.data_dir() + "/main";
  return options;
}

// The next page message of `window`, parsed; skips the other windows' messages.
json next_page_json(GuiHarness& harness, const std::string& window) {
  while (auto message = harness.page_messages.next()) {
    if (message->window == window) return json::parse(message->text);
  }
  ADD_FAILURE() << "no page message from " << window;
  return nullptr;
}

// The WebKit processes of `kind` ("WebKitWebProces", "WebKitNetworkP": names as /proc cuts them)
// that run below this process.
std::set<int> webkit_processes(const std::string& kind) {
  std::map<int, int> parents;
  std::map<int, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) continue;
    names[std::stoi(name)] = text.substr(open + 1, close - open - 1);
    parents[std::stoi(name)] = std::atoi(text.c_str() + close + 4);
  }
  std::set<int> found;
  for (const auto& [pid, command] : names) {
    if (command.rfind(kind, 0) != 0) continue;
    for (int up = parents[pid]; up > 1; up = parents.count(up) ? parents[up] : 0) {
      if (up == ::getpid()) {
        found.insert(pid);
        break;
      }
    }
  }
  return found;
}

std::size_t new_processes(const std::set<int>& before, const std::set<int>& now) {
  std::size_t count = 0;
  for (int pid : now) count += before.count(pid) ? 0 : 1;
  return count;
}

class WebviewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.assets = fixture_assets();
    QUORVEL_REQUIRE(platform::testing::missing_tools({"xdotool", "xwininfo"}));
    QUORVEL_REQUIRE(harness.start());
  }
  GuiHarness harness;
};

TEST_F(WebviewWindowTest, MainWindowIsHiddenUntilShownAndHasItsInnerSize) {
  harness.run([&] {
    auto created = harness.desktop().create_window(main_window_options(harness));
    ASSERT_TRUE(created) << created.error();
    auto window = created.value();
    harness.sync_display();
    EXPECT_FALSE(find_x_window("Quorvel", true)) << "a hidden window is mapped";
    EXPECT_FALSE(window->is_visible().value());

    ASSERT_TRUE(window->show());
    harness.sync_display();
    auto id = find_x_window("Quorvel", true);
    ASSERT_TRUE(id) << "the shown window is not mapped";
    EXPECT_TRUE(window->is_visible().value());
    auto geometry = run_command({"xdotool", "getwindowgeometry", std::to_string(*id)});
    EXPECT_NE(geometry.out.find("Geometry: 980x700"), std::string::npos) << geometry.out;
    EXPECT_EQ(window->inner_size().value(), (PhysicalSize{980, 700}));
    EXPECT_EQ(window->scale_factor().value(), 1.0);
    auto hints = run_command({"xprop", "-id", std::to_string(*id), "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.out.find("minimum size: 820 by 600"), std::string::npos) << hints.out;

    ASSERT_TRUE(window->hide());
    harness.sync_display();
    EXPECT_FALSE(find_x_window("Quorvel", true));
    EXPECT_FALSE(window->is_visible().value());
  });
}

TEST_F(WebviewWindowTest, DeleteRequestKeepsTheWindowAndReachesTheHandler) {
  harness.on_window_event = [](Window& window, const WindowEvent& event) {
    if (std::holds_alternative<CloseRequested>(event)) window.hide();
  };
  harness.run([&] {
    auto window = harness.desktop().create_window(main_window_options(harness)).value();
    ASSERT_TRUE(window->show());
    harness.sync_display();
    auto id = find_x_window("Quorvel", true);
    ASSERT_TRUE(id);

    ASSERT_TRUE(send_wm_delete_window(*id));
    auto event = harness.window_events.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->window, "main");
    EXPECT_TRUE(std::holds_alternative<CloseRequested>(event->event));
    harness.sync_display();
    auto info = run_command({"xwininfo", "-id", std::to_string(*id)});
    ASSERT_TRUE(info.ok()) << "the window is gone: " << info.err;
    EXPECT_NE(info.out.find("IsUnMapped"), std::string::npos) << info.out;
    EXPECT_TRUE(harness.desktop().window("main"));
  });
}

TEST_F(WebviewWindowTest, WindowsAreFoundByLabelAndLabelsAreUnique) {
  harness.run([&] {
    ASSERT_TRUE(harness.desktop().create_window(main_window_options(harness)));
    auto again = harness.desktop().create_window(main_window_options(harness));
    EXPECT_FALSE(again);
    EXPECT_EQ(again.error(), "a window labelled `main` already exists");
    auto missing = harness.desktop().window("nope");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error(), "window `nope` not found");
    EXPECT_EQ(harness.desktop().window_labels(), std::vector<std::string>{"main"});
  });
}

TEST_F(WebviewWindowTest, ThemeSetOnAWindowAndTheDesktopsThemeAreReported) {
  harness.run([&] {
    auto window = harness.desktop().create_window(main_window_options(harness)).value();
    EXPECT_EQ(window->theme().value(), Theme::Light);

    ASSERT_TRUE(window->set_theme(Theme::Dark));
    EXPECT_EQ(window->theme().value(), Theme::Dark);
    auto event = harness.window_events.next();
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<ThemeChanged>(event->event));
    EXPECT_EQ(std::get<ThemeChanged>(event->event).theme, Theme::Dark);

    // Back to the desktop's theme, which then turns dark itself.
    ASSERT_TRUE(window->set_theme(std::nullopt));
    event = harness.window_events.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<ThemeChanged>(event->event).theme, Theme::Light);
    harness.on_main(
        [] { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr); });
    event = harness.window_events.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<ThemeChanged>(event->event).theme, Theme::Dark);
    EXPECT_EQ(window->theme().value(), Theme::Dark);
    EXPECT_EQ(harness.window_events.size(), 0u);
  });
}

TEST_F(WebviewWindowTest, PageFromTheSchemeGetsItsEventsAndTextsAndInvokesCommands) {
  auto app = core::AppHandle::create({.main_loop = harness.loop()});
  core::CommandRegistry commands;
  commands.add("echo", [](const core::Invocation& call) -> core::json::Json {
    return {{"word", call.required_arg("word").as_string()}, {"window", call.window}};
  });
  harness.on_page_message = [&](Window& window, const std::string& text, const std::string& origin) {
    EXPECT_EQ(origin, kAssetOrigin);
    if (text.find("\"invoke\"") == std::string::npos) return;
    auto target = harness.desktop().window(window.label()).value();
    route_page_invoke(commands, app, window.label(), text, [target](std::string reply) { target->post_to_page(reply); });
  };
  harness.run([&] {
    auto window = harness.desktop().create_window(main_window_options(harness)).value();
    // The module script ran: the page was served with a script type a module accepts.
    EXPECT_EQ(next_page_json(harness, "main"), json({{"ready", "/"}}));

    harness.events.emit("model-state-changed", core::json::Json{{"event_type", "loading_started"}});
    harness.events.emit_to("recording_overlay", "mic-level", core::json::Json::array({0.5}));
    harness.events.emit_to("main", "theme-changed", "dark");
    EXPECT_EQ(next_page_json(harness, "main"),
              json({{"event", "model-state-changed"}, {"payload", {{"event_type", "loading_started"}}}}));
    // The event for the overlay never reaches this page: the next one is the main window's.
    EXPECT_EQ(next_page_json(harness, "main"), json({{"event", "theme-changed"}, {"payload", "dark"}}));

    ASSERT_TRUE(window->post_to_page("plain \"text\"\n\u2028"));
    EXPECT_EQ(next_page_json(harness, "main"), json({{"posted", "plain \"text\"\n\u2028"}}));

    ASSERT_TRUE(window->post_to_page("invoke"));
    EXPECT_EQ(next_page_json(harness, "main")["cmd"], "echo");
    EXPECT_EQ(next_page_json(harness, "main"),
              json({{"received",
                     {{"kind", "reply"}, {"id", 7}, {"ok", true}, {"value", {{"word", "hi"}, {"window", "main"}}}}}}));
  });
  app.shutdown();
}

// The "NAME=value" entries of a process's starting environment named `name`.
std::vector<std::string> environment_entries(int pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> found;
  for (std::string entry; std::getline(file, entry, '\0');) {
    if (entry.rfind(name + "=", 0) == 0) found.push_back(entry);
  }
  return found;
}

// The main window and the overlay panel on the same data folder run in one web process and one
// network process, and each page still gets its own events and reaches the handler as its window.
// The web process starts with the JIT switched off (the pages' scripts run in the interpreter);
// every program started after the first load never sees the switch.
TEST_F(WebviewWindowTest, WindowsOnOneDataFolderShareTheirWebAndNetworkProcess) {
  ASSERT_EQ(std::getenv("JSC_useJIT"), nullptr) << "the test needs an environment without the switch";
  arm_web_process_jit_switch();
  harness.run([&] {
    const auto web_before = webkit_processes("WebKitWebProces");
    const auto network_before = webkit_processes("WebKitNetworkP");
    auto main = harness.desktop().create_window(main_window_options(harness));
    ASSERT_TRUE(main) << main.error();
    EXPECT_EQ(next_page_json(harness, "main"), json({{"ready", "/"}}));
    WindowOptions panel;
    panel.label = "recording_overlay";
    panel.page = "src/overlay/index.html";
    panel.title = "Recording";
    panel.inner_size = {256, 50};
    panel.panel = true;
    panel.data_dir = main_window_options(harness).data_dir;
    auto overlay = harness.desktop().create_window(panel);
    ASSERT_TRUE(overlay) << overlay.error();
    EXPECT_EQ(next_page_json(harness, "recording_overlay"), json({{"ready", "/src/overlay/index.html"}}));

    const auto web = webkit_processes("WebKitWebProces");
    const auto network = webkit_processes("WebKitNetworkP");
    EXPECT_EQ(new_processes(web_before, web), 1u);
    EXPECT_EQ(new_processes(network_before, network), 1u);
    for (int pid : web) {
      if (!web_before.count(pid)) {
        EXPECT_EQ(environment_entries(pid, "JSC_useJIT"), std::vector<std::string>{"JSC_useJIT=0"});
      }
    }

    harness.events.emit_to("main", "theme-changed", "dark");
    EXPECT_EQ(next_page_json(harness, "main"), json({{"event", "theme-changed"}, {"payload", "dark"}}));
    ASSERT_TRUE(main.value()->post_to_page("to main"));
    EXPECT_EQ(next_page_json(harness, "main"), json({{"posted", "to main"}}));
  });
  // What every program started from here on inherits.
  for (char** entry = environ; *entry; ++entry) EXPECT_NE(std::string(*entry).rfind("JSC_useJIT=", 0), 0u) << *entry;
}

TEST_F(WebviewWindowTest, NavigationToAnUnknownPathLoadsTheMainPage) {
  harness.run([&] {
    WindowOptions options = main_window_options(harness);
    options.page = "/settings/general";
    auto window = harness.desktop().create_window(options).value();
    EXPECT_EQ(next_page_json(harness, "main"), json({{"ready", "/settings/general"}}));
    ASSERT_TRUE(window->navigate("/index"));
    EXPECT_EQ(next_page_json(harness, "main"), json({{"ready", "/index"}}));
  });
}

}  // namespace
}  // namespace quorvel::desktop::testing
