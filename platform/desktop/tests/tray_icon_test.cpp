// The tray icon as a tray host sees it over D-Bus: registration with the StatusNotifierWatcher,
// the exported menu, clicks, title, image and status; and a desktop without any tray host.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <spdlog/sinks/base_sink.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "core/json_value.h"
#include "core/log.h"
#include "gui_harness.h"
#include "testing/command.h"
#include "testing/daemon_process.h"
#include "testing/prerequisites.h"

namespace quorvel::desktop::testing {
namespace {

using nlohmann::json;
using platform::testing::run_command;

const std::string kPython = "/usr/bin/python3";
const std::string kWatcher = std::string(QUORVEL_TEST_SOURCE_DIR) + "/fake_status_notifier_watcher.py";
const std::string kProbe = std::string(QUORVEL_TEST_SOURCE_DIR) + "/tray_probe.py";

std::string write_png(const std::string& folder, const std::string& name, guint32 rgba) {
  std::string path = folder + "/" + name + ".png";
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
  gdk_pixbuf_fill(image, rgba);
  gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
  return path;
}

Menu sample_menu() {
  MenuEntry settings = MenuEntry::item("settings", "Settings");
  settings.accelerator = "Cmd+,";
  return {
      MenuEntry::item("version", "Quorvel v1", false),
      MenuEntry::separator(),
      MenuEntry::submenu("model_submenu", "Model A",
                         {MenuEntry::check("model_select:a", "Model A", true),
                          MenuEntry::check("model_select:b", "Model B", false)}),
      MenuEntry::item("unload_model", "Unload Model", false),
      MenuEntry::separator(),
      settings,
      MenuEntry::item("quit", "Quit"),
  };
}

// The layout without dbusmenu's own numbers, for comparison.
json without_ids(json node) {
  node.erase("_id");
  for (auto& child : node["children"]) child = without_ids(child);
  return node;
}

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE(platform::testing::missing_tools({kPython}));
    QUORVEL_REQUIRE(harness.start());
    idle = write_png(harness.data_dir(), "tray_idle", 0xffffffff);
    recording = write_png(harness.data_dir(), "tray_recording", 0xff0000ff);
    broken = harness.data_dir() + "/broken.png";
    std::ofstream(broken) << "not a picture";
  }

  TrayOptions options() {
    return {"quorvel", idle, "Quorvel v1", [this](const std::string& id) { clicks.push(id); }};
  }

  std::string probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kPython, kProbe};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_command(argv);
    EXPECT_TRUE(result.ok()) << result.err;
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
  }

  GuiHarness harness;
  Inbox<std::string> clicks;
  std::string idle;
  std::string recording;
  std::string broken;
};

TEST_F(TrayIconTest, ItemRegistersAndTheHostSeesItsMenuTitleImageAndStatus) {
  platform::testing::DaemonProcess watcher;
  auto ready = watcher.start({kPython, kWatcher, "{fd}"}, std::chrono::seconds(30));
  ASSERT_EQ(ready, "ready") << watcher.error();
  harness.run([&] {
    auto created = harness.desktop().create_tray_icon(options());
    ASSERT_TRUE(created) << created.error();
    auto tray = created.value();
    auto registered = watcher.read_line(std::chrono::seconds(30));
    ASSERT_TRUE(registered) << watcher.error();
    std::istringstream words(*registered);
    std::string word, dest, path;
    words >> word >> dest >> path;
    ASSERT_EQ(word, "registered");

    ASSERT_TRUE(tray->set_menu(sample_menu()));
    json layout = without_ids(json::parse(probe({"layout", dest, path})));
    ASSERT_EQ(layout["children"].size(), 7u) << layout.dump(2);
    EXPECT_EQ(layout["children"][0]["label"], "Quorvel v1");
    EXPECT_EQ(layout["children"][0]["enabled"], false);
    EXPECT_EQ(layout["children"][1]["type"], "separator");
    const json& models = layout["children"][2];
    EXPECT_EQ(models["label"], "Model A");
    EXPECT_EQ(models["children-display"], "submenu");
    ASSERT_EQ(models["children"].size(), 2u) << models.dump(2);
    EXPECT_EQ(models["children"][0]["toggle-type"], "checkmark");
    EXPECT_EQ(models["children"][0]["toggle-state"], 1);
    EXPECT_EQ(models["children"][1]["label"], "Model B");
    EXPECT_EQ(models["children"][1]["toggle-state"], 0);
    EXPECT_EQ(layout["children"][3]["label"], "Unload Model");
    EXPECT_EQ(layout["children"][3]["enabled"], false);
    EXPECT_EQ(layout["children"][4]["type"], "separator");
    EXPECT_EQ(layout["children"][5]["label"], "Settings");
    EXPECT_EQ(layout["children"][5]["shortcut"], json::array({json::array({"Control", "comma"})}));
    EXPECT_FALSE(layout["children"][5].contains("enabled")) << "an enabled entry is exported as disabled";
    EXPECT_EQ(layout["children"][6]["label"], "Quit");

    probe({"click", dest, path, "Settings"});
    EXPECT_EQ(clicks.next(), "settings");
    probe({"click", dest, path, "Model B"});
    EXPECT_EQ(clicks.next(), "model_select:b");
    EXPECT_EQ(tray->entry_text("unload_model").value(), "Unload Model");
    EXPECT_EQ(tray->entry_text("nope").error(), "the tray menu has no entry `nope`");

    EXPECT_EQ(probe({"property", dest, path, "Title"}), "Quorvel v1");
    ASSERT_TRUE(tray->set_tooltip("Quorvel v1 — warning"));
    EXPECT_EQ(probe({"property", dest, path, "Title"}), "Quorvel v1 — warning");

    EXPECT_EQ(probe({"property", dest, path, "IconName"}), "tray_idle");
    EXPECT_EQ(probe({"property", dest, path, "IconThemePath"}), harness.data_dir());
    ASSERT_TRUE(tray->set_icon(recording));
    EXPECT_EQ(probe({"property", dest, path, "IconName"}), "tray_recording");
    EXPECT_FALSE(tray->set_icon(broken));
    EXPECT_EQ(probe({"property", dest, path, "IconName"}), "tray_recording") << "a broken image replaced the icon";

    EXPECT_EQ(probe({"property", dest, path, "Status"}), "Active");
    ASSERT_TRUE(tray->set_visible(false));
    EXPECT_EQ(probe({"property", dest, path, "Status"}), "Passive");
    ASSERT_TRUE(tray->set_visible(true));
    EXPECT_EQ(probe({"property", dest, path, "Status"}), "Active");
  });
}

