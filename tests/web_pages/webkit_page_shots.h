#pragma once

// The web application's pages in real WebKitGTK webviews on a private display, talking to the
// real core (PageCore over a fresh data folder), with one screenshot per page.
//
//   WebkitPageShots shots;
//   QUORVEL_REQUIRE(shots.start());
//   shots.run([&] {
//     ShotReport main = shots.shoot({.label = "main", .page = "/", .size = {980, 700}});
//   });
//
// A page is ready once the document has loaded, `ready_selector` matches, its fonts are in and
// two frames were drawn; the page then reports through its channel what it saw:
//   {"shot": label, "errors": [uncaught errors and rejections], "settings_keys": N, "ready_text": T}
// where N is the size of the record `get_app_settings` gave the page and T the text of the
// element `ready_selector` matched. The pages' questions are
// the desktop application's GTK dialogs.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.h"
#include "desktop/geometry.h"
#include "gui_harness.h"
#include "ipc/testing/page_core.h"

namespace quorvel::web_pages {

struct PageShot {
  std::string label;  // the window's label, which the access table knows it by
  std::string page;   // the page among the assets, such as "/" or "/src/overlay/index.html"
  desktop::LogicalSize size{980, 700};
  bool panel = false;
  std::string ready_selector = "body";
  // The screenshot is taken again until it has this many colours or a deadline passes: WebKit gives
  // no signal when its drawing reaches the X window.
  int drawn_colours = 1;
  // A main-window section to open once the page listens, sent as the app's deep links are: a
  // "navigate" event with "section" or "section:tab".
  std::string route;
  // Events the core sends the page, as during a dictation, until the page reports it is drawn.
  std::vector<std::pair<std::string, core::json::Json>> events{};
  // The screenshot's name, webkit-<name>.png; the label when empty.
  std::string name;
  // A colour ("#rrggbb") the drawn page must show on at least `shown_pixels` pixels of the
  // screenshot (the overlay's level bars), taken again until it does; none when empty.
  std::string shown_colour;
  int shown_pixels = 0;
  // The text the element `ready_selector` matched must have; not checked when empty.
  std::string ready_text;
};

struct ShotReport {
  std::filesystem::path image;  // <screenshot folder>/webkit-<name>.png
  core::json::Json page;        // what the page reported
  int colours = 0;              // distinct colours in the image
  int shown_pixels = 0;         // pixels of the image in the shot's `shown_colour`
};

class WebkitPageShots {
 public:
  WebkitPageShots();
  ~WebkitPageShots();

  // Display (its keys do not repeat), webviews with the embedded web application and the core
  // (with a transcription manager on `worker_program`, the quorvel executable, when given); the
  // reason when they cannot run.
  std::optional<std::string> start(std::optional<std::filesystem::path> worker_program = std::nullopt);
  // Runs `scenario` on its own thread while this thread runs the main loop.
  void run(const std::function<void()>& scenario);
  // From the scenario: shows the page in a window at the screen's corner (the label's window again,
  // loading the page anew, when it exists), waits for its report and takes the screenshot, then
  // hides the window.
  ShotReport shoot(const PageShot& shot);
  // From the scenario: shows the page as shoot() does and returns its report (null, a failure
  // added, when none comes); the window stays up.
  core::json::Json show(const PageShot& shot);
  // The middle of the first element of the window's page that matches `selector` and is drawn,
  // in root-window pixels, once there is one within `limit`; none (a failure added) otherwise.
  std::optional<desktop::PhysicalPosition> locate(const std::string& label, const std::string& selector,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The value that element holds now (a field's text); none when it has none, or (a failure
  // added) when nothing drawn matches.
  std::optional<std::string> value_of(const std::string& label, const std::string& selector);

  // QUORVEL_SCREENSHOTS, else a fresh folder under the temporary folder.
  const std::filesystem::path& folder() const { return folder_; }
  ipc::testing::PageCore& core() { return *core_; }
  desktop::testing::GuiHarness& gui() { return gui_; }

 private:
  desktop::Result<std::shared_ptr<desktop::Window>> show_page(const PageShot& shot);
  // The locator's reply for the first drawn element matching `selector` (its point in root-window
  // pixels), once there is one within `limit`; null (a failure added) otherwise.
  core::json::Json find_drawn(const std::string& label, const std::string& selector, std::chrono::milliseconds limit);

  desktop::testing::GuiHarness gui_;
  std::filesystem::path data_dir_;
  std::filesystem::path folder_;
  std::unique_ptr<ipc::testing::PageCore> core_;
};

}  // namespace quorvel::web_pages
