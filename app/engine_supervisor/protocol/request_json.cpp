#include "engine_supervisor/protocol/request_json.h"

#include <type_traits>

#include "core/json_decode.h"
#include "core/utf8.h"
#include "engine_supervisor/protocol/json_text_writer.h"
#include "engine_supervisor/protocol/names.h"
#include "engine_supervisor/protocol/record_decoding.h"

namespace quorvel::engine_supervisor {

namespace json = core::json;
using namespace decoding;

// ---- writing ----

namespace {

void write_opt_f32(JsonTextWriter& w, const std::optional<float>& v) { v ? w.f32(*v) : w.null(); }
void write_opt_i32(JsonTextWriter& w, const std::optional<std::int32_t>& v) { v ? w.integer(*v) : w.null(); }

void write_whisper(JsonTextWriter& w, const WhisperRunOptions& o) {
  w.begin_object();
  w.key("initial_prompt");
  write_opt_string(w, o.initial_prompt);
  w.key("condition_on_prev_tokens");
  o.condition_on_prev_tokens ? w.boolean(*o.condition_on_prev_tokens) : w.null();
  w.key("temperature");
  write_opt_f32(w, o.temperature);
  w.key("temperature_inc");
  write_opt_f32(w, o.temperature_inc);
  w.key("compression_ratio_thold");
  write_opt_f32(w, o.compression_ratio_thold);
  w.key("logprob_thold");
  write_opt_f32(w, o.logprob_thold);
  w.key("no_speech_thold");
  write_opt_f32(w, o.no_speech_thold);
  w.key("max_prev_context_tokens");
  write_opt_i32(w, o.max_prev_context_tokens);
  w.key("seed");
  o.seed ? w.unsigned_integer(*o.seed) : w.null();
  w.key("max_initial_timestamp");
  write_opt_f32(w, o.max_initial_timestamp);
  w.end_object();
}

void write_run_family(JsonTextWriter& w, const RunFamilyOptions& family) {
  w.begin_object();
  w.key(names::kRunFamily[family.index()]);
  if (const auto* whisper = std::get_if<WhisperRunOptions>(&family)) {
    write_whisper(w, *whisper);
  } else {
    const auto& sortformer = std::get<SortformerStreamOptions>(family);
    w.begin_object();
    w.key("preset");
    sortformer.preset ? w.string(names::of(*sortformer.preset)) : w.null();
    w.end_object();
  }
  w.end_object();
}

void write_run_options(JsonTextWriter& w, const RunOptions& o) {
  w.begin_object();
  w.key("task");
  w.string(names::of(o.task));
  w.key("timestamps");
  w.string(names::of(o.timestamps));
  w.key("pnc");
  w.string(names::of(o.pnc));
  w.key("itn");
  w.string(names::of(o.itn));
  w.key("diarize");
  w.string(names::of(o.diarize));
  w.key("language");
  write_opt_string(w, o.language);
  w.key("target_language");
  write_opt_string(w, o.target_language);
  w.key("keep_special_tags");
  w.boolean(o.keep_special_tags);
  w.key("spec_k_drafts");
  w.integer(o.spec_k_drafts);
  w.key("family");
  o.family ? write_run_family(w, *o.family) : w.null();
  w.key("vocabulary");
  w.begin_array();
  for (const auto& term : o.vocabulary) w.string(term);
  w.end_array();
  w.key("prompt");
  write_opt_string(w, o.prompt);
  w.key("prefix");
  write_opt_string(w, o.prefix);
  w.end_object();
}

void write_stream_family(JsonTextWriter& w, const StreamFamilyOptions& family) {
  w.begin_object();
  w.key(names::kStreamFamily[family.index()]);
  w.begin_object();
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, ParakeetStreamOptions>) {
          w.key("att_context_right");
          write_opt_i32(w, o.att_context_right);
        } else if constexpr (std::is_same_v<T, ParakeetBufferedStreamOptions>) {
          w.key("left_ms");
          write_opt_i32(w, o.left_ms);
          w.key("chunk_ms");
          write_opt_i32(w, o.chunk_ms);
          w.key("right_ms");
          write_opt_i32(w, o.right_ms);
        } else if constexpr (std::is_same_v<T, MoonshineStreamingOptions>) {
          w.key("min_decode_interval_ms");
          write_opt_i32(w, o.min_decode_interval_ms);
        } else {
          w.key("num_delay_tokens");
          write_opt_i32(w, o.num_delay_tokens);
          w.key("min_decode_interval_ms");
          write_opt_i32(w, o.min_decode_interval_ms);
        }
      },
      family);
  w.end_object();
  w.end_object();
}

