#include "core/weights/gguf_tensor_data.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <gguf.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <filesystem>
#include <string>
#include <vector>

#include "core/weights/tests/log_capture.h"
#include "testkit/cpu_backend.h"
#include "testkit/gguf_fixture.h"

namespace zelcor {
namespace {

using testkit::GgufFixture;
using testkit::seeded_values;
using weights_test::LogCapture;

std::string temp_path(const std::string& name) { return ::quorvel::test_support::process_temp_path("zelcor_gguf_data_") + name; }

struct FixtureTensor {
  const char* name;
  ggml_type type;
  std::vector<int64_t> ne;
  uint64_t seed;
};

const std::vector<FixtureTensor> kTensors = {
    {"a.f32", GGML_TYPE_F32, {5, 3}, 11},
    {"b.f16", GGML_TYPE_F16, {7, 2, 2}, 12},
    {"c.q8", GGML_TYPE_Q8_0, {64, 3}, 13},
    {"d.q4", GGML_TYPE_Q4_0, {32, 2}, 14},
};

size_t element_count(const std::vector<int64_t>& ne) {
  size_t n = 1;
  for (int64_t d : ne) n *= static_cast<size_t>(d);
  return n;
}

std::string write_fixture(const std::string& name) {
  GgufFixture f;
  f.set_str("general.architecture", "test");
  for (const FixtureTensor& t : kTensors) f.add_seeded_tensor(t.name, t.type, t.ne, t.seed);
  const std::string path = temp_path(name);
  f.write(path);
  return path;
}

// The parsed file, its tensors in a metadata context allocated on the CPU backend.
class Loaded {
 public:
  explicit Loaded(const std::string& path) {
    gguf_init_params params{true, &meta};
    gguf = gguf_init_from_file(path.c_str(), params);
    backend = zelcor::testkit::cpu_backend_init();
    if (gguf != nullptr) buffer = ggml_backend_alloc_ctx_tensors(meta, backend);
  }
  ~Loaded() {
    if (buffer != nullptr) ggml_backend_buffer_free(buffer);
    if (meta != nullptr) ggml_free(meta);
    if (gguf != nullptr) gguf_free(gguf);
    ggml_backend_free(backend);
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  gguf_context* gguf = nullptr;
  ggml_context* meta = nullptr;
  ggml_backend_t backend = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
};

std::vector<uint8_t> tensor_bytes(ggml_tensor* t) {
  std::vector<uint8_t> bytes(ggml_nbytes(t));
  ggml_backend_tensor_get(t, bytes.data(), 0, bytes.size());
  return bytes;
}

TEST(LoadGgufTensorDataTest, CopiesEveryTensorsBytesExactly) {
  const std::string path = write_fixture("all.gguf");
  Loaded loaded(path);
  ASSERT_NE(loaded.buffer, nullptr);
  LogCapture log;
  ASSERT_EQ(load_gguf_tensor_data(path.c_str(), loaded.gguf, loaded.meta, "test"), 0) << log.all();
  for (const FixtureTensor& t : kTensors) {
    SCOPED_TRACE(t.name);
    const std::vector<float> values = seeded_values(t.seed, element_count(t.ne));
    EXPECT_EQ(tensor_bytes(ggml_get_tensor(loaded.meta, t.name)),
              testkit::encode_tensor_data(t.type, values, t.ne[0]));
  }
  std::vector<float> f32(15);
  ggml_backend_tensor_get(ggml_get_tensor(loaded.meta, "a.f32"), f32.data(), 0, 15 * sizeof(float));
  EXPECT_EQ(f32, seeded_values(11, 15));
}

TEST(LoadGgufTensorDataTest, RefusesTensorsTheFileDoesNotHoldAsDeclared) {
  const std::string path = write_fixture("mismatch.gguf");
  Loaded loaded(path);
  ASSERT_NE(loaded.gguf, nullptr);
  struct Case {
    const char* label;
    ggml_type type;
    std::vector<int64_t> ne;
    const char* name;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"absent", GGML_TYPE_F32, {5, 3}, "zz", "3 test: tensor \"zz\" not in gguf data"},
      {"other type", GGML_TYPE_F16, {5, 3}, "a.f32", "3 test: tensor \"a.f32\" is stored as f32, expected f16"},
      {"other size", GGML_TYPE_F32, {5, 4}, "a.f32",
       "3 test: tensor \"a.f32\" is stored with 60 bytes, expected 80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ggml_init_params params{4 * ggml_tensor_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(params);
    ggml_set_name(ggml_new_tensor(ctx, c.type, static_cast<int>(c.ne.size()), c.ne.data()), c.name);
    ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, loaded.backend);
    LogCapture log;
    EXPECT_EQ(load_gguf_tensor_data(path.c_str(), loaded.gguf, ctx, "test"), 4);
    EXPECT_EQ(log.lines, std::vector<std::string>{c.message});
    ggml_backend_buffer_free(buffer);
    ggml_free(ctx);
  }
}

TEST(LoadGgufTensorDataTest, ReportsAShortReadAndAMissingFile) {
  const std::string path = write_fixture("short.gguf");
  Loaded loaded(path);
  ASSERT_NE(loaded.buffer, nullptr);
  // Cut inside the last tensor's data, before the writer's alignment padding.
  const size_t last_bytes = ggml_nbytes(ggml_get_tensor(loaded.meta, "d.q4"));
  std::filesystem::resize_file(path, gguf_get_data_offset(loaded.gguf) +
                                         gguf_get_tensor_offset(loaded.gguf, gguf_find_tensor(loaded.gguf, "d.q4")) +
                                         last_bytes - 3);
  LogCapture log;
  EXPECT_EQ(load_gguf_tensor_data(path.c_str(), loaded.gguf, loaded.meta, "test"), 4);
  EXPECT_EQ(log.lines, std::vector<std::string>{"3 test: short read for tensor \"d.q4\" (" +
                                                std::to_string(last_bytes) + " bytes)"});

  std::filesystem::remove(path);
  log.lines.clear();
  EXPECT_EQ(load_gguf_tensor_data(path.c_str(), loaded.gguf, loaded.meta, "test"), 4);
  EXPECT_EQ(log.lines, std::vector<std::string>{"3 test: failed to reopen " + path + " for tensor data"});
}

TEST(ReadF32TensorCheckedTest, ReadsOnlyAnF32TensorOfTheExpectedSize) {
  const std::string path = write_fixture("f32.gguf");
  Loaded loaded(path);
  ASSERT_NE(loaded.gguf, nullptr);
  struct Case {
    const char* label;
    const char* name;
    size_t expected;
    int status;
    const char* message;  // NULL: silent
  };
  const std::vector<Case> cases = {
      {"any count", "a.f32", 0, 0, nullptr},
      {"exact count", "a.f32", 15, 0, nullptr},
      {"absent", "zz", 0, 1, nullptr},
      {"F16", "b.f16", 0, 2, "3 test: tensor \"b.f16\" has type 1, expected F32 (0)"},
      {"wrong count", "a.f32", 16, 3, "3 test: tensor \"a.f32\" has 15 elements, expected 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    std::vector<float> out{1.0f, 2.0f};
    EXPECT_EQ(read_f32_tensor_checked(loaded.gguf, path.c_str(), c.name, c.expected, "test", out), c.status);
    if (c.message == nullptr) {
      EXPECT_TRUE(log.lines.empty()) << log.all();
    } else {
      EXPECT_EQ(log.lines, std::vector<std::string>{c.message});
    }
    EXPECT_EQ(out, c.status == 0 ? seeded_values(11, 15) : std::vector<float>{});
  }
}

TEST(ReadF32TensorCheckedTest, InputErrorsEmptyTheOutput) {
  GgufFixture f;
  f.set_str("general.architecture", "test").add_seeded_tensor("last", GGML_TYPE_F32, {8}, 3);
  const std::string path = temp_path("input.gguf");
  f.write(path);
  Loaded loaded(path);
  ASSERT_NE(loaded.gguf, nullptr);
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4);
  LogCapture log;
  std::vector<float> out{1.0f};
  EXPECT_EQ(read_f32_tensor_checked(loaded.gguf, path.c_str(), "last", 8, "test", out), 4);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(log.lines, std::vector<std::string>{"3 test: short read for tensor \"last\" (got 28 of 32 bytes)"});

  std::filesystem::remove(path);
  log.lines.clear();
  EXPECT_EQ(read_f32_tensor_checked(loaded.gguf, path.c_str(), "last", 8, "test", out), 4);
  EXPECT_EQ(log.lines, std::vector<std::string>{"3 test: failed to open " + path + " for tensor \"last\""});
}

}  // namespace
}  // namespace zelcor
