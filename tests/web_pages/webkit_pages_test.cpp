// Each page of the web application in a real WebKitGTK webview against the real core: it loads
// without uncaught errors, gets the settings record through the page transport and is drawn.
// The screenshots (webkit-<label>.png) are kept for a person to look at.

#include <gtest/gtest.h>

#include <iostream>

#include "settings/settings_store.h"
#include "testing/prerequisites.h"
#include "webkit_page_shots.h"

namespace quorvel::web_pages {
namespace {

// The light theme's accent, in which the overlay draws its level bars and its ready dot. At rest
// the nine bars and the dot cover about 100 of its pixels, raised by a loud level about 280.
constexpr const char* kAccent = "#e0619c";
constexpr int kRaisedBarPixels = 190;

// The page's report and its screenshot, with the screenshot's path printed for a person.
void expect_shown(WebkitPageShots& shots, const PageShot& page) {
  SCOPED_TRACE(page.name.empty() ? page.label : page.name);
  ShotReport report = shots.shoot(page);
  ASSERT_TRUE(report.page.is_object());
  EXPECT_EQ(report.page["errors"], core::json::Json::array());
  EXPECT_EQ(report.page["settings_keys"], 82);
  EXPECT_GE(report.colours, page.drawn_colours);
  EXPECT_GE(report.shown_pixels, page.shown_pixels) << "pixels of " << page.shown_colour;
  if (!page.ready_text.empty()) {
    EXPECT_EQ(report.page["ready_text"], page.ready_text);
  }
  std::cout << "screenshot: " << report.image.string() << " (" << report.colours << " colours, "
            << report.shown_pixels << " of the shown colour)\n";
}

TEST(WebkitPagesTest, EveryPageLoadsTalksToTheCoreAndIsDrawn) {
  WebkitPageShots shots;
  QUORVEL_REQUIRE(shots.start());
  // A drawn page has at least `drawn_colours` colours; an empty one has one.
  // The overlay as a dictation shows it: its level bars raised by a loud voice while recording,
  // a notice's text.
  const core::json::Json levels = core::json::Json::array({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  const core::json::Json notice = {{"kind", "error"}, {"key", "orvana.notice.noLocalModel"}, {"detail", nullptr}};
  const PageShot first_start[] = {
      {.label = "main", .page = "/", .size = {980, 700}, .panel = false, .ready_selector = "#root > *",
       .drawn_colours = 16, .route = "", .events = {}, .name = "", .shown_colour = "", .shown_pixels = 0,
       .ready_text = ""},
      {.label = "recording_overlay", .page = "/src/overlay/index.html", .size = {256, 50}, .panel = true,
       .ready_selector = ".swave.ready .sbar", .drawn_colours = 8, .route = "",
       .events = {{"show-overlay", "recording"}, {"recording-ready", nullptr}, {"mic-level", levels}},
       .name = "recording_overlay-recording", .shown_colour = kAccent, .shown_pixels = kRaisedBarPixels, .ready_text = ""},
      {.label = "recording_overlay", .page = "/src/overlay/index.html", .size = {256, 50}, .panel = true,
       .ready_selector = ".scard .committed", .drawn_colours = 16, .route = "",
       .events = {{"show-overlay", "notice"}, {"orvana-notice", notice}}, .name = "recording_overlay-notice",
       .shown_colour = "", .shown_pixels = 0, .ready_text = "No local model yet. Download one to dictate offline."},
  };
  // The main window's sections once onboarding is done, each reached by its deep link and known by
  // content only it shows.
  const auto section = [](std::string route, std::string selector) {
    return PageShot{.label = "main", .page = "/", .size = {980, 700}, .panel = false, .ready_selector = std::move(selector),
                    .drawn_colours = 16, .route = route, .events = {}, .name = route, .shown_colour = "",
                    .shown_pixels = 0, .ready_text = ""};
  };
  const PageShot sections[] = {
      section("home", "[data-hold-hint]"),
      section("history", "[data-history-page]"),
      section("dictionary", "[data-dictionary-page]"),
      section("settings", "[data-settings-tab]"),
      section("models", "[data-models-page]"),
      section("account", "[data-account-page]"),
      section("debug", "[data-debug-page]"),
  };
  shots.run([&] {
    for (const PageShot& page : first_start) expect_shown(shots, page);
    settings::update_settings(shots.core().app(), [](settings::AppSettings& stored) {
      stored.onboarding_completed = true;
      stored.privacy_consent_version = 2;
      stored.debug_mode = true;
    });
    for (const PageShot& page : sections) expect_shown(shots, page);
  });
}

}  // namespace
}  // namespace quorvel::web_pages
