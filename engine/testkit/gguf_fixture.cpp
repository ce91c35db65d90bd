#include "gguf_fixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include <gguf.h>

namespace zelcor::testkit {
namespace {

struct GgufDeleter {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};
struct GgmlDeleter {
  void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};

int64_t element_count(const std::vector<int64_t>& ne) {
  int64_t n = 1;
  for (int64_t d : ne) n *= d;
  return n;
}

void set_entry(gguf_context* ctx, const std::string& key, const uint32_t& v) { gguf_set_val_u32(ctx, key.c_str(), v); }
void set_entry(gguf_context* ctx, const std::string& key, const int32_t& v) { gguf_set_val_i32(ctx, key.c_str(), v); }
void set_entry(gguf_context* ctx, const std::string& key, const float& v) { gguf_set_val_f32(ctx, key.c_str(), v); }
void set_entry(gguf_context* ctx, const std::string& key, const bool& v) { gguf_set_val_bool(ctx, key.c_str(), v); }
void set_entry(gguf_context* ctx, const std::string& key, const std::string& v) {
  gguf_set_val_str(ctx, key.c_str(), v.c_str());
}
void set_entry(gguf_context* ctx, const std::string& key, const std::vector<uint32_t>& v) {
  gguf_set_arr_data(ctx, key.c_str(), GGUF_TYPE_UINT32, v.data(), v.size());
}
void set_entry(gguf_context* ctx, const std::string& key, const std::vector<int32_t>& v) {
  gguf_set_arr_data(ctx, key.c_str(), GGUF_TYPE_INT32, v.data(), v.size());
}
void set_entry(gguf_context* ctx, const std::string& key, const std::vector<float>& v) {
  gguf_set_arr_data(ctx, key.c_str(), GGUF_TYPE_FLOAT32, v.data(), v.size());
}
void set_entry(gguf_context* ctx, const std::string& key, const std::vector<std::string>& v) {
  std::vector<const char*> pointers;
  pointers.reserve(v.size());
  for (const std::string& s : v) pointers.push_back(s.c_str());
  gguf_set_arr_str(ctx, key.c_str(), pointers.data(), pointers.size());
}

}  // namespace

std::vector<float> seeded_values(uint64_t seed, size_t count, float scale) {
  std::vector<float> values(count);
  uint64_t state = seed;
  for (float& v : values) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const double unit = static_cast<double>(z >> 11) / static_cast<double>(1ull << 53);  // [0, 1)
    v = static_cast<float>((unit * 2.0 - 1.0) * scale);
  }
  return values;
}

std::vector<uint8_t> encode_tensor_data(ggml_type type, const std::vector<float>& values, int64_t row_length) {
  if (row_length <= 0 || static_cast<int64_t>(values.size()) % row_length != 0) {
    throw FixtureError("tensor values do not fill whole rows");
  }
  const int64_t rows = static_cast<int64_t>(values.size()) / row_length;
  switch (type) {
    case GGML_TYPE_F32: {
      std::vector<uint8_t> data(values.size() * sizeof(float));
      std::copy_n(reinterpret_cast<const uint8_t*>(values.data()), data.size(), data.data());
      return data;
    }
    case GGML_TYPE_F16: {
      std::vector<uint8_t> data(values.size() * sizeof(ggml_fp16_t));
      ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(data.data()),
                            static_cast<int64_t>(values.size()));
      return data;
    }
    case GGML_TYPE_BF16: {
      std::vector<uint8_t> data(values.size() * sizeof(ggml_bf16_t));
      ggml_fp32_to_bf16_row_ref(values.data(), reinterpret_cast<ggml_bf16_t*>(data.data()),
                                static_cast<int64_t>(values.size()));
      return data;
    }
    case GGML_TYPE_Q8_0:
    case GGML_TYPE_Q4_0:
    case GGML_TYPE_Q4_K:
    case GGML_TYPE_Q5_K:
    case GGML_TYPE_Q6_K: {
      const int64_t block = ggml_blck_size(type);
      if (row_length % block != 0) {
        throw FixtureError(std::string(ggml_type_name(type)) + " rows must be whole blocks of " +
                           std::to_string(block));
      }
      std::vector<uint8_t> data(ggml_row_size(type, row_length) * static_cast<size_t>(rows));
      ggml_quantize_chunk(type, values.data(), data.data(), 0, rows, row_length, nullptr);
      return data;
    }
    default:
      throw FixtureError(std::string("unsupported fixture tensor type ") + ggml_type_name(type));
  }
}

std::vector<float> stored_values(ggml_type type, const std::vector<float>& values, int64_t row_length) {
  if (type == GGML_TYPE_F32) return values;
  const std::vector<uint8_t> stored = encode_tensor_data(type, values, row_length);
  std::vector<float> out(values.size());
  ggml_get_type_traits(type)->to_float(stored.data(), out.data(), static_cast<int64_t>(out.size()));
  return out;
}

