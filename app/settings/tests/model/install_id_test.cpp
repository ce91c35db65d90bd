#include "settings/install_id.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace quorvel::settings {
namespace {

// 8-4-4-4-12 lower-case hexadecimal digits.
bool has_install_id_shape(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(InstallId, Formatting) {
  EXPECT_EQ(format_install_id(0x0123456789abcdefULL, 0xfedcba9876543210ULL), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(format_install_id(1, 0), "00000000-0000-0001-0000-000000000000");
  EXPECT_EQ(format_install_id(~0ULL, ~0ULL), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

TEST(InstallId, GeneratedIdsHaveTheShapeAndDifferAcrossCallsAndThreads) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = generate_install_id();
    EXPECT_TRUE(has_install_id_shape(id)) << id;
    seen.insert(id);
  }
  std::vector<std::string> from_threads(8);
  std::vector<std::thread> threads;
  for (auto& slot : from_threads) threads.emplace_back([&slot] { slot = generate_install_id(); });
  for (auto& t : threads) t.join();
  seen.insert(from_threads.begin(), from_threads.end());
  EXPECT_EQ(seen.size(), 208u);
}

// The published SipHash-2-4 vectors (key 00..0f, message 00..len-1) check the shared round
// function; the id uses the same code with one compression and three finalisation rounds.
TEST(InstallId, SipHashMatchesReferenceVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL;
  const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
  std::vector<std::uint8_t> message;
  for (std::uint8_t i = 0; i < 16; ++i) message.push_back(i);
  EXPECT_EQ(siphash(2, 4, k0, k1, std::span(message.data(), 0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(2, 4, k0, k1, std::span(message.data(), 1)), 0x74f839c593dc67fdULL);
  EXPECT_EQ(siphash(2, 4, k0, k1, std::span(message.data(), 8)), 0x93f5f5799a932462ULL);
  EXPECT_EQ(siphash(2, 4, k0, k1, std::span(message.data(), 15)), 0xa129ca6149be45e5ULL);
}

}  // namespace
}  // namespace quorvel::settings
