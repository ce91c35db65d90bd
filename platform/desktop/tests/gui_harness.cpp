#include "gui_harness.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <thread>

#include "testing/command.h"

namespace quorvel::desktop::testing {

std::optional<std::string> GuiHarness::start(const platform::testing::DisplayOptions& options,
                                             const std::function<bool()>& prepare) {
  if (gdk_display_get_default()) {
    return "the toolkit is bound to the display of an earlier test: run one test per process (as ctest does)";
  }
  if (auto failure = display_.start(options)) return failure;
  if (prepare && !prepare()) return "the display could not be prepared";
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-webview-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return "mkdtemp failed";
  data_dir_ = pattern;
  loop_ = std::make_shared<GLibMainLoop>();
  auto opened = GtkDesktop::open({.main_loop = loop_,
                                  .assets = [this](std::string_view path) -> std::optional<std::string> {
                                    auto found = assets.find(std::string(path));
                                    if (found == assets.end()) return std::nullopt;
                                    return found->second;
                                  },
                                  .events = &events,
                                  .local_files = local_files});
  if (!opened) return opened.error();
  desktop_ = opened.value();
  desktop_->set_window_event_handler([this](Window& w, const WindowEvent& e) {
    if (on_window_event) on_window_event(w, e);
    window_events.push({w.label(), e});
  });
  desktop_->set_page_message_handler([this](Window& w, const std::string& text, const std::string& origin) {
    if (on_page_message) on_page_message(w, text, origin);
    page_messages.push({w.label(), text});
  });
  return std::nullopt;
}

GuiHarness::~GuiHarness() {
  events.flush();
  desktop_.reset();
  if (!data_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
  }
}

void GuiHarness::run(const std::function<void()>& scenario) {
  std::thread worker([&] {
    scenario();
    loop_->quit();
  });
  loop_->run();
  worker.join();
}

void GuiHarness::on_main(const std::function<void()>& fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  ASSERT_TRUE(loop_->post([fn, done] {
    fn();
    done->set_value();
  }));
  finished.get();
}

void GuiHarness::sync_display() {
  on_main([] { gdk_display_sync(gdk_display_get_default()); });
}

std::optional<unsigned long> find_x_window(const std::string& name, bool only_visible) {
  std::vector<std::string> argv{"xdotool", "search"};
  if (only_visible) argv.push_back("--onlyvisible");
  argv.insert(argv.end(), {"--name", "^" + name + "$"});
  auto result = platform::testing::run_command(argv);
  if (!result.ok() || result.out.empty()) return std::nullopt;
  return std::stoul(result.out);
}

}  // namespace quorvel::desktop::testing
