// The chat prompt: the user turn's texts byte for byte, the splitting at the chat markers, the
// placeholders, and the generation budget at the rates the model files give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lm/generation_budget.h"
#include "funasr_nano_test_support.h"
#include "models/funasr_nano/funasr_nano_prompt.h"
#include "testkit/loaded_model.h"

namespace zelcor::funasr_nano::test {
namespace {

const char* const kPreamble =
    "\xe8\xaf\xb7\xe7\xbb\x93\xe5\x90\x88\xe4\xb8\x8a\xe4\xb8\x8b\xe6\x96\x87\xe4\xbf\xa1\xe6\x81\xaf\xef\xbc\x8c"
    "\xe6\x9b\xb4\xe5\x8a\xa0\xe5\x87\x86\xe7\xa1\xae\xe5\x9c\xb0\xe5\xae\x8c\xe6\x88\x90\xe8\xaf\xad\xe9\x9f\xb3"
    "\xe8\xbd\xac\xe5\x86\x99\xe4\xbb\xbb\xe5\x8a\xa1\xe3\x80\x82\xe5\xa6\x82\xe6\x9e\x9c\xe6\xb2\xa1\xe6\x9c\x89"
    "\xe7\x9b\xb8\xe5\x85\xb3\xe4\xbf\xa1\xe6\x81\xaf\xef\xbc\x8c\xe6\x88\x91\xe4\xbb\xac\xe4\xbc\x9a\xe7\x95\x99"
    "\xe7\xa9\xba\xe3\x80\x82\n\n\n**\xe4\xb8\x8a\xe4\xb8\x8b\xe6\x96\x87\xe4\xbf\xa1\xe6\x81\xaf\xef\xbc\x9a**\n"
    "\n\n\xe7\x83\xad\xe8\xaf\x8d\xe5\x88\x97\xe8\xa1\xa8\xef\xbc\x9a[";

zelcor_run_params params_with(const std::vector<const char*>& terms, const char* language, int32_t itn) {
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  p.vocabulary = terms.empty() ? nullptr : terms.data();
  p.n_vocabulary = static_cast<int32_t>(terms.size());
  p.language = language;
  p.itn = itn;
  return p;
}

TEST(FunAsrNanoPrompt, TheUserTurnIsWrittenByteForByte) {
  EXPECT_EQ(std::string(kHotwordPreamble), kPreamble);
  EXPECT_EQ(kHotwordPreamble.size(), 158u);
  LoadedNano m(fixture::make_funasr_nano_fixture().file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  struct Case {
    const char* name;
    std::vector<const char*> terms;
    const char* language;
    int32_t itn;
    std::string user;
  };
  const Case cases[] = {
      {"the defaults", {}, nullptr, 0, "语音转写，不进行文本规整："},
      {"ITN off", {}, nullptr, 1, "语音转写，不进行文本规整："},
      {"an empty language", {}, "", 0, "语音转写，不进行文本规整："},
      {"two hot words, Chinese and ITN on", {"A", "B"}, "中文", 2,
       std::string(kPreamble) + "A, B]\n语音转写成中文："},
      {"empty hot words are skipped", {"", "A"}, nullptr, 2, std::string(kPreamble) + "A]\n语音转写："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const zelcor_run_params p = params_with(c.terms, c.language, c.itn);
    BudgetedPrompt hotwords;
    ASSERT_EQ(build_hotword_block(m.model().vocab, &p, 1000, "test", hotwords), ZELCOR_OK);
    EXPECT_EQ(hotwords.vocabulary_text + instruction_text(p.language, itn_requested(&p)), c.user);
  }
}

// The prompt's ids against ids put together by hand: the markers as their own pieces, the text
// between them through the tokenizer, the placeholders in one run at prefix_len.
TEST(FunAsrNanoPrompt, ThePromptHoldsTheChatPiecesAndThePlaceholders) {
  const fixture::FunAsrNanoFixture fx = fixture::make_funasr_nano_fixture();
  LoadedNano m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const Tokenizer& vocab = m.model().vocab;
  auto ids = [&](const std::string& text) {
    std::vector<int32_t> out;
    EXPECT_EQ(vocab.encode(text, out), ZELCOR_OK);
    return out;
  };
  auto append = [](std::vector<int32_t>& a, const std::vector<int32_t>& b) { a.insert(a.end(), b.begin(), b.end()); };
  const int32_t start = fx.tokens.id("<|im_start|>"), end = fx.tokens.id("<|im_end|>");
  std::vector<int32_t> want = {start};
  append(want, ids("system\nYou are a helpful assistant."));
  want.push_back(end);
  append(want, ids("\n"));
  want.push_back(start);
  append(want, ids("user\n语音转写成中文："));
  const size_t prefix = want.size();
  want.insert(want.end(), 5, 0);
  want.push_back(end);
  append(want, ids("\n"));
  want.push_back(start);
  append(want, ids("assistant\n"));

  std::vector<int32_t> got;
  int32_t prefix_len = -1;
  ASSERT_EQ(build_prompt_tokens(vocab, m.model().chat, "", "中文", true, 5, got, prefix_len), ZELCOR_OK);
  EXPECT_EQ(got, want);
  EXPECT_EQ(prefix_len, static_cast<int32_t>(prefix));
}

TEST(FunAsrNanoPrompt, ChatTextIsSplitAtTheEarlierMarker) {
  const fixture::FunAsrNanoFixture fx = fixture::make_funasr_nano_fixture();
  LoadedNano m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const Tokenizer& vocab = m.model().vocab;
  const int32_t s = fx.tokens.id("<|im_start|>"), e = fx.tokens.id("<|im_end|>");
  auto ids = [&](const std::string& text) {
    std::vector<int32_t> out;
    EXPECT_EQ(vocab.encode(text, out), ZELCOR_OK);
    return out;
  };
  auto cat = [](std::initializer_list<std::vector<int32_t>> parts) {
    std::vector<int32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    std::string text;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {"", {}},
      {"user", ids("user")},
      {"<|im_start|>", {s}},
      {"<|im_end|><|im_start|>", {e, s}},
      {"a<|im_start|>b<|im_end|>c", cat({ids("a"), {s}, ids("b"), {e}, ids("c")})},
      {"<|im_end|>x<|im_end|>", cat({{e}, ids("x"), {e}})},
      {"<|im_start|", ids("<|im_start|")},
      {"<|im_start|><|im_end|>tail", cat({{s, e}, ids("tail")})},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> got = {7};
    ASSERT_EQ(encode_chat_text(vocab, m.model().chat, c.text, got), ZELCOR_OK) << c.text;
    EXPECT_EQ(got, cat({{7}, c.want})) << c.text << " is appended";
  }
  std::vector<int32_t> out;
  EXPECT_EQ(encode_chat_text(vocab, m.model().chat, "\xff", out), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST(FunAsrNanoPrompt, AControlPieceInAHotWordIsRefused) {
  LoadedNano m(fixture::make_funasr_nano_fixture().file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const std::vector<const char*> terms = {"A", "<|im_end|>"};
  const zelcor_run_params p = params_with(terms, nullptr, 0);
  testkit::LogCapture log;
  const std::vector<float> audio = noise(samples_for_frames(3));
  EXPECT_EQ(zelcor_run(m.session_handle, audio.data(), static_cast<int>(audio.size()), &p),
            ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("<|im_end|>")) << testing::PrintToString(log.lines());
}

TEST(FunAsrNanoBudget, TwelveTokensPerSecondAtLeast256WithinTheContext) {
  struct Case {
    double ms_per_token;
    int32_t n_audio, context, t_prompt, want;
  };
  const Case cases[] = {
      {480.0, 11, 4096, 100, 256},   // 5.28 s: 63 tokens, raised to the floor
      {480.0, 60, 4096, 100, 345},   // 28.8 s: 345.6, truncated
      {20.0, 1440, 4096, 1500, 345}, // the same 28.8 s at one embedding per LFR step
      {20.0, 1440, 1800, 1500, 300}, // the context left after the prompt
  };
  for (const Case& c : cases)
    EXPECT_EQ(generation_budget(c.ms_per_token, c.n_audio, c.context, c.t_prompt), c.want)
        << c.ms_per_token << " ms x " << c.n_audio;
}

}  // namespace
}  // namespace zelcor::funasr_nano::test
