#pragma once

// A scripted stand-in for the managers behind the headless modes: fixed devices and models, a
// load that can fail, and runs that take a set time on a manual clock, return a set text, fail or
// throw. It records what was asked of it.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "shell/headless/headless_services.h"

namespace quorvel::shell::headless {

class FakeHeadlessServices final : public HeadlessServices {
 public:
  explicit FakeHeadlessServices(core::ManualClock& clock) : clock_(clock) {}

  std::optional<std::vector<engine_supervisor::DeviceInfo>> devices =
      std::vector<engine_supervisor::DeviceInfo>{};
  std::vector<catalog::ModelInfo> models;
  std::string selected;
  std::optional<std::string> load_error;
  std::optional<std::string> reload_error;  // for loads after the first
  std::chrono::nanoseconds load_delay{0};
  std::optional<std::string> backend = "cpu";
  std::deque<std::chrono::nanoseconds> run_delays;  // one per run; the last one repeats
  std::string text = "hello world";
  std::optional<std::string> transcribe_error;
  std::function<void()> throw_in_transcribe;
  bool unload_between_runs = false;  // as the idle watcher would

  std::vector<std::string> loads;  // "id@device" per load
  std::vector<std::size_t> transcribed_sizes;
  int unloads = 0;
  bool loaded = false;

  std::optional<std::vector<engine_supervisor::DeviceInfo>> list_compute_devices() override {
    return devices;
  }
  std::vector<catalog::ModelInfo> available_models() override { return models; }
  std::string selected_model() override { return selected; }

  Outcome load_model(const std::string& model_id, std::optional<std::uint64_t> device_index) override {
    loads.push_back(model_id + "@" + (device_index ? std::to_string(*device_index) : "-"));
    clock_.advance(load_delay);
    const auto& error = loads.size() == 1 ? load_error : reload_error;
    if (error) return Error{*error};
    loaded = true;
    return std::nullopt;
  }
  bool model_loaded() override { return loaded; }
  std::optional<std::string> bound_backend() override { return backend; }

  Text transcribe(std::vector<float> samples) override {
    transcribed_sizes.push_back(samples.size());
    if (throw_in_transcribe) throw_in_transcribe();
    if (!run_delays.empty()) {
      clock_.advance(run_delays.front());
      if (run_delays.size() > 1) run_delays.pop_front();
    }
    if (unload_between_runs) loaded = false;
    if (transcribe_error) return Error{*transcribe_error};
    return text;
  }
  void unload_model() override {
    ++unloads;
    loaded = false;
  }

 private:
  core::ManualClock& clock_;
};

}  // namespace quorvel::shell::headless
