#include <cstring>

#include "zelcor.h"

namespace {

template <typename Record>
Record* zero_record(Record* record) {
  if (record == nullptr) return nullptr;
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  record->struct_size = sizeof(Record);
  return record;
}

}  // namespace

extern "C" {

ZELCOR_API zelcor_model_load_params* zelcor_model_load_params_init(zelcor_model_load_params* p) {
  return zero_record(p);
}

ZELCOR_API zelcor_session_params* zelcor_session_params_init(zelcor_session_params* p) { return zero_record(p); }

ZELCOR_API zelcor_run_params* zelcor_run_params_init(zelcor_run_params* p) {
  if (zero_record(p) == nullptr) return nullptr;
  p->timestamps = ZELCOR_TIMESTAMPS_AUTO;
  p->spec_k_drafts = -1;
  return p;
}

ZELCOR_API zelcor_stream_params* zelcor_stream_params_init(zelcor_stream_params* p) { return zero_record(p); }

ZELCOR_API zelcor_backend_init_params* zelcor_backend_init_params_init(zelcor_backend_init_params* p) {
  if (zero_record(p) == nullptr) return nullptr;
  p->allowed_backends = ZELCOR_BACKEND_MASK_ALL;
  return p;
}

ZELCOR_API zelcor_capabilities* zelcor_capabilities_init(zelcor_capabilities* p) { return zero_record(p); }
ZELCOR_API zelcor_timings* zelcor_timings_init(zelcor_timings* p) { return zero_record(p); }
ZELCOR_API zelcor_stream_update* zelcor_stream_update_init(zelcor_stream_update* p) { return zero_record(p); }
ZELCOR_API zelcor_stream_text* zelcor_stream_text_init(zelcor_stream_text* p) { return zero_record(p); }
ZELCOR_API zelcor_segment* zelcor_segment_init(zelcor_segment* p) { return zero_record(p); }
ZELCOR_API zelcor_word* zelcor_word_init(zelcor_word* p) { return zero_record(p); }
ZELCOR_API zelcor_token* zelcor_token_init(zelcor_token* p) { return zero_record(p); }
ZELCOR_API zelcor_speaker_segment* zelcor_speaker_segment_init(zelcor_speaker_segment* p) { return zero_record(p); }
ZELCOR_API zelcor_device_info* zelcor_device_info_init(zelcor_device_info* p) { return zero_record(p); }

ZELCOR_API zelcor_status zelcor_ext_check(const zelcor_ext_header* header, uint32_t tag, size_t min_size) {
  if (header == nullptr) return ZELCOR_OK;
  if (header->struct_size < sizeof(zelcor_ext_header)) return ZELCOR_ERR_STRUCT_SIZE;
  if (header->tag != tag) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (header->struct_size < min_size) return ZELCOR_ERR_STRUCT_SIZE;
  return ZELCOR_OK;
}

}  // extern "C"
