// The CPU backend's linear layers at the shapes of the GigaAM encoder (d_model 768, d_ff 3072):
// product + bias (+ SiLU) of a [k, m] weight with [k, n] F32 activations, n the encoder frames of
// 10 s and 30 s of audio. The weight is F32 or the same seeded values quantised to Q8_0, held once as
// rows in an ordinary buffer and once through the panel-weights path (F32 panels, Q8_0 interleaved
// blocks; when the backend takes them). Prints the minimum and median time of each shape and the
// rate of the minimum in GFLOP/s (two per multiply-add; the machine's clock may drift between runs),
// per thread count.
//
// Usage: zelcor_linear_product_bench [--threads 1,4] [--frames 250,750] [--runs 15] [--shape TEXT]
//                                    [--types f32,q8_0]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/weights/panel_weights.h"
#include "avx2_only_cpu.h"
#include "testkit/cpu_backend.h"
#include "testkit/gguf_fixture.h"

namespace {

struct Shape {
  const char* name;
  int64_t k;  // depth (input features)
  int64_t m;  // output features
  bool silu;
};

constexpr Shape kShapes[] = {
    {"ff up + silu", 768, 3072, true},      {"ff up", 768, 3072, false},
    {"ff down", 3072, 768, false},          {"attention q/k/v/out", 768, 768, false},
    {"conv pointwise 1", 768, 1536, false},
};

std::vector<int> split_ints(const char* list) {
  std::vector<int> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(std::atoi(item.c_str()));
  return out;
}

struct Times {
  bool taken;  // false when the weight could not be held as asked
  double min_ms;
  double median_ms;
};

Times time_shape(const Shape& s, ggml_type type, int64_t n, int threads, int runs, bool panels) {
  ggml_backend_t backend = zelcor::testkit::cpu_backend_init(threads);
  if (backend == nullptr) {
    std::fprintf(stderr, "no CPU backend\n");
    std::exit(1);
  }
  ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* w = ggml_new_tensor_2d(ctx, type, s.k, s.m);
  ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, s.k, n);
  ggml_tensor* b = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, s.m);
  ggml_tensor* y = ggml_add(ctx, ggml_mul_mat(ctx, w, x), b);
  if (s.silu) y = ggml_silu(ctx, y);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, y);
  ggml_backend_buffer_t panel_buffer = panels ? zelcor::alloc_panel_weights(backend, {w}) : nullptr;
  if (panels && panel_buffer == nullptr) {
    ggml_free(ctx);
    ggml_backend_free(backend);
    return {false, 0, 0};
  }
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
  const std::vector<uint8_t> wv =
      zelcor::testkit::encode_tensor_data(type, zelcor::testkit::seeded_values(1, static_cast<size_t>(s.k * s.m)), s.k);
  const std::vector<float> xv = zelcor::testkit::seeded_values(2, static_cast<size_t>(s.k * n));
  const std::vector<float> bv = zelcor::testkit::seeded_values(3, static_cast<size_t>(s.m));
  ggml_backend_tensor_set(w, wv.data(), 0, ggml_nbytes(w));
  ggml_backend_tensor_set(x, xv.data(), 0, ggml_nbytes(x));
  ggml_backend_tensor_set(b, bv.data(), 0, ggml_nbytes(b));

  std::vector<double> ms;
  for (int r = 0; r < runs + 2; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    ggml_backend_graph_compute(backend, graph);
    const auto t1 = std::chrono::steady_clock::now();
    if (r >= 2) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  ggml_backend_buffer_free(buffer);
  if (panel_buffer != nullptr) ggml_backend_buffer_free(panel_buffer);
  ggml_free(ctx);
  ggml_backend_free(backend);
  std::sort(ms.begin(), ms.end());
  return {true, ms.front(), ms[ms.size() / 2]};
}

// The weight types of a comma-separated list of f32 and q8_0; false for any other name.
bool parse_types(const char* list, std::vector<ggml_type>& types) {
  types.clear();
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    if (item == "f32") types.push_back(GGML_TYPE_F32);
    else if (item == "q8_0") types.push_back(GGML_TYPE_Q8_0);
    else return false;
  }
  return !types.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> threads{1, 4};
  std::vector<int> frames{250, 750};
  int runs = 15;
  std::string only;
  std::vector<ggml_type> types{GGML_TYPE_F32, GGML_TYPE_Q8_0};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--threads") == 0) threads = split_ints(argv[i + 1]);
    else if (std::strcmp(argv[i], "--frames") == 0) frames = split_ints(argv[i + 1]);
    else if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--shape") == 0) only = argv[i + 1];
    else if (std::strcmp(argv[i], "--types") != 0 || !parse_types(argv[i + 1], types)) {
      std::fprintf(stderr,
                   "usage: %s [--threads 1,4] [--frames 250,750] [--runs 15] [--shape TEXT] [--types f32,q8_0]\n",
                   argv[0]);
      return 2;
    }
  }
  std::printf("%-22s %5s %7s %7s %7s %7s %8s %10s %9s\n", "shape", "type", "weight", "frames", "threads",
              "depth", "min_ms", "median_ms", "GFLOP/s");
  for (const Shape& s : kShapes) {
    if (!only.empty() && std::string(s.name).find(only) == std::string::npos) continue;
    for (ggml_type type : types) {
      for (int n : frames) {
        for (int t : threads) {
          for (bool panels : {false, true}) {
            const Times times = time_shape(s, type, n, t, runs, panels);
            if (!times.taken) continue;
            const double gflop = 2.0 * static_cast<double>(s.k) * static_cast<double>(s.m) * n * 1e-9;
            std::printf("%-22s %5s %7s %7d %7d %7lld %8.3f %10.3f %9.1f\n", s.name, ggml_type_name(type),
                        panels ? "panels" : "rows", n, t, static_cast<long long>(s.k), times.min_ms,
                        times.median_ms, gflop / (times.min_ms * 1e-3));
          }
        }
      }
    }
  }
  std::printf("%s", zelcor::bench::avx2_only_cpu_report().c_str());
  return 0;
}
