#include "core/weights/legacy_whisper_file.h"

#include <ggml.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

constexpr const char* kCaller = "whisper-bin";
constexpr uint32_t kMagic = 0x67676D6C;
constexpr int32_t kBaseVocab = 51864;
constexpr int32_t kMelBins = 201;
constexpr uint32_t kMaxTokenLength = 1024;
constexpr int32_t kMaxNameLength = 256;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Little-endian reads from the file; each returns the number of bytes it got.
class Reader {
 public:
  explicit Reader(std::FILE* file) : file_(file) {}
  size_t bytes(void* out, size_t n) { return std::fread(out, 1, n, file_); }
  bool i32(int32_t& v) {
    unsigned char b[4];
    if (bytes(b, 4) != 4) return false;
    v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
  }
  bool u32(uint32_t& v) {
    int32_t s = 0;
    if (!i32(s)) return false;
    v = static_cast<uint32_t>(s);
    return true;
  }
  int64_t position() const { return ftello(file_); }
  bool seek(int64_t position) { return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0; }

 private:
  std::FILE* file_;
};

int bad(const char* format, ...) __attribute__((format(printf, 1, 2)));
int bad(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  log_printf(ZELCOR_LOG_ERROR, "%s", message);
  return ZELCOR_ERR_GGUF_LOAD;
}

int read_hparams(Reader& in, LegacyWhisperFile& f) {
  int32_t* fields[] = {&f.n_vocab,      &f.n_audio_ctx, &f.n_audio_state, &f.n_audio_head,
                       &f.n_audio_layer, &f.n_text_ctx,  &f.n_text_state,  &f.n_text_head,
                       &f.n_text_layer,  &f.n_mels,      &f.ftype};
  for (int32_t* field : fields) {
    if (!in.i32(*field)) return bad("%s: short read on hparams", kCaller);
  }
  if (!legacy_whisper_geometry_ok(f)) {
    log_printf(ZELCOR_LOG_ERROR,
               "%s: hparams do not match a known Whisper geometry (n_audio_layer=%d n_text_layer=%d n_mels=%d "
               "n_vocab=%d) — refusing to load as Whisper",
               kCaller, f.n_audio_layer, f.n_text_layer, f.n_mels, f.n_vocab);
    return ZELCOR_ERR_UNSUPPORTED_ARCH;
  }
  f.is_multilingual = f.n_vocab > kBaseVocab;
  f.num_languages = f.n_vocab - 51765 - (f.is_multilingual ? 1 : 0);
  return ZELCOR_OK;
}

int read_filters(Reader& in, LegacyWhisperFile& f) {
  if (!in.i32(f.filters_n_mel) || !in.i32(f.filters_n_fft)) return bad("%s: short read on mel filter dims", kCaller);
  if (f.filters_n_mel != f.n_mels) {
    return bad("%s: mel filter n_mel=%d disagrees with hparams n_mels=%d", kCaller, f.filters_n_mel, f.n_mels);
  }
  if (f.filters_n_mel < 1 || f.filters_n_fft < 1) {
    return bad("%s: invalid mel filter dims n_mel=%d n_fft=%d", kCaller, f.filters_n_mel, f.filters_n_fft);
  }
  if (f.filters_n_fft != kMelBins) {
    return bad("%s: mel filter n_fft=%d is not 201 (whisper canonical n_fft=400 → n_fft/2+1=201); refusing to load",
               kCaller, f.filters_n_fft);
  }
  const size_t count = static_cast<size_t>(f.filters_n_mel) * static_cast<size_t>(f.filters_n_fft);
  f.filters.resize(count);
  if (in.bytes(f.filters.data(), count * sizeof(float)) != count * sizeof(float)) {
    return bad("%s: short read on mel filterbank (%zu floats)", kCaller, count);
  }
  return ZELCOR_OK;
}

int read_vocabulary(Reader& in, LegacyWhisperFile& f) {
  int32_t count = 0;
  if (!in.i32(count)) return bad("%s: short read on vocab count", kCaller);
  if (count < 1 || static_cast<int64_t>(count) > static_cast<int64_t>(f.n_vocab) + 64) {
    return bad("%s: implausible vocab count %d (hparams n_vocab=%d)", kCaller, count, f.n_vocab);
  }
  f.vocabulary.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!in.u32(length)) return bad("%s: short read on vocab token %d length", kCaller, i);
    if (length > kMaxTokenLength) return bad("%s: vocab token %d claims absurd length %u", kCaller, i, length);
    std::string token(length, '\0');
    if (in.bytes(token.data(), length) != length) return bad("%s: short read on vocab token %d body", kCaller, i);
    f.vocabulary.push_back(std::move(token));
  }
  return ZELCOR_OK;
}

