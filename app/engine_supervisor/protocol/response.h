#pragma once

// Replies of the engine worker and the result records they carry.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_error.h"
#include "engine_supervisor/protocol/request.h"
#include "core/result.h"

namespace quorvel::engine_supervisor {

// Class of a compute device; engine device types 0 to 3 are the first four.
enum class DeviceKind { Cpu, Gpu, Igpu, Accel, Unknown };

struct DeviceInfo {
  std::string name;
  std::string description;
  std::string kind;  // backend kind that drives the device
  DeviceKind device_type = DeviceKind::Unknown;
  std::optional<std::string> device_id;
  std::uint64_t memory_total = 0;
  std::optional<std::uint64_t> index;
  std::string key;  // compact JSON array identifying the device across runs
  bool operator==(const DeviceInfo&) const = default;
};

struct Capabilities {
  std::int32_t native_sample_rate = 0;
  std::vector<std::string> languages;
  std::vector<std::string> translate_target_languages;
  TimestampKind max_timestamp_kind = TimestampKind::None;
  bool supports_language_detect = false;
  bool supports_translate = false;
  bool supports_streaming = false;
  bool supports_spec_decode = false;
  std::int64_t max_audio_ms = 0;
  bool operator==(const Capabilities&) const = default;
};

struct LoadedInfo {
  std::string arch;
  std::string variant;
  std::string backend;
  std::string device;
  bool on_gpu = false;
  Capabilities capabilities;
  bool supports_initial_prompt = false;
  bool operator==(const LoadedInfo&) const = default;
};

// Times are milliseconds from the start of the run's audio; indices are positions in the
// lists of the same Transcript.
struct Segment {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t first_word = 0;
  std::int32_t n_words = 0;
  std::int32_t first_token = 0;
  std::int32_t n_tokens = 0;
  std::string text;
  std::int32_t speaker_id = 0;
  bool operator==(const Segment&) const = default;
};

struct Word {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t seg_index = 0;
  std::int32_t first_token = 0;
  std::int32_t n_tokens = 0;
  std::string text;
  bool operator==(const Word&) const = default;
};

struct Token {
  std::int32_t id = 0;
  float p = std::nanf("");  // probability; NaN when unknown
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t seg_index = 0;
  std::int32_t word_index = 0;
  std::string text;
  bool operator==(const Token&) const = default;
};

struct SpeakerSegment {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t speaker_id = 0;
  float p = std::nanf("");
  bool operator==(const SpeakerSegment&) const = default;
};

// Milliseconds spent in the run's stages.
struct Timings {
  float load_ms = 0.0f;
  float mel_ms = 0.0f;
  float encode_ms = 0.0f;
  float decode_ms = 0.0f;
  bool operator==(const Timings&) const = default;
};

struct Transcript {
  std::string text;
  std::string raw_text;
  std::optional<std::string> language;
  TimestampKind timestamp_kind = TimestampKind::Auto;
  std::vector<Segment> segments;
  std::vector<SpeakerSegment> speaker_segments;
  std::vector<Word> words;
  std::vector<Token> tokens;
  Timings timings;
  bool operator==(const Transcript&) const = default;
};

struct StreamUpdate {
  bool result_changed = false;
  bool is_final = false;
  std::int32_t revision = 0;
  std::int64_t input_received_ms = 0;
  std::int64_t audio_committed_ms = 0;
  std::int64_t buffered_ms = 0;
  bool committed_changed = false;
  bool tentative_changed = false;
  bool operator==(const StreamUpdate&) const = default;
};

struct StreamText {
  std::string full;
  std::string committed;
  std::string tentative;
  bool operator==(const StreamText&) const = default;
};

// Why a run ended before the end of its speech, keeping what it had recognised: its output reached
// the model's cap, or it began repeating and was cut there.
enum class EarlyStop { Truncated, Repetition };

struct Response {
  struct Hello {
    std::optional<std::vector<DeviceInfo>> devices;
    bool operator==(const Hello&) const = default;
  };
  struct Fed {
    StreamUpdate update;
    std::optional<StreamText> text;  // present exactly when the committed or tentative text changed
    bool operator==(const Fed&) const = default;
  };
  struct Finalized {
    StreamUpdate update;
    StreamText text;
    std::optional<std::string> language;
    bool operator==(const Finalized&) const = default;
  };
  struct Ok {
    bool operator==(const Ok&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };

  // A run that stopped early, with the transcript of what it recognised until then.
  struct Partial {
    EarlyStop reason = EarlyStop::Truncated;
    std::string message;
    Transcript transcript;
    bool operator==(const Partial&) const = default;
  };

  // Variants in protocol order: Hello, Loaded, Transcript, Fed, Finalized, Ok, Error, Partial.
  std::variant<Hello, LoadedInfo, Transcript, Fed, Finalized, Ok, Error, Partial> value;
  bool operator==(const Response&) const = default;

  // Decodes the JSON section of one reply frame. The error's text is the reader's message
  // followed by the line and column at which decoding stopped.
  static core::Result<Response, core::json::Error> deserialize(std::string_view json);
};

}  // namespace quorvel::engine_supervisor
