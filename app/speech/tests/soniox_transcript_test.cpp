#include <gtest/gtest.h>

#include "speech/soniox_transcript.h"

namespace quorvel::speech {
namespace {

using namespace std::chrono_literals;
using std::nullopt;

SonioxToken fin(std::string text, std::optional<std::uint64_t> start, std::optional<std::uint64_t> end) {
  SonioxToken t;
  t.text = std::move(text);
  t.start_ms = start;
  t.end_ms = end;
  t.is_final = true;
  return t;
}
SonioxToken tentative(std::string text) {
  SonioxToken t;
  t.text = std::move(text);
  return t;
}
SonioxToken translated(SonioxToken t) {
  t.translation_status = "translation";
  return t;
}

struct Expected {
  std::string final_text;
  std::string provisional;
  std::uint64_t accepted;
  std::uint64_t dropped;
  std::uint64_t overlapping;
};

TEST(SonioxFold, FinalTokenRulesOverSuccessiveReplies) {
  struct Case {
    const char* name;
    std::vector<std::vector<SonioxToken>> replies;
    Expected expected;
  } cases[] = {
      {"a repeat after a reconnect is dropped",
       {{fin("Hel", 0, 200), fin("lo", 200, 400)}, {fin("lo", 200, 400)}},
       {"Hello", "", 2, 1, 0}},
      {"a new text ending before the last end is dropped",
       {{fin("one", 0, 500)}, {fin(" two", 100, 300)}},
       {"one", "", 1, 1, 0}},
      {"no start, end equal to the last end: dropped",
       {{fin("a", 0, 300)}, {fin("b", nullopt, 300)}},
       {"a", "", 1, 1, 0}},
      {"no start, larger end: accepted, not overlapping",
       {{fin("a", 0, 300)}, {fin("b", nullopt, 400)}},
       {"ab", "", 2, 0, 0}},
      {"no end: always accepted",
       {{fin("a", 0, 300)}, {fin("b", 0, nullopt), fin("c", 50, nullopt)}},
       {"abc", "", 3, 0, 0}},
      {"the first token with no last end is accepted",
       {{fin("x", 900, 1000)}},
       {"x", "", 1, 0, 0}},
      {"a later token starting before the last end overlaps",
       {{fin("a", 0, 300)}, {fin("b", 200, 500)}},
       {"ab", "", 2, 0, 1}},
      {"equal end without a matching last token, start below: dropped",
       {{fin("a", 0, 300)}, {fin("bb", 100, 300)}},
       {"a", "", 1, 1, 0}},
      {"equal end and start, no matching last token: accepted and overlapping-free",
       {{fin("a", 0, 300)}, {fin("bb", 300, 300)}},
       {"abb", "", 2, 0, 0}},
      {"zero-length last token repeated with the same text: dropped",
       {{fin("a", 300, 300)}, {fin("a", 300, 300)}},
       {"a", "", 1, 1, 0}},
      {"zero-length last token, same length but other text: accepted",
       {{fin("a", 300, 300)}, {fin("b", 300, 300)}},
       {"ab", "", 2, 0, 0}},
      {"a token without end leaves the last token, so a repeat of the earlier one is still caught",
       {{fin("a", 300, 300)}, {fin("z", 0, nullopt)}, {fin("a", 300, 300)}},
       {"az", "", 2, 1, 0}},
      {"translations never reach a text",
       {{translated(fin("hola", 0, 100)), translated(tentative("adios")), fin("hi", 0, 100)}},
       {"hi", "", 1, 0, 0}},
      {"empty texts are skipped",
       {{fin("", 0, 900), tentative(""), fin("a", 0, 100)}},
       {"a", "", 1, 0, 0}},
      {"non-final texts join into the tail of the latest reply",
       {{tentative("wor"), tentative("ld")}, {fin("Hi", 0, 100), tentative(" the")}},
       {"Hi", " the", 1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SonioxTranscript t;
    for (const auto& reply : c.replies) apply_soniox_tokens(t, reply);
    EXPECT_EQ(t.final_text, c.expected.final_text);
    EXPECT_EQ(t.provisional_text, c.expected.provisional);
    EXPECT_EQ(t.accepted_final_tokens, c.expected.accepted);
    EXPECT_EQ(t.dropped_duplicates, c.expected.dropped);
    EXPECT_EQ(t.overlapping_tokens, c.expected.overlapping);
  }
}

TEST(SonioxFold, LastTokenRecordAndLargestEnd) {
  SonioxTranscript t;
  apply_soniox_tokens(t, {fin("a", 0, 500), fin("b", nullopt, 600), fin("c", 10, nullopt)});
  EXPECT_EQ(t.last_final_end_ms, 600u);
  EXPECT_EQ(t.last_token_start_ms, 600u);  // no start: the end stands in
  EXPECT_EQ(t.last_token_end_ms, 600u);
  EXPECT_EQ(t.last_token_text, "b");
}

TEST(SonioxFold, MarkersAndChangeReports) {
  SonioxTranscript t;
  SonioxToken final_end = fin("<end>", 0, 100);
  EXPECT_EQ(apply_soniox_tokens(t, {tentative("he"), tentative("<end>"), final_end}),
            (TokenFold{0, true, true, false}));
  EXPECT_EQ(t.endpoints, 2u);
  EXPECT_EQ(t.provisional_text, "he");

  EXPECT_EQ(apply_soniox_tokens(t, {fin("<fin>", 0, 0), tentative("he"), tentative("<fin>")}),
            (TokenFold{2, false, false, true}));
  EXPECT_TRUE(t.finalized);
  EXPECT_EQ(t.final_text, "");
  EXPECT_EQ(t.accepted_final_tokens, 0u);

  // The same tail again is no change; an empty reply clears it and is one.
  EXPECT_EQ(apply_soniox_tokens(t, {tentative("h"), tentative("e")}), (TokenFold{0, false, false, false}));
  EXPECT_EQ(apply_soniox_tokens(t, {}), (TokenFold{0, true, false, false}));
  EXPECT_EQ(t.provisional_text, "");
  EXPECT_EQ(apply_soniox_tokens(t, {}), (TokenFold{0, false, false, false}));
  EXPECT_TRUE(t.finalized);  // never goes back

  // A dropped final token alone changes nothing.
  apply_soniox_tokens(t, {fin("a", 0, 100)});
  EXPECT_EQ(apply_soniox_tokens(t, {fin("a", 0, 100)}), (TokenFold{0, false, false, false}));
}

TEST(SonioxFold, TokensOfADecodedReplyFold) {
  const auto reply = decode_soniox_reply(
      R"({"tokens":[{"text":"Hi","start_ms":0,"end_ms":120,"is_final":true,"confidence":0.9,"language":"en"},)"
      R"({"text":" there","start_ms":120,"end_ms":null,"is_final":false},{"text":"<end>","is_final":true}]})");
  SonioxTranscript t;
  EXPECT_EQ(apply_soniox_tokens(t, reply.tokens), (TokenFold{0, true, true, false}));
  EXPECT_EQ(t.final_text, "Hi");
  EXPECT_EQ(t.provisional_text, " there");
}

TEST(SonioxUpdateEvent, FirstTextTimeAndRawTexts) {
  const core::Clock::time_point t0{};
  std::vector<SonioxEvent> events;
  SonioxTranscript t;
  t.on_event = [&](SonioxEvent e) { events.push_back(std::move(e)); };

  t.provisional_text = " \t\n";
  emit_transcript_update(t, t0 + 1s);
  EXPECT_FALSE(t.first_text_at);

  t.final_text = " a";
  t.provisional_text = "b ";
  emit_transcript_update(t, t0 + 2s);
  t.final_text = " a b";
  emit_transcript_update(t, t0 + 3s);
  EXPECT_EQ(t.first_text_at, t0 + 2s);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], SonioxEvent(SonioxUpdate{"", " \t\n"}));
  EXPECT_EQ(events[1], SonioxEvent(SonioxUpdate{" a", "b "}));
  EXPECT_EQ(events[2], SonioxEvent(SonioxUpdate{" a b", "b "}));

  SonioxTranscript silent;  // without a handler only the time is kept
  silent.final_text = "x";
  emit_transcript_update(silent, t0 + 5s);
  EXPECT_EQ(silent.first_text_at, t0 + 5s);
}

}  // namespace
}  // namespace quorvel::speech
