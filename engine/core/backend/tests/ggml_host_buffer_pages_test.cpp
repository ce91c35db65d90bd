// Host buffers large enough for huge pages: weights and caches that a decode step streams whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "testkit/cpu_backend.h"

namespace {

constexpr size_t kMegabyte = size_t{1} << 20;

// The VmFlags line of the mapping of /proc/self/smaps that holds `address`; empty when none does.
std::string mapping_flags(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2 && line.find(':') > line.find(' ')) {
      inside = at >= start && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

bool advised_huge(const void* address) {
  std::istringstream flags(mapping_flags(address));
  std::string flag;
  while (flags >> flag) {
    if (flag == "hg") return true;
  }
  return false;
}

TEST(HostBufferPagesTest, BuffersOfTwoMegabytesOrMoreStartOnAHugePageAndAreAdvisedForIt) {
  ggml_backend_t backend = zelcor::testkit::cpu_backend_init();
  ASSERT_NE(backend, nullptr);
  ggml_backend_buffer_type_t reusing = ggml_backend_cpu_reusing_buffer_type_new();

  struct Case {
    const char* what;
    size_t size;
    std::function<ggml_backend_buffer_t(size_t)> alloc;
  };
  const auto cpu_type = [&](size_t size) {
    return ggml_backend_buft_alloc_buffer(ggml_backend_get_default_buffer_type(backend), size);
  };
  // weights are placed as the model loaders place them: a context's tensors on the backend
  ggml_context* weights = nullptr;
  const auto weight_tensors = [&](size_t size) {
    ggml_init_params params{ggml_tensor_overhead() * 2, nullptr, true};
    weights = ggml_init(params);
    ggml_new_tensor_1d(weights, GGML_TYPE_F32, static_cast<int64_t>(size / sizeof(float)));
    return ggml_backend_alloc_ctx_tensors(weights, backend);
  };
  const auto reusing_type = [&](size_t size) { return ggml_backend_buft_alloc_buffer(reusing, size); };
  const Case cases[] = {
      {"the backend's buffer type", 2 * kMegabyte, cpu_type},
      {"the backend's buffer type", 5 * kMegabyte + 12, cpu_type},
      {"a weight context", 74 * kMegabyte, weight_tensors},
      {"the reusing buffer type", 3 * kMegabyte + 5, reusing_type},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.size) + " bytes");
    ggml_backend_buffer_t buffer = c.alloc(c.size);
    ASSERT_NE(buffer, nullptr);
    auto* base = static_cast<uint8_t*>(ggml_backend_buffer_get_base(buffer));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % (2 * kMegabyte), 0u);
    EXPECT_GE(ggml_backend_buffer_get_size(buffer), c.size);
    std::memset(base, 0x3c, c.size);
    EXPECT_EQ(base[c.size - 1], 0x3c);
    EXPECT_TRUE(advised_huge(base)) << mapping_flags(base);
    EXPECT_TRUE(advised_huge(base + c.size - 1)) << mapping_flags(base + c.size - 1);
    ggml_backend_buffer_free(buffer);
    if (weights != nullptr) {
      ggml_free(weights);
      weights = nullptr;
    }
  }
  ggml_backend_cpu_reusing_buffer_type_free(reusing);
  ggml_backend_free(backend);
}

}  // namespace