GgufFixture& GgufFixture::add_entry(const std::string& key, Value value) {
  const bool duplicate =
      std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (duplicate) throw FixtureError("duplicate metadata key " + key);
  entries_.push_back({key, std::move(value)});
  return *this;
}

GgufFixture& GgufFixture::set_u32(const std::string& key, uint32_t value) { return add_entry(key, value); }
GgufFixture& GgufFixture::set_i32(const std::string& key, int32_t value) { return add_entry(key, value); }
GgufFixture& GgufFixture::set_f32(const std::string& key, float value) { return add_entry(key, value); }
GgufFixture& GgufFixture::set_bool(const std::string& key, bool value) { return add_entry(key, value); }
GgufFixture& GgufFixture::set_str(const std::string& key, const std::string& value) { return add_entry(key, value); }
GgufFixture& GgufFixture::set_u32_array(const std::string& key, std::vector<uint32_t> values) {
  return add_entry(key, std::move(values));
}
GgufFixture& GgufFixture::set_i32_array(const std::string& key, std::vector<int32_t> values) {
  return add_entry(key, std::move(values));
}
GgufFixture& GgufFixture::set_f32_array(const std::string& key, std::vector<float> values) {
  return add_entry(key, std::move(values));
}
GgufFixture& GgufFixture::set_str_array(const std::string& key, std::vector<std::string> values) {
  return add_entry(key, std::move(values));
}

namespace {

template <typename T>
T held_as(double value, const std::string& key) {
  if (!(value >= static_cast<double>(std::numeric_limits<T>::min()) &&
        value <= static_cast<double>(std::numeric_limits<T>::max())) ||
      value != std::floor(value))
    throw FixtureError("key " + key + " cannot hold " + std::to_string(value));
  return static_cast<T>(value);
}

}  // namespace

std::vector<GgufFixture::NumberEntry> GgufFixture::number_entries() const {
  std::vector<NumberEntry> out;
  for (const Entry& e : entries_) {
    if (const auto* v = std::get_if<uint32_t>(&e.value))
      out.push_back({e.key, NumberKind::U32, false, double(*v)});
    if (const auto* v = std::get_if<int32_t>(&e.value))
      out.push_back({e.key, NumberKind::I32, false, double(*v)});
    if (const auto* v = std::get_if<float>(&e.value))
      out.push_back({e.key, NumberKind::F32, false, double(*v)});
    if (const auto* v = std::get_if<std::vector<uint32_t>>(&e.value); v != nullptr && !v->empty())
      out.push_back({e.key, NumberKind::U32, true, double(v->front())});
    if (const auto* v = std::get_if<std::vector<int32_t>>(&e.value); v != nullptr && !v->empty())
      out.push_back({e.key, NumberKind::I32, true, double(v->front())});
  }
  return out;
}

GgufFixture& GgufFixture::replace_number(const std::string& key, double value) {
  const auto entry =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (entry == entries_.end()) throw FixtureError("no metadata key " + key + " to replace");
  Value& v = entry->value;
  if (auto* u = std::get_if<uint32_t>(&v)) {
    *u = held_as<uint32_t>(value, key);
  } else if (auto* i = std::get_if<int32_t>(&v)) {
    *i = held_as<int32_t>(value, key);
  } else if (auto* f = std::get_if<float>(&v)) {
    *f = static_cast<float>(value);
  } else if (auto* ua = std::get_if<std::vector<uint32_t>>(&v); ua != nullptr && !ua->empty()) {
    ua->front() = held_as<uint32_t>(value, key);
  } else if (auto* ia = std::get_if<std::vector<int32_t>>(&v); ia != nullptr && !ia->empty()) {
    ia->front() = held_as<int32_t>(value, key);
  } else {
    throw FixtureError("metadata key " + key + " holds no number");
  }
  return *this;
}

size_t GgufFixture::token_count() const {
  for (const Entry& e : entries_) {
    if (e.key != "tokenizer.ggml.tokens") continue;
    if (const auto* v = std::get_if<std::vector<std::string>>(&e.value)) return v->size();
  }
  return 0;
}

int64_t GgufFixture::largest_dimension() const {
  int64_t largest = 0;
  for (const Tensor& t : tensors_) {
    for (int64_t d : t.ne) largest = std::max(largest, d);
  }
  return largest;
}

