#include "settings/install_id.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace quorvel::settings {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return out;
}

struct ThreadKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  ThreadKeys() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "getrandom");
      }
      filled += static_cast<std::size_t>(n);
    }
    k0 = load_le(bytes.data(), 8);
    k1 = load_le(bytes.data() + 8, 8);
  }
};

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> bytes) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le(bytes.data() + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < c_rounds; ++r) s.round();
    s.v0 ^= m;
  }
  const std::uint64_t last =
      load_le(bytes.data() + whole, bytes.size() - whole) | (static_cast<std::uint64_t>(bytes.size() & 0xff) << 56);
  s.v3 ^= last;
  for (int r = 0; r < c_rounds; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t random_u64(std::uint64_t salt) {
  thread_local ThreadKeys keys;
  const std::uint64_t k0 = keys.k0;
  keys.k0 += 1;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = since_epoch.count() < 0
                      ? std::uint64_t{0}
                      : static_cast<std::uint64_t>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  std::array<std::uint8_t, 24> message{};  // salt (8 bytes), then nanoseconds as u128 (16 bytes)
  for (int i = 0; i < 8; ++i) {
    message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(salt >> (8 * i));
    message[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(ns >> (8 * i));
  }
  return siphash(1, 3, k0, keys.k1, message);
}

std::string format_install_id(std::uint64_t r1, std::uint64_t r2) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(r1 >> 32),
                static_cast<unsigned>((r1 >> 16) & 0xffff), static_cast<unsigned>(r1 & 0xffff),
                static_cast<unsigned>(r2 >> 48), static_cast<unsigned long long>(r2 & 0xffffffffffffULL));
  return text;
}

std::string generate_install_id() {
  const std::uint64_t r1 = random_u64(3);
  const std::uint64_t r2 = random_u64(4);
  return format_install_id(r1, r2);
}

}  // namespace quorvel::settings
