// Our encoders against real vocabularies and the token lists published with them. The
// files name their schemes "gpt-2" and "llama"; the fixtures below rename those keys to
// the names our loader reads, "gpt2" and "bpe", and keep every other key as shipped.
#include <gguf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/tokenizer.h"
#include "core/text/unicode.h"

namespace zelcor {
namespace {

using Ids = std::vector<int32_t>;

struct Case {
  std::string text;
  Ids ids;
};

struct GgufFree {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufFree>;

std::string vocab_path(const std::string& name, const char* suffix) {
  return std::string(ZELCOR_REAL_VOCAB_DIR) + "/ggml-vocab-" + name + suffix;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The .inp file holds the texts, each followed by a separator line; the .out file one
// line of ids per text.
std::vector<Case> read_cases(const std::string& name) {
  static const std::string kSeparator = "\n__ggml_vocab_test__\n";
  const std::string inp = read_file(vocab_path(name, ".gguf.inp"));
  std::vector<Case> cases;
  for (size_t pos = 0; pos < inp.size();) {
    const size_t end = inp.find(kSeparator, pos);
    if (end == std::string::npos) break;
    cases.push_back({inp.substr(pos, end - pos), {}});
    pos = end + kSeparator.size();
  }
  std::istringstream out(read_file(vocab_path(name, ".gguf.out")));
  std::string line;
  for (Case& c : cases) {
    if (!std::getline(out, line)) break;
    std::istringstream ids(line);
    for (int32_t id; ids >> id;) c.ids.push_back(id);
  }
  return cases;
}

// The shipped file's keys, with some string keys replaced.
Tokenizer load_fixture(const std::string& name, const std::vector<std::pair<const char*, const char*>>& renames) {
  Tokenizer tok;
  gguf_init_params params{};
  params.no_alloc = true;
  GgufPtr shipped(gguf_init_from_file(vocab_path(name, ".gguf").c_str(), params));
  if (!shipped) {
    ADD_FAILURE() << "missing " << vocab_path(name, ".gguf") << ": the ggml release in the dependency cache "
                  << "provides it (run scripts/setup, then configure again)";
    return tok;
  }
  GgufPtr fixture(gguf_init_empty());
  gguf_set_kv(fixture.get(), shipped.get());
  for (const auto& [key, value] : renames) gguf_set_val_str(fixture.get(), key, value);
  EXPECT_EQ(tok.load(fixture.get()), 0);
  return tok;
}

void expect_byte_level_agreement(const std::string& name, const char* pre) {
  const Tokenizer tok = load_fixture(name, {{"tokenizer.ggml.pre", pre}});
  const std::vector<Case> cases = read_cases(name);
  ASSERT_GT(cases.size(), 30u);
  for (const Case& c : cases) {
    Ids ids;
    ASSERT_EQ(tok.encode(c.text, ids), 0) << testing::PrintToString(c.text);
    EXPECT_EQ(ids, c.ids) << testing::PrintToString(c.text);
    EXPECT_EQ(tok.decode(c.ids.data(), static_cast<int64_t>(c.ids.size())), c.text);
  }
}

TEST(RealVocabulary, Gpt2EncodesTokenForToken) { expect_byte_level_agreement("gpt-2", "gpt2"); }

TEST(RealVocabulary, Qwen2EncodesTokenForToken) { expect_byte_level_agreement("qwen2", "qwen2"); }

// Our prefix encoder merges by lowest id; on this vocabulary that is the SentencePiece
// order, since merged pieces score lower the higher their id, except the runs of word-start
// marks, which score lowest of all. Texts that could form such a run (a leading or a double
// space) are left out, and so are those that need byte fallback or hold tabs and line
// breaks, which the prefix encoder turns into spaces.
TEST(RealVocabulary, SentencePiecePrefixEncoderAgreesWhereTheAlgorithmsMeet) {
  const Tokenizer tok = load_fixture("llama-spm", {{"tokenizer.ggml.model", "bpe"}});
  ASSERT_EQ(tok.kind, TokenizerKind::SentencePiece);
  float last_score = 1.f;
  for (size_t id = 0; id < tok.pieces.size(); ++id) {
    const std::string& p = tok.pieces[id];
    if (tok.types[id] != 1 || unicode::to_code_points(p).size() < 2) continue;
    if (p.find_first_not_of("\xE2\x96\x81") == std::string::npos) continue;  // a run of U+2581
    EXPECT_LT(tok.scores[id], last_score) << id;
    last_score = tok.scores[id];
  }

  size_t compared = 0;
  for (const Case& c : read_cases("llama-spm")) {
    const std::string decoded = tok.decode(c.ids.data(), static_cast<int64_t>(c.ids.size()));
    EXPECT_EQ(decoded, c.text.empty() ? "" : " " + c.text);
    bool byte_fallback = false;
    for (int32_t id : c.ids) byte_fallback |= tok.pieces[static_cast<size_t>(id)].rfind("<0x", 0) == 0;
    if (byte_fallback || c.text.find_first_of("\t\n\r") != std::string::npos || c.text.rfind(' ', 0) == 0 ||
        c.text.find("  ") != std::string::npos) {
      continue;
    }
    Ids ids;
    ASSERT_EQ(tok.encode_spm(c.text, ids, 0, -1, false), 0);
    EXPECT_EQ(ids, c.text.empty() ? Ids{} : c.ids) << testing::PrintToString(c.text);
    ++compared;
  }
  EXPECT_GE(compared, 20u);
}

}  // namespace
}  // namespace zelcor
