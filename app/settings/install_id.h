#pragma once

// The random installation identifier: 128 random bits as 32 lower-case hexadecimal digits in
// groups of 8-4-4-4-12 ("01234567-89ab-cdef-fedc-ba9876543210").

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quorvel::settings {

// A new identifier from two random 64-bit values (random_u64 with salts 3 and 4).
std::string generate_install_id();

// The 16 digits of r1 followed by the 16 digits of r2, hyphenated after digits 8, 12, 16 and 20.
std::string format_install_id(std::uint64_t r1, std::uint64_t r2);

// SipHash-1-3 of (salt as u64, wall-clock nanoseconds since the epoch as u128), both
// little-endian, keyed with the calling thread's key pair. The pair is drawn once per thread
// from getrandom(2); every call adds 1 to the first key.
std::uint64_t random_u64(std::uint64_t salt);

// SipHash with c compression and d finalisation rounds over the bytes, keyed with (k0, k1).
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                      std::span<const std::uint8_t> bytes);

}  // namespace quorvel::settings
