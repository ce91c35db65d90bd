// Each page of the web application in a real WebKitGTK webview against the real core: it loads
// without uncaught errors, gets the settings record through the page transport and is drawn.
// The screenshots (webkit-<label>.png) are kept for a person to look at.

#include <gtest/gtest.h>

#include <iostream>

#include "testing/prerequisites.h"
#include "webkit_page_shots.h"

namespace quorvel::web_pages {
namespace {


TEST(WebkitPagesTest, EveryPageLoadsTalksToTheCoreAndIsDrawn) {
  WebkitPageShots shots;
  QUORVEL_REQUIRE(shots.start());
  // A drawn page has at least `drawn_colours` colours; an empty one has one.
  const PageShot pages[] = {
      {.label = "main", .page = "/", .size = {980, 700}, .panel = false, .ready_selector = "#root > *",
       .drawn_colours = 16},
      {.label = "recording_overlay", .page = "/src/overlay/index.html", .size = {256, 50}, .panel = true,
       .ready_selector = "#root", .drawn_colours = 1},
  };
  shots.run([&] {
    for (const PageShot& page : pages) {
      SCOPED_TRACE(page.label);
      ShotReport report = shots.shoot(page);
      ASSERT_TRUE(report.page.is_object());
      EXPECT_EQ(report.page["errors"], core::json::Json::array());
      EXPECT_EQ(report.page["settings_keys"], 81);
      EXPECT_GE(report.colours, page.drawn_colours);
      std::cout << "screenshot: " << report.image.string() << " (" << report.colours << " colours)\n";
    }
  });
}

}  // namespace
}  // namespace quorvel::web_pages
