#pragma once

// A scriptable stand-in for libzelcor, compiled from the same header: it checks struct sizes like
// the real library, returns the statuses and results a test sets, and logs each call by name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zelcor.h"

namespace fake_zelcor {

struct Device {
  std::string name, description, kind;
  std::optional<std::string> device_id;
  std::uint64_t memory_total = 0, memory_free = 0;
  int type = 0;
  bool present = true;
  int info_status = 0;
};

struct Engine {
  std::string version = "0.3.1";
  std::vector<std::string> calls;
  int load_status = 0, session_status = 0, run_status = 0, begin_status = 0, feed_status = 0, finalize_status = 0;
  int init_status = 0;
  std::string missing_path;  // a load of this path fails with status 3
  std::vector<Device> devices;
  std::optional<int> model_device;  // index into devices

  // Result of the last run or stream.
  std::string full_text = "hello", raw_text = "hello raw";
  std::optional<std::string> language;
  int timestamp_kind = 1;
  struct SegmentResult {
    std::optional<std::string> text;
    std::int64_t t0_ms = 0, t1_ms = 0;
  };
  std::vector<SegmentResult> segments;
  std::vector<std::string> languages;
  int max_timestamp_kind = 2;
  zelcor_stream_update update{};
  std::string stream_full, stream_committed, stream_tentative;
  bool stream_active = false;

  // What the library was given.
  zelcor_run_params run_params{};
  std::vector<std::uint8_t> run_ext;
  std::vector<std::string> vocabulary;
  std::string language_given;
  zelcor_stream_params stream_params{};
  std::vector<std::uint8_t> stream_ext;
  zelcor_model_load_params load_params{};
  std::uint32_t allowed_mask = 0;
  int live_models = 0, live_sessions = 0;
  zelcor_log_callback log_callback = nullptr;
};

Engine& engine();
void reset();

}  // namespace fake_zelcor
