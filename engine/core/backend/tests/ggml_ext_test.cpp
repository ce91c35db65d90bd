// The two additions to ggml: the registry's name filter and the per-node precision setter.
// This binary links ggml only, so no engine filter is installed behind the test's back; the CPU
// backend comes from the build's module folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "subprocess.h"
#include "support/skip_policy.h"

namespace {

using zelcor::backend_test::run_self;

bool is_cpu(const char* name) {
  return name != nullptr && (std::strcmp(name, "cpu") == 0 || std::strcmp(name, "CPU") == 0);
}
bool refuse_cpu(const char* name) { return !is_cpu(name); }
bool allow_cpu(const char* name) { return is_cpu(name); }
// Lets the loader look for the CPU modules but refuses the registry name the module registers under.
bool refuse_cpu_registry(const char* name) { return name != nullptr && std::strcmp(name, "cpu") == 0; }
bool record_name(const char* name) {
  std::printf("filter:%s\n", name != nullptr ? name : "(null)");
  return true;
}

// Child modes: install a filter, load the build's modules and report what the registry holds.
int run_child(const std::string& mode) {
  if (mode == "refuse-cpu") ggml_backend_reg_set_filter(&refuse_cpu);
  if (mode == "allow-cpu") ggml_backend_reg_set_filter(&allow_cpu);
  if (mode == "refuse-cpu-registry") ggml_backend_reg_set_filter(&refuse_cpu_registry);
  if (mode == "record") ggml_backend_reg_set_filter(&record_name);
  ggml_backend_load_all_from_path(QUORVEL_GGML_MODULE_DIR);
  std::printf("devices:%zu\n", ggml_backend_dev_count());
  std::fflush(stdout);
  return 0;
}

TEST(GgmlExtTest, TheFilterDecidesWhetherTheCpuModuleRegisters) {
  const struct {
    const char* mode;
    bool registers;
  } cases[] = {{"refuse-cpu", false}, {"refuse-cpu-registry", false}, {"allow-cpu", true}};
  for (const auto& c : cases) {
    const auto child = run_self({"--child", c.mode}, {{"GGML_BACKEND_PATH", nullptr}});
    EXPECT_EQ(child.exit_code, 0) << c.mode << "\n" << child.output;
    ASSERT_NE(child.output.find("devices:"), std::string::npos) << c.mode << "\n" << child.output;
    EXPECT_EQ(child.output.find("devices:0\n") == std::string::npos, c.registers) << c.mode << "\n"
                                                                                  << child.output;
  }
}

TEST(GgmlExtTest, TheFilterSeesTheLoadersLowerCaseNamesThenTheModulesRegistryName) {
  const auto child = run_self({"--child", "record"}, {{"GGML_BACKEND_PATH", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.output;
  // The module loader asks with its lower-case names, even when no module file exists.
  for (const char* name : {"blas", "cuda", "hip", "metal", "vulkan", "cpu"}) {
    EXPECT_NE(child.output.find(std::string("filter:") + name + "\n"), std::string::npos) << name;
  }
  // The loaded CPU module is asked by its registry name before it registers.
  const size_t loader = child.output.find("filter:cpu\n");
  const size_t registry = child.output.find("filter:CPU\n");
  const size_t devices = child.output.find("devices:1\n");
  ASSERT_NE(registry, std::string::npos) << child.output;
  ASSERT_NE(devices, std::string::npos) << child.output;
  EXPECT_LT(loader, registry);
  EXPECT_LT(registry, devices);
}

// Row-major reference of ggml_mul_mat(a, b): out[j][i] = sum_k a[i][k] * b[j][k].
std::vector<double> reference_mul_mat(const std::vector<float>& a, const std::vector<float>& b, int k, int m,
                                      int n) {
  std::vector<double> out(static_cast<size_t>(m) * n);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      double sum = 0.0;
      for (int t = 0; t < k; ++t) sum += static_cast<double>(a[i * k + t]) * b[j * k + t];
      out[j * m + i] = sum;
    }
  }
  return out;
}

TEST(GgmlExtTest, PrecisionMarkedF16MatrixProductCarriesTheFlagAndComputes) {
  constexpr int k = 64, m = 5, n = 3;
  ggml_init_params params{16 * 1024 * 1024, nullptr, false};
  ggml_context* ctx = ggml_init(params);
  ASSERT_NE(ctx, nullptr);
  ggml_tensor* a = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, k, m);
  ggml_tensor* b = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, k, n);
  std::vector<float> a_values(k * m), b_values(k * n);
  for (int i = 0; i < k * m; ++i) {
    // Values exactly representable in half precision, so the reference sees the same weights.
    a_values[i] = ggml_fp16_to_fp32(ggml_fp32_to_fp16(std::sin(0.37f * i)));
    static_cast<ggml_fp16_t*>(a->data)[i] = ggml_fp32_to_fp16(a_values[i]);
  }
  for (int i = 0; i < k * n; ++i) {
    b_values[i] = std::cos(0.11f * i);
    static_cast<float*>(b->data)[i] = b_values[i];
  }
  ggml_tensor* product = ggml_mul_mat(ctx, a, b);
  ggml_node_set_prec(product, GGML_PREC_F32);
  EXPECT_EQ(product->op_params[0], GGML_PREC_F32);

  // An op without a precision parameter is left as it was.
  ggml_tensor* sum = ggml_add(ctx, b, b);
  ggml_node_set_prec(sum, GGML_PREC_F32);
  for (int32_t word : sum->op_params) EXPECT_EQ(word, 0);

  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, product);
  ggml_backend_load_all_from_path(QUORVEL_GGML_MODULE_DIR);
  ggml_backend_t cpu = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  ASSERT_NE(cpu, nullptr);
  ASSERT_EQ(ggml_backend_graph_compute(cpu, graph), GGML_STATUS_SUCCESS);
  ggml_backend_free(cpu);
  EXPECT_EQ(product->op_params[0], GGML_PREC_F32);
  const std::vector<double> expected = reference_mul_mat(a_values, b_values, k, m, n);
  const float* got = static_cast<const float*>(product->data);
  // The CPU rounds b to half precision for an F16 weight: allow that rounding over 64 terms.
  for (int i = 0; i < m * n; ++i) EXPECT_NEAR(got[i], expected[i], 2e-2) << i;
  ggml_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return quorvel::test_support::run_all_tests();
}
