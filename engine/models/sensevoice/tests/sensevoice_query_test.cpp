// The query rows a run puts in front of the audio: the language row from the requested language and
// the text-normalisation row from itn.
#include <gtest/gtest.h>

#include "models/sensevoice/sensevoice_query.h"
#include "sensevoice_test_support.h"

namespace zelcor::sensevoice::test {
namespace {

SenseVoiceHParams distinct_ids() {
  SenseVoiceHParams hp;
  hp.query = {.lang_auto = 0,
              .lang_zh = 3,
              .lang_en = 4,
              .lang_yue = 7,
              .lang_ja = 11,
              .lang_ko = 12,
              .lang_nospeech = 13,
              .withitn = 14,
              .woitn = 15};
  return hp;
}

TEST(SenseVoiceQuery, LanguageRows) {
  const SenseVoiceHParams hp = distinct_ids();
  const struct {
    const char* language;
    int32_t row;
  } cases[] = {{nullptr, 0}, {"", 0},          {"auto", 0}, {"zh", 3}, {"en", 4},    {"yue", 7}, {"ja", 11},
               {"ko", 12},   {"nospeech", 13}, {"de", 0},   {"EN", 0}, {"en-US", 0}, {"yu", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(language_query_id(hp, c.language), c.row) << (c.language != nullptr ? c.language : "(null)");
  }
}

TEST(SenseVoiceQuery, RowsOfARun) {
  const SenseVoiceHParams hp = distinct_ids();
  const SenseVoiceQuery defaults = sensevoice_query(hp, nullptr);
  EXPECT_EQ(defaults.language, 0);
  EXPECT_EQ(defaults.event, 1);
  EXPECT_EQ(defaults.emotion, 2);
  EXPECT_EQ(defaults.textnorm, 14);
  const struct {
    int32_t itn;
    int32_t row;
  } itn_cases[] = {{0, 14}, {1, 15}, {2, 14}};
  for (const auto& c : itn_cases) {
    const zelcor_run_params params = run_params("yue", c.itn);
    const SenseVoiceQuery query = sensevoice_query(hp, &params);
    EXPECT_EQ(query.textnorm, c.row) << "itn " << c.itn;
    EXPECT_EQ(query.language, 7) << "itn " << c.itn;
  }
}

}  // namespace
}  // namespace zelcor::sensevoice::test
