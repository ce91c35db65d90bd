/* Compiled as C11: the public header's records have the sizes and offsets of the binary interface. */
#include <assert.h>
#include <stddef.h>

#include "zelcor.h"

#define OFFSET(type, field, at) static_assert(offsetof(type, field) == (at), #type "." #field)
#define SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type)

SIZE(zelcor_ext_header, 16);
OFFSET(zelcor_ext_header, tag, 8);
OFFSET(zelcor_ext_header, reserved, 12);

SIZE(zelcor_model_load_params, 24);
OFFSET(zelcor_model_load_params, backend, 8);
OFFSET(zelcor_model_load_params, reserved0, 12);
OFFSET(zelcor_model_load_params, device, 16);

SIZE(zelcor_session_params, 24);
OFFSET(zelcor_session_params, n_threads, 8);
OFFSET(zelcor_session_params, kv_cache_type, 12);
OFFSET(zelcor_session_params, n_ctx, 16);
OFFSET(zelcor_session_params, reserved0, 20);

SIZE(zelcor_run_params, 104);
OFFSET(zelcor_run_params, task, 8);
OFFSET(zelcor_run_params, timestamps, 12);
OFFSET(zelcor_run_params, pnc, 16);
OFFSET(zelcor_run_params, itn, 20);
OFFSET(zelcor_run_params, diarize, 24);
OFFSET(zelcor_run_params, reserved0, 28);
OFFSET(zelcor_run_params, language, 32);
OFFSET(zelcor_run_params, target_language, 40);
OFFSET(zelcor_run_params, keep_special_tags, 48);
OFFSET(zelcor_run_params, reserved1, 49);
OFFSET(zelcor_run_params, ext, 56);
OFFSET(zelcor_run_params, spec_k_drafts, 64);
OFFSET(zelcor_run_params, reserved2, 68);
OFFSET(zelcor_run_params, vocabulary, 72);
OFFSET(zelcor_run_params, n_vocabulary, 80);
OFFSET(zelcor_run_params, reserved3, 84);
OFFSET(zelcor_run_params, prompt, 88);
OFFSET(zelcor_run_params, prefix, 96);

SIZE(zelcor_stream_params, 24);
OFFSET(zelcor_stream_params, ext, 8);
OFFSET(zelcor_stream_params, commit_policy, 16);
OFFSET(zelcor_stream_params, stable_prefix_agreement_n, 20);

SIZE(zelcor_backend_init_params, 24);
OFFSET(zelcor_backend_init_params, backend_dir, 8);
OFFSET(zelcor_backend_init_params, allowed_backends, 16);
OFFSET(zelcor_backend_init_params, reserved0, 20);

SIZE(zelcor_capabilities, 56);
OFFSET(zelcor_capabilities, native_sample_rate, 8);
OFFSET(zelcor_capabilities, n_languages, 12);
OFFSET(zelcor_capabilities, languages, 16);
OFFSET(zelcor_capabilities, max_timestamp_kind, 24);
OFFSET(zelcor_capabilities, supports_language_detect, 28);
OFFSET(zelcor_capabilities, supports_translate, 29);
OFFSET(zelcor_capabilities, supports_streaming, 30);
OFFSET(zelcor_capabilities, supports_spec_decode, 31);
OFFSET(zelcor_capabilities, max_audio_ms, 32);
OFFSET(zelcor_capabilities, n_translate_target_languages, 40);
OFFSET(zelcor_capabilities, reserved0, 44);
OFFSET(zelcor_capabilities, translate_target_languages, 48);

SIZE(zelcor_timings, 24);
OFFSET(zelcor_timings, load_ms, 8);
OFFSET(zelcor_timings, mel_ms, 12);
OFFSET(zelcor_timings, encode_ms, 16);
OFFSET(zelcor_timings, decode_ms, 20);

SIZE(zelcor_segment, 56);
OFFSET(zelcor_segment, t0_ms, 8);
OFFSET(zelcor_segment, t1_ms, 16);
OFFSET(zelcor_segment, first_word, 24);
OFFSET(zelcor_segment, n_words, 28);
OFFSET(zelcor_segment, first_token, 32);
OFFSET(zelcor_segment, n_tokens, 36);
OFFSET(zelcor_segment, text, 40);
OFFSET(zelcor_segment, speaker_id, 48);
OFFSET(zelcor_segment, reserved0, 52);

SIZE(zelcor_word, 48);
OFFSET(zelcor_word, t0_ms, 8);
OFFSET(zelcor_word, t1_ms, 16);
OFFSET(zelcor_word, first_token, 24);
OFFSET(zelcor_word, n_tokens, 28);
OFFSET(zelcor_word, seg_index, 32);
OFFSET(zelcor_word, reserved0, 36);
OFFSET(zelcor_word, text, 40);

SIZE(zelcor_token, 48);
OFFSET(zelcor_token, id, 8);
OFFSET(zelcor_token, p, 12);
OFFSET(zelcor_token, t0_ms, 16);
OFFSET(zelcor_token, t1_ms, 24);
OFFSET(zelcor_token, seg_index, 32);
OFFSET(zelcor_token, word_index, 36);
OFFSET(zelcor_token, text, 40);

