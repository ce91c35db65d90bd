#include "models/canary/canary_special.h"

#include <algorithm>

#include "core/api/log.h"
#include "core/model/gguf_kv.h"
#include "zelcor.h"

namespace zelcor::canary {
namespace {

constexpr const char* kSpecial = "stt.canary.special.";

struct IdKey {
  const char* name;
  int32_t CanarySpecialIds::*field;
};

constexpr IdKey kRequired[] = {
    {"startoftranscript_id", &CanarySpecialIds::startoftranscript},
    {"endoftext_id", &CanarySpecialIds::endoftext},
    {"pad_id", &CanarySpecialIds::pad},
};

constexpr IdKey kOptional[] = {
    {"startofcontext_id", &CanarySpecialIds::startofcontext},
    {"nospeech_id", &CanarySpecialIds::nospeech},
    {"pnc_id", &CanarySpecialIds::pnc},
    {"nopnc_id", &CanarySpecialIds::nopnc},
    {"itn_id", &CanarySpecialIds::itn},
    {"noitn_id", &CanarySpecialIds::noitn},
    {"timestamp_id", &CanarySpecialIds::timestamp},
    {"notimestamp_id", &CanarySpecialIds::notimestamp},
    {"diarize_id", &CanarySpecialIds::diarize},
    {"nodiarize_id", &CanarySpecialIds::nodiarize},
    {"spkchange_id", &CanarySpecialIds::spkchange},
    {"audioseparator_id", &CanarySpecialIds::audioseparator},
    {"transcribe_id", &CanarySpecialIds::transcribe},
    {"translate_id", &CanarySpecialIds::translate},
};

int refuse(const char* format, const std::string& key) {
  log_printf(ZELCOR_LOG_ERROR, format, "canary", key.c_str());
  return ZELCOR_ERR_GGUF_LOAD;
}

void add_unique(std::vector<std::string>& codes, const std::vector<std::string>& more) {
  for (const std::string& code : more) {
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
}

}  // namespace

int read_canary_special_ids(const gguf_context* ctx, CanarySpecialIds& ids) {
  for (const IdKey& k : kRequired) {
    const std::string key = std::string(kSpecial) + k.name;
    const int found = kv_try_i32(ctx, key.c_str(), ids.*k.field);
    if (found == kKvAbsent) return refuse("%s: required special-token KV missing: %s", key);
    if (found == kKvWrongType) return refuse("%s: special-token KV %s has wrong type", key);
  }
  for (const IdKey& k : kOptional) {
    const std::string key = std::string(kSpecial) + k.name;
    if (kv_try_i32(ctx, key.c_str(), ids.*k.field) == kKvWrongType)
      return refuse("%s: optional special-token KV %s has wrong type", key);
  }
  return ZELCOR_OK;
}

int read_canary_languages(const gguf_context* ctx, bool single_sp, CanaryLanguages& out) {
  out = {};
  std::vector<std::string> lang_codes, general;
  const bool have_codes = kv_try_str_array(ctx, "stt.canary.tokenizer.lang_codes", lang_codes) == kKvRead;
  if (!have_codes) lang_codes.clear();
  if (kv_try_str_array(ctx, "general.languages", general) != kKvRead) general.clear();
  std::vector<std::string> candidates;
  add_unique(candidates, lang_codes);
  add_unique(candidates, general);
  for (const std::string& code : candidates) {
    const std::string key = std::string(kSpecial) + "lang." + code + "_id";
    int32_t id = -1;
    const int found = kv_try_i32(ctx, key.c_str(), id);
    if (found == kKvWrongType) return refuse("%s: %s wrong type", key);
    // A negative id names no token: every run and batch in the language would fail.
    if (found == kKvRead && id < 0) return refuse("%s: %s is a negative token id", key);
    if (found == kKvRead) out.tokens.push_back({code, id});
  }

  std::vector<int32_t> offsets, sizes;
  if (single_sp || !have_codes ||
      kv_try_i32_array(ctx, "stt.canary.tokenizer.lang_offsets", offsets) != kKvRead ||
      kv_try_i32_array(ctx, "stt.canary.tokenizer.lang_sizes", sizes) != kKvRead ||
      offsets.size() != lang_codes.size() || sizes.size() != lang_codes.size())
    return ZELCOR_OK;
  for (size_t i = 0; i < lang_codes.size(); ++i)
    out.vocabularies.push_back({lang_codes[i], offsets[i], sizes[i]});
  return ZELCOR_OK;
}

int check_translation_pairs_type(const gguf_context* ctx) {
  std::vector<std::string> pairs;
  if (kv_try_str_array(ctx, "stt.translation.pairs", pairs) != kKvWrongType) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "canary: stt.translation.pairs wrong type");
  return ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace zelcor::canary
