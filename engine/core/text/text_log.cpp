#include "core/text/text_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zelcor {
namespace {

std::atomic<void*> g_user_data{nullptr};
std::atomic<TextLogSink> g_sink{nullptr};

}  // namespace

void set_text_log_sink(TextLogSink sink, void* user_data) {
  g_user_data.store(user_data, std::memory_order_relaxed);
  g_sink.store(sink, std::memory_order_release);
}

void text_log(int level, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  const TextLogSink sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) {
    std::fprintf(stderr, "%s\n", buffer);
    return;
  }
  sink(level, buffer, g_user_data.load(std::memory_order_relaxed));
}

}  // namespace zelcor
