#include "core/api/log.h"

#include <ggml.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "zelcor.h"

namespace {

struct Line {
  int level;
  std::string text;
  void* user_data;
  bool operator==(const Line&) const = default;
};

std::vector<Line> g_lines;

void record(int level, const char* message, void* user_data) { g_lines.push_back({level, message, user_data}); }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    zelcor_log_set(&record, &tag_);
  }
  void TearDown() override { zelcor_log_set(&record, nullptr); }
  int tag_ = 0;
};

TEST_F(LogTest, MessagesReachTheCallbackWithUserDataAndAreCutAt1023Bytes) {
  zelcor::log_printf(ZELCOR_LOG_WARN, "%s: %d", "arch", 42);
  const std::string long_text(2000, 'x');
  zelcor::log_printf(ZELCOR_LOG_INFO, "%s", long_text.c_str());
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], (Line{2, "arch: 42", &tag_}));
  EXPECT_EQ(g_lines[1].text, std::string(1023, 'x'));
}

TEST_F(LogTest, AHandedFormatIsConvertedOnlyWithArguments) {
  zelcor::log_handed_format(ZELCOR_LOG_ERROR, "load: %s has %d%%", "file", 5);
  zelcor::log_handed_format(ZELCOR_LOG_ERROR, "load: 100%s %d%% sure");
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], (Line{3, "load: file has 5%", &tag_}));
  EXPECT_EQ(g_lines[1], (Line{3, "load: 100%s %d%% sure", &tag_}));
}

TEST_F(LogTest, GgmlLinesAreBridgedWithMappedLevelsAndNoTrailingNewline) {
  ggml_log_callback bridge = nullptr;
  void* bridge_data = nullptr;
  ggml_log_get(&bridge, &bridge_data);
  ASSERT_NE(bridge, nullptr);
  const std::pair<int, int> levels[] = {{0, 0}, {1, 4}, {2, 1}, {3, 2}, {4, 3}, {5, 5}, {6, 1}, {42, 1}};
  for (const auto& [ggml_level, level] : levels) {
    g_lines.clear();
    bridge(static_cast<ggml_log_level>(ggml_level), "ggml says hi\n", bridge_data);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], (Line{level, "ggml says hi", &tag_})) << ggml_level;
  }
  g_lines.clear();
  bridge(GGML_LOG_LEVEL_INFO, "two\n\n", bridge_data);  // only one newline is removed
  bridge(GGML_LOG_LEVEL_INFO, nullptr, bridge_data);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].text, "two\n");
  const std::string long_text(2000, 'y');
  g_lines.clear();
  bridge(GGML_LOG_LEVEL_INFO, long_text.c_str(), bridge_data);
  EXPECT_EQ(g_lines.at(0).text.size(), 1023u);
}

TEST_F(LogTest, NullCallbackSilencesTheLibraryAndGgml) {
  zelcor_log_set(nullptr, nullptr);
  ggml_log_callback bridge = nullptr;
  void* bridge_data = nullptr;
  ggml_log_get(&bridge, &bridge_data);
  ::testing::internal::CaptureStderr();
  zelcor::log_printf(ZELCOR_LOG_ERROR, "dropped");
  bridge(GGML_LOG_LEVEL_ERROR, "dropped too\n", bridge_data);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(LogTest, ThrowingCallbackIsContained) {
  zelcor_log_set([](int, const char*, void*) { throw std::runtime_error("callback broke"); }, nullptr);
  ::testing::internal::CaptureStderr();
  zelcor::log_printf(ZELCOR_LOG_INFO, "hello %d", 7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "zelcor: log callback threw; message dropped: hello 7\n");
}

TEST_F(LogTest, CallbackOnlyMessagesNeverFallBackToStandardError) {
  zelcor::log_to_callback_only(ZELCOR_LOG_DEBUG, "to the callback");
  EXPECT_EQ(g_lines, (std::vector<Line>{{4, "to the callback", &tag_}}));
  zelcor_log_set(nullptr, nullptr);
  ::testing::internal::CaptureStderr();
  zelcor::log_to_callback_only(ZELCOR_LOG_DEBUG, "nowhere");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LogTest, BoundaryExceptionsMapToStatusesAndNameTheFunction) {
  auto status_of = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return zelcor::log_boundary_exception("zelcor_run", std::current_exception());
    }
    return -1;
  };
  EXPECT_EQ(status_of([] { throw std::bad_alloc(); }), ZELCOR_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(status_of([] { throw std::invalid_argument("zelcor::unicode: bad byte"); }), ZELCOR_ERR_BACKEND);
  EXPECT_EQ(status_of([] { throw 5; }), ZELCOR_ERR_BACKEND);
  EXPECT_EQ(g_lines, (std::vector<Line>{{3, "zelcor_run: out of memory", &tag_},
                                        {3, "zelcor_run: caught backend exception: zelcor::unicode: bad byte", &tag_},
                                        {3, "zelcor_run: caught unknown backend exception", &tag_}}));
}

}  // namespace
