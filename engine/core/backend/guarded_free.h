#pragma once

struct ggml_backend;
struct ggml_backend_buffer;
struct ggml_backend_sched;

// Teardown of ggml objects that never lets an exception escape: NULL is ignored, and an
// exception from the free is logged as a warning (the resource may leak).
namespace zelcor {

void guarded_backend_free(ggml_backend* backend) noexcept;
void guarded_buffer_free(ggml_backend_buffer* buffer) noexcept;
void guarded_sched_free(ggml_backend_sched* sched) noexcept;

}  // namespace zelcor
