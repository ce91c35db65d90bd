#include "byte_bpe_vocab.h"

#include <algorithm>
#include <limits>
#include <set>

namespace zelcor::testkit {
namespace {

std::string utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Printable Latin-1 bytes stand for themselves; the other 68 bytes, in order, for U+0100 onwards.
std::string byte_piece(uint8_t byte) {
  auto printable = [](int b) {
    return (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
  };
  if (printable(byte)) return utf8(byte);
  uint32_t n = 0;
  for (int b = 0; b < byte; ++b) n += printable(b) ? 0 : 1;
  return utf8(0x100 + n);
}

// Plain BPE: merges the adjacent pair of lowest rank until none is left.
std::vector<std::string> bpe(std::vector<std::string> parts,
                             const std::map<std::pair<std::string, std::string>, int>& ranks) {
  while (parts.size() > 1) {
    int best = std::numeric_limits<int>::max();
    size_t at = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const auto found = ranks.find({parts[i], parts[i + 1]});
      if (found != ranks.end() && found->second < best) {
        best = found->second;
        at = i;
      }
    }
    if (best == std::numeric_limits<int>::max()) break;
    parts[at] += parts[at + 1];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  return parts;
}

std::vector<std::string> byte_parts(const std::string& text) {
  std::vector<std::string> parts;
  for (unsigned char c : text) parts.push_back(byte_piece(c));
  return parts;
}

}  // namespace

std::string byte_level_text(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += byte_piece(c);
  return out;
}

int32_t ByteBpeTokens::id(const std::string& text) const {
  const auto found = ids.find(text);
  if (found == ids.end()) throw FixtureError("no piece for \"" + text + "\"");
  return found->second;
}

ByteBpeTokens byte_bpe_tokenizer(const ByteBpeVocab& vocab) {
  ByteBpeTokens out;
  TokenizerBlock& block = out.block;
  block.model = "gpt2";
  block.pre = vocab.pre;
  std::map<std::string, int32_t> piece_ids;  // by alphabet text
  auto add_piece = [&](const std::string& piece, int32_t type) {
    if (piece_ids.count(piece)) return;
    piece_ids[piece] = static_cast<int32_t>(block.tokens.size());
    block.tokens.push_back(piece);
    block.token_type.push_back(type);
  };

  std::set<unsigned char> bytes;
  for (const std::string& w : vocab.words) {
    if (w.empty()) throw FixtureError("empty word");
    bytes.insert(w.begin(), w.end());
  }
  for (unsigned char b : bytes) {
    add_piece(byte_piece(b), 1);
    out.ids[std::string(1, static_cast<char>(b))] = piece_ids[byte_piece(b)];
  }
  std::map<std::pair<std::string, std::string>, int> ranks;
  for (const std::string& w : vocab.words) {
    const std::vector<std::string> parts = byte_parts(w);
    std::string prefix = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
      if (!ranks.count({prefix, parts[i]})) {
        ranks[{prefix, parts[i]}] = static_cast<int>(block.merges.size());
        block.merges.push_back(prefix + " " + parts[i]);
      }
      prefix += parts[i];
      add_piece(prefix, 1);
    }
    out.ids[w] = piece_ids[prefix];
  }
  for (const std::string& w : vocab.words) {
    if (bpe(byte_parts(w), ranks).size() != 1)
      throw FixtureError("the merges of earlier words split \"" + w + "\"");
  }
  for (const std::string& s : vocab.specials) {
    add_piece(s, 3);
    out.ids[s] = piece_ids[s];
  }
  auto special_id = [&](const std::string& text) -> std::optional<int32_t> {
    if (text.empty()) return std::nullopt;
    if (std::find(vocab.specials.begin(), vocab.specials.end(), text) == vocab.specials.end()) {
      throw FixtureError("\"" + text + "\" is not a special piece");
    }
    return out.ids[text];
  };
  block.eos_token_id = special_id(vocab.eos);
  block.bos_token_id = special_id(vocab.bos);
  return out;
}

std::vector<int32_t> ordinary_piece_chain(const ByteBpeTokens& tokens, int32_t first) {
  std::vector<int32_t> script = {first};
  for (int32_t id = 0; id < tokens.size(); ++id) {
    if (id != first && tokens.block.token_type[static_cast<size_t>(id)] != 3) script.push_back(id);
  }
  return script;
}

}  // namespace zelcor::testkit
