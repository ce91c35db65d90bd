#include "engine_supervisor/protocol/response_json.h"

#include <cmath>

#include "core/json_decode.h"
#include "engine_supervisor/protocol/json_text_writer.h"
#include "engine_supervisor/protocol/names.h"
#include "engine_supervisor/protocol/record_decoding.h"

namespace quorvel::engine_supervisor {

namespace json = core::json;
using namespace decoding;

// ---- writing ----

namespace {

void write_strings(JsonTextWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

template <class T, class Write>
void write_list(JsonTextWriter& w, const std::vector<T>& list, Write write) {
  w.begin_array();
  for (const auto& item : list) write(w, item);
  w.end_array();
}

void write_device(JsonTextWriter& w, const DeviceInfo& d) {
  w.begin_object();
  w.key("name");
  w.string(d.name);
  w.key("description");
  w.string(d.description);
  w.key("kind");
  w.string(d.kind);
  w.key("device_type");
  w.string(names::of(d.device_type));
  w.key("device_id");
  write_opt_string(w, d.device_id);
  w.key("memory_total");
  w.unsigned_integer(d.memory_total);
  w.key("index");
  d.index ? w.unsigned_integer(*d.index) : w.null();
  w.key("key");
  w.string(d.key);
  w.end_object();
}

void write_capabilities(JsonTextWriter& w, const Capabilities& c) {
  w.begin_object();
  w.key("native_sample_rate");
  w.integer(c.native_sample_rate);
  w.key("languages");
  write_strings(w, c.languages);
  w.key("translate_target_languages");
  write_strings(w, c.translate_target_languages);
  w.key("max_timestamp_kind");
  w.string(names::of(c.max_timestamp_kind));
  w.key("supports_language_detect");
  w.boolean(c.supports_language_detect);
  w.key("supports_translate");
  w.boolean(c.supports_translate);
  w.key("supports_streaming");
  w.boolean(c.supports_streaming);
  w.key("supports_spec_decode");
  w.boolean(c.supports_spec_decode);
  w.key("max_audio_ms");
  w.integer(c.max_audio_ms);
  w.end_object();
}

void write_loaded(JsonTextWriter& w, const LoadedInfo& l) {
  w.begin_object();
  w.key("arch");
  w.string(l.arch);
  w.key("variant");
  w.string(l.variant);
  w.key("backend");
  w.string(l.backend);
  w.key("device");
  w.string(l.device);
  w.key("on_gpu");
  w.boolean(l.on_gpu);
  w.key("capabilities");
  write_capabilities(w, l.capabilities);
  w.key("supports_initial_prompt");
  w.boolean(l.supports_initial_prompt);
  w.end_object();
}

void write_segment(JsonTextWriter& w, const Segment& s) {
  w.begin_object();
  w.key("t0_ms");
  w.integer(s.t0_ms);
  w.key("t1_ms");
  w.integer(s.t1_ms);
  w.key("first_word");
  w.integer(s.first_word);
  w.key("n_words");
  w.integer(s.n_words);
  w.key("first_token");
  w.integer(s.first_token);
  w.key("n_tokens");
  w.integer(s.n_tokens);
  w.key("text");
  w.string(s.text);
  w.key("speaker_id");
  w.integer(s.speaker_id);
  w.end_object();
}

void write_speaker_segment(JsonTextWriter& w, const SpeakerSegment& s) {
  w.begin_object();
  w.key("t0_ms");
  w.integer(s.t0_ms);
  w.key("t1_ms");
  w.integer(s.t1_ms);
  w.key("speaker_id");
  w.integer(s.speaker_id);
  w.key("p");
  w.f32(s.p);
  w.end_object();
}

void write_word(JsonTextWriter& w, const Word& word) {
  w.begin_object();
  w.key("t0_ms");
  w.integer(word.t0_ms);
  w.key("t1_ms");
  w.integer(word.t1_ms);
  w.key("seg_index");
  w.integer(word.seg_index);
  w.key("first_token");
  w.integer(word.first_token);
  w.key("n_tokens");
  w.integer(word.n_tokens);
  w.key("text");
  w.string(word.text);
  w.end_object();
}

void write_token(JsonTextWriter& w, const Token& t) {
  w.begin_object();
  w.key("id");
  w.integer(t.id);
  w.key("p");
  w.f32(t.p);
  w.key("t0_ms");
  w.integer(t.t0_ms);
  w.key("t1_ms");
  w.integer(t.t1_ms);
  w.key("seg_index");
  w.integer(t.seg_index);
  w.key("word_index");
  w.integer(t.word_index);
  w.key("text");
  w.string(t.text);
  w.end_object();
}

void write_timings(JsonTextWriter& w, const Timings& t) {
  w.begin_object();
  w.key("load_ms");
  w.f32(t.load_ms);
  w.key("mel_ms");
  w.f32(t.mel_ms);
  w.key("encode_ms");
  w.f32(t.encode_ms);
  w.key("decode_ms");
  w.f32(t.decode_ms);
  w.end_object();
}

void write_transcript(JsonTextWriter& w, const Transcript& t) {
  w.begin_object();
  w.key("text");
  w.string(t.text);
  w.key("raw_text");
  w.string(t.raw_text);
  w.key("language");
  write_opt_string(w, t.language);
  w.key("timestamp_kind");
  w.string(names::of(t.timestamp_kind));
  w.key("segments");
  write_list(w, t.segments, write_segment);
  w.key("speaker_segments");
  write_list(w, t.speaker_segments, write_speaker_segment);
  w.key("words");
  write_list(w, t.words, write_word);
  w.key("tokens");
  write_list(w, t.tokens, write_token);
  w.key("timings");
  write_timings(w, t.timings);
  w.end_object();
}

void write_update(JsonTextWriter& w, const StreamUpdate& u) {
  w.begin_object();
  w.key("result_changed");
  w.boolean(u.result_changed);
  w.key("is_final");
  w.boolean(u.is_final);
  w.key("revision");
  w.integer(u.revision);
  w.key("input_received_ms");
  w.integer(u.input_received_ms);
  w.key("audio_committed_ms");
  w.integer(u.audio_committed_ms);
  w.key("buffered_ms");
  w.integer(u.buffered_ms);
  w.key("committed_changed");
  w.boolean(u.committed_changed);
  w.key("tentative_changed");
  w.boolean(u.tentative_changed);
  w.end_object();
}

void write_text(JsonTextWriter& w, const StreamText& t) {
  w.begin_object();
  w.key("full");
  w.string(t.full);
  w.key("committed");
  w.string(t.committed);
  w.key("tentative");
  w.string(t.tentative);
  w.end_object();
}

}  // namespace

std::string write_response_json(const Response& response) {
  JsonTextWriter w;
  if (std::holds_alternative<Response::Ok>(response.value)) {
    w.string("Ok");
    return w.take();
  }
  w.begin_object();
  w.key(names::kResponse[response.value.index()]);
  std::visit(
      [&](const auto& content) {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, Response::Hello>) {
          w.begin_object();
          w.key("devices");
          content.devices ? write_list(w, *content.devices, write_device) : w.null();
          w.end_object();
        } else if constexpr (std::is_same_v<T, LoadedInfo>) {
          write_loaded(w, content);
        } else if constexpr (std::is_same_v<T, Transcript>) {
          write_transcript(w, content);
        } else if constexpr (std::is_same_v<T, Response::Fed>) {
          w.begin_object();
          w.key("update");
          write_update(w, content.update);
          w.key("text");
          content.text ? write_text(w, *content.text) : w.null();
          w.end_object();
        } else if constexpr (std::is_same_v<T, Response::Finalized>) {
          w.begin_object();
          w.key("update");
          write_update(w, content.update);
          w.key("text");
          write_text(w, content.text);
          w.key("language");
          write_opt_string(w, content.language);
          w.end_object();
        } else if constexpr (std::is_same_v<T, Response::Error>) {
          w.string(content.message);
        } else if constexpr (std::is_same_v<T, Response::Partial>) {
          w.begin_object();
          w.key("reason");
          w.string(names::of(content.reason));
          w.key("message");
          w.string(content.message);
          w.key("transcript");
          write_transcript(w, content.transcript);
          w.end_object();
        }
      },
      response.value);
  w.end_object();
  return w.take();
}

// ---- reading ----

namespace {

std::string string_of(const json::Value& v) { return json::read_string(v); }

std::vector<std::string> read_required_strings(const json::StructReader& r, std::string_view field) {
  return read_string_list(r.required(field));
}

DeviceInfo read_device(const json::Value& v) {
  json::StructReader r(v, "struct DeviceInfo",
                       {"name", "description", "kind", "device_type", "device_id", "memory_total", "index", "key"});
  DeviceInfo d;
  d.name = string_of(r.required("name"));
  d.description = string_of(r.required("description"));
  d.kind = string_of(r.required("kind"));
  d.device_type = read_enum<DeviceKind>(r.required("device_type"), names::kDeviceKind);
  d.device_id = read_opt_string(optional_member(r, "device_id"));
  d.memory_total = json::read_u64(r.required("memory_total"));
  d.index = read_optional<std::uint64_t>(optional_member(r, "index"), json::read_u64);
  d.key = string_of(r.required("key"));
  return d;
}

Capabilities read_capabilities(const json::Value& v) {
  json::StructReader r(v, "struct Capabilities",
                       {"native_sample_rate", "languages", "translate_target_languages", "max_timestamp_kind",
                        "supports_language_detect", "supports_translate", "supports_streaming",
                        "supports_spec_decode", "max_audio_ms"});
  Capabilities c;
  c.native_sample_rate = json::read_i32(r.required("native_sample_rate"));
  c.languages = read_required_strings(r, "languages");
  c.translate_target_languages = read_required_strings(r, "translate_target_languages");
  c.max_timestamp_kind = read_enum<TimestampKind>(r.required("max_timestamp_kind"), names::kTimestampKind);
  c.supports_language_detect = json::read_bool(r.required("supports_language_detect"));
  c.supports_translate = json::read_bool(r.required("supports_translate"));
  c.supports_streaming = json::read_bool(r.required("supports_streaming"));
  c.supports_spec_decode = json::read_bool(r.required("supports_spec_decode"));
  c.max_audio_ms = json::read_i64(r.required("max_audio_ms"));
  return c;
}

LoadedInfo read_loaded(const json::Value& v) {
  json::StructReader r(v, "struct LoadedInfo",
                       {"arch", "variant", "backend", "device", "on_gpu", "capabilities", "supports_initial_prompt"});
  LoadedInfo l;
  l.arch = string_of(r.required("arch"));
  l.variant = string_of(r.required("variant"));
  l.backend = string_of(r.required("backend"));
  l.device = string_of(r.required("device"));
  l.on_gpu = json::read_bool(r.required("on_gpu"));
  l.capabilities = read_capabilities(r.required("capabilities"));
  l.supports_initial_prompt = json::read_bool(r.required("supports_initial_prompt"));
  return l;
}

// A float member that may be null: `p` keeps its default NaN, a stage timing its default 0.
// Null is what the writer puts for a value that is not finite, so such a figure never makes
// an otherwise good reply unreadable.
void read_nullable_f32(const json::Value* v, float& into) {
  if (const auto* x = json::non_null(v)) into = json::read_f32(*x);
}

Segment read_segment(const json::Value& v) {
  json::StructReader r(v, "struct Segment",
                       {"t0_ms", "t1_ms", "first_word", "n_words", "first_token", "n_tokens", "text", "speaker_id"});
  Segment s;
  read_defaulted(r.optional("t0_ms"), s.t0_ms, json::read_i64);
  read_defaulted(r.optional("t1_ms"), s.t1_ms, json::read_i64);
  read_defaulted(r.optional("first_word"), s.first_word, json::read_i32);
  read_defaulted(r.optional("n_words"), s.n_words, json::read_i32);
  read_defaulted(r.optional("first_token"), s.first_token, json::read_i32);
  read_defaulted(r.optional("n_tokens"), s.n_tokens, json::read_i32);
  read_defaulted(r.optional("text"), s.text, string_of);
  read_defaulted(r.optional("speaker_id"), s.speaker_id, json::read_i32);
  return s;
}

SpeakerSegment read_speaker_segment(const json::Value& v) {
  json::StructReader r(v, "struct SpeakerSegment", {"t0_ms", "t1_ms", "speaker_id", "p"});
  SpeakerSegment s;
  read_defaulted(r.optional("t0_ms"), s.t0_ms, json::read_i64);
  read_defaulted(r.optional("t1_ms"), s.t1_ms, json::read_i64);
  read_defaulted(r.optional("speaker_id"), s.speaker_id, json::read_i32);
  read_nullable_f32(r.optional("p"), s.p);
  return s;
}

Word read_word(const json::Value& v) {
  json::StructReader r(v, "struct Word", {"t0_ms", "t1_ms", "seg_index", "first_token", "n_tokens", "text"});
  Word w;
  read_defaulted(r.optional("t0_ms"), w.t0_ms, json::read_i64);
  read_defaulted(r.optional("t1_ms"), w.t1_ms, json::read_i64);
  read_defaulted(r.optional("seg_index"), w.seg_index, json::read_i32);
  read_defaulted(r.optional("first_token"), w.first_token, json::read_i32);
  read_defaulted(r.optional("n_tokens"), w.n_tokens, json::read_i32);
  read_defaulted(r.optional("text"), w.text, string_of);
  return w;
}

Token read_token(const json::Value& v) {
  json::StructReader r(v, "struct Token", {"id", "p", "t0_ms", "t1_ms", "seg_index", "word_index", "text"});
  Token t;
  read_defaulted(r.optional("id"), t.id, json::read_i32);
  read_nullable_f32(r.optional("p"), t.p);
  read_defaulted(r.optional("t0_ms"), t.t0_ms, json::read_i64);
  read_defaulted(r.optional("t1_ms"), t.t1_ms, json::read_i64);
  read_defaulted(r.optional("seg_index"), t.seg_index, json::read_i32);
  read_defaulted(r.optional("word_index"), t.word_index, json::read_i32);
  read_defaulted(r.optional("text"), t.text, string_of);
  return t;
}

Timings read_timings(const json::Value& v) {
  json::StructReader r(v, "struct Timings", {"load_ms", "mel_ms", "encode_ms", "decode_ms"});
  Timings t;
  read_nullable_f32(r.optional("load_ms"), t.load_ms);
  read_nullable_f32(r.optional("mel_ms"), t.mel_ms);
  read_nullable_f32(r.optional("encode_ms"), t.encode_ms);
  read_nullable_f32(r.optional("decode_ms"), t.decode_ms);
  return t;
}

Transcript read_transcript(const json::Value& v) {
  json::StructReader r(v, "struct Transcript",
                       {"text", "raw_text", "language", "timestamp_kind", "segments", "speaker_segments", "words",
                        "tokens", "timings"});
  Transcript t;
  read_defaulted(r.optional("text"), t.text, string_of);
  read_defaulted(r.optional("raw_text"), t.raw_text, string_of);
  t.language = read_opt_string(r.optional("language"));
  if (const auto* x = r.optional("timestamp_kind")) {
    t.timestamp_kind = read_enum<TimestampKind>(*x, names::kTimestampKind);
  }
  if (const auto* x = r.optional("segments")) t.segments = read_list<Segment>(*x, read_segment);
  if (const auto* x = r.optional("speaker_segments")) {
    t.speaker_segments = read_list<SpeakerSegment>(*x, read_speaker_segment);
  }
  if (const auto* x = r.optional("words")) t.words = read_list<Word>(*x, read_word);
  if (const auto* x = r.optional("tokens")) t.tokens = read_list<Token>(*x, read_token);
  if (const auto* x = r.optional("timings")) t.timings = read_timings(*x);
  return t;
}

StreamUpdate read_update(const json::Value& v) {
  json::StructReader r(v, "struct StreamUpdate",
                       {"result_changed", "is_final", "revision", "input_received_ms", "audio_committed_ms",
                        "buffered_ms", "committed_changed", "tentative_changed"});
  StreamUpdate u;
  read_defaulted(r.optional("result_changed"), u.result_changed, json::read_bool);
  read_defaulted(r.optional("is_final"), u.is_final, json::read_bool);
  read_defaulted(r.optional("revision"), u.revision, json::read_i32);
  read_defaulted(r.optional("input_received_ms"), u.input_received_ms, json::read_i64);
  read_defaulted(r.optional("audio_committed_ms"), u.audio_committed_ms, json::read_i64);
  read_defaulted(r.optional("buffered_ms"), u.buffered_ms, json::read_i64);
  read_defaulted(r.optional("committed_changed"), u.committed_changed, json::read_bool);
  read_defaulted(r.optional("tentative_changed"), u.tentative_changed, json::read_bool);
  return u;
}

StreamText read_text(const json::Value& v) {
  json::StructReader r(v, "struct StreamText", {"full", "committed", "tentative"});
  StreamText t;
  read_defaulted(r.optional("full"), t.full, string_of);
  read_defaulted(r.optional("committed"), t.committed, string_of);
  read_defaulted(r.optional("tentative"), t.tentative, string_of);
  return t;
}

Response read_response(const json::Value& v) {
  const json::Variant reply = json::read_variant(v, names::kResponse);
  switch (reply.index) {
    case 0: {
      json::StructReader r(reply.content_of("struct variant Response::Hello"), "struct variant Response::Hello",
                           {"devices"});
      return Response{Response::Hello{read_optional<std::vector<DeviceInfo>>(
          optional_member(r, "devices"), [](const json::Value& x) { return read_list<DeviceInfo>(x, read_device); })}};
    }
    case 1:
      return Response{read_loaded(reply.content_of("newtype variant"))};
    case 2:
      return Response{read_transcript(reply.content_of("newtype variant"))};
    case 3: {
      json::StructReader r(reply.content_of("struct variant Response::Fed"), "struct variant Response::Fed",
                           {"update", "text"});
      StreamUpdate update = read_update(r.required("update"));
      return Response{Response::Fed{update, read_optional<StreamText>(optional_member(r, "text"), read_text)}};
    }
    case 4: {
      json::StructReader r(reply.content_of("struct variant Response::Finalized"),
                           "struct variant Response::Finalized", {"update", "text", "language"});
      Response::Finalized finalized;
      finalized.update = read_update(r.required("update"));
      finalized.text = read_text(r.required("text"));
      finalized.language = read_opt_string(optional_member(r, "language"));
      return Response{std::move(finalized)};
    }
    case 5:
      reply.unit();
      return Response{Response::Ok{}};
    case 6:
      return Response{Response::Error{string_of(reply.content_of("newtype variant"))}};
    default: {
      json::StructReader r(reply.content_of("struct variant Response::Partial"), "struct variant Response::Partial",
                           {"reason", "message", "transcript"});
      Response::Partial partial;
      partial.reason = read_enum<EarlyStop>(r.required("reason"), names::kEarlyStop);
      partial.message = string_of(r.required("message"));
      partial.transcript = read_transcript(r.required("transcript"));
      return Response{std::move(partial)};
    }
  }
}

}  // namespace

core::Result<Response, json::Error> Response::deserialize(std::string_view text) {
  try {
    json::ParseOptions options;
    options.reject_duplicate_keys = false;  // duplicates of known members are refused per record
    return read_response(json::parse(text, options));
  } catch (const json::Error& error) {
    return error;
  }
}

}  // namespace quorvel::engine_supervisor
