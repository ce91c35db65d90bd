// Replies quoted in logs and error texts carry no dictated text.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_supervisor/process/redacted_response.h"

namespace quorvel::engine_supervisor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(RedactedResponseTest, TranscriptAndStreamTextsAreReplacedByTheirLengths) {
  Transcript transcript;
  transcript.text = "secret words";
  transcript.raw_text = "secret words";
  transcript.segments = {Segment{0, 1, 0, 1, 0, 1, "secret words", 0}};
  transcript.words = {Word{0, 1, 0, 0, 1, "secret"}};
  transcript.tokens = {Token{1, 0.5f, 0, 1, 0, 0, "secret"}};
  StreamText text{"secret words", "secret", " words"};
  const std::vector<Response> replies = {
      Response{transcript},
      Response{Response::Fed{StreamUpdate{}, text}},
      Response{Response::Finalized{StreamUpdate{}, text, std::string("en")}},
      Response{Response::Partial{EarlyStop::Truncated, "output truncated", transcript}},
  };
  for (const auto& reply : replies) {
    const std::string shown = redacted_debug_text(reply);
    EXPECT_THAT(shown, Not(HasSubstr("secret")));
    EXPECT_THAT(shown, HasSubstr("<12 bytes>"));
  }
  EXPECT_THAT(redacted_debug_text(Response{Response::Error{"no model loaded"}}), HasSubstr("no model loaded"));
}

}  // namespace
}  // namespace quorvel::engine_supervisor