int read_tensor_index(Reader& in, int64_t file_size, LegacyWhisperFile& f) {
  for (;;) {
    unsigned char head[12];
    const size_t got = in.bytes(head, sizeof head);
    if (got == 0) break;
    if (got != sizeof head) return bad("%s: truncated tensor header", kCaller);
    auto word = [&](int i) {
      return static_cast<int32_t>(static_cast<uint32_t>(head[4 * i]) | static_cast<uint32_t>(head[4 * i + 1]) << 8 |
                                  static_cast<uint32_t>(head[4 * i + 2]) << 16 |
                                  static_cast<uint32_t>(head[4 * i + 3]) << 24);
    };
    LegacyTensorEntry e;
    e.n_dims = word(0);
    const int32_t name_len = word(1);
    e.type = word(2);
    if (e.n_dims < 1 || e.n_dims > 4) return bad("%s: tensor n_dims=%d out of range", kCaller, e.n_dims);
    if (name_len < 1 || name_len > kMaxNameLength) return bad("%s: tensor name_len=%d out of range", kCaller, name_len);
    if (!legacy_tensor_type_accepted(e.type)) return bad("%s: unknown ttype %d", kCaller, e.type);
    for (int32_t d = 0; d < e.n_dims; ++d) {
      int32_t dim = 0;
      if (!in.i32(dim)) return bad("%s: truncated tensor dims", kCaller);
      if (dim < 1) return bad("%s: tensor dim ne[%d]=%d non-positive", kCaller, d, dim);
      e.ne[static_cast<size_t>(d)] = dim;
    }
    e.name.resize(static_cast<size_t>(name_len));
    if (in.bytes(e.name.data(), e.name.size()) != e.name.size()) return bad("%s: truncated tensor name", kCaller);
    e.nbytes = legacy_tensor_nbytes(e.type, e.ne);
    if (e.nbytes == 0) {
      return bad("%s: tensor \"%s\" has 0 nbytes (type=%s, ne=[%lld,%lld,%lld,%lld] not a multiple of block size)",
                 kCaller, e.name.c_str(), ggml_type_name(static_cast<ggml_type>(e.type)),
                 static_cast<long long>(e.ne[0]), static_cast<long long>(e.ne[1]), static_cast<long long>(e.ne[2]),
                 static_cast<long long>(e.ne[3]));
    }
    e.offset = in.position();
    if (e.offset < 0 || e.nbytes > file_size - e.offset || !in.seek(e.offset + e.nbytes)) {
      return bad("%s: tensor \"%s\" payload runs past end of file (offset=%llu nbytes=%llu) — file is truncated",
                 kCaller, e.name.c_str(), static_cast<unsigned long long>(e.offset),
                 static_cast<unsigned long long>(e.nbytes));
    }
    f.tensors.push_back(std::move(e));
  }
  if (f.tensors.empty()) return bad("%s: file declares no tensors", kCaller);
  return ZELCOR_OK;
}

}  // namespace

bool legacy_whisper_geometry_ok(const LegacyWhisperFile& f) {
  auto in_range = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  // The feed-forward layers are 4 x state wide, a width that must fit its 32-bit field too.
  auto heads_ok = [](int32_t state, int32_t heads) {
    return state > 0 && state <= INT32_MAX / 4 && heads > 0 && state % heads == 0;
  };
  return in_range(f.n_audio_layer, 1, 64) && in_range(f.n_text_layer, 1, 64) && (f.n_mels == 80 || f.n_mels == 128) &&
         in_range(f.n_vocab, kBaseVocab, 51866) && heads_ok(f.n_audio_state, f.n_audio_head) &&
         heads_ok(f.n_text_state, f.n_text_head) && in_range(f.n_audio_ctx, 1, 4096) &&
         in_range(f.n_text_ctx, 1, 4096) && f.ftype % 1000 < 31;
}

bool legacy_tensor_type_accepted(int32_t type) {
  switch (type) {
    case 0: case 1: case 2: case 3: case 6: case 7: case 8: case 9:
    case 10: case 11: case 12: case 13: case 14: case 15: case 30:
      return true;
    default:
      return false;
  }
}

int64_t legacy_tensor_nbytes(int32_t type, const std::array<int64_t, 4>& ne) {
  if (!legacy_tensor_type_accepted(type) || ne[0] < 1) return 0;
  int64_t elements = ne[0];
  for (size_t d = 1; d < ne.size(); ++d) {
    if (__builtin_mul_overflow(elements, ne[d] > 1 ? ne[d] : 1, &elements)) return 0;
  }
  const int64_t block = ggml_blck_size(static_cast<ggml_type>(type));
  if (block <= 0 || elements % block != 0) return 0;
  int64_t bytes = 0;
  if (__builtin_mul_overflow(elements / block, static_cast<int64_t>(ggml_type_size(static_cast<ggml_type>(type))),
                             &bytes)) {
    return 0;
  }
  return bytes;
}

int read_legacy_whisper_header(const char* path, LegacyWhisperFile& file) {
  file = LegacyWhisperFile{};
  if (path == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ZELCOR_ERR_FILE_NOT_FOUND;
  std::unique_ptr<std::FILE, FileCloser> handle(std::fopen(path, "rb"));
  if (!handle) return bad("%s: failed to open %s", kCaller, path);
  file.path = path;
  int64_t file_size = -1;
  if (fseeko(handle.get(), 0, SEEK_END) == 0) file_size = ftello(handle.get());
  if (file_size < 0 || fseeko(handle.get(), 0, SEEK_SET) != 0) return bad("%s: failed to open %s", kCaller, path);

  Reader in(handle.get());
  uint32_t magic = 0;
  if (!in.u32(magic)) return bad("%s: short read on magic", kCaller);
  if (magic != kMagic) {
    return bad("%s: bad magic 0x%08x (expected 0x%08x for legacy whisper.cpp .bin)", kCaller, magic, kMagic);
  }
  if (int status = read_hparams(in, file)) return status;
  if (int status = read_filters(in, file)) return status;
  if (int status = read_vocabulary(in, file)) return status;
  return read_tensor_index(in, file_size, file);
}

}  // namespace zelcor
