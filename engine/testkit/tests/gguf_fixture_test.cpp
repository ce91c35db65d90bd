#include "testkit/gguf_fixture.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace zelcor::testkit {
namespace {

std::string temp_path(const std::string& name) { return ::quorvel::test_support::process_temp_path("zelcor_fixture_") + name; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// The GGUF file with its tensor data loaded into a ggml context.
struct Loaded {
  struct GgufFree {
    void operator()(gguf_context* c) const { gguf_free(c); }
  };
  struct GgmlFree {
    void operator()(ggml_context* c) const { ggml_free(c); }
  };
  std::unique_ptr<gguf_context, GgufFree> gguf;
  std::unique_ptr<ggml_context, GgmlFree> data;

  explicit Loaded(const std::string& path) {
    ggml_context* ctx = nullptr;
    gguf_init_params params{};
    params.no_alloc = false;
    params.ctx = &ctx;
    gguf.reset(gguf_init_from_file(path.c_str(), params));
    data.reset(ctx);
  }
  const ggml_tensor* tensor(const char* name) const { return ggml_get_tensor(data.get(), name); }
};

// IEEE half to float, written out independently of ggml.
double half_to_double(uint16_t h) {
  const int sign = h >> 15;
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  double v;
  if (exponent == 0) {
    v = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    v = mantissa ? NAN : INFINITY;
  } else {
    v = std::ldexp(1024 + mantissa, exponent - 25);
  }
  return sign ? -v : v;
}

// BF16 keeps the upper 16 bits of a float, rounded to nearest, ties to even.
uint16_t float_to_bf16_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return static_cast<uint16_t>((bits + 0x7fff + ((bits >> 16) & 1)) >> 16);
}

double bf16_to_double(uint16_t h) {
  const uint32_t bits = static_cast<uint32_t>(h) << 16;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Q4_K super-blocks of 256 values: half d, half dmin, 12 bytes packing eight 6-bit scales and
// eight 6-bit mins, then 128 bytes of nibbles. Sub-block j (32 values) is d * scale_j * q - dmin * min_j;
// the nibbles of a 64-value pair of sub-blocks share 32 bytes, low nibbles first.
void dequantise_q4_k(const uint8_t* block, double* out) {
  uint16_t h;
  std::memcpy(&h, block, 2);
  const double d = half_to_double(h);
  std::memcpy(&h, block + 2, 2);
  const double dmin = half_to_double(h);
  const uint8_t* s = block + 4;
  const uint8_t* qs = block + 16;
  for (int j = 0; j < 8; ++j) {
    int scale, min;
    if (j < 4) {
      scale = s[j] & 63;
      min = s[j + 4] & 63;
    } else {
      scale = (s[j + 4] & 0x0f) | ((s[j - 4] >> 6) << 4);
      min = (s[j + 4] >> 4) | ((s[j] >> 6) << 4);
    }
    const uint8_t* pair = qs + (j / 2) * 32;
    for (int i = 0; i < 32; ++i) {
      const int q = j % 2 == 0 ? (pair[i] & 0x0f) : (pair[i] >> 4);
      out[j * 32 + i] = d * scale * q - dmin * min;
    }
  }
}

// The 6-bit scale and min of sub-block j of a Q4_K or Q5_K super-block.
void k_scale_min(const uint8_t* s, int j, int& scale, int& min) {
  if (j < 4) {
    scale = s[j] & 63;
    min = s[j + 4] & 63;
  } else {
    scale = (s[j + 4] & 0x0f) | ((s[j - 4] >> 6) << 4);
    min = (s[j + 4] >> 4) | ((s[j] >> 6) << 4);
  }
}

// Q5_K super-blocks of 256 values: half d, half dmin, the 12 scale bytes of Q4_K, 32 bytes of high bits
// and 128 bytes of nibbles. Value i of sub-block j takes its fifth bit from bit j of qh[i].
void dequantise_q5_k(const uint8_t* block, double* out) {
  uint16_t h;
  std::memcpy(&h, block, 2);
  const double d = half_to_double(h);
  std::memcpy(&h, block + 2, 2);
  const double dmin = half_to_double(h);
  const uint8_t* qh = block + 16;
  const uint8_t* qs = block + 48;
  for (int j = 0; j < 8; ++j) {
    int scale, min;
    k_scale_min(block + 4, j, scale, min);
    const uint8_t* pair = qs + (j / 2) * 32;
    for (int i = 0; i < 32; ++i) {
      const int low = j % 2 == 0 ? (pair[i] & 0x0f) : (pair[i] >> 4);
      const int q = low | (((qh[i] >> j) & 1) << 4);
      out[j * 32 + i] = d * scale * q - dmin * min;
    }
  }
}

// Q6_K super-blocks of 256 values: 128 bytes of low nibbles, 64 bytes of 2-bit high parts, 16 signed
// scales (one per 16 values), then half d. Each half of 128 values uses 64 low and 32 high bytes:
// value l + 32 k (k = 0..3) takes low nibble k / 2 of byte l + 32 (k % 2) and bits 2k of high byte l.
void dequantise_q6_k(const uint8_t* block, double* out) {
  uint16_t h;
  std::memcpy(&h, block + 208, 2);
  const double d = half_to_double(h);
  const auto* scales = reinterpret_cast<const int8_t*>(block + 192);
  for (int half = 0; half < 2; ++half) {
    const uint8_t* ql = block + half * 64;
    const uint8_t* qh = block + 128 + half * 32;
    for (int l = 0; l < 32; ++l) {
      for (int k = 0; k < 4; ++k) {
        const uint8_t low_byte = ql[l + 32 * (k % 2)];
        const int low = k < 2 ? (low_byte & 0x0f) : (low_byte >> 4);
        const int q = (low | (((qh[l] >> (2 * k)) & 3) << 4)) - 32;
        const int index = half * 128 + l + 32 * k;
        out[index] = d * scales[index / 16] * q;
      }
    }
  }
}

// Q8_0 blocks: half scale, then 32 signed bytes; Q4_0 blocks: half scale, then 16 bytes whose
// low nibbles are elements 0..15 and high nibbles 16..31, each (q - 8) * scale.
std::vector<double> dequantise(ggml_type type, const uint8_t* data, size_t count) {
  std::vector<double> out(count);
  if (type == GGML_TYPE_Q4_K) {
    for (size_t b = 0; b < count / 256; ++b) dequantise_q4_k(data + b * 144, out.data() + b * 256);
    return out;
  }
  if (type == GGML_TYPE_Q5_K) {
    for (size_t b = 0; b < count / 256; ++b) dequantise_q5_k(data + b * 176, out.data() + b * 256);
    return out;
  }
  if (type == GGML_TYPE_Q6_K) {
    for (size_t b = 0; b < count / 256; ++b) dequantise_q6_k(data + b * 210, out.data() + b * 256);
    return out;
  }
  const size_t block_bytes = type == GGML_TYPE_Q8_0 ? 34 : 18;
  for (size_t b = 0; b < count / 32; ++b) {
    const uint8_t* block = data + b * block_bytes;
    uint16_t h;
    std::memcpy(&h, block, 2);
    const double d = half_to_double(h);
    for (size_t i = 0; i < 32; ++i) {
      if (type == GGML_TYPE_Q8_0) {
        out[b * 32 + i] = d * static_cast<int8_t>(block[2 + i]);
      } else {
        const uint8_t byte = block[2 + (i % 16)];
        const int q = i < 16 ? (byte & 0x0f) : (byte >> 4);
        out[b * 32 + i] = d * (q - 8);
      }
    }
  }
  return out;
}

GgufFixture tiny_recipe(uint64_t seed) {
  GgufFixture f;
  f.set_str("general.architecture", "zelcor_stub")
      .set_u32("stt.sample_rate", 16000)
      .add_seeded_tensor("w", GGML_TYPE_F32, {32, 2}, seed)
      .add_seeded_tensor("q", GGML_TYPE_Q8_0, {64, 1}, seed + 1);
  return f;
}

TEST(GgufFixtureTest, SameRecipeGivesTheSameBytes) {
  tiny_recipe(7).write(temp_path("a.gguf"));
  tiny_recipe(7).write(temp_path("b.gguf"));
  tiny_recipe(8).write(temp_path("c.gguf"));
  const std::string a = read_file(temp_path("a.gguf"));
  EXPECT_EQ(a, read_file(temp_path("b.gguf")));
  EXPECT_NE(a, read_file(temp_path("c.gguf")));
  // Pinned so that a change of the seeded generator or of the file layout is noticed.
  EXPECT_EQ(fnv1a(a), 0xc874f1128732ef55ull) << std::hex << fnv1a(a);
}

TEST(GgufFixtureTest, SeededValuesAreUniformInTheirRange) {
  const std::vector<float> v = seeded_values(3, 10000, 0.5f);
  double sum = 0;
  for (float x : v) {
    ASSERT_GE(x, -0.5f);
    ASSERT_LT(x, 0.5f);
    sum += x;
  }
  EXPECT_NEAR(sum / v.size(), 0.0, 0.02);
  EXPECT_EQ(v, seeded_values(3, 10000, 0.5f));
}

TEST(GgufFixtureTest, EveryMetadataTypeReadsBack) {
  TokenizerBlock tok;
  tok.model = "gpt2";
  tok.pre = "qwen2";
  tok.tokens = {"a", "b", "ab"};
  tok.scores = {0.0f, -1.0f, -2.0f};
  tok.token_type = {1, 1, 3};
  tok.merges = {"a b"};
  tok.eos_token_id = 2;
  GgufFixture f;
  f.set_u32("u", 4000000000u)
      .set_i32("i", -3)
      .set_f32("f", 0.25f)
      .set_bool("b", true)
      .set_str("s", "text")
      .set_u32_array("ua", {1, 2})
      .set_i32_array("ia", {-1})
      .set_str_array("sa", {"x", "y"})
      .set_tokenizer(tok);
  const std::string path = temp_path("types.gguf");
  f.write(path);
  Loaded file(path);
  ASSERT_NE(file.gguf, nullptr);
  const gguf_context* g = file.gguf.get();
  auto id = [&](const char* key) { return gguf_find_key(g, key); };
  ASSERT_EQ(gguf_get_kv_type(g, id("u")), GGUF_TYPE_UINT32);
  EXPECT_EQ(gguf_get_val_u32(g, id("u")), 4000000000u);
  ASSERT_EQ(gguf_get_kv_type(g, id("i")), GGUF_TYPE_INT32);
  EXPECT_EQ(gguf_get_val_i32(g, id("i")), -3);
  ASSERT_EQ(gguf_get_kv_type(g, id("f")), GGUF_TYPE_FLOAT32);
  EXPECT_EQ(gguf_get_val_f32(g, id("f")), 0.25f);
  ASSERT_EQ(gguf_get_kv_type(g, id("b")), GGUF_TYPE_BOOL);
  EXPECT_TRUE(gguf_get_val_bool(g, id("b")));
  EXPECT_STREQ(gguf_get_val_str(g, id("s")), "text");
  ASSERT_EQ(gguf_get_arr_type(g, id("ua")), GGUF_TYPE_UINT32);
  EXPECT_EQ(gguf_get_arr_n(g, id("ua")), 2u);
  ASSERT_EQ(gguf_get_arr_type(g, id("ia")), GGUF_TYPE_INT32);
  ASSERT_EQ(gguf_get_arr_type(g, id("sa")), GGUF_TYPE_STRING);
  EXPECT_STREQ(gguf_get_arr_str(g, id("sa"), 1), "y");

  EXPECT_STREQ(gguf_get_val_str(g, id("tokenizer.ggml.model")), "gpt2");
  EXPECT_STREQ(gguf_get_val_str(g, id("tokenizer.ggml.pre")), "qwen2");
  EXPECT_EQ(gguf_get_arr_n(g, id("tokenizer.ggml.tokens")), 3u);
  ASSERT_EQ(gguf_get_arr_type(g, id("tokenizer.ggml.scores")), GGUF_TYPE_FLOAT32);
  EXPECT_EQ(static_cast<const float*>(gguf_get_arr_data(g, id("tokenizer.ggml.scores")))[2], -2.0f);
  ASSERT_EQ(gguf_get_arr_type(g, id("tokenizer.ggml.token_type")), GGUF_TYPE_INT32);
  EXPECT_STREQ(gguf_get_arr_str(g, id("tokenizer.ggml.merges"), 0), "a b");
  EXPECT_EQ(gguf_get_val_i32(g, id("tokenizer.ggml.eos_token_id")), 2);
  EXPECT_LT(id("tokenizer.ggml.bos_token_id"), 0) << "unset ids are left out";
}

TEST(GgufFixtureTest, TensorsKeepShapeTypeAndValues) {
  // 256 values a row, so that every type's blocks fit; a few exact halfway cases for BF16's rounding.
  std::vector<float> values = seeded_values(11, 256 * 3, 2.0f);
  const uint32_t halfway[] = {0x3f808000u, 0x3f818000u, 0xbf808001u};
  for (size_t i = 0; i < 3; ++i) std::memcpy(&values[i], &halfway[i], 4);
  GgufFixture f;
  const ggml_type types[] = {GGML_TYPE_F32,  GGML_TYPE_F16,  GGML_TYPE_BF16, GGML_TYPE_Q8_0,
                             GGML_TYPE_Q4_0, GGML_TYPE_Q4_K, GGML_TYPE_Q5_K, GGML_TYPE_Q6_K};
  for (ggml_type type : types) f.add_tensor(std::string("t_") + ggml_type_name(type), type, {256, 3}, values);
  const std::string path = temp_path("tensors.gguf");
  f.write(path);
  Loaded file(path);
  ASSERT_NE(file.gguf, nullptr);

  struct Case {
    ggml_type type;
    double tolerance;  // per element, for values in [-2, 2]
  };
  const Case cases[] = {{GGML_TYPE_F32, 0.0},        {GGML_TYPE_F16, 1e-3},      {GGML_TYPE_BF16, 2.0 / 256},
                        {GGML_TYPE_Q8_0, 2.0 / 127}, {GGML_TYPE_Q4_0, 2.0 / 7}, {GGML_TYPE_Q4_K, 2.0 / 7},
                        {GGML_TYPE_Q5_K, 2.0 / 15},  {GGML_TYPE_Q6_K, 2.0 / 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ggml_type_name(c.type));
    const ggml_tensor* t = file.tensor((std::string("t_") + ggml_type_name(c.type)).c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, c.type);
    EXPECT_EQ(t->ne[0], 256);
    EXPECT_EQ(t->ne[1], 3);
    EXPECT_EQ(t->ne[2], 1);
    EXPECT_EQ(ggml_nbytes(t), ggml_row_size(c.type, 256) * 3);
    std::vector<double> read(values.size());
    const auto* bytes = static_cast<const uint8_t*>(t->data);
    if (c.type == GGML_TYPE_F32) {
      for (size_t i = 0; i < read.size(); ++i) read[i] = reinterpret_cast<const float*>(bytes)[i];
    } else if (c.type == GGML_TYPE_F16) {
      for (size_t i = 0; i < read.size(); ++i) read[i] = half_to_double(reinterpret_cast<const uint16_t*>(bytes)[i]);
    } else if (c.type == GGML_TYPE_BF16) {
      const auto* halves = reinterpret_cast<const uint16_t*>(bytes);
      for (size_t i = 0; i < read.size(); ++i) {
        ASSERT_EQ(halves[i], float_to_bf16_bits(values[i])) << i;
        read[i] = bf16_to_double(halves[i]);
      }
    } else {
      read = dequantise(c.type, bytes, values.size());
      // ggml's own decoding of the same bytes agrees with the plain one.
      std::vector<float> decoded(values.size());
      ggml_get_type_traits(c.type)->to_float(bytes, decoded.data(), static_cast<int64_t>(decoded.size()));
      for (size_t i = 0; i < read.size(); ++i) ASSERT_NEAR(decoded[i], read[i], 1e-6) << i;
    }
    double worst = 0;
    for (size_t i = 0; i < read.size(); ++i) worst = std::max(worst, std::abs(read[i] - values[i]));
    EXPECT_LE(worst, c.tolerance);
    if (c.type != GGML_TYPE_F32) {
      EXPECT_GT(worst, 0.0) << "the values really went through the encoding";
    }
  }
}

TEST(GgufFixtureTest, TruncatedFileEndsInsideTheNamedTensor) {
  GgufFixture f;
  f.set_str("general.architecture", "zelcor_stub")
      .add_seeded_tensor("first", GGML_TYPE_F32, {8}, 1)
      .add_seeded_tensor("second", GGML_TYPE_Q8_0, {32, 2}, 2)
      .add_seeded_tensor("third", GGML_TYPE_F32, {4}, 3);
  const std::string whole = temp_path("whole.gguf");
  const std::string cut = temp_path("cut.gguf");
  f.write(whole);
  f.write_truncated(cut, "second", 5);
  Loaded meta_only(whole);
  const gguf_context* g = meta_only.gguf.get();
  EXPECT_EQ(std::filesystem::file_size(cut),
            gguf_get_data_offset(g) + gguf_get_tensor_offset(g, gguf_find_tensor(g, "second")) + 5);
  EXPECT_EQ(read_file(cut), read_file(whole).substr(0, std::filesystem::file_size(cut)));
  EXPECT_EQ(Loaded(cut).gguf, nullptr) << "ggml refuses to read the data of a cut file";

  EXPECT_THROW(f.write_truncated(cut, "fourth", 0), FixtureError);
  EXPECT_THROW(f.write_truncated(cut, "third", 16), FixtureError);
}

TEST(GgufFixtureTest, BadRecipesAreRefusedBeforeAnyFileIsWritten) {
  GgufFixture f;
  f.set_u32("k", 1).add_seeded_tensor("t", GGML_TYPE_F32, {4}, 1);
  EXPECT_THROW(f.set_str("k", "again"), FixtureError);
  EXPECT_THROW(f.add_seeded_tensor("t", GGML_TYPE_F32, {4}, 2), FixtureError);
  EXPECT_THROW(f.add_seeded_tensor("q", GGML_TYPE_Q8_0, {31, 2}, 1), FixtureError);
  EXPECT_THROW(f.add_seeded_tensor("k", GGML_TYPE_Q4_K, {128, 2}, 1), FixtureError);
  f.add_seeded_tensor("b", GGML_TYPE_BF16, {3}, 1);  // 16-bit floats have no blocks
  EXPECT_THROW(f.add_tensor("n", GGML_TYPE_F32, {2, 2}, {1, 2, 3}), FixtureError);
  EXPECT_THROW(f.add_seeded_tensor("z", GGML_TYPE_F32, {0}, 1), FixtureError);
  EXPECT_THROW(f.add_seeded_tensor("i", GGML_TYPE_I32, {4}, 1), FixtureError);
  EXPECT_THROW(f.add_seeded_tensor("d", GGML_TYPE_F32, {1, 1, 1, 1, 1}, 1), FixtureError);
  EXPECT_THROW(f.write(::quorvel::test_support::process_temp_path("no-such-dir/x.gguf")), FixtureError);
}

}  // namespace
}  // namespace zelcor::testkit