// Log records of one target, as they come.
class TargetRecords final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit TargetRecords(std::string target) : target_(std::move(target)) {}
  Inbox<std::string> records;

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    if (std::string_view(message.logger_name.data(), message.logger_name.size()) == target_) {
      records.push(std::string(message.payload.data(), message.payload.size()));
    }
  }
  void flush_() override {}

 private:
  std::string target_;
};

int status_icons() {
  int count = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* window = toplevels; window; window = window->next) {
    if (std::string_view(G_OBJECT_TYPE_NAME(window->data)) == "GtkTrayIcon") ++count;
  }
  g_list_free(toplevels);
  return count;
}

TEST_F(TrayIconTest, WithoutATrayHostTheIconIsUnseenUntilAHostStarts) {
  auto records = std::make_shared<TargetRecords>("quorvel_lib::tray");
  core::log::ScopedSink attached(records);
  platform::testing::DaemonProcess watcher;
  harness.run([&] {
    auto created = harness.desktop().create_tray_icon(options());
    ASSERT_TRUE(created) << created.error();
    auto tray = created.value();
    EXPECT_TRUE(tray->set_menu(sample_menu()));
    EXPECT_TRUE(tray->set_tooltip("Quorvel v1"));
    EXPECT_TRUE(tray->set_visible(false));
    EXPECT_TRUE(tray->set_visible(true));
    EXPECT_TRUE(tray->set_icon(recording));
    EXPECT_EQ(tray->entry_text("settings").value(), "Settings");

    // Where the library would put up a status icon of its own instead.
    EXPECT_EQ(records->records.next(), "No tray host is running; the tray icon appears once one starts");
    int icons = -1;
    harness.on_main([&] { icons = status_icons(); });
    EXPECT_EQ(icons, 0);

    ASSERT_EQ(watcher.start({kPython, kWatcher, "{fd}"}, std::chrono::seconds(30)), "ready") << watcher.error();
    const auto registered = watcher.read_line(std::chrono::seconds(30));
    ASSERT_TRUE(registered) << watcher.error();
    EXPECT_EQ(registered->rfind("registered ", 0), 0u) << *registered;
  });
}

TEST_F(TrayIconTest, ImagesThatCannotBeDecodedAreErrors) {
  harness.run([&] {
    for (const std::string& bad : {broken, harness.data_dir() + "/missing.png"}) {
      SCOPED_TRACE(bad);
      TrayOptions with_bad = options();
      with_bad.icon = bad;
      auto created = harness.desktop().create_tray_icon(with_bad);
      EXPECT_FALSE(created);
      EXPECT_FALSE(created.error().empty());
    }
    auto tray = harness.desktop().create_tray_icon(options()).value();
    auto status = tray->set_icon(broken);
    EXPECT_FALSE(status);
    EXPECT_NE(status.error().find("broken.png"), std::string::npos) << status.error();
  });
}

}  // namespace
}  // namespace quorvel::desktop::testing
