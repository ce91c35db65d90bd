#include <algorithm>
#include <queue>

#include "core/text/pretokenize.h"
#include "core/api/log.h"
#include "zelcor.h"
#include "core/text/tokenizer.h"
#include "core/text/unicode.h"

namespace zelcor {
namespace {

struct MergeSymbol {
  size_t pos;
  size_t len;  // 0 once merged into its left neighbour
  int32_t prev;
  int32_t next;
};

struct MergeCandidate {
  int32_t left;
  int32_t right;
  std::string text;
  int32_t priority;
  size_t len;
};

// Heap order: lowest priority on top, then the lower left index.
struct CandidateAfter {
  bool operator()(const MergeCandidate& a, const MergeCandidate& b) const {
    return a.priority != b.priority ? a.priority > b.priority : a.left > b.left;
  }
};

using Agenda = std::priority_queue<MergeCandidate, std::vector<MergeCandidate>, CandidateAfter>;

// Looks up the merge of two adjacent symbols and gives its priority, or -1 for no merge.
using PriorityOf = int32_t (*)(const Tokenizer& tok, std::string_view left, std::string_view right,
                               std::string& merged);

int32_t merge_rank(const Tokenizer& tok, std::string_view left, std::string_view right, std::string& merged) {
  std::string key;
  key.reserve(left.size() + 1 + right.size());
  key.append(left).push_back('\x1F');
  key.append(right);
  const auto it = tok.merges.find(key);
  if (it == tok.merges.end()) return -1;
  merged.assign(left).append(right);
  return it->second;
}

int32_t piece_id(const Tokenizer& tok, std::string_view left, std::string_view right, std::string& merged) {
  merged.assign(left).append(right);
  const auto it = tok.piece_to_id.find(merged);
  return it == tok.piece_to_id.end() ? -1 : it->second;
}

class MergeLoop {
 public:
  MergeLoop(const Tokenizer& tok, PriorityOf priority_of) : tok_(tok), priority_of_(priority_of) {
    symbols_.reserve(64);
  }

  // Splits `word` into symbols at the given byte lengths, merges them, and leaves the
  // surviving symbols linked from symbol 0.
  void run(std::string_view word, bool by_character) {
    word_ = word;
    symbols_.clear();
    agenda_ = Agenda();
    for (size_t pos = 0; pos < word.size();) {
      size_t len = 1;
      if (by_character) {
        len = std::min(unicode::utf8_sequence_length(static_cast<uint8_t>(word[pos])), word.size() - pos);
      }
      const auto index = static_cast<int32_t>(symbols_.size());
      symbols_.push_back({pos, len, index - 1, -1});
      if (index > 0) symbols_[static_cast<size_t>(index - 1)].next = index;
      pos += len;
    }
    for (int32_t i = 1; i < static_cast<int32_t>(symbols_.size()); ++i) offer(i - 1, i);
    while (!agenda_.empty()) {
      const MergeCandidate top = agenda_.top();
      agenda_.pop();
      MergeSymbol& left = symbols_[static_cast<size_t>(top.left)];
      MergeSymbol& right = symbols_[static_cast<size_t>(top.right)];
      if (left.len == 0 || right.len == 0 || left.len + right.len != top.len) continue;
      if (text(left) != std::string_view(top.text).substr(0, left.len) ||
          text(right) != std::string_view(top.text).substr(left.len)) {
        continue;
      }
      left.len += right.len;
      right.len = 0;
      left.next = right.next;
      if (left.next >= 0) symbols_[static_cast<size_t>(left.next)].prev = top.left;
      offer(left.prev, top.left);
      offer(top.left, left.next);
    }
  }

  // The surviving symbols in text order.
  std::vector<std::string_view> result() const {
    std::vector<std::string_view> out;
    for (int32_t i = symbols_.empty() ? -1 : 0; i >= 0; i = symbols_[static_cast<size_t>(i)].next) {
      out.push_back(text(symbols_[static_cast<size_t>(i)]));
    }
    return out;
  }

 private:
  std::string_view text(const MergeSymbol& s) const { return word_.substr(s.pos, s.len); }

