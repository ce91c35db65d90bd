// Standard-error lines of a worker: relayed at their level, kept in the ring, cut at a cap.

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "engine_supervisor/process/native_output.h"

namespace quorvel::engine_supervisor {
namespace {

using core::log::CapturedRecord;
using core::log::Level;

class NativeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { core::log::set_max_verbosity(Level::Trace); }

  std::vector<CapturedRecord> relayed() const {
    std::vector<CapturedRecord> out;
    for (auto& r : capture_->records()) {
      if (r.target == kWorkerRelayTarget) out.push_back(r);
    }
    return out;
  }

  // Feeds `bytes` in chunks of `chunk` bytes and ends the stream.
  void feed(std::string_view bytes, std::size_t chunk) {
    StderrLineSplitter splitter(ring_);
    for (std::size_t i = 0; i < bytes.size(); i += chunk) splitter.feed(bytes.substr(i, chunk));
    splitter.finish();
  }

  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
  std::shared_ptr<NativeOutputRing> ring_ = std::make_shared<NativeOutputRing>();
};

struct LineCase {
  std::string bytes;
  CapturedRecord record;
  std::string kept;
};

TEST_F(NativeOutputTest, EachLineIsRelayedAtItsLevelAndKeptAsWritten) {
  const std::string t(kWorkerRelayTarget);
  const std::vector<LineCase> cases = {
      {"\x01Warn\tengine\tlow memory\n", {t, Level::Warn, "[engine] low memory"}, "\x01Warn\tengine\tlow memory"},
      {"\x01" "FATAL\tengine\tlow memory\n", {t, Level::Info, "[engine] low memory"}, "\x01" "FATAL\tengine\tlow memory"},
      {"\x01" "error\tx\ta\tb\n", {t, Level::Error, "[x] a\tb"}, "\x01" "error\tx\ta\tb"},
      {"\x01Warn\tonly one tab\n", {t, Level::Info, "\x01Warn\tonly one tab"}, "\x01Warn\tonly one tab"},
      {"ggml: out of memory\r\n", {t, Level::Info, "ggml: out of memory"}, "ggml: out of memory"},
      {"\n", {t, Level::Info, ""}, ""},
      {"bad \xff byte\n", {t, Level::Info, "bad \xEF\xBF\xBD byte"}, "bad \xEF\xBF\xBD byte"},
      {"last line without a feed", {t, Level::Info, "last line without a feed"}, "last line without a feed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    capture_->clear();
    ring_ = std::make_shared<NativeOutputRing>();
    feed(c.bytes, 3);
    EXPECT_THAT(relayed(), ::testing::ElementsAre(c.record));
    EXPECT_THAT(ring_->lines(), ::testing::ElementsAre(c.kept));
  }
}

TEST_F(NativeOutputTest, TheRingKeepsTheLastSixtyFourLines) {
  std::string bytes;
  for (int i = 1; i <= 70; ++i) bytes += "line " + std::to_string(i) + "\n";
  feed(bytes, 8192);
  const auto lines = ring_->lines();
  ASSERT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines.front(), "line 7");
  EXPECT_EQ(lines.back(), "line 70");
}

TEST_F(NativeOutputTest, NativeLinesLeaveOutMarkedLogLines) {
  feed("\x01INFO\tw\tstarted\nraw one\n\nraw two\n\x01WARN\tw\tend\n", 5);
  EXPECT_THAT(ring_->native_lines(), ::testing::ElementsAre("raw one", "", "raw two"));
}

TEST_F(NativeOutputTest, ARunWithoutLineFeedsIsCutAtTheCap) {
  const std::string run(MAX_NATIVE_LINE_BYTES * 2 + 10, 'x');
  feed(run + "\n", 8192);
  const auto lines = ring_->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), MAX_NATIVE_LINE_BYTES);
  EXPECT_EQ(lines[1].size(), MAX_NATIVE_LINE_BYTES);
  EXPECT_EQ(lines[2], std::string(10, 'x'));
}

}  // namespace
}  // namespace quorvel::engine_supervisor
