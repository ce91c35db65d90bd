// The first byte position of a Content-Range value.

#include <gtest/gtest.h>

#include "managers/model/download/content_range.h"

namespace quorvel::managers {
namespace {

TEST(ContentRangeStart, ReadsTheStartOrNothing) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> start;
  };
  const std::vector<Case> cases = {
      {"bytes 50-99/100", 50},
      {"  bytes 0-0/1 ", 0},
      {"bytes\t7-9/10", 7},
      {"bytes +12-20/21", 12},
      {"bytes 18446744073709551615-1/2", 18446744073709551615ull},
      {"bytes 18446744073709551616-1/2", std::nullopt},  // does not fit in 64 bits
      {"bytes */100", std::nullopt},
      {"bytes 5", std::nullopt},
      {"bytes -5/6", std::nullopt},
      {"bits 0-1/2", std::nullopt},
      {"bytes 1x-2/3", std::nullopt},
      {std::string("bytes 1-2/3\x01", 12), std::nullopt},
      {"bytes 1-2/3 \xc3\xa9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_content_range_start(c.value), c.start) << c.value;
  }
}

}  // namespace
}  // namespace quorvel::managers