  void offer(int32_t l, int32_t r) {
    if (l < 0 || r < 0) return;
    const MergeSymbol& left = symbols_[static_cast<size_t>(l)];
    const MergeSymbol& right = symbols_[static_cast<size_t>(r)];
    std::string merged;
    const int32_t priority = priority_of_(tok_, text(left), text(right), merged);
    if (priority < 0) return;
    agenda_.push({l, r, std::move(merged), priority, left.len + right.len});
  }

  const Tokenizer& tok_;
  PriorityOf priority_of_;
  std::string_view word_;
  std::vector<MergeSymbol> symbols_;
  Agenda agenda_;
};

zelcor_status encode_raw(const Tokenizer& tok, std::string_view text, std::vector<int32_t>& out) {
  if (tok.pieces.empty()) return ZELCOR_ERR_GGUF_LOAD;
  if (text.empty()) return ZELCOR_OK;
  if (!tok.pre.empty() && tok.pre != "gpt2") {
    log_printf(ZELCOR_LOG_ERROR, "tokenizer.encode: pretokenizer \"%s\" not supported with raw-bytes vocab", tok.pre.c_str());
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  MergeLoop loop(tok, piece_id);
  for (const std::string& word : pretokenize_gpt2_raw(text)) {
    loop.run(word, false);
    for (std::string_view sym : loop.result()) {
      if (const auto it = tok.piece_to_id.find(sym); it != tok.piece_to_id.end()) {
        out.push_back(it->second);
        continue;
      }
      for (char byte : sym) {
        const auto one = tok.piece_to_id.find(std::string_view(&byte, 1));
        if (one == tok.piece_to_id.end()) {
          log_printf(ZELCOR_LOG_ERROR, "tokenizer.encode: byte 0x%02X not in vocab", static_cast<unsigned>(static_cast<uint8_t>(byte)));
          return ZELCOR_ERR_GGUF_LOAD;
        }
        out.push_back(one->second);
      }
    }
  }
  return ZELCOR_OK;
}

std::vector<std::string> pretokenize(const std::string& pre, std::string_view text) {
  if (pre == "gpt2") return pretokenize_gpt2(text);
  if (pre == "granite") return pretokenize_granite(text);
  if (pre == "tekken") return pretokenize_tekken(text);
  if (pre != "qwen2" && !pre.empty()) {
    log_printf(ZELCOR_LOG_WARN, "tokenizer.encode: unknown tokenizer.ggml.pre \"%s\"; falling back to qwen2", pre.c_str());
  }
  return pretokenize_qwen2(text);
}

zelcor_status encode_byte_level(const Tokenizer& tok, std::string_view text, std::vector<int32_t>& out) {
  if (tok.model != "gpt2") return ZELCOR_ERR_NOT_IMPLEMENTED;
  if (tok.merges.empty()) {
    log_printf(ZELCOR_LOG_ERROR,
             "tokenizer.encode: \"gpt2\" tokenizer loaded without tokenizer.ggml.merges; encode unavailable");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (text.empty()) return ZELCOR_OK;
  MergeLoop loop(tok, merge_rank);
  for (const std::string& word : pretokenize(tok.pre, text)) {
    loop.run(word, true);
    for (std::string_view sym : loop.result()) {
      if (const auto it = tok.piece_to_id.find(sym); it != tok.piece_to_id.end()) {
        out.push_back(it->second);
        continue;
      }
      for (size_t i = 0; i < sym.size();) {
        const size_t len = std::min(unicode::utf8_sequence_length(static_cast<uint8_t>(sym[i])), sym.size() - i);
        const std::string_view ch = sym.substr(i, len);
        const auto one = tok.piece_to_id.find(ch);
        if (one == tok.piece_to_id.end()) {
          log_printf(ZELCOR_LOG_ERROR, "tokenizer.encode: byte-fallback piece not in vocab (\"%s\")", std::string(ch).c_str());
          return ZELCOR_ERR_GGUF_LOAD;
        }
        out.push_back(one->second);
        i += len;
      }
    }
  }
  return ZELCOR_OK;
}

}  // namespace

zelcor_status Tokenizer::encode(std::string_view text, std::vector<int32_t>& out) const {
  out.clear();
  return kind == TokenizerKind::Raw ? encode_raw(*this, text, out) : encode_byte_level(*this, text, out);
}

}  // namespace zelcor
