#include "models/sensevoice/sensevoice_decode.h"

#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode/ctc_greedy.h"
#include "models/sensevoice/sensevoice_model.h"

namespace zelcor::sensevoice {
namespace {

constexpr int32_t kBlank = 0;

bool language_requested(const char* language) {
  return language != nullptr && language[0] != '\0' && std::string_view(language) != "auto";
}

void drop_leading_space(std::string& text) {
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
}

// The language code of a tag such as "<|en|>", or empty for any other text.
std::string tag_language(std::string text) {
  drop_leading_space(text);
  if (text.size() < 5 || !text.starts_with("<|") || !text.ends_with("|>")) return {};
  std::string code = text.substr(2, text.size() - 4);
  for (const char* known : {"zh", "en", "yue", "ja", "ko"}) {
    if (code == known) return code;
  }
  return {};
}

}  // namespace

int decode_sensevoice_ctc(SenseVoiceSession& session, const SenseVoiceModel& model,
                          const zelcor_run_params* params, const float* log_probs, int32_t rows,
                          int32_t vocab_size, const char* language, int64_t n_samples) {
  const auto began = std::chrono::steady_clock::now();
  const Tokenizer& vocab = model.vocab;
  std::vector<int32_t>& ids = session.emitted;
  std::vector<int32_t> frames;
  ctc_greedy_collapse(log_probs, rows, vocab_size, kBlank, ids, frames);
  const auto finish = [&] {
    session.decode_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began)
            .count();
    return ZELCOR_OK;
  };
  if (ids.empty()) return finish();

  if (!language_requested(language) && vocab.is_control(ids.front())) {
    session.language = tag_language(vocab.decode(ids.data(), 1));
  }

  session.tokens.clear();
  session.tokens.reserve(ids.size());
  for (const int32_t id : ids) {
    TokenResult token;
    token.id = id;
    token.word_index = -1;
    token.text = vocab.decode(&id, 1);
    session.tokens.push_back(std::move(token));
  }

  const bool keep_tags = params != nullptr && params->keep_special_tags;
  std::vector<int32_t> shown;
  for (const int32_t id : ids) {
    if (keep_tags || !vocab.is_control(id)) shown.push_back(id);
  }
  session.full_text = vocab.decode(shown.data(), static_cast<int64_t>(shown.size()));
  drop_leading_space(session.full_text);
  session.raw_text = vocab.decode(ids.data(), static_cast<int64_t>(ids.size()));

  SegmentResult segment;
  segment.text = session.full_text;
  const int32_t rate = model.hp.frontend.sample_rate;
  segment.t1_ms = std::llround(static_cast<double>(n_samples) * 1000.0 / rate);
  segment.n_tokens = static_cast<int32_t>(ids.size());
  session.segments.assign(1, std::move(segment));
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  session.has_result = true;
  return finish();
}

}  // namespace zelcor::sensevoice