GgufFixture& GgufFixture::set_tokenizer(const TokenizerBlock& block) {
  set_str("tokenizer.ggml.model", block.model);
  if (block.pre) set_str("tokenizer.ggml.pre", *block.pre);
  if (!block.tokens.empty()) set_str_array("tokenizer.ggml.tokens", block.tokens);
  if (!block.scores.empty()) set_f32_array("tokenizer.ggml.scores", block.scores);
  if (!block.token_type.empty()) set_i32_array("tokenizer.ggml.token_type", block.token_type);
  if (!block.merges.empty()) set_str_array("tokenizer.ggml.merges", block.merges);
  if (block.bos_token_id) set_i32("tokenizer.ggml.bos_token_id", *block.bos_token_id);
  if (block.eos_token_id) set_i32("tokenizer.ggml.eos_token_id", *block.eos_token_id);
  if (block.unknown_token_id) set_i32("tokenizer.ggml.unknown_token_id", *block.unknown_token_id);
  if (block.blank_token_id) set_i32("tokenizer.ggml.blank_token_id", *block.blank_token_id);
  return *this;
}

GgufFixture& GgufFixture::add_tensor(const std::string& name, ggml_type type, std::vector<int64_t> ne,
                                     std::vector<float> values) {
  if (name.empty() || name.size() >= GGML_MAX_NAME) throw FixtureError("bad tensor name '" + name + "'");
  if (ne.empty() || ne.size() > GGML_MAX_DIMS) throw FixtureError("tensor " + name + " needs 1 to 4 dimensions");
  if (std::any_of(ne.begin(), ne.end(), [](int64_t d) { return d <= 0; })) {
    throw FixtureError("tensor " + name + " has an empty dimension");
  }
  if (element_count(ne) != static_cast<int64_t>(values.size())) {
    throw FixtureError("tensor " + name + ": value count does not match its shape");
  }
  const bool duplicate =
      std::any_of(tensors_.begin(), tensors_.end(), [&](const Tensor& t) { return t.name == name; });
  if (duplicate) throw FixtureError("duplicate tensor name " + name);
  std::vector<uint8_t> data = encode_tensor_data(type, values, ne[0]);
  tensors_.push_back({name, type, std::move(ne), std::move(data)});
  return *this;
}

GgufFixture& GgufFixture::add_seeded_tensor(const std::string& name, ggml_type type, std::vector<int64_t> ne,
                                            uint64_t seed, float scale) {
  const int64_t n = element_count(ne);
  if (n <= 0) throw FixtureError("tensor " + name + " has an empty dimension");
  std::vector<float> values = seeded_values(seed, static_cast<size_t>(n), scale);
  return add_tensor(name, type, std::move(ne), std::move(values));
}

void GgufFixture::write(const std::string& path) const {
  std::unique_ptr<gguf_context, GgufDeleter> gguf(gguf_init_empty());
  for (const Entry& entry : entries_) {
    std::visit([&](const auto& v) { set_entry(gguf.get(), entry.key, v); }, entry.value);
  }

  size_t data_size = 0;
  for (const Tensor& t : tensors_) data_size += t.data.size() + GGML_MEM_ALIGN;
  ggml_init_params params{};
  params.mem_size = ggml_tensor_overhead() * (tensors_.size() + 1) + data_size;
  params.mem_buffer = nullptr;
  params.no_alloc = false;
  std::unique_ptr<ggml_context, GgmlDeleter> ctx(ggml_init(params));
  if (!ctx) throw FixtureError("cannot create the fixture's ggml context");

  for (const Tensor& t : tensors_) {
    ggml_tensor* tensor = ggml_new_tensor(ctx.get(), t.type, static_cast<int>(t.ne.size()), t.ne.data());
    ggml_set_name(tensor, t.name.c_str());
    std::copy(t.data.begin(), t.data.end(), static_cast<uint8_t*>(tensor->data));
    gguf_add_tensor(gguf.get(), tensor);
  }
  if (!gguf_write_to_file(gguf.get(), path.c_str(), false)) throw FixtureError("cannot write fixture " + path);
}

void GgufFixture::write_truncated(const std::string& path, const std::string& name, size_t kept_bytes) const {
  const auto tensor =
      std::find_if(tensors_.begin(), tensors_.end(), [&](const Tensor& t) { return t.name == name; });
  if (tensor == tensors_.end()) throw FixtureError("no tensor " + name + " to cut");
  if (kept_bytes >= tensor->data.size()) throw FixtureError("the cut must fall inside tensor " + name);
  write(path);
  gguf_init_params params{};
  params.no_alloc = true;
  params.ctx = nullptr;
  std::unique_ptr<gguf_context, GgufDeleter> gguf(gguf_init_from_file(path.c_str(), params));
  if (!gguf) throw FixtureError("cannot read back fixture " + path);
  const size_t end = gguf_get_data_offset(gguf.get()) +
                     gguf_get_tensor_offset(gguf.get(), gguf_find_tensor(gguf.get(), name.c_str())) + kept_bytes;
  std::error_code error;
  std::filesystem::resize_file(path, end, error);
  if (error) throw FixtureError("cannot cut fixture " + path + ": " + error.message());
}

}  // namespace zelcor::testkit
