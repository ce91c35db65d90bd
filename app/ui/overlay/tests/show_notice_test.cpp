// Notices reach the overlay for their display time.

#include "ui/overlay/show_notice.h"

#include <gtest/gtest.h>

#include "ui/overlay/tests/overlay_fixture.h"

namespace quorvel::ui::overlay {
namespace {

using namespace std::chrono_literals;

class ShowNoticeTest : public testing::OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    create_overlay();
  }
};

TEST_F(ShowNoticeTest, NoticesReachTheOverlayWithTheirDetailOrNull) {
  const struct {
    const char* kind;
    const char* key;
    std::optional<std::string> detail;
    const char* payload;
  } cases[] = {
      {"copied", "orvana.notice.copied", "paste_failed",
       R"({"kind":"copied","key":"orvana.notice.copied","detail":"paste_failed"})"},
      {"info", "orvana.notice.limitReached", std::nullopt,
       R"({"kind":"info","key":"orvana.notice.limitReached","detail":null})"},
      {"error", "orvana.notice.insertFailed", "",
       R"({"kind":"error","key":"orvana.notice.insertFailed","detail":""})"},
  };
  for (const auto& c : cases) {
    show_notice(app, c.kind, c.key, c.detail);
    ASSERT_TRUE(loop->run_next());
    EXPECT_EQ(delivered().back(), std::string("orvana-notice ") + c.payload);
  }
}

TEST_F(ShowNoticeTest, TheNoticeStaysForThreeAndAHalfSeconds) {
  show_notice(app, "copied", "orvana.notice.copied", "auto_paste_off");
  ASSERT_TRUE(loop->run_next());
  EXPECT_EQ(delivered().front(), "show-overlay \"notice\"");
  clock->wait_for_waiters(1);
  clock->advance(3499ms);
  EXPECT_EQ(loop->queued(), 0u) << "still shown just before 3.5 s";
  clock->advance(1ms);
  ASSERT_TRUE(loop->run_next()) << "the notice's time is over at 3.5 s";
  EXPECT_EQ(delivered(), std::vector<std::string>{"hide-overlay null"});
}

}  // namespace
}  // namespace quorvel::ui::overlay
