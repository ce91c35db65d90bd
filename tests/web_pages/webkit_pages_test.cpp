// Each page of the web application in a real WebKitGTK webview against the real core: it loads
// without uncaught errors, gets the settings record through the page transport and is drawn.
// The screenshots (webkit-<label>.png) are kept for a person to look at.

#include <gtest/gtest.h>

#include <iostream>

#include "testing/prerequisites.h"
#include "webkit_page_shots.h"

namespace quorvel::web_pages {
namespace {

struct PageCase {
  PageShot shot;
  // A drawn page has at least this many colours; an empty one has one.
  int min_colours;
};

TEST(WebkitPagesTest, EveryPageLoadsTalksToTheCoreAndIsDrawn) {
  WebkitPageShots shots;
  QUORVEL_REQUIRE(shots.start());
  const PageCase pages[] = {
      {{.label = "main", .page = "/", .size = {980, 700}, .panel = false, .ready_selector = "#root > *"}, 16},
      {{.label = "recording_overlay", .page = "/src/overlay/index.html", .size = {256, 50}, .panel = true,
        .ready_selector = "#root"},
       1},
  };
  shots.run([&] {
    for (const PageCase& page : pages) {
      SCOPED_TRACE(page.shot.label);
      ShotReport report = shots.shoot(page.shot);
      ASSERT_TRUE(report.page.is_object());
      EXPECT_EQ(report.page["errors"], core::json::Json::array());
      EXPECT_EQ(report.page["settings_keys"], 81);
      EXPECT_GE(report.colours, page.min_colours);
      std::cout << "screenshot: " << report.image.string() << " (" << report.colours << " colours)\n";
    }
  });
}

}  // namespace
}  // namespace quorvel::web_pages
