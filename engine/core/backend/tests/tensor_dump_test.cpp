// Tensor dumps into a temporary ZELCOR_DUMP_DIR; dumping follows the variable as each init finds it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "core/backend/tensor_dump.h"
#include "subprocess.h"
#include "testkit/cpu_backend.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

fs::path g_dump_dir;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bytes_of(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// F32 tensors in a CPU backend buffer, filled from the host.
class TensorDumpTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zelcor::debug_dump_init());
    backend_ = zelcor::testkit::cpu_backend_init();
    ggml_init_params params{64 * ggml_tensor_overhead(), nullptr, true};
    ctx_ = ggml_init(params);
    for (const auto& entry : fs::directory_iterator(g_dump_dir)) fs::remove_all(entry.path());
  }
  void TearDown() override {
    ggml_backend_buffer_free(buffer_);
    ggml_free(ctx_);
    ggml_backend_free(backend_);
  }

  ggml_tensor* tensor(ggml_type type, int64_t n0, int64_t n1 = 1, int64_t n2 = 1, int64_t n3 = 1) {
    return ggml_new_tensor_4d(ctx_, type, n0, n1, n2, n3);
  }
  void allocate() { buffer_ = ggml_backend_alloc_ctx_tensors(ctx_, backend_); }
  void fill(ggml_tensor* t, const std::vector<float>& values) {
    ggml_backend_tensor_set(t, values.data(), 0, values.size() * sizeof(float));
  }

  ggml_backend_t backend_ = nullptr;
  ggml_context* ctx_ = nullptr;
  ggml_backend_buffer_t buffer_ = nullptr;
};

TEST_F(TensorDumpTest, WritesRawBytesAndDescription) {
  ggml_tensor* t = tensor(GGML_TYPE_F32, 3, 2);
  allocate();
  const std::vector<float> values = {1.5f, -2.0f, 0.25f, 4.0f, 1e-3f, -0.5f};
  fill(t, values);
  CaptureStderr();
  zelcor::dump_tensor("enc.out", t, "after \"norm\"");
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(read_file(g_dump_dir / "enc.out.f32"), bytes_of(values));
  EXPECT_EQ(read_file(g_dump_dir / "enc.out.json"),
            "{\n"
            "  \"name\": \"enc.out\",\n"
            "  \"stage\": \"after \\\"norm\\\"\",\n"
            "  \"shape\": [2, 3],\n"
            "  \"dtype\": \"f32\",\n"
            "  \"layout\": \"row-major\",\n"
            "  \"min\": -2,\n"
            "  \"max\": 4,\n"
            "  \"mean\": 0.541833333,\n"
            "  \"source\": { \"kind\": \"cpp\" }\n"
            "}\n");
}

TEST_F(TensorDumpTest, ShapeListsDimensionsFromTheHighestThatIsNotOne) {
  ggml_tensor* flat = tensor(GGML_TYPE_F32, 80);
  ggml_tensor* gapped = tensor(GGML_TYPE_F32, 80, 1, 2, 1);
  ggml_tensor* full = tensor(GGML_TYPE_F32, 2, 3, 1, 4);
  allocate();
  fill(flat, std::vector<float>(80, 1.0f));
  fill(gapped, std::vector<float>(160, 2.0f));
  fill(full, std::vector<float>(24, 3.0f));
  zelcor::dump_tensor("flat", flat);
  zelcor::dump_tensor("gapped", gapped);
  zelcor::dump_tensor("full", full);
  EXPECT_NE(read_file(g_dump_dir / "flat.json").find("\"shape\": [80],\n"), std::string::npos);
  EXPECT_NE(read_file(g_dump_dir / "gapped.json").find("\"shape\": [2, 1, 80],\n"), std::string::npos);
  EXPECT_NE(read_file(g_dump_dir / "full.json").find("\"shape\": [4, 1, 3, 2],\n"), std::string::npos);
  EXPECT_EQ(read_file(g_dump_dir / "flat.json").find("\"stage\""), std::string::npos);
}

TEST_F(TensorDumpTest, NonFiniteStatisticsAreNull) {
  ggml_tensor* t = tensor(GGML_TYPE_F32, 4);
  allocate();
  fill(t, {1.0f, std::numeric_limits<float>::infinity(), -3.0f, 0.0f});
  zelcor::dump_tensor("inf", t);
  const std::string json = read_file(g_dump_dir / "inf.json");
  EXPECT_NE(json.find("  \"min\": -3,\n  \"max\": null,\n  \"mean\": null,\n"), std::string::npos) << json;
}

