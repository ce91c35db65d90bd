#include "models/parakeet/stream/buffered_stream.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/limits/file_value_rules.h"
#include "core/model/session.h"
#include "models/parakeet/decode/transducer_decode.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/parakeet_result.h"
#include "models/parakeet/parakeet_run.h"
#include "models/parakeet/stream/stream_report.h"

namespace zelcor::parakeet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kStreamSampleRate = 16000;
constexpr const char* kCaller = "parakeet buffered";

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

int32_t largest(const std::vector<int32_t>& menu) {
  return menu.empty() ? 0 : *std::max_element(menu.begin(), menu.end());
}

bool member(const std::vector<int32_t>& menu, int32_t v) {
  return std::find(menu.begin(), menu.end(), v) != menu.end();
}

std::string menu_text(const std::vector<int32_t>& menu) {
  std::string text;
  for (int32_t v : menu) text += std::to_string(v) + ",";
  return text;
}

void rebuild(ParakeetSession& session, const ParakeetModel& model) {
  const ParakeetHParams& hp = model.hp;
  rebuild_stream_result(session, model.vocab, session.emitted,
                        frame_ms(hp.subsampling_factor, hp.hop_length, hp.sample_rate),
                        session.stream.params.keep_special_tags, session.input_received_us / 1000);
}

// One window: `a` new samples (final: the rest of the stream, followed by p zero samples).
int window_step(ParakeetSession& session, const ParakeetModel& model, int64_t a, bool final, int64_t p) {
  ParakeetStreamState& st = session.stream;
  const ParakeetHParams& hp = model.hp;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  if (model.frontend == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet buffered: model has no MelFrontend");
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const int64_t spf = samples_per_frame(hp);
  if (spf <= 0) return ZELCOR_ERR_INVALID_ARGUMENT;
  const WindowPlacement w =
      place_window(st.window, st.last_chunk, st.left_carry, st.right_carry, st.consumed_end, a, final, p);
  st.left_carry = w.left_carry;
  st.last_chunk = w.last_chunk;
  st.right_carry = w.right_carry;

  std::vector<float> audio(static_cast<size_t>(w.end - w.begin), 0.0f);
  const int64_t have = static_cast<int64_t>(st.samples.size());
  for (int64_t i = std::max<int64_t>(w.begin, 0); i < std::min(w.end, have); ++i)
    audio[static_cast<size_t>(i - w.begin)] = st.samples[static_cast<size_t>(i)];
  const std::string scope = "stream.chunk." + std::to_string(st.windows) + ".";
  debug_dump_push_scope(scope.c_str());
  const int64_t shape[] = {static_cast<int64_t>(audio.size())};
  dump_host_f32("audio_in", audio.data(), static_cast<int64_t>(audio.size()), shape, 1,
                "buffered_streaming.audio_in");

  const auto start = Clock::now();
  int32_t mels = 0, mel_frames = 0;
  int status = model.frontend->compute(audio.data(), audio.size(), session.mel, mels, mel_frames, session.n_threads, 0);
  session.mel_us += elapsed_us(start);
  if (status != ZELCOR_OK) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet buffered: MelFrontend::compute failed (%s)",
               zelcor_status_string(static_cast<zelcor_status>(status)));
    debug_dump_pop_scope();
    return status;
  }
  const BufferedWindowFrames frames_of{st.window.left, st.window.chunk, st.window.right,
                                       static_cast<int32_t>((w.end - w.begin) / spf)};
  const int32_t counts[] = {mel_frames};
  std::vector<int32_t> lengths;
  int32_t width = 0, encoded = 0;
  const int64_t encode_before = session.encode_us;
  status = encode_to_host(session, model, counts, &st.params, kCaller, lengths, width, encoded, &frames_of);
  session.encode_us += encode_before;
  if (status == ZELCOR_OK) {
    const int64_t dims[] = {encoded, width};
    dump_host_f32("enc.final", session.encoded.data(), int64_t{encoded} * width, dims, 2, "encoder.final");
  }
  if (status == ZELCOR_OK) {
    const int32_t skip = static_cast<int32_t>(w.left_carry / spf);
    const int32_t count =
        final ? encoded - skip : std::min(static_cast<int32_t>(w.last_chunk / spf), encoded - skip);
    if (skip < encoded && count > 0) {
      const float* rows = session.encoded.data() + static_cast<size_t>(skip) * static_cast<size_t>(width);
      const int64_t dims[] = {encoded - skip, width};
      dump_host_f32("enc_out", rows, int64_t{encoded - skip} * width, dims, 2, "buffered_streaming.enc_out");
      const auto decode_start = Clock::now();
      status = decode_rnnt_stream(model.decoder, rows, count, width, st.decoder, st.last_token, st.decoded,
                                  session.n_threads, session.emitted);
      session.decode_us += elapsed_us(decode_start);
      if (status == ZELCOR_OK) st.decoded += count;
    }
  }
  debug_dump_pop_scope();
  if (status != ZELCOR_OK) return status;
  st.consumed_end += a;
  ++st.windows;
  st.first_window_done = true;
  return ZELCOR_OK;
}

}  // namespace

