// The compute-device list: the cached report of the last Hello, or one short-lived worker's.

#include "engine_supervisor/supervisor/engine_supervisor.h"
#include "engine_supervisor/supervisor/supervisor_state.h"

namespace quorvel::engine_supervisor {

std::optional<std::vector<DeviceInfo>> list_compute_devices(SupervisorShared& shared) {
  std::lock_guard listing(shared.device_listing);
  const bool cached = shared.compute_devices.lock()->has_value();
  if (!cached && !shared.gpu_unavailable.load(std::memory_order_acquire)) {
    auto worker = spawn_worker_process(shared, false, true);
    if (worker) {
      worker.value().shutdown();
    } else {
      const WorkerError& error = worker.error();
      kSupervisorLog.error("Could not start a transcription worker to list compute devices: {}", error.text());
      if (error.may_be_gpu_failure()) {
        mark_gpu_unavailable(shared, "a worker with GPU backends " + error.text() + " while listing compute devices");
      }
    }
  }
  return *shared.compute_devices.lock();
}

}  // namespace quorvel::engine_supervisor
