#include "models/moss/moss_prompt.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/text/prompt_budget.h"
#include "core/text/prompt_text.h"
#include "models/moss/moss_model.h"

namespace zelcor::moss {
namespace {

constexpr const char* kCaller = "moss run";

void append_placeholders(const MossHparams& hp, int32_t until, std::vector<int32_t>& ids,
                         std::vector<int32_t>& audio_positions) {
  while (static_cast<int32_t>(audio_positions.size()) < until) {
    audio_positions.push_back(static_cast<int32_t>(ids.size()));
    ids.push_back(hp.audio_token_id);
  }
}

}  // namespace

void append_audio_span(const MossHparams& hp, int32_t t_enc, std::vector<int32_t>& ids,
                       std::vector<int32_t>& audio_positions) {
  const size_t before = audio_positions.size();
  auto written_until = [&](int32_t count) { return static_cast<int32_t>(before) + count; };
  const int32_t every = hp.time_marker_every_seconds;
  if (hp.enable_time_marker && t_enc >= 1 && every >= 1) {
    const auto per_marker = static_cast<int32_t>(hp.audio_tokens_per_second * static_cast<float>(every));
    const auto seconds = static_cast<int32_t>(static_cast<float>(t_enc) / hp.audio_tokens_per_second);
    if (per_marker >= 1) {
      for (int64_t c = every; c <= seconds; c += every) {
        const int64_t placed = std::min<int64_t>((c / every) * per_marker, t_enc);
        append_placeholders(hp, written_until(static_cast<int32_t>(placed)), ids, audio_positions);
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%d", static_cast<int>(c));
        for (const char* d = digits; *d != '\0'; ++d) ids.push_back(hp.digit_tokens[static_cast<size_t>(*d - '0')]);
      }
    }
  }
  append_placeholders(hp, written_until(t_enc), ids, audio_positions);
}

void build_prompt(const MossHparams& hp, int32_t t_enc, const std::vector<int32_t>* suffix,
                  std::vector<int32_t>& ids, std::vector<int32_t>& audio_positions) {
  ids = hp.prompt_prefix;
  audio_positions.clear();
  append_audio_span(hp, t_enc, ids, audio_positions);
  const std::vector<int32_t>& tail = suffix != nullptr ? *suffix : hp.prompt_suffix;
  ids.insert(ids.end(), tail.begin(), tail.end());
}

const char* vocabulary_label(std::string_view instruction) {
  for (size_t i = 0; i + 3 <= instruction.size(); ++i) {
    const auto byte = static_cast<unsigned char>(instruction[i]);
    if (byte >= 0xE4 && byte <= 0xE9) return "热词提示：";
  }
  return " Hotwords: ";
}

int vocabulary_suffix(const MossModel& model, const zelcor_run_params* params, int32_t budget,
                      std::vector<int32_t>& suffix, int32_t& budget_count) {
  const MossHparams& hp = model.hp;
  suffix = hp.prompt_suffix;
  budget_count = 0;
  const std::vector<std::string> terms = run_params_vocabulary(params);
  if (terms.empty()) return ZELCOR_OK;
  const VocabularyJoiner joiner{vocabulary_label(hp.prompt_instruction), ", ", ""};
  BudgetedPrompt kept;
  if (zelcor_status status = apply_prompt_budget(model.vocab, terms, joiner, "", budget, kCaller, kept))
    return status;
  budget_count = static_cast<int32_t>(kept.vocabulary_ids.size() + kept.context_ids.size());
  if (kept.kept_terms == 0) return ZELCOR_OK;
  std::vector<int32_t> encoded;
  if (zelcor_status status = model.vocab.encode(hp.prompt_instruction + kept.vocabulary_text, encoded))
    return status;
  suffix = hp.instruction_head;
  suffix.insert(suffix.end(), encoded.begin(), encoded.end());
  suffix.insert(suffix.end(), hp.instruction_tail.begin(), hp.instruction_tail.end());
  return ZELCOR_OK;
}

}  // namespace zelcor::moss
