// The compositor's clipboard through data control, checked with another client (wl-clipboard).

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "testing/prerequisites.h"
#include "wayland/wayland_clipboard.h"
#include "wayland_test_support.h"

namespace quorvel::platform::wayland {
namespace {

class CountingReads final : public input::LazyTextObserver {
 public:
  void text_served(input::ClipboardReader) override { ++reads; }
  void ownership_lost() override { lost = true; }
  std::atomic<int> reads{0};
  std::atomic<bool> lost{false};
};

class WaylandClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE(testing::shared_compositor_failure());
    auto connected = WaylandConnection::open("");
    ASSERT_EQ(connected.index(), 0u) << std::get<1>(connected);
    auto opened = WaylandClipboard::open(std::get<0>(connected));
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    clipboard_ = std::get<0>(std::move(opened));
  }
  std::unique_ptr<WaylandClipboard> clipboard_;
};

TEST_F(WaylandClipboardTest, AWrittenTextIsWhatOtherClientsPasteAndASavedOneComesBack) {
  EXPECT_EQ(clipboard_->write_text("first text"), std::nullopt);
  EXPECT_EQ(testing::paste_with_wl_paste(), "first text");

  ASSERT_TRUE(testing::copy_with_wl_copy("the user's own text"));
  const auto saved = clipboard_->save();
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.items.front().bytes, "the user's own text");

  EXPECT_EQ(clipboard_->write_text("a dictation"), std::nullopt);
  EXPECT_EQ(testing::paste_with_wl_paste(), "a dictation");
  clipboard_->restore(saved);
  EXPECT_EQ(testing::paste_with_wl_paste(), "the user's own text");

  clipboard_->restore({});
  EXPECT_EQ(clipboard_->save(), input::SavedClipboard{}) << "an empty save clears the clipboard";
}

TEST_F(WaylandClipboardTest, ALazyTextCountsItsReadsAndNoticesAnotherOwner) {
  auto reads = std::make_shared<CountingReads>();
  const auto before = clipboard_->change_count();
  const auto published = clipboard_->publish_lazy("served on demand", reads);
  ASSERT_EQ(published.index(), 0u) << std::get<1>(published);
  EXPECT_GT(std::get<0>(published), before) << "the own change is counted before the count is returned";
  EXPECT_EQ(reads->reads.load(), 0) << "nothing is read before someone asks";

  EXPECT_EQ(testing::paste_with_wl_paste(), "served on demand");
  EXPECT_EQ(reads->reads.load(), 1);
  EXPECT_FALSE(reads->lost.load());

  ASSERT_TRUE(testing::copy_with_wl_copy("someone else"));
  // The compositor cancels our source and announces the new selection in two events.
  const auto noticed = [&] { return reads->lost.load() && clipboard_->change_count() > std::get<0>(published); };
  for (int i = 0; i < 200 && !noticed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(reads->lost.load());
  EXPECT_GT(clipboard_->change_count(), std::get<0>(published));
  EXPECT_EQ(testing::paste_with_wl_paste(), "someone else");
}

}  // namespace
}  // namespace quorvel::platform::wayland
