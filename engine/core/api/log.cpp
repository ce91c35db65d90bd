#include "core/api/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include <ggml.h>

#include "zelcor.h"

namespace zelcor {
namespace {

constexpr size_t kMessageBuffer = 1024;

void silent_sink(int, const char*, void*) {}

void* g_user_data = nullptr;
std::atomic<zelcor_log_callback> g_callback{nullptr};

void report_callback_failure(const char* message) {
  std::fprintf(stderr, "zelcor: log callback threw; message dropped: %s\n", message);
}

void deliver(int level, const char* message, bool stderr_fallback) {
  const zelcor_log_callback callback = g_callback.load(std::memory_order_acquire);
  if (callback == nullptr) {
    if (stderr_fallback) std::fprintf(stderr, "%s\n", message);
    return;
  }
  if (callback == &silent_sink) return;
  try {
    callback(level, message, g_user_data);
  } catch (...) {
    report_callback_failure(message);
  }
}

int map_ggml_level(ggml_log_level level) {
  switch (static_cast<int>(level)) {
    case 0: return 0;
    case 1: return 4;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 5;
    default: return 1;
  }
}

void ggml_log_bridge(ggml_log_level level, const char* text, void*) {
  if (text == nullptr) return;
  char buffer[kMessageBuffer];
  std::snprintf(buffer, sizeof buffer, "%s", text);
  const size_t length = std::strlen(buffer);
  if (length > 0 && buffer[length - 1] == '\n') buffer[length - 1] = '\0';
  deliver(map_ggml_level(level), buffer, true);
}

}  // namespace

void log_printf(int level, const char* format, ...) {
  char buffer[kMessageBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  deliver(level, buffer, true);
}

void log_to_callback_only(int level, const char* message) { deliver(level, message, false); }

int log_boundary_exception(const char* function, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    log_printf(ZELCOR_LOG_ERROR, "%s: out of memory", function);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    log_printf(ZELCOR_LOG_ERROR, "%s: caught backend exception: %s", function, e.what());
  } catch (...) {
    log_printf(ZELCOR_LOG_ERROR, "%s: caught unknown backend exception", function);
  }
  return ZELCOR_ERR_BACKEND;
}

}  // namespace zelcor

extern "C" ZELCOR_API void zelcor_log_set(zelcor_log_callback callback, void* user_data) {
  zelcor::g_user_data = user_data;
  zelcor::g_callback.store(callback != nullptr ? callback : &zelcor::silent_sink, std::memory_order_release);
  ggml_log_set(&zelcor::ggml_log_bridge, nullptr);
}
