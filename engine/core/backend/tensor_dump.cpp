#include "core/backend/tensor_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

namespace zelcor {
namespace {

struct DumpState {
  bool enabled = false;
  std::string directory;
  std::vector<std::string> scopes;
};

DumpState& state() {
  static DumpState s;
  return s;
}

void debug_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug_message(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::fprintf(stderr, "zelcor-debug: %s\n", buffer);
}

const char* printable(const char* text) { return text != nullptr ? text : "(null)"; }

bool is_safe_name(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string dump_name(const char* name) {
  const std::vector<std::string>& scopes = state().scopes;
  return scopes.empty() ? std::string(name) : scopes.back() + name;
}

// Checks the name and, since a scope may carry any text, the scoped name too.
bool check_names(const char* function, const char* name, std::string& scoped) {
  if (!is_safe_name(name)) {
    debug_message("%s: rejecting unsafe name \"%s\"", function, printable(name));
    return false;
  }
  scoped = dump_name(name);
  if (!is_safe_name(scoped.c_str())) {
    debug_message("%s: rejecting unsafe name \"%s\"", function, scoped.c_str());
    return false;
  }
  return true;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

struct Stats {
  float min = 0.0f;
  float max = 0.0f;
  double mean = 0.0;
};

Stats statistics(const float* data, size_t n) {
  Stats s{data[0], data[0], 0.0};
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    s.min = std::fmin(s.min, data[i]);
    s.max = std::fmax(s.max, data[i]);
    sum += data[i];
  }
  s.mean = sum / static_cast<double>(n);
  return s;
}

struct FdCloser {
  void operator()(int* fd) const {
    ::close(*fd);
    delete fd;
  }
};

// Creates or truncates the file without following a planted symbolic link and writes all bytes.
bool write_file(const char* prefix, const std::string& path, const void* bytes, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    debug_message("%s: cannot open %s for write", prefix, path.c_str());
    return false;
  }
  std::unique_ptr<int, FdCloser> guard(new int(fd));
  const auto* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      debug_message("%s: write failed for %s", prefix, path.c_str());
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes <dump name>.f32 and <dump name>.json; `json_name` is the name recorded in the JSON.
void write_dump(const char* prefix, const std::string& scoped, const std::string& json_name,
                const float* data, size_t n, const std::vector<int64_t>& shape, const char* stage) {
  const std::string base = state().directory + "/" + scoped;
  if (!write_file(prefix, base + ".f32", data, n * sizeof(float))) return;
  const Stats s = statistics(data, n);
  std::string json = "{\n  \"name\": " + json_string(json_name) + ",\n";
  if (stage != nullptr && stage[0] != '\0') json += "  \"stage\": " + json_string(stage) + ",\n";
  json += "  \"shape\": [";
  for (size_t i = 0; i < shape.size(); ++i) json += (i > 0 ? ", " : "") + std::to_string(shape[i]);
  json += "],\n  \"dtype\": \"f32\",\n  \"layout\": \"row-major\",\n";
  json += "  \"min\": " + json_number(s.min) + ",\n";
  json += "  \"max\": " + json_number(s.max) + ",\n";
  json += "  \"mean\": " + json_number(s.mean) + ",\n";
  json += "  \"source\": { \"kind\": \"cpp\" }\n}\n";
  write_file(prefix, base + ".json", json.data(), json.size());
}

// A tensor's dimensions from the highest that is not 1 down to the first.
std::vector<int64_t> tensor_shape(const ggml_tensor* tensor) {
  int highest = 0;
  for (int d = GGML_MAX_DIMS - 1; d > 0; --d) {
    if (tensor->ne[d] != 1) {
      highest = d;
      break;
    }
  }
  std::vector<int64_t> shape;
  for (int d = highest; d >= 0; --d) shape.push_back(tensor->ne[d]);
  return shape;
}

}  // namespace

bool debug_dump_init() {
  DumpState& s = state();
  const char* value = std::getenv("ZELCOR_DUMP_DIR");
  const std::string directory = value != nullptr ? value : "";
  // The state is written only when the variable changed, so runs under one setting never write it.
  if (directory == s.directory) return s.enabled;
  s.directory = directory;
  s.enabled = !directory.empty();
  s.scopes.clear();
  if (s.enabled) std::fprintf(stderr, "zelcor-debug: dumping tensors to %s\n", directory.c_str());
  return s.enabled;
}

bool debug_dump_enabled() { return state().enabled; }

ggml_tensor* debug_mark_output(ggml_tensor* tensor) {
  if (debug_dump_enabled() && tensor != nullptr) ggml_set_output(tensor);
  return tensor;
}

void debug_dump_push_scope(const char* prefix) {
  if (debug_dump_enabled()) state().scopes.emplace_back(prefix != nullptr ? prefix : "");
}

void debug_dump_pop_scope() {
  if (debug_dump_enabled() && !state().scopes.empty()) state().scopes.pop_back();
}

void dump_tensor(const char* name, const ggml_tensor* tensor, const char* stage) {
  if (!debug_dump_enabled()) return;
  if (tensor == nullptr) {
    debug_message("dump_tensor(\"%s\"): null tensor", printable(name));
    return;
  }
  std::string scoped;
  if (!check_names("dump_tensor", name, scoped)) return;
  if (tensor->type != GGML_TYPE_F32) {
    debug_message("dump_tensor(\"%s\"): only fp32 supported, got %s", name, ggml_type_name(tensor->type));
    return;
  }
  const size_t nbytes = ggml_nbytes(tensor);
  if (nbytes == 0) {
    debug_message("dump_tensor(\"%s\"): tensor has 0 bytes", name);
    return;
  }
  if (nbytes % sizeof(float) != 0) {
    debug_message("dump_tensor(\"%s\"): nbytes (%zu) not a multiple of sizeof(float)", name, nbytes);
    return;
  }
  // ggml's getter aborts on a tensor without storage, so that case is reported instead.
  if (tensor->buffer == nullptr && tensor->data == nullptr) {
    debug_message("dump_tensor(\"%s\"): tensor has no data", name);
    return;
  }
  std::unique_ptr<float, decltype(&std::free)> host(static_cast<float*>(std::malloc(nbytes)), &std::free);
  if (!host) {
    debug_message("dump_tensor(\"%s\"): malloc failed for %zu bytes", name, nbytes);
    return;
  }
  if (tensor->buffer != nullptr) {
    ggml_backend_tensor_get(tensor, host.get(), 0, nbytes);
  } else {
    std::memcpy(host.get(), tensor->data, nbytes);
  }
  char prefix[1100];
  std::snprintf(prefix, sizeof prefix, "dump_tensor(\"%s\")", name);
  write_dump(prefix, scoped, name, host.get(), nbytes / sizeof(float), tensor_shape(tensor), stage);
}

void dump_host_f32(const char* name, const float* data, int64_t n_elem, const int64_t* shape, int n_dims,
                   const char* stage) {
  if (!debug_dump_enabled()) return;
  if (data == nullptr || n_elem <= 0) {
    debug_message("dump_host_f32(\"%s\"): null data or zero elements", printable(name));
    return;
  }
  std::string scoped;
  if (!check_names("dump_host_f32", name, scoped)) return;
  if (shape == nullptr || n_dims <= 0) {
    debug_message("dump_host_f32(\"%s\"): missing shape", name);
    return;
  }
  int64_t product = 1;
  for (int d = 0; d < n_dims; ++d) {
    if (shape[d] < 1) {
      debug_message("dump_host_f32(\"%s\"): non-positive shape[%d]=%lld", name, d,
                    static_cast<long long>(shape[d]));
      return;
    }
    product = __builtin_mul_overflow(product, shape[d], &product) ? -1 : product;
  }
  if (product != n_elem) {
    debug_message("dump_host_f32(\"%s\"): shape product %lld != n_elem %lld", name,
                  static_cast<long long>(product), static_cast<long long>(n_elem));
    return;
  }
  char prefix[1100];
  std::snprintf(prefix, sizeof prefix, "dump_host_f32(\"%s\")", name);
  write_dump(prefix, scoped, scoped, data, static_cast<size_t>(n_elem),
             std::vector<int64_t>(shape, shape + n_dims), stage);
}

}  // namespace zelcor