TEST_F(TensorDumpTest, RefusedTensorsAndNamesWriteNothing) {
  ggml_tensor* good = tensor(GGML_TYPE_F32, 4);
  ggml_tensor* half = tensor(GGML_TYPE_F16, 4);
  ggml_tensor* empty = tensor(GGML_TYPE_F32, 0);
  allocate();
  fill(good, {1, 2, 3, 4});
  const struct {
    const char* name;
    const ggml_tensor* t;
    std::string message;
  } cases[] = {
      {"enc/out", good, "zelcor-debug: dump_tensor: rejecting unsafe name \"enc/out\"\n"},
      {"", good, "zelcor-debug: dump_tensor: rejecting unsafe name \"\"\n"},
      {nullptr, good, "zelcor-debug: dump_tensor: rejecting unsafe name \"(null)\"\n"},
      {"a\x01"
       "b",
       good,
       "zelcor-debug: dump_tensor: rejecting unsafe name \"a\x01"
       "b\"\n"},
      {"a\\b", good, "zelcor-debug: dump_tensor: rejecting unsafe name \"a\\b\"\n"},
      {"gone", nullptr, "zelcor-debug: dump_tensor(\"gone\"): null tensor\n"},
      {"half", half, "zelcor-debug: dump_tensor(\"half\"): only fp32 supported, got f16\n"},
      {"empty", empty, "zelcor-debug: dump_tensor(\"empty\"): tensor has 0 bytes\n"},
  };
  for (const auto& c : cases) {
    CaptureStderr();
    zelcor::dump_tensor(c.name, c.t);
    EXPECT_EQ(GetCapturedStderr(), c.message);
  }
  EXPECT_TRUE(fs::is_empty(g_dump_dir));
}

TEST_F(TensorDumpTest, ScopesPrefixTheFileNameAndAreCheckedToo) {
  ggml_tensor* t = tensor(GGML_TYPE_F32, 2);
  allocate();
  fill(t, {1, 2});
  zelcor::debug_dump_push_scope("outer.");
  zelcor::debug_dump_push_scope("dec.");
  zelcor::dump_tensor("x", t);
  const float host[2] = {5, 6};
  const int64_t shape[1] = {2};
  zelcor::dump_host_f32("h", host, 2, shape, 1);
  zelcor::debug_dump_pop_scope();
  zelcor::dump_tensor("y", t);
  zelcor::debug_dump_pop_scope();
  zelcor::debug_dump_pop_scope();  // an empty stack stays empty
  zelcor::dump_tensor("z", t);
  // dump_tensor records the plain name, dump_host_f32 the scoped one.
  EXPECT_NE(read_file(g_dump_dir / "dec.x.json").find("\"name\": \"x\","), std::string::npos);
  EXPECT_NE(read_file(g_dump_dir / "dec.h.json").find("\"name\": \"dec.h\","), std::string::npos);
  EXPECT_TRUE(fs::exists(g_dump_dir / "outer.y.f32"));
  EXPECT_TRUE(fs::exists(g_dump_dir / "z.f32"));

  zelcor::debug_dump_push_scope("../");
  CaptureStderr();
  zelcor::dump_tensor("escape", t);
  EXPECT_EQ(GetCapturedStderr(), "zelcor-debug: dump_tensor: rejecting unsafe name \"../escape\"\n");
  zelcor::debug_dump_pop_scope();
  EXPECT_FALSE(fs::exists(g_dump_dir.parent_path() / "escape.f32"));
}

TEST_F(TensorDumpTest, APlantedSymlinkIsNotFollowed) {
  ggml_tensor* t = tensor(GGML_TYPE_F32, 2);
  allocate();
  fill(t, {1, 2});
  const fs::path target = g_dump_dir.parent_path() / (g_dump_dir.filename().string() + "_target");
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, g_dump_dir / "link.f32");
  CaptureStderr();
  zelcor::dump_tensor("link", t);
  EXPECT_EQ(GetCapturedStderr(), "zelcor-debug: dump_tensor(\"link\"): cannot open " +
                                     (g_dump_dir / "link.f32").string() + " for write\n");
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_FALSE(fs::exists(g_dump_dir / "link.json"));
  fs::remove(target);
}

