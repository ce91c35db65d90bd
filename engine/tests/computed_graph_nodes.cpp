#include "computed_graph_nodes.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include <ggml-backend.h>
#include <ggml.h>

namespace zelcor::test {
namespace {

std::mutex g_mutex;
bool g_recording = false;
std::vector<int> g_nodes;

using Compute = ggml_status (*)(ggml_backend_sched_t, ggml_cgraph*);

// ggml's own function, the next definition after this program's.
Compute ggml_compute() {
  static const Compute compute =
      reinterpret_cast<Compute>(dlsym(RTLD_NEXT, "ggml_backend_sched_graph_compute"));
  if (compute == nullptr) std::abort();
  return compute;
}

}  // namespace

void begin_recording_graph_nodes() {
  std::lock_guard lock(g_mutex);
  g_nodes.clear();
  g_recording = true;
}

std::vector<int> end_recording_graph_nodes() {
  std::lock_guard lock(g_mutex);
  g_recording = false;
  return std::move(g_nodes);
}

}  // namespace zelcor::test

extern "C" ggml_status ggml_backend_sched_graph_compute(ggml_backend_sched_t sched, ggml_cgraph* graph) {
  {
    std::lock_guard lock(zelcor::test::g_mutex);
    if (zelcor::test::g_recording) zelcor::test::g_nodes.push_back(ggml_graph_n_nodes(graph));
  }
  return zelcor::test::ggml_compute()(sched, graph);
}
