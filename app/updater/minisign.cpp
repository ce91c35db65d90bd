#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "context/app_context.h"

namespace quorvel::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decode(std::string_view text) {
  try {
    return context::base64_decode(text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::variant<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return std::string("a public key has one key line");
  auto bytes = decode(lines.front());
  if (!bytes || bytes->size() != 42) return std::string("the key line is not base64 of 42 bytes");
  if (bytes->compare(0, 2, "Ed") != 0) return std::string("the key is not an Ed25519 key");
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                           std::string_view data) {
  if (!sodium_ready()) return "the signature library could not start";
  auto lines = lines_of(signature_file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return "the signature is not in the minisign format";
  }
  auto signature = decode(lines[1]);
  auto global = decode(lines[3]);
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return "the signature is not in the minisign format";
  }
  std::string algorithm = signature->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return "unknown signature algorithm " + algorithm;
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2,
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return "the signature was made with another key";
  }
  const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_size = data.size();
  if (algorithm == "ED") {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(sig, message, message_size, key.key.data()) != 0) {
    return "the signature does not match the data";
  }
  std::string trusted(signature->substr(10, 64));
  trusted += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(),
                                  key.key.data()) != 0) {
    return "the trusted comment's signature does not match";
  }
  return std::nullopt;
}

}  // namespace quorvel::updater
