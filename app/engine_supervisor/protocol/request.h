#pragma once

// Requests from the supervisor to the engine worker, with their option records.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_error.h"
#include "core/result.h"

namespace quorvel::engine_supervisor {

// Plain enumerations; the numeric value is the variant's position.
enum class RunTask { Transcribe, Translate, Instruct };
enum class TimestampKind { None, Auto, Segment, Word, Token };
enum class OptionSwitch { Default, Off, On };
enum class BackendPreference { Auto, Cpu, CpuAccel, Metal, Vulkan, Cuda, Rocm };
enum class CommitPolicy { Auto, OnFinalize, StablePrefix };
enum class LatencyPreset { Default, VeryHighLatency, HighLatency, LowLatency };

struct WhisperRunOptions {
  std::optional<std::string> initial_prompt;
  std::optional<bool> condition_on_prev_tokens;
  std::optional<float> temperature;
  std::optional<float> temperature_inc;
  std::optional<float> compression_ratio_thold;
  std::optional<float> logprob_thold;
  std::optional<float> no_speech_thold;
  std::optional<std::int32_t> max_prev_context_tokens;
  std::optional<std::uint32_t> seed;
  std::optional<float> max_initial_timestamp;
  bool operator==(const WhisperRunOptions&) const = default;
};

struct SortformerStreamOptions {
  std::optional<LatencyPreset> preset;
  bool operator==(const SortformerStreamOptions&) const = default;
};

// Options of one model family: `Whisper` or `Sortformer`.
using RunFamilyOptions = std::variant<WhisperRunOptions, SortformerStreamOptions>;

struct RunOptions {
  RunTask task = RunTask::Transcribe;
  TimestampKind timestamps = TimestampKind::Auto;
  OptionSwitch pnc = OptionSwitch::Default;
  OptionSwitch itn = OptionSwitch::Default;
  OptionSwitch diarize = OptionSwitch::Default;
  std::optional<std::string> language;
  std::optional<std::string> target_language;
  bool keep_special_tags = false;
  std::int32_t spec_k_drafts = -1;  // -1: the engine's default, 0: off
  std::optional<RunFamilyOptions> family;
  std::vector<std::string> vocabulary;
  std::optional<std::string> prompt;
  std::optional<std::string> prefix;
  bool operator==(const RunOptions&) const = default;
};

struct ParakeetStreamOptions {
  std::optional<std::int32_t> att_context_right;
  bool operator==(const ParakeetStreamOptions&) const = default;
};

struct ParakeetBufferedStreamOptions {
  std::optional<std::int32_t> left_ms;
  std::optional<std::int32_t> chunk_ms;
  std::optional<std::int32_t> right_ms;
  bool operator==(const ParakeetBufferedStreamOptions&) const = default;
};

struct MoonshineStreamingOptions {
  std::optional<std::int32_t> min_decode_interval_ms;
  bool operator==(const MoonshineStreamingOptions&) const = default;
};

struct VoxtralRealtimeStreamOptions {
  std::optional<std::int32_t> num_delay_tokens;
  std::optional<std::int32_t> min_decode_interval_ms;
  bool operator==(const VoxtralRealtimeStreamOptions&) const = default;
};

// Streaming options of one model family: `ParakeetStream`, `ParakeetBuffered`,
// `MoonshineStreaming` or `VoxtralRealtime`.
using StreamFamilyOptions = std::variant<ParakeetStreamOptions, ParakeetBufferedStreamOptions,
                                         MoonshineStreamingOptions, VoxtralRealtimeStreamOptions>;

struct StreamOptions {
  CommitPolicy commit_policy = CommitPolicy::Auto;
  std::uint32_t stable_prefix_agreement_n = 0;  // 0: the engine's default
  std::optional<StreamFamilyOptions> family;
  bool operator==(const StreamOptions&) const = default;
};

// The compute device of a `Load`: automatic, a stored device key, or a listed index.
struct DeviceSelector {
  struct Auto {
    bool operator==(const Auto&) const = default;
  };
  struct Key {
    std::string key;
    bool operator==(const Key&) const = default;
  };
  struct Index {
    std::uint32_t index = 0;
    bool operator==(const Index&) const = default;
  };
  std::variant<Auto, Key, Index> value;
  bool operator==(const DeviceSelector&) const = default;
};

struct Request {
  struct Hello {
    bool list_devices = false;
    bool operator==(const Hello&) const = default;
  };
  struct Load {
    std::filesystem::path path;
    BackendPreference backend = BackendPreference::Auto;
    DeviceSelector device;
    bool operator==(const Load&) const = default;
  };
  struct Run {
    RunOptions options;
    bool operator==(const Run&) const = default;
  };
  struct StreamBegin {
    RunOptions run;
    StreamOptions stream;
    bool operator==(const StreamBegin&) const = default;
  };
  struct Feed {
    bool operator==(const Feed&) const = default;
  };
  struct Finalize {
    bool want_language = false;
    bool operator==(const Finalize&) const = default;
  };
  struct StreamReset {
    bool operator==(const StreamReset&) const = default;
  };

  std::variant<Hello, Load, Run, StreamBegin, Feed, Finalize, StreamReset> value;
  bool operator==(const Request&) const = default;

  // Decodes the JSON section of one request frame. The error's text is the reader's message
  // followed by the line and column at which decoding stopped.
  static core::Result<Request, core::json::Error> deserialize(std::string_view json);
};

}  // namespace quorvel::engine_supervisor
