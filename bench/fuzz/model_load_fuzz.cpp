// Loads arbitrary bytes as a model file through zelcor_model_load_file, for every architecture
// the build registers (the file's general.architecture picks it), and runs every model that loads
// once on a short clip. A GGUF input may end after its tensor directory: the data section it
// declares is then filled with a fixed pattern, so that mutations go to the header, the keys and
// the directory. Any other input, such as a legacy Whisper ".bin", is loaded as it stands.
//
// A load must end in a status: a success gives a model, a failure none and an error line. A run
// must end in a status of the table, a failure with an error line (a stopped decode gives 13: the
// session's abort poll stops it after a few steps, which keeps random decoders short). No load may
// hold more memory than the file's size times a small factor (plus the backend's own), nor a run
// more than that plus its compute buffers.
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gguf.h>

#include "core/model/session.h"
#include "testkit/bounded_run.h"
#include "zelcor.h"

namespace {

constexpr size_t kMaxFilledData = 8u << 20;
constexpr size_t kHeldPerFileByte = 32;
constexpr size_t kBackendBytes = 16u << 20;
// A run's scheduler reserves about 20 KB of node tables for each node it is sized for, twice the graph
// budget of the model's deepest stack (some 60 MB for a seed's two layers, 330 MB for 37); the compute
// buffers of a model of a fuzz input's size take some tens of MB.
constexpr size_t kRunBytes = 512u << 20;
constexpr float kDataPattern = 0.25f;
// Each input is kept cheap, so that the fuzzer's budget tries thousands of files: a quarter second
// of audio, and a decode stopped at its fourth poll, which still runs the front end, the encoder and
// the first decoder steps of every model that loads.
constexpr int kPollsBeforeAbort = 4;
constexpr float kClipSeconds = 0.25f;

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};
std::atomic<bool> g_error_logged{false};

void on_malloc(const volatile void*, size_t size) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  const int64_t held = g_held.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = g_peak.load();
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
}

void on_free(const volatile void* ptr) {
  if (ptr == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
  g_held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(ptr))));
}

void on_log(int level, const char*, void*) {
  if (level == ZELCOR_LOG_ERROR) g_error_logged.store(true);
}

void check(bool condition, const char* what, zelcor_status status) {
  if (condition) return;
  std::fprintf(stderr, "model_load_fuzz: %s (status %d)\n", what, status);
  std::abort();
}

// The end of the data section a GGUF head declares, or 0 when ggml cannot read the head.
size_t declared_file_size(const uint8_t* data, size_t size) {
  gguf_init_params params{};
  params.no_alloc = true;
  gguf_context* ctx = gguf_init_from_buffer(data, size, params);
  if (ctx == nullptr) return 0;
  size_t end = gguf_get_data_offset(ctx);
  const size_t data_offset = end;
  for (int64_t i = 0; i < gguf_get_n_tensors(ctx); ++i)
    end = std::max(end, data_offset + gguf_get_tensor_offset(ctx, i) + gguf_get_tensor_size(ctx, i));
  gguf_free(ctx);
  return end;
}

std::string model_bytes(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size < 4 || std::memcmp(data, "GGUF", 4) != 0) return bytes;
  const size_t end = declared_file_size(data, size);
  if (end <= size) return bytes;
  const size_t filled = std::min(end - size, kMaxFilledData);
  // The pattern's bytes continue where the input ends: a whole repeat is laid down from the first
  // aligned offset, and the bytes before it are copied one by one.
  unsigned char pattern[sizeof kDataPattern];
  std::memcpy(pattern, &kDataPattern, sizeof pattern);
  bytes.resize(size + filled);
  size_t i = size;
  for (; i < bytes.size() && i % sizeof pattern != 0; ++i) bytes[i] = static_cast<char>(pattern[i % sizeof pattern]);
  for (; i + sizeof pattern <= bytes.size(); i += sizeof pattern) std::memcpy(&bytes[i], pattern, sizeof pattern);
  for (; i < bytes.size(); ++i) bytes[i] = static_cast<char>(pattern[i % sizeof pattern]);
  return bytes;
}

const std::string& model_path() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/model_load_fuzz." +
           std::to_string(getpid());
  }();
  return path;
}

void write_model(const std::string& bytes) {
  std::FILE* file = std::fopen(model_path().c_str(), "wb");
  check(file != nullptr, "cannot create the model file", ZELCOR_OK);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  check(std::fclose(file) == 0 && written, "cannot write the model file", ZELCOR_OK);
}

// A tone at the model's own rate (16 kHz when it names none that a microphone gives).
std::vector<float> short_clip(const zelcor_model* model) {
  const int rate = zelcor::testkit::model_sample_rate(model);
  std::vector<float> clip(static_cast<size_t>(kClipSeconds * static_cast<float>(rate)));
  for (size_t i = 0; i < clip.size(); ++i)
    clip[i] = 0.3f * std::sin(6.2831853f * 440.0f * static_cast<float>(i) / static_cast<float>(rate));
  return clip;
}

// One run of a loaded model on a short clip: it must end in a status of the table, and a failure
// must log an error.
void run_once(zelcor_model* model) {
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = 1;
  zelcor_session* session = nullptr;
  g_error_logged = false;
  const zelcor_status made = zelcor_session_init(model, &sp, &session);
  if (made != ZELCOR_OK) {
    check(g_error_logged.load(), "a failed session init logged no error", made);
    return;
  }
  int left = kPollsBeforeAbort;
  session->abort_callback = &zelcor::testkit::stop_after_polls;
  session->abort_user_data = &left;
  const std::vector<float> clip = short_clip(model);
  g_error_logged = false;
  const zelcor_status run = zelcor_run(session, clip.data(), static_cast<int>(clip.size()), nullptr);
  check(run >= ZELCOR_OK && run <= ZELCOR_ERR_REPETITION, "a run gave a status outside the table", run);
  const bool warned_only = run == ZELCOR_OK || run == ZELCOR_ERR_ABORTED ||
                           run == ZELCOR_ERR_OUTPUT_TRUNCATED || run == ZELCOR_ERR_REPETITION;
  check(warned_only || g_error_logged.load(), "a failed run logged no error", run);
  zelcor_session_free(session);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zelcor_log_set(&on_log, nullptr);
  __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);
  std::atexit([] { std::remove(model_path().c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = model_bytes(data, size);
  write_model(bytes);

  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  zelcor_model* model = nullptr;
  g_error_logged = false;
  g_held = 0;
  g_peak = 0;
  g_counting = true;
  const zelcor_status status = zelcor_model_load_file(model_path().c_str(), &params, &model);
  g_counting = false;

  if (status == ZELCOR_OK) {
    check(model != nullptr, "a load reported success without a model", status);
  } else {
    check(model == nullptr, "a failed load gave a model", status);
    check(g_error_logged.load(), "a failed load logged no error", status);
  }
  const size_t load_bound = kHeldPerFileByte * bytes.size() + kBackendBytes;
  check(static_cast<size_t>(g_peak.load()) <= load_bound,
        "a load held more memory than the file's size allows", status);
  if (model != nullptr) {
    g_peak = g_held.load();
    g_counting = true;
    run_once(model);
    g_counting = false;
    check(static_cast<size_t>(g_peak.load()) <= load_bound + kRunBytes,
          "a run held more memory than the file's size and its compute buffers allow", status);
  }
  zelcor_model_free(model);
  return 0;
}
