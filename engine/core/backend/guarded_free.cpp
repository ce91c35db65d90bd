#include "core/backend/guarded_free.h"

#include <exception>
#include <stdexcept>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/backend_faults.h"
#include "zelcor.h"

namespace zelcor {
namespace {

template <typename T>
void guarded_free(T* object, void (*free_fn)(T*), const char* free_name) noexcept {
  if (object == nullptr) return;
  try {
    free_fn(object);
    if (backend_faults().teardown_throws) throw std::runtime_error("injected teardown fault");
  } catch (const std::exception& e) {
    log_printf(ZELCOR_LOG_WARN, "%s threw during teardown (contained; resource may leak): %s", free_name,
               e.what());
  } catch (...) {
    log_printf(ZELCOR_LOG_WARN,
               "%s threw an unknown exception during teardown (contained; resource may leak)", free_name);
  }
}

}  // namespace

void guarded_backend_free(ggml_backend* backend) noexcept {
  guarded_free(backend, &ggml_backend_free, "ggml_backend_free");
}

void guarded_buffer_free(ggml_backend_buffer* buffer) noexcept {
  guarded_free(buffer, &ggml_backend_buffer_free, "ggml_backend_buffer_free");
}

void guarded_sched_free(ggml_backend_sched* sched) noexcept {
  guarded_free(sched, &ggml_backend_sched_free, "ggml_backend_sched_free");
}

}  // namespace zelcor
