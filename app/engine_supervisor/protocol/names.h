#pragma once

// The JSON names of the protocol's enumerations and variants, in declaration order.

#include <array>
#include <cstddef>
#include <string_view>

#include "engine_supervisor/protocol/request.h"
#include "engine_supervisor/protocol/response.h"

namespace quorvel::engine_supervisor::names {

inline constexpr std::array<std::string_view, 3> kRunTask = {"Transcribe", "Translate", "Instruct"};
inline constexpr std::array<std::string_view, 5> kTimestampKind = {"None", "Auto", "Segment", "Word", "Token"};
inline constexpr std::array<std::string_view, 3> kOptionSwitch = {"Default", "Off", "On"};
inline constexpr std::array<std::string_view, 7> kBackendPreference = {"Auto",   "Cpu",  "CpuAccel", "Metal",
                                                                       "Vulkan", "Cuda", "Rocm"};
inline constexpr std::array<std::string_view, 3> kCommitPolicy = {"Auto", "OnFinalize", "StablePrefix"};
inline constexpr std::array<std::string_view, 4> kLatencyPreset = {"Default", "VeryHighLatency", "HighLatency",
                                                                   "LowLatency"};
inline constexpr std::array<std::string_view, 5> kDeviceKind = {"Cpu", "Gpu", "Igpu", "Accel", "Unknown"};

inline constexpr std::array<std::string_view, 3> kDeviceSelector = {"Auto", "Key", "Index"};
inline constexpr std::array<std::string_view, 2> kRunFamily = {"Whisper", "Sortformer"};
inline constexpr std::array<std::string_view, 4> kStreamFamily = {"ParakeetStream", "ParakeetBuffered",
                                                                  "MoonshineStreaming", "VoxtralRealtime"};
inline constexpr std::array<std::string_view, 7> kRequest = {"Hello", "Load",     "Run",        "StreamBegin",
                                                             "Feed",  "Finalize", "StreamReset"};
inline constexpr std::array<std::string_view, 8> kResponse = {"Hello",     "Loaded", "Transcript", "Fed",
                                                              "Finalized", "Ok",     "Error",      "Partial"};
inline constexpr std::array<std::string_view, 2> kEarlyStop = {"Truncated", "Repetition"};

template <std::size_t N, class E>
constexpr std::string_view pick(const std::array<std::string_view, N>& table, E value) {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? table[i] : std::string_view("?");
}

constexpr std::string_view of(RunTask v) { return pick(kRunTask, v); }
constexpr std::string_view of(TimestampKind v) { return pick(kTimestampKind, v); }
constexpr std::string_view of(OptionSwitch v) { return pick(kOptionSwitch, v); }
constexpr std::string_view of(BackendPreference v) { return pick(kBackendPreference, v); }
constexpr std::string_view of(CommitPolicy v) { return pick(kCommitPolicy, v); }
constexpr std::string_view of(LatencyPreset v) { return pick(kLatencyPreset, v); }
constexpr std::string_view of(DeviceKind v) { return pick(kDeviceKind, v); }
constexpr std::string_view of(EarlyStop v) { return pick(kEarlyStop, v); }

}  // namespace quorvel::engine_supervisor::names