TEST_F(TensorDumpTest, HostArraysWithExplicitShape) {
  const std::vector<float> values = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
  const int64_t shape[2] = {2, 3};
  zelcor::dump_host_f32("host", values.data(), 6, shape, 2, "mel");
  EXPECT_EQ(read_file(g_dump_dir / "host.f32"), bytes_of(values));
  const std::string json = read_file(g_dump_dir / "host.json");
  EXPECT_NE(json.find("  \"stage\": \"mel\",\n  \"shape\": [2, 3],\n"), std::string::npos) << json;
  EXPECT_NE(json.find("  \"mean\": 3,\n"), std::string::npos) << json;

  const int64_t bad_shape[2] = {2, 0};
  const int64_t wrong_shape[2] = {4, 2};
  const struct {
    const char* name;
    const float* data;
    int64_t n;
    const int64_t* shape;
    int dims;
    const char* message;
  } cases[] = {
      {"a", nullptr, 6, shape, 2, "zelcor-debug: dump_host_f32(\"a\"): null data or zero elements\n"},
      {"a", values.data(), 0, shape, 2, "zelcor-debug: dump_host_f32(\"a\"): null data or zero elements\n"},
      {"a/b", values.data(), 6, shape, 2, "zelcor-debug: dump_host_f32: rejecting unsafe name \"a/b\"\n"},
      {"a", values.data(), 6, nullptr, 2, "zelcor-debug: dump_host_f32(\"a\"): missing shape\n"},
      {"a", values.data(), 6, shape, 0, "zelcor-debug: dump_host_f32(\"a\"): missing shape\n"},
      {"a", values.data(), 6, bad_shape, 2, "zelcor-debug: dump_host_f32(\"a\"): non-positive shape[1]=0\n"},
      {"a", values.data(), 6, wrong_shape, 2,
       "zelcor-debug: dump_host_f32(\"a\"): shape product 8 != n_elem 6\n"},
  };
  for (const auto& c : cases) {
    CaptureStderr();
    zelcor::dump_host_f32(c.name, c.data, c.n, c.shape, c.dims);
    EXPECT_EQ(GetCapturedStderr(), c.message);
  }
  EXPECT_FALSE(fs::exists(g_dump_dir / "a.f32"));
}

TEST(TensorDumpSwitchTest, AnEmptyDumpDirLeavesDumpingOffAndSilent) {
  const auto child = zelcor::backend_test::run_self({"--child-empty-dir"}, {{"ZELCOR_DUMP_DIR", ""}});
  EXPECT_EQ(child.exit_code, 0) << child.output;
  EXPECT_EQ(child.output, "");
}

TEST(TensorDumpSwitchTest, EachInitReadsTheVariableAsItIsThen) {
  const float value = 1.0f;
  const int64_t shape[] = {1};
  ::setenv("ZELCOR_DUMP_DIR", "", 1);
  EXPECT_FALSE(zelcor::debug_dump_init());
  EXPECT_FALSE(zelcor::debug_dump_enabled());
  zelcor::dump_host_f32("while_off", &value, 1, shape, 1);
  EXPECT_FALSE(fs::exists(g_dump_dir / "while_off.f32"));

  ::setenv("ZELCOR_DUMP_DIR", g_dump_dir.c_str(), 1);
  CaptureStderr();
  EXPECT_TRUE(zelcor::debug_dump_init());
  EXPECT_TRUE(zelcor::debug_dump_init());
  EXPECT_EQ(GetCapturedStderr(), "zelcor-debug: dumping tensors to " + g_dump_dir.string() + "\n");
  zelcor::dump_host_f32("while_on", &value, 1, shape, 1);
  EXPECT_TRUE(fs::exists(g_dump_dir / "while_on.f32"));
}

// With dumping off every helper returns at once, even for input it would refuse.
int run_empty_dir_child() {
  if (zelcor::debug_dump_init() || zelcor::debug_dump_enabled()) return 1;
  zelcor::dump_tensor("enc/out", nullptr);
  zelcor::dump_host_f32(nullptr, nullptr, 0, nullptr, 0);
  zelcor::debug_dump_push_scope("x");
  return zelcor::debug_dump_init() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--child-empty-dir") == 0) return run_empty_dir_child();
  char pattern[] = "/tmp/zelcor_dump_test_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  g_dump_dir = pattern;
  ::setenv("ZELCOR_DUMP_DIR", pattern, 1);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(g_dump_dir, ec);
  return result;
}
