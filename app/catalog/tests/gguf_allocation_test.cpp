// Hostile declarations (huge counts and lengths) must be refused before anything of their
// declared size is allocated: this binary replaces the global allocator to record the largest
// single allocation made while a file is read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "catalog/gguf_metadata.h"
#include "gguf_writer.h"

namespace {
std::atomic<bool> g_recording{false};
std::atomic<std::size_t> g_largest{0};
}  // namespace

namespace {
// Out of line, so the compiler never pairs an inlined free() with a new-expression.
[[gnu::noinline]] void* allocate(std::size_t size) { return std::malloc(size ? size : 1); }
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) {
  if (g_recording.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace quorvel::catalog {
namespace {

using gguf::ValueType;
using testing::GgufWriter;

TEST(GgufAllocation, HostileDeclarationsAllocateNothingOfTheirDeclaredSize) {
  const std::pair<const char*, GgufWriter> cases[] = {
      {"kept array of 16M",
       GgufWriter().header(1).array_key("general.languages", ValueType::Uint64, 16ull << 20)},
      {"kept string array of 4096 declared, none present",
       GgufWriter().header(1).array_key("general.languages", ValueType::String, 4096)},
      {"skipped array of 16M doubles",
       GgufWriter().header(1).array_key("scores", ValueType::Float64, 16ull << 20)},
      {"name of 60 MiB",
       GgufWriter().header(1).key("general.name", ValueType::String).put<std::uint64_t>(60ull << 20)},
      {"key of 64 MiB", GgufWriter().header(1).put<std::uint64_t>(64ull << 20).raw("general")},
      {"pair count of 1M", GgufWriter().header(1'000'000).string_pair("general.name", "n")},
  };
  const auto path = std::filesystem::temp_directory_path() / ("catalog-alloc-" + std::to_string(::getpid()));
  for (const auto& [label, writer] : cases) {
    writer.write(path);
    g_largest = 0;
    g_recording = true;
    const auto meta = read_gguf_metadata(path);
    g_recording = false;
    EXPECT_FALSE(meta) << label;
    // The 64 KiB head, or the room reserved for at most 1,024 array elements.
    EXPECT_LE(g_largest.load(), 128u * 1024u) << label;
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace quorvel::catalog
