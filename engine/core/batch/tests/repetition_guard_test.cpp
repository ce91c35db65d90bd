#include "core/batch/repetition_guard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zelcor.h"

namespace zelcor {
namespace {

struct Log {
  Log() {
    zelcor_log_set([](int level, const char* m, void* self) {
      static_cast<Log*>(self)->lines.push_back(std::to_string(level) + " " + m);
    }, this);
  }
  ~Log() { zelcor_log_set(nullptr, nullptr); }
  std::vector<std::string> lines;
};

// `prefix` followed by `copies` copies of `block`.
std::vector<int32_t> repeated(std::vector<int32_t> prefix, const std::vector<int32_t>& block, int copies) {
  for (int c = 0; c < copies; ++c) prefix.insert(prefix.end(), block.begin(), block.end());
  return prefix;
}

std::vector<int32_t> block_of(int size, int32_t first = 100) {
  std::vector<int32_t> b;
  for (int i = 0; i < size; ++i) b.push_back(first + i);
  return b;
}

TEST(RepetitionGuardTest, SpansFollowTheBlockSize) {
  struct Case {
    int block;
    int64_t stop;
    int64_t trim;
  };
  const std::vector<Case> cases = {{1, 64, 32},   {2, 64, 32},   {3, 66, 33},   {7, 70, 35},    {8, 64, 32},
                                   {10, 80, 40},  {11, 88, 33},  {24, 192, 72}, {25, 200, 75},  {47, 235, 141},
                                   {48, 192, 144}, {128, 512, 384}, {256, 1024, 768}};
  for (const Case& c : cases) {
    EXPECT_EQ(repetition_stop_span(c.block), c.stop) << c.block;
    EXPECT_EQ(repetition_trim_span(c.block), c.trim) << c.block;
  }
}

TEST(RepetitionGuardTest, StopsAtTheFullSpanAndKeepsOneCopy) {
  Log log;
  std::vector<int32_t> tokens = repeated({1, 2}, {7}, 63);
  EXPECT_FALSE(repetition_guard_stop(tokens, "decoder", ZELCOR_LOG_WARN));
  EXPECT_EQ(tokens.size(), 65u);
  tokens.push_back(7);
  EXPECT_TRUE(repetition_guard_stop(tokens, "decoder", ZELCOR_LOG_WARN));
  EXPECT_EQ(tokens, (std::vector<int32_t>{1, 2, 7}));
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "2 decoder: output began repeating a 1-token block; decode stopped with the repeats "
                           "dropped (3 tokens kept). The transcript may be incomplete."});

  tokens = repeated({}, {4, 9}, 32);
  EXPECT_TRUE(repetition_guard_stop(tokens, "batched decode", ZELCOR_LOG_INFO));
  EXPECT_EQ(tokens, (std::vector<int32_t>{4, 9}));
  EXPECT_NE(log.lines.back().find("1 batched decode: output began repeating a 2-token block"), std::string::npos);
}

TEST(RepetitionGuardTest, EachBlockSizeNeedsItsWholeSpan) {
  for (int b : {1, 3, 7, 8, 24, 25, 47, 48, 128}) {
    SCOPED_TRACE(b);
    const int64_t span = repetition_stop_span(b);
    const int copies = static_cast<int>(span / b);
    // One token short of the span is left alone; a different token just before it keeps it short.
    std::vector<int32_t> tokens = repeated({}, block_of(b), copies);
    tokens.erase(tokens.begin());
    tokens.insert(tokens.begin(), 1);
    const std::vector<int32_t> before = tokens;
    EXPECT_FALSE(repetition_guard_stop(tokens, "d", ZELCOR_LOG_WARN));
    EXPECT_EQ(tokens, before);

    tokens = repeated({1}, block_of(b), copies);
    EXPECT_TRUE(repetition_guard_stop(tokens, "d", ZELCOR_LOG_WARN));
    EXPECT_EQ(tokens, repeated({1}, block_of(b), 1));
  }
  std::vector<int32_t> varied = block_of(600);
  EXPECT_FALSE(repetition_guard_stop(varied, "d", ZELCOR_LOG_WARN));
  std::vector<int32_t> too_long = repeated({}, block_of(129), 8);
  EXPECT_FALSE(repetition_guard_stop(too_long, "d", ZELCOR_LOG_WARN));
}

TEST(RepetitionGuardTest, TrimDropsTrailingCopiesAtTheBudget) {
  Log log;
  std::vector<int32_t> tokens = repeated({5, 6}, {1, 2, 3}, 11);
  EXPECT_EQ(repetition_guard_trim(tokens, "decoder", ZELCOR_LOG_WARN), 30);
  EXPECT_EQ(tokens, (std::vector<int32_t>{5, 6, 1, 2, 3}));
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"2 decoder: dropped 30 tokens of a repeating 3-token block at the budget stop"});

  tokens = repeated({5}, {1, 2, 3}, 10);
  EXPECT_EQ(repetition_guard_trim(tokens, "decoder", ZELCOR_LOG_WARN), 0);
  EXPECT_EQ(tokens.size(), 31u);
  tokens = repeated({5}, block_of(200), 3);
  EXPECT_EQ(repetition_guard_trim(tokens, "decoder", ZELCOR_LOG_WARN), 400);
  EXPECT_EQ(tokens, repeated({5}, block_of(200), 1));
}

// The switch is read once per process, so each setting is checked in a child process.
TEST(RepetitionGuardTest, SwitchTurnsBothFormsOff) {
  if (const char* expect = std::getenv("ZELCOR_GUARD_EXPECT")) {
    std::vector<int32_t> tokens(64, 3);
    const bool stopped = repetition_guard_stop(tokens, "d", ZELCOR_LOG_DEBUG);
    std::vector<int32_t> budget(32, 3);
    const int dropped = repetition_guard_trim(budget, "d", ZELCOR_LOG_DEBUG);
    const bool on = std::string(expect) == "on";
    EXPECT_EQ(repetition_guard_enabled(), on);
    EXPECT_EQ(stopped, on);
    EXPECT_EQ(dropped, on ? 31 : 0);
    return;
  }
  struct Case {
    const char* value;  // NULL: unset
    const char* expect;
  };
  for (const Case& c : {Case{"1", "off"}, Case{"yes", "off"}, Case{"0", "on"}, Case{"", "on"}, Case{nullptr, "on"}}) {
    std::string command = std::string("ZELCOR_GUARD_EXPECT=") + c.expect + " ";
    command += c.value != nullptr ? std::string("ZELCOR_NO_REPETITION_GUARD='") + c.value + "' "
                                  : std::string("env -u ZELCOR_NO_REPETITION_GUARD ");
    command += "/proc/" + std::to_string(getpid()) + "/exe --gtest_filter=RepetitionGuardTest.SwitchTurnsBothFormsOff "
               ">/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << (c.value != nullptr ? c.value : "unset");
  }
}

}  // namespace
}  // namespace zelcor
