#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <ggml.h>
#include <gguf.h>

// Builder of small GGUF model files for engine tests, written through ggml's GGUF writer.
// Entries are written in the order they were added, so a recipe gives the same bytes every time.
namespace zelcor::testkit {

// A fixture recipe that cannot be written (duplicate names, bad shapes, unsupported types).
class FixtureError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The tokenizer.ggml.* block; empty lists and unset ids are left out of the file.
struct TokenizerBlock {
  std::string model;  // "unigram", "gpt2", "char", ...
  std::optional<std::string> pre;
  std::vector<std::string> tokens;
  std::vector<float> scores;
  std::vector<int32_t> token_type;
  std::vector<std::string> merges;
  std::optional<int32_t> bos_token_id;
  std::optional<int32_t> eos_token_id;
  std::optional<int32_t> unknown_token_id;
  std::optional<int32_t> blank_token_id;
};

class GgufFixture {
 public:
  GgufFixture& set_u32(const std::string& key, uint32_t value);
  GgufFixture& set_i32(const std::string& key, int32_t value);
  GgufFixture& set_f32(const std::string& key, float value);
  GgufFixture& set_bool(const std::string& key, bool value);
  GgufFixture& set_str(const std::string& key, const std::string& value);
  GgufFixture& set_u32_array(const std::string& key, std::vector<uint32_t> values);
  GgufFixture& set_i32_array(const std::string& key, std::vector<int32_t> values);
  GgufFixture& set_f32_array(const std::string& key, std::vector<float> values);
  GgufFixture& set_str_array(const std::string& key, std::vector<std::string> values);
  GgufFixture& set_tokenizer(const TokenizerBlock& block);

  // A number of the recipe that tests vary one at a time: a UINT32, INT32 or FLOAT32 entry, or the
  // first element of a non-empty UINT32 or INT32 array.
  enum class NumberKind : uint8_t { U32, I32, F32 };
  struct NumberEntry {
    std::string key;
    NumberKind kind = NumberKind::U32;
    bool array_element = false;
    double value = 0.0;
  };
  std::vector<NumberEntry> number_entries() const;
  // Replaces that number with `value` in the entry's own type, the key keeping its place; throws
  // FixtureError for a key without such a number or a value the type cannot hold.
  GgufFixture& replace_number(const std::string& key, double value);
  // The length of the tokenizer.ggml.tokens list (0 without one).
  size_t token_count() const;
  // The largest dimension of any tensor (0 without tensors).
  int64_t largest_dimension() const;

  // A tensor of ggml shape `ne` (ne[0] varies fastest) holding `values` (row-major in that order),
  // stored as F32, F16, BF16 (rounded to nearest even), or quantised by ggml as Q8_0 or Q4_0
  // (ne[0] a multiple of 32) or Q4_K, Q5_K, Q6_K (ne[0] a multiple of 256).
  GgufFixture& add_tensor(const std::string& name, ggml_type type, std::vector<int64_t> ne,
                          std::vector<float> values);
  // The same with values drawn uniformly from [-scale, scale] by a PRNG seeded with `seed`.
  GgufFixture& add_seeded_tensor(const std::string& name, ggml_type type, std::vector<int64_t> ne, uint64_t seed,
                                 float scale = 1.0f);

  // Writes the file; throws FixtureError when ggml cannot write it.
  void write(const std::string& path) const;
  // Writes the file cut short after the first `kept_bytes` of tensor `name`'s data, so that this
  // tensor and every later one cannot be read in full; throws FixtureError for an unknown tensor
  // or a `kept_bytes` that is not below the tensor's size.
  void write_truncated(const std::string& path, const std::string& name, size_t kept_bytes) const;

 private:
  using Value = std::variant<uint32_t, int32_t, float, bool, std::string, std::vector<uint32_t>,
                             std::vector<int32_t>, std::vector<float>, std::vector<std::string>>;
  struct Entry {
    std::string key;
    Value value;
  };
  struct Tensor {
    std::string name;
    ggml_type type;
    std::vector<int64_t> ne;
    std::vector<uint8_t> data;  // already in `type`'s storage layout
  };

  GgufFixture& add_entry(const std::string& key, Value value);

  std::vector<Entry> entries_;
  std::vector<Tensor> tensors_;
};

// Deterministic uniform values in [-scale, scale] from a seed (splitmix64).
std::vector<float> seeded_values(uint64_t seed, size_t count, float scale = 1.0f);

// Encodes float values into a tensor type's storage layout through ggml.
std::vector<uint8_t> encode_tensor_data(ggml_type type, const std::vector<float>& values, int64_t row_length);

// The values as a tensor of `type` stores them: rounded or quantised, then decoded by ggml.
std::vector<float> stored_values(ggml_type type, const std::vector<float>& values, int64_t row_length);

// An open GGUF context, freed with it.
struct GgufFree {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufFree>;

}  // namespace zelcor::testkit