void write_stream_options(JsonTextWriter& w, const StreamOptions& o) {
  w.begin_object();
  w.key("commit_policy");
  w.string(names::of(o.commit_policy));
  w.key("stable_prefix_agreement_n");
  w.unsigned_integer(o.stable_prefix_agreement_n);
  w.key("family");
  o.family ? write_stream_family(w, *o.family) : w.null();
  w.end_object();
}

void write_device_selector(JsonTextWriter& w, const DeviceSelector& device) {
  if (std::holds_alternative<DeviceSelector::Auto>(device.value)) {
    w.string("Auto");
    return;
  }
  w.begin_object();
  if (const auto* key = std::get_if<DeviceSelector::Key>(&device.value)) {
    w.key("Key");
    w.string(key->key);
  } else {
    w.key("Index");
    w.unsigned_integer(std::get<DeviceSelector::Index>(device.value).index);
  }
  w.end_object();
}

}  // namespace

core::Result<std::string, EncodingError> write_request_json(const Request& request) {
  JsonTextWriter w;
  const std::string_view name = names::kRequest[request.value.index()];
  if (std::holds_alternative<Request::Feed>(request.value) ||
      std::holds_alternative<Request::StreamReset>(request.value)) {
    w.string(name);
    return w.take();
  }
  w.begin_object();
  w.key(name);
  w.begin_object();
  if (const auto* hello = std::get_if<Request::Hello>(&request.value)) {
    w.key("list_devices");
    w.boolean(hello->list_devices);
  } else if (const auto* load = std::get_if<Request::Load>(&request.value)) {
    const std::string& path = load->path.native();
    if (!core::is_valid_utf8(path)) return EncodingError{"path contains invalid UTF-8 characters"};
    w.key("path");
    w.string(path);
    w.key("backend");
    w.string(names::of(load->backend));
    w.key("device");
    write_device_selector(w, load->device);
  } else if (const auto* run = std::get_if<Request::Run>(&request.value)) {
    w.key("options");
    write_run_options(w, run->options);
  } else if (const auto* begin = std::get_if<Request::StreamBegin>(&request.value)) {
    w.key("run");
    write_run_options(w, begin->run);
    w.key("stream");
    write_stream_options(w, begin->stream);
  } else {
    w.key("want_language");
    w.boolean(std::get<Request::Finalize>(request.value).want_language);
  }
  w.end_object();
  w.end_object();
  return w.take();
}

// ---- reading ----

