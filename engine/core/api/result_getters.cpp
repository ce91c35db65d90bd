#include <algorithm>
#include <cstring>
#include <vector>

#include "core/api/record_copy.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "zelcor.h"

namespace {

bool has_result(const zelcor_session* session) { return session != nullptr && session->has_result; }

const char* result_text(const zelcor_session* session, const std::string zelcor_session::* field) {
  return has_result(session) ? (session->*field).c_str() : "";
}

int result_count(const zelcor_session* session, size_t size) {
  return has_result(session) ? static_cast<int>(size) : 0;
}

// The element at `index` of a session's result list, or NULL when there is none to give.
template <typename Element>
const Element* result_element(const zelcor_session* session, const std::vector<Element> zelcor_session::* list,
                              int index) {
  if (!has_result(session) || index < 0) return nullptr;
  const std::vector<Element>& elements = session->*list;
  return static_cast<size_t>(index) < elements.size() ? &elements[static_cast<size_t>(index)] : nullptr;
}

// Clears the fields after struct_size over `clear_size` bytes of the caller's record.
template <typename Record>
void clear_record(Record* out, size_t clear_size) {
  std::memset(reinterpret_cast<unsigned char*>(out) + sizeof(size_t), 0, clear_size - sizeof(size_t));
}

float to_ms(int64_t us) { return static_cast<float>(us) / 1000.0f; }

}  // namespace

extern "C" {

ZELCOR_API const char* zelcor_full_text(const zelcor_session* session) {
  return result_text(session, &zelcor_session::full_text);
}

ZELCOR_API const char* zelcor_raw_text(const zelcor_session* session) {
  return result_text(session, &zelcor_session::raw_text);
}

ZELCOR_API const char* zelcor_detected_language(const zelcor_session* session) {
  return result_text(session, &zelcor_session::language);
}

ZELCOR_API int zelcor_returned_timestamp_kind(const zelcor_session* session) {
  return has_result(session) ? session->timestamp_kind : 0;
}

ZELCOR_API int zelcor_n_segments(const zelcor_session* session) {
  return session != nullptr ? result_count(session, session->segments.size()) : 0;
}

ZELCOR_API int zelcor_n_words(const zelcor_session* session) {
  return session != nullptr ? result_count(session, session->words.size()) : 0;
}

ZELCOR_API int zelcor_n_tokens(const zelcor_session* session) {
  return session != nullptr ? result_count(session, session->tokens.size()) : 0;
}

ZELCOR_API int zelcor_n_speaker_segments(const zelcor_session* session) {
  return session != nullptr ? result_count(session, session->speaker_segments.size()) : 0;
}

ZELCOR_API zelcor_status zelcor_get_segment(const zelcor_session* session, int index, zelcor_segment* out) {
  if (int status = zelcor::check_output_record(out, ZELCOR_SEGMENT_MIN_SIZE)) return status;
  clear_record(out, std::min(out->struct_size, sizeof(zelcor_segment)));
  const zelcor::SegmentResult* e = result_element(session, &zelcor_session::segments, index);
  if (e == nullptr) return ZELCOR_OK;
  zelcor_segment local{};
  local.t0_ms = e->t0_ms;
  local.t1_ms = e->t1_ms;
  local.first_word = e->first_word;
  local.n_words = e->n_words;
  local.first_token = e->first_token;
  local.n_tokens = e->n_tokens;
  local.text = e->text.c_str();
  local.speaker_id = e->speaker_id;
  zelcor::copy_output_record(local, out);
  return ZELCOR_OK;
}

ZELCOR_API zelcor_status zelcor_get_word(const zelcor_session* session, int index, zelcor_word* out) {
  if (int status = zelcor::check_output_record(out, ZELCOR_WORD_MIN_SIZE)) return status;
  clear_record(out, sizeof(zelcor_word));
  const zelcor::WordResult* e = result_element(session, &zelcor_session::words, index);
  if (e == nullptr) return ZELCOR_OK;
  out->t0_ms = e->t0_ms;
  out->t1_ms = e->t1_ms;
  out->first_token = e->first_token;
  out->n_tokens = e->n_tokens;
  out->seg_index = e->seg_index;
  out->text = e->text.c_str();
  return ZELCOR_OK;
}

ZELCOR_API zelcor_status zelcor_get_token(const zelcor_session* session, int index, zelcor_token* out) {
  if (int status = zelcor::check_output_record(out, ZELCOR_TOKEN_MIN_SIZE)) return status;
  clear_record(out, sizeof(zelcor_token));
  const zelcor::TokenResult* e = result_element(session, &zelcor_session::tokens, index);
  if (e == nullptr) return ZELCOR_OK;
  out->id = e->id;
  out->p = e->p;
  out->t0_ms = e->t0_ms;
  out->t1_ms = e->t1_ms;
  out->seg_index = e->seg_index;
  out->word_index = e->word_index;
  out->text = e->text.c_str();
  return ZELCOR_OK;
}

ZELCOR_API zelcor_status zelcor_get_speaker_segment(const zelcor_session* session, int index,
                                                    zelcor_speaker_segment* out) {
  if (int status = zelcor::check_output_record(out, ZELCOR_SPEAKER_SEGMENT_MIN_SIZE)) return status;
  clear_record(out, sizeof(zelcor_speaker_segment));
  const zelcor::SpeakerSegmentResult* e = result_element(session, &zelcor_session::speaker_segments, index);
  if (e == nullptr) return ZELCOR_OK;
  out->t0_ms = e->t0_ms;
  out->t1_ms = e->t1_ms;
  out->speaker_id = e->speaker_id;
  out->p = e->p;
  return ZELCOR_OK;
}

ZELCOR_API zelcor_status zelcor_get_timings(const zelcor_session* session, zelcor_timings* out) {
  if (session == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = zelcor::check_output_record(out, ZELCOR_TIMINGS_MIN_SIZE)) return status;
  zelcor_timings local;
  zelcor_timings_init(&local);
  local.load_ms = session->model != nullptr ? to_ms(session->model->load_us) : 0.0f;
  local.mel_ms = to_ms(session->mel_us);
  local.encode_ms = to_ms(session->encode_us);
  local.decode_ms = to_ms(session->decode_us);
  zelcor::copy_output_record(local, out);
  return ZELCOR_OK;
}

ZELCOR_API zelcor_status zelcor_stream_get_text(const zelcor_session* session, zelcor_stream_text* out) {
  if (int status = zelcor::check_output_record(out, ZELCOR_STREAM_TEXT_MIN_SIZE)) return status;
  zelcor_stream_text local;
  zelcor_stream_text_init(&local);
  local.full = local.committed = local.tentative = "";
  if (has_result(session)) {
    local.full = session->full_text.c_str();
    local.full_len = session->full_text.size();
    local.committed = session->committed_text.c_str();
    local.committed_len = session->committed_text.size();
    local.tentative = session->tentative_text.c_str();
    local.tentative_len = session->tentative_text.size();
    local.full_committed_len = std::min(local.full_len, session->committed_bytes);
  }
  zelcor::copy_output_record(local, out);
  return ZELCOR_OK;
}

}  // extern "C"