SIZE(zelcor_speaker_segment, 32);
OFFSET(zelcor_speaker_segment, t0_ms, 8);
OFFSET(zelcor_speaker_segment, t1_ms, 16);
OFFSET(zelcor_speaker_segment, speaker_id, 24);
OFFSET(zelcor_speaker_segment, p, 28);

SIZE(zelcor_stream_update, 48);
OFFSET(zelcor_stream_update, result_changed, 8);
OFFSET(zelcor_stream_update, is_final, 9);
OFFSET(zelcor_stream_update, reserved0, 10);
OFFSET(zelcor_stream_update, revision, 12);
OFFSET(zelcor_stream_update, input_received_ms, 16);
OFFSET(zelcor_stream_update, audio_committed_ms, 24);
OFFSET(zelcor_stream_update, buffered_ms, 32);
OFFSET(zelcor_stream_update, committed_changed, 40);
OFFSET(zelcor_stream_update, tentative_changed, 41);
OFFSET(zelcor_stream_update, reserved1, 42);

SIZE(zelcor_stream_text, 64);
OFFSET(zelcor_stream_text, full, 8);
OFFSET(zelcor_stream_text, full_len, 16);
OFFSET(zelcor_stream_text, committed, 24);
OFFSET(zelcor_stream_text, committed_len, 32);
OFFSET(zelcor_stream_text, tentative, 40);
OFFSET(zelcor_stream_text, tentative_len, 48);
OFFSET(zelcor_stream_text, full_committed_len, 56);

SIZE(zelcor_device_info, 64);
OFFSET(zelcor_device_info, name, 8);
OFFSET(zelcor_device_info, description, 16);
OFFSET(zelcor_device_info, kind_name, 24);
OFFSET(zelcor_device_info, device_id, 32);
OFFSET(zelcor_device_info, memory_total, 40);
OFFSET(zelcor_device_info, memory_free, 48);
OFFSET(zelcor_device_info, type, 56);
OFFSET(zelcor_device_info, reserved0, 60);

SIZE(zelcor_parakeet_stream_ext, 24);
OFFSET(zelcor_parakeet_stream_ext, att_context_right, 16);
OFFSET(zelcor_parakeet_stream_ext, reserved0, 20);

SIZE(zelcor_parakeet_buffered_stream_ext, 32);
OFFSET(zelcor_parakeet_buffered_stream_ext, left_ms, 16);
OFFSET(zelcor_parakeet_buffered_stream_ext, chunk_ms, 20);
OFFSET(zelcor_parakeet_buffered_stream_ext, right_ms, 24);
OFFSET(zelcor_parakeet_buffered_stream_ext, reserved0, 28);

SIZE(zelcor_sortformer_stream_ext, 24);
OFFSET(zelcor_sortformer_stream_ext, preset, 16);

SIZE(zelcor_voxtral_realtime_stream_ext, 24);
OFFSET(zelcor_voxtral_realtime_stream_ext, num_delay_tokens, 16);
OFFSET(zelcor_voxtral_realtime_stream_ext, min_decode_interval_ms, 20);

SIZE(zelcor_moonshine_streaming_stream_ext, 24);
OFFSET(zelcor_moonshine_streaming_stream_ext, min_decode_interval_ms, 16);

SIZE(zelcor_whisper_run_ext, 80);
OFFSET(zelcor_whisper_run_ext, initial_prompt, 16);
OFFSET(zelcor_whisper_run_ext, prompt_tokens, 24);
OFFSET(zelcor_whisper_run_ext, n_prompt_tokens, 32);
OFFSET(zelcor_whisper_run_ext, prompt_condition, 40);
OFFSET(zelcor_whisper_run_ext, condition_on_prev_tokens, 44);
OFFSET(zelcor_whisper_run_ext, max_prev_context_tokens, 48);
OFFSET(zelcor_whisper_run_ext, temperature, 52);
OFFSET(zelcor_whisper_run_ext, temperature_inc, 56);
OFFSET(zelcor_whisper_run_ext, compression_ratio_thold, 60);
OFFSET(zelcor_whisper_run_ext, logprob_thold, 64);
OFFSET(zelcor_whisper_run_ext, no_speech_thold, 68);
OFFSET(zelcor_whisper_run_ext, seed, 72);
OFFSET(zelcor_whisper_run_ext, max_initial_timestamp, 76);

SIZE(zelcor_whisper_chunk_trace, 48);
OFFSET(zelcor_whisper_chunk_trace, t0_ms, 8);
OFFSET(zelcor_whisper_chunk_trace, t1_ms, 16);
OFFSET(zelcor_whisper_chunk_trace, temperature, 24);
OFFSET(zelcor_whisper_chunk_trace, compression_ratio, 28);
OFFSET(zelcor_whisper_chunk_trace, avg_logprob, 32);
OFFSET(zelcor_whisper_chunk_trace, no_speech_prob, 36);
OFFSET(zelcor_whisper_chunk_trace, no_speech_skip, 40);
OFFSET(zelcor_whisper_chunk_trace, fallback_index, 44);

static_assert(ZELCOR_EXT_TAG('P', 'K', 'S', 'T') == 0x54534B50u, "tag letters in memory order");

/* A record initialised by the library as a C caller sees it. */
int c_run_params_defaults_ok(void) {
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  return p.struct_size == 104 && p.timestamps == 1 && p.spec_k_drafts == -1 && p.task == 0 && p.language == NULL &&
         p.prefix == NULL;
}
