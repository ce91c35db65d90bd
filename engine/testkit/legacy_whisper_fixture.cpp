#include "testkit/legacy_whisper_fixture.h"

#include <cstring>
#include <fstream>

#include "testkit/gguf_fixture.h"

namespace zelcor::testkit {
namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_i32(std::string& out, int32_t v) { put_u32(out, static_cast<uint32_t>(v)); }

void put_f32(std::string& out, float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  put_u32(out, bits);
}

}  // namespace

LegacyWhisperFixture& LegacyWhisperFixture::add_tensor(const std::string& name, ggml_type type,
                                                       std::vector<int32_t> ne, const std::vector<float>& values) {
  LegacyTensor t;
  t.name = name;
  t.type = type;
  t.data = encode_tensor_data(type, values, ne.empty() ? 1 : ne[0]);
  t.ne = std::move(ne);
  tensors.push_back(std::move(t));
  return *this;
}

std::string LegacyWhisperFixture::bytes() const {
  std::string out;
  put_u32(out, magic);
  for (int32_t v : hparams) put_i32(out, v);
  put_i32(out, filters_n_mel);
  put_i32(out, filters_n_fft);
  if (filters.empty()) {
    const size_t n = filters_n_mel > 0 && filters_n_fft > 0 ? static_cast<size_t>(filters_n_mel) * filters_n_fft : 0;
    for (float v : seeded_values(7, n, 0.5f)) put_f32(out, v);
  } else {
    for (float v : filters) put_f32(out, v);
  }
  put_i32(out, static_cast<int32_t>(vocabulary.size()));
  for (const std::string& token : vocabulary) {
    put_u32(out, static_cast<uint32_t>(token.size()));
    out += token;
  }
  for (const LegacyTensor& t : tensors) {
    put_i32(out, static_cast<int32_t>(t.ne.size()));
    put_i32(out, static_cast<int32_t>(t.name.size()));
    put_i32(out, t.type);
    for (int32_t d : t.ne) put_i32(out, d);
    out += t.name;
    out.append(reinterpret_cast<const char*>(t.data.data()), t.data.size());
  }
  return out;
}

void LegacyWhisperFixture::write(const std::string& path) const { write_file_bytes(path, bytes()); }

void write_file_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw FixtureError("cannot write " + path);
}

}  // namespace zelcor::testkit
