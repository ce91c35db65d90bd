#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/limits/file_value_rules.h"
#include "zelcor.h"

struct ggml_backend;
struct gguf_context;

namespace zelcor {
struct arch_ops;
struct Tokenizer;

// How an audio-language model's context is shared: the architecture's load fills it, its runs read
// it back; the core does not read it.
struct ContextSizing {
  bool present = false;
  uint32_t max_context = 0;        // tokens
  uint32_t prompt_reserve = 0;     // fixed prompt tokens
  uint32_t output_reserve = 0;     // tokens kept for generation
  double ms_per_audio_token = 0.0;
  uint64_t kv_values_per_token = 0;  // cache values a token takes over all layers, keys and values
};

// A present block for a decoder whose cache holds n_kv_heads x head_dim keys and as many values per
// token in each of n_layers layers.
ContextSizing decoder_context_sizing(uint32_t max_context, uint32_t prompt_reserve, uint32_t output_reserve,
                                     double ms_per_audio_token, int32_t n_kv_heads, int32_t head_dim,
                                     int32_t n_layers);
}  // namespace zelcor

// Base class of every architecture's model. The architecture's load creates the derived
// object and fills these fields; the C interface reads them through its getters.
struct zelcor_model {
  zelcor_model();
  zelcor_model(const zelcor_model&) = delete;
  zelcor_model& operator=(const zelcor_model&) = delete;
  // Frees the backends of its placement (or the primary backend alone when it has no list).
  virtual ~zelcor_model();
  // The model's tokenizer, or NULL when it has none.
  virtual const zelcor::Tokenizer* tokenizer() const;

  // True when the model declares no translation pairs, or when "<language>><target>" is one of them;
  // false for a NULL or empty text.
  bool supports_translation_pair(const char* language, const char* target) const;

  // Replace a language list and point the matching `caps` array and count at it.
  void set_languages(std::vector<std::string> languages);
  void set_translate_targets(std::vector<std::string> targets);

  const zelcor::arch_ops* ops = nullptr;
  std::string variant;
  std::map<std::string, std::string> metadata;  // every STRING metadata entry of the file
  std::string backend_name;                     // ggml's name of the primary backend
  ggml_backend* backend = nullptr;              // primary backend chosen by the placement
  int32_t primary_kind = 0;                     // zelcor_device_kind of the primary backend
  std::vector<ggml_backend*> backends;          // scheduler order: primary GPU, accelerators, CPU
  zelcor_capabilities caps{};                   // its struct_size holds no meaning
  uint64_t feature_bits = 0;
  zelcor::ContextSizing context_sizing;
  // The most layers one graph of its runs covers (its deepest stack, or the stacks one graph chains):
  // the architecture's load sets it from the file's counts, and each run's scheduler is sized from it;
  // until then the most a file may give.
  int64_t graph_layers = zelcor::kMaxModelLayers;
  int64_t load_us = 0;
  std::vector<std::string> language_list;
  std::vector<const char*> language_ptrs;
  std::vector<std::string> target_list;
  std::vector<const char*> target_ptrs;
  std::vector<std::string> translation_pairs;  // "<source>><target>", for example "en>de"
};

namespace zelcor {

// Reads stt.capability.translate, .lang_detect and .streaming into `caps` when present:
// 1 for a NULL context, 4 for a present key that is not BOOL, 0 otherwise.
int read_capability_flags(const gguf_context* ctx, zelcor_capabilities& caps);

// Reads general.languages, stt.translation.target_languages and stt.translation.pairs: each one
// present replaces the model's list. 1 for a NULL context, 4 for a wrong type, 0 otherwise.
int read_language_lists(const gguf_context* ctx, zelcor_model& model);

}  // namespace zelcor
