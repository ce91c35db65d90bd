#pragma once

// Signature checks in the minisign format with Ed25519 (libsodium). A public key file is
//   untrusted comment: …
//   base64("Ed" | key id (8) | public key (32))
// and a signature file
//   untrusted comment: …
//   base64(algorithm "Ed" or "ED" (2) | key id (8) | signature (64))
//   trusted comment: …
//   base64(signature (64) of the first signature followed by the trusted comment)
// "Ed" signs the data itself, "ED" its BLAKE2b-512 digest. Both signatures must verify.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from a key file's text or from its base64 line alone; the reason otherwise.
std::variant<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// None when `signature_file` (its text) is a valid signature of `data` by `key`; the reason otherwise.
std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                           std::string_view data);
// The same for a file's contents, which are read in pieces (or mapped for a legacy signature).
std::optional<std::string> verify_minisign_file(const MinisignPublicKey& key, std::string_view signature_file,
                                                const std::filesystem::path& file);

}  // namespace quorvel::updater
