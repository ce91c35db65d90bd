#pragma once

// State the supervisor thread shares with the threads that send it commands, list the compute
// devices, cancel the request in flight or clear the GPU-failure mark.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/lock_policy.h"
#include "engine_supervisor/process/worker_launch.h"
#include "engine_supervisor/protocol/response.h"

namespace quorvel::engine_supervisor {

class WorkerChild;

// Allowed reply time: the larger of `base` and `factor` seconds per second of audio; a batch
// transcription gets at least `floor`.
struct ResponseBudget {
  double factor = 0.0;
  std::chrono::nanoseconds base{0};
  std::chrono::nanoseconds floor{0};
};

inline constexpr ResponseBudget GPU_RESPONSE_BUDGET{10.0, std::chrono::seconds(30), std::chrono::seconds(60)};
inline constexpr ResponseBudget CPU_RESPONSE_BUDGET{20.0, std::chrono::seconds(120), std::chrono::seconds(300)};

struct SupervisorConfig {
  WorkerLaunch launch;
  WorkerTimeouts worker;
  // The clock the reply deadlines (hello, load, runs, stream requests) run on.
  std::shared_ptr<core::Clock> clock = core::Clock::system();
  std::chrono::nanoseconds load_timeout = std::chrono::seconds(180);
  std::chrono::nanoseconds stream_control_timeout = std::chrono::seconds(30);
  ResponseBudget gpu_budget = GPU_RESPONSE_BUDGET;
  ResponseBudget cpu_budget = CPU_RESPONSE_BUDGET;
};

// The request the supervisor thread is waiting on, so another thread can kill its worker.
struct InFlightRequest {
  std::string_view op;  // "transcription", "stream feed" or "stream finalize"
  std::shared_ptr<WorkerChild> child;
};

struct SupervisorShared {
  explicit SupervisorShared(SupervisorConfig configuration = {}) : config(std::move(configuration)) {}

  const SupervisorConfig config;
  // The model of the current worker as published by the supervisor.
  core::Guarded<std::optional<LoadedInfo>> loaded_model{"loaded model"};
  // Serialises callers of list_compute_devices.
  std::mutex device_listing;
  // The devices a worker last reported in its Hello reply.
  core::Guarded<std::optional<std::vector<DeviceInfo>>> compute_devices{"compute devices"};
  // Raised by one on every cancellation; requests carry the value read when they were made.
  std::atomic<std::uint64_t> cancel_epoch{0};
  core::Guarded<std::optional<InFlightRequest>> in_flight{"in-flight request"};
  // Raised by one by each sender of an unload.
  std::atomic<std::uint64_t> unload_requests{0};
  // While true, new workers for models not bound to a device index are CPU-only.
  std::atomic<bool> gpu_unavailable{false};
  // Ids of live streams, one fetch-and-add per stream.
  std::atomic<std::uint64_t> next_stream_id{1};
};

}  // namespace quorvel::engine_supervisor