int64_t samples_per_frame(const ParakeetHParams& hp) { return int64_t{hp.subsampling_factor} * hp.hop_length; }

int resolve_buffered_window(const ParakeetHParams& hp, const zelcor_stream_params* params, BufferedWindow& out) {
  const int64_t frame_ms = samples_per_frame(hp) * 1000 / std::max(hp.sample_rate, 1);
  const int32_t fm = static_cast<int32_t>(std::clamp<int64_t>(frame_ms, 1, std::numeric_limits<int32_t>::max()));
  int32_t frames[3] = {largest(hp.att_chunk_left_choices), largest(hp.att_chunk_chunk_choices),
                       largest(hp.att_chunk_right_choices)};
  const zelcor_ext_header* ext = params != nullptr ? params->ext : nullptr;
  if (ext != nullptr) {
    if (zelcor_status status =
            zelcor_ext_check(ext, ZELCOR_PARAKEET_BUFFERED_STREAM_EXT_TAG, sizeof(zelcor_parakeet_buffered_stream_ext)))
      return status;
    const auto* e = reinterpret_cast<const zelcor_parakeet_buffered_stream_ext*>(ext);
    const int32_t ms[3] = {e->left_ms, e->chunk_ms, e->right_ms};
    bool valid = true;
    for (int i = 0; i < 3; ++i) {
      if (ms[i] == -1) continue;
      if (ms[i] < -1 || ms[i] % fm != 0) valid = false;
      else frames[i] = ms[i] / fm;
    }
    if (!valid) {
      log_printf(ZELCOR_LOG_ERROR,
                 "parakeet buffered: requested (L, C, R)_ms = (%d, %d, %d) is invalid. Use -1 on any field to select "
                 "the model default; otherwise the value must be 0 or a positive exact multiple of the %d ms encoder "
                 "frame.",
                 ms[0], ms[1], ms[2], fm);
      return ZELCOR_ERR_INVALID_ARGUMENT;
    }
  }
  if (!member(hp.att_chunk_left_choices, frames[0]) || !member(hp.att_chunk_chunk_choices, frames[1]) ||
      !member(hp.att_chunk_right_choices, frames[2])) {
    const std::string allowed = "L=" + menu_text(hp.att_chunk_left_choices) + " C=" +
                                menu_text(hp.att_chunk_chunk_choices) + " R=" + menu_text(hp.att_chunk_right_choices);
    log_printf(ZELCOR_LOG_ERROR,
               "parakeet buffered: requested (L, C, R) = (%d, %d, %d) encoder frames not in model menu. Allowed %s",
               frames[0], frames[1], frames[2], allowed.c_str());
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (frames[1] < 1) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet buffered: a chunk of %d encoder frames is empty", frames[1]);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const int64_t spf = samples_per_frame(hp);
  // Every window is copied out and run through the front end whole: its samples are bounded as a
  // clip's window is, whatever hop the file gives a frame.
  const int64_t window_samples = (int64_t{frames[0]} + frames[1] + frames[2]) * spf;
  if (window_samples > kMaxWindowSamples) {
    log_printf(ZELCOR_LOG_ERROR,
               "parakeet buffered: a window of (%d, %d, %d) frames of %lld samples is %lld samples, more than %lld",
               frames[0], frames[1], frames[2], static_cast<long long>(spf), static_cast<long long>(window_samples),
               static_cast<long long>(kMaxWindowSamples));
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  out.left = frames[0];
  out.chunk = frames[1];
  out.right = frames[2];
  out.left_samples = frames[0] * spf;
  out.chunk_samples = frames[1] * spf;
  out.right_samples = frames[2] * spf;
  return ZELCOR_OK;
}

WindowPlacement place_window(const BufferedWindow& window, int64_t last_chunk, int64_t left_carry,
                             int64_t right_carry, int64_t consumed_end, int64_t a, bool final, int64_t p) {
  const int64_t ls = window.left_samples, cs = window.chunk_samples, rs = window.right_samples;
  const int64_t v = a + right_carry;
  const int64_t over = std::max<int64_t>(0, last_chunk + left_carry + v - cs - ls - rs);
  WindowPlacement w;
  w.left_carry = last_chunk + left_carry - over;
  w.last_chunk = p + (final ? v : cs);
  w.right_carry = final ? 0 : v - cs;
  w.end = consumed_end + a + p;
  w.begin = w.end - (w.left_carry + w.last_chunk + w.right_carry);
  return w;
}

int buffered_begin(ParakeetSession& session, const ParakeetModel& model, const zelcor_stream_params* params) {
  ParakeetStreamState& st = session.stream;
  if (int status = resolve_buffered_window(model.hp, params, st.window)) return status;
  st.consumed_end = 0;
  st.left_carry = 0;
  st.last_chunk = 0;
  st.right_carry = 0;
  st.first_window_done = false;
  st.windows = 0;
  return ZELCOR_OK;
}

int buffered_feed(ParakeetSession& session, const ParakeetModel& model, zelcor_stream_update* update) {
  ParakeetStreamState& st = session.stream;
  const size_t before = session.emitted.size();
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  const int32_t windows_before = st.windows;
  const auto need = [&] { return st.window.chunk_samples + (st.first_window_done ? 0 : st.window.right_samples); };
  while (static_cast<int64_t>(st.samples.size()) >= need() + st.consumed_end) {
    if (int status = window_step(session, model, need(), false, 0)) return status;
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  }
  const bool changed = session.emitted.size() != before;
  if (changed) {
    rebuild(session, model);
    session.committed_tokens = static_cast<int32_t>(session.tokens.size());
    session.committed_words = 0;
    session.committed_segments = 0;
    ++session.stream_revision;
  }
  if (st.windows != windows_before)
    session.audio_committed_us = (st.consumed_end - st.right_carry) * 1000000 / kStreamSampleRate;
  report_feed(session, update, changed);
  return ZELCOR_OK;
}

int buffered_finalize(ParakeetSession& session, const ParakeetModel& model, zelcor_stream_update* update) {
  ParakeetStreamState& st = session.stream;
  const size_t before = session.emitted.size();
  const auto buffered = static_cast<int64_t>(st.samples.size());
  if (st.consumed_end < buffered || st.right_carry > 0) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    if (int status = window_step(session, model, buffered - st.consumed_end, true, st.window.right_samples))
      return status;
  }
  if (session.emitted.size() != before || !session.has_result) rebuild(session, model);
  report_final(session, update);
  return ZELCOR_OK;
}

}  // namespace zelcor::parakeet