namespace {

std::optional<float> read_opt_f32(const json::Value* v) { return read_optional<float>(v, json::read_f32); }
std::optional<std::int32_t> read_opt_i32(const json::Value* v) {
  return read_optional<std::int32_t>(v, json::read_i32);
}

WhisperRunOptions read_whisper(const json::Value& v) {
  json::StructReader r(v, "struct WhisperRunOptions",
                       {"initial_prompt", "condition_on_prev_tokens", "temperature", "temperature_inc",
                        "compression_ratio_thold", "logprob_thold", "no_speech_thold", "max_prev_context_tokens",
                        "seed", "max_initial_timestamp"});
  WhisperRunOptions o;
  o.initial_prompt = read_opt_string(r.optional("initial_prompt"));
  o.condition_on_prev_tokens = read_optional<bool>(r.optional("condition_on_prev_tokens"), json::read_bool);
  o.temperature = read_opt_f32(r.optional("temperature"));
  o.temperature_inc = read_opt_f32(r.optional("temperature_inc"));
  o.compression_ratio_thold = read_opt_f32(r.optional("compression_ratio_thold"));
  o.logprob_thold = read_opt_f32(r.optional("logprob_thold"));
  o.no_speech_thold = read_opt_f32(r.optional("no_speech_thold"));
  o.max_prev_context_tokens = read_opt_i32(r.optional("max_prev_context_tokens"));
  o.seed = read_optional<std::uint32_t>(r.optional("seed"), json::read_u32);
  o.max_initial_timestamp = read_opt_f32(r.optional("max_initial_timestamp"));
  return o;
}

SortformerStreamOptions read_sortformer(const json::Value& v) {
  json::StructReader r(v, "struct SortformerStreamOptions", {"preset"});
  return SortformerStreamOptions{read_optional<LatencyPreset>(r.optional("preset"), [](const json::Value& x) {
    return read_enum<LatencyPreset>(x, names::kLatencyPreset);
  })};
}

std::optional<RunFamilyOptions> read_run_family(const json::Value* v) {
  if (!json::non_null(v)) return std::nullopt;
  const json::Variant family = json::read_variant(*v, names::kRunFamily);
  if (family.index == 0) return read_whisper(family.content_of("struct WhisperRunOptions"));
  return read_sortformer(family.content_of("struct SortformerStreamOptions"));
}

RunOptions read_run_options(const json::Value& v) {
  json::StructReader r(v, "struct RunOptions",
                       {"task", "timestamps", "pnc", "itn", "diarize", "language", "target_language",
                        "keep_special_tags", "spec_k_drafts", "family", "vocabulary", "prompt", "prefix"});
  RunOptions o;
  if (const auto* x = r.optional("task")) o.task = read_enum<RunTask>(*x, names::kRunTask);
  if (const auto* x = r.optional("timestamps")) o.timestamps = read_enum<TimestampKind>(*x, names::kTimestampKind);
  if (const auto* x = r.optional("pnc")) o.pnc = read_enum<OptionSwitch>(*x, names::kOptionSwitch);
  if (const auto* x = r.optional("itn")) o.itn = read_enum<OptionSwitch>(*x, names::kOptionSwitch);
  if (const auto* x = r.optional("diarize")) o.diarize = read_enum<OptionSwitch>(*x, names::kOptionSwitch);
  o.language = read_opt_string(r.optional("language"));
  o.target_language = read_opt_string(r.optional("target_language"));
  read_defaulted(r.optional("keep_special_tags"), o.keep_special_tags, json::read_bool);
  read_defaulted(r.optional("spec_k_drafts"), o.spec_k_drafts, json::read_i32);
  o.family = read_run_family(r.optional("family"));
  if (const auto* x = r.optional("vocabulary")) o.vocabulary = read_string_list(*x);
  o.prompt = read_opt_string(r.optional("prompt"));
  o.prefix = read_opt_string(r.optional("prefix"));
  return o;
}

StreamFamilyOptions read_stream_family_content(const json::Variant& family) {
  switch (family.index) {
    case 0: {
      json::StructReader r(family.content_of("struct ParakeetStreamOptions"), "struct ParakeetStreamOptions",
                           {"att_context_right"});
      return ParakeetStreamOptions{read_opt_i32(r.optional("att_context_right"))};
    }
    case 1: {
      json::StructReader r(family.content_of("struct ParakeetBufferedStreamOptions"),
                           "struct ParakeetBufferedStreamOptions", {"left_ms", "chunk_ms", "right_ms"});
      return ParakeetBufferedStreamOptions{read_opt_i32(r.optional("left_ms")), read_opt_i32(r.optional("chunk_ms")),
                                           read_opt_i32(r.optional("right_ms"))};
    }
    case 2: {
      json::StructReader r(family.content_of("struct MoonshineStreamingOptions"), "struct MoonshineStreamingOptions",
                           {"min_decode_interval_ms"});
      return MoonshineStreamingOptions{read_opt_i32(r.optional("min_decode_interval_ms"))};
    }
    default: {
      json::StructReader r(family.content_of("struct VoxtralRealtimeStreamOptions"),
                           "struct VoxtralRealtimeStreamOptions", {"num_delay_tokens", "min_decode_interval_ms"});
      return VoxtralRealtimeStreamOptions{read_opt_i32(r.optional("num_delay_tokens")),
                                          read_opt_i32(r.optional("min_decode_interval_ms"))};
    }
  }
}

StreamOptions read_stream_options(const json::Value& v) {
  json::StructReader r(v, "struct StreamOptions", {"commit_policy", "stable_prefix_agreement_n", "family"});
  StreamOptions o;
  if (const auto* x = r.optional("commit_policy")) o.commit_policy = read_enum<CommitPolicy>(*x, names::kCommitPolicy);
  read_defaulted(r.optional("stable_prefix_agreement_n"), o.stable_prefix_agreement_n, json::read_u32);
  if (const auto* x = json::non_null(r.optional("family"))) {
    o.family = read_stream_family_content(json::read_variant(*x, names::kStreamFamily));
  }
  return o;
}

DeviceSelector read_device_selector(const json::Value& v) {
  const json::Variant device = json::read_variant(v, names::kDeviceSelector);
  switch (device.index) {
    case 0:
      device.unit();
      return DeviceSelector{DeviceSelector::Auto{}};
    case 1:
      return DeviceSelector{DeviceSelector::Key{json::read_string(device.content_of("newtype variant"))}};
    default:
      return DeviceSelector{DeviceSelector::Index{json::read_u32(device.content_of("newtype variant"))}};
  }
}

Request read_request(const json::Value& v) {
  const json::Variant request = json::read_variant(v, names::kRequest);
  const auto fields = [&](const char* expecting, std::initializer_list<std::string_view> list) {
    return json::StructReader(request.content_of(expecting), expecting, list);
  };
  switch (request.index) {
    case 0: {
      auto r = fields("struct variant Request::Hello", {"list_devices"});
      return Request{Request::Hello{json::read_bool(r.required("list_devices"))}};
    }
    case 1: {
      auto r = fields("struct variant Request::Load", {"path", "backend", "device"});
      Request::Load load;
      load.path = std::filesystem::path(json::read_string(r.required("path")));
      load.backend = read_enum<BackendPreference>(r.required("backend"), names::kBackendPreference);
      load.device = read_device_selector(r.required("device"));
      return Request{std::move(load)};
    }
    case 2: {
      auto r = fields("struct variant Request::Run", {"options"});
      return Request{Request::Run{read_run_options(r.required("options"))}};
    }
    case 3: {
      auto r = fields("struct variant Request::StreamBegin", {"run", "stream"});
      RunOptions run = read_run_options(r.required("run"));
      return Request{Request::StreamBegin{std::move(run), read_stream_options(r.required("stream"))}};
    }
    case 4:
      request.unit();
      return Request{Request::Feed{}};
    case 5: {
      auto r = fields("struct variant Request::Finalize", {"want_language"});
      return Request{Request::Finalize{json::read_bool(r.required("want_language"))}};
    }
    default:
      request.unit();
      return Request{Request::StreamReset{}};
  }
}

}  // namespace

core::Result<Request, json::Error> Request::deserialize(std::string_view text) {
  try {
    json::ParseOptions options;
    options.reject_duplicate_keys = false;  // duplicates of known fields are refused per record
    return read_request(json::parse(text, options));
  } catch (const json::Error& error) {
    return error;
  }
}

}  // namespace quorvel::engine_supervisor
