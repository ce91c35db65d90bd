#include "core/text/prompt_text.h"

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

constexpr size_t kMaxCandidateBytes = 48;

bool refuses(const Tokenizer& tok, std::string_view candidate, int32_t id) {
  const bool bar_delimited = candidate.size() >= 4 && candidate[1] == '|' && candidate[candidate.size() - 2] == '|';
  return bar_delimited || id == tok.bos_id || id == tok.eos_id || tok.is_control(id);
}

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

zelcor_status reject_control_tokens(const Tokenizer& tok, std::string_view text, const char* name) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char open = text[i];
    if (open != '<' && open != '[') continue;
    const size_t close = text.find(open == '<' ? '>' : ']', i + 1);
    if (close == std::string_view::npos) continue;
    const std::string_view candidate = text.substr(i, close - i + 1);
    if (candidate.size() > kMaxCandidateBytes) continue;
    const int32_t id = tok.token_to_id(candidate);
    if (id < 0 || !refuses(tok, candidate, id)) continue;
    log_printf(ZELCOR_LOG_ERROR, "%s contains the control token \"%s\" (id %d); control tokens are not accepted in prompting text",
             name, std::string(candidate).c_str(), id);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  return ZELCOR_OK;
}

zelcor_status Tokenizer::encode_prompt_text(std::string_view text, std::vector<int32_t>& out, const char* name) const {
  if (zelcor_status st = reject_control_tokens(*this, text, name)) return st;
  out.clear();
  if (text.empty()) return ZELCOR_OK;
  return encode(text, out);
}

std::vector<std::string> run_params_vocabulary(const zelcor_run_params* params) {
  std::vector<std::string> terms;
  if (params == nullptr || params->vocabulary == nullptr || params->n_vocabulary <= 0) return terms;
  for (int32_t i = 0; i < params->n_vocabulary; ++i) {
    const char* term = params->vocabulary[i];
    if (term != nullptr && term[0] != '\0') terms.emplace_back(term);
  }
  return terms;
}

std::string trim_whitespace(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_c_space(text[begin])) ++begin;
  while (end > begin && is_c_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace zelcor
