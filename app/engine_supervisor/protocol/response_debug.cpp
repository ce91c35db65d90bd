#include "engine_supervisor/protocol/response_debug.h"

#include <string_view>
#include <type_traits>

#include "core/debug_text.h"
#include "engine_supervisor/protocol/names.h"

namespace quorvel::engine_supervisor {

namespace {

using core::debug;

// "Name { a: 1, b: 2 }", or "Name" for a record without members.
class DebugRecord {
 public:
  explicit DebugRecord(std::string_view name) : out_(name) {}
  DebugRecord& field(std::string_view name, const std::string& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  std::string finish() { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

std::string debug_opt(const std::optional<std::string>& v) { return core::debug_optional(v); }

template <class T, class Show>
std::string debug_list(const std::vector<T>& items, Show show) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += show(items[i]);
  }
  return out + "]";
}

std::string debug_strings(const std::vector<std::string>& items) {
  return debug_list(items, [](const std::string& s) { return debug(s); });
}

std::string debug_device(const DeviceInfo& d) {
  return DebugRecord("DeviceInfo")
      .field("name", debug(d.name))
      .field("description", debug(d.description))
      .field("kind", debug(d.kind))
      .field("device_type", std::string(names::of(d.device_type)))
      .field("device_id", debug_opt(d.device_id))
      .field("memory_total", debug(d.memory_total))
      .field("index", core::debug_optional(d.index))
      .field("key", debug(d.key))
      .finish();
}

std::string debug_capabilities(const Capabilities& c) {
  return DebugRecord("Capabilities")
      .field("native_sample_rate", debug(c.native_sample_rate))
      .field("languages", debug_strings(c.languages))
      .field("translate_target_languages", debug_strings(c.translate_target_languages))
      .field("max_timestamp_kind", std::string(names::of(c.max_timestamp_kind)))
      .field("supports_language_detect", debug(c.supports_language_detect))
      .field("supports_translate", debug(c.supports_translate))
      .field("supports_streaming", debug(c.supports_streaming))
      .field("supports_spec_decode", debug(c.supports_spec_decode))
      .field("max_audio_ms", debug(c.max_audio_ms))
      .finish();
}

std::string debug_loaded(const LoadedInfo& l) {
  return DebugRecord("LoadedInfo")
      .field("arch", debug(l.arch))
      .field("variant", debug(l.variant))
      .field("backend", debug(l.backend))
      .field("device", debug(l.device))
      .field("on_gpu", debug(l.on_gpu))
      .field("capabilities", debug_capabilities(l.capabilities))
      .field("supports_initial_prompt", debug(l.supports_initial_prompt))
      .finish();
}

std::string debug_transcript(const Transcript& t) {
  const auto segment = [](const Segment& s) {
    return DebugRecord("Segment")
        .field("t0_ms", debug(s.t0_ms))
        .field("t1_ms", debug(s.t1_ms))
        .field("first_word", debug(s.first_word))
        .field("n_words", debug(s.n_words))
        .field("first_token", debug(s.first_token))
        .field("n_tokens", debug(s.n_tokens))
        .field("text", debug(s.text))
        .field("speaker_id", debug(s.speaker_id))
        .finish();
  };
  const auto speaker = [](const SpeakerSegment& s) {
    return DebugRecord("SpeakerSegment")
        .field("t0_ms", debug(s.t0_ms))
        .field("t1_ms", debug(s.t1_ms))
        .field("speaker_id", debug(s.speaker_id))
        .field("p", debug(s.p))
        .finish();
  };
  const auto word = [](const Word& w) {
    return DebugRecord("Word")
        .field("t0_ms", debug(w.t0_ms))
        .field("t1_ms", debug(w.t1_ms))
        .field("seg_index", debug(w.seg_index))
        .field("first_token", debug(w.first_token))
        .field("n_tokens", debug(w.n_tokens))
        .field("text", debug(w.text))
        .finish();
  };
  const auto token = [](const Token& k) {
    return DebugRecord("Token")
        .field("id", debug(k.id))
        .field("p", debug(k.p))
        .field("t0_ms", debug(k.t0_ms))
        .field("t1_ms", debug(k.t1_ms))
        .field("seg_index", debug(k.seg_index))
        .field("word_index", debug(k.word_index))
        .field("text", debug(k.text))
        .finish();
  };
  const std::string timings = DebugRecord("Timings")
                                  .field("load_ms", debug(t.timings.load_ms))
                                  .field("mel_ms", debug(t.timings.mel_ms))
                                  .field("encode_ms", debug(t.timings.encode_ms))
                                  .field("decode_ms", debug(t.timings.decode_ms))
                                  .finish();
  return DebugRecord("Transcript")
      .field("text", debug(t.text))
      .field("raw_text", debug(t.raw_text))
      .field("language", debug_opt(t.language))
      .field("timestamp_kind", std::string(names::of(t.timestamp_kind)))
      .field("segments", debug_list(t.segments, segment))
      .field("speaker_segments", debug_list(t.speaker_segments, speaker))
      .field("words", debug_list(t.words, word))
      .field("tokens", debug_list(t.tokens, token))
      .field("timings", timings)
      .finish();
}

std::string debug_update(const StreamUpdate& u) {
  return DebugRecord("StreamUpdate")
      .field("result_changed", debug(u.result_changed))
      .field("is_final", debug(u.is_final))
      .field("revision", debug(u.revision))
      .field("input_received_ms", debug(u.input_received_ms))
      .field("audio_committed_ms", debug(u.audio_committed_ms))
      .field("buffered_ms", debug(u.buffered_ms))
      .field("committed_changed", debug(u.committed_changed))
      .field("tentative_changed", debug(u.tentative_changed))
      .finish();
}

std::string debug_stream_text(const StreamText& t) {
  return DebugRecord("StreamText")
      .field("full", debug(t.full))
      .field("committed", debug(t.committed))
      .field("tentative", debug(t.tentative))
      .finish();
}

}  // namespace

std::string debug_text(const Response& response) {
  return std::visit(
      [](const auto& content) -> std::string {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, Response::Hello>) {
          std::string devices = "None";
          if (content.devices) devices = "Some(" + debug_list(*content.devices, debug_device) + ")";
          return DebugRecord("Hello").field("devices", devices).finish();
        } else if constexpr (std::is_same_v<T, LoadedInfo>) {
          return "Loaded(" + debug_loaded(content) + ")";
        } else if constexpr (std::is_same_v<T, Transcript>) {
          return "Transcript(" + debug_transcript(content) + ")";
        } else if constexpr (std::is_same_v<T, Response::Fed>) {
          std::string text = "None";
          if (content.text) text = "Some(" + debug_stream_text(*content.text) + ")";
          return DebugRecord("Fed").field("update", debug_update(content.update)).field("text", text).finish();
        } else if constexpr (std::is_same_v<T, Response::Finalized>) {
          return DebugRecord("Finalized")
              .field("update", debug_update(content.update))
              .field("text", debug_stream_text(content.text))
              .field("language", debug_opt(content.language))
              .finish();
        } else if constexpr (std::is_same_v<T, Response::Ok>) {
          return "Ok";
        } else if constexpr (std::is_same_v<T, Response::Error>) {
          return "Error(" + debug(content.message) + ")";
        } else {
          return DebugRecord("Partial")
              .field("reason", std::string(names::of(content.reason)))
              .field("message", debug(content.message))
              .field("transcript", debug_transcript(content.transcript))
              .finish();
        }
      },
      response.value);
}

}  // namespace quorvel::engine_supervisor
