#include "core/model/model.h"

#include <algorithm>
#include <cstring>

#include <gguf.h>

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "core/model/gguf_kv.h"

namespace {

std::vector<const char*> c_pointers(const std::vector<std::string>& list) {
  std::vector<const char*> pointers;
  pointers.reserve(list.size());
  for (const std::string& item : list) pointers.push_back(item.c_str());
  return pointers;
}

}  // namespace

zelcor_model::zelcor_model() { zelcor_capabilities_init(&caps); }

zelcor_model::~zelcor_model() {
  if (backends.empty()) zelcor::guarded_backend_free(backend);
  for (ggml_backend* b : backends) zelcor::guarded_backend_free(b);
}

const zelcor::Tokenizer* zelcor_model::tokenizer() const { return nullptr; }

bool zelcor_model::supports_translation_pair(const char* language, const char* target) const {
  if (translation_pairs.empty()) return true;
  if (language == nullptr || target == nullptr || *language == '\0' || *target == '\0') return false;
  const std::string pair = std::string(language) + ">" + target;
  return std::find(translation_pairs.begin(), translation_pairs.end(), pair) != translation_pairs.end();
}

void zelcor_model::set_languages(std::vector<std::string> languages) {
  language_list = std::move(languages);
  language_ptrs = c_pointers(language_list);
  caps.n_languages = static_cast<int32_t>(language_ptrs.size());
  caps.languages = language_ptrs.empty() ? nullptr : language_ptrs.data();
}

void zelcor_model::set_translate_targets(std::vector<std::string> targets) {
  target_list = std::move(targets);
  target_ptrs = c_pointers(target_list);
  caps.n_translate_target_languages = static_cast<int32_t>(target_ptrs.size());
  caps.translate_target_languages = target_ptrs.empty() ? nullptr : target_ptrs.data();
}

namespace zelcor {
namespace {

int refuse_type(const char* key, const char* expected) {
  log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: %s is not %s", key, expected);
  return ZELCOR_ERR_GGUF_LOAD;
}

// Reads a present BOOL key into `field`; 4 when the key has another type.
int read_bool_flag(const gguf_context* ctx, const char* key, bool& field) {
  const int64_t id = gguf_find_key(ctx, key);
  if (id < 0) return ZELCOR_OK;
  if (gguf_get_kv_type(ctx, id) != GGUF_TYPE_BOOL) return refuse_type(key, "a BOOL");
  field = gguf_get_val_bool(ctx, id);
  return ZELCOR_OK;
}

// Reads a present array of STRING into `out`; 4 when the key has another type.
int read_text_list(const gguf_context* ctx, const char* key, std::vector<std::string>& out, bool& present) {
  out.clear();
  present = false;
  switch (kv_try_str_array(ctx, key, out)) {
    case kKvRead:
      present = true;
      return ZELCOR_OK;
    case kKvWrongType:
      return refuse_type(key, "an array of STRING");
    default:
      return ZELCOR_OK;
  }
}

}  // namespace

ContextSizing decoder_context_sizing(uint32_t max_context, uint32_t prompt_reserve, uint32_t output_reserve,
                                     double ms_per_audio_token, int32_t n_kv_heads, int32_t head_dim,
                                     int32_t n_layers) {
  ContextSizing sizing;
  sizing.present = true;
  sizing.max_context = max_context;
  sizing.prompt_reserve = prompt_reserve;
  sizing.output_reserve = output_reserve;
  sizing.ms_per_audio_token = ms_per_audio_token;
  sizing.kv_values_per_token =
      static_cast<uint64_t>(n_kv_heads) * static_cast<uint64_t>(head_dim) * static_cast<uint64_t>(n_layers) * 2;
  return sizing;
}

int read_capability_flags(const gguf_context* ctx, zelcor_capabilities& caps) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int s = read_bool_flag(ctx, "stt.capability.translate", caps.supports_translate)) return s;
  if (int s = read_bool_flag(ctx, "stt.capability.lang_detect", caps.supports_language_detect)) return s;
  return read_bool_flag(ctx, "stt.capability.streaming", caps.supports_streaming);
}

int read_language_lists(const gguf_context* ctx, zelcor_model& model) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  std::vector<std::string> list;
  bool present = false;
  if (int s = read_text_list(ctx, "general.languages", list, present)) return s;
  if (present) model.set_languages(std::move(list));
  if (int s = read_text_list(ctx, "stt.translation.target_languages", list, present)) return s;
  if (present) model.set_translate_targets(std::move(list));
  if (int s = read_text_list(ctx, "stt.translation.pairs", list, present)) return s;
  if (present) model.translation_pairs = std::move(list);
  return ZELCOR_OK;
}

}  // namespace zelcor
