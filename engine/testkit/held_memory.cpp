#include "testkit/held_memory.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELCOR_TESTKIT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELCOR_TESTKIT_ASAN 1
#endif

#ifdef ZELCOR_TESTKIT_ASAN
// The sanitizer runtime's allocator interface (GCC installs no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* ptr);
}
#endif

namespace zelcor::testkit {
namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_ceiling{0};
const char* g_label = "";

#ifdef ZELCOR_TESTKIT_ASAN
void on_malloc(const volatile void*, size_t size) {
  if (!g_counting.load(std::memory_order_relaxed)) return;
  const int64_t held = g_held.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = g_peak.load();
  while (held > peak && !g_peak.compare_exchange_weak(peak, held)) {
  }
  if (held > g_ceiling.load()) {
    std::fprintf(stderr, "held memory: %s holds %lld bytes, past the ceiling of %lld\n", g_label,
                 static_cast<long long>(held), static_cast<long long>(g_ceiling.load()));
    std::abort();
  }
}

void on_free(const volatile void* ptr) {
  if (ptr == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
  g_held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(ptr)));
}

void install_hooks() {
  static std::once_flag once;
  std::call_once(once, [] { __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free); });
}
#else
void install_hooks() {}
#endif

}  // namespace

bool HeldMemory::available() {
#ifdef ZELCOR_TESTKIT_ASAN
  return true;
#else
  return false;
#endif
}

void HeldMemory::begin(const char* label, int64_t hard_ceiling) {
  install_hooks();
  g_label = label;
  g_ceiling = hard_ceiling;
  g_held = 0;
  g_peak = 0;
  g_counting = true;
}

int64_t HeldMemory::end() {
  g_counting = false;
  return g_peak.load();
}

}  // namespace zelcor::testkit
