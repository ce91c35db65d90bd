#include "models/funasr_nano/funasr_nano_prompt.h"

#include <algorithm>
#include <stdexcept>

#include "core/api/log.h"
#include "core/text/prompt_text.h"

namespace zelcor::funasr_nano {
namespace {

constexpr std::string_view kImStart = "<|im_start|>";
constexpr std::string_view kImEnd = "<|im_end|>";

int encode_plain(const Tokenizer& vocab, std::string_view text, std::vector<int32_t>& out) {
  if (text.empty()) return ZELCOR_OK;
  std::vector<int32_t> ids;
  try {
    if (zelcor_status status = vocab.encode(text, ids)) return status;
  } catch (const std::invalid_argument&) {
    log_printf(ZELCOR_LOG_ERROR, "funasr_nano: prompt text is not valid UTF-8");
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  out.insert(out.end(), ids.begin(), ids.end());
  return ZELCOR_OK;
}

}  // namespace

int build_hotword_block(const Tokenizer& vocab, const zelcor_run_params* params, int32_t budget,
                        const char* caller, BudgetedPrompt& out) {
  const VocabularyJoiner joiner{std::string(kHotwordPreamble), std::string(kHotwordSeparator),
                                std::string(kHotwordClosing)};
  return apply_prompt_budget(vocab, run_params_vocabulary(params), joiner, "", std::max(budget, 0), caller, out);
}

std::string instruction_text(const char* language, bool itn_on) {
  std::string text;
  if (language != nullptr && language[0] != '\0') {
    text = "语音转写成";
    text += language;
  } else {
    text = "语音转写";
  }
  if (!itn_on) text += "，不进行文本规整";
  text += "：";
  return text;
}

int encode_chat_text(const Tokenizer& vocab, const FunAsrNanoChatIds& chat, std::string_view text,
                     std::vector<int32_t>& out) {
  while (!text.empty()) {
    const size_t start = text.find(kImStart);
    const size_t end = text.find(kImEnd);
    if (start == std::string_view::npos && end == std::string_view::npos) return encode_plain(vocab, text, out);
    const bool take_end = end < start;
    const size_t at = take_end ? end : start;
    if (int status = encode_plain(vocab, text.substr(0, at), out)) return status;
    out.push_back(take_end ? chat.im_end : chat.im_start);
    text.remove_prefix(at + (take_end ? kImEnd.size() : kImStart.size()));
  }
  return ZELCOR_OK;
}

int build_prompt_tokens(const Tokenizer& vocab, const FunAsrNanoChatIds& chat, const std::string& hotwords,
                        const char* language, bool itn_on, int32_t n_audio, std::vector<int32_t>& out,
                        int32_t& prefix_len) {
  out.clear();
  prefix_len = 0;
  const std::string user = std::string(kChatHeader) + hotwords + instruction_text(language, itn_on);
  if (int status = encode_chat_text(vocab, chat, user, out)) return status;
  prefix_len = static_cast<int32_t>(out.size());
  out.insert(out.end(), static_cast<size_t>(std::max(n_audio, 0)), 0);
  return encode_chat_text(vocab, chat, kChatTail, out);
}

bool itn_requested(const zelcor_run_params* params) { return params != nullptr && params->itn == 2; }

}  // namespace zelcor::funasr_nano
